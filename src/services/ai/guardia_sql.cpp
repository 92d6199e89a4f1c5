// The text side of the read-only SQL frontier. Invariant: nothing here runs
// a statement; these functions only decide whether a text may go on to the
// runner (consulta_segura.cpp), which has SQLite enforce the same rules on
// what it actually parses.
//
// The frontier, in order (validarSQLInformes):
//  1. normalise (quotes and comments the way MySQL reads them);
//  2. the statement check: one SELECT/WITH, no refused word, only :desde and
//     :hasta, row limit forced;
//  3. no STRAIGHT_JOIN;
//  4. no blacklisted name anywhere, no table outside the department.
#include "services/ai/guardia_sql.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "lib/core/text.h"
#include "services/ai/catalogo.h"

namespace kovra::ai {
namespace {

bool esMinusculaOGuion(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }

// Where a quoted run that opened at `i` with `q` closes (doubled quotes stay
// inside), or npos when it never closes.
std::size_t cierreCitado(std::string_view s, std::size_t i, char q) {
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] != q) continue;
    if (j + 1 < s.size() && s[j + 1] == q) {
      ++j;
      continue;
    }
    return j;
  }
  return std::string_view::npos;
}

// The refused words, in the order they are tested. "do " acts as "do".
const std::vector<std::string>& palabrasRechazadas() {
  static const std::vector<std::string> k = [] {
    std::vector<std::string> v = {
        "insert", "update", "delete", "replace", "merge", "upsert", "create", "alter", "drop", "truncate",
        "rename", "grant", "revoke", "commit", "rollback", "begin", "start", "savepoint", "release",
        "attach", "detach", "pragma", "vacuum", "reindex", "analyze", "explain", "show", "set", "use",
        "load_file", "outfile", "dumpfile", "load", "handler", "call", "do ", "lock", "unlock",
        "information_schema", "mysql.", "sys.", "performance_schema", "sqlite_master",
        "sqlite_temp_master", "sqlite_sequence", "pragma_",
        // the names SQLite also gives its catalogues
        "sqlite_schema", "sqlite_temp_schema"};
    for (auto& w : v) w = trim(w);
    return v;
  }();
  return k;
}

// An entry that ends in a dot or an underscore names a family of objects
// ("pragma_table_info", "mysql.user"): it counts as a prefix, so only the
// character before it must be a boundary.
bool contieneRechazada(std::string_view texto, std::string_view palabra) {
  const char fin = palabra.empty() ? '\0' : palabra.back();
  if (fin != '.' && fin != '_') return aiContainsKeyword(texto, palabra);
  for (std::size_t p = texto.find(palabra); p != std::string_view::npos; p = texto.find(palabra, p + 1))
    if (p == 0 || !esMinusculaOGuion(texto[p - 1])) return true;
  return false;
}

const std::vector<std::string>& listaNegraBase() {
  static const std::vector<std::string> k = [] {
    std::vector<std::string> v = {
        "users", "user_login", "sec_password", "api_keys", "pos_api_keys", "web_sessions", "sec_userrole",
        "sec_role", "role_permission", "user_department", "audit_log", "audit_chain_blocks", "ai_providers",
        "ai_provider", "ai_setting", "ai_agent", "ai_task", "ai_task_run", "ai_tool_execution",
        "ai_tool_proposal", "ai_run_slot", "ai_cache", "ai_operations", "ai_op_template", "ai_usage",
        "ai_report_types", "ai_department_prompt", "ai_legal_rule", "schema_migrations", "queue_tasks",
        "tenants", "tenant_users", "tenant_provision_log", "acc_predefine_account",
        // accounting and fiscal configuration (the journal's lines and the
        // chart are read through the screens that show them)
        "acc_vaucher", "acc_subcode", "acc_subtype", "fiscal_setting",
        "fiscal_series", "tax_config", "retention", "pos_fiscal_blocks",
        // secrets of their own: channel passwords and signing keys, API and
        // MCP key digests, the audit chain's key, till sessions
        "notify_channel", "api_tokens", "mcp_tokens", "audit_chain_key", "pos_sessions"};
    for (auto& n : v) n = lowerAscii(trim(n));
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  }();
  return k;
}

const std::set<std::string>& inicioDeLista() {
  static const std::set<std::string> k = {"from", "join", "into", "update", "straight_join"};
  return k;
}
const std::set<std::string>& finDeLista() {
  static const std::set<std::string> k = {"where", "group", "order", "limit",  "having", "union", "on",
                                          "using", "select", "set",  "values", "for",    "lock"};
  return k;
}

// One token of the table reader: a name, or ',', '(' or ')'.
struct Token {
  char simbolo = 0;  // 0 for a name
  std::string nombre;
};

bool empiezaNombre(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool sigueNombre(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

std::vector<Token> tokens(std::string_view sql) {
  const std::string s = aiStripSQLCommentsAndLiterals(sql);
  std::vector<Token> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ',' || c == '(' || c == ')') {
      out.push_back({static_cast<char>(c), {}});
      ++i;
    } else if (empiezaNombre(c)) {
      std::size_t j = i + 1;
      while (j < s.size() && sigueNombre(static_cast<unsigned char>(s[j]))) ++j;
      out.push_back({0, std::string(s.substr(i, j - i))});
      i = j;
    } else if (std::isdigit(c)) {
      // A number is not a name, and neither is the tail of one ("1e5").
      std::size_t j = i + 1;
      while (j < s.size() && sigueNombre(static_cast<unsigned char>(s[j]))) ++j;
      i = j;
    } else {
      ++i;
    }
  }
  return out;
}

std::string unirComa(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& x : v) out += (out.empty() ? "" : ", ") + x;
  return out;
}

}  // namespace

// ---------------------------------------------------------------- statement check

std::string aiStripSQLCommentsAndLiterals(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '\'' || c == '"' || c == '`') {
      const std::size_t fin = cierreCitado(s, i, c);
      if (fin == std::string_view::npos) {
        out += c;  // never closed: the scan goes on behind it
        ++i;
      } else {
        if (c == '\'') out += '?';
        else out.append(s.substr(i, fin - i + 1));
        i = fin + 1;
      }
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      const std::size_t fin = s.find('\n', i);
      out += ' ';
      i = fin == std::string_view::npos ? s.size() : fin;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const std::size_t fin = s.find("*/", i + 2);
      out += ' ';
      i = fin == std::string_view::npos ? s.size() : fin + 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

bool aiContainsKeyword(std::string_view texto, std::string_view palabra) {
  if (palabra.empty()) return false;
  for (std::size_t p = texto.find(palabra); p != std::string_view::npos; p = texto.find(palabra, p + 1)) {
    const bool antes = p == 0 || !esMinusculaOGuion(texto[p - 1]);
    const std::size_t f = p + palabra.size();
    const bool despues = f >= texto.size() || !esMinusculaOGuion(texto[f]);
    if (antes && despues) return true;
  }
  return false;
}

std::vector<std::string> aiParamsNoSoportados(std::string_view sql) {
  const std::string low = lowerAscii(sql);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < low.size(); ++i) {
    if (low[i] != ':') continue;
    std::size_t j = i + 1;
    while (j < low.size() && esMinusculaOGuion(low[j])) ++j;
    if (j == i + 1) continue;
    std::string p = low.substr(i, j - i);
    if (p != ":desde" && p != ":hasta" && std::find(out.begin(), out.end(), p) == out.end())
      out.push_back(std::move(p));
    i = j - 1;
  }
  return out;
}

std::pair<long long, bool> aiAtoiSafe(std::string_view texto) {
  const std::string_view t = trimView(texto);
  if (t.empty()) return {0, false};
  long long v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return {0, false};
    v = v * 10 + (c - '0');
    if (v > 10'000'000) return {0, false};
  }
  return {v, true};
}

std::string aiForceLimit(std::string_view sql, int limite) {
  const std::string low = lowerAscii(sql);
  const std::string anexo = fmt::format("{} LIMIT {}", sql, limite);
  // 1. The last "limit", even inside a longer name.
  const std::size_t p = low.rfind("limit");
  if (p == std::string::npos) return anexo;
  // 2. Its first blank-separated field.
  const std::string_view detras = trimView(sql.substr(p + 5));
  if (detras.empty()) return anexo;
  std::size_t finCampo = 0;
  while (finCampo < detras.size() && !std::isspace(static_cast<unsigned char>(detras[finCampo]))) ++finCampo;
  const auto [n, ok] = aiAtoiSafe(detras.substr(0, finCampo));
  // 5. Not a plain number: a limit of our own behind the statement.
  if (!ok) return anexo;
  // 3. Already low enough.
  if (n <= limite) return std::string(sql);
  // 4. Lowered, keeping what follows (an offset).
  const std::string_view resto = trimView(detras.substr(finCampo));
  std::string out = fmt::format("{}LIMIT {}", sql.substr(0, p), limite);
  if (!resto.empty()) out += fmt::format(" {}", resto);
  return out;
}

Result<std::string> aiValidateSQLSelect(std::string_view sql, int maxRows) {
  // Trim blanks, semicolons and backquotes. A backquote that closes a
  // quoted name (an odd count left in the statement) is put back, so a
  // statement ending in `name` still parses.
  static constexpr std::string_view kRecorte = " \t\r\n;`";
  std::string_view t = sql;
  while (!t.empty() && kRecorte.find(t.front()) != std::string_view::npos) t.remove_prefix(1);
  std::string_view cola = t;
  while (!t.empty() && kRecorte.find(t.back()) != std::string_view::npos) t.remove_suffix(1);
  cola.remove_prefix(t.size());
  std::string stmt(t);
  if (cola.find('`') != std::string_view::npos && std::count(stmt.begin(), stmt.end(), '`') % 2 == 1)
    stmt += '`';
  if (stmt.empty()) return fail("consulta vacía", ErrorKind::Validation);
  // One statement.
  const std::string limpio = aiStripSQLCommentsAndLiterals(stmt);
  if (limpio.find(';') != std::string::npos)
    return fail("solo se permite una única sentencia SELECT", ErrorKind::Validation);
  // A SELECT or WITH.
  const std::string low = lowerAscii(limpio);
  const std::string_view lowT = trimView(low);
  if (!lowT.starts_with("select") && !lowT.starts_with("with"))
    return fail("solo se permiten consultas de lectura (SELECT)", ErrorKind::Validation);
  // No forbidden word.
  for (const auto& w : palabrasRechazadas())
    if (!w.empty() && contieneRechazada(low, w))
      return fail("sentencia no permitida para agentes de solo lectura", ErrorKind::Validation);
  // No writing into a table or file.
  if (low.find("into") != std::string::npos &&
      (low.find("table") != std::string::npos || low.find("outfile") != std::string::npos ||
       low.find("dumpfile") != std::string::npos))
    return fail("sentencia no permitida para agentes de solo lectura", ErrorKind::Validation);
  // No parameter the engine cannot bind.
  if (auto p = aiParamsNoSoportados(limpio); !p.empty())
    return fail(fmt::format("parámetro no soportado {}: el motor de informes solo permite :desde y :hasta; "
                            "quita el :param o usa un literal",
                            unirComa(p)),
                ErrorKind::Validation);
  // A row limit.
  const int cap = (maxRows >= 1 && maxRows <= kMaxFilasSQL) ? maxRows : kMaxFilasSQL;
  return aiForceLimit(stmt, cap);
}

// ---------------------------------------------------------------- tables

const std::vector<std::string>& aiListaNegraOrdenada() { return listaNegraBase(); }

bool aiTablaProhibida(std::string_view tabla) {
  const std::string t = lowerAscii(trim(tabla));
  return std::binary_search(listaNegraBase().begin(), listaNegraBase().end(), t);
}

std::string aiMencionaTablaProhibida(std::string_view low) {
  for (const auto& n : aiListaNegraOrdenada())
    if (aiContainsKeyword(low, n)) return n;
  return {};
}

std::vector<std::string> aiTablasEnSQL(std::string_view sql) {
  std::vector<std::string> out;
  bool enLista = false, esperandoTabla = false;
  std::vector<std::pair<bool, bool>> pila;  // estadoLista
  for (const Token& t : tokens(sql)) {
    switch (t.simbolo) {
      case ',':
        if (enLista || esperandoTabla) esperandoTabla = true;
        break;
      case '(':
        pila.emplace_back(enLista, esperandoTabla);
        if (enLista || esperandoTabla) esperandoTabla = true;
        break;
      case ')':
        enLista = pila.empty() ? false : pila.back().first;
        if (!pila.empty()) pila.pop_back();
        esperandoTabla = false;
        break;
      default: {
        const std::string n = lowerAscii(t.nombre);
        if (inicioDeLista().count(n)) {
          enLista = esperandoTabla = true;
        } else if (enLista && esperandoTabla && !finDeLista().count(n)) {
          if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
          esperandoTabla = false;
        } else if (enLista && finDeLista().count(n)) {
          enLista = esperandoTabla = false;
        }
      }
    }
  }
  return out;
}

std::set<std::string> aiNombresLocalesSQL(std::string_view sql) {
  const auto ts = tokens(sql);
  std::set<std::string> out;
  int prof = 0;
  for (std::size_t i = 0; i < ts.size(); ++i) {
    if (ts[i].simbolo == '(') {
      ++prof;
    } else if (ts[i].simbolo == ')') {
      prof = std::max(0, prof - 1);
    } else if (ts[i].simbolo == 0 && prof == 0 && lowerAscii(ts[i].nombre) == "as" && i > 0 &&
               i + 1 < ts.size() && ts[i - 1].simbolo == 0 && ts[i + 1].simbolo == '(') {
      out.insert(lowerAscii(ts[i - 1].nombre));
    }
  }
  return out;
}

std::set<std::string> aiTablasPermitidasParaDept(std::string_view dept) {
  const std::string d = aiDeptNormalizar(dept);
  std::set<std::string> out;
  for (const auto& [tabla, depts] : aiTableDepts())
    if (d == "it" || std::find(depts.begin(), depts.end(), d) != depts.end()) out.insert(tabla);
  if (d == "it")
    for (const auto& [tabla, _] : aiCatalogTables()) out.insert(tabla);
  return out;
}

std::string aiMensajeFueraDeAlcance(std::string_view dept, const std::vector<std::string>& fuera) {
  return fmt::format("tu rol ({}) no tiene acceso a {}; solicítalo a un administrador si lo necesitas",
                     aiDeptLabel(aiDeptNormalizar(dept)), unirComa(fuera));
}

std::string aiMensajeFueraDelRol(const std::vector<std::string>& fuera) {
  return fmt::format(
      "su rol no abre ninguna pantalla que muestre {}, así que tampoco puede leerla por SQL; se concede en Roles "
      "y Permisos",
      unirComa(fuera));
}

std::string aiMensajeListaNegra(std::string_view tabla) {
  return fmt::format(
      "la tabla «{}» está en la lista negra del sistema (credenciales, identidad, sesiones, auditoría, "
      "internos de la IA o configuración contable): ningún informe puede leerla, sea quien sea el que lo "
      "ejecuta. Si un informe guardado la usaba, queda no ejecutable y hay que reescribir su SQL con "
      "tablas de negocio",
      tabla);
}

Status aiValidarScopeSQL(std::string_view sql, std::string_view dept) {
  const std::string d = aiDeptNormalizar(dept);
  if (d == "it") return {};
  const auto permitidas = aiTablasPermitidasParaDept(d);
  const auto locales = aiNombresLocalesSQL(sql);
  std::vector<std::string> fuera;
  for (const auto& t : aiTablasEnSQL(sql))
    if (!locales.count(t) && !permitidas.count(t)) fuera.push_back(t);
  if (!fuera.empty()) return std::unexpected(Error(aiMensajeFueraDeAlcance(d, fuera)));
  return {};
}

GovernanceDecision validateReportSQL(std::string_view sql, std::string_view dept) {
  const std::string low = lowerAscii(aiStripSQLCommentsAndLiterals(sql));
  if (auto t = aiMencionaTablaProhibida(low); !t.empty())
    return {false, kRiesgoCritico, aiMensajeListaNegra(t), "tablas-prohibidas"};
  if (auto st = aiValidarScopeSQL(sql, dept); !st)
    return {false, kRiesgoEjecucion, st.error().message(), "tabla-fuera-de-alcance"};
  return {true, kRiesgoLectura, "SQL de informe pasa la lista negra y el alcance del departamento que ejecuta",
          "ok"};
}

Error aiRechazoTablas(std::string motivo) { return Error(std::move(motivo), ErrorKind::RechazoTablas); }

bool esRechazoTablas(const Error& e) { return is(e, ErrorKind::RechazoTablas); }

// ---------------------------------------------------------------- normalising

Result<std::string> aiNormalizarSQLInforme(std::string_view sql) {
  const std::string_view s = trimView(sql);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '\'' || c == '"') {
      // 1. A literal as MySQL reads it: backslash escapes, doubled quotes.
      std::size_t j = i + 1;
      bool cerrado = false;
      while (j < s.size()) {
        if (s[j] == '\\') {
          j += 2;
        } else if (s[j] == c) {
          if (j + 1 < s.size() && s[j + 1] == c) {
            j += 2;
          } else {
            cerrado = true;
            break;
          }
        } else {
          ++j;
        }
      }
      if (!cerrado)
        return fail(fmt::format("el SQL tiene un literal de texto sin cerrar (comilla {}): no se puede "
                                "comprobar qué se ejecuta",
                                quote(std::string(1, c))),
                    ErrorKind::Validation);
      out.append(s.substr(i, j - i + 1));
      i = j + 1;
    } else if (c == '`') {
      // 2. A quoted identifier, closed.
      const std::size_t fin = cierreCitado(s, i, '`');
      if (fin == std::string_view::npos)
        return fail("el SQL tiene un identificador entre acentos graves sin cerrar", ErrorKind::Validation);
      out.append(s.substr(i, fin - i + 1));
      i = fin + 1;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      // 3. No executable comments.
      if (i + 2 < s.size() && (s[i + 2] == '!' || s[i + 2] == '+' || s[i + 2] == '@'))
        return fail("los comentarios ejecutables (/*! o /*+) no se permiten en SQL de informes: MySQL "
                    "ejecuta su contenido, así que validar el texto limpio y ejecutar el crudo sería validar "
                    "otra cosa",
                    ErrorKind::Validation);
      const std::size_t fin = s.find("*/", i + 2);
      if (fin == std::string_view::npos)
        return fail("el SQL tiene un comentario /* sin cerrar", ErrorKind::Validation);
      out += ' ';
      i = fin + 2;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-' &&
               (i + 2 == s.size() || s[i + 2] == ' ' || s[i + 2] == '\t' || s[i + 2] == '\r' ||
                s[i + 2] == '\n')) {
      // 4. A line comment becomes a space.
      const std::size_t fin = s.find('\n', i);
      out += ' ';
      i = fin == std::string_view::npos ? s.size() : fin;
    } else if (c == '#') {
      // 5. A line comment becomes a space.
      const std::size_t fin = s.find('\n', i);
      out += ' ';
      i = fin == std::string_view::npos ? s.size() : fin;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      out += "--";
      i += 2;
    } else {
      out += c;
      ++i;
    }
  }
  return trim(out);
}

// ---------------------------------------------------------------- the frontier

Result<std::string> validarSQLInformes(std::string_view sql, std::string_view dept, int maxRows) {
  // 1
  ASSIGN_OR_RETURN(std::string norm, aiNormalizarSQLInforme(sql));
  // 2. A single SELECT with its limit.
  ASSIGN_OR_RETURN(std::string limitado, aiValidateSQLSelect(norm, maxRows));
  // 3. No STRAIGHT_JOIN.
  const std::string low = lowerAscii(aiStripSQLCommentsAndLiterals(limitado));
  if (aiContainsKeyword(low, "straight_join"))
    return fail("STRAIGHT_JOIN no se permite en SQL de informes: el orden de tablas nunca justifica leer una "
                "tabla fuera de tu alcance",
                ErrorKind::Validation);
  // 4. Only tables the department may read.
  if (auto d = validateReportSQL(limitado, dept); !d.Allowed) return std::unexpected(aiRechazoTablas(d.Reason));
  // 5. Answer.
  return limitado;
}

Error aiErrorInformeNoEjecutable(std::string_view nombre, const Error& err) {
  if (esRechazoTablas(err))
    return err.withText(fmt::format(
        "el informe {} no se puede ejecutar: su SQL usa tablas que la frontera de informes no admite. {} La "
        "plantilla NO se ha borrado: corrige su definición con tablas de negocio y vuelve a ejecutarlo",
        quote(nombre), err.message()));
  return err.withText(fmt::format("el informe {} no se pudo ejecutar: {}", quote(nombre), err.message()));
}

// ---------------------------------------------------------------- journal

std::string aiRunJournal::idemScope() const { return scope.empty() ? fmt::format("run:{}", runID) : scope; }

std::string idemScope(const aiRunJournal* j) { return j ? j->idemScope() : std::string(); }

void aiRunJournal::add(std::string kind, nlohmann::json params, std::string at) {
  Actions.push_back({std::move(kind), std::move(params), std::move(at), nullptr});
}

nlohmann::json aiRunJournal::toJSON() const {
  auto acciones = nlohmann::json::array();
  for (const auto& a : Actions) {
    nlohmann::json x{{"kind", a.Kind}, {"params", a.Params.is_null() ? nlohmann::json::object() : a.Params},
                     {"at", a.At}};
    if (!a.Reversed.is_null()) x["reversed"] = a.Reversed;
    acciones.push_back(std::move(x));
  }
  return {{"actions", acciones}, {"needs_human", NeedsHuman}};
}

}  // namespace kovra::ai
