// What customers owe the company and what it owes its suppliers, condensed
// into the figures of the receivables and payables panels. Everything here
// only reads; a failed query gives an empty list or a zero sum, and every
// key of a snapshot is always present.
//
// Ages are whole days from the document's date (no due date is stored per
// document); a document is overdue from 30 days of age, so one of exactly
// 30 days is overdue while it sits in the "0-30" bucket. Sums are kept
// unrounded; each figure is rounded (or formatted to two decimals) once,
// where it is answered.
#include <algorithm>
#include <charconv>
#include <unordered_map>

#include <fmt/format.h>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/finance/finance.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "services/notify/notify.h"

namespace kovra::web {

using nlohmann::json;

namespace {


std::string emailDe(const db::Row& f) {
  std::string e = trim(f["e1"].text());
  return e.empty() ? trim(f["e2"].text()) : e;
}

// The five aging buckets, always in this order.
constexpr const char* kTramos[] = {"0-30", "31-60", "61-90", "+90", "sin fecha"};
int tramoDe(int dias) {
  if (dias < 0) return 4;
  if (dias <= 30) return 0;
  if (dias <= 60) return 1;
  if (dias <= 90) return 2;
  return 3;
}
bool vencido(int dias) { return dias >= 30; }

double sumaDe(db::Executor& db, std::string_view sql, const db::Args& args) {
  auto v = db.scalar(sql, args);
  return v && *v ? (*v)->real() : 0;
}

// One party's running balance inside a snapshot.
struct Saldo {
  std::int64_t ID = 0;
  std::string Nombre, Email, Movil;
  double Total = 0, Vencido = 0;
  int Dias = 0;
  std::int64_t N = 0;
};

// The walk both snapshots share: outstanding, overdue, buckets and one
// balance per party, parties ranked by what they hold.
struct Recorrido {
  double pendiente = 0, vencidoTotal = 0;
  std::int64_t documentos = 0, vencidos = 0;
  double montoTramo[5] = {0, 0, 0, 0, 0};
  std::int64_t cuentaTramo[5] = {0, 0, 0, 0, 0};
  std::vector<Saldo> partes;  // ranked, largest first
  std::unordered_map<std::int64_t, std::size_t> indice;  // party id -> its place in `partes`

  void agregar(std::int64_t id, const std::string& nombre, const std::string& email, const std::string& movil,
               int dias, double due) {
    pendiente += due;
    ++documentos;
    auto [it, nuevo] = indice.try_emplace(id, partes.size());
    if (nuevo) partes.push_back(Saldo{id, nombre, email, movil});
    Saldo& p = partes[it->second];
    p.Total += due;
    ++p.N;
    p.Dias = std::max(p.Dias, dias);
    if (vencido(dias)) {
      p.Vencido += due;
      vencidoTotal += due;
      ++vencidos;
    }
    const int t = tramoDe(dias);
    montoTramo[t] += due;
    ++cuentaTramo[t];
  }
  void ordenar() {
    std::stable_sort(partes.begin(), partes.end(), [](const Saldo& a, const Saldo& b) { return a.Total > b.Total; });
  }
  double pct(double v) const { return pendiente > 0 ? round2(v / pendiente * 100) : 0; }
  double top3() const {
    double s = 0;
    for (std::size_t i = 0; i < partes.size() && i < 3; ++i) s += partes[i].Total;
    return pct(s);
  }
  json tramos(const char* clave) const {
    json out = json::array();
    for (int i = 0; i < 5; ++i) {
      if (cuentaTramo[i] == 0) continue;
      out.push_back(json{{"label", kTramos[i]},
                         {"amount", dosDecimales(montoTramo[i])},
                         {"amount_num", round2(montoTramo[i])},
                         {clave, cuentaTramo[i]},
                         {"pct", pct(montoTramo[i])}});
    }
    return out;
  }
};

json luz(std::string label, std::string value, std::string estado, std::string unidad, double umbral,
         std::string detalle) {
  return json{{"label", std::move(label)}, {"value", std::move(value)},   {"estado", std::move(estado)},
              {"unidad", std::move(unidad)}, {"umbral", umbral},           {"detalle", std::move(detalle)}};
}
std::string estadoDe(double v, double aviso, double critico) {
  return v >= critico ? "critico" : v >= aviso ? "aviso" : "ok";
}

// What differs between the two sides of the books in a snapshot: the key of
// the outstanding sum and the keys naming the party and its documents.
struct LadoCartera {
  const char* clavePendiente;   // the outstanding sum
  const char* claveID;          // the party's id in the top list
  const char* claveParte;       // the party's name in the top list
  const char* claveDocumentos;  // the count of documents, per party and per bucket
};
constexpr LadoCartera kLadoCxC{"por_cobrar", "customer_id", "customer", "facturas"};
constexpr LadoCartera kLadoCxP{"por_pagar", "supplier_id", "supplier", "documentos"};

// The figures both snapshots answer from their walk: the outstanding and
// overdue sums, the buckets, the concentration and the five largest parties.
json cifrasDelRecorrido(const Recorrido& r, const LadoCartera& lado) {
  json top = json::array();
  for (std::size_t i = 0; i < r.partes.size() && i < 5; ++i) {
    const Saldo& p = r.partes[i];
    top.push_back(json{{lado.claveID, p.ID}, {lado.claveParte, p.Nombre}, {"due", dosDecimales(p.Total)},
                       {"due_num", round2(p.Total)}, {"dias", p.Dias}, {lado.claveDocumentos, p.N},
                       {"email", p.Email}, {"mobile", p.Movil}});
  }
  return json{{lado.clavePendiente, dosDecimales(r.pendiente)},
              {std::string(lado.clavePendiente) + "_num", round2(r.pendiente)},
              {"vencido", dosDecimales(r.vencidoTotal)},
              {"vencido_num", round2(r.vencidoTotal)},
              {"no_vencido", dosDecimales(round2(r.pendiente - r.vencidoTotal))},
              {"pct_vencido", r.pct(r.vencidoTotal)},
              {"concentracion_top3", r.top3()},
              {"tramos", r.tramos(lado.claveDocumentos)},
              {"top", top}};
}

// The two lights both snapshots show, each side with its own words.
json luzVencido(const Recorrido& r, std::string unidad, std::string detalle) {
  return luz("Vencido", dosDecimales(r.vencidoTotal), estadoDe(r.pct(r.vencidoTotal), 20, 30), std::move(unidad), 20,
             std::move(detalle));
}
json luzConcentracion(const Recorrido& r, std::string detalle) {
  const double top3 = r.top3();
  return luz("Concentración top 3", fmt::format("{:.0f}%", top3), estadoDe(top3, 25, 37.5), "del total", 25,
             std::move(detalle));
}

}  // namespace

std::vector<finFacturaAbierta> finFacturasAbiertas(db::Executor& db, std::string_view hoy, std::int64_t limite) {
  std::vector<finFacturaAbierta> out;
  auto filas = db.query(
      "SELECT i.invoice_id, IFNULL(i.invoice, 0) AS invoice, i.customer_id, IFNULL(i.date, '') AS fecha, "
      "bolivares(i.due_amount, i.currency_code, i.exchange_rate) AS due_amount, IFNULL(c.customer_name, '') AS n, IFNULL(c.customer_email, '') AS e1, "
      "IFNULL(c.email_address, '') AS e2, IFNULL(c.customer_mobile, '') AS m FROM invoice i "
      "LEFT JOIN customer_information c ON c.customer_id = i.customer_id "
      "WHERE i.due_amount > 0.005 AND IFNULL(i.is_anulled, 0) = 0 AND IFNULL(i.is_draft, 'no') <> 'yes' "
      "ORDER BY i.date, i.id LIMIT ?",
      {limite});
  if (!filas) return out;
  out.reserve(filas->size());
  for (const auto& f : *filas) {
    finFacturaAbierta a;
    a.CustomerID = f["customer_id"].integer();
    a.Customer = f["n"].text();
    a.Email = emailDe(f);
    a.Mobile = f["m"].text();
    a.InvoiceID = f["invoice_id"].integer();
    a.InvoiceNo = f["invoice"].integer();
    a.Fecha = finFechaCorta(f["fecha"].text());
    a.Dias = finDiasDesde(a.Fecha, hoy);
    a.Due = f["due_amount"].real();
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<finDeudaProveedor> finDeudasProveedor(db::Executor& db, std::string_view hoy, std::int64_t limite) {
  std::vector<finDeudaProveedor> out;
  // 1. Purchase documents with something left to pay.
  auto compras = db.query(
      "SELECT p.purchase_id, p.supplier_id, IFNULL(p.chalan_no, '') AS chalan, IFNULL(p.control_no, '') AS control, "
      "IFNULL(p.purchase_date, '') AS fecha, bolivares(p.due_amount, p.currency_code, p.exchange_rate) AS due_amount, "
      "IFNULL(s.supplier_name, '') AS n, "
      "IFNULL(s.email_address, '') AS e1, IFNULL(s.emailnumber, '') AS e2, IFNULL(s.mobile, '') AS m "
      "FROM product_purchase p LEFT JOIN supplier_information s ON s.supplier_id = p.supplier_id "
      "WHERE p.due_amount > 0.005 ORDER BY p.purchase_date, p.id LIMIT ?",
      {limite});
  if (!compras) return out;
  for (const auto& f : *compras) {
    finDeudaProveedor d;
    d.SupplierID = f["supplier_id"].integer();
    d.Supplier = f["n"].text();
    d.Email = emailDe(f);
    d.Mobile = f["m"].text();
    d.RefType = "purchase";
    d.RefID = f["purchase_id"].text();
    d.Doc = "Compra #" + d.RefID;
    if (const std::string c = f["chalan"].text(); !c.empty()) d.Doc += " · factura " + c;
    if (const std::string c = f["control"].text(); !c.empty()) d.Doc += " · control " + c;
    d.Fecha = finFechaCorta(f["fecha"].text());
    d.Dias = finDiasDesde(d.Fecha, hoy);
    d.Due = f["due_amount"].real();
    out.push_back(std::move(d));
  }
  // 2. Service and expense debts.
  auto servicios = db.query(
      "SELECT a.id, IFNULL(a.supplier_id, '') AS sid, IFNULL(a.concept, '') AS concept, "
      "IFNULL(CAST(a.created_at AS CHAR), '') AS fecha, a.due_amount, IFNULL(s.supplier_name, '') AS n, "
      "IFNULL(s.email_address, '') AS e1, IFNULL(s.emailnumber, '') AS e2, IFNULL(s.mobile, '') AS m "
      "FROM accounts_payable a LEFT JOIN supplier_information s ON s.supplier_id = a.supplier_id "
      "WHERE a.due_amount > 0.005 AND a.origin = 'servicio' ORDER BY a.created_at LIMIT ?",
      {limite});
  if (!servicios) return out;
  for (const auto& f : *servicios) {
    // A payable whose supplier is not a whole number belongs to nobody.
    auto sid = enteroExacto(f["sid"].text());
    if (!sid) continue;
    finDeudaProveedor d;
    d.SupplierID = *sid;
    d.Supplier = f["n"].text();
    d.Email = emailDe(f);
    d.Mobile = f["m"].text();
    d.RefType = "servicio";
    d.RefID = f["id"].text();
    d.Doc = f["concept"].text();
    if (d.Doc.empty()) d.Doc = "Servicio #" + d.RefID;
    d.Fecha = finFechaCorta(f["fecha"].text());
    d.Dias = finDiasDesde(d.Fecha, hoy);
    d.Due = f["due_amount"].real();
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<finRetencion> finRetenciones(db::Executor& db) {
  std::vector<finRetencion> out;
  auto filas = db.query(
      "SELECT r.supplier_id, IFNULL(s.supplier_name, '') AS n, IFNULL(s.email_address, '') AS e1, "
      "IFNULL(s.emailnumber, '') AS e2, IFNULL(s.mobile, '') AS m, IFNULL(r.period, '') AS periodo, COUNT(*) AS c, "
      "SUM(r.base_amount) AS base, SUM(r.vat_amount) AS iva, SUM(r.retention_amount) AS ret FROM vat_retention r "
      "LEFT JOIN supplier_information s ON s.supplier_id = r.supplier_id WHERE r.supplier_id IS NOT NULL "
      "GROUP BY r.supplier_id, s.supplier_name, s.email_address, s.emailnumber, s.mobile, IFNULL(r.period, '') "
      "ORDER BY periodo DESC, r.supplier_id ASC LIMIT 500");
  if (!filas) return out;
  for (const auto& f : *filas)
    out.push_back(finRetencion{f["supplier_id"].integer(), f["n"].text(), emailDe(f), f["m"].text(),
                               f["periodo"].text(), f["c"].integer(), f["base"].real(), f["iva"].real(),
                               f["ret"].real()});
  return out;
}

json finSnapshotCxC(db::Executor& db, std::string_view hoy) {
  Recorrido r;
  for (const auto& f : finFacturasAbiertas(db, hoy, -1))
    r.agregar(f.CustomerID, f.Customer, f.Email, f.Mobile, f.Dias, f.Due);
  r.ordenar();
  // Windows compare the stored text unchanged.
  const std::string d30 = finFechaDias(hoy, -30), d60 = finFechaDias(hoy, -60);
  const char* kFacturado =
      "SELECT IFNULL(SUM(bolivares(total_amount, currency_code, exchange_rate)), 0) FROM invoice WHERE "
      "IFNULL(is_anulled, 0) = 0 AND IFNULL(is_draft, 'no') <> 'yes' AND "
      "SUBSTR(IFNULL(date, ''), 1, 10) >= ? AND SUBSTR(IFNULL(date, ''), 1, 10) < ?";
  // A collection at what it took off the receivable in bolívares (a row
  // written before that was kept: its amount at its invoice's rate).
#define KOVRA_COBRADO_BS                                                                                          \
  "SELECT IFNULL(SUM(COALESCE(d.receivable_bs, (SELECT bolivares(d.amount, i.currency_code, i.exchange_rate) FROM " \
  "invoice i WHERE i.invoice_id = d.invoice_id LIMIT 1), d.amount)), 0) FROM debt_collection d WHERE "
  const double facturado = sumaDe(db, kFacturado, {d30, hoy}), facturadoPrev = sumaDe(db, kFacturado, {d60, d30});
  const double cobrado = sumaDe(
      db, KOVRA_COBRADO_BS "SUBSTR(IFNULL(d.collection_date, ''), 1, 10) >= ?",
      {d30});
  const double cobradoPrev = sumaDe(db,
                                    KOVRA_COBRADO_BS "SUBSTR(IFNULL(d.collection_date, ''), 1, 10) >= ? AND "
                                    "SUBSTR(IFNULL(d.collection_date, ''), 1, 10) < ?",
                                    {d60, d30});
#undef KOVRA_COBRADO_BS
  const double dso = facturado > 0 ? round2(r.pendiente / facturado * 30) : 0;
  const double variacion = cobradoPrev > 0 ? round2((cobrado - cobradoPrev) / cobradoPrev * 100) : 0;
  // Customers with overdue balances.
  std::int64_t clientesVencidos = 0;
  for (const auto& p : r.partes)
    if (p.Vencido > 0.005) ++clientesVencidos;
  const auto [abiertas, criticas] = finContarAlertas(db, "cxc");
  // The lights.
  json luces = json::array();
  luces.push_back(luzVencido(r, "% del saldo con más de 30 días",
                             "El saldo vencido es el que ya se debía haber cobrado. Por encima del 20% del total, la "
                             "cobranza es el problema del mes."));
  luces.push_back(luz("Días de cobro (DSO)", fmt::format("{:.0f}", dso), estadoDe(dso, 45, 67.5), "días", 45,
                      "Cuánto tarda en volver el dinero facturado, medido contra lo facturado de los últimos 30 días."));
  luces.push_back(luz("Cobrado (30 días)", dosDecimales(cobrado), "ok", "% de variación vs 30 días previos", 0,
                      "Si baja, o se cobra peor o se facturó menos: conviene mirar las dos cosas antes de celebrar."));
  luces.push_back(luzConcentracion(r, "Con tres clientes concentrando una cuarta parte de la cartera, un problema de "
                                      "uno es un problema de todos."));
  // The common figures, then this side's own; keys are answered sorted.
  json out = cifrasDelRecorrido(r, kLadoCxC);
  out.update(json{{"dso_dias", dso},
              {"facturado_30", dosDecimales(facturado)},
              {"facturado_30_prev", dosDecimales(facturadoPrev)},
              {"cobrado_30", dosDecimales(cobrado)},
              {"cobrado_30_prev", dosDecimales(cobradoPrev)},
              {"cobrado_variacion", variacion},
              {"clientes", static_cast<std::int64_t>(r.partes.size())},
              {"clientes_vencidos", clientesVencidos},
              {"facturas_abiertas", r.documentos},
              {"facturas_vencidas", r.vencidos},
              {"mayor_deudor", r.partes.empty() ? "" : r.partes[0].Nombre},
              {"mayor_deudor_monto", r.partes.empty() ? "0.00" : dosDecimales(r.partes[0].Total)},
              {"semaforos", luces},
              {"alertas_abiertas", abiertas},
              {"alertas_criticas", criticas}});
  return out;
}

json finSnapshotCxP(db::Executor& db, std::string_view hoy) {
  Recorrido r;
  for (const auto& d : finDeudasProveedor(db, hoy, -1))
    r.agregar(d.SupplierID, d.Supplier, d.Email, d.Mobile, d.Dias, d.Due);
  r.ordenar();
  // 1. What was paid in the last 30 days, in bolívares: a purchase's payment
  // at what it took off the payable.
  const double pagado = sumaDe(db,
                               "SELECT IFNULL(SUM(CASE WHEN origin = 'pago_compra' THEN COALESCE(payable_bs, "
                               "paid_amount) ELSE paid_amount END), 0) FROM accounts_payable WHERE "
                               "IFNULL(CAST(payment_date AS CHAR), '') >= ?",
                               {finFechaDias(hoy, -30)});
  // 2. A group leaves the list only when its own reference is logged as sent.
  const auto enviadas = notify::finRefsEnviadas(db, "retencion_iva");
  json retenciones = json::array();
  double retenidoPendiente = 0;
  for (const auto& g : finRetenciones(db)) {
    if (enviadas.count(fmt::format("supplier:{}:{}", g.SupplierID, g.Periodo))) continue;
    retenidoPendiente += g.Retenido;
    retenciones.push_back(json{{"supplier_id", g.SupplierID}, {"supplier", g.Supplier}, {"period", g.Periodo},
                               {"comprobantes", g.N}, {"base", dosDecimales(g.Base)}, {"iva", dosDecimales(g.IVA)},
                               {"retenido", dosDecimales(g.Retenido)}, {"retenido_num", round2(g.Retenido)},
                               {"email", g.Email}, {"mobile", g.Movil}});
  }
  const auto pendientes = static_cast<std::int64_t>(retenciones.size());
  const auto [abiertas, criticas] = finContarAlertas(db, "cxp");
  // 3. The lights.
  json luces = json::array();
  luces.push_back(luz("Por pagar", dosDecimales(r.pendiente), "ok", "saldo vivo", 0,
                      "Lo que hay que pagar hoy: documentos de compra con saldo más servicios y gastos registrados."));
  luces.push_back(luzVencido(r, "% del total con más de 30 días",
                             "Deuda con más de 30 días de antigüedad. Aquí no se pierde el cliente: se pierde el crédito "
                             "con el proveedor."));
  luces.push_back(luz("Retenciones sin enviar", std::to_string(pendientes),
                      estadoDe(static_cast<double>(pendientes), 1, 5), "comprobantes", -1,
                      "Comprobantes de retención de IVA registrados que todavía no se le han enviado al proveedor. Es "
                      "dinero suyo en manos de la empresa: mientras no los reciba, no puede descontar su crédito."));
  luces.push_back(luzConcentracion(r, "Con tres proveedores concentrando una cuarta parte de la deuda, una "
                                      "negociación de precio se vuelve urgente."));
  json out = cifrasDelRecorrido(r, kLadoCxP);
  out.update(json{{"documentos_abiertos", r.documentos},
              {"documentos_vencidos", r.vencidos},
              {"proveedores", static_cast<std::int64_t>(r.partes.size())},
              {"pagado_30", dosDecimales(pagado)},
              {"retenciones_pendientes", pendientes},
              {"retenciones_monto", dosDecimales(retenidoPendiente)},
              {"retenciones", retenciones},
              {"semaforos", luces},
              {"alertas_abiertas", abiertas},
              {"alertas_criticas", criticas}});
  return out;
}

}  // namespace kovra::web
