// The names people read where a record keeps a user's id ("Registrado por",
// "Creado por", "Cerrado por"): the stored value stays the id; the pages
// show the user's first and last name.
#pragma once

#include <map>
#include <string>

#include "lib/http/request.h"

namespace kovra::web {

class Server;

// Every user's name by user id, read once for a list. A failed read gives
// an empty map, so the ids show as stored.
std::map<std::string, std::string> nombresDeUsuarios(Server& s, const http::Request& r);
// The name for a stored id: the id itself, or written "user:ID" (the report
// templates' creator), looked up in `nombres`; an unknown user or one
// without a name shows the stored text.
std::string nombreDe(const std::map<std::string, std::string>& nombres, const std::string& id);
// The same for one record.
std::string nombreDeUsuario(Server& s, const http::Request& r, const std::string& id);

}  // namespace kovra::web
