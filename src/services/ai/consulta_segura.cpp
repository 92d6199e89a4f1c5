// The runner of report and AI statements. Invariant: a statement from
// outside runs only on a guard connection (read-only open, query_only,
// defensive, no attached databases) while the authorizer and the deadline of
// that one run are installed; both are removed before the connection is
// idle again, and a connection found inside a transaction is closed, not
// kept.
#include "services/ai/consulta_segura.h"

#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "lib/core/text.h"
#include "services/ai/catalogo.h"
#include "services/ai/guardia_sql.h"

namespace kovra::ai {
namespace {

// Idle guard connections kept per database file. Report and AI statements
// are few at a time; more than this are opened and closed per run.
constexpr std::size_t kLibresPorBase = 4;
// No value a report reads or builds may exceed this: a statement that
// doubles a text on every step stops here instead of taking the memory.
constexpr int kLargoMaximo = 16 * 1024 * 1024;
constexpr int kSQLMaximo = 1'000'000;
// The progress handler looks at the clock every this many VM steps (a few
// microseconds of work).
constexpr int kPasosEntreMiradas = 1000;

struct Libres {
  std::weak_ptr<db::Pool> pool;
  std::vector<sqlite3*> conexiones;
};

std::mutex& muRegistro() {
  static std::mutex m;
  return m;
}
// Closes what is still idle when the process ends.
struct Registro {
  std::map<std::string, Libres> porRuta;
  ~Registro() {
    for (auto& [_, l] : porRuta)
      for (sqlite3* h : l.conexiones) sqlite3_close_v2(h);
  }
};
std::map<std::string, Libres>& registro() {
  static Registro r;
  return r.porRuta;
}

Error errorSQLite(sqlite3* h, int rc, std::string_view paso) {
  return Error(fmt::format("{}: {} ({})", paso, h ? sqlite3_errmsg(h) : sqlite3_errstr(rc), rc));
}

Result<sqlite3*> abrirConexion(const std::string& ruta) {
  sqlite3* h = nullptr;
  const int rc = sqlite3_open_v2(ruta.c_str(), &h, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error e = errorSQLite(h, rc, "no se pudo abrir la conexión de consultas");
    sqlite3_close_v2(h);
    return std::unexpected(e);
  }
  sqlite3_extended_result_codes(h, 1);
  // A report sums documents in bolívares as their vouchers posted them.
  db::registrarFuncionesSQL(h);
  sqlite3_busy_timeout(h, 10'000);
  sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(h, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_limit(h, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(h, SQLITE_LIMIT_LENGTH, kLargoMaximo);
  sqlite3_limit(h, SQLITE_LIMIT_SQL_LENGTH, kSQLMaximo);
  char* msg = nullptr;
  if (sqlite3_exec(h, "PRAGMA query_only=1", nullptr, nullptr, &msg) != SQLITE_OK) {
    Error e(fmt::format("no se pudo abrir la conexión de consultas: {}", msg ? msg : "query_only"));
    sqlite3_free(msg);
    sqlite3_close_v2(h);
    return std::unexpected(e);
  }
  return h;
}

// One guard connection lent to one run.
class Prestamo {
 public:
  Prestamo(std::string ruta, sqlite3* h) : ruta_(std::move(ruta)), h_(h) {}
  Prestamo(Prestamo&& o) noexcept : ruta_(std::move(o.ruta_)), h_(o.h_) { o.h_ = nullptr; }
  Prestamo(const Prestamo&) = delete;
  Prestamo& operator=(const Prestamo&) = delete;
  Prestamo& operator=(Prestamo&&) = delete;
  ~Prestamo() {
    if (!h_) return;
    sqlite3_set_authorizer(h_, nullptr, nullptr);
    sqlite3_progress_handler(h_, 0, nullptr, nullptr);
    bool guardar = sqlite3_get_autocommit(h_) != 0 && sqlite3_next_stmt(h_, nullptr) == nullptr;
    if (guardar) {
      std::lock_guard g(muRegistro());
      auto it = registro().find(ruta_);
      if (it != registro().end() && !it->second.pool.expired() && it->second.conexiones.size() < kLibresPorBase) {
        it->second.conexiones.push_back(h_);
        h_ = nullptr;
      }
    }
    if (h_) sqlite3_close_v2(h_);
  }
  sqlite3* get() const { return h_; }

 private:
  std::string ruta_;
  sqlite3* h_;
};

Result<Prestamo> prestar(const db::DB& pool) {
  const std::string ruta = pool->path();
  std::vector<sqlite3*> cerrar;
  sqlite3* h = nullptr;
  {
    std::lock_guard g(muRegistro());
    // Connections of databases that are gone are closed on the way.
    for (auto it = registro().begin(); it != registro().end();) {
      if (it->second.pool.expired() || (it->first == ruta && it->second.pool.lock() != pool)) {
        cerrar.insert(cerrar.end(), it->second.conexiones.begin(), it->second.conexiones.end());
        it = registro().erase(it);
      } else {
        ++it;
      }
    }
    auto& libres = registro()[ruta];
    if (libres.pool.expired()) libres.pool = pool;
    if (!libres.conexiones.empty()) {
      h = libres.conexiones.back();
      libres.conexiones.pop_back();
    }
  }
  for (sqlite3* c : cerrar) sqlite3_close_v2(c);
  if (!h) {
    ASSIGN_OR_RETURN(h, abrirConexion(ruta));
  }
  return Prestamo(ruta, h);
}

// Columns that hold a secret of the system, refused whatever table rule
// lets their table through.
bool columnaSecreta(std::string_view tabla, std::string_view columna) {
  return tabla == "web_setting" && columna == "secret_key";
}

// What the authorizer saw that it refused.
struct Autorizacion {
  std::set<std::string> permitidas;    // department and role, blacklist out
  std::set<std::string> delDepartamento;
  std::string tablaRechazada;
  std::string columnaRechazada;        // "tabla.columna"
  std::string funcionRechazada;
  bool otraAccion = false;
};

int autorizar(void* p, int accion, const char* a1, const char* a2, const char* a3, const char*) {
  auto* c = static_cast<Autorizacion*>(p);
  switch (accion) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_READ: {
      // The table SQLite resolved, whatever the text called it: quoted,
      // qualified, behind a view or a common table expression.
      const std::string tabla = lowerAscii(a1 ? a1 : "");
      const std::string_view base = a3 ? a3 : "";
      if (const std::string col = lowerAscii(a2 ? a2 : ""); columnaSecreta(tabla, col)) {
        if (c->columnaRechazada.empty()) c->columnaRechazada = tabla + "." + col;
        return SQLITE_DENY;
      }
      // A table whose rows are only counted (COUNT(*), a row per match)
      // reads no column, and SQLite names no database for it; nothing but
      // "main" can be attached here, so it is the same table.
      const bool sinColumna = !a3 && a2 && *a2 == '\0';
      if ((base == "main" || sinColumna) && c->permitidas.count(tabla)) return SQLITE_OK;
      if (c->tablaRechazada.empty()) c->tablaRechazada = tabla;
      return SQLITE_DENY;
    }
    case SQLITE_FUNCTION: {
      const std::string f = lowerAscii(a2 ? a2 : "");
      if (f == "load_extension" || f == "fts3_tokenizer" || f == "readfile" || f == "writefile" || f == "edit") {
        if (c->funcionRechazada.empty()) c->funcionRechazada = f;
        return SQLITE_DENY;
      }
      return SQLITE_OK;
    }
    default:
      // Writes, schema changes, PRAGMA, ATTACH, transactions, ANALYZE...
      c->otraAccion = true;
      return SQLITE_DENY;
  }
}

struct Plazo {
  std::chrono::steady_clock::time_point vence;
};

int vencido(void* p) { return std::chrono::steady_clock::now() > static_cast<Plazo*>(p)->vence ? 1 : 0; }

bool restoEnBlanco(std::string_view resto) {
  return trimView(aiStripSQLCommentsAndLiterals(resto), " \t\r\n;").empty();
}

db::Value valorDeColumna(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return db::Value(static_cast<long long>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT:
      return db::Value(sqlite3_column_double(st, i));
    case SQLITE_TEXT: {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      return db::Value(std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
    }
    case SQLITE_BLOB: {
      const auto* b = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
      return db::Value(db::Blob(b, b + sqlite3_column_bytes(st, i)));
    }
    default:
      return db::Value();
  }
}

struct Sentencia {
  sqlite3_stmt* st = nullptr;
  ~Sentencia() { sqlite3_finalize(st); }
};

// One statement prepared on a guard connection. The authorizer and the
// deadline point into this object, so it stays where it was built; the
// statement is finalized before the connection goes back.
struct Guardada {
  std::optional<Prestamo> prestamo;
  Autorizacion aut;
  Plazo plazo;
  Sentencia s;
};

std::string posicionEnTexto(int bytes, std::string_view texto) {
  if (bytes < 0) return {};
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(bytes), texto.size());
  std::size_t caracteres = 0;
  for (std::size_t i = 0; i < n; ++i)
    if ((static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80) ++caracteres;
  return fmt::format(" (posición {})", caracteres + 1);
}

// Steps 2 and 3 of a run, shared by the check before a save: SQLite parses
// the statement under the authorizer, which must see only reads of allowed
// tables, and must call the result a pure read.
Status prepararEnGuardia(Guardada& g, const db::DB& pool, const std::string& traducida,
                         const AlcanceConsulta& alcance, std::chrono::milliseconds plazo) {
  if (!pool) return fail("sin base de datos");
  ASSIGN_OR_RETURN(Prestamo prestamo, prestar(pool));
  g.prestamo.emplace(std::move(prestamo));
  sqlite3* h = g.prestamo->get();
  const std::string dept = aiDeptNormalizar(alcance.departamento);
  for (const auto& t : aiTablasPermitidasParaDept(dept)) {
    if (aiTablaProhibida(t)) continue;
    g.aut.delDepartamento.insert(t);
    if (alcance.todasLasTablas || alcance.tablasDelRol.count(t)) g.aut.permitidas.insert(t);
  }
  g.plazo.vence = std::chrono::steady_clock::now() + plazo;
  sqlite3_set_authorizer(h, autorizar, &g.aut);
  sqlite3_progress_handler(h, kPasosEntreMiradas, vencido, &g.plazo);

  const char* cola = nullptr;
  const int rc = sqlite3_prepare_v2(h, traducida.c_str(), static_cast<int>(traducida.size()), &g.s.st, &cola);
  if (rc != SQLITE_OK) {
    const Autorizacion& a = g.aut;
    if (!a.columnaRechazada.empty())
      return std::unexpected(aiRechazoTablas(fmt::format(
          "la columna «{}» guarda una clave del sistema: ninguna consulta de informes puede leerla",
          a.columnaRechazada)));
    if (!a.tablaRechazada.empty()) {
      if (aiTablaProhibida(a.tablaRechazada))
        return std::unexpected(aiRechazoTablas(aiMensajeListaNegra(a.tablaRechazada)));
      if (a.delDepartamento.count(a.tablaRechazada))
        return std::unexpected(aiRechazoTablas(aiMensajeFueraDelRol({a.tablaRechazada})));
      return std::unexpected(aiRechazoTablas(aiMensajeFueraDeAlcance(dept, {a.tablaRechazada})));
    }
    if (!a.funcionRechazada.empty())
      return fail(fmt::format("la función «{}» no está permitida en las consultas de informes", a.funcionRechazada),
                  ErrorKind::Validation);
    // A virtual table SQLite builds in (dbstat, json_each, json_tree...)
    // declares its columns while the statement is prepared; the authorizer
    // refuses that declaration, and SQLite reports its constructor failed.
    // It is a table outside the scope like any other.
    constexpr std::string_view kVirtual = "vtable constructor failed:";
    if (const std::string_view m = sqlite3_errmsg(h); m.starts_with(kVirtual))
      return std::unexpected(
          aiRechazoTablas(aiMensajeFueraDeAlcance(dept, {lowerAscii(trimView(m.substr(kVirtual.size())))})));
    if ((rc & 0xff) == SQLITE_AUTH)
      return fail("sentencia no permitida para agentes de solo lectura", ErrorKind::Validation);
    if ((rc & 0xff) == SQLITE_INTERRUPT) return fail(mensajePlazoAgotado(plazo), ErrorKind::Validation);
    return std::unexpected(Error(
        "la consulta no es válida: " + mensajeSQLiteEnEspanol(sqlite3_errmsg(h), sqlite3_error_offset(h), traducida),
        ErrorKind::Validation));
  }
  if (!g.s.st) return fail("consulta vacía", ErrorKind::Validation);
  if (cola && !restoEnBlanco(std::string_view(cola, traducida.c_str() + traducida.size() - cola)))
    return fail("solo se permite una única sentencia SELECT", ErrorKind::Validation);
  // 3. Whatever the text looked like, SQLite must see a pure read.
  if (!sqlite3_stmt_readonly(g.s.st) || sqlite3_stmt_isexplain(g.s.st) != 0)
    return fail("sentencia no permitida para agentes de solo lectura", ErrorKind::Validation);
  return {};
}

}  // namespace

std::string mensajeSQLiteEnEspanol(std::string_view m, int posicion, std::string_view sentencia) {
  const auto tras = [&](std::string_view prefijo) -> std::optional<std::string> {
    if (!m.starts_with(prefijo)) return std::nullopt;
    return std::string(trimView(m.substr(prefijo.size())));
  };
  if (auto x = tras("no such column:")) return fmt::format("la columna «{}» no existe", *x);
  if (auto x = tras("no such table:")) return fmt::format("la tabla «{}» no existe", *x);
  if (auto x = tras("no such function:")) return fmt::format("la función «{}» no existe", *x);
  if (auto x = tras("ambiguous column name:"))
    return fmt::format("la columna «{}» está en más de una tabla: escriba tabla.columna", *x);
  if (auto x = tras("not authorized to use function:"))
    return fmt::format("la función «{}» no está permitida en las consultas de informes", *x);
  if (auto x = tras("misuse of aggregate:")) return fmt::format("la función de agregado «{}» está mal usada", *x);
  if (auto x = tras("wrong number of arguments to function"))
    return fmt::format("la función «{}» recibe otro número de argumentos", *x);
  if (auto x = tras("unrecognized token:"))
    return fmt::format("símbolo no reconocido {}{}", *x, posicionEnTexto(posicion, sentencia));
  if (m.starts_with("near \"")) {
    const std::size_t fin = m.find("\": syntax error");
    if (fin != std::string_view::npos)
      return fmt::format("error de sintaxis cerca de «{}»{}", m.substr(6, fin - 6),
                         posicionEnTexto(posicion, sentencia));
  }
  if (m == "incomplete input") return "la consulta está incompleta: le falta el final";
  if (m == "string or blob too big")
    return fmt::format("un valor de la consulta supera el tamaño máximo de {} MB", kLargoMaximo / (1024 * 1024));
  if (m == "not authorized") return "sentencia no permitida para agentes de solo lectura";
  if (m == "integer overflow") return "un número de la consulta es demasiado grande";
  if (m.find("do not have the same number of result columns") != std::string_view::npos)
    return "las consultas unidas no devuelven el mismo número de columnas";
  if (m.starts_with("sub-select returns"))
    return "una subconsulta devuelve varias columnas donde se espera una sola";
  if (m.find("circular reference") != std::string_view::npos) return "la consulta se nombra a sí misma en un ciclo";
  return fmt::format("SQLite la rechazó ({})", m);
}

std::string mensajePlazoAgotado(std::chrono::milliseconds plazo) {
  return fmt::format("la consulta superó el tiempo máximo de {} ms y se detuvo; acota el período o las tablas",
                     plazo.count());
}

Result<bool> recorrerConsultaSegura(const db::DB& pool, std::string_view sql, const ParametrosConsulta& params,
                                    const AlcanceConsulta& alcance, const LimitesConsulta& limites,
                                    const std::function<bool(const db::Row&)>& fila, std::string* sentencia,
                                    std::vector<std::string>* columnasOut) {
  if (!pool) return fail("sin base de datos");
  const int tope = (limites.filas >= 1 && limites.filas <= kMaxFilasSQL) ? limites.filas : kMaxFilasSQL;
  // 1. The frontier's text checks: they give the messages.
  ASSIGN_OR_RETURN(const std::string limitado, validarSQLInformes(sql, alcance.departamento, tope));
  const std::string traducida = db::TraducirParaSQLite(limitado);
  if (sentencia) *sentencia = traducida;
  return detail::ejecutarEnMotor(pool, traducida, alcance, params, limites, fila, columnasOut);
}

Result<std::string> comprobarConsultaSegura(const db::DB& pool, std::string_view sql, const AlcanceConsulta& alcance,
                                            int filas) {
  const int tope = (filas >= 1 && filas <= kMaxFilasSQL) ? filas : kMaxFilasSQL;
  ASSIGN_OR_RETURN(std::string limitado, validarSQLInformes(sql, alcance.departamento, tope));
  Guardada g;
  TRY_VOID(prepararEnGuardia(g, pool, db::TraducirParaSQLite(limitado), alcance, LimitesConsulta{}.plazo));
  return limitado;
}

namespace detail {

Result<bool> ejecutarEnMotor(const db::DB& pool, const std::string& traducida, const AlcanceConsulta& alcance,
                             const ParametrosConsulta& params, const LimitesConsulta& limites,
                             const std::function<bool(const db::Row&)>& fila,
                             std::vector<std::string>* columnasOut) {
  const int tope = (limites.filas >= 1 && limites.filas <= kMaxFilasSQL) ? limites.filas : kMaxFilasSQL;
  // 2-3. SQLite's own checks, on a guard connection.
  Guardada g;
  TRY_VOID(prepararEnGuardia(g, pool, traducida, alcance, limites.plazo));
  sqlite3* h = g.prestamo->get();
  Sentencia& s = g.s;
  int rc = SQLITE_OK;

  for (int i = 1; i <= sqlite3_bind_parameter_count(s.st); ++i) {
    const char* nombre = sqlite3_bind_parameter_name(s.st, i);
    if (!nombre) continue;
    const std::string n = lowerAscii(nombre);
    for (const auto& [clave, valor] : params) {
      if (lowerAscii(clave) != n) continue;
      const auto& v = valor.raw();
      if (auto* x = std::get_if<std::int64_t>(&v)) rc = sqlite3_bind_int64(s.st, i, *x);
      else if (auto* d = std::get_if<double>(&v)) rc = sqlite3_bind_double(s.st, i, *d);
      else if (auto* t = std::get_if<std::string>(&v))
        rc = sqlite3_bind_text64(s.st, i, t->data(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      else if (auto* b = std::get_if<db::Blob>(&v))
        rc = sqlite3_bind_blob64(s.st, i, b->data(), b->size(), SQLITE_TRANSIENT);
      else rc = sqlite3_bind_null(s.st, i);
      if (rc != SQLITE_OK) return std::unexpected(errorSQLite(h, rc, "parámetro"));
      break;
    }
  }

  // 4. Rows up to the cap, under the deadline.
  const int n = sqlite3_column_count(s.st);
  auto columnas = std::make_shared<std::vector<std::string>>();
  for (int i = 0; i < n; ++i) {
    const char* c = sqlite3_column_name(s.st, i);
    columnas->emplace_back(c ? c : "");
  }
  if (columnasOut) *columnasOut = *columnas;
  int leidas = 0;
  bool truncado = false;
  for (;;) {
    rc = sqlite3_step(s.st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      if ((rc & 0xff) == SQLITE_INTERRUPT) return fail(mensajePlazoAgotado(limites.plazo), ErrorKind::Validation);
      return std::unexpected(Error("la consulta no se pudo ejecutar: " + mensajeSQLiteEnEspanol(sqlite3_errmsg(h)),
                                   ErrorKind::Validation));
    }
    if (leidas == tope) {
      truncado = true;
      break;
    }
    std::vector<db::Value> valores;
    valores.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) valores.push_back(valorDeColumna(s.st, i));
    ++leidas;
    if (!fila(db::Row(columnas, std::move(valores)))) break;
  }
  return truncado;
}

}  // namespace detail

Result<ResultadoConsulta> ejecutarConsultaSegura(const db::DB& pool, std::string_view sql,
                                                const ParametrosConsulta& params, const AlcanceConsulta& alcance,
                                                const LimitesConsulta& limites) {
  ResultadoConsulta out;
  auto r = recorrerConsultaSegura(
      pool, sql, params, alcance, limites,
      [&](const db::Row& f) {
        out.filas.rows.push_back(f);
        return true;
      },
      &out.sentencia, &out.filas.columns);
  if (!r) return std::unexpected(r.error());
  out.truncado = *r;
  return out;
}

}  // namespace kovra::ai
