#include "interfaces/web/frame/usuarios.h"

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/scope.h"
#include "lib/core/text.h"

namespace kovra::web {

std::map<std::string, std::string> nombresDeUsuarios(Server& s, const http::Request& r) {
  std::map<std::string, std::string> out;
  db::DB auth = authDB(s, r);
  if (!auth) return out;
  auto filas = auth->query("SELECT user_id, IFNULL(first_name, '') AS fn, IFNULL(last_name, '') AS ln FROM users");
  if (!filas) return out;
  for (const auto& f : *filas) out[f["user_id"].text()] = trim(f["fn"].text() + " " + f["ln"].text());
  return out;
}

std::string nombreDe(const std::map<std::string, std::string>& nombres, const std::string& id) {
  std::string_view clave = trimView(id);
  if (clave.starts_with("user:")) clave.remove_prefix(5);
  auto it = nombres.find(std::string(clave));
  return (it == nombres.end() || it->second.empty()) ? id : it->second;
}

std::string nombreDeUsuario(Server& s, const http::Request& r, const std::string& id) {
  if (trim(id).empty()) return id;
  return nombreDe(nombresDeUsuarios(s, r), id);
}

}  // namespace kovra::web
