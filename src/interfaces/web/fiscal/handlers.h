// The fiscal module's handlers and small helpers shared by its files (not
// part of its contract: other modules use fiscal.h).
#pragma once

#include <string>
#include <string_view>

#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

void rifCheck(Server& s, http::Request& r, http::Response& w);
void fiscalSettingsPage(Server& s, http::Request& r, http::Response& w);
void fiscalSettingsSave(Server& s, http::Request& r, http::Response& w);
void fiscalSeriesSave(Server& s, http::Request& r, http::Response& w);

// Whether a text is well-formed UTF-8 without control characters other than
// tab, line feed and carriage return (what a form field may carry).
bool textoValido(std::string_view s);
// The number of characters (not bytes) of a UTF-8 text.
std::size_t caracteres(std::string_view s);

}  // namespace kovra::web
