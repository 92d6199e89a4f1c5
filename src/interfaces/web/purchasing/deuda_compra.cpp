// What a purchase still owes, and the withholdings that settle part of it.
//
// The invariant: a purchase's due is its total less what was paid and what
// was withheld on it, never below zero; every movement of it goes through
// moverDeudaCompraTx, inside the transaction that writes the voucher of
// the same movement, so the supplier's payable account and the purchase's
// due move together. A withholding's voucher carries bolívares at the
// purchase's own rate: what the purchase put on the supplier's account.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/purchasing/purchasing.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/dinero.h"

namespace kovra::web {

Result<DeudaCompra> leerDeudaCompraTx(db::Executor& q, std::int64_t purchaseID) {
  auto fila = q.queryRow(
      "SELECT purchase_id, IFNULL(supplier_id, 0) AS supplier_id, IFNULL(chalan_no, '') AS chalan_no, "
      "IFNULL(control_no, '') AS control_no, IFNULL(CAST(purchase_date AS CHAR), '') AS fecha, "
      "IFNULL(document_kind, 'factura') AS kind, COALESCE(NULLIF(TRIM(currency_code), ''), 'VES') AS moneda, "
      "IFNULL(exchange_rate, 0) AS tasa, IFNULL(grand_total_amount, 0) AS total, IFNULL(paid_amount, 0) AS pagado, "
      "IFNULL(due_amount, 0) AS debe, IFNULL(total_vat_amnt, 0) AS iva, vat_bs FROM product_purchase WHERE "
      "purchase_id = ? LIMIT 1",
      {purchaseID});
  if (!fila) return std::unexpected(fila.error());
  if (!*fila) return fail("No existe la compra indicada.", ErrorKind::NotFound);
  const db::Row& f = **fila;
  DeudaCompra d;
  d.purchaseID = f["purchase_id"].integer();
  d.supplierID = f["supplier_id"].integer();
  d.factura = f["chalan_no"].text();
  d.control = f["control_no"].text();
  d.fecha = f["fecha"].text();
  d.kind = CompraKind(f["kind"].text());
  d.moneda = f["moneda"].text();
  d.tasa = f["tasa"].real();
  d.total = f["total"].real();
  d.pagado = f["pagado"].real();
  d.debe = round2(f["debe"].real());
  d.iva = f["iva"].real();
  // A purchase stored without it (from outside) posted its VAT converted.
  d.ivaBs = f["vat_bs"].isNull() ? bolivaresDe(d.iva, d.moneda, d.tasa) : f["vat_bs"].real();
  return d;
}

Result<MovimientoDeuda> moverDeudaCompraTx(db::Tx& tx, std::int64_t purchaseID, double monto, bool esPago,
                                           std::string_view accion) {
  ASSIGN_OR_RETURN(DeudaCompra d, leerDeudaCompraTx(tx, purchaseID));
  MovimientoDeuda m;
  m.antes = d;
  monto = round2(monto);
  if (monto > 0) {
    // One cent of tolerance: a payment of the due plus a cent settles it.
    if (!(d.debe > 0) || std::llround(monto * 100) > std::llround(d.debe * 100) + 1)
      return std::unexpected(validationError(fmt::format(
          "A la compra #{} solo le quedan {} por pagar; no se puede {} {}.", purchaseID, dineroVe(d.debe, d.moneda),
          accion, dineroVe(monto, d.moneda))));
    monto = std::min(monto, d.debe);
  }
  m.aplicado = monto;
  m.debe = std::max(0.0, round2(d.debe - monto));
  m.pagado = esPago ? round2(d.pagado + monto) : d.pagado;
  auto upd = esPago ? tx.exec("UPDATE product_purchase SET paid_amount = ?, due_amount = ? WHERE purchase_id = ?",
                              {m.pagado, m.debe, purchaseID})
                    : tx.exec("UPDATE product_purchase SET due_amount = ? WHERE purchase_id = ?", {m.debe, purchaseID});
  if (!upd) return std::unexpected(upd.error());
  return m;
}

namespace {

std::int64_t cuentaDeRetencion(const RetencionEnLibros& r) {
  return r.clase == "ISLR" ? kCuentaISLRRetenido : kCuentaIVARetenido;
}

// The withheld account must be in the chart as a detail account: a company
// with a chart of its own creates it before it withholds.
Status exigirCuentaTx(db::Tx& tx, std::int64_t cuenta, std::string_view clase) {
  ASSIGN_OR_RETURN(auto n, tx.scalar("SELECT COUNT(*) FROM acc_coa WHERE HeadCode = ? AND IsActive = 1", {cuenta}));
  if (!n || (*n).integer() == 0)
    return std::unexpected(validationError(
        fmt::format("La cuenta {} «{} retenido por enterar» no existe en el plan de cuentas: créela (pasivo, bajo "
                    "Impuestos por Pagar) antes de registrar la retención.",
                    cuenta, clase),
        409));
  return {};
}

}  // namespace

// 1. the purchase and its supplier's payable account;
// 2. the due lowered (refused above it);
// 3. the voucher: supplier debited, withheld account credited, in bolívares
//    at the purchase's rate;
// 4. approved when the company approves at once.
Result<std::string> asentarRetencionTx(Server& s, db::Tx& tx, const RetencionEnLibros& r) {
  const std::int64_t cuenta = cuentaDeRetencion(r);
  TRY_VOID(exigirCuentaTx(tx, cuenta, r.clase));
  // 1.
  ASSIGN_OR_RETURN(DeudaCompra d, leerDeudaCompraTx(tx, r.purchaseID));
  const double bolivares = bolivaresDe(r.monto, d.moneda, d.tasa);
  if (!esMonedaLocal(d.moneda) && !(d.tasa > 0))
    return std::unexpected(validationError(
        fmt::format("La compra #{} está en {} y no tiene tasa de cambio: no se puede llevar la retención a bolívares.",
                    r.purchaseID, d.moneda),
        409));
  ASSIGN_OR_RETURN(CuentaProveedor prov, cuentaProveedorTx(s, tx, d.supplierID, r.usuario));
  // 2.
  TRY_VOID(moverDeudaCompraTx(tx, r.purchaseID, r.monto, false, "retener"));
  // 3.
  ASSIGN_OR_RETURN(std::string vno, nextVoucherNoTx(tx, "JV"));
  VoucherRow v;
  v.VNo = vno;
  v.Vtype = "JV";
  v.ReferenceNo = r.numero;
  v.VDate = r.fecha;
  v.COAID = prov.HeadCode;
  v.RevCodde = cuenta;
  v.Narration = fmt::format("Retención de {} {} de la compra #{}", r.clase, r.numero, r.purchaseID);
  v.LedgerComment = fmt::format("Factura {} del proveedor", d.factura);
  v.Debit = bolivares;
  v.SubType = 4;
  if (prov.SubcodeOK) v.SubCode = prov.SubcodeID;
  TRY_VOID(insertarFilaVoucherTx(tx, r.usuario, v));
  // 4.
  if (r.aprobar) TRY_VOID(aprobarVouchersTx(tx, {vno}, r.usuario));
  return vno;
}

Result<std::string> anularRetencionTx(Server&, db::Tx& tx, const RetencionEnLibros& r, std::string_view voucher) {
  if (voucher.empty()) return std::string();
  Reverso rev;
  rev.Fecha = today(tx);
  rev.Usuario = r.usuario;
  rev.Narracion = fmt::format("Anulación de la retención de {} {}", r.clase, r.numero);
  ASSIGN_OR_RETURN(ContraAsiento c, contraAsientoTx(tx, voucher, rev));
  TRY_VOID(moverDeudaCompraTx(tx, r.purchaseID, -r.monto, false, "retener"));
  return c.vno;
}

Result<std::string> asentarDevolucionCompraTx(Server& s, db::Tx& tx, const DevolucionEnLibros& r) {
  ASSIGN_OR_RETURN(DeudaCompra d, leerDeudaCompraTx(tx, r.purchaseID));
  if (!esMonedaLocal(d.moneda) && !(d.tasa > 0))
    return std::unexpected(validationError(
        fmt::format("La compra #{} está en {} y no tiene tasa de cambio: no se puede llevar la devolución a bolívares.",
                    r.purchaseID, d.moneda),
        409));
  // The product's lines in the purchase and every line's figures: the
  // purchase's base (total less VAT) and VAT are split over its lines as
  // its own posting split them, by line totals (VAT by line VAT when the
  // lines carry it).
  ASSIGN_OR_RETURN(auto lineas,
                   tx.queryRow("SELECT COALESCE(SUM(CASE WHEN d.product_id = p.product_id THEN d.quantity END), 0) AS q, "
                               "COALESCE(SUM(CASE WHEN d.product_id = p.product_id THEN d.total_amount END), 0) AS t, "
                               "COALESCE(SUM(CASE WHEN d.product_id = p.product_id THEN d.vat_amnt END), 0) AS v, "
                               "COALESCE(SUM(d.total_amount), 0) AS tt, COALESCE(SUM(d.vat_amnt), 0) AS vt, "
                               "COALESCE(MAX(CASE WHEN d.product_id = p.product_id THEN d.item_type END), '') AS tipo, "
                               "MAX(CASE WHEN d.product_id = p.product_id AND IFNULL(d.vat_amnt, 0) <> 0 THEN "
                               "d.vat_amnt_per END) AS pct "
                               "FROM product_purchase_details d JOIN product_information p ON p.id = ? "
                               "WHERE d.purchase_id = ?",
                               {r.productID, r.purchaseID}));
  const db::Row& l = *lineas;
  const double q = l["q"].real(), t = l["t"].real(), v = l["v"].real(), tt = l["tt"].real(), vt = l["vt"].real();
  double base = 0, iva = 0;  // of the goods sent back, in the purchase's currency
  double ivaBs = 0;           // their part of the VAT the purchase keeps in bolívares, split the same way
  if (q > 0 && tt > 0) {
    base = valorDeLaParte(valorDeLaParte(std::max(0.0, d.total - d.iva), t, tt), r.cantidad, q);
    const auto parteIva = [&](double x) {
      return valorDeLaParte(vt > 0 ? valorDeLaParte(x, v, vt) : valorDeLaParte(x, t, tt), r.cantidad, q);
    };
    iva = parteIva(d.iva);
    ivaBs = parteIva(d.ivaBs);
  }
  // In bolívares as the purchase put them on the supplier's account: the
  // worth with its VAT converted once, the VAT its part of what the purchase
  // posted, the base the rest.
  const double baseBs = round2(bolivaresDe(round2(base + iva), d.moneda, d.tasa) - ivaBs);
  const double costo = round2(r.costoBs), diferencia = round2(baseBs - costo);
  if (!(costo > 0) && !(baseBs > 0) && !(iva > 0)) return std::string();

  ASSIGN_OR_RETURN(auto roles, predefineAccountTx(s, tx));
  const auto [destino, cuentaOK] =
      destinoDeRenglonCompra({roles.InventoryCode, roles.SuppliesInventoryCode, roles.ServiceExpenseCode},
                             l["tipo"].isNull() ? "" : l["tipo"].text(), "", 0);
  if (costo > 0 && (!cuentaOK || destino.Cuenta == 0))
    return std::unexpected(validationError(
        "No hay cuenta de inventario asignada: asígnela en Configuración → Cuentas por defecto antes de registrar "
        "devoluciones.",
        409));
  if (ivaBs > 0 && roles.PurchaseVatCode == 0)
    return std::unexpected(validationError(
        "La devolución lleva IVA y no hay cuenta de IVA crédito fiscal asignada. Asígnela en Configuración → Cuentas "
        "por defecto (papel «IVA crédito fiscal (compras)»).",
        409));
  if (diferencia != 0 && roles.COGSCode == 0)
    return std::unexpected(validationError(
        "No hay cuenta de costo de ventas asignada: asígnela en Configuración → Cuentas por defecto antes de "
        "registrar devoluciones.",
        409));
  ASSIGN_OR_RETURN(CuentaProveedor prov, cuentaProveedorTx(s, tx, d.supplierID, r.usuario));

  // What the purchase still owes comes down by the goods' worth, as far as
  // it owes; what the goods are worth beyond it is the supplier's balance
  // in favour of the company, an asset apart, never a debit left on the
  // payable. The payable falls by what the purchase's due falls in
  // bolívares at its rate, so it stays the sum of its purchases' dues.
  const double rebaja = std::min(round2(base + iva), d.debe);
  double rebajaBs = 0;
  if (rebaja > 0) {
    ASSIGN_OR_RETURN(MovimientoDeuda m, moverDeudaCompraTx(tx, r.purchaseID, rebaja, false, "devolver"));
    rebajaBs = round2(bolivaresDe(m.antes.debe, d.moneda, d.tasa) - bolivaresDe(m.debe, d.moneda, d.tasa));
  }
  const double aFavor = round2(baseBs + ivaBs - rebajaBs);

  ASSIGN_OR_RETURN(std::string vno, nextVoucherNoTx(tx, "JV"));
  std::vector<VoucherRow> filas;
  auto fila = [&](std::int64_t debe, std::int64_t haber, double importe, bool delProveedor) {
    VoucherRow& f = filas.emplace_back();
    f.VNo = vno;
    f.Vtype = "JV";
    f.ReferenceNo = r.numero;
    f.VDate = r.fecha;
    f.COAID = debe;
    f.RevCodde = haber;
    f.Narration = fmt::format("Devolución {} al proveedor de la compra #{}", r.numero, r.purchaseID);
    f.LedgerComment = fmt::format("Factura {} del proveedor", d.factura);
    f.Debit = importe;
    if (delProveedor) {
      f.SubType = 4;
      if (prov.SubcodeOK) f.SubCode = prov.SubcodeID;
    }
  };
  // The inventory leaves at what the kardex took out: the supplier pays the
  // part the price covers, cost of sales takes the rest (or gives up what
  // the price exceeds it by).
  if (const double cubierto = std::min(baseBs, costo); cubierto > 0) fila(prov.HeadCode, destino.Cuenta, cubierto, true);
  if (diferencia < 0) fila(roles.COGSCode, destino.Cuenta, -diferencia, false);
  if (diferencia > 0) fila(prov.HeadCode, roles.COGSCode, diferencia, true);
  if (ivaBs > 0) fila(prov.HeadCode, roles.PurchaseVatCode, ivaBs, true);
  if (aFavor > 0) {
    if (roles.SupplierFavorCode == 0)
      return std::unexpected(validationError(
          "La devolución supera lo que la compra debe y no hay cuenta de saldos a favor con proveedores asignada. "
          "Asígnela en Configuración → Cuentas por defecto.",
          409));
    fila(roles.SupplierFavorCode, prov.HeadCode, aFavor, true);
  } else if (aFavor < 0 && roles.RoundingCode != 0) {
    // The due's fall converted exceeds the goods' worth converted by the
    // cents of converting each on its own.
    fila(prov.HeadCode, roles.RoundingCode, -aFavor, true);
  }
  TRY_VOID(insertarFilasVoucherTx(tx, r.usuario, filas));
  if (aFavor > 0)
    TRY_VOID(tx.exec("INSERT INTO saldo_favor_proveedor (supplier_id, fecha, monto_bs, origen, documento, VNo, "
                     "created_at) VALUES (?, ?, ?, 'devolucion', ?, ?, ?)",
                     {d.supplierID, r.fecha.substr(0, 10), aFavor, r.numero, vno, r.fecha}));
  if (r.aprobar) TRY_VOID(aprobarVouchersTx(tx, {vno}, r.usuario));
  // What the voucher took off, for the purchase book's negative row: the
  // goods' base converted at the purchase's rate in the rate of their lines
  // (without VAT, exempt), the VAT as posted; the book states the cents
  // between them and the worth posted as the rounding.
  const double pct = l["pct"].isNull() ? 16 : round2(l["pct"].real());
  const double baseConvertida = bolivaresDe(round2(base), d.moneda, d.tasa);
  double exento = 0, base16 = 0, base8 = 0, iva8 = 0, baseAd = 0, ivaAd = 0;
  if (!(ivaBs > 0)) exento = baseConvertida;
  else if (pct == 8) base8 = baseConvertida, iva8 = ivaBs;
  else if (pct != 16 && pct != 0) baseAd = baseConvertida, ivaAd = ivaBs;
  else base16 = baseConvertida;
  TRY_VOID(tx.exec("INSERT INTO devolucion_compra_iva (return_no, purchase_id, fecha, voucher_no, total_bs, exempt_bs, "
                   "base_16_bs, base_8_bs, vat_8_bs, base_additional_bs, vat_additional_bs, vat_bs) VALUES (?, ?, ?, ?, "
                   "?, ?, ?, ?, ?, ?, ?, ?)",
                   {r.numero, r.purchaseID, r.fecha.substr(0, 10), vno, round2(baseBs + ivaBs), exento, base16, base8,
                    iva8, baseAd, ivaAd, round2(ivaBs)}));
  return vno;
}

}  // namespace kovra::web
