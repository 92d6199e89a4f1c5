// Customer collections through the write orchestrator: the command
// "cartera.cobro" spreads one payment over several of a customer's invoices.
//
// The invariants, all inside the command's one transaction:
//   1. an application only reaches an invoice of the collection's customer
//      and never more than that invoice still owes (one cent of tolerance),
//      both read in the transaction, so two collections of the same last
//      amount cannot both pass;
//   2. the applications add up to the amount collected (one cent of
//      tolerance), so the receivables and the voucher move by the same sum;
//   3. one collection row per application, the invoices' paid and due
//      amounts, one "CV" voucher line (money account debited, customer
//      receivables credited), the bank-book row when the money went to a
//      bank, and the approval when the company approves at once: all or
//      nothing;
//   4. the same user posting the same form again gets the first answer and
//      nothing is written twice (the command's idempotency key).
//
// Phases of registrarCobroTx (the body reuses the numbers):
//    1 the document, its user and date     6 totals in bolívares; the balance
//    2 posting roles, the money account      in favour and the exchange
//    3 the invoices, read in the             difference's accounts
//      transaction                         7 invoice and collection rows
//    4 the collection's currency, its      8 the "CV" voucher
//      rate and its IGTF                   9 the bank book or the balance
//    5 the applications, in order            in favour
//                                         10 the approval
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "interfaces/web/banks/banks.h"
#include "interfaces/web/banks/cobros.h"
#include "interfaces/web/banks/comandos.h"
#include "interfaces/web/banks/comun.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/formulario_comando.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/unavez.h"
#include "interfaces/web/frame/usuarios.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"
#include "lib/json/json.h"

namespace kovra::web {

namespace {

constexpr std::string_view kDir = "customer_ledger";

constexpr std::string_view kSinClienteNiMonto =
    "Cliente y monto son obligatorios (el monto tiene que ser mayor que cero).";
constexpr std::string_view kSinFactura =
    "Diga a qué factura se aplica el cobro. Sin factura el dinero entra pero la deuda del cliente no baja, y la "
    "cartera queda mintiendo.";
// The largest amount a collection may carry: decimal(18,2) holds sixteen
// digits before the point; a trillion leaves room for any sum of them.
constexpr double kMontoMaximo = 1e12;

Error refusal(std::string msg, int status = 400) { return validationError(std::move(msg), status); }

// Whether the split is off the amount by more than one cent, compared in
// cents after rounding the sum once.
bool repartoDescuadrado(double suma, double monto) {
  return std::llabs(std::llround(round2(suma) * 100) - std::llround(monto * 100)) > 1;
}

std::string mensajeReparto(double suma, double monto) {
  return fmt::format(
      "El reparto por factura suma {} y el cobro es de {}. Ajústelo antes de registrar: un cobro que no cuadra "
      "descuadra la cartera y el asiento.",
      montoVe(suma), montoVe(monto));
}

// A currency as compared and stored: upper case, "VES" for the bolívar in
// any of its spellings, "" when none is given.
std::string monedaNormal(std::string_view m) {
  if (trimView(m).empty()) return {};
  return esMonedaLocal(m) ? std::string("VES") : upperAscii(trimView(m));
}

}  // namespace

// ---------------------------------------------------------------- the collection's reader and checks

Status revisarDocumentoCobro(const DocumentoCobro& d) {
  if (d.customerID < 1 || !(d.monto > 0)) return std::unexpected(refusal(std::string(kSinClienteNiMonto)));
  if (!(d.monto <= kMontoMaximo))
    return std::unexpected(refusal(fmt::format("El monto del cobro no puede pasar de {}.", montoVe(kMontoMaximo))));
  if (d.aplicaciones.empty()) return std::unexpected(refusal(std::string(kSinFactura)));
  double suma = 0;
  for (const auto& a : d.aplicaciones) {
    if (a.invoice < 1 || !(a.monto > 0) || !(a.monto <= kMontoMaximo))
      return std::unexpected(refusal(std::string(kSinFactura)));
    suma += a.monto;
  }
  if (repartoDescuadrado(suma, d.monto)) return std::unexpected(refusal(mensajeReparto(suma, d.monto)));
  TRY_VOID(banks::textoValido("reference", d.reference, 255));
  TRY_VOID(banks::textoValido("notes", d.notes, 2000));
  TRY_VOID(banks::textoValido("currency_code", d.moneda, 5));
  const std::string m = trim(d.moneda);
  for (char c : m)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
      return std::unexpected(refusal("La moneda del cobro no es válida: use un código como VES o USD."));
  if (!d.fecha.empty()) TRY_VOID(banks::fechaValida("cobro", d.fecha));
  if (d.desdeSaldoAFavor && !m.empty() && !esMonedaLocal(m))
    return std::unexpected(refusal("El saldo a favor del cliente está en bolívares: registre ese cobro en bolívares."));
  return {};
}

Result<DocumentoCobro> leerDocumentoCobro(const http::Values& form) {
  DocumentoCobro d;
  // 1. Read the collection's fields.
  d.customerID = enteroDeTexto(trim(form.get("customer_id")));
  d.paymentMethodID = enteroDeTexto(trim(form.get("payment_method_id")));
  d.desdeSaldoAFavor = trim(form.get("usar_saldo_favor")) == "1";
  d.monto = banks::montoDe(form.get("amount"));
  d.reference = trim(form.get("reference"));
  d.notes = trim(form.get("notes"));
  d.moneda = trim(form.get("currency_code"));
  ASSIGN_OR_RETURN(d.fecha, banks::fechaValida("cobro", form.get("collection_date")));
  // 3, 4 The pairs apply_invoice/apply_amount by position with both above
  // 0, else the single invoice_id with the whole amount.
  const auto& facturas = form.all("apply_invoice");
  const auto& montos = form.all("apply_amount");
  for (std::size_t j = 0; j < facturas.size(); ++j) {
    const std::int64_t inv = enteroDeTexto(trim(facturas[j]));
    const double m = j < montos.size() ? banks::montoDe(montos[j]) : 0;
    if (inv > 0 && m > 0) d.aplicaciones.push_back({inv, round2(m)});
  }
  if (d.aplicaciones.empty()) {
    const std::int64_t inv = enteroDeTexto(trim(form.get("invoice_id")));
    if (inv >= 1) d.aplicaciones.push_back({inv, round2(d.monto)});
  }
  // 2, 5
  TRY_VOID(revisarDocumentoCobro(d));
  return d;
}

// ---------------------------------------------------------------- the collection core

namespace {

// One invoice a collection applies to, as read in the transaction.
struct FacturaACobrar {
  std::int64_t rowID = 0;
  double pagado = 0, debe = 0;
  std::string moneda;  // "VES", "USD"…
  double tasa = 0;     // the invoice's own rate
  std::string fecha;   // the invoice's date, aaaa-mm-dd
};

// The official rates of the collection's day, read once per currency.
class TasasDelDia {
 public:
  TasasDelDia(Server& s, db::Tx& tx, std::string fecha) : s_(s), tx_(tx), fecha_(std::move(fecha)) {}
  // 0 when the day has none (nor any day before it).
  double de(const std::string& moneda) {
    if (auto it = leidas_.find(moneda); it != leidas_.end()) return it->second;
    double t = 0;
    if (auto r = ObtenerTasaHoy(s_, tx_, fecha_, moneda); r && r->tasa > 0) t = r->tasa;
    leidas_[moneda] = t;
    return t;
  }
  // The rate, or the refusal of a foreign amount on a day without one.
  Result<double> exigir(const std::string& moneda) {
    const double t = de(moneda);
    if (t > 0) return t;
    return std::unexpected(refusal(fmt::format(
        "No hay tasa de cambio del día {} ni de ningún día anterior: registre la tasa antes de cobrar en {}",
        fechaVe(fecha_), moneda), 409));
  }

 private:
  Server& s_;
  db::Tx& tx_;
  std::string fecha_;
  std::map<std::string, double> leidas_;
};

// What one application moves, in its own currencies and in bolívares.
struct Movimiento {
  double cobrado = 0;     // what came in for it, in the collection's currency
  double aplicado = 0;    // what its invoice's due falls by, in the invoice's currency
  double nuevoSal = 0;    // the invoice's due after it
  double banco = 0;       // bolívares in, at the rate of the collection's day
  double clientes = 0;    // bolívares off the receivable, at the invoice's rate
  double igtf = 0, igtfBs = 0;
  double pagadoAntes = 0, debeAntes = 0;  // the invoice's paid and due when it was applied
};

// A collection as it is worked out, phase after phase, before and while its
// rows are written.
struct CobroEnCurso {
  CobroEnCurso(Server& s, db::Tx& tx, const DocumentoCobro& d, std::string fecha)
      : d(d), fecha(fecha), tasas(s, tx, std::move(fecha)) {}
  const DocumentoCobro& d;
  std::string user, fecha;
  PredefineAccount roles;
  std::int64_t dinero = 0;  // the account the money went into
  std::vector<FacturaACobrar> facturas;
  // Two pairs naming one invoice are applied one after the other: the
  // second sees the due the first left, so both point at one state.
  std::vector<std::size_t> estado;
  std::string moneda;
  bool extranjera = false;
  TasasDelDia tasas;
  double tasaCobro = 1;  // bolívares per unit of the collection's currency
  double igtfTotal = 0;
  std::vector<Movimiento> movs;
  double totalBanco = 0, totalClientes = 0, totalIgtfBs = 0, diferencia = 0;
  std::string vno, ahora;
};

// 2
Status cuentaDelDineroTx(db::Tx& tx, CobroEnCurso& c) {
  ASSIGN_OR_RETURN(c.roles, predefineAccountTx(tx));
  if (c.roles.CustomerCode <= 0) return fail("la cuenta de clientes no está asignada en las cuentas predefinidas");
  c.dinero = c.roles.CashCode;
  if (c.d.desdeSaldoAFavor) {
    if (c.roles.CustomerFavorCode <= 0)
      return std::unexpected(refusal(
          "No hay cuenta de saldos a favor de clientes asignada. Revise Configuración → Cuentas por defecto.", 409));
    c.dinero = c.roles.CustomerFavorCode;
  } else if (auto cuenta = banks::cuentaDeMetodoTx(tx, c.d.paymentMethodID)) {
    c.dinero = *cuenta;
  }
  if (c.dinero <= 0) return fail("la cuenta de caja no está asignada en las cuentas predefinidas");
  return {};
}

// 3
Status facturasDelCobroTx(db::Tx& tx, CobroEnCurso& c) {
  for (const auto& a : c.d.aplicaciones) {
    ASSIGN_OR_RETURN(auto f, tx.queryRow("SELECT id, paid_amount, due_amount, COALESCE(currency_code, 'VES') AS "
                                         "currency_code, COALESCE(exchange_rate, 0) AS exchange_rate, CAST(date AS CHAR) AS fecha "
                                         "FROM invoice WHERE invoice_id = ? AND customer_id = ? AND COALESCE(is_draft, 'no') <> "
                                         "'yes' AND COALESCE(is_anulled, 0) = 0",
                                         {a.invoice, c.d.customerID}));
    if (!f) return std::unexpected(refusal(textoFacturaInexistente(a.invoice)));
    c.facturas.push_back({(*f)["id"].integer(), (*f)["paid_amount"].real(), (*f)["due_amount"].real(),
                          monedaNormal((*f)["currency_code"].text()), (*f)["exchange_rate"].real(),
                          (*f)["fecha"].text().substr(0, 10)});
    FacturaACobrar& leida = c.facturas.back();
    if (leida.moneda.empty()) leida.moneda = "VES";
    // Money received before the sale existed settles nothing: it would book
    // an exchange difference between a rate of before the invoice and its own.
    if (!leida.fecha.empty() && c.fecha < leida.fecha)
      return std::unexpected(banks::fechaAnteriorAlDocumento("cobro", fmt::format("la factura #{}", a.invoice),
                                                             leida.fecha, c.fecha));
  }
  c.estado.resize(c.facturas.size());
  for (std::size_t i = 0; i < c.facturas.size(); ++i) {
    c.estado[i] = i;
    for (std::size_t k = 0; k < i; ++k)
      if (c.facturas[k].rowID == c.facturas[i].rowID) {
        c.estado[i] = c.estado[k];
        break;
      }
  }
  return {};
}

// 4
Status monedaTasaEIgtfTx(Server& s, db::Tx& tx, CobroEnCurso& c) {
  c.moneda = monedaNormal(c.d.moneda);
  if (c.moneda.empty()) {
    // What the receivables page always did: each amount in its invoice's
    // currency, which must then be one.
    c.moneda = c.d.desdeSaldoAFavor ? "VES" : c.facturas.front().moneda;
    for (const auto& f : c.facturas)
      if (!c.d.desdeSaldoAFavor && f.moneda != c.moneda)
        return std::unexpected(refusal(
            "Indique la moneda del cobro (currency_code): las facturas que aplica están en monedas distintas."));
  }
  c.extranjera = c.moneda != "VES";
  if (c.extranjera) {
    ASSIGN_OR_RETURN(c.tasaCobro, c.tasas.exigir(c.moneda));
  }
  // The IGTF of a collection in foreign currency, on top of what it
  // applies, by the rule of every sale paid in foreign currency.
  if (c.extranjera && !c.d.desdeSaldoAFavor) {
    const auto fs = loadFiscalSettings(s, tx);
    if (fs.IGTFEnabled) c.igtfTotal = igtfDeCobro(c.d.monto, 0, c.d.monto, fs.IGTFRate);
    if (c.igtfTotal > 0 && c.roles.IgtfCode <= 0)
      return std::unexpected(refusal(
          "El cobro en divisas genera IGTF y no hay cuenta «IGTF por Pagar» asignada. Revise Configuración → Cuentas "
          "por defecto.",
          409));
  }
  return {};
}

// 5, for one application: what it moves. `f` is its invoice's state, which
// it leaves as the application leaves the invoice.
Result<Movimiento> aplicarAFactura(CobroEnCurso& c, const AplicacionCobro& a, FacturaACobrar& f, bool ultima,
                                   double& igtfRepartido) {
  Movimiento m;
  m.cobrado = round2(a.monto);
  // The amount in the invoice's currency: the same, or converted at the
  // rate of the collection's day (696 Bs. at 60 settle 11.60 USD).
  double enFactura = m.cobrado;
  double debeEnCobro = f.debe;  // the due in the collection's currency, unrounded
  if (c.moneda != f.moneda) {
    if (c.extranjera && f.moneda != "VES")
      return std::unexpected(refusal(
          fmt::format("La factura #{} está en {}: registre su cobro en esa moneda o en bolívares.", a.invoice,
                      f.moneda),
          409));
    if (!c.extranjera) {
      ASSIGN_OR_RETURN(const double t, c.tasas.exigir(f.moneda));
      enFactura = round2(m.cobrado / t);
      debeEnCobro = round2(f.debe) * t;
    } else {
      enFactura = round2(m.cobrado * c.tasaCobro);
      debeEnCobro = round2(f.debe) / c.tasaCobro;
    }
  }
  // What is applied is at most what the invoice owes: the last cent's
  // tolerance settles it. In another currency, what settles the due within
  // half a unit of the paying currency settles it, and the rest is exchange
  // difference.
  const double debe = round2(f.debe);
  const bool liquida = c.moneda != f.moneda && banks::liquidaEnMonedaDelPago(m.cobrado, debeEnCobro);
  const auto aplicable = liquida && debe > 0 ? std::optional<double>(debe) : banks::montoAplicable(enFactura, debe);
  if (!aplicable) {
    if (c.moneda == f.moneda)
      return std::unexpected(refusal(fmt::format("A la factura #{} solo le quedan {} por cobrar; no se le pueden aplicar {}.",
                                                 a.invoice, dineroVe(f.debe, f.moneda), dineroVe(m.cobrado, c.moneda))));
    return std::unexpected(refusal(fmt::format("A la factura #{} solo le quedan {} por cobrar; {} son {} a la tasa del día.",
                                               a.invoice, dineroVe(f.debe, f.moneda), dineroVe(m.cobrado, c.moneda),
                                               dineroVe(enFactura, f.moneda))));
  }
  m.aplicado = *aplicable;
  if (c.moneda == f.moneda) m.cobrado = m.aplicado;  // the cent beyond the due is not taken
  m.nuevoSal = std::max(0.0, round2(f.debe - m.aplicado));
  // In bolívares the receivable falls by what the invoice's due stood for at
  // its own rate before and after, so an invoice settled in several
  // collections takes off exactly what it put there; the money comes in at
  // the rate of the collection's day.
  m.clientes = round2(bolivaresDe(f.debe, f.moneda, f.tasa) - bolivaresDe(m.nuevoSal, f.moneda, f.tasa));
  m.banco = c.extranjera ? round2(m.cobrado * c.tasaCobro) : m.cobrado;
  m.pagadoAntes = f.pagado;
  m.debeAntes = f.debe;
  f.pagado = round2(f.pagado + m.aplicado);
  f.debe = m.nuevoSal;
  if (c.igtfTotal > 0) {
    // The last application takes what the others' rounding left.
    m.igtf = ultima ? round2(c.igtfTotal - igtfRepartido) : round2(c.igtfTotal * m.cobrado / c.d.monto);
    igtfRepartido = round2(igtfRepartido + m.igtf);
    m.igtfBs = round2(m.igtf * c.tasaCobro);
  }
  return m;
}

// 5
Status aplicacionesDelCobro(CobroEnCurso& c) {
  double igtfRepartido = 0;
  for (std::size_t i = 0; i < c.d.aplicaciones.size(); ++i) {
    ASSIGN_OR_RETURN(Movimiento m, aplicarAFactura(c, c.d.aplicaciones[i], c.facturas[c.estado[i]],
                                                   i + 1 == c.d.aplicaciones.size(), igtfRepartido));
    c.movs.push_back(m);
  }
  return {};
}

// 6
Status totalesDelCobroTx(db::Tx& tx, CobroEnCurso& c) {
  for (const auto& m : c.movs) {
    c.totalBanco += m.banco;
    c.totalClientes += m.clientes;
    c.totalIgtfBs += m.igtfBs;
  }
  c.totalBanco = round2(c.totalBanco);
  c.totalClientes = round2(c.totalClientes);
  c.totalIgtfBs = round2(c.totalIgtfBs);
  if (c.d.desdeSaldoAFavor) {
    ASSIGN_OR_RETURN(auto v, tx.scalar("SELECT COALESCE(SUM(monto_bs), 0) FROM saldo_favor_cliente WHERE customer_id = ?",
                                       {c.d.customerID}));
    const double disponible = v ? round2(v->real()) : 0;
    if (std::llround(c.totalBanco * 100) > std::llround(disponible * 100))
      return std::unexpected(refusal(fmt::format("El cliente tiene {} de saldo a favor; no se pueden aplicar {}.",
                                                 dineroVe(disponible, "VES"), dineroVe(c.totalBanco, "VES"))));
  }
  c.diferencia = round2(c.totalBanco - c.totalClientes);
  if (c.diferencia != 0 && (c.diferencia > 0 ? c.roles.ExchangeGainCode : c.roles.ExchangeLossCode) <= 0)
    return std::unexpected(refusal(
        "El cobro deja un diferencial cambiario y no hay cuenta de ganancia o pérdida cambiaria asignada. Revise "
        "Configuración → Cuentas por defecto.",
        409));
  return {};
}

// 7
Status filasDelCobroTx(db::Tx& tx, CobroEnCurso& c, CobroRegistrado& out) {
  const double tasaUSD = c.tasas.de("USD");
  out.moneda = c.moneda;
  out.tasaDelDia = c.extranjera ? c.tasaCobro : 0;
  for (std::size_t i = 0; i < c.facturas.size() && out.tasaDelDia == 0; ++i)
    if (c.facturas[i].moneda != c.moneda) out.tasaDelDia = c.tasas.de(c.facturas[i].moneda);
  ASSIGN_OR_RETURN(c.vno, nextVoucherNoTx(tx, "CV"));
  for (std::size_t i = 0; i < c.d.aplicaciones.size(); ++i) {
    const auto& a = c.d.aplicaciones[i];
    const FacturaACobrar& f = c.facturas[c.estado[i]];
    const Movimiento& m = c.movs[i];
    TRY_VOID(tx.exec("UPDATE invoice SET paid_amount = ?, due_amount = ? WHERE id = ?",
                     {round2(m.pagadoAntes + m.aplicado), m.nuevoSal, f.rowID}));
    const double usd = c.moneda == "USD" ? m.cobrado : (tasaUSD > 0 ? round2(m.banco / tasaUSD) : 0);
    const double dif = round2(m.banco - m.clientes);
    ASSIGN_OR_RETURN(
        auto ins,
        tx.exec("INSERT INTO debt_collection (customer_id, invoice_id, amount, amount_usd, exchange_rate, currency_code, "
                "payment_method_id, collection_date, reference, notes, created_by, created_at, voucher_no, money_coa, "
                "applied_amount, applied_currency, bank_bs, receivable_bs, exchange_diff, igtf_amount, igtf_bs, "
                "from_favor) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                {c.d.customerID, a.invoice, m.cobrado, usd, tasaUSD > 0 ? tasaUSD : 1.0, c.moneda, c.d.paymentMethodID,
                 c.fecha, c.d.reference, c.d.notes, c.user, c.ahora, c.vno, c.dinero, m.aplicado, f.moneda, m.banco,
                 m.clientes, dif, m.igtf, m.igtfBs, c.d.desdeSaldoAFavor ? 1 : 0}));
    out.aplicaciones.push_back(
        {a.invoice, ins.lastInsertId, m.cobrado, m.aplicado, f.moneda, m.pagadoAntes, m.debeAntes, m.nuevoSal, dif});
  }
  return {};
}

// 8, 9
Status asientoYBancoDelCobroTx(db::Tx& tx, const CobroEnCurso& c, CobroRegistrado& out) {
  const banks::AsientoDeCobro asiento{c.vno, c.d.reference, c.fecha, banks::textoCobro(tx, c.d.customerID), c.user,
                                      subcodeIDTx(tx, c.d.customerID, 3)};
  auto linea = [&](std::int64_t debe, std::int64_t haber, double monto, std::string comentario) {
    return banks::lineaDeCobroTx(tx, asiento, debe, haber, monto, std::move(comentario));
  };
  const auto& r = c.roles;
  TRY_VOID(linea(c.dinero, r.CustomerCode, std::min(c.totalBanco, c.totalClientes), c.d.notes));
  if (c.diferencia > 0) TRY_VOID(linea(c.dinero, r.ExchangeGainCode, c.diferencia, "Diferencial cambiario"));
  if (c.diferencia < 0) TRY_VOID(linea(r.ExchangeLossCode, r.CustomerCode, -c.diferencia, "Diferencial cambiario"));
  if (c.totalIgtfBs > 0) TRY_VOID(linea(c.dinero, r.IgtfCode, c.totalIgtfBs, "Percepción IGTF"));
  out.voucher = c.vno;
  out.igtf = c.igtfTotal;
  out.banco = round2(c.totalBanco + c.totalIgtfBs);
  // What a balance in favour paid leaves it; money into a bank is in its book.
  if (c.d.desdeSaldoAFavor) {
    TRY_VOID(tx.exec("INSERT INTO saldo_favor_cliente (customer_id, fecha, monto_bs, origen, documento, VNo, created_at) "
                     "VALUES (?, ?, ?, 'cobro', ?, ?, ?)",
                     {c.d.customerID, c.fecha, -c.totalBanco,
                      fmt::format("COL-{}", out.aplicaciones.front().collectionID), c.vno, c.ahora}));
    return {};
  }
  return registrarMovimientoBancarioTx(tx, c.dinero, "deposit", c.fecha, out.banco, c.d.reference, asiento.narracion,
                                       c.user, c.ahora);
}

}  // namespace

Result<CobroRegistrado> registrarCobroTx(Server& s, db::Tx& tx, const DocumentoCobro& d, const EmisionCobro& e) {
  // 1
  TRY_VOID(revisarDocumentoCobro(d));
  CobroEnCurso c(s, tx, d, !d.fecha.empty() ? d.fecha : (!e.hoy.empty() ? e.hoy : today(s)));
  c.user = e.usuario.empty() ? "1" : e.usuario;
  c.ahora = now(s);
  TRY_VOID(cuentaDelDineroTx(tx, c));
  TRY_VOID(facturasDelCobroTx(tx, c));
  TRY_VOID(monedaTasaEIgtfTx(s, tx, c));
  TRY_VOID(aplicacionesDelCobro(c));
  TRY_VOID(totalesDelCobroTx(tx, c));
  CobroRegistrado out;
  TRY_VOID(filasDelCobroTx(tx, c, out));
  TRY_VOID(asientoYBancoDelCobroTx(tx, c, out));
  // 10 A failed approval keeps the collection with its voucher pending.
  const banks::FinDelAsiento fin = banks::aprobarSiCorresponde(tx, e.aprobar, c.vno, c.user);
  out.aprobado = fin.aprobada;
  out.errorAprobacion = fin.error;
  return out;
}

namespace {

// A collection as its executor hands it back: what the contract recorded,
// and whether the company approves its vouchers at once.
struct CobroDevuelto {
  CobroRegistrado hecho;
  bool aprobar = false;
};

// Each invoice the collection paid, as the answer and the audit entry list it.
nlohmann::ordered_json aplicacionesDeCobro(const CobroRegistrado& hecho) {
  nlohmann::ordered_json apps = nlohmann::ordered_json::array();
  for (const auto& a : hecho.aplicaciones)
    apps.push_back({{"invoice_id", a.invoice}, {"amount", dosDecimales(a.monto)}, {"due_after", dosDecimales(a.nuevoSal)}});
  return apps;
}

// The answer of a collection, which the command keeps as its output: the
// page's (POST /cartera/cobrar) and, from it, /cartera/save's.
nlohmann::ordered_json respuestaDeCobro(const CobroDevuelto& c) {
  // 14. The answer, with the voucher's approval.
  const CobroRegistrado& hecho = c.hecho;
  const std::string msg = banks::mensajeDeAsiento({c.aprobar, hecho.aprobado, hecho.errorAprobacion}, hecho.voucher,
                                                  "Cobro registrado", "Cobro registrado y asentado");
  nlohmann::ordered_json out;
  out["status"] = 1;
  out["msg"] = msg;
  out["voucher"] = hecho.voucher;
  out["applied"] = hecho.aplicaciones.size();
  out["applications"] = aplicacionesDeCobro(hecho);
  return out;
}

// The collection of a form replayed inside the command's transaction: the
// one reader, the contract with the company's approval setting, the audit
// entry written through the same transaction (the audit service's own would
// wait on this one's write lock), and what it recorded.
Result<CobroDevuelto> cobrarFormularioTx(Server& s, db::Tx& tx, const FormularioComando& p) {
  ASSIGN_OR_RETURN(DocumentoCobro d, leerDocumentoCobro(p.Form));
  auto ajustes = settingsOfTenant(s, p.Tenant.empty() ? "default" : p.Tenant);
  EmisionCobro e;
  e.usuario = p.UserID.empty() ? "1" : p.UserID;
  e.hoy = today(s);
  e.aprobar = ajustes && ajustes->Web.IsAutoapprove == 1;
  ASSIGN_OR_RETURN(CobroRegistrado hecho, registrarCobroTx(s, tx, d, e));
  // 15. Audit the collection.
  nlohmann::ordered_json nuevo{{"amount", d.monto}, {"aplicaciones", aplicacionesDeCobro(hecho)},
                               {"voucher", hecho.voucher}, {"reference", d.reference}};
  const std::string registro = std::to_string(d.customerID), valor = nuevo.dump();
  audit::FilaAuditoria fila{e.usuario, p.IP, "create", "Cartera", "debt_collection", registro, "", valor};
  if (auto a = audit::appendAuditTx(tx, claveAuditoria(s), fila, now(s)); !a)
    KLOG("cartera: no se pudo registrar el cobro en la auditoría: {}", a.error().message());
  // 16.
  return CobroDevuelto{std::move(hecho), e.aprobar};
}

// The collection's first row (its rows are written in the order of its
// applications); 0 when it paid no invoice.
std::int64_t primeraFilaDeCobro(const CobroRegistrado& hecho) {
  return hecho.aplicaciones.empty() ? 0 : hecho.aplicaciones.front().collectionID;
}

}  // namespace

// ---------------------------------------------------------------- the command

std::string claveComandoCobro(std::string_view userID, const http::Values& form) {
  std::string datos(userID.empty() ? std::string_view("1") : userID);
  datos += '|';
  datos += form.encode();
  return "cartera.cobro:" + sha256Hex(datos);
}

Result<orchestrator::SalidaEjecutor> ejecutarComandoCarteraCobro(Server& s, db::Tx& tx,
                                                                 const orchestrator::Entrada& e) {
  // 1 The journal keeps the posted form as it came (records written before
  // the form was read here replay the same way).
  auto p = leerFormularioComando(e.Parametros, "del cobro");
  if (!p) return std::unexpected(p.error());
  // 2 to 6
  ASSIGN_OR_RETURN(CobroDevuelto c, cobrarFormularioTx(s, tx, *p));
  std::string salida = mustJSON(respuestaDeCobro(c));
  devolver(e, std::move(c));
  return orchestrator::SalidaEjecutor{0, std::move(salida)};
}

namespace {

// The two doors of a posted collection form: POST /cartera/cobrar answers
// the collection; POST /cartera/save and /cartera/collect answer, from the
// same command, the first collection row and the voucher.
//   1. permission and form; 2. the one reader refuses what needs no book;
//   3. the parameters and the key (user and form); 4. submit and wait;
//   5. a refusal with its status; 6. the command's answer.
void enviarCobro(Server& s, http::Request& r, http::Response& w, bool unaFila) {
  // 1
  if (!exigirPermiso(s, w, r, "create", {kDir})) return;
  if (auto st = r.isMultipart() ? r.parseMultipartForm(32u << 20) : r.parseForm(); !st)
    return jsonErrorDe(w, st.error(), 400);
  // 2
  if (auto d = leerDocumentoCobro(r.form()); !d) return banks::responderFallo(w, d.error());
  // 3
  const FormularioComando p = formularioDeSolicitud(s, r);
  orchestrator::Entrada e;
  e.Empresa = p.Tenant;
  e.Tabla = "debt_collection";
  e.Modulo = "cartera";
  e.Accion = "create";
  // The caller's own Idempotency-Key when it sends one (an API client),
  // else the user and the whole form, one-time value included.
  e.Clave = claveDeDocumento(r, "cartera.cobro.idem:", p.UserID, claveComandoCobro(p.UserID, p.Form));
  e.Usuario = p.UserID;
  e.IP = p.IP;
  // 4
  orchestrator::Contexto ctx{std::nullopt, r.stopToken()};
  const auto devuelto = adjuntarEnvio(e, Devuelto<CobroDevuelto>{});
  auto res = escribirComando(s, ctx, "cartera.cobro", formularioComandoJSON(p), std::move(e));
  // 5
  if (!res) {
    if (const Error* v = find(res.error(), ErrorKind::Validation)) return jsonError(w, v->message(), v->status());
    return jsonErrorDe(w, res.error());
  }
  // 6 The collection as the contract recorded it.
  if (const CobroDevuelto* c = devuelto->tras(*res)) {
    if (!unaFila) return writeJSON(w, nlohmann::json(respuestaDeCobro(*c)));
    return writeJSON(w, nlohmann::ordered_json{{"status", 1},
                                               {"msg", "Cobro registrado"},
                                               {"collection_id", primeraFilaDeCobro(c->hecho)},
                                               {"voucher", c->hecho.voucher}});
  }
  // A repeat is answered as the first time, and says it was one.
  auto out = kovra::json::parseOrDiscarded(res->Duplicado ? conMarcaDuplicado(res->Salida) : res->Salida);
  if (!out.is_object()) return jsonError(w, "El cobro entró pero su respuesta no se pudo leer.", 500);
  if (!unaFila) return writeJSON(w, out);
  const std::string vno = out.value("voucher", std::string());
  std::int64_t id = 0;
  if (db::DB db = dbFor(s, r))
    if (auto f = db->scalar("SELECT MIN(id) FROM debt_collection WHERE voucher_no = ?", {vno}); f && *f && !(*f)->isNull())
      id = (*f)->integer();
  nlohmann::ordered_json una{{"status", 1}, {"msg", "Cobro registrado"}, {"collection_id", id}, {"voucher", vno}};
  if (res->Duplicado) una["duplicado"] = true;
  writeJSON(w, una);
}

void carteraCobrar(Server& s, http::Request& r, http::Response& w) { enviarCobro(s, r, w, false); }

namespace {

// What the receivables panel adds up over its customers.
struct ResumenCartera {
  double facturado = 0, cobrado = 0, porCobrar = 0;
  std::int64_t deben = 0;
};

// The customers, those that owe most first. The counts and sums of each
// customer's documents are kept beside the invoices, in cents of bolívares
// at each invoice's rate (cartera_saldo_cliente): only the customers' rows
// are read. What each owes is in bolívares, its open dues at their
// invoices' rates (the figure of its sub-ledger), and beside it what it is
// owed back.
Status clientesDeLaCartera(db::Executor& q, json::Escritor& e, ResumenCartera& t) {
  return q.forEach(
      "SELECT customer_id, customer_name, n, facturado, cobrado, debe, favor FROM (SELECT c.customer_id, "
      "c.customer_name, s.facturas AS n, s.facturado_cent / 100.0 AS facturado, s.cobrado_cent / 100.0 AS cobrado, " +
          columnaDeudaClienteBs("c.customer_id") + " AS debe, " + columnaSaldoAFavorCliente("c.customer_id") +
          " AS favor FROM cartera_saldo_cliente s JOIN customer_information c ON c.customer_id = s.customer_id "
          "WHERE s.facturas > 0) x ORDER BY debe DESC, customer_name ASC LIMIT 500",
      {}, [&](const db::Row& row) {
        if (row[0].isNull()) return true;
        // + 0.0: a sum that rounds to nothing is shown as 0.00, never -0.00.
        const double f = row[3].real(), c = row[4].real(), d = round2(row[5].real()) + 0.0,
                     favor = round2(row[6].real()) + 0.0;
        t.facturado += f;
        t.cobrado += c;
        t.porCobrar += d;
        ++t.deben;
        e.objeto()
            .clave("collected").texto(dosDecimales(c))
            .clave("customer").texto(row[1].text())
            .clave("customer_id").entero(row[0].integer())
            .clave("due").texto(dosDecimales(d))
            .clave("favor").texto(dosDecimales(favor))
            .clave("has_due").booleano(d > 0.005)
            .clave("invoiced").texto(dosDecimales(f))
            .clave("invoices").entero(row[2].integer())
            .fin();
        return true;
      });
}

// The newest fifty collections.
Status cobrosDeLaCartera(Server& s, http::Request& r, db::Executor& q, json::Escritor& e) {
  const auto nombres = nombresDeUsuarios(s, r);
  return q.forEach(
      "SELECT d.id, d.customer_id, c.customer_name, d.invoice_id, d.amount, m.name AS metodo, "
      "CAST(d.collection_date AS CHAR) AS fecha, d.reference, d.created_by, COALESCE(d.currency_code, 'VES') AS moneda, "
      "COALESCE(d.receivable_bs, (SELECT bolivares(d.amount, i.currency_code, i.exchange_rate) FROM invoice i WHERE "
      "i.invoice_id = d.invoice_id LIMIT 1), d.amount) AS monto_bs FROM debt_collection d "
      "LEFT JOIN customer_information c ON c.customer_id = d.customer_id "
      "LEFT JOIN payment_method m ON m.id = d.payment_method_id ORDER BY d.id DESC LIMIT 50",
      {}, [&](const db::Row& row) {
        if (row[0].isNull() || row[4].isNull()) return true;
        e.objeto()
            .clave("amount").texto(dosDecimales(row[4].real()))
            .clave("amount_bs").texto(dosDecimales(row["monto_bs"].real()))
            .clave("created_by").texto(row[8].text())
            .clave("created_by_name").texto(nombreDe(nombres, row[8].text()))
            .clave("customer").texto(row[2].text())
            .clave("currency").texto(esMonedaLocal(row["moneda"].text()) ? "VES" : row["moneda"].text())
            .clave("customer_id").entero(row[1].integer())
            .clave("date").texto(row[6].text())
            .clave("id").entero(row[0].integer())
            .clave("invoice_id").entero(row[3].integer())
            .clave("method").texto(row[5].text())
            .clave("reference").texto(row[7].text())
            .fin();
        return true;
      });
}

// The invoices that still owe, oldest first.
Status facturasDeLaCartera(db::Executor& q, json::Escritor& e) {
  return q.forEach(
      "SELECT i.invoice_id, i.invoice, i.date, i.customer_id, c.customer_name, i.total_amount, i.paid_amount, "
      "i.due_amount, COALESCE(i.currency_code, 'VES') AS moneda, bolivares(i.due_amount, i.currency_code, "
      "i.exchange_rate) AS debe_bs FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id "
      "WHERE i.due_amount > 0 AND COALESCE(i.is_draft, 'no') <> 'yes' AND COALESCE(i.is_anulled, 0) = 0 "
      "ORDER BY i.date, i.id LIMIT 500",
      {}, [&](const db::Row& row) {
        if (row[0].isNull() || row[7].isNull()) return true;
        e.objeto()
            .clave("currency").texto(esMonedaLocal(row[8].text()) ? "VES" : row[8].text())
            .clave("customer").texto(row[4].text())
            .clave("customer_id").entero(row[3].integer())
            .clave("date").texto(row[2].text())
            .clave("due").texto(dosDecimales(row[7].real()))
            .clave("due_bs").texto(dosDecimales(row[9].real()))
            .clave("invoice_id").entero(row[0].integer())
            .clave("invoice_no").entero(row[1].integer())
            .clave("paid").texto(dosDecimales(row[6].real()))
            .clave("total").texto(dosDecimales(row[5].real()))
            .fin();
        return true;
      });
}

}  // namespace

// The receivables panel, written as its rows are read (json::Escritor: the
// bytes of the same object in the value model, its keys in sorted order).
void carteraPorCobrar(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {kDir})) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  std::string out;
  json::Escritor e(out);
  ResumenCartera t;
  e.objeto().clave("clientes").lista();
  if (auto st = clientesDeLaCartera(*db, e, t); !st) return jsonErrorDe(w, st.error());
  e.fin().clave("cobros").lista();
  if (auto st = cobrosDeLaCartera(s, r, *db, e); !st) return jsonErrorDe(w, st.error());
  e.fin().clave("facturas").lista();
  if (auto st = facturasDeLaCartera(*db, e); !st) return jsonErrorDe(w, st.error());
  e.fin()
      .clave("nota")
      .texto("Este módulo es la cartera, no la facturación: aquí vive el saldo por cliente y el reparto "
             "de cada cobro entre facturas. Las notas de entrega y los pedidos que hace Facturación "
             "comprometen inventario y no recargan valor fiscal, así que no aparecen como deuda.")
      .clave("resumen")
      .objeto()
      .clave("clientes_deben").entero(t.deben)
      .clave("cobrado").texto(dosDecimales(t.cobrado))
      .clave("facturado").texto(dosDecimales(t.facturado))
      .clave("por_cobrar").texto(dosDecimales(t.porCobrar))
      .fin()
      .clave("status").entero(1)
      .fin();
  w.setHeader("Content-Type", "application/json");
  w.write(e.ok() ? out : "null");
}

void carteraFacturasCliente(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {kDir})) return;
  const std::int64_t cliente = enteroDeTexto(r.pathValue("customer_id"));
  if (cliente < 1) return jsonError(w, "Cliente inválido", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto rows = db->query(
      "SELECT invoice_id, invoice, date, total_amount, paid_amount, due_amount, COALESCE(currency_code, 'VES') AS "
      "moneda, COALESCE(exchange_rate, 0) AS tasa, bolivares(due_amount, currency_code, exchange_rate) AS debe_bs "
      "FROM invoice WHERE customer_id = ? AND due_amount > 0 AND COALESCE(is_draft, 'no') <> 'yes' AND "
      "COALESCE(is_anulled, 0) = 0 ORDER BY date, id LIMIT 300",
      {cliente});
  if (!rows) return jsonErrorDe(w, rows.error());
  // The fiscal document of each invoice ("doc") comes from digital
  // invoicing, which this build does not have yet: no invoice carries one.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : *rows) {
    if (row["invoice_id"].isNull()) continue;
    const double due = row["due_amount"].real();
    out.push_back({{"invoice_id", row["invoice_id"].integer()},
                   {"invoice_no", row["invoice"].integer()},
                   {"date", row["date"].text()},
                   {"total", dosDecimales(row["total_amount"].real())},
                   {"paid", dosDecimales(row["paid_amount"].real())},
                   {"due", due},
                   {"due_fmt", dosDecimales(due)},
                   {"currency", esMonedaLocal(row["moneda"].text()) ? "VES" : row["moneda"].text()},
                   {"rate", row["tasa"].real()},
                   {"due_bs", dosDecimales(row["debe_bs"].real())}});
  }
  // What the collection dialog converts and charges with: the official
  // dollar rate of the collection's day (`fecha`, today when none is
  // given), else of the latest day before it, as the collection itself
  // takes it (0 when there is none); the IGTF of a collection in foreign
  // currency (0 when the company charges none), and what the customer holds
  // in favour, in bolívares.
  const std::string fecha = trim(r.queryValue("fecha"));
  if (!fecha.empty() && !esFechaCalendario(fecha)) return jsonError(w, "La fecha no es válida: use AAAA-MM-DD.", 400);
  const std::string dia = fecha.empty() ? today(s) : fecha;
  double tasa = 0;
  if (auto t = ObtenerTasaHoy(s, *db, dia, "USD"); t && t->tasa > 0) tasa = t->tasa;
  const auto fs = loadFiscalSettings(s, *db);
  const double favor = saldoAFavorClienteTx(*db, cliente).value_or(0);
  writeJSON(w, nlohmann::json{{"status", 1},
                              {"customer_id", cliente},
                              {"invoices", out},
                              {"tasa_dia", tasa},
                              {"fecha_tasa", dia},
                              {"igtf_pct", fs.IGTFEnabled ? fs.IGTFRate : 0.0},
                              {"saldo_favor", favor}});
}

}  // namespace

void carteraGuardarCobro(Server& s, http::Request& r, http::Response& w) { enviarCobro(s, r, w, true); }

void registerCobroRoutes(Server& s) {
  ruta(s, "GET /cartera/por-cobrar", carteraPorCobrar);
  ruta(s, "GET /cartera/facturas/{customer_id}", carteraFacturasCliente);
  rutaDeComando(s, "POST /cartera/cobrar", carteraCobrar);
}

void registerBanksCommands(Server& s) {
  comandoConSalida(s, "cartera.cobro", [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
    return ejecutarComandoCarteraCobro(s, tx, e);
  });
  registerCarteraCommands(s);
  registerPagarCommands(s);
  registerBankCommands(s);
}

}  // namespace kovra::web
