// The read door of add-ons. Invariant: a statement prepared here reads only
// the tables its add-on was granted: the authorizer answers SQLITE_READ for
// those of "main" and refuses every other action, so neither a view, a
// trigger, a schema table nor an attached file widens it.
#include "services/addons/lectura.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "lib/core/text.h"

namespace kovra::addons {
namespace {

struct Permiso {
  const std::set<std::string>* tablas = nullptr;
  std::string rechazada;
};

int autorizar(void* p, int accion, const char* a1, const char*, const char* a3, const char*) {
  auto* c = static_cast<Permiso*>(p);
  if (accion == SQLITE_SELECT) return SQLITE_OK;
  if (accion == SQLITE_READ) {
    const std::string tabla = a1 ? a1 : "";
    const bool principal = a3 == nullptr || std::string_view(a3) == "main";
    if (principal && c->tablas->contains(tabla)) return SQLITE_OK;
    if (c->rechazada.empty()) c->rechazada = tabla;
    return SQLITE_DENY;
  }
  if (c->rechazada.empty()) c->rechazada = "?";
  return SQLITE_DENY;
}

struct Conexion {
  sqlite3* h = nullptr;
  ~Conexion() { sqlite3_close_v2(h); }
};
struct Sentencia {
  sqlite3_stmt* st = nullptr;
  ~Sentencia() { sqlite3_finalize(st); }
};

bool nombreValido(std::string_view t) {
  if (t.empty() || t.size() > 64) return false;
  for (char c : t)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

}  // namespace

Result<TablaLeidaAddon> leerTablaDeAddon(const db::DB& pool, const std::string& tabla,
                                         const std::set<std::string>& permitidas, int limite) {
  if (!pool) return fail("sin base de datos");
  if (!nombreValido(tabla)) return fail(fmt::format("la tabla {} no es un nombre válido", quote(tabla)), ErrorKind::Validation);
  if (!permitidas.contains(tabla))
    return fail(fmt::format("el addon no tiene concedida la lectura de la tabla {}", quote(tabla)), ErrorKind::Forbidden);
  if (limite < 1 || limite > kFilasMaximasLectura) limite = 20;
  Conexion c;
  int rc = sqlite3_open_v2(pool->path().c_str(), &c.h, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return fail(fmt::format("no se pudo abrir la lectura: {}", sqlite3_errstr(rc)));
  sqlite3_busy_timeout(c.h, 5'000);
  sqlite3_db_config(c.h, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(c.h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_limit(c.h, SQLITE_LIMIT_ATTACHED, 0);
  if (sqlite3_exec(c.h, "PRAGMA query_only=1", nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail("no se pudo abrir la lectura en modo de solo lectura");
  Permiso permiso{&permitidas, {}};
  sqlite3_set_authorizer(c.h, autorizar, &permiso);
  // The name is checked above and quoted; the limit is a number.
  const std::string sql = fmt::format("SELECT * FROM \"{}\" LIMIT {}", tabla, limite);
  Sentencia s;
  rc = sqlite3_prepare_v2(c.h, sql.c_str(), static_cast<int>(sql.size()), &s.st, nullptr);
  if (rc != SQLITE_OK) {
    if (!permiso.rechazada.empty())
      return fail(fmt::format("la lectura de {} toca lo que el addon no tiene concedido", quote(tabla)),
                  ErrorKind::Forbidden);
    return fail(fmt::format("no se pudo leer la tabla {}: {}", quote(tabla), sqlite3_errmsg(c.h)), ErrorKind::Validation);
  }
  if (!sqlite3_stmt_readonly(s.st)) return fail("la lectura no es de solo lectura", ErrorKind::Forbidden);
  TablaLeidaAddon out;
  const int n = sqlite3_column_count(s.st);
  for (int i = 0; i < n; ++i) out.columnas.emplace_back(sqlite3_column_name(s.st, i));
  while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
    std::vector<std::string> fila;
    fila.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s.st, i));
      fila.emplace_back(t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s.st, i))) : std::string());
    }
    out.filas.push_back(std::move(fila));
  }
  if (rc != SQLITE_DONE) return fail(fmt::format("no se pudo leer la tabla {}: {}", quote(tabla), sqlite3_errmsg(c.h)));
  return out;
}

}  // namespace kovra::addons
