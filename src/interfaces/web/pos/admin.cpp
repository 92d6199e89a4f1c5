// Till administration (master users only, by the frame's permission layer):
// branches, cash registers, till API keys, small monitoring counts and the
// Cashea switch. Every change is one statement. API keys are stored as
// their SHA-256 and shown in full only in the answer that issues them; the
// lists show their first characters. There is no cache of keys: every till
// request reads the key's row, so a revoked, regenerated or deleted key is
// refused from the next request on.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/pos/comun.h"
#include "interfaces/web/pos/pos.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

constexpr std::string_view kMetodo = "method not allowed";
constexpr std::string_view kDatos = "invalid data";

bool metodoEs(const http::Request& r, std::initializer_list<std::string_view> ms) {
  for (auto m : ms)
    if (r.method() == m) return true;
  return false;
}

// ?id= as a whole number above 0, else 0.
std::int64_t idDeConsulta(const http::Request& r) {
  auto v = trim(r.queryValue("id"));
  if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) return 0;
  return mustAtoi(v);
}

// A posted text that is stored: at most `max` characters.
bool largoValido(std::string_view v, std::size_t max) {
  std::size_t n = 0;
  for (unsigned char ch : v) n += (ch & 0xC0) != 0x80;
  return n <= max;
}
void demasiadoLargo(http::Response& w, std::string_view campo, std::size_t max) {
  jsonError(w, fmt::format("El campo {} es demasiado largo (máximo {} caracteres)", campo, max), 400);
}

// An empty list is answered as null.
void lista(http::Response& w, nlohmann::json&& arr) {
  if (arr.empty()) return writeJSON(w, nlohmann::json(nullptr));
  writeJSON(w, arr);
}

std::int64_t contar(db::Executor& q, std::string_view sql) {
  auto v = q.scalar(sql);
  return (v && *v) ? (**v).integer() : 0;
}

nlohmann::ordered_json cuentas(db::Executor& q) {
  nlohmann::ordered_json c;
  c["TotalBranches"] = contar(q, "SELECT COUNT(*) FROM branches WHERE is_active = 1");
  c["TotalRegisters"] = contar(q, "SELECT COUNT(*) FROM cash_registers WHERE status = 'active'");
  c["ActiveSessions"] = contar(q, "SELECT COUNT(*) FROM pos_terminal_sessions WHERE status = 'active'");
  c["OpenTurns"] = contar(q, "SELECT COUNT(*) FROM pos_turns WHERE status = 'open'");
  c["PendingOffline"] = contar(q, "SELECT COUNT(*) FROM pos_offline_queue WHERE status = 'pending'");
  return c;
}

// ------------------------------------------------------------ monitoring
void posAPIDashboard(Server& s, http::Request& r, http::Response& w) { writeJSON(w, cuentas(*dbFor(s, r))); }

void posAPITerminals(Server& s, http::Request& r, http::Response& w) {
  auto rows = dbFor(s, r)->query(
      "SELECT id, terminal_id, status, last_activity FROM pos_terminal_sessions WHERE status = 'active' ORDER BY id");
  if (!rows) return jsonErrorDe(w, rows.error(), 500);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& f : *rows)
    out.push_back({{"id", f["id"].integer()},
                   {"terminal_id", f["terminal_id"].text()},
                   {"status", f["status"].text()},
                   {"last_activity", f["last_activity"].isNull() ? "0001-01-01T00:00:00Z" : f["last_activity"].text()}});
  lista(w, std::move(out));
}

void posAPITurns(Server& s, http::Request& r, http::Response& w) {
  auto rows = dbFor(s, r)->query(
      "SELECT id, terminal_id, user_name, opened_at, status, total_sales FROM pos_turns WHERE status = 'open' "
      "ORDER BY id");
  if (!rows) return jsonErrorDe(w, rows.error(), 500);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& f : *rows)
    out.push_back({{"id", f["id"].integer()},
                   {"terminal_id", f["terminal_id"].text()},
                   {"user_name", f["user_name"].text()},
                   {"opened_at", f["opened_at"].isNull() ? "0001-01-01T00:00:00Z" : f["opened_at"].text()},
                   {"status", f["status"].text()},
                   {"total_sales", f["total_sales"].real()}});
  lista(w, std::move(out));
}

// Whether the monitoring list holds a row of `tabla` (a fixed name) with the
// route's id.
Result<bool> existeFila(Server& s, http::Request& r, std::string_view tabla) {
  const std::int64_t id = enteroDeTexto(trim(r.pathValue("id")));
  if (id <= 0) return false;
  auto v = dbFor(s, r)->scalar(fmt::format("SELECT 1 FROM {} WHERE id = ?", tabla), {id});
  if (!v) return std::unexpected(v.error());
  return v->has_value();
}

// The two monitoring acknowledgements change nothing, but never answer for
// a session or a turn that does not exist.
void posAPITerminalLogout(Server& s, http::Request& r, http::Response& w) {
  auto hay = existeFila(s, r, "pos_terminal_sessions");
  if (!hay) return jsonErrorDe(w, hay.error(), 500);
  if (!*hay) return jsonError(w, "Sesión de terminal no encontrada", 404);
  writeJSON(w, nlohmann::json{{"status", "logged_out"}});
}
void posAPITurnClose(Server& s, http::Request& r, http::Response& w) {
  auto hay = existeFila(s, r, "pos_turns");
  if (!hay) return jsonErrorDe(w, hay.error(), 500);
  if (!*hay) return jsonError(w, "Turno no encontrado", 404);
  writeJSON(w, nlohmann::json{{"status", "closed"}});
}

// Inserts a key (its digest and hint) and answers the key in the clear once.
void insertarClave(Server& s, http::Request& r, http::Response& w, std::int64_t branch, const std::string& name,
                   const std::string& description, const std::string& clave, const std::string& terminal,
                   std::string_view extraClave = {}, const std::string& extraValor = {}) {
  db::Value term = terminal.empty() ? db::Value() : db::Value(terminal);
  auto ins = dbFor(s, r)->exec(
      "INSERT INTO api_keys (branch_id, api_key, key_hint, terminal_id, name, description) VALUES (?, ?, ?, ?, ?, ?)",
      {branch, pos::huellaSecreto(clave), pos::pistaDeClave(clave), term, name, description});
  if (!ins) {
    if (db::esViolacionUnica(ins.error())) {
      if (ins.error().message().find("terminal_id") != std::string::npos)
        return jsonError(w, "El terminal ya está asociado a otra API key", 409);
      return jsonError(w, "api key already exists", 409);
    }
    return jsonErrorDe(w, ins.error(), 500);
  }
  KLOG("API key POS creada para la sucursal {}", branch);
  nlohmann::json out{{"status", "created"}, {"api_key", clave}};
  if (!extraClave.empty()) out[std::string(extraClave)] = extraValor;
  writeJSON(w, out);
}

void posAPICreateTerminal(Server& s, http::Request& r, http::Response& w) {
  auto body = objetoJSON(r);
  if (!body) return jsonError(w, kDatos, 400);
  CamposJSON c{*body};
  const std::string terminal = trim(c.texto("terminal_id"));
  std::string name = trim(c.texto("name"));
  const std::int64_t branch = c.entero("branch_id");
  (void)c.entero("register_id");
  if (c.malo) return jsonError(w, kDatos, 400);
  // The key of a new terminal is stored bound to it, so that it opens the
  // till API for that terminal and no other.
  if (terminal.empty() || branch <= 0) return jsonError(w, "branch_id and terminal_id required", 400);
  if (!largoValido(terminal, 50)) return demasiadoLargo(w, "terminal_id", 50);
  if (name.empty()) name = terminal;
  if (!largoValido(name, 100)) return demasiadoLargo(w, "name", 100);
  const std::string clave = pos::generateAPIKey();
  if (clave.empty()) return jsonError(w, "No se pudo generar una clave segura", 500);
  insertarClave(s, r, w, branch, name, "", clave, terminal, "terminal_id", terminal);
}

// ------------------------------------------------------------ branches
void handleBranchList(Server& s, http::Request& r, http::Response& w) {
  if (r.method() != "GET") return jsonError(w, kMetodo, 405);
  auto rows = dbFor(s, r)->query(
      "SELECT b.id, b.code, b.name, b.address, b.phone, b.is_active, b.created_at, "
      "(SELECT COUNT(*) FROM cash_registers c WHERE c.branch_id = b.id) AS register_count, "
      "(SELECT COUNT(*) FROM api_keys k WHERE k.branch_id = b.id) AS apikey_count FROM branches b ORDER BY b.name");
  if (!rows) return jsonErrorDe(w, rows.error(), 500);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& f : *rows) {
    if (f["created_at"].isNull()) continue;
    out.push_back({{"id", f["id"].integer()},
                   {"code", f["code"].text()},
                   {"name", f["name"].text()},
                   {"address", f["address"].text()},
                   {"phone", f["phone"].text()},
                   {"is_active", f["is_active"].integer() == 1},
                   {"created_at", f["created_at"].text()},
                   {"register_count", f["register_count"].integer()},
                   {"apikey_count", f["apikey_count"].integer()}});
  }
  lista(w, std::move(out));
}

void handleBranchCreate(Server& s, http::Request& r, http::Response& w) {
  if (r.method() != "POST") return jsonError(w, kMetodo, 405);
  auto body = objetoJSON(r);
  if (!body) return jsonError(w, kDatos, 400);
  CamposJSON c{*body};
  const std::string code = upperAscii(trim(c.texto("code"))), name = trim(c.texto("name")),
                    address = c.texto("address"), phone = c.texto("phone");
  if (c.malo) return jsonError(w, kDatos, 400);
  if (code.empty() || name.empty()) return jsonError(w, "code and name required", 400);
  if (!largoValido(code, 20)) return demasiadoLargo(w, "code", 20);
  if (!largoValido(name, 100)) return demasiadoLargo(w, "name", 100);
  if (!largoValido(address, 500)) return demasiadoLargo(w, "address", 500);
  if (!largoValido(phone, 20)) return demasiadoLargo(w, "phone", 20);
  auto ins = dbFor(s, r)->exec("INSERT INTO branches (code, name, address, phone) VALUES (?, ?, ?, ?)",
                               {code, name, address, phone});
  if (!ins) {
    if (db::esViolacionUnica(ins.error())) return jsonError(w, "branch code already exists", 409);
    return jsonErrorDe(w, ins.error(), 500);
  }
  KLOG("Sucursal creada: {} - {}", code, name);
  writeJSON(w, nlohmann::json{{"status", "created"}, {"code", code}});
}

void handleBranchEdit(Server& s, http::Request& r, http::Response& w) {
  if (!metodoEs(r, {"PUT", "POST"})) return jsonError(w, kMetodo, 405);
  const auto id = idDeConsulta(r);
  if (id <= 0) return jsonError(w, "id required", 400);
  auto body = objetoJSON(r);
  if (!body) return jsonError(w, kDatos, 400);
  CamposJSON c{*body};
  const std::string name = c.texto("name"), address = c.texto("address"), phone = c.texto("phone");
  const bool activo = c.booleano("is_active").value_or(false);
  if (c.malo) return jsonError(w, kDatos, 400);
  if (!largoValido(name, 100)) return demasiadoLargo(w, "name", 100);
  if (!largoValido(address, 500)) return demasiadoLargo(w, "address", 500);
  if (!largoValido(phone, 20)) return demasiadoLargo(w, "phone", 20);
  auto up = dbFor(s, r)->exec(
      "UPDATE branches SET name = ?, address = ?, phone = ?, is_active = ?, updated_at = ? WHERE id = ?",
      {name, address, phone, activo ? 1 : 0, now(s), id});
  if (!up) return jsonErrorDe(w, up.error(), 500);
  writeJSON(w, nlohmann::json{{"status", "updated"}});
}

void handleBranchDelete(Server& s, http::Request& r, http::Response& w) {
  if (!metodoEs(r, {"DELETE", "POST"})) return jsonError(w, kMetodo, 405);
  const auto id = idDeConsulta(r);
  if (id <= 0) return jsonError(w, "id required", 400);
  auto del = dbFor(s, r)->exec("DELETE FROM branches WHERE id = ?", {id});
  if (!del) return jsonErrorDe(w, del.error(), 500);
  writeJSON(w, nlohmann::json{{"status", "deleted"}});
}

// ------------------------------------------------------------ registers
struct CamposCaja {
  std::string code, name, description, printerPort, printerBrand, printerModel, serialPort, status;
  std::int64_t branch = 0, baud = 0;
  bool fiscal = false;
};
// Reads the body; false after answering a refusal.
bool leerCaja(http::Request& r, http::Response& w, CamposCaja& k) {
  auto body = objetoJSON(r);
  if (!body) {
    jsonError(w, kDatos, 400);
    return false;
  }
  CamposJSON c{*body};
  k.branch = c.entero("branch_id");
  k.code = upperAscii(trim(c.texto("code")));
  k.name = c.texto("name");
  k.description = c.texto("description");
  k.printerPort = c.texto("printer_port");
  k.printerBrand = c.texto("printer_brand");
  k.printerModel = c.texto("printer_model");
  k.serialPort = c.texto("serial_port");
  k.status = c.texto("status");
  k.baud = c.entero("baud_rate");
  k.fiscal = c.booleano("fiscal_enabled").value_or(false);
  if (c.malo || k.baud < 0 || k.baud > 10'000'000) {
    jsonError(w, kDatos, 400);
    return false;
  }
  struct L {
    const char* campo;
    const std::string& v;
    std::size_t max;
  } largos[] = {{"code", k.code, 30},           {"name", k.name, 50},
                {"description", k.description, 500}, {"printer_port", k.printerPort, 20},
                {"printer_brand", k.printerBrand, 30}, {"printer_model", k.printerModel, 50},
                {"serial_port", k.serialPort, 20}};
  for (const auto& l : largos)
    if (!largoValido(l.v, l.max)) {
      demasiadoLargo(w, l.campo, l.max);
      return false;
    }
  return true;
}

void handleRegisterList(Server& s, http::Request& r, http::Response& w) {
  const auto branch = mustAtoi(r.queryValue("branch_id"));
  std::string sql =
      "SELECT c.id, c.branch_id, b.name AS branch_name, c.code, c.name, c.description, c.printer_port, "
      "c.printer_brand, c.printer_model, c.serial_port, c.baud_rate, c.fiscal_enabled, c.status FROM cash_registers c "
      "JOIN branches b ON b.id = c.branch_id";
  // Every register, or one branch's: the filter is bound, never spliced.
  sql += " WHERE (? = 0 OR c.branch_id = ?) ORDER BY b.name, c.code";
  const std::int64_t filtro = branch > 0 ? branch : 0;
  auto rows = dbFor(s, r)->query(sql, {filtro, filtro});
  if (!rows) return jsonErrorDe(w, rows.error(), 500);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& f : *rows) {
    bool nulo = false;
    for (const auto& v : f.values()) nulo = nulo || v.isNull();
    if (nulo) continue;
    out.push_back({{"id", f["id"].integer()},
                   {"branch_id", f["branch_id"].integer()},
                   {"branch_name", f["branch_name"].text()},
                   {"code", f["code"].text()},
                   {"name", f["name"].text()},
                   {"description", f["description"].text()},
                   {"printer_port", f["printer_port"].text()},
                   {"printer_brand", f["printer_brand"].text()},
                   {"printer_model", f["printer_model"].text()},
                   {"serial_port", f["serial_port"].text()},
                   {"baud_rate", f["baud_rate"].integer()},
                   {"fiscal_enabled", f["fiscal_enabled"].integer() == 1},
                   {"status", f["status"].text()}});
  }
  lista(w, std::move(out));
}

void handleRegisterCreate(Server& s, http::Request& r, http::Response& w) {
  if (r.method() != "POST") return jsonError(w, kMetodo, 405);
  CamposCaja k;
  if (!leerCaja(r, w, k)) return;
  k.name = trim(k.name);
  if (k.code.empty() || k.name.empty() || k.branch == 0) return jsonError(w, "branch_id, code and name required", 400);
  if (k.printerPort.empty()) k.printerPort = "COM1";
  if (k.baud == 0) k.baud = 9600;
  auto ins = dbFor(s, r)->exec(
      "INSERT INTO cash_registers (branch_id, code, name, description, printer_port, printer_brand, printer_model, "
      "serial_port, baud_rate, fiscal_enabled) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {k.branch, k.code, k.name, k.description, k.printerPort, k.printerBrand, k.printerModel, k.serialPort, k.baud,
       k.fiscal ? 1 : 0});
  if (!ins) {
    if (db::esViolacionUnica(ins.error())) return jsonError(w, "register code already exists in this branch", 409);
    return jsonErrorDe(w, ins.error(), 500);
  }
  KLOG("Caja creada: {} en sucursal {}", k.code, k.branch);
  writeJSON(w, nlohmann::json{{"status", "created"}, {"code", k.code}});
}

void handleRegisterEdit(Server& s, http::Request& r, http::Response& w) {
  if (!metodoEs(r, {"PUT", "POST"})) return jsonError(w, kMetodo, 405);
  const auto id = idDeConsulta(r);
  if (id <= 0) return jsonError(w, "id required", 400);
  CamposCaja k;
  if (!leerCaja(r, w, k)) return;
  // A register is active, inactive or under maintenance; any other word
  // would leave it in no state at all.
  if (k.status != "active" && k.status != "inactive" && k.status != "maintenance")
    return jsonError(w, "status must be active, inactive or maintenance", 400);
  auto up = dbFor(s, r)->exec(
      "UPDATE cash_registers SET name = ?, description = ?, printer_port = ?, printer_brand = ?, printer_model = ?, "
      "serial_port = ?, baud_rate = ?, fiscal_enabled = ?, status = ?, updated_at = ? WHERE id = ?",
      {k.name, k.description, k.printerPort, k.printerBrand, k.printerModel, k.serialPort, k.baud, k.fiscal ? 1 : 0,
       k.status, now(s), id});
  if (!up) return jsonErrorDe(w, up.error(), 500);
  writeJSON(w, nlohmann::json{{"status", "updated"}});
}

void handleRegisterDelete(Server& s, http::Request& r, http::Response& w) {
  if (!metodoEs(r, {"DELETE", "POST"})) return jsonError(w, kMetodo, 405);
  const auto id = idDeConsulta(r);
  if (id <= 0) return jsonError(w, "id required", 400);
  auto del = dbFor(s, r)->exec("DELETE FROM cash_registers WHERE id = ?", {id});
  if (!del) return jsonErrorDe(w, del.error(), 500);
  writeJSON(w, nlohmann::json{{"status", "deleted"}});
}

// ------------------------------------------------------------ API keys
void handleAPIKeyList(Server& s, http::Request& r, http::Response& w) {
  auto rows = dbFor(s, r)->query(
      "SELECT k.id, k.branch_id, b.name AS branch_name, k.key_hint, k.terminal_id, k.name, k.description, "
      "k.is_active, k.last_used_at, k.created_at FROM api_keys k JOIN branches b ON b.id = k.branch_id "
      "ORDER BY b.name, k.name");
  if (!rows) return jsonErrorDe(w, rows.error(), 500);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& f : *rows)
    out.push_back({{"id", f["id"].integer()},
                   {"branch_id", f["branch_id"].integer()},
                   {"branch_name", f["branch_name"].text()},
                   {"api_key", f["key_hint"].text()},
                   {"terminal_id", f["terminal_id"].text()},
                   {"name", f["name"].text()},
                   {"description", f["description"].text()},
                   {"is_active", f["is_active"].integer() == 1},
                   {"last_used_at", f["last_used_at"].isNull() ? "0001-01-01T00:00:00Z" : f["last_used_at"].text()},
                   {"created_at", f["created_at"].text()}});
  lista(w, std::move(out));
}

void handleAPIKeyCreate(Server& s, http::Request& r, http::Response& w) {
  if (r.method() != "POST") return jsonError(w, kMetodo, 405);
  auto body = objetoJSON(r);
  if (!body) return jsonError(w, kDatos, 400);
  CamposJSON c{*body};
  const std::int64_t branch = c.entero("branch_id");
  const std::string name = c.texto("name"), description = c.texto("description"), dada = c.texto("api_key"),
                    terminal = trim(c.texto("terminal_id"));
  if (c.malo) return jsonError(w, kDatos, 400);
  if (branch == 0 || name.empty()) return jsonError(w, "branch_id and name required", 400);
  if (!largoValido(name, 100)) return demasiadoLargo(w, "name", 100);
  if (!largoValido(description, 500)) return demasiadoLargo(w, "description", 500);
  if (dada.size() > 200) return demasiadoLargo(w, "api_key", 200);
  if (!largoValido(terminal, 50)) return demasiadoLargo(w, "terminal_id", 50);
  std::string clave = dada;
  if (clave.empty()) clave = pos::generateAPIKey();
  if (clave.empty()) return jsonError(w, "No se pudo generar una clave segura", 500);
  insertarClave(s, r, w, branch, name, description, clave, terminal);
}

void handleAPIKeyRegenerate(Server& s, http::Request& r, http::Response& w) {
  if (r.method() != "POST") return jsonError(w, kMetodo, 405);
  const auto id = idDeConsulta(r);
  if (id <= 0) return jsonError(w, "id required", 400);
  const std::string clave = pos::generateAPIKey();
  if (clave.empty()) return jsonError(w, "No se pudo generar una clave segura", 500);
  auto up = dbFor(s, r)->exec("UPDATE api_keys SET api_key = ?, key_hint = ?, updated_at = ? WHERE id = ?",
                              {pos::huellaSecreto(clave), pos::pistaDeClave(clave), now(s), id});
  if (!up) return jsonErrorDe(w, up.error(), 500);
  writeJSON(w, nlohmann::json{{"status", "regenerated"}, {"api_key", clave}});
}

void handleAPIKeyRevoke(Server& s, http::Request& r, http::Response& w) {
  if (!metodoEs(r, {"POST", "PATCH"})) return jsonError(w, kMetodo, 405);
  const auto id = idDeConsulta(r);
  if (id <= 0) return jsonError(w, "id required", 400);
  const std::string a = r.queryValue("active");
  const bool restaura = a == "1" || a == "true";
  auto up = dbFor(s, r)->exec("UPDATE api_keys SET is_active = ?, updated_at = ? WHERE id = ?",
                              {restaura ? 1 : 0, now(s), id});
  if (!up) return jsonErrorDe(w, up.error(), 500);
  if (up->rowsAffected == 0) return jsonError(w, "api key not found", 404);
  KLOG("API key POS {}: {}", restaura ? "restored" : "revoked", id);
  writeJSON(w, nlohmann::json{{"status", restaura ? "restored" : "revoked"}, {"id", id}});
}

void handleAPIKeyDelete(Server& s, http::Request& r, http::Response& w) {
  if (!metodoEs(r, {"DELETE", "POST"})) return jsonError(w, kMetodo, 405);
  const auto id = idDeConsulta(r);
  if (id <= 0) return jsonError(w, "id required", 400);
  auto del = dbFor(s, r)->exec("DELETE FROM api_keys WHERE id = ?", {id});
  if (!del) return jsonErrorDe(w, del.error(), 500);
  writeJSON(w, nlohmann::json{{"status", "deleted"}});
}

// ------------------------------------------------------------ dashboard, Cashea
void handlePOSDashboard(Server& s, http::Request& r, http::Response& w) {
  auto& q = *dbFor(s, r);
  auto c = cuentas(q);
  double hoy = 0;
  if (auto v = q.scalar("SELECT COALESCE(SUM(total_sales), 0) FROM pos_turns WHERE DATE(opened_at) = CURDATE()"); v && *v)
    hoy = (**v).real();
  c["TotalSalesToday"] = hoy;
  nlohmann::ordered_json out;
  out["apikeys"] = "/admin/pos/apikeys";
  out["branches"] = "/admin/pos/branches";
  out["registers"] = "/admin/pos/registers";
  out["stats"] = std::move(c);
  writeJSON(w, out);
}

void handleCashheaToggle(Server& s, http::Request& r, http::Response& w) {
  if (r.method() != "POST") return jsonError(w, kMetodo, 405);
  auto body = objetoJSON(r);
  if (!body) return jsonError(w, kDatos, 400);
  CamposJSON c{*body};
  const bool on = c.booleano("enabled").value_or(false);
  if (c.malo) return jsonError(w, kDatos, 400);
  auto up = dbFor(s, r)->exec("UPDATE fiscal_setting SET value = ? WHERE `key` = 'cashhea_enabled'", {on ? "1" : "0"});
  if (!up) return jsonErrorDe(w, up.error(), 500);
  writeJSON(w, nlohmann::json{{"status", "updated"}, {"cashhea_enabled", on}});
}

void handleCashheaStatus(Server& s, http::Request& r, http::Response& w) {
  auto v = dbFor(s, r)->scalar("SELECT value FROM fiscal_setting WHERE `key` = 'cashhea_enabled'");
  writeJSON(w, nlohmann::json{{"cashhea_enabled", v && *v && (**v).text() == "1"}});
}

}  // namespace

void registerPOSAdminRoutes(Server& s) {
  ruta(s, "GET /pos/api/dashboard", posAPIDashboard);
  ruta(s, "GET /pos/api/terminals", posAPITerminals);
  ruta(s, "GET /pos/api/turns", posAPITurns);
  ruta(s, "POST /pos/api/terminal/{id}/logout", posAPITerminalLogout);
  ruta(s, "POST /pos/api/turn/{id}/close", posAPITurnClose);
  ruta(s, "POST /pos/api/terminal/create", posAPICreateTerminal);
  ruta(s, "/admin/pos/branches", handleBranchList);
  ruta(s, "/admin/pos/branch/create", handleBranchCreate);
  ruta(s, "/admin/pos/branch/edit", handleBranchEdit);
  ruta(s, "/admin/pos/branch/delete", handleBranchDelete);
  ruta(s, "/admin/pos/registers", handleRegisterList);
  ruta(s, "/admin/pos/register/create", handleRegisterCreate);
  ruta(s, "/admin/pos/register/edit", handleRegisterEdit);
  ruta(s, "/admin/pos/register/delete", handleRegisterDelete);
  ruta(s, "/admin/pos/apikeys", handleAPIKeyList);
  ruta(s, "/admin/pos/apikey/create", handleAPIKeyCreate);
  ruta(s, "/admin/pos/apikey/regenerate", handleAPIKeyRegenerate);
  ruta(s, "/admin/pos/apikey/revoke", handleAPIKeyRevoke);
  ruta(s, "/admin/pos/apikey/delete", handleAPIKeyDelete);
  ruta(s, "/admin/pos/dashboard", handlePOSDashboard);
  ruta(s, "/admin/pos/cashhea/toggle", handleCashheaToggle);
  ruta(s, "/admin/pos/cashhea/status", handleCashheaStatus);
}

}  // namespace kovra::web
