// An add-on's schema.sql is outside text run against the company database,
// so two locks guard it: the text check (only CREATE TABLE IF NOT EXISTS of
// the tables the manifest owns) and, underneath, SQLite's own authorizer on
// the connection that runs it, which refuses every action but creating those
// tables and their indexes. Whatever slips past the text check (a statement
// the converter splits, a clause that reads or writes elsewhere) still
// cannot touch another table.
#include "services/addons/esquema.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <re2/re2.h>

#include "infrastructure/persistence/convert.h"
#include "lib/core/text.h"

namespace kovra::addons {

std::vector<std::string> partirSQL(std::string_view t) {
  std::vector<std::string> out;
  std::string cur;
  auto cerrar = [&] {
    std::string s = trim(cur);
    if (!s.empty()) out.push_back(std::move(s));
    cur.clear();
  };
  enum { Normal, Comillas, Comentario } estado = Normal;
  char comilla = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    switch (estado) {
      case Normal:
        if (c == '-' && i + 1 < t.size() && t[i + 1] == '-') {
          estado = Comentario;
          ++i;
        } else if (c == '\'' || c == '"' || c == '`') {
          estado = Comillas;
          comilla = c;
          cur.push_back(c);
        } else if (c == ';') {
          cerrar();
        } else {
          cur.push_back(c);
        }
        break;
      case Comillas:
        if (c == '\\' && comilla != '`') {
          if (i + 1 < t.size()) {
            cur.push_back(c);
            cur.push_back(t[++i]);
          }
          break;
        }
        cur.push_back(c);
        if (c == comilla) estado = Normal;
        break;
      case Comentario:
        if (c == '\n') {
          cur.push_back(c);
          estado = Normal;
        }
        break;
    }
  }
  cerrar();
  return out;
}

namespace {

const RE2& reCrearTabla() {
  static const RE2 re(R"((?i)^CREATE\s+TABLE\s+IF\s+NOT\s+EXISTS\s+[`"]?(?P<tabla>[a-z][a-z0-9_]*)[`"]?\s*\()");
  return re;
}

std::string primeros(std::string_view s, std::size_t n) {
  // At most n characters, counted as UTF-8 characters.
  std::size_t i = 0, k = 0;
  while (i < s.size() && k < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    i += len;
    ++k;
  }
  return std::string(s.substr(0, std::min(i, s.size())));
}

bool contiene(const Lista& xs, std::string_view x) {
  if (!xs) return false;
  for (const auto& e : *xs)
    if (e == x) return true;
  return false;
}

}  // namespace

std::string cortarBytes(std::string_view s, std::size_t n) {
  if (s.size() <= n) return std::string(s);
  std::size_t i = n;
  // Step back over continuation bytes so the cut lands on a character start.
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return std::string(s.substr(0, i));
}

Result<std::vector<std::string>> validarSchema(std::string_view texto, const Manifest& m) {
  // 1. The statements.
  auto sent = partirSQL(texto);
  if (sent.empty()) return fail("declara tables_own pero schema.sql está vacío o sin sentencias");
  // 2. Each must create a table.
  std::vector<std::string> creadas;
  for (const auto& s : sent) {
    std::string tabla;
    if (!RE2::PartialMatch(s, reCrearTabla(), &tabla))
      return failf(
          "schema.sql: solo se aceptan sentencias CREATE TABLE IF NOT EXISTS <tabla>; la sentencia {}… no pasa el "
          "candado",
          primeros(s, 60));
    if (!contiene(m.tablesOwn, tabla))
      return failf("schema.sql: crea la tabla {} y el manifiesto NO la declara en tables_own", quote(tabla));
    for (const auto& c : creadas)
      if (c == tabla) return failf("schema.sql: la tabla {} se crea dos veces", quote(tabla));
    creadas.push_back(tabla);
  }
  // 3. Every table declared must be created.
  if (m.tablesOwn)
    for (const auto& t : *m.tablesOwn) {
      bool hecha = false;
      for (const auto& c : creadas) hecha |= c == t;
      if (!hecha) return failf("la tabla {} está en tables_own pero schema.sql no la crea", quote(t));
    }
  // 4. Answer the statements.
  return sent;
}

Result<std::vector<std::string>> migracionesDeCarpeta(const std::string& carpeta, const Manifest& m) {
  errno = 0;
  std::ifstream in(carpeta + "/schema.sql", std::ios::binary);
  if (!in) {
    const int e = errno ? errno : ENOENT;
    return failf("declara tables_own pero la carpeta no trae schema.sql: open {}/schema.sql: {}", carpeta,
                 std::strerror(e));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return validarSchema(ss.str(), m);
}

std::string menuURL(std::string_view url, const Manifest& m) {
  if (url.empty() || m.rutas().empty()) return std::string(url);
  for (const auto& r : m.rutas()) {
    if (url == r) return "/mod/" + m.id;
    if (url.starts_with(r) && url.size() > r.size() && url[r.size()] == '/')
      return "/mod/" + m.id + std::string(url.substr(r.size()));
  }
  return std::string(url);
}

// ---------------------------------------------------------------- the lock

namespace {

struct Permitidas {
  std::set<std::string> tablas;   // lower case
  std::set<std::string> indices;  // created here for those tables
};

bool propia(const Permitidas& p, const char* nombre) {
  return nombre && p.tablas.contains(lowerAscii(nombre));
}

bool interna(const char* nombre) {
  if (!nombre) return false;
  const std::string n = lowerAscii(nombre);
  return n == "sqlite_master" || n == "sqlite_schema" || n == "sqlite_temp_master" || n == "sqlite_sequence";
}

// What a CREATE TABLE of an own table does under the hood: the table, its
// implicit or declared indexes, the rows of the schema table that describe
// them, and the functions of a DEFAULT or CHECK clause. Nothing else.
int autorizador(void* datos, int accion, const char* a1, const char* a2, const char* /*baseDatos*/,
                const char* /*disparador*/) {
  auto& p = *static_cast<Permitidas*>(datos);
  switch (accion) {
    case SQLITE_CREATE_TABLE: return propia(p, a1) || interna(a1) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_CREATE_INDEX:
      if (!propia(p, a2)) return SQLITE_DENY;
      if (a1) p.indices.insert(lowerAscii(a1));
      return SQLITE_OK;
    case SQLITE_REINDEX:  // part of building an index just allowed
      return a1 && p.indices.contains(lowerAscii(a1)) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_READ:
      return interna(a1) || propia(p, a1) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_FUNCTION: return SQLITE_OK;
    default: return SQLITE_DENY;
  }
}

}  // namespace

Status aplicarEsquemaAddon(const db::DB& db, const std::vector<std::string>& sentencias, const Manifest& m) {
  if (!db) return {};
  Permitidas p;
  if (m.tablesOwn)
    for (const auto& t : *m.tablesOwn) p.tablas.insert(lowerAscii(t));
  return db->withRawConnection([&](void* h) -> Status {
    auto* con = static_cast<sqlite3*>(h);
    sqlite3_set_authorizer(con, autorizador, &p);
    Status st;
    for (const auto& s : sentencias) {
      // The statement in the company's dialect, as the migrations are
      // converted; one statement may become several (a table and its keys).
      for (const auto& sq : db::convertForSQLite(s, {})) {
        sqlite3_stmt* stmt = nullptr;
        const char* cola = nullptr;
        int rc = sqlite3_prepare_v2(con, sq.c_str(), static_cast<int>(sq.size()), &stmt, &cola);
        std::string error;
        if (rc == SQLITE_OK && cola && !trimView(cola).empty()) error = "solo se admite una sentencia a la vez";
        if (rc == SQLITE_OK && error.empty() && stmt) {
          while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
          }
          if (rc != SQLITE_DONE) error = sqlite3_errmsg(con);
        } else if (rc != SQLITE_OK) {
          error = sqlite3_errmsg(con);
        }
        sqlite3_finalize(stmt);
        if (!error.empty()) {
          st = failf("migración del addon: {} (sentencia: {})", error, primeros(s, 80));
          break;
        }
      }
      if (!st) break;
    }
    sqlite3_set_authorizer(con, nullptr, nullptr);
    return st;
  });
}

// ---------------------------------------------------------------- registration

Status registrarEnDB(const db::DB& db, const std::vector<std::string>& sentencias, const Manifest& m,
                     std::string_view carpetaAddons) {
  if (!db) return {};
  // Each statement a CREATE TABLE IF NOT EXISTS: running them again at
  // every scan changes nothing.
  TRY_VOID(aplicarEsquemaAddon(db, sentencias, m));
  // The module row, once: a later manifest's name or version never
  // reaches it, and its switch stays where the registry put it.
  auto n = db->scalar("SELECT COUNT(*) FROM modules WHERE id = ?", {m.id});
  if (n && (!*n || (*n)->integer() == 0)) {
    auto r = db->exec(
        "INSERT INTO modules (id, name, version, description, is_core, is_active, path, author, license_type) "
        "VALUES (?, ?, ?, ?, 0, 1, ?, ?, 'MIT')",
        {m.id, m.name, m.version, cortarBytes(m.description, 255), std::string(carpetaAddons),
         cortarBytes(m.author, 100)});
    if (!r) return std::unexpected(r.error().wrapped("insertar módulo: "));
  }
  return sincronizarMenu(db, m);
}

namespace {

std::int64_t contar(const db::DB& db, std::string_view id, std::string_view url) {
  auto n = db->scalar("SELECT COUNT(*) FROM menu WHERE module_id = ? AND url = ?", {id, url});
  return n && *n ? (*n)->integer() : 0;
}

std::string unirPerms(const Lista& ps) {
  std::string out;
  if (ps)
    for (const auto& p : *ps) {
      if (!out.empty()) out += '|';
      out += p;
    }
  return out;
}

}  // namespace

Status sincronizarMenu(const db::DB& db, const Manifest& m) {
  if (!db) return {};
  const auto& entradas = m.menu ? *m.menu : std::vector<MenuEntry>{};
  // 1. The entries' addresses.
  std::set<std::string> direcciones;
  for (const auto& e : entradas) direcciones.insert(menuURL(e.url, m));
  // 2. Rows stored under the route itself move to their /mod/ address.
  for (const auto& e : entradas) {
    const std::string dir = menuURL(e.url, m);
    if (dir == e.url || contar(db, m.id, dir) > 0) continue;
    auto r = db->exec("UPDATE menu SET url = ? WHERE module_id = ? AND url = ?", {dir, m.id, e.url});
    if (!r) return std::unexpected(r.error().wrapped(fmt::format("normalizar la entrada de menú {}: ", quote(e.url))));
  }
  // 3. Rows no longer in the manifest are hidden, not deleted.
  std::vector<std::string> retirar;
  auto st = db->forEach("SELECT IFNULL(url, '') FROM menu WHERE module_id = ?", {m.id}, [&](const db::Row& row) {
    std::string u = row[0].text();
    if (!u.empty() && !direcciones.contains(u)) retirar.push_back(std::move(u));
    return true;
  });
  if (!st) return std::unexpected(st.error().wrapped("leer menú del addon: "));
  for (const auto& u : retirar) {
    auto r = db->exec("UPDATE menu SET status = 0 WHERE module_id = ? AND url = ?", {m.id, u});
    if (!r) return std::unexpected(r.error().wrapped(fmt::format("retirar la entrada de menú {}: ", quote(u))));
  }
  // 4. One row per entry.
  for (const auto& e : entradas) {
    const std::string dir = menuURL(e.url, m);
    const std::string prefijo = trimView(e.activePrefix).empty() ? "/mod/" + m.id : menuURL(e.activePrefix, m);
    const std::string perm = unirPerms(e.perms);
    if (contar(db, m.id, dir) > 0) {
      auto r = db->exec(
          "UPDATE menu SET label = ?, icon = ?, active_prefix = ?, sort_order = ?, status = 1, perm = ? "
          "WHERE module_id = ? AND url = ?",
          {e.label, e.icon, prefijo, e.sortOrder, perm, m.id, dir});
      if (!r) return std::unexpected(r.error().wrapped(fmt::format("actualizar el menú {}: ", quote(e.label))));
    } else {
      auto r = db->exec(
          "INSERT INTO menu (parent_id, label, url, module_id, is_core, icon, active_prefix, sort_order, status, perm) "
          "VALUES (?, ?, ?, ?, 0, ?, ?, ?, 1, ?)",
          {e.parentID, e.label, dir, m.id, e.icon, prefijo, e.sortOrder, perm});
      if (!r) return std::unexpected(r.error().wrapped(fmt::format("insertar el menú {}: ", quote(e.label))));
    }
  }
  return {};
}

std::optional<bool> activoEn(const db::DB& db, std::string_view id) {
  if (!db) return std::nullopt;
  auto v = db->scalar("SELECT is_active FROM modules WHERE id = ?", {id});
  if (!v || !*v) return std::nullopt;
  return (*v)->integer() == 1;
}

void marcarInactivoEn(const db::DB& db, std::string_view id) {
  if (!db) return;
  (void)db->exec("UPDATE modules SET is_active = 0 WHERE id = ? AND is_core = 0", {id});
  (void)db->exec("UPDATE menu SET status = 0 WHERE module_id = ?", {id});
}

}  // namespace kovra::addons
