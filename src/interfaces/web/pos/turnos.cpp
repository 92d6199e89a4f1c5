// The rest of the online till API: catalogue search, the cashier's shift on
// a terminal (status, open, close) and the read-back of a sold invoice.
// Opening and closing each write the shift row and its event in one write
// transaction, so two openings of one cashier and terminal cannot both pass
// the check for an open shift.
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/passwords.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/pos/comun.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

constexpr std::string_view kSesionInvalida = "Sesión POS inválida";
constexpr double kMontoMaximo = 1e12;

bool montoValido(double x) { return std::isfinite(x) && x >= 0 && x <= kMontoMaximo; }

// The newest open shift of the cashier on the terminal.
Result<std::optional<db::Row>> turnoAbierto(db::Executor& q, std::int64_t user, std::string_view terminal) {
  return q.queryRow(
      "SELECT id, opening_amount, opening_amount_usd, CAST(opened_at AS TEXT) AS opened_at FROM cash_session "
      "WHERE cashier = ? AND warehouse_id = ? AND status = 1 ORDER BY opened_at DESC, id DESC LIMIT 1",
      {std::to_string(user), std::string(terminal)});
}

// Whether the user `id` may approve a shift closing with `code`: an active
// user whose role is a supervisor's (administrator, manager or master) and
// whose password is the code. Any failure is a no.
bool supervisorAprueba(db::Executor& q, std::int64_t id, std::string_view code) {
  auto f = q.queryRow(
      "SELECT l.password FROM users u JOIN user_login l ON l.user_id = u.user_id AND l.status = 1 "
      "WHERE u.user_id = ? AND u.status = 1 ORDER BY l.id LIMIT 1",
      {std::to_string(id)});
  if (!f || !*f) return false;
  const std::string nivel = nivelParaPOS(q, std::to_string(id));
  if (nivel != "admin" && nivel != "manager" && nivel != "master") return false;
  return verificarPassword((**f)["password"].text(), code).valido;
}

}  // namespace

void posAPIProducts(Server& s, http::Request& r, http::Response& w) {
  db::DB base = posAuthenticatedDB(s, r);
  if (!base) return jsonError(w, kSesionInvalida, 401);
  // 1. The search, bounded.
  const std::string q = trim(r.queryValue("q"));
  nlohmann::json out = nlohmann::json::array();
  if (q.empty()) return writeJSON(w, out);
  if (q.size() > 200) return jsonError(w, "Búsqueda demasiado larga", 400);
  // 2. The matching products with their prices.
  const std::string like = "%" + q + "%";
  auto rows = base->query(
      "SELECT p.product_id, p.product_name, p.barcode, "
      "COALESCE((SELECT pl.price FROM product_price_list pl WHERE pl.product_id = p.product_id AND "
      "pl.price_list_id = 1 LIMIT 1), ROUND(CAST(p.price AS REAL), 4)) AS price, "
      // One VAT rate per product (both tax columns hold it): no other tax.
      "COALESCE(NULLIF(p.product_vat, 0), p.tax, 0) AS vat_rate, 0 AS tax_rate FROM product_information p "
      "WHERE p.status = 1 AND (p.product_name LIKE ? OR p.product_id = ? OR p.barcode LIKE ?) "
      "ORDER BY p.product_name LIMIT 50",
      {like, q, like});
  if (!rows) return jsonErrorDe(w, rows.error(), 500);
  // 3. Answer.
  for (const auto& f : *rows)
    out.push_back({{"product_id", f["product_id"].text()},
                   {"name", f["product_name"].text()},
                   {"barcode", f["barcode"].text()},
                   {"price", f["price"].real()},
                   {"vat_rate", f["vat_rate"].real()},
                   {"tax_rate", f["tax_rate"].real()}});
  writeJSON(w, out);
}

void posAPIShiftStatus(Server& s, http::Request& r, http::Response& w) {
  db::DB base = posAuthenticatedDB(s, r);
  auto id = posIdentidad(r);
  if (!base || !id) return jsonError(w, kSesionInvalida, 401);
  auto t = turnoAbierto(*base, id->userID, id->terminal);
  if (!t) return jsonError(w, "No se pudo consultar el turno", 500);
  nlohmann::json out;
  out["terminal_id"] = id->terminal;
  if (!*t) {
    out["has_open_shift"] = false;
    return writeJSON(w, out);
  }
  out["has_open_shift"] = true;
  out["session_id"] = (**t)["id"].integer();
  out["opening_balance"] = (**t)["opening_amount"].real();
  out["opening_balance_usd"] = (**t)["opening_amount_usd"].real();
  out["opened_at"] = rfc3339Local((**t)["opened_at"].text());
  writeJSON(w, out);
}

void posAPIShiftOpen(Server& s, http::Request& r, http::Response& w) {
  // The till's session and body.
  db::DB base = posAuthenticatedDB(s, r);
  auto id = posIdentidad(r);
  if (!base || !id) return jsonError(w, kSesionInvalida, 401);
  auto body = objetoJSON(r);
  if (!body) return jsonError(w, "Datos inválidos", 400);
  CamposJSON c{*body};
  const std::string terminal = c.texto("terminal_id"), purpose = c.texto("till_purpose");
  double apertura = c.numero("opening_balance"), aperturaUSD = c.numero("opening_balance_usd");
  if (c.malo) return jsonError(w, "Datos inválidos", 400);
  if (!terminal.empty() && terminal != id->terminal)
    return jsonError(w, "La caja no corresponde a la sesión POS", 403);
  // Opening funds, valid amounts.
  if (!montoValido(apertura) || !montoValido(aperturaUSD)) return jsonError(w, "Fondo de apertura inválido", 400);
  // The session, active.
  auto ses = base->queryRow(
      "SELECT terminal_id FROM pos_sessions WHERE id = ? AND is_active = 1 AND COALESCE(revoked, 0) = 0",
      {id->sessionID});
  if (!ses || !*ses || (**ses)["terminal_id"].text() != id->terminal) return jsonError(w, kSesionInvalida, 401);
  // One transaction.
  auto tx = base->begin();
  if (!tx) return jsonError(w, "No se pudo iniciar la apertura del turno", 500);
  const std::string cajero = std::to_string(id->userID);
  // The cashier must exist.
  auto u = tx->queryRow("SELECT user_id FROM users WHERE user_id = ?", {cajero});
  if (!u) return jsonError(w, "No se pudo validar el cajero", 500);
  // One open shift at a time.
  auto n = tx->scalar("SELECT COUNT(*) FROM cash_session WHERE cashier = ? AND warehouse_id = ? AND status = 1",
                      {cajero, id->terminal});
  if (!n) return jsonError(w, "No se pudo comprobar el turno existente", 500);
  if (*n && (**n).integer() > 0) return jsonError(w, "Ya tiene un turno abierto", 409);
  // A continuation takes the last closing.
  if (purpose == "continuacion" && apertura == 0 && aperturaUSD == 0) {
    auto prev = tx->queryRow(
        "SELECT COALESCE(closing_amount, 0) AS ves, COALESCE(closing_amount_usd, 0) AS usd FROM cash_session "
        "WHERE cashier = ? AND warehouse_id = ? AND status = 0 ORDER BY closed_at DESC, id DESC LIMIT 1",
        {cajero, id->terminal});
    if (prev && *prev) {
      apertura = (**prev)["ves"].real();
      aperturaUSD = (**prev)["usd"].real();
    }
  }
  // The shift's row.
  const std::string cuando = now(s);
  auto ins = tx->exec(
      "INSERT INTO cash_session (cashier, opening_amount, opening_amount_usd, status, opened_at, warehouse_id) "
      "VALUES (?, ?, ?, 1, ?, ?)",
      {cajero, apertura, aperturaUSD, cuando, id->terminal});
  if (!ins) return jsonErrorDe(w, ins.error().withText("Turno: " + ins.error().message()));
  if (ins->lastInsertId <= 0) return jsonError(w, "No se pudo identificar el turno", 500);
  if (auto st = eventoPOS(*tx, id->terminal, id->branch, cajero, "open_turn",
                          fmt::format("Apertura {}, {}", dineroVe(apertura, "VES"), dineroVe(aperturaUSD, "USD")), cuando);
      !st)
    return jsonError(w, "No se pudo registrar la apertura del turno", 500);
  // Commit and answer.
  if (auto st = tx->commit(); !st) return jsonError(w, "No se pudo confirmar la apertura del turno", 500);
  nlohmann::json out;
  out["opened"] = true;
  out["session_id"] = ins->lastInsertId;
  out["terminal_id"] = id->terminal;
  out["opening_balance"] = apertura;
  out["opening_balance_usd"] = aperturaUSD;
  writeJSON(w, out);
}

void posAPIShiftClose(Server& s, http::Request& r, http::Response& w) {
  // The till's session and body.
  db::DB base = posAuthenticatedDB(s, r);
  auto id = posIdentidad(r);
  if (!base || !id) return jsonError(w, kSesionInvalida, 401);
  auto body = objetoJSON(r);
  if (!body) return jsonError(w, "Datos inválidos", 400);
  CamposJSON c{*body};
  const std::string terminal = c.texto("terminal_id"), nota = c.texto("close_note"),
                    supCode = c.texto("supervisor_code");
  std::string tipo = c.texto("closure_type");
  const double declarado = c.numero("expected_balance"), declaradoUSD = c.numero("expected_balance_usd");
  const std::int64_t supID = c.entero("supervisor_id");
  if (c.malo) return jsonError(w, "Datos inválidos", 400);
  if (!terminal.empty() && terminal != id->terminal)
    return jsonError(w, "La caja no corresponde a la sesión POS", 403);
  // Declared amounts and closing type.
  if (!montoValido(declarado) || !montoValido(declaradoUSD)) return jsonError(w, "Saldo de cierre inválido", 400);
  if (tipo.empty()) tipo = "X";
  if (tipo.size() > 10) return jsonError(w, "Tipo de cierre inválido", 400);
  if (nota.size() > 255) return jsonError(w, "La nota de cierre es demasiado larga (máximo 255 caracteres)", 400);
  if (supCode.size() > 255 || supID < 0) return jsonError(w, "Datos inválidos", 400);
  // One transaction.
  auto tx = base->begin();
  if (!tx) return jsonError(w, "No se pudo iniciar el cierre del turno", 500);
  // The open shift.
  auto t = turnoAbierto(*tx, id->userID, id->terminal);
  if (!t || !*t) return jsonError(w, "No hay turno abierto para esta sesión", 400);
  const std::int64_t turno = (**t)["id"].integer();
  const double apertura = (**t)["opening_amount"].real(), aperturaUSD = (**t)["opening_amount_usd"].real();
  // A supervisor's approval.
  const bool aprobado = supID > 0 && !supCode.empty() && supervisorAprueba(*tx, supID, supCode);
  // The differences.
  const double dif = round2(declarado - apertura), difUSD = round2(declaradoUSD - aperturaUSD);
  // The closing time.
  const auto t0 = ahora(s);
  const std::string cuando = fechaHoraLocal(t0);
  std::string sello = cuando;
  sello[10] = 'T';
  const std::string resumen =
      fmt::format("session={};terminal={};cashier={};opening={:.2f};closing={:.2f};diff={:.2f};type={};supervisor={};"
                  "closed_at={}",
                  turno, id->terminal, id->userID, apertura, declarado, dif, tipo, supID, sello);
  // Close the shift.
  auto up = tx->exec(
      "UPDATE cash_session SET status = 0, closed_at = ?, closing_amount = ?, expected_cash = ?, "
      "closing_amount_usd = ?, expected_cash_usd = ?, difference = ?, difference_usd = ?, close_note = ?, "
      "closure_type = ?, supervisor_id = ?, approved_at = CASE WHEN ? = 1 THEN ? ELSE approved_at END, "
      "integrity_hash = ? WHERE id = ? AND status = 1",
      {cuando, declarado, declarado, declaradoUSD, declaradoUSD, dif, difUSD, nota, tipo, supID, aprobado ? 1 : 0,
       cuando, resumen, turno});
  if (!up) return jsonErrorDe(w, up.error().withText("Error cerrando turno: " + up.error().message()));
  if (up->rowsAffected != 1) return jsonError(w, "No hay turno abierto para esta sesión", 400);
  if (auto st = eventoPOS(*tx, id->terminal, id->branch, std::to_string(id->userID), "close_turn",
                          fmt::format("Cierre {} {} (diferencia: {}), {} (diferencia: {}), supervisor: {}", tipo,
                                      dineroVe(declarado, "VES"), dineroVe(dif, "VES"), dineroVe(declaradoUSD, "USD"),
                                      dineroVe(difUSD, "USD"), supID),
                          cuando);
      !st)
    return jsonError(w, "No se pudo registrar el cierre del turno", 500);
  // Commit and answer.
  if (auto st = tx->commit(); !st) return jsonError(w, "No se pudo confirmar el cierre del turno", 500);
  nlohmann::json out;
  out["closed"] = true;
  out["terminal_id"] = id->terminal;
  out["opening_balance"] = apertura;
  out["opening_balance_usd"] = aperturaUSD;
  out["expected_balance"] = declarado;
  out["expected_balance_usd"] = declaradoUSD;
  out["difference"] = dif;
  out["difference_usd"] = difUSD;
  out["closure_type"] = tipo;
  out["supervisor_approved"] = aprobado ? 1 : 0;
  out["integrity_hash"] = resumen;
  writeJSON(w, out);
}

namespace {
// The number after the route's prefix: a whole number above 0.
std::int64_t numeroFactura(const http::Request& r) {
  const std::string v = r.pathValue("invoice_id");
  if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) return 0;
  return mustAtoi(v);
}
}  // namespace

void posAPIRecipt(Server& s, http::Request& r, http::Response& w) {
  db::DB base = posAuthenticatedDB(s, r);
  if (!base) return jsonError(w, kSesionInvalida, 401);
  const std::int64_t n = numeroFactura(r);
  if (n <= 0) return jsonError(w, "Factura inválida", 400);
  // The invoice.
  auto f = base->queryRow(
      "SELECT id, invoice_id, customer_id, date, total_amount, total_vat_amnt, total_tax, paid_amount, cash_amount, "
      "card_amount FROM invoice WHERE invoice_id = ? ORDER BY id LIMIT 1",
      {n});
  if (!f) return jsonError(w, "No se pudo consultar la factura", 500);
  if (!*f) return jsonError(w, "Factura no encontrada", 404);
  const auto& h = **f;
  auto lineas = base->query(
      "SELECT description, quantity, rate, total_price, vat_amnt, tax FROM invoice_details WHERE invoice_id = ? "
      "ORDER BY id",
      {h["id"].text()});
  if (!lineas) return jsonErrorDe(w, lineas.error(), 500);
  nlohmann::json items = nlohmann::json::array();
  for (const auto& l : *lineas)
    items.push_back({{"description", l["description"].text()},
                     {"quantity", l["quantity"].real()},
                     {"rate", l["rate"].real()},
                     {"total_price", l["total_price"].real()},
                     {"vat", l["vat_amnt"].real()},
                     {"tax", l["tax"].real()}});
  // The invoice for the receipt.
  nlohmann::ordered_json inv;
  inv["InvoiceID"] = h["invoice_id"].integer();
  inv["CustomerID"] = h["customer_id"].integer();
  inv["Date"] = h["date"].text();
  inv["TotalAmount"] = h["total_amount"].real();
  inv["TotalVAT"] = h["total_vat_amnt"].real();
  inv["TotalTax"] = h["total_tax"].real();
  inv["PaidAmount"] = h["paid_amount"].real();
  inv["CashAmount"] = h["cash_amount"].real();
  inv["CardAmount"] = h["card_amount"].real();
  nlohmann::ordered_json out;
  out["invoice"] = std::move(inv);
  out["items"] = std::move(items);
  writeJSON(w, out);
}

void posAPIInvoice(Server& s, http::Request& r, http::Response& w) {
  db::DB base = posAuthenticatedDB(s, r);
  if (!base) return jsonError(w, kSesionInvalida, 401);
  const std::int64_t n = numeroFactura(r);
  if (n <= 0) return jsonError(w, "Factura inválida", 400);
  auto f = base->queryRow("SELECT invoice_id, date, total_amount, status FROM invoice WHERE invoice_id = ? "
                          "ORDER BY id LIMIT 1",
                          {n});
  if (!f) return jsonError(w, "No se pudo consultar la factura", 500);
  if (!*f) return jsonError(w, "Factura no encontrada", 404);
  nlohmann::ordered_json out;
  out["InvoiceID"] = (**f)["invoice_id"].integer();
  out["Date"] = (**f)["date"].text();
  out["TotalAmount"] = (**f)["total_amount"].real();
  out["Status"] = (**f)["status"].integer();
  writeJSON(w, out);
}

}  // namespace kovra::web
