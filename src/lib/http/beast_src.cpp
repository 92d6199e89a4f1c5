// The one translation unit that compiles Asio and Beast (their separate-
// compilation mode keeps every other file from parsing their definitions).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
