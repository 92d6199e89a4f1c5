// The offline till's shifts and its connectivity check. A till uploads each
// shift's opening and closing as it recorded them; every opening and every
// closing counts once (pos_shift_sync), the shift is kept as the till saw it
// (pos_shifts), mirrored into the server's own cash sessions and written to
// the till event log. No transaction spans the steps: a resend repeats the
// upsert and then records, mirrors and logs what was not yet recorded.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/pos/comun.h"
#include "interfaces/web/pos/sync.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

std::string corta(std::string_view t, std::size_t n) { return std::string(t.substr(0, std::min(n, t.size()))); }

std::string localDe(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The till's time, else the server's current local time.
std::string horaDe(Server& s, std::string_view texto) {
  if (auto t = pos::posParseTime(texto)) return localDe(*t);
  return now(s);
}

std::string sufijoSupervisor(std::string_view nombre) {
  const std::string n = trim(nombre);
  return n.empty() ? std::string() : " — supervisor: " + n;
}

// parseIntOrZero: the integer at the start of the trimmed text (a sign and
// a base prefix accepted, the rest ignored); blank is 0; nullopt when the
// text does not begin with one.
std::optional<std::int64_t> parseIntOrZero(std::string_view texto) {
  const std::string t = trim(texto);
  if (t.empty()) return 0;
  const EnteroInicial v = enteroInicial(t, 0);
  if (v.fin == 0 || v.desborde) return std::nullopt;
  return v.valor;
}

struct Turno {
  std::string terminal;
  std::int64_t local = 0, branch = 0;
  std::string userID, userName, supID, supName;
  double openVES = 0, openUSD = 0, declVES = 0, declUSD = 0, sysVES = 0, sysUSD = 0, difVES = 0, difUSD = 0,
         ventas = 0, devoluciones = 0;
  std::int64_t cuenta = 0, remoteSession = 0;
  std::string cuando, proposito, notas, cierre;
  std::string sello;  // the server's local time of the upload
};

// Reads an opening or closing body; false with the answer written when the
// body is refused.
bool leerTurno(Server& s, http::Request& r, http::Response& w, bool cierre, Turno& t) {
  auto j = jsonDecode(r);
  if (!j) {
    jsonErrorDe(w, j.error().withText("JSON inválido: " + j.error().message()), 400);
    return false;
  }
  if (!j->is_object()) {
    jsonError(w, "JSON inválido: se esperaba un objeto", 400);
    return false;
  }
  CamposJSON c{*j};
  std::string malo;
  auto texto = [&](const char* k, std::size_t max) {
    std::string v = c.texto(k);
    if (v.size() > max && malo.empty()) malo = fmt::format("el campo {} es demasiado largo (máximo {})", k, max);
    return v;
  };
  auto monto = [&](const char* k) {
    const double v = c.numero(k);
    if ((!std::isfinite(v) || std::fabs(v) >= 1e16) && malo.empty()) malo = fmt::format("el campo {} está fuera de rango", k);
    return v;
  };
  t.sello = now(s);
  t.terminal = trim(texto("terminal_id", 64));
  if (t.terminal.empty()) t.terminal = corta(trim(r.header("X-Terminal-ID")), 64);
  t.local = c.entero("local_turn_id");
  t.branch = c.entero("branch_id");
  t.userID = texto("user_id", 64);
  t.userName = texto("user_name", 128);
  t.supID = texto("supervisor_id", 64);
  t.supName = texto("supervisor_name", 128);
  t.openVES = monto("opening_ves");
  t.openUSD = monto("opening_usd");
  t.notas = texto("notes", 2000);
  if (cierre) {
    t.declVES = monto("declared_ves");
    t.declUSD = monto("declared_usd");
    t.sysVES = monto("system_ves");
    t.sysUSD = monto("system_usd");
    t.difVES = monto("difference_ves");
    t.difUSD = monto("difference_usd");
    t.ventas = monto("total_sales");
    t.devoluciones = monto("total_refunds");
    t.cuenta = c.entero("sales_count");
    t.cierre = texto("closure_type", 10);
    t.remoteSession = c.entero("remote_session_id");
    t.cuando = horaDe(s, texto("closed_at", 64));
  } else {
    t.proposito = texto("till_purpose", 20);
    t.cuando = horaDe(s, texto("opened_at", 64));
  }
  if (c.malo) malo = "un campo no tiene el tipo esperado";
  if (t.branch < 0 || t.branch > INT32_MAX || t.cuenta < 0 || t.cuenta > INT32_MAX || t.remoteSession < 0 ||
      t.remoteSession > INT32_MAX)
    malo = "un número entero está fuera de rango";
  if (!malo.empty()) {
    jsonError(w, "JSON inválido: " + malo, 400);
    return false;
  }
  if (t.terminal.empty() || t.local <= 0) {
    jsonError(w, "terminal_id y local_turn_id son obligatorios", 400);
    return false;
  }
  return true;
}

db::Value nulo(const std::string& t) { return t.empty() ? db::Value() : db::Value(t); }

Result<std::int64_t> posShiftID(db::Executor& q, std::string_view terminal, std::int64_t local) {
  ASSIGN_OR_RETURN(auto v, q.scalar("SELECT id FROM pos_shifts WHERE terminal_id = ? AND local_turn_id = ?",
                                    {std::string(terminal), local}));
  if (!v) return std::unexpected(Error("el turno no quedó guardado"));
  return v->integer();
}

Result<std::int64_t> posUpsertShiftOpen(db::Executor& q, const Turno& t) {
  ASSIGN_OR_RETURN(auto r, q.exec(
      "INSERT INTO pos_shifts (terminal_id, local_turn_id, branch_id, user_id, user_name, supervisor_id, "
      "supervisor_name, opened_at, opening_ves, opening_usd, status, till_purpose, notes, synced_at) VALUES (?, ?, ?, "
      "?, ?, ?, ?, ?, ?, ?, 'open', ?, ?, ?) ON DUPLICATE KEY UPDATE branch_id = VALUES(branch_id), user_id = "
      "VALUES(user_id), user_name = VALUES(user_name), supervisor_id = VALUES(supervisor_id), supervisor_name = "
      "VALUES(supervisor_name), opened_at = VALUES(opened_at), opening_ves = VALUES(opening_ves), opening_usd = "
      "VALUES(opening_usd), till_purpose = VALUES(till_purpose), notes = VALUES(notes), synced_at = "
      "VALUES(synced_at)",
      {t.terminal, t.local, t.branch, t.userID, t.userName, t.supID, t.supName, t.cuando, round2(t.openVES),
       round2(t.openUSD), t.proposito, t.notas, t.sello}));
  (void)r;
  return posShiftID(q, t.terminal, t.local);
}

Result<std::int64_t> posUpsertShiftClose(db::Executor& q, const Turno& t) {
  db::Value remota = t.remoteSession > 0 ? db::Value(t.remoteSession) : db::Value();
  ASSIGN_OR_RETURN(auto r, q.exec(
      "INSERT INTO pos_shifts (terminal_id, local_turn_id, branch_id, user_id, user_name, supervisor_id, "
      "supervisor_name, opened_at, closed_at, opening_ves, opening_usd, declared_ves, declared_usd, system_ves, "
      "system_usd, difference_ves, difference_usd, total_sales, total_refunds, sales_count, status, closure_type, "
      "notes, remote_session_id, synced_at) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "'closed', ?, ?, ?, ?) ON DUPLICATE KEY UPDATE branch_id = VALUES(branch_id), user_id = VALUES(user_id), "
      "user_name = VALUES(user_name), supervisor_id = VALUES(supervisor_id), supervisor_name = "
      "VALUES(supervisor_name), closed_at = VALUES(closed_at), opening_ves = CASE WHEN opening_ves = 0 THEN "
      "VALUES(opening_ves) ELSE opening_ves END, opening_usd = CASE WHEN opening_usd = 0 THEN VALUES(opening_usd) "
      "ELSE opening_usd END, declared_ves = VALUES(declared_ves), declared_usd = VALUES(declared_usd), system_ves = "
      "VALUES(system_ves), system_usd = VALUES(system_usd), difference_ves = VALUES(difference_ves), difference_usd = "
      "VALUES(difference_usd), total_sales = VALUES(total_sales), total_refunds = VALUES(total_refunds), "
      "sales_count = VALUES(sales_count), status = 'closed', closure_type = VALUES(closure_type), notes = "
      "VALUES(notes), remote_session_id = COALESCE(VALUES(remote_session_id), remote_session_id), synced_at = "
      "VALUES(synced_at)",
      {t.terminal, t.local, t.branch, t.userID, t.userName, t.supID, t.supName, t.cuando, round2(t.openVES),
       round2(t.openUSD), round2(t.declVES), round2(t.declUSD), round2(t.sysVES), round2(t.sysUSD),
       round2(t.difVES), round2(t.difUSD), round2(t.ventas), round2(t.devoluciones), t.cuenta, t.cierre,
       t.notas, remota, t.sello}));
  (void)r;
  return posShiftID(q, t.terminal, t.local);
}

// Whether this opening or closing is recorded now for the first time.
Result<bool> posMarkShiftSync(db::Executor& q, const Turno& t, std::string_view kind, std::int64_t id) {
  ASSIGN_OR_RETURN(auto r, q.exec("INSERT IGNORE INTO pos_shift_sync (terminal_id, local_turn_id, kind, remote_id, "
                                  "status, created_at) VALUES (?, ?, ?, ?, 'ok', ?)",
                                  {t.terminal, t.local, std::string(kind), std::to_string(id), t.sello}));
  return r.rowsAffected == 1;
}

std::string cajeroDe(const Turno& t) {
  const std::string u = trim(t.userID);
  return u.empty() ? std::string("POS-SYSTEM") : corta(u, 30);
}

std::int64_t posMirrorShiftOpen(db::Executor& q, const Turno& t) {
  const std::string cajero = cajeroDe(t), almacen = pos::posCashWarehouse(t.terminal);
  auto f = q.scalar("SELECT id FROM cash_session WHERE cashier = ? AND warehouse_id = ? AND status = 1 "
                    "ORDER BY opened_at DESC LIMIT 1",
                    {cajero, almacen});
  if (!f) {
    KLOG("POS shift sync: no se pudo consultar cash_session: {}", f.error().message());
    return 0;
  }
  if (*f) return (*f)->integer();
  auto ins = q.exec(
      "INSERT INTO cash_session (cashier, warehouse_id, opening_amount, opening_amount_usd, status, currency_, "
      "opened_at, open_note) VALUES (?, ?, ?, ?, 1, 'VES', ?, ?)",
      {cajero, almacen, round2(t.openVES), round2(t.openUSD), t.cuando,
       corta(trim(t.proposito + " " + t.notas), 255)});
  if (!ins) {
    KLOG("POS shift sync: no se pudo crear cash_session: {}", ins.error().message());
    return 0;
  }
  return ins->lastInsertId;
}

void posMirrorShiftClose(db::Executor& q, const Turno& t) {
  const std::string tipo = trim(t.cierre).empty() ? std::string("X") : std::string(trim(t.cierre));
  const std::int64_t sup = parseIntOrZero(t.supID).value_or(0);
  const std::string cajero = cajeroDe(t), almacen = pos::posCashWarehouse(t.terminal);
  std::string cierre = t.cuando;
  if (cierre.size() > 10) cierre[10] = 'T';
  const std::string integridad = fmt::format(
      "pos={};terminal={};user={};declared={:.2f}/{:.2f};system={:.2f}/{:.2f};diff={:.2f}/{:.2f};type={};"
      "closed_at={}",
      t.local, t.terminal, cajero, t.declVES, t.declUSD, t.sysVES, t.sysUSD, t.difVES, t.difUSD, tipo, cierre);
  // 4 Which session: the one the till names, else the cashier's open one.
  std::int64_t id = t.remoteSession;
  if (id <= 0) {
    auto f = q.scalar("SELECT id FROM cash_session WHERE cashier = ? AND warehouse_id = ? AND status = 1 "
                      "ORDER BY opened_at DESC LIMIT 1",
                      {cajero, almacen});
    if (!f) {
      KLOG("POS shift sync: no se pudo cerrar cash_session: {}", f.error().message());
      return;
    }
    if (!*f) return;
    id = (*f)->integer();
  }
  // 3, 5
  auto up = q.exec(
      "UPDATE cash_session SET status = 0, closed_at = ?, closing_amount = ?, closing_amount_usd = ?, expected_cash "
      "= ?, expected_cash_usd = ?, difference = ?, difference_usd = ?, close_note = ?, closure_type = ?, "
      "supervisor_id = ?, approved_at = CASE WHEN ? > 0 THEN ? ELSE approved_at END, integrity_hash = ? "
      "WHERE id = ?",
      {t.cuando, round2(t.declVES), round2(t.declUSD), round2(t.sysVES), round2(t.sysUSD), round2(t.difVES),
       round2(t.difUSD), corta(t.notas, 255), tipo, sup, sup, t.sello, integridad, id});
  if (!up) KLOG("POS shift sync: no se pudo cerrar cash_session: {}", up.error().message());
}

void posLogShiftEvent(db::Executor& q, const Turno& t, std::string_view tipo, std::string_view detalles) {
  const std::string user = trim(t.userID).empty() ? std::string("POS-SYSTEM") : corta(trim(t.userID), 50);
  const std::string sup = corta(trim(t.supID), 50);
  auto r = q.exec(
      "INSERT INTO pos_turn_events (terminal_id, branch_id, user_id, event_type, event_time, details, supervisor_id) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      {corta(trim(t.terminal), 50), t.branch, user, std::string(tipo), t.sello, std::string(detalles), nulo(sup)});
  if (!r) KLOG("POS shift sync: no se pudo registrar evento {}: {}", tipo, r.error().message());
}

void responderTurno(http::Response& w, std::int64_t id, std::int64_t sesion, bool yaExistia) {
  nlohmann::ordered_json out;
  out["success"] = true;
  out["remote_id"] = std::to_string(id);
  if (sesion > 0) out["session_id"] = sesion;
  out["already_exists"] = yaExistia;
  writeJSON(w, out);
}

void handlePOSShiftOpenSync(Server& s, http::Request& r, http::Response& w) {
  auto k = claveSync(r);
  if (!k || !k->db) return jsonError(w, "Base no resuelta", 500);
  Turno t;
  // 1. Read the shift; the terminal must be the key's.
  if (!leerTurno(s, r, w, false, t)) return;
  if (!terminalDeLaClave(s, *k, t.terminal, w)) return;
  auto& q = *k->db;
  // 2. Store the opening.
  auto id = posUpsertShiftOpen(q, t);
  if (!id) return jsonErrorDe(w, id.error().withText("No se pudo guardar el turno: " + id.error().message()));
  // 3. Note the sync, once.
  auto nuevo = posMarkShiftSync(q, t, "open", *id);
  if (!nuevo) return jsonErrorDe(w, nuevo.error().withText("No se pudo registrar la sincronización: " + nuevo.error().message()));
  // 4. A new one opens its cash session and event.
  std::int64_t sesion = 0;
  if (*nuevo) {
    sesion = posMirrorShiftOpen(q, t);
    posLogShiftEvent(q, t, "open_turn",
                     fmt::format("Apertura turno local #{} — {} / {}{}", t.local, dineroVe(t.openVES, "VES"),
                                 dineroVe(t.openUSD, "USD"), sufijoSupervisor(t.supName)));
  }
  // 5. Answer.
  responderTurno(w, *id, sesion, !*nuevo);
}

void handlePOSShiftCloseSync(Server& s, http::Request& r, http::Response& w) {
  auto k = claveSync(r);
  if (!k || !k->db) return jsonError(w, "Base no resuelta", 500);
  Turno t;
  // 1. Read the shift; the terminal must be the key's.
  if (!leerTurno(s, r, w, true, t)) return;
  if (!terminalDeLaClave(s, *k, t.terminal, w)) return;
  auto& q = *k->db;
  // 2. Store the closing.
  auto id = posUpsertShiftClose(q, t);
  if (!id) return jsonErrorDe(w, id.error().withText("No se pudo guardar el cierre: " + id.error().message()));
  // 3. Note the sync, once.
  auto nuevo = posMarkShiftSync(q, t, "close", *id);
  if (!nuevo) return jsonErrorDe(w, nuevo.error().withText("No se pudo registrar la sincronización: " + nuevo.error().message()));
  // 4. A new one closes its cash session and event.
  if (*nuevo) {
    posMirrorShiftClose(q, t);
    posLogShiftEvent(q, t, "close_turn",
                     fmt::format("Cierre {} turno local #{} — declarado {} / {}; sistema {} / {}; diferencia {} / {}; {} "
                                 "ventas ({}){}",
                                 t.cierre, t.local, dineroVe(t.declVES, "VES"), dineroVe(t.declUSD, "USD"),
                                 dineroVe(t.sysVES, "VES"), dineroVe(t.sysUSD, "USD"), dineroVe(t.difVES, "VES"),
                                 dineroVe(t.difUSD, "USD"), t.cuenta, dineroVe(t.ventas, "VES"),
                                 sufijoSupervisor(t.supName)));
  }
  // 5. Answer.
  responderTurno(w, *id, 0, !*nuevo);
}

std::string textoDe(const db::Row& f, const char* c) { return f[c].isNull() ? std::string() : f[c].text(); }

void handlePOSShiftStatusSync(Server&, http::Request& r, http::Response& w) {
  auto k = claveSync(r);
  if (!k || !k->db) return jsonError(w, "Base no resuelta", 500);
  // 1. The terminal, required.
  std::string terminal = trim(r.queryValue("terminal_id"));
  if (terminal.empty()) terminal = trim(r.header("X-Terminal-ID"));
  if (terminal.empty()) return jsonError(w, "terminal_id requerido", 400);
  if (k->terminal && *k->terminal != terminal) return jsonError(w, "La API key pertenece a otro terminal", 403);
  // 2, 3
  std::string sql =
      "SELECT id, local_turn_id, terminal_id, branch_id, user_id, user_name, supervisor_id, supervisor_name, "
      "CAST(opened_at AS TEXT) AS opened_at, CAST(closed_at AS TEXT) AS closed_at, opening_ves, opening_usd, "
      "declared_ves, declared_usd, system_ves, system_usd, difference_ves, difference_usd, total_sales, "
      "total_refunds, sales_count, status, closure_type, notes FROM pos_shifts WHERE terminal_id = ?";
  db::Args args{terminal};
  if (const std::string turno = trim(r.queryValue("local_turn_id")); !turno.empty())
    if (auto n = parseIntOrZero(turno)) {
      sql += " AND local_turn_id = ?";
      args.push_back(*n);
    }
  sql += " ORDER BY opened_at DESC, id DESC LIMIT 20";
  auto filas = k->db->query(sql, args);
  if (!filas) return jsonErrorDe(w, filas.error().withText("No se pudo consultar el turno: " + filas.error().message()));
  // 4. One entry per shift.
  nlohmann::json lista = nlohmann::json::array();
  for (const auto& f : *filas) {
    nlohmann::ordered_json o;
    o["remote_id"] = f["id"].integer();
    o["local_turn_id"] = f["local_turn_id"].integer();
    o["terminal_id"] = textoDe(f, "terminal_id");
    o["branch_id"] = f["branch_id"].integer();
    for (const char* c : {"user_id", "user_name", "supervisor_id", "supervisor_name"}) o[c] = textoDe(f, c);
    o["opened_at"] = f["opened_at"].isNull() ? std::string() : rfc3339Local(f["opened_at"].text());
    o["closed_at"] = f["closed_at"].isNull() ? std::string() : rfc3339Local(f["closed_at"].text());
    for (const char* c : {"opening_ves", "opening_usd", "declared_ves", "declared_usd", "system_ves", "system_usd",
                          "difference_ves", "difference_usd", "total_sales", "total_refunds"})
      o[c] = f[c].real();
    o["sales_count"] = f["sales_count"].integer();
    for (const char* c : {"status", "closure_type", "notes"}) o[c] = textoDe(f, c);
    lista.push_back(nlohmann::json::parse(o.dump()));
  }
  // 5. Answer.
  nlohmann::ordered_json out;
  out["success"] = true;
  out["shifts"] = lista;
  writeJSON(w, out);
}

void handlePOSPing(Server& s, http::Request& r, http::Response& w) {
  auto k = claveSync(r);
  if (!k || !k->db) return jsonError(w, "Base no resuelta", 500);
  // 2 The key's branch.
  auto f = k->db->queryRow("SELECT b.id, b.name FROM api_keys k JOIN branches b ON b.id = k.branch_id "
                           "WHERE k.id = ? AND k.is_active = 1 LIMIT 1",
                           {k->keyID});
  if (!f) return jsonErrorDe(w, f.error().withText("No se pudo resolver la sucursal: " + f.error().message()));
  if (!*f) return jsonError(w, "API key inválida", 401);
  // 3. The server's time and version.
  const auto ahoraT = std::chrono::system_clock::to_time_t(ahora(s));
  nlohmann::ordered_json out;
  out["success"] = true;
  out["api_version"] = 1;
  out["tenant"] = k->tenant;
  out["branch_id"] = (**f)["id"].integer();
  out["branch_name"] = textoDe(**f, "name");
  out["terminal_id"] = trim(r.header("X-Terminal-ID"));
  out["server_time"] = rfc3339Local(localDe(ahoraT));
  out["server_unix"] = static_cast<std::int64_t>(ahoraT);
  out["server_version"] = "kovra-pos-sync/1";
  writeJSON(w, out);
}

}  // namespace

void registerPOSShiftSyncRoutes(Server& s) {
  rutaSync(s, "GET /api/pos/ping", handlePOSPing);
  rutaSync(s, "POST /api/pos/sync/shift/open", handlePOSShiftOpenSync);
  rutaSync(s, "POST /api/pos/sync/shift/close", handlePOSShiftCloseSync);
  rutaSync(s, "GET /api/pos/sync/shift/status", handlePOSShiftStatusSync);
}

}  // namespace kovra::web
