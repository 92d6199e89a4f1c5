// The kovra2 executable: the system's modules and nothing else.
#include "cmd/server/app.h"

int main(int argc, char** argv) { return kovra::app::principal(argc, argv); }
