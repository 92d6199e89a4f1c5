// Purchases: every door reads its input into a DocumentoCompra and
// registrarCompra submits it as the command "compras.compra"; the
// orchestrator's single writer records it in the command's transaction.
// Everything the purchase checks (the supplier, the lines, duplicates) is
// read in that same transaction, so what was checked is what the purchase is
// written against, and a refusal anywhere leaves nothing behind. The
// comments number the writes' steps: 9 the duplicate check, 11-21 the writes
// (escribirCompraTx), whose legs and vouchers (17-19) come from
// asientosDeCompra.
#include "interfaces/web/purchasing/purchase.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/formulario_comando.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/settings.h"
#include "interfaces/web/frame/unavez.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/purchasing/purchase_fingerprint.h"
#include "interfaces/web/purchasing/purchase_inbox.h"
#include "interfaces/web/purchasing/purchase_lines.h"
#include "interfaces/web/purchasing/purchasing.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/http/response.h"
#include "lib/logger/logger.h"
#include "services/audit/chain.h"
#include "lib/json/json.h"

namespace kovra::web {

namespace {

// A form id: the trimmed text as a whole decimal integer, else 0 ("+1" is
// not one).
std::int64_t enteroBase10(std::string_view text) { return enteroExacto(trimView(text)).value_or(0); }

// The first payment method as sent; no method at all counts as "0" (credit).
const std::string& primerMetodo(const CompraLeida& c) {
  static const std::string credito = "0";
  return c.metodos.empty() ? credito : c.metodos.front();
}

}  // namespace

// ---------------------------------------------------------------- 1. reading and checking

namespace {

// The RIF a purchase is stored and fingerprinted with: the one the form
// sends, else its supplier's, as the purchase screen fills it in, so every
// door stores the same row and fingerprint. nullopt: no such supplier.
Result<std::optional<std::string>> rifDeCompra(db::Executor& q, std::int64_t supplierID, const std::string& delFormulario) {
  ASSIGN_OR_RETURN(auto fila, q.queryRow("SELECT COALESCE(rif, '') AS rif FROM supplier_information WHERE supplier_id = ?",
                                         {supplierID}));
  if (!fila) return std::optional<std::string>{};
  return std::optional<std::string>(trim(delFormulario).empty() ? trim((*fila)["rif"].text()) : delFormulario);
}

}  // namespace

Result<CompraLeida> leerCompraTx(Server& s, db::Tx& tx, const DocumentoCompra& doc) {
  CompraLeida c;
  // The supplier must exist: read in the transaction, so a supplier deleted
  // meanwhile is never written against.
  c.supplierID = doc.supplierID;
  if (c.supplierID <= 0) return rechazo("Proveedor inválido");
  ASSIGN_OR_RETURN(const auto conRif, rifDeCompra(tx, c.supplierID, doc.rif));
  if (!conRif) return rechazo("Proveedor inválido");
  const std::string& rif = *conRif;
  if (doc.lineas.empty()) return rechazo("Agregue al menos un producto");
  c.metodos = doc.metodos;
  for (double m : doc.pagos) c.pagos.push_back(round2(m));
  ASSIGN_OR_RETURN(c.roles, predefineAccountTx(s, tx));
  auto lines = renglonesDeCompra(tx, doc);
  if (!lines) return std::unexpected(rechazoPor(lines.error(), {}, 400));
  if (auto st = resolverDestinosCompra(tx, c.roles, *lines); !st) return std::unexpected(rechazoPor(st.error(), {}, 400));
  // The figures the document leaves out are worked out from its lines, and
  // all of them must agree.
  auto cifras = totalesDeCompra(*lines, doc);
  if (!cifras) return std::unexpected(rechazoPor(cifras.error(), {}, 400));
  c.lineas = std::move(*lines);
  c.total = cifras->total;
  c.pagado = cifras->pagado;
  c.debe = cifras->debe;
  c.iva = cifras->iva;
  c.descuento = cifras->descuento;
  c.descuentoTotal = cifras->totalDescuento;
  c.kind = CompraKind(doc.kind);
  c.control = trim(doc.control);
  c.factura = trim(doc.factura);
  if (c.kind == "factura" && c.factura.empty() && c.iva > 0)
    return rechazo(
        "Esta compra va clasificada como FACTURA y trae IVA, pero no tiene número de factura del proveedor: sin el "
        "número no hay crédito fiscal que declarar ni retención que respaldar. Escríbalo, o clasifíquela como nota "
        "de entrega / orden de compra si todavía no llegó la factura.");
  // The fingerprint takes the RIF as sent; the header stores it normalised.
  c.hash = hashDeCompra(c.supplierID, rif, c.kind, c.control, c.factura, c.total, compraLineasDeDocumento(doc));
  c.rif = NormalizeRIF(rif);
  c.fecha = trim(doc.fecha).empty() ? today(s) : trim(doc.fecha);
  c.notas = doc.notas;
  c.almacen = trim(doc.almacen);
  if (c.almacen.empty()) c.almacen = "WH-MAIN";
  c.moneda = trim(doc.moneda);
  if (c.moneda.empty()) c.moneda = "VES";
  return c;
}

namespace {

// The day's dollar rate a purchase of `moneda` is stored with, 0 when the
// day has none; a purchase in another currency than bolívares needs one.
Result<double> tasaDeCompra(Server& s, db::Executor& q, std::string_view moneda, std::string_view fecha) {
  double tasa = 0;
  if (moneda == "VES" || moneda == "USD")
    if (auto t = ObtenerTasaHoy(s, q, std::string(fecha), "USD"); t && t->tasa > 0) tasa = t->tasa;
  // The books are in bolívares: a purchase in another currency reaches them
  // at its rate, and without one it has no bolívar worth to post.
  if (!esMonedaLocal(moneda) && !(tasa > 0))
    return rechazo(
        fmt::format("No hay tasa de cambio del día {}: registre la tasa antes de comprar en {}", fechaVe(fecha),
                    signoMoneda(moneda)),
        409);
  return tasa;
}

}  // namespace

Result<CifrasDocumentoCompra> cifrasDeCompraEnCurso(Server& s, db::Executor& q, const DocumentoCompra& doc) {
  auto lineas = renglonesEnCurso(q, doc);
  auto cifras = totalesDeCompra(lineas, doc);
  if (!cifras) return std::unexpected(rechazoPor(cifras.error(), {}, 400));
  CifrasDocumentoCompra c = std::move(*cifras);
  c.moneda = trim(doc.moneda).empty() ? std::string("VES") : trim(doc.moneda);
  const std::string fecha = trim(doc.fecha).empty() ? today(s) : trim(doc.fecha);
  ASSIGN_OR_RETURN(c.tasa, tasaDeCompra(s, q, c.moneda, fecha));
  c.totalUSD = importeUSDCompra(c.moneda, c.total, c.tasa);
  c.totalBs = esMonedaLocal(c.moneda) ? c.total : bolivaresDe(c.total, c.moneda, c.tasa);
  return c;
}

// ---------------------------------------------------------------- 2. the arithmetic

PagoCompra pagoDeCompra(const CompraLeida& c) {
  PagoCompra p;
  if (const std::string& m = primerMetodo(c); m != "0") {
    p.isCredit = 0;
    const std::int64_t pt = enteroBase10(m);
    p.paymentType = pt < 1 ? 1 : static_cast<int>(pt);
  }
  return p;
}

bool pagaConMetodos(const CompraLeida& c) { return !c.pagos.empty() && primerMetodo(c) != "0"; }

double importeUSDCompra(std::string_view moneda, double total, double tasa) {
  if (moneda == "VES") return (total > 0 && tasa > 0) ? round2(total / tasa) : 0;
  if (moneda == "USD") return total;
  return 0;
}

IvaBsDocumento ivaBsDeCompra(const CompraLeida& c, double tasa) {
  // The lines of each rate, as the purchase book groups them: a line with a
  // VAT amount, by its percent.
  std::vector<RenglonIva> conIva;
  for (const auto& l : c.lineas)
    if (l.VatV != 0) conIva.push_back({l.VatP, l.Total, l.VatV});
  const auto tasas = kovra::ivaPorTasa(conIva).tasas;
  const auto bs = [&](double x) { return bolivaresDe(x, c.moneda, tasa); };
  IvaBsDocumento out;
  double sobreBases = 0;
  for (const auto& t : tasas) sobreBases += t.iva;
  const bool convierte = !esMonedaLocal(c.moneda) && tasa > 0;
  if (convierte && std::fabs(round2(sobreBases) - round2(c.iva)) <= 0.01 + 1e-7) {
    for (const auto& t : tasas) out.sumar(t.pct, ivaDeTasaEnBolivares(t.pct, t.base, 0, c.moneda, tasa).iva);
    return out;
  }
  for (const auto& t : tasas) out.sumar(t.pct, bs(t.enRenglones));
  out.total = bs(round2(c.iva));
  return out;
}

double redondeoDeCompra(const CompraLeida& c, double tasa, const IvaBsDocumento& ivaBs) {
  if (esMonedaLocal(c.moneda) || !(tasa > 0)) return 0;
  const auto bs = [&](double x) { return bolivaresDe(x, c.moneda, tasa); };
  // The lines grouped as the purchase book reads them: without VAT (exempt),
  // at 8 %, at the general rate, and the additional rates together.
  double exento = 0, a8 = 0, a16 = 0, adicional = 0, renglones = 0;
  for (const auto& l : c.lineas) {
    renglones += l.Total;
    const double pct = round2(l.VatP);
    if (l.VatV == 0) exento += l.Total;
    else if (pct == 8) a8 += l.Total;
    else if (pct == 16 || pct == 0) a16 += l.Total;
    else adicional += l.Total;
  }
  const double partes = ivaBs.total + bs(round2(exento)) + bs(round2(a8)) + bs(round2(a16)) + bs(round2(adicional)) +
                        bs(round2(c.total - c.iva - renglones));
  return round2(bs(c.total) - partes);
}

CompraLeida compraEnBolivares(const CompraLeida& c, double tasa, const IvaBsDocumento& ivaBs) {
  CompraLeida b = c;
  const auto bs = [&](double x) { return bolivaresDe(x, c.moneda, tasa); };
  b.total = bs(c.total);
  b.pagado = bs(c.pagado);
  b.debe = bs(c.debe);
  b.iva = ivaBs.total;
  for (auto& x : b.pagos) x = bs(x);
  return b;
}

std::vector<double> basesDeRenglones(const CompraLeida& c) {
  double base = round2(c.total - c.iva);
  if (base < 0) base = 0;
  std::vector<double> totales;
  for (const auto& l : c.lineas) totales.push_back(l.Total);
  return repartirImporte(totales, base);
}

AsientosCompra asientosDeCompra(const CompraLeida& c, const CuentasCompra& cuentas) {
  AsientosCompra a;
  // 17 The base (total less VAT, never below 0) is split over the lines in
  // proportion to their totals, so the purchase's discount is spread too;
  // legs are never merged, not even for lines of one account.
  const auto partes = basesDeRenglones(c);
  for (std::size_t i = 0; i < c.lineas.size(); ++i)
    if (partes[i] > 0) a.debitos.emplace_back(c.lineas[i].Destino.Cuenta, partes[i]);
  if (c.iva > 0) a.debitos.emplace_back(c.roles.PurchaseVatCode, c.iva);
  // 18 Credit legs: the supplier's of the whole total when the first method
  // is credit; else one per payment method (its account, cash when it has
  // none) and the supplier's of what is owed; without payment rows, cash of
  // the paid amount and the supplier's of what is owed.
  auto proveedor = [&](double x) { a.creditos.push_back({cuentas.proveedor, x, "JV", 4, cuentas.subcode}); };
  if (!c.pagos.empty() && primerMetodo(c) == "0") {
    proveedor(c.total);
  } else if (!c.pagos.empty()) {
    for (std::size_t i = 0; i < c.metodos.size(); ++i) {
      const double x = i < c.pagos.size() ? c.pagos[i] : 0;
      const std::int64_t cta = i < cuentas.metodos.size() ? cuentas.metodos[i] : 0;
      a.creditos.push_back({cta > 0 ? cta : c.roles.CashCode, x, "DV", 0, std::nullopt});
    }
    if (c.debe > 0) proveedor(c.debe);
  } else if (c.total > 0) {
    if (c.pagado > 0) a.creditos.push_back({c.roles.CashCode, c.pagado, "DV", 0, std::nullopt});
    if (c.debe > 0) proveedor(c.debe);
  }
  // 19 Each credit leg above 0 is one voucher whose rows split it over the
  // debit legs in proportion, to the cent.
  if (a.debitos.empty()) return a;
  std::vector<double> pesos;
  for (const auto& d : a.debitos) pesos.push_back(d.second);
  for (const auto& cr : a.creditos) {
    if (!(cr.Importe > 0)) continue;
    const auto reparto = repartirImporte(pesos, cr.Importe);
    VoucherCompra v{cr, {}};
    for (std::size_t i = 0; i < a.debitos.size(); ++i)
      if (reparto[i] != 0) v.filas.emplace_back(a.debitos[i].first, reparto[i]);
    a.vouchers.push_back(std::move(v));
  }
  return a;
}

// ---------------------------------------------------------------- duplicates

std::optional<nlohmann::json> compraYaRegistradaTx(Server& s, db::Tx& tx, const CompraLeida& c,
                                                   const OrigenCompra& o) {
  // 9 The duplicate check and its audit row both go through the command's
  // transaction: the audit service's own transaction would wait on this
  // one's write lock.
  auto hallada = compraExistente(tx, c.hash, c.supplierID, c.control, c.factura, c.kind);
  if (!hallada) return std::nullopt;
  const std::string registro = std::to_string((*hallada)["purchase_id"].get<std::int64_t>());
  nlohmann::ordered_json nuevo{{"supplier_id", c.supplierID}, {"chalan_no", c.factura}, {"control_no", c.control},
                               {"document_kind", c.kind},     {"total", c.total}};
  audit::FilaAuditoria fila{o.usuario, o.ip, "duplicate_blocked", "Compras", "product_purchase", registro, "",
                            nuevo.dump()};
  if (auto a = audit::appendAuditTx(tx, claveAuditoria(s), fila, now(s)); !a)
    KLOG("compras: no se pudo registrar el duplicado bloqueado: {}", a.error().message());
  return hallada;
}

// ---------------------------------------------------------------- 3. the writes

namespace {

// Rows per INSERT of the purchase's lines: far under SQLite's limit on bound
// values (17 per row), and few distinct statement texts for the cache.
constexpr std::size_t kRenglonesPorInsercion = 100;

Status insertarRenglonesTx(db::Tx& tx, std::int64_t numero, const std::vector<renglonCompra>& lineas) {
  for (std::size_t desde = 0; desde < lineas.size(); desde += kRenglonesPorInsercion) {
    const std::size_t n = std::min(kRenglonesPorInsercion, lineas.size() - desde);
    std::string sql =
        "INSERT INTO product_purchase_details (purchase_detail_id, purchase_id, product_id, quantity, rate, batch_id, "
        "expiry_date, total_amount, discount, discount_amnt, vat_amnt_per, vat_amnt, status, item_type, coa_id, "
        "warehouse_id, concept) VALUES ";
    db::Args args;
    args.reserve(n * 16);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& l = lineas[desde + i];
      sql += i ? ", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?)"
               : "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?)";
      for (db::Value v : {db::Value(generator(15)), db::Value(numero), db::Value(l.ProductID), db::Value(l.Qty),
                          db::Value(l.Rate), db::Value(l.Batch),
                          l.Expiry.empty() ? db::Value() : db::Value(l.Expiry), db::Value(l.Total),
                          db::Value(l.DiscP), db::Value(l.Disc), db::Value(l.VatP), db::Value(l.VatV),
                          db::Value(l.Tipo),
                          (l.Tipo == "servicio" && l.Destino.Cuenta > 0) ? db::Value(l.Destino.Cuenta) : db::Value(),
                          db::Value(l.Destino.MueveStock ? l.Almacen : std::string()), db::Value(l.Concepto)})
        args.push_back(std::move(v));
    }
    auto ins = tx.exec(sql, args);
    if (!ins) return std::unexpected(ins.error());
  }
  return {};
}

// 18b Money paid from a bank's account leaves that bank's book too, so the
// book keeps agreeing with the bank's ledger head.
Status retirosBancariosTx(Server& s, db::Tx& tx, const AsientosCompra& asientos, std::int64_t numero,
                          std::string_view fecha, std::string_view usuario) {
  if (asientos.debitos.empty()) return {};
  for (const auto& cr : asientos.creditos) {
    if (cr.Vtype != "DV" || !(cr.Importe > 0)) continue;
    ASSIGN_OR_RETURN(auto banco,
                     tx.scalar("SELECT b.bank_id FROM acc_coa a JOIN bank_information b ON b.bank_id = a.bank_id "
                               "WHERE a.HeadCode = ? AND a.bank_id IS NOT NULL AND a.bank_id <> '' ORDER BY b.id "
                               "LIMIT 1",
                               {cr.Cuenta}));
    if (!banco) continue;
    TRY_VOID(tx.exec("INSERT INTO bank_transaction (bank_id, date, transaction_type, amount, reference, description, "
                     "created_by, created_at) VALUES (?,?,?,?,?,?,?,?)",
                     {banco->text(), fecha, "withdraw", cr.Importe, fmt::format("PUR-{}", numero),
                      fmt::format("Pago de compra #{}", numero), usuario, now(s)}));
  }
  return {};
}

// 19 The vouchers, pending, every row dated `fecha`; their numbers, in
// order.
Result<std::vector<std::string>> escribirVouchersTx(db::Tx& tx, const AsientosCompra& asientos, const std::string& referencia,
                                                    const std::string& fecha, std::string_view usuario) {
  std::vector<std::string> vouchers;
  for (const auto& v : asientos.vouchers) {
    ASSIGN_OR_RETURN(std::string vno, nextVoucherNoTx(tx, v.credito.Vtype));
    // A voucher's rows in one statement, before the next voucher takes its
    // number (the numbering reads the latest row of the type).
    std::vector<VoucherRow> filas;
    for (const auto& [cuentaDebito, importe] : v.filas) {
      VoucherRow& row = filas.emplace_back();
      row.VNo = vno;
      row.Vtype = v.credito.Vtype;
      row.ReferenceNo = referencia;
      row.VDate = fecha;
      row.COAID = cuentaDebito;
      row.RevCodde = v.credito.Cuenta;
      row.Narration = "Comprobante de compra";
      row.LedgerComment = "Compra al proveedor";
      row.Debit = importe;
      row.SubType = v.credito.SubType;
      row.SubCode = v.credito.SubCode;
    }
    TRY_VOID(insertarFilasVoucherTx(tx, usuario, filas));
    vouchers.push_back(std::move(vno));
  }
  return vouchers;
}

// 20 The stock entry of each line that moves stock, with the catalogue row
// read with the lines (a line without one gets the inventory's own lookup
// and its refusal). Each enters at the bolívar base its voucher debits
// (`bases`, by line), so the kardex's value of the entry is the ledger's;
// the catalogue cost of each product bought becomes its new average.
Status entradasDeStockTx(db::Tx& tx, std::int64_t numero, std::string_view fecha,
                         const std::vector<renglonCompra>& lineas, const std::vector<double>& bases) {
  std::set<std::int64_t> comprados;
  for (std::size_t i = 0; i < lineas.size(); ++i) {
    const auto& l = lineas[i];
    if (!l.Destino.MueveStock) continue;
    const double costoBs = l.Qty > 0 && i < bases.size() ? bases[i] / l.Qty : 0;
    std::int64_t interno = l.ProductoInterno;
    if (interno == 0)
      TRY_VOID(insertarMovimientoCompra(tx, l.ProductID, l.Almacen, numero, fecha, l.Qty, l.Rate, costoBs));
    else
      TRY_VOID(insertarMovimientoValoradoTx(tx, "purchase", interno, l.Almacen, "purchase", numero, l.Qty, l.Rate,
                                            costoBs, fmt::format("PUR-{}", numero), fecha));
    if (interno == 0) interno = idInternoProducto(tx, l.ProductID);
    comprados.insert(interno);
  }
  for (std::int64_t id : comprados) TRY_VOID(costoDeCatalogoTx(tx, id, ""));
  return {};
}

// The supplier's last price of every product bought (services aside), as
// text with two decimals: the rows that exist are updated in one statement
// and the missing ones inserted in another. A product on two lines keeps the
// later line's price, as writing the lines one by one would leave it. Like
// the price itself, a failure here does not stop the purchase.
void preciosDelProveedorTx(db::Tx& tx, std::int64_t supplierID, const std::vector<renglonCompra>& lineas) {
  std::vector<std::pair<std::string, std::string>> precios;  // product, price; in the order first bought
  for (const auto& l : lineas) {
    if (l.ProductID.empty() || l.Tipo == "servicio") continue;
    std::string precio = fmt::format("{:.2f}", l.Rate);
    auto it = std::find_if(precios.begin(), precios.end(), [&](const auto& p) { return p.first == l.ProductID; });
    if (it == precios.end())
      precios.emplace_back(l.ProductID, std::move(precio));
    else
      it->second = std::move(precio);
  }
  for (std::size_t desde = 0; desde < precios.size(); desde += kRenglonesPorInsercion) {
    const std::size_t n = std::min(kRenglonesPorInsercion, precios.size() - desde);
    const auto tramo = std::span(precios).subspan(desde, n);
    std::string lista;
    db::Args args{supplierID};
    for (std::size_t i = 0; i < n; ++i) {
      lista += i ? ", ?" : "?";
      args.emplace_back(tramo[i].first);
    }
    std::set<std::string> existen;
    bool leidos = true;
    // The set keeps each product once (no DISTINCT: it would sort in a
    // temporary table).
    if (auto rows = tx.query(
            "SELECT product_id FROM supplier_product WHERE supplier_id = ? AND product_id IN (" + lista + ")", args))
      for (const auto& r : *rows) existen.insert(r["product_id"].text());
    else
      leidos = false;  // then every product is taken as present: updated, none inserted
    std::string casos, enLista, valores;
    db::Args actualizar, insertar;
    std::vector<std::string> actualizados;
    for (const auto& [producto, precio] : tramo) {
      if (!leidos || existen.count(producto)) {
        casos += " WHEN ? THEN ?";
        actualizar.emplace_back(producto);
        actualizar.emplace_back(precio);
        actualizados.push_back(producto);
      } else {
        valores += valores.empty() ? "(?, '', ?, ?)" : ", (?, '', ?, ?)";
        insertar.emplace_back(producto);
        insertar.emplace_back(supplierID);
        insertar.emplace_back(precio);
      }
    }
    if (!actualizados.empty()) {
      actualizar.emplace_back(supplierID);
      for (const auto& producto : actualizados) {
        enLista += enLista.empty() ? "?" : ", ?";
        actualizar.emplace_back(producto);
      }
      (void)tx.exec("UPDATE supplier_product SET supplier_price = CASE product_id" + casos +
                        " END WHERE supplier_id = ? AND product_id IN (" + enLista + ")",
                    actualizar);
    }
    if (!valores.empty())
      (void)tx.exec("INSERT INTO supplier_product (product_id, products_model, supplier_id, supplier_price) VALUES " +
                        valores,
                    insertar);
  }
}

}  // namespace

Result<RespuestaCompra> escribirCompraTx(Server& s, db::Tx& tx, const CompraLeida& c, const OrigenCompra& o) {
  // 11. The purchase's number.
  ASSIGN_OR_RETURN(auto maxNum, tx.scalar("SELECT COALESCE(MAX(purchase_id), 0) FROM product_purchase"));
  const std::int64_t numero = (maxNum ? maxNum->integer() : 0) + 1;
  // 12. The payment.
  const PagoCompra pago = pagoDeCompra(c);
  // 13 The official rate of the purchase's day. A day without a rate gives
  // rate 0 and no dollar figure: an invented rate of 1 would state the
  // bolívares as dollars.
  ASSIGN_OR_RETURN(const double tasa, tasaDeCompra(s, tx, c.moneda, c.fecha));
  // 14. The purchase's row, with the input VAT it keeps in bolívares. Only
  // a supplier's invoice gives VAT credit: the VAT a delivery note (or any
  // other document) carries is part of what the goods cost, so it keeps no
  // bolívar VAT and posts none to the input VAT account.
  const bool daCredito = c.kind == "factura";
  const IvaBsDocumento ivaBs = daCredito ? ivaBsDeCompra(c, tasa) : IvaBsDocumento{};
  auto ins = tx.exec(
      "INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, due_amount, "
      "total_discount, invoice_discount, total_vat_amnt, purchase_date, purchase_details, status, payment_type, "
      "is_credit, control_no, supplier_rif, warehouse_id, currency_code, exchange_rate, total_amount_usd, "
      "document_kind, purchase_hash, vat_bs, vat_8_bs, vat_additional_bs) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {numero, c.factura, c.supplierID, c.total, c.pagado, c.debe, c.descuento, c.descuentoTotal, c.iva, c.fecha,
       c.notas, pago.paymentType, pago.isCredit, c.control, c.rif.empty() ? db::Value() : db::Value(c.rif),
       c.almacen, c.moneda, tasa, importeUSDCompra(c.moneda, c.total, tasa), c.kind, c.hash, ivaBs.total,
       ivaBs.reducida, ivaBs.adicional});
  if (!ins) {
    // The unique key on the fingerprint is the last guard.
    if (compraEsDuplicadoDeClave(&ins.error()))
      if (auto hallada = compraExistente(tx, c.hash, c.supplierID, c.control, c.factura, c.kind))
        return RespuestaCompra{(*hallada)["purchase_id"].get<std::int64_t>(), std::move(hallada)};
    return std::unexpected(ins.error());
  }
  // 15. The supplier's account.
  ASSIGN_OR_RETURN(auto cuenta, cuentaProveedorTx(s, tx, c.supplierID, o.usuario));
  // 16. VAT needs its account.
  if (daCredito && c.iva > 0 && c.roles.PurchaseVatCode == 0)
    return rechazo(
        "La compra tiene IVA y no hay cuenta de IVA crédito fiscal asignada. Asígnela en Configuración → Cuentas por "
        "defecto (papel «IVA crédito fiscal (compras)»).");
  // 17-19 The legs and vouchers, once the accounts they post to are known.
  CuentasCompra cuentas;
  cuentas.proveedor = cuenta.HeadCode;
  if (cuenta.SubcodeOK) cuentas.subcode = cuenta.SubcodeID;
  if (pagaConMetodos(c))
    for (const auto& m : c.metodos) {
      auto row = tx.scalar("SELECT coa_id FROM payment_method WHERE id = ? AND is_active = 1", {enteroBase10(m)});
      cuentas.metodos.push_back(row && *row ? (*row)->integer() : 0);
    }
  const CompraLeida enBolivares = compraEnBolivares(c, tasa, ivaBs);
  const AsientosCompra asientos = asientosDeCompra(enBolivares, cuentas);
  const std::string referencia = std::to_string(numero);
  // 18b
  TRY_VOID(retirosBancariosTx(s, tx, asientos, numero, c.fecha, o.usuario));
  // 19
  ASSIGN_OR_RETURN(auto vouchers, escribirVouchersTx(tx, asientos, referencia,
                                                     o.fechaAsientos.empty() ? c.fecha : o.fechaAsientos, o.usuario));
  // 19b. The conversion's cents the purchase book states apart leave the
  // lines for the rounding account, line by line as the base was split, so
  // each line's ledger is its stock entry's worth.
  std::vector<double> bases = basesDeRenglones(enBolivares);
  if (const double r = daCredito && c.roles.RoundingCode != 0 ? redondeoDeCompra(c, tasa, ivaBs) : 0; r != 0) {
    CompraLeida sinRedondeo = enBolivares;
    sinRedondeo.total = round2(sinRedondeo.total - r);
    const std::vector<double> ajustadas = basesDeRenglones(sinRedondeo);
    ASSIGN_OR_RETURN(std::string vno, nextVoucherNoTx(tx, "JV"));
    std::vector<VoucherRow> filas;
    for (std::size_t i = 0; i < c.lineas.size() && i < bases.size(); ++i) {
      const double parte = round2(bases[i] - ajustadas[i]);
      if (parte == 0) continue;
      VoucherRow& row = filas.emplace_back();
      row.VNo = vno;
      row.Vtype = "JV";
      row.ReferenceNo = referencia;
      row.VDate = o.fechaAsientos.empty() ? c.fecha : o.fechaAsientos;
      row.COAID = parte > 0 ? c.roles.RoundingCode : c.lineas[i].Destino.Cuenta;
      row.RevCodde = parte > 0 ? c.lineas[i].Destino.Cuenta : c.roles.RoundingCode;
      row.Narration = "Redondeo por conversión de moneda";
      row.LedgerComment = "Céntimos entre el total convertido y sus bases e IVA convertidos uno a uno";
      row.Debit = std::fabs(parte);
      row.SubType = 1;
    }
    if (!filas.empty()) {
      TRY_VOID(insertarFilasVoucherTx(tx, o.usuario, filas));
      vouchers.push_back(std::move(vno));
    }
    bases = ajustadas;
  }
  // 20. Lines, stock entries and prices.
  TRY_VOID(insertarRenglonesTx(tx, numero, c.lineas));
  TRY_VOID(entradasDeStockTx(tx, numero, c.fecha, c.lineas, bases));
  preciosDelProveedorTx(tx, c.supplierID, c.lineas);
  // 21 Only this purchase's own vouchers are approved: the reference number
  // is shared with other kinds of documents, so the purchase approves each
  // voucher number it took rather than everything pending under it.
  if (settingsOfTenant(s, o.empresa)->Web.IsAutoapprove == 1)
    if (auto ap = aprobarVouchersTx(tx, vouchers, o.usuario); !ap)
      return std::unexpected(rechazoPor(ap.error(), "La compra se guardó pero sus asientos no se autoaprobaron: ", 409));
  return RespuestaCompra{numero, std::nullopt};
}

Result<RespuestaCompra> registrarCompraTx(Server& s, db::Tx& tx, const CompraLeida& compra, const OrigenCompra& o) {
  if (auto hallada = compraYaRegistradaTx(s, tx, compra, o))
    return RespuestaCompra{(*hallada)["purchase_id"].get<std::int64_t>(), std::move(hallada)};
  return escribirCompraTx(s, tx, compra, o);
}

std::string respuestaCompraJSON(const RespuestaCompra& r) {
  if (r.duplicada) return mustJSON(compraDuplicadaRespuesta(*r.duplicada));
  // 22. Answer.
  return mustJSON(nlohmann::ordered_json{{"status", 1}, {"msg", "Compra registrada"}, {"purchase_id", r.purchaseID}});
}

nlohmann::json respuestaCompra(const RespuestaCompra& r) {
  if (r.duplicada) return compraDuplicadaRespuesta(*r.duplicada);
  return nlohmann::json{{"status", 1}, {"msg", "Compra registrada"}, {"purchase_id", r.purchaseID}};
}

void escribirRespuestaCompra(http::Response& w, const RespuestaCompra& r) {
  w.setHeader("Content-Type", "application/json");
  w.write(respuestaCompraJSON(r));
}

namespace {

using nlohmann::json;

json opcional(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }
std::optional<double> opcionalDe(const json& o, const char* k) {
  auto it = o.find(k);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

json documentoCompraJSON(const DocumentoCompra& d) {
  json lineas = json::array();
  for (const auto& l : d.lineas)
    lineas.push_back({{"producto", l.producto}, {"concepto", l.concepto}, {"tipo", l.tipo}, {"almacen", l.almacen},
                      {"cuenta", l.cuenta}, {"cantidad", l.cantidad}, {"precio", l.precio},
                      {"descuentoPct", l.descuentoPct}, {"descuento", opcional(l.descuento)},
                      {"total", opcional(l.total)}, {"ivaPct", opcional(l.ivaPct)}, {"iva", opcional(l.iva)},
                      {"lote", l.lote}, {"vencimiento", l.vencimiento}});
  return {{"supplierID", d.supplierID}, {"rif", d.rif}, {"kind", d.kind}, {"factura", d.factura},
          {"control", d.control}, {"fecha", d.fecha}, {"notas", d.notas}, {"almacen", d.almacen},
          {"moneda", d.moneda}, {"lineas", std::move(lineas)}, {"metodos", d.metodos}, {"pagos", d.pagos},
          {"descuento", d.descuento}, {"iva", opcional(d.iva)}, {"total", opcional(d.total)},
          {"totalDescuento", opcional(d.totalDescuento)}, {"pagado", opcional(d.pagado)},
          {"debe", opcional(d.debe)}};
}

Result<DocumentoCompra> documentoCompraDeJSON(const json& o) {
  if (!o.is_object()) return fail("El documento de la compra del diario no se pudo leer");
  try {
    DocumentoCompra d;
    d.supplierID = o.value("supplierID", std::int64_t{0});
    d.rif = o.value("rif", "");
    d.kind = o.value("kind", "");
    d.factura = o.value("factura", "");
    d.control = o.value("control", "");
    d.fecha = o.value("fecha", "");
    d.notas = o.value("notas", "");
    d.almacen = o.value("almacen", "");
    d.moneda = o.value("moneda", "");
    d.metodos = o.value("metodos", std::vector<std::string>{});
    d.pagos = o.value("pagos", std::vector<double>{});
    d.descuento = o.value("descuento", 0.0);
    d.iva = opcionalDe(o, "iva");
    d.total = opcionalDe(o, "total");
    d.totalDescuento = opcionalDe(o, "totalDescuento");
    d.pagado = opcionalDe(o, "pagado");
    d.debe = opcionalDe(o, "debe");
    for (const auto& x : o.value("lineas", json::array())) {
      RenglonDocumentoCompra l;
      l.producto = x.value("producto", "");
      l.concepto = x.value("concepto", "");
      l.tipo = x.value("tipo", "");
      l.almacen = x.value("almacen", "");
      l.cuenta = x.value("cuenta", std::int64_t{0});
      l.cantidad = x.value("cantidad", 0.0);
      l.precio = x.value("precio", 0.0);
      l.descuentoPct = x.value("descuentoPct", 0.0);
      l.descuento = opcionalDe(x, "descuento");
      l.total = opcionalDe(x, "total");
      l.ivaPct = opcionalDe(x, "ivaPct");
      l.iva = opcionalDe(x, "iva");
      l.lote = x.value("lote", "");
      l.vencimiento = x.value("vencimiento", "");
      d.lineas.push_back(std::move(l));
    }
    return d;
  } catch (const json::exception&) {
    return fail("El documento de la compra del diario no se pudo leer");
  }
}

namespace {

// The parameters of "compras.compra": who submitted which document for which
// company. Records journalled before purchases were typed carry the page's
// form instead ("Form"), read by the page's reader.
struct ParamsCompra {
  std::string tenant, userID, userLevel, createBy, ip;
  DocumentoCompra doc;
};

std::string paramsCompraJSON(const ParamsCompra& p) {
  return mustJSON(json{{"Tenant", p.tenant}, {"UserID", p.userID}, {"UserLevel", p.userLevel},
                       {"CreateBy", p.createBy}, {"IP", p.ip}, {"Documento", documentoCompraJSON(p.doc)}});
}

Result<ParamsCompra> leerParamsCompra(std::string_view texto) {
  const json o = kovra::json::parseOrDiscarded(texto);
  if (!o.is_object() || !o.contains("Documento")) {
    ASSIGN_OR_RETURN(const FormularioComando f, leerFormularioComando(texto, "de la compra"));
    ASSIGN_OR_RETURN(DocumentoCompra doc, leerDocumentoCompra(f.Form));
    return ParamsCompra{f.Tenant, f.UserID, f.UserLevel, f.CreateBy, f.IP, std::move(doc)};
  }
  ASSIGN_OR_RETURN(DocumentoCompra doc, documentoCompraDeJSON(o["Documento"]));
  const auto texto_ = [&](const char* k) { return o.contains(k) && o[k].is_string() ? o[k].get<std::string>() : ""; };
  return ParamsCompra{texto_("Tenant"), texto_("UserID"), texto_("UserLevel"), texto_("CreateBy"), texto_("IP"),
                      std::move(doc)};
}

// The figures a document comes to, for its fingerprint: the contract's own
// working on the company's data, else what the document says.
double totalDeDocumento(db::Executor& q, const DocumentoCompra& doc) {
  auto lineas = renglonesEnCurso(q, doc);
  if (auto c = totalesDeCompra(lineas, doc)) return c->total;
  return round2(doc.total.value_or(0));
}

}  // namespace

std::string claveComandoCompra(std::string_view userID, const DocumentoCompra& doc) {
  std::string datos(userID);
  datos += '|';
  datos += documentoCompraJSON(doc).dump();
  return "compras:" + sha256Hex(datos);
}

namespace {

// What a save submits, read once by its own thread and handed to the writer
// with the command (Entrada::Leido), and the contract's result for it (empty
// for a repeat, which the writer answers without running the executor).
struct CompraEnviada {
  ParamsCompra params;
  Devuelto<RespuestaCompra> registrada;
};

}  // namespace

Result<orchestrator::SalidaEjecutor> ejecutarComandoCompra(Server& s, db::Tx& tx, const orchestrator::Entrada& e) {
  std::shared_ptr<const CompraEnviada> leida;
  if (const auto* l = std::any_cast<std::shared_ptr<const CompraEnviada>>(&e.Leido)) leida = *l;
  std::optional<ParamsCompra> delDiario;
  if (!leida) {
    ASSIGN_OR_RETURN(delDiario, leerParamsCompra(e.Parametros));
  }
  const ParamsCompra& p = leida ? leida->params : *delDiario;
  OrigenCompra o;
  o.empresa = trim(p.tenant).empty() ? "default" : trim(p.tenant);
  o.usuario = p.userID.empty() ? "1" : p.userID;
  o.ip = p.ip;
  ASSIGN_OR_RETURN(const CompraLeida compra, leerCompraTx(s, tx, p.doc));
  ASSIGN_OR_RETURN(const RespuestaCompra res, registrarCompraTx(s, tx, compra, o));
  orchestrator::SalidaEjecutor out;
  out.registroID = res.purchaseID;
  out.salida = respuestaCompraJSON(res);
  if (leida) leida->registrada.poner(res);
  return out;
}

Status revisarDocumentoCompra(Server& s, const db::DB& base, const DocumentoCompra& doc) {
  ASSIGN_OR_RETURN(db::Tx lectura, base->beginRead());
  TRY_VOID(leerCompraTx(s, lectura, doc));
  return {};
}

Result<CompraRegistrada> registrarCompra(Server& s, const EmisorCompra& e, const DocumentoCompra& doc) {
  const std::string user = e.usuario.empty() ? "1" : e.usuario;
  const std::string empresa = trim(e.empresa).empty() ? "default" : e.empresa;
  auto base = dbForTenant(s, empresa);
  if (!base) return std::unexpected(base.error());
  // A document the executor would refuse is refused before it is
  // submitted, so a refusal leaves no record behind.
  TRY_VOID(revisarDocumentoCompra(s, base, doc));
  // A document already recorded is told as such before anything is
  // submitted: the command's key would answer the stored purchase as new.
  if (e.avisarDuplicada) {
    if (auto ya = compraDuplicadaDeDocumento(*base, doc)) {
      CompraRegistrada out;
      out.duplicada = true;
      out.respuesta = *ya;
      if (auto it = ya->find("purchase_id"); it != ya->end() && it->is_number_integer())
        out.purchaseID = it->get<std::int64_t>();
      return out;
    }
  }
  auto enviada =
      std::make_shared<const CompraEnviada>(CompraEnviada{{empresa, e.usuario, e.nivel, user, e.ip, doc}, {}});
  const ParamsCompra& p = enviada->params;
  orchestrator::Entrada en;
  en.Empresa = empresa;
  en.Tabla = "product_purchase";
  en.Clave = e.clave.value_or(orchestrator::claveDeReintento(claveComandoCompra(user, doc)));
  en.Modulo = "compras";
  en.Usuario = user;
  en.IP = p.ip;
  en.Accion = "create";
  en.Leido = enviada;
  orchestrator::Contexto ctx{std::nullopt, e.parada};
  ASSIGN_OR_RETURN(auto res, escribirComando(s, ctx, "compras.compra", paramsCompraJSON(p), std::move(en)));
  // The purchase as the contract recorded it; only a repeat reads the first
  // save's stored reply.
  if (const RespuestaCompra* h = enviada->registrada.tras(res)) {
    const RespuestaCompra& hecha = *h;
    CompraRegistrada c;
    c.purchaseID = hecha.purchaseID;
    c.duplicada = hecha.duplicada.has_value();
    c.respuesta = respuestaCompra(hecha);
    return c;
  }
  auto out = kovra::json::parseOrDiscarded(res.Duplicado ? conMarcaDuplicado(res.Salida) : res.Salida);
  if (!out.is_object()) return fail("La compra entró pero su respuesta no se pudo leer.");
  CompraRegistrada c;
  if (auto it = out.find("purchase_id"); it != out.end() && it->is_number_integer()) c.purchaseID = it->get<std::int64_t>();
  c.duplicada = out.value("duplicate", nlohmann::json()).is_boolean() && out["duplicate"].get<bool>();
  c.respuesta = std::move(out);
  return c;
}

void purchaseSave(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, "Sesión requerida", 401);
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  auto doc = leerDocumentoCompra(r.form());
  if (!doc) return jsonErrorDe(w, doc.error(), 400);
  auto sc = scopeOf(r);
  EmisorCompra e;
  e.empresa = (sc && !sc->tenant.empty()) ? sc->tenant : "default";
  e.usuario = sess->UserID;
  e.nivel = sess->UserLevel;
  e.ip = clientIP(&r);
  e.parada = r.stopToken();
  const std::string comprador = sess->UserID.empty() ? "1" : sess->UserID;
  // The page's key is its whole posted body, its one-time value included.
  e.clave = claveDeDocumento(r, "compras.compra.idem:", comprador,
                             "compras:" + sha256Hex(comprador + "|" + r.form().encode()));
  auto res = registrarCompra(s, e, *doc);
  if (!res) {
    if (const Error* v = find(res.error(), ErrorKind::Validation)) return jsonError(w, v->message(), v->status());
    return jsonErrorDe(w, res.error(), 500);
  }
  // A purchase made from a received document links it, also when the
  // reply is that of an older purchase of the same document.
  if (const std::int64_t inbox = enteroBase10(r.form().get("inbox_id")); inbox > 0 && res->purchaseID > 0)
    inboxVincular(s, r, inbox, res->purchaseID);
  writeJSON(w, res->respuesta);
}

std::optional<nlohmann::json> compraDuplicadaDeDocumento(db::Executor& q, const DocumentoCompra& doc) {
  // Fingerprinted with the RIF the purchase would be stored with.
  DocumentoCompra conRif = doc;
  if (auto rif = rifDeCompra(q, doc.supplierID, doc.rif); rif && *rif) conRif.rif = **rif;
  const auto h = hashDeCompraDelDocumento(conRif, totalDeDocumento(q, doc));
  if (auto hallada = compraExistente(q, h.hash, h.supplierID, h.control, h.factura, h.kind))
    return compraDuplicadaRespuesta(*hallada);
  return std::nullopt;
}

void purchaseDupCheck(Server& s, http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  auto doc = leerDocumentoCompra(r.form());
  if (!doc) return jsonErrorDe(w, doc.error(), 400);
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  if (auto duplicada = compraDuplicadaDeDocumento(*base, *doc)) return writeJSON(w, *duplicada);
  writeJSON(w, nlohmann::ordered_json{{"status", 1}, {"duplicate", false}, {"document_kind", doc->kind}});
}

// POST /purchase/cifras: the figures the purchase on the form would be
// recorded with, worked out by the contract itself (cifrasDeCompraEnCurso),
// so the page shows before "Guardar" what the save stores: each line's
// discount, total and VAT, each rate's VAT on its base, the totals, what is
// paid and owed, and the other currency's total. The page posts what the
// clerk typed, the figures it shows left out. A document whose figures the
// save would refuse is answered {"status": 0, "error", "estado"}.
void purchaseCifras(Server& s, http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  auto doc = leerDocumentoCompra(r.form());
  if (!doc) return jsonErrorDe(w, doc.error(), 400);
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto c = cifrasDeCompraEnCurso(s, *base, *doc);
  if (!c) return responderCifrasRechazadas(w, c.error());
  json lineas = json::array();
  for (const auto& l : c->lineas) lineas.push_back({{"descuento", l.descuento}, {"total", l.total}, {"iva", l.iva}});
  json tasas = json::array();
  for (const auto& t : c->ivaPorTasa) tasas.push_back({{"pct", t.pct}, {"base", t.base}, {"iva", t.iva}});
  writeJSON(w, json{{"status", 1},
                    {"moneda", c->moneda},
                    {"tasa", c->tasa},
                    {"lineas", std::move(lineas)},
                    {"iva_por_tasa", std::move(tasas)},
                    {"subtotal", c->subtotal},
                    {"descuento", c->descuento},
                    {"total_descuento", c->totalDescuento},
                    {"total_iva", c->iva},
                    {"total", c->total},
                    {"pagado", c->pagado},
                    {"pendiente", c->debe},
                    {"total_bs", c->totalBs},
                    {"total_usd", c->totalUSD}});
}

void registerPurchaseRoutes(Server& s) {
  ruta(s, "GET /purchase/list", purchaseList);
  ruta(s, "/purchase/list/data", purchaseListData);
  ruta(s, "GET /purchase/add", purchaseForm);
  ruta(s, "GET /purchase/edit/{id}", purchaseEdit);
  rutaDeComando(s, "POST /purchase/save", purchaseSave);
  ruta(s, "POST /purchase/dup-check", purchaseDupCheck);
  ruta(s, "POST /purchase/cifras", purchaseCifras);
  ruta(s, "POST /purchase/delete/{id}", purchaseDelete);
  ruta(s, "GET /purchase/details/{id}", purchaseDetails);
}

void registerPurchasingCommands(Server& s) {
  // The withholdings and the returns to the supplier move what a purchase
  // owes and its supplier's account: their commands are registered here with
  // these books (fiscal and sales, below purchasing, keep their rows).
  registrarComandosDeRetencion(s, {asentarRetencionTx, anularRetencionTx});
  registrarComandoDevolucion(s, asentarDevolucionCompraTx);
  comandoConSalida(s, "compras.compra",
                   [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
                     return ejecutarComandoCompra(s, tx, e);
                   });
}

}  // namespace kovra::web
