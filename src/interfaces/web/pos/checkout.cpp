// Online checkout: a till's cart and payments become an issued, paid sales
// invoice through the sales module's own invoice path (emitirFacturaTx), in
// one write transaction: invoice and control numbers, lines,
// stock movements, payment rows per method and the vouchers are written
// exactly as an invoice saved from the sales screens, or not at all. The
// till's offline id, scoped to its terminal, makes a repeated call answer
// the first sale.
//
// The checkout runs in three parts (checkout.h), which a reader and a test
// can take one at a time; the handler's numbered steps follow them:
//   A. leerVentaPOS (1-5): the request read and checked, the products
//      priced from the catalogue, the company's payment methods and IGTF
//      rate; nothing is written.
//   B. cuentaDeVentaPOS (6, 7): the arithmetic, the pure pos::cuentaDeVenta;
//      documentoDeVentaPOS turns it into the invoice the sales contract issues.
//   C. escribirVentaTx (11-18): the writes inside the sale's transaction,
//      the single writer's, which claims the offline id in it (10) and
//      commits (19).
//
// The writes go to the company's single writer as the command
// "pos.checkout": journalled and synced before the till is answered,
// written in the writer's turn beside the other sales and saves waiting
// (each under a savepoint of its own), read back from the journal and
// written after a crash.
#include "interfaces/web/pos/checkout.h"

#include <chrono>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/pos/comun.h"
#include "interfaces/web/sales/sales.h"
#include "services/orchestrator/orquestador.h"
#include "lib/core/dinero.h"
#include "lib/core/localtime.h"
#include "lib/core/text.h"
#include "lib/http/url.h"
#include "lib/json/json.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

constexpr std::size_t kMaxRenglones = 500;
constexpr std::size_t kMaxPagos = 50;
constexpr double kMaxCantidad = 1e9;

// A refusal of the checkout with the status the till is answered with.
std::unexpected<Error> negar(std::string mensaje, int status) {
  return std::unexpected(Error(std::move(mensaje), ErrorKind::Validation, status));
}
// Every refusal answers {"error": message} with the status it names; an
// error from below that names none keeps the status of its kind.
void responder(http::Response& w, const Error& e) {
  if (e.status() > 0) return jsonError(w, e.message(), e.status());
  jsonErrorDe(w, e, 500);
}

struct Registrada {
  std::int64_t invoice = 0;
  std::string control;
};

// posSaleWasRegistered.
Result<Registrada> ventaRegistrada(db::Executor& q, std::string_view terminal, std::string_view offline) {
  ASSIGN_OR_RETURN(auto f, q.queryRow("SELECT invoice_no, control_no FROM pos_sale_idempotency WHERE terminal_id = ? "
                                      "AND offline_id = ?",
                                      {std::string(terminal), std::string(offline)}));
  if (!f) return Registrada{};
  return Registrada{(*f)["invoice_no"].integer(), (*f)["control_no"].text()};
}

std::string num(double x, int decimales) { return fmt::format("{:.{}f}", x, decimales); }

// ------------------------------------------------------------ A. read

// The cart's line `it` (the `n`th): its product by code or barcode, priced
// from price list 1 or the product's own price.
Result<pos::RenglonCarrito> renglonDelCarrito(db::Executor& base, const nlohmann::json& it, std::size_t n) {
  if (!it.is_object()) return negar("Datos inválidos", 400);
  CamposJSON ci{it};
  std::string ident = trim(ci.texto("product_id"));
  if (ident.empty()) ident = trim(ci.texto("code"));
  const double qty = ci.numero("quantity");
  if (ci.malo) return negar("Datos inválidos", 400);
  if (ident.empty()) return negar("Producto sin identificador", 400);
  // A quantity of none or less is said as every door of a sale says it.
  if (std::isfinite(qty) && qty <= 0) return negar(textoCantidadNoPositiva(n, ident), 400);
  if (!std::isfinite(qty) || qty > kMaxCantidad) return negar("Cantidad de producto inválida", 400);
  if (ident.size() > 100) return negar("Producto: identificador demasiado largo", 400);
  auto p = base.queryRow(
      "SELECT p.product_id, p.product_name, COALESCE((SELECT pl.price FROM product_price_list pl WHERE "
      "pl.product_id = p.product_id AND pl.price_list_id = 1 LIMIT 1), ROUND(CAST(p.price AS REAL), 4)) AS price, "
      "COALESCE(NULLIF(p.product_vat, 0), p.tax, 0) AS vat FROM product_information p "
      "WHERE (p.product_id = ? OR p.barcode = ?) AND p.status = 1 ORDER BY p.id LIMIT 1",
      {ident, ident});
  if (!p) return std::unexpected(p.error());
  if (!*p) return negar(textoProductoInexistente(ident), 400);
  // The line sells the product by its code, whatever the till scanned: the
  // stock movement and the kardex find the product by it. A product has one
  // VAT rate, kept in both of its tax columns: it is charged once, never
  // again as another tax.
  return pos::RenglonCarrito{(**p)["product_id"].text(), (**p)["product_name"].text(), (**p)["price"].real(), qty,
                             (**p)["vat"].real(), 0};
}

}  // namespace

// Steps 1-5 and what the company says about the payments.
Result<VentaPOS> leerVentaPOS(Server& s, const http::Request& r) {
  VentaPOS v;
  // 1. The till's database and the body.
  v.base = posAuthenticatedDB(s, r);
  if (!v.base) return negar("Sesión POS inválida", 401);
  auto body = objetoJSON(r);
  if (!body) return negar("Datos inválidos", 400);
  CamposJSON c{*body};
  const std::string terminalSent = c.texto("terminal_id");
  v.offline = c.texto("offline_id");
  v.usarTurno = c.booleano("use_cash_session").value_or(false);
  const auto itemsIt = body->find("items");
  const auto pagosIt = body->find("payments");
  const bool itemsOK = itemsIt == body->end() || itemsIt->is_null() || itemsIt->is_array();
  const bool pagosOK = pagosIt == body->end() || pagosIt->is_null() || pagosIt->is_array();
  if (c.malo || !itemsOK || !pagosOK) return negar("Datos inválidos", 400);
  const nlohmann::json items = (itemsIt != body->end() && itemsIt->is_array()) ? *itemsIt : nlohmann::json::array();
  const nlohmann::json pagosJ = (pagosIt != body->end() && pagosIt->is_array()) ? *pagosIt : nlohmann::json::array();
  // 2. A cart within bounds.
  if (items.empty() || v.offline.size() > 64) return negar("Carrito vacío o offline_id inválido", 400);
  if (items.size() > kMaxRenglones || pagosJ.size() > kMaxPagos)
    return negar("La venta tiene demasiados renglones o pagos", 400);
  // 3. The till's identity.
  v.id = posIdentidad(r);
  if (!v.id) return negar("Sesión POS inválida", 401);
  if (!terminalSent.empty() && terminalSent != v.id->terminal)
    return negar("La caja no corresponde a la sesión POS", 403);
  if (v.offline != trim(v.offline)) return negar("offline_id inválido", 400);
  // 4. The cart's lines.
  for (const auto& it : items) {
    ASSIGN_OR_RETURN(auto l, renglonDelCarrito(*v.base, it, v.lineas.size() + 1));
    v.lineas.push_back(std::move(l));
  }
  // 5 The payments as sent; each method must be active in the company
  // (the amounts are judged with the arithmetic).
  for (const auto& pj : pagosJ) {
    if (!pj.is_object()) return negar("Datos inválidos", 400);
    CamposJSON cp{pj};
    pos::PagoCarrito p{cp.texto("method"), cp.numero("amount")};
    if (cp.malo) return negar("Datos inválidos", 400);
    if (p.metodo.size() > 50) return negar("Método de pago no admitido", 400);
    v.pagos.push_back(std::move(p));
  }
  // The company's tables are read from the till's company database, the
  // one the sale is written to.
  v.metodos = paymentMethodsActive(s, *v.base);
  for (const auto& p : v.pagos) {
    const auto codigo = pos::codigoMetodo(p.metodo);
    if (codigo.empty()) continue;  // refused by the arithmetic with its own message
    bool activo = false;
    for (const auto& m : v.metodos) activo = activo || m.Code == codigo;
    if (!activo && !trim(p.metodo).empty() && std::isfinite(p.monto) && p.monto > 0)
      return negar("Método de pago no admitido", 400);
  }
  const auto fs = loadFiscalSettings(s, *v.base);
  v.igtfPct = fs.IGTFEnabled ? fs.IGTFRate : 0;
  return v;
}

// ------------------------------------------------------------ B. amounts

// 6, 7
Result<pos::CuentaVenta> cuentaDeVentaPOS(const VentaPOS& v) {
  return pos::cuentaDeVenta(
      v.lineas, v.pagos,
      [&](std::string_view codigo) {
        for (const auto& m : v.metodos)
          if (m.Code == codigo) return m.IsForeign;
        return false;
      },
      v.igtfPct);
}

namespace {
// A figure at the places the till's arithmetic fixes it to.
double aDecimales(double x, int decimales) { return leerNumero(num(x, decimales)).value_or(x); }
}  // namespace

DocumentoFactura documentoDeVentaPOS(const std::vector<pos::RenglonCarrito>& lineas, const pos::CuentaVenta& k) {
  DocumentoFactura d;
  d.customerID = 1;
  d.saleType = "multi-pay";
  d.multipay = {"1"};
  for (std::size_t i = 0; i < lineas.size(); ++i) {
    const auto& l = lineas[i];
    RenglonDocumento r;
    r.producto = l.codigo;
    r.descripcion = l.nombre;
    r.cantidad = aDecimales(l.cantidad, 4);
    r.precio = aDecimales(l.precio, 4);
    r.total = aDecimales(k.montos[i], 2);
    r.descuento = 0;
    r.ivaPct = aDecimales(l.ivaPct, 2);
    r.iva = aDecimales(k.ivas[i], 2);
    d.lineas.push_back(std::move(r));
  }
  d.totalVat = aDecimales(k.iva, 2);
  d.totalTax = aDecimales(k.otro, 2);
  d.total = aDecimales(round2(k.subtotal + k.iva + k.otro), 2);
  for (const auto& [codigo, monto] : k.porMetodo) {
    d.payCodes.push_back(codigo);
    d.payAmounts.push_back(aDecimales(monto, 2));
  }
  return d;
}

// ------------------------------------------------------------ C. writes

// 13-18
Result<VentaHecha> escribirVentaTx(Server& s, db::Tx& tx, const VentaPOS& v, const pos::CuentaVenta& k,
                                   const DocumentoFactura& doc, std::string_view fecha, std::string_view ip) {
  // 13. The open shift, when the sale uses one.
  db::Value turnoID;
  if (v.usarTurno) {
    ASSIGN_OR_RETURN(auto t, tx.scalar("SELECT id FROM cash_session WHERE cashier = ? AND warehouse_id = ? AND "
                                       "status = 1 ORDER BY id DESC LIMIT 1",
                                       {std::to_string(v.id->userID), v.id->terminal}));
    if (!t) return negar("No hay turno abierto para esta sesión", 400);
    turnoID = *t;
  }
  // 11, 12, 14-17: the sales contract, issued as the cashier's own on the
  // till's company; its refusal is the till's.
  EmisionFactura e;
  e.empresa = v.id->tenant.empty() ? activeTenantCode(s) : v.id->tenant;
  e.usuario = std::to_string(v.id->userID);
  e.fecha = std::string(fecha);
  ASSIGN_OR_RETURN(const auto emitida, emitirFacturaTx(s, tx, doc, e));
  // A walk-in sale names the walk-in customer's document, as the offline
  // sales do, so a digital printer has a document to emit it with; the
  // customer record itself stays as it is.
  auto up = tx.exec(
      "UPDATE invoice SET invoice_details = 'POS Terminal', cash_amount = ?, card_amount = ?, cash_session_id = ?, "
      "customer_rif = CASE WHEN TRIM(COALESCE(customer_rif, '')) = '' THEN 'V000000000' ELSE customer_rif END "
      "WHERE id = ?",
      {k.efectivoNeto, round2(k.otros_), turnoID, emitida.rowID});
  if (!up) return negar("Factura: " + up.error().message(), 500);
  if (!turnoID.isNull()) {
    auto ups = tx.exec("UPDATE invoice_payment_summary SET cash_session_id = ? WHERE invoice_id = ?",
                       {turnoID, emitida.rowID});
    if (!ups) return negar("Factura: " + ups.error().message(), 500);
  }
  VentaHecha h;
  h.total = emitida.total;
  h.totalUSD = emitida.totalUSD;
  h.invoice = emitida.numero;
  h.control = emitida.controlNo;
  // 20, ahead of 18 and 19: the audit entry goes in the sale's own
  // transaction: the sale and its entry are committed together, so neither
  // a crash after the commit nor a failed append leaves a sale without its
  // entry, and the till's answer does not wait for a second write turn.
  h.auditada = ahora(s);
  const std::string registro = std::to_string(h.invoice);
  const audit::FilaAuditoria fila{
      "POS-SYSTEM", ip, "pos_sale", "invoice", "invoice", registro, "",
      ValorAuditoria::json(nlohmann::json(fmt::format("total:{:.2f},items:{}", h.total, v.lineas.size())).dump())
          .texto()};
  if (auto a = audit::appendAuditTx(tx, claveAuditoria(s), fila, localDateTime(h.auditada)); !a)
    return negar("No se pudo registrar la venta en la auditoría: " + a.error().message(), 500);
  // 18. Note the offline sale's numbers.
  if (!v.offline.empty()) {
    auto fin = tx.exec(
        "UPDATE pos_sale_idempotency SET invoice_no = ?, control_no = ? WHERE terminal_id = ? AND offline_id = ? "
        "AND invoice_no = 0",
        {h.invoice, h.control, v.id->terminal, v.offline});
    if (!fin) return negar("No se pudo guardar el resultado de idempotencia", 500);
    if (fin->rowsAffected != 1) return negar("No se pudo confirmar la clave idempotente", 500);
  }
  return h;
}

// ------------------------------------------------------------ the writer

namespace {

constexpr std::string_view kComandoCheckout = "pos.checkout";

// What the writer did with a sale: written, or (`repetida`) the numbers of
// the sale this terminal already registered under the same offline id.
struct VentaEscrita {
  VentaHecha hecha;
  bool repetida = false;
};

// The sale as the single writer needs it: what A read (the till's identity,
// the priced cart, the payments, the company's methods and IGTF rate), the
// day and the till's address. In the journal as JSON (ventaLeidaJSON), so a
// sale read back after a restart is written exactly as it was checked; the
// submitting thread hands its own reading with the command, and the writer
// hands back what it did with the sale.
struct VentaLeida {
  VentaPOS v;
  std::string fecha;
  std::string ip;
  Devuelto<VentaEscrita> escrita;  // for the submitter
};

nlohmann::json ventaLeidaJSON(const VentaLeida& l) {
  const VentaPOS& v = l.v;
  nlohmann::json lineas = nlohmann::json::array(), pagos = nlohmann::json::array(), metodos = nlohmann::json::array();
  for (const auto& x : v.lineas)
    lineas.push_back({{"codigo", x.codigo}, {"nombre", x.nombre}, {"precio", x.precio}, {"cantidad", x.cantidad},
                      {"iva", x.ivaPct}, {"otro", x.otroPct}});
  for (const auto& p : v.pagos) pagos.push_back({{"metodo", p.metodo}, {"monto", p.monto}});
  for (const auto& m : v.metodos) metodos.push_back({{"code", m.Code}, {"foreign", m.IsForeign}});
  return {{"tenant", v.id->tenant},   {"terminal", v.id->terminal}, {"user_id", v.id->userID},
          {"offline", v.offline},     {"turno", v.usarTurno},       {"lineas", std::move(lineas)},
          {"pagos", std::move(pagos)}, {"metodos", std::move(metodos)}, {"igtf", v.igtfPct},
          {"fecha", l.fecha},         {"ip", l.ip}};
}

Result<VentaLeida> leerVentaLeida(std::string_view texto) {
  const auto j = kovra::json::parseOrDiscarded(texto);
  VentaLeida l;
  try {
    auto id = std::make_shared<IdentidadPOS>();
    id->tenant = j.at("tenant").get<std::string>();
    id->terminal = j.at("terminal").get<std::string>();
    id->userID = j.at("user_id").get<std::int64_t>();
    l.v.id = std::move(id);
    l.v.offline = j.at("offline").get<std::string>();
    l.v.usarTurno = j.at("turno").get<bool>();
    for (const auto& x : j.at("lineas"))
      l.v.lineas.push_back({x.at("codigo").get<std::string>(), x.at("nombre").get<std::string>(),
                            x.at("precio").get<double>(), x.at("cantidad").get<double>(), x.at("iva").get<double>(),
                            x.at("otro").get<double>()});
    for (const auto& p : j.at("pagos")) l.v.pagos.push_back({p.at("metodo").get<std::string>(), p.at("monto").get<double>()});
    for (const auto& m : j.at("metodos")) {
      paymentMethodRow row;
      row.Code = m.at("code").get<std::string>();
      row.IsForeign = m.at("foreign").get<bool>();
      l.v.metodos.push_back(std::move(row));
    }
    l.v.igtfPct = j.at("igtf").get<double>();
    l.fecha = j.at("fecha").get<std::string>();
    l.ip = j.at("ip").get<std::string>();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(Error("parámetros de la venta POS ilegibles"));
  }
  return l;
}

// The reply the command keeps, for a repeat: the numbers, and for a sale
// written its totals and when its audit entry was stamped.
std::string salidaDeVenta(const VentaEscrita& x) {
  const VentaHecha& h = x.hecha;
  if (x.repetida) return nlohmann::json{{"repetida", true}, {"invoice_id", h.invoice}, {"control_no", h.control}}.dump();
  const auto auditada = std::chrono::duration_cast<std::chrono::microseconds>(h.auditada.time_since_epoch()).count();
  return nlohmann::json{{"invoice_id", h.invoice},
                        {"control_no", h.control},
                        {"total", h.total},
                        {"total_usd", h.totalUSD},
                        {"auditada", auditada}}
      .dump();
}

// A stored reply read back: a repeat's (kept by this build or an earlier
// one), which is answered with its numbers.
std::optional<VentaEscrita> ventaDeSalida(std::string_view salida) {
  const auto j = kovra::json::parseOrDiscarded(salida);
  if (!j.is_object()) return std::nullopt;
  VentaEscrita x;
  x.repetida = j.value("repetida", false);
  x.hecha.invoice = j.value("invoice_id", std::int64_t{0});
  x.hecha.control = j.value("control_no", std::string());
  x.hecha.total = j.value("total", 0.0);
  x.hecha.totalUSD = j.value("total_usd", 0.0);
  x.hecha.auditada = std::chrono::system_clock::time_point{std::chrono::microseconds(j.value("auditada", std::int64_t{0}))};
  return x;
}

// 9-20 in the writer's transaction: the arithmetic again from what was
// read (pure, so it gives what the handler checked), the claim of the
// offline id, the sale. A sale whose offline id this terminal already
// claimed is answered with the first one's numbers and writes nothing.
Result<orchestrator::SalidaEjecutor> ejecutarCheckout(Server& s, db::Tx& tx, const orchestrator::Entrada& e) {
  ASSIGN_OR_RETURN(const auto leida, envioDe<VentaLeida>(e, [&] { return leerVentaLeida(e.Parametros); }));
  const VentaPOS& v = leida->v;
  ASSIGN_OR_RETURN(const auto k, cuentaDeVentaPOS(v));
  const DocumentoFactura doc = documentoDeVentaPOS(v.lineas, k);
  VentaEscrita x;
  // 10 A sale the till sends again answers the first one.
  if (!v.offline.empty()) {
    auto claim = tx.exec("INSERT INTO pos_sale_idempotency (terminal_id, offline_id, created_at) VALUES (?, ?, ?)",
                         {v.id->terminal, v.offline, now(s)});
    if (!claim) {
      if (!db::esViolacionUnica(claim.error()))
        return std::unexpected(claim.error().withText("No se pudo registrar la clave de venta POS"));
      ASSIGN_OR_RETURN(auto ya, ventaRegistrada(tx, v.id->terminal, v.offline));
      if (ya.invoice <= 0) return negar("La venta está en proceso; reintente con el mismo offline_id", 409);
      x.repetida = true;
      x.hecha.invoice = ya.invoice;
      x.hecha.control = ya.control;
    }
  }
  // 11-18, 20
  if (!x.repetida) {
    ASSIGN_OR_RETURN(x.hecha, escribirVentaTx(s, tx, v, k, doc, leida->fecha, leida->ip));
  }
  leida->escrita.poner(x);
  return orchestrator::SalidaEjecutor{x.hecha.invoice, salidaDeVenta(x)};
}

}  // namespace

void posAPICheckout(Server& s, http::Request& r, http::Response& w) {
  // A. 1-5
  auto venta = leerVentaPOS(s, r);
  if (!venta) return responder(w, venta.error());
  // B. 6, 7
  auto cuenta = cuentaDeVentaPOS(*venta);
  if (!cuenta) return responder(w, cuenta.error());
  const auto k = *cuenta;

  // C. The company's single writer: journalled, written in its turn with the
  // sales and saves waiting beside it (group commit), and answered once the
  // command is durable. The key is the terminal and its offline id, so a
  // sale the till sends again is answered with the first one.
  auto leida = std::make_shared<VentaLeida>();
  leida->v = std::move(*venta);
  leida->fecha = today(s);
  leida->ip = clientIP(&r);
  const VentaPOS& v = leida->v;
  const db::DB base = v.base;
  orchestrator::Entrada e;
  e.Empresa = v.id->tenant.empty() ? activeTenantCode(s) : v.id->tenant;
  e.Tabla = "invoice";
  e.Modulo = "pos";
  e.Accion = "create";
  e.Usuario = std::to_string(v.id->userID);
  e.IP = leida->ip;
  e.Clave = v.offline.empty() ? "pos-checkout:" + randomHex(16)
                              : "pos-checkout:" + sha256Hex(v.id->terminal + "|" + v.offline);
  const std::string params = ventaLeidaJSON(*leida).dump();
  const auto enviada = std::shared_ptr<const VentaLeida>(std::move(leida));
  e.Leido = enviada;
  auto res = escribirComando(s, orchestrator::Contexto{std::nullopt, r.stopToken()}, kComandoCheckout, params,
                             std::move(e));
  if (!res) {
    // A refusal is the till's, with its own status and words; anything
    // else answers by its kind (busy, the disk).
    if (const Error* x = find(res.error(), ErrorKind::Validation)) return responder(w, *x);
    return responderRechazo(w, res.error());
  }
  // The writer's figures; a repeat's numbers from the reply it stored.
  std::optional<VentaEscrita> escrita;
  if (const VentaEscrita* x = enviada->escrita.tras(*res)) escrita = *x;
  else escrita = ventaDeSalida(res->Salida);
  if (!escrita) return jsonError(w, "La venta quedó registrada pero no se pudo leer su resultado", 500);
  const VentaHecha& h = escrita->hecha;
  if (res->Duplicado || escrita->repetida) {
    nlohmann::json out;
    out["invoice_id"] = h.invoice;
    out["control_no"] = h.control;
    out["status"] = "paid";
    out["already_registered"] = true;
    // The mark every other door gives a repeat; tills read the key above.
    out["duplicado"] = true;
    return writeJSON(w, out);
  }
  // Closed months of the chain are sealed once the entry is committed, as
  // after any other entry. (The invoice path queued the invoice for digital
  // invoicing inside the transaction too.)
  if (base) audit::sealClosedAuditBlocksEn(*base, claveAuditoria(s), h.auditada, s.auditLastPeriod);
  // 21. Answer with the invoice: its figures as the writer stored them, the
  // sale's own arithmetic beside them.
  nlohmann::json out;
  out["invoice_id"] = h.invoice;
  out["control_no"] = h.control;
  out["total"] = h.total;
  out["total_usd"] = h.totalUSD;
  out["subtotal"] = k.subtotal;
  out["tax"] = k.otro;
  out["vat"] = k.iva;
  out["igtf"] = k.igtf;
  out["change"] = k.vuelto;
  out["status"] = "paid";
  writeJSON(w, out);
}

void registerPOSCheckoutCommands(Server& s) {
  comandoConSalida(s, kComandoCheckout, [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
    return ejecutarCheckout(s, tx, e);
  });
}

}  // namespace kovra::web
