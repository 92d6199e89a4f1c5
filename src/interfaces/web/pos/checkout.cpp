// Online checkout: a till's cart and payments become an issued, paid sales
// invoice through the sales module's own invoice path (emitirFacturaTx), in
// one write transaction of the request: invoice and control numbers, lines,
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
//      which the handler opens (9), claims the offline id in (10) and
//      commits (19).
//
// Checkouts of this process queue for their turn to write instead of
// polling SQLite's busy handler: the sale that finds nobody writing writes
// every sale waiting behind it in one transaction, each under a savepoint
// of its own, and none is answered before that commit.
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

// posWaitForRegisteredSale: every 50 ms for at most 5 s, until the winner of
// the claim has committed.
Result<Registrada> esperarVenta(const http::Request& r, db::Executor& q, std::string_view terminal,
                                std::string_view offline) {
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    ASSIGN_OR_RETURN(auto v, ventaRegistrada(q, terminal, offline));
    if (v.invoice > 0) return v;
    if (r.stopToken().stop_requested() || std::chrono::steady_clock::now() >= fin)
      return std::unexpected(Error(fmt::format("venta POS {} aún se está registrando", quote(offline))));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string num(double x, int decimales) { return fmt::format("{:.{}f}", x, decimales); }

// ------------------------------------------------------------ A. read

// The cart's line `it`: its product by code or barcode, priced from price
// list 1 or the product's own price.
Result<pos::RenglonCarrito> renglonDelCarrito(db::Executor& base, const nlohmann::json& it) {
  if (!it.is_object()) return negar("Datos inválidos", 400);
  CamposJSON ci{it};
  std::string ident = trim(ci.texto("product_id"));
  if (ident.empty()) ident = trim(ci.texto("code"));
  const double qty = ci.numero("quantity");
  if (ci.malo) return negar("Datos inválidos", 400);
  if (ident.empty()) return negar("Producto sin identificador", 400);
  if (!std::isfinite(qty) || qty <= 0 || qty > kMaxCantidad) return negar("Cantidad de producto inválida", 400);
  if (ident.size() > 100) return negar("Producto: identificador demasiado largo", 400);
  auto p = base.queryRow(
      "SELECT p.product_id, p.product_name, COALESCE((SELECT pl.price FROM product_price_list pl WHERE "
      "pl.product_id = p.product_id AND pl.price_list_id = 1 LIMIT 1), ROUND(CAST(p.price AS REAL), 4)) AS price, "
      "COALESCE(NULLIF(p.product_vat, 0), p.tax, 0) AS vat FROM product_information p "
      "WHERE (p.product_id = ? OR p.barcode = ?) AND p.status = 1 ORDER BY p.id LIMIT 1",
      {ident, ident});
  if (!p || !*p) return negar("Producto: " + ident, 400);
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
    ASSIGN_OR_RETURN(auto l, renglonDelCarrito(*v.base, it));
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

// ------------------------------------------------------------ the turn

// A checked sale waiting for its turn to be written, and what became of it.
struct VentaEnCola {
  const VentaPOS* v = nullptr;
  const pos::CuentaVenta* k = nullptr;
  const DocumentoFactura* doc = nullptr;
  std::string fecha;
  std::string ip;
  enum class Fin { Hecha, Rechazada, Repetida, Fallo } fin = Fin::Fallo;
  VentaHecha hecha;
  std::optional<Error> error;  // Rechazada: the refusal, answered as it says
  Error fallo;                 // Fallo: answered by its kind (500 unless busy or the disk)
  bool lista = false;
};

namespace {

// A refusal that concerns this sale alone: rolled back to its savepoint,
// the rest of its group commits. Anything else (busy, the disk, a damaged
// file, a failure the answer calls the server's) may concern the whole
// transaction.
bool rechazoPropio(const Error& e) {
  const int st = statusDeError(e);
  return st >= 400 && st < 500 && !orchestrator::esFalloTransitorio(e) &&
         !orchestrator::esFalloDeDisco(e) && !is(e, ErrorKind::BaseDanada);
}

// 9-19 for the sales of `grupo`, all of one company database, in one
// transaction, each under a savepoint of its own: a sale refused for good
// is rolled back alone (a number it took included) and answered alone; the
// others are committed together. False when the group as a whole could not
// be written (nothing of it is then stored); a group of one always ends
// with its answer, as a sale alone always did.
bool escribirGrupo(Server& s, const std::vector<VentaEnCola*>& grupo) {
  const bool solo = grupo.size() == 1;
  const db::DB& base = grupo.front()->v->base;
  // The till reads the Spanish text; the cause keeps its kind, so a busy
  // database or a full disk answers as it does on every other door.
  auto fallo = [&](VentaEnCola& p, Error e) {
    p.fin = VentaEnCola::Fin::Fallo;
    p.fallo = std::move(e);
    return solo;
  };
  // 9
  auto tx = base->begin();
  if (!tx) return fallo(*grupo.front(), tx.error().withText("Error iniciando transacción"));
  for (auto* p : grupo) {
    const VentaPOS& v = *p->v;
    if (auto sp = tx->exec("SAVEPOINT venta"); !sp) return fallo(*p, sp.error().withText("Error iniciando transacción"));
    auto deshacer = [&] { return tx->exec("ROLLBACK TO SAVEPOINT venta") && tx->exec("RELEASE SAVEPOINT venta"); };
    // 10 A sale the till sends again answers the first one, once that one
    // has committed.
    if (!v.offline.empty()) {
      auto claim = tx->exec("INSERT INTO pos_sale_idempotency (terminal_id, offline_id, created_at) VALUES (?, ?, ?)",
                            {v.id->terminal, v.offline, now(s)});
      if (!claim) {
        if (!db::esViolacionUnica(claim.error()))
          return fallo(*p, claim.error().withText("No se pudo registrar la clave de venta POS"));
        if (!deshacer()) return fallo(*p, Error("No se pudo registrar la clave de venta POS"));
        p->fin = VentaEnCola::Fin::Repetida;
        continue;
      }
    }
    // 11-18
    auto e = escribirVentaTx(s, *tx, v, *p->k, *p->doc, p->fecha, p->ip);
    if (!e) {
      p->fin = VentaEnCola::Fin::Rechazada;
      p->error = e.error();
      if (solo) return true;  // rolled back with the transaction
      if (!rechazoPropio(e.error()) || !deshacer()) return false;
      continue;
    }
    if (auto rel = tx->exec("RELEASE SAVEPOINT venta"); !rel)
      return fallo(*p, rel.error().withText("Error iniciando transacción"));
    p->fin = VentaEnCola::Fin::Hecha;
    p->hecha = std::move(*e);
  }
  // 19
  if (auto st = tx->commit(); !st) {
    for (auto* p : grupo)
      if (p->fin == VentaEnCola::Fin::Hecha) fallo(*p, st.error().wrapped("Commit: "));
    return solo;
  }
  return true;
}

// Takes the sales to write next: the oldest waiting one and every later
// one on the same company database, at most kMaxGrupo, leaving queued a
// sale whose offline id repeats one already taken (it is written after
// them, so it meets the first one committed or refused, never beside it).
constexpr std::size_t kMaxGrupo = 32;
std::vector<VentaEnCola*> tomarGrupo(std::deque<VentaEnCola*>& cola) {
  std::vector<VentaEnCola*> grupo;
  const db::Pool* base = cola.front()->v->base.get();
  for (auto it = cola.begin(); it != cola.end() && grupo.size() < kMaxGrupo;) {
    const VentaPOS& v = *(*it)->v;
    bool toma = v.base.get() == base;
    for (const auto* g : grupo)
      toma = toma && !(!v.offline.empty() && g->v->offline == v.offline && g->v->id->terminal == v.id->terminal);
    if (!toma) {
      ++it;
      continue;
    }
    grupo.push_back(*it);
    it = cola.erase(it);
  }
  return grupo;
}

// Queues the sale and returns once it has been written, committed or
// refused. The first sale to find nobody writing writes the group; the
// others wait, and are answered only after their group's commit.
void esperarTurno(Server& s, VentaEnCola& p) {
  estadoPOS(s).ventas.esperar(p, &VentaEnCola::lista, tomarGrupo, [&s](const std::vector<VentaEnCola*>& grupo) {
    // A group that could not be written as one goes one sale per
    // transaction, each then answered as a sale alone.
    if (!escribirGrupo(s, grupo))
      for (auto* q : grupo) {
        q->fin = VentaEnCola::Fin::Fallo;
        q->error.reset();
        q->fallo = Error();
        (void)escribirGrupo(s, {q});
      }
  });
}

}  // namespace

void posAPICheckout(Server& s, http::Request& r, http::Response& w) {
  // A. 1-5
  auto venta = leerVentaPOS(s, r);
  if (!venta) return responder(w, venta.error());
  const VentaPOS& v = *venta;
  // B. 6, 7
  auto cuenta = cuentaDeVentaPOS(v);
  if (!cuenta) return responder(w, cuenta.error());
  const auto& k = *cuenta;
  const DocumentoFactura doc = documentoDeVentaPOS(v.lineas, k);

  // C.
  VentaEnCola p;
  p.v = &v;
  p.k = &k;
  p.doc = &doc;
  p.fecha = today(s);
  p.ip = clientIP(&r);
  esperarTurno(s, p);
  switch (p.fin) {
    case VentaEnCola::Fin::Fallo:
      return jsonErrorDe(w, p.fallo);
    case VentaEnCola::Fin::Rechazada:
      return responder(w, *p.error);
    case VentaEnCola::Fin::Repetida: {
      auto ya = esperarVenta(r, *v.base, v.id->terminal, v.offline);
      if (!ya) return jsonError(w, "La venta está en proceso; reintente con el mismo offline_id", 409);
      nlohmann::json out;
      out["invoice_id"] = ya->invoice;
      out["control_no"] = ya->control;
      out["status"] = "paid";
      out["already_registered"] = true;
      // The mark every other door gives a repeat; tills read the key above.
      out["duplicado"] = true;
      return writeJSON(w, out);
    }
    case VentaEnCola::Fin::Hecha:
      break;
  }
  const VentaHecha& hecha = p.hecha;
  // Closed months of the chain are sealed once the entry is committed, as
  // after any other entry. (The invoice path queued the invoice for digital
  // invoicing inside the transaction too.)
  audit::sealClosedAuditBlocksEn(*v.base, claveAuditoria(s), hecha.auditada, s.auditLastPeriod);
  // 21. Answer with the invoice.
  nlohmann::json out;
  out["invoice_id"] = hecha.invoice;
  out["control_no"] = hecha.control;
  out["total"] = hecha.total;
  out["total_usd"] = hecha.totalUSD;
  out["subtotal"] = k.subtotal;
  out["tax"] = k.otro;
  out["vat"] = k.iva;
  out["igtf"] = k.igtf;
  out["change"] = k.vuelto;
  out["status"] = "paid";
  writeJSON(w, out);
}

}  // namespace kovra::web
