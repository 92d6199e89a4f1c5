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
#include <cmath>

#include <nlohmann/json.hpp>

#include "interfaces/web/banks/banks.h"
#include "interfaces/web/banks/cobros.h"
#include "interfaces/web/banks/comun.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/formulario_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/usuarios.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/dinero.h"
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

Error refusal(std::string msg, int status = 400) { return validationError(std::move(msg), status); }

// Whether the split is off the amount by more than one cent, compared in
// cents after rounding the sum once.
bool repartoDescuadrado(double suma, double monto) {
  return std::llabs(std::llround(round2(suma) * 100) - std::llround(monto * 100)) > 1;
}

std::string mensajeReparto(double suma, double monto) {
  return fmt::format(
      "El reparto por factura suma {:.2f} y el cobro es de {:.2f}. Ajústelo antes de registrar: un cobro que no cuadra "
      "descuadra la cartera y el asiento.",
      round2(suma), monto);
}

}  // namespace

// ---------------------------------------------------------------- the collection core

Result<CobroRegistrado> registrarCobroTx(Server& s, db::Executor& base, db::Tx& tx, const PedidoCobro& p,
                                         bool aprobar) {
  // 1. what every caller must give
  if (p.customerID < 1 || !(p.monto > 0)) return std::unexpected(refusal(std::string(kSinClienteNiMonto)));
  if (p.aplicaciones.empty()) return std::unexpected(refusal(std::string(kSinFactura)));
  double suma = 0;
  for (const auto& a : p.aplicaciones) {
    if (a.invoice < 1 || !(a.monto > 0)) return std::unexpected(refusal(std::string(kSinFactura)));
    suma += a.monto;
  }
  if (repartoDescuadrado(suma, p.monto)) return std::unexpected(refusal(mensajeReparto(suma, p.monto)));
  const std::string user = p.user.empty() ? "1" : p.user;
  const std::string fecha = p.fecha.empty() ? today(s) : p.fecha;
  // 2. posting roles and the money account
  ASSIGN_OR_RETURN(PredefineAccount roles, predefineAccountTx(tx));
  std::int64_t dinero = roles.CashCode;
  if (auto c = banks::cuentaDeMetodoTx(tx, p.paymentMethodID)) dinero = *c;
  if (dinero <= 0) return fail("la cuenta de caja no está asignada en las cuentas predefinidas");
  if (roles.CustomerCode <= 0) return fail("la cuenta de clientes no está asignada en las cuentas predefinidas");
  // 3. currency (each application's, monedaDelCobro) and the day's rate
  const bool sinMoneda = trim(p.currency).empty();
  double tasa = 1;
  bool hayTasa = false;
  if (auto t = ObtenerTasaHoy(s, tx, fecha, "USD"); t && t->tasa > 0) {
    tasa = t->tasa;
    hayTasa = true;
  }
  // 4. the applications, in order; each row names the voucher and the
  // account that took the money, which its deletion reverses.
  CobroRegistrado out;
  const std::string ahora = now(s);
  ASSIGN_OR_RETURN(std::string vno, nextVoucherNoTx(tx, "CV"));
  double aplicadoTotal = 0;
  for (const auto& a : p.aplicaciones) {
    double aplicado = round2(a.monto);
    // 4.1
    auto f = tx.queryRow(
        "SELECT id, paid_amount, due_amount, COALESCE(currency_code, 'VES') AS currency_code, "
        "COALESCE(exchange_rate, 0) AS exchange_rate FROM invoice "
        "WHERE invoice_id = ? AND customer_id = ?",
        {a.invoice, p.customerID});
    if (!f) return std::unexpected(f.error());
    if (!*f) return std::unexpected(refusal(fmt::format("La factura #{} no existe o no es de ese cliente.", a.invoice)));
    const db::Row& inv = **f;
    // In the invoice's currency, posted at the invoice's rate.
    ASSIGN_OR_RETURN(const std::string moneda,
                     banks::monedaDelCobro(sinMoneda ? std::string_view() : std::string_view(p.currency),
                                           inv["currency_code"].text(), a.invoice));
    const double pagado = inv["paid_amount"].real(), debe = inv["due_amount"].real();
    // 4.2 What is applied, posted and banked is at most what the invoice
    // owed, so receivables move by what the invoices do.
    const auto aplicable = banks::montoAplicable(aplicado, round2(debe));
    if (!aplicable)
      return std::unexpected(refusal(fmt::format(
          "A la factura #{} solo le quedan {:.2f} por cobrar; no se le pueden aplicar {:.2f}.", a.invoice, debe, aplicado)));
    aplicado = *aplicable;
    aplicadoTotal += bolivaresDe(aplicado, moneda, inv["exchange_rate"].real());
    // 4.3
    const double nuevoPagado = round2(pagado + aplicado);
    const double nuevoSal = std::max(0.0, round2(debe - aplicado));
    // 4.4
    if (auto u = tx.exec("UPDATE invoice SET paid_amount = ?, due_amount = ? WHERE id = ?",
                         {nuevoPagado, nuevoSal, inv["id"].integer()});
        !u)
      return std::unexpected(u.error());
    // 4.5
    const double usd = !hayTasa ? 0 : (moneda == "USD" ? aplicado : round2(aplicado / tasa));
    auto ins = tx.exec(
        "INSERT INTO debt_collection (customer_id, invoice_id, amount, amount_usd, exchange_rate, currency_code, "
        "payment_method_id, collection_date, reference, notes, created_by, created_at, voucher_no, money_coa) "
        "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        {p.customerID, a.invoice, aplicado, usd, tasa, moneda, p.paymentMethodID, fecha, p.reference, p.notes, user,
         ahora, vno, dinero});
    if (!ins) return std::unexpected(ins.error());
    out.aplicaciones.push_back({a.invoice, ins->lastInsertId, aplicado, pagado, debe, nuevoSal});
  }
  // 5. the voucher line
  const std::string texto = banks::textoCobro(tx, p.customerID);
  VoucherRow v;
  v.VNo = vno;
  v.Vtype = "CV";
  v.ReferenceNo = p.reference;
  v.VDate = fecha;
  v.COAID = dinero;
  v.RevCodde = roles.CustomerCode;
  v.Narration = texto;
  v.LedgerComment = p.notes;
  v.Debit = round2(aplicadoTotal);
  v.SubType = 3;
  v.SubCode = subcodeIDTx(base, p.customerID, 3);
  TRY_VOID(insertarFilaVoucherTx(tx, user, v));
  out.voucher = vno;
  // 6. the bank's book when the money went into a bank, in bolívares as
  // its ledger account
  TRY_VOID(registrarMovimientoBancarioTx(tx, dinero, "deposit", fecha, round2(aplicadoTotal), p.reference, texto,
                                         user, ahora));
  // 7. the approval; a failure keeps the collection with its voucher pending
  const banks::FinDelAsiento fin = banks::aprobarSiCorresponde(tx, aprobar, vno, user);
  out.aprobado = fin.aprobada;
  out.errorAprobacion = fin.error;
  return out;
}

namespace {

// The applications of a posted form: the pairs apply_invoice/apply_amount
// by position with both above 0, else the single invoice_id with the whole
// amount; empty when neither gives one.
std::vector<AplicacionCobro> aplicacionesDelFormulario(http::Request& r, double monto) {
  std::vector<AplicacionCobro> out;
  const auto& facturas = r.form().all("apply_invoice");
  const auto& montos = r.form().all("apply_amount");
  for (std::size_t j = 0; j < facturas.size(); ++j) {
    const std::int64_t inv = enteroDeTexto(facturas[j]);
    const double m = j < montos.size() ? banks::montoDe(montos[j]) : 0;
    if (inv > 0 && m > 0) out.push_back({inv, round2(m)});
  }
  if (out.empty()) {
    const std::int64_t inv = enteroDeTexto(r.formValue("invoice_id"));
    if (inv >= 1) out.push_back({inv, round2(monto)});
  }
  return out;
}

// The form's collection, read and checked without touching the database.
Result<PedidoCobro> pedidoDelFormulario(Server& s, http::Request& r) {
  PedidoCobro p;
  // 1
  p.customerID = enteroDeTexto(r.formValue("customer_id"));
  p.paymentMethodID = enteroDeTexto(r.formValue("payment_method_id"));
  p.monto = banks::montoDe(r.formValue("amount"));
  p.reference = trim(r.formValue("reference"));
  p.notes = trim(r.formValue("notes"));
  p.currency = r.formValue("currency_code");
  // 2
  if (p.customerID < 1 || !(p.monto > 0)) return std::unexpected(refusal(std::string(kSinClienteNiMonto)));
  TRY_VOID(banks::textoValido("reference", p.reference, 255));
  TRY_VOID(banks::textoValido("notes", p.notes, 2000));
  TRY_VOID(banks::textoValido("currency_code", p.currency, 5));
  ASSIGN_OR_RETURN(p.fecha, banks::fechaValida("cobro", r.formValue("collection_date")));
  if (p.fecha.empty()) p.fecha = today(s);
  // 3, 4
  p.aplicaciones = aplicacionesDelFormulario(r, p.monto);
  if (p.aplicaciones.empty()) return std::unexpected(refusal(std::string(kSinFactura)));
  // 5
  double suma = 0;
  for (const auto& a : p.aplicaciones) suma += a.monto;
  if (repartoDescuadrado(suma, p.monto)) return std::unexpected(refusal(mensajeReparto(suma, p.monto)));
  // 6
  p.user = usuarioActuante(s, r);
  return p;
}

}  // namespace

void cobrarConTx(Server& s, http::Response& w, http::Request& r, db::Tx& tx) {
  auto p = pedidoDelFormulario(s, r);
  if (!p) return banks::responderFallo(w, p.error());
  db::DB base = dbFor(s, r);
  if (!base) return banks::responderFallo(w, Error("sin base de datos de la empresa"));
  const bool auto_ = banks::autoAprobar(s, r);
  auto hecho = registrarCobroTx(s, *base, tx, *p, auto_);
  if (!hecho) return banks::responderFallo(w, hecho.error());
  // 14
  const std::string msg = banks::mensajeDeAsiento({auto_, hecho->aprobado, hecho->errorAprobacion}, hecho->voucher,
                                                  "Cobro registrado", "Cobro registrado y asentado");
  nlohmann::ordered_json apps = nlohmann::ordered_json::array();
  for (const auto& a : hecho->aplicaciones)
    apps.push_back({{"invoice_id", a.invoice}, {"amount", dosDecimales(a.monto)}, {"due_after", dosDecimales(a.nuevoSal)}});
  // 15 The audit entry goes through the command's transaction: the audit
  // service's own transaction would wait on this one's write lock.
  const std::string ip = clientIP(&r);
  nlohmann::ordered_json nuevo{{"amount", p->monto}, {"aplicaciones", apps}, {"voucher", hecho->voucher},
                               {"reference", p->reference}};
  const std::string registro = std::to_string(p->customerID);
  audit::FilaAuditoria fila{p->user, ip, "create", "Cartera", "debt_collection", registro, "", nuevo.dump()};
  if (auto a = audit::appendAuditTx(tx, claveAuditoria(s), fila, now(s)); !a)
    KLOG("cartera: no se pudo registrar el cobro en la auditoría: {}", a.error().message());
  // 16
  nlohmann::ordered_json out;
  out["status"] = 1;
  out["msg"] = msg;
  out["voucher"] = hecho->voucher;
  out["applied"] = hecho->aplicaciones.size();
  out["applications"] = apps;
  writeJSON(w, out);
}

// ---------------------------------------------------------------- the command

std::string claveComandoCobro(std::string_view userID, const http::Values& form) {
  std::string datos(userID.empty() ? std::string_view("1") : userID);
  datos += '|';
  datos += form.encode();
  return "cartera.cobro:" + sha256Hex(datos);
}

Result<orchestrator::SalidaEjecutor> ejecutarComandoCarteraCobro(Server& s, db::Tx& tx,
                                                                 const orchestrator::Entrada& e) {
  // 1
  auto p = leerFormularioComando(e.Parametros, "del cobro");
  if (!p) return std::unexpected(p.error());
  // 2 to 6
  auto salida = repetirFormulario(s, *p, "/cartera/cobrar",
                                  [&](http::Response& w, http::Request& r) { cobrarConTx(s, w, r, tx); });
  if (!salida) return std::unexpected(salida.error());
  return orchestrator::SalidaEjecutor{0, std::move(*salida)};
}

namespace {

void carteraCobrar(Server& s, http::Request& r, http::Response& w) {
  // 1
  if (!exigirPermiso(s, w, r, "create", {kDir})) return;
  if (auto st = r.isMultipart() ? r.parseMultipartForm(32u << 20) : r.parseForm(); !st)
    return jsonErrorDe(w, st.error(), 400);
  // A form that the collection would refuse without reading the books is
  // refused here, before it reaches the journal.
  if (auto p = pedidoDelFormulario(s, r); !p) return banks::responderFallo(w, p.error());
  auto sess = sessionFromRequest(s, r);
  auto sc = scopeOf(r);
  const std::string user = sess ? sess->UserID : std::string();
  const std::string creador = user.empty() ? "1" : user;
  // 2, 3
  FormularioComando p;
  p.Form = r.form();
  p.Tenant = (sc && !sc->tenant.empty()) ? sc->tenant : "default";
  p.UserID = user;
  p.UserLevel = sess ? sess->UserLevel : std::string();
  p.CreateBy = creador;
  p.IP = clientIP(&r);
  orchestrator::Entrada e;
  e.Empresa = p.Tenant;
  e.Tabla = "debt_collection";
  e.Modulo = "cartera";
  e.Accion = "create";
  e.Clave = claveComandoCobro(user, p.Form);
  e.Usuario = creador;
  e.IP = p.IP;
  // 4
  orchestrator::Contexto ctx{std::nullopt, r.stopToken()};
  auto res = escribirComando(s, ctx, "cartera.cobro", formularioComandoJSON(p), std::move(e));
  // 5
  if (!res) {
    if (const Error* v = find(res.error(), ErrorKind::Validation)) return jsonError(w, v->message(), v->status());
    return jsonErrorDe(w, res.error());
  }
  // 6
  auto out = kovra::json::parseOrDiscarded(res->Salida);
  if (!out.is_object()) return jsonError(w, "El cobro entró pero su respuesta no se pudo leer.", 500);
  writeJSON(w, out);
}

void carteraPorCobrar(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {kDir})) return;
  db::DB db = dbFor(s, r);
  if (!db) return jsonError(w, "sin base de datos", 500);
  // Written as the rows are read (json::Escritor: the bytes of the same
  // object in the value model, its keys in sorted order).
  std::string out;
  json::Escritor e(out);
  e.objeto().clave("clientes").lista();
  // The sums per customer are kept beside the invoices, in cents
  // (cartera_saldo_cliente): only the customers' rows are read and sorted.
  double facturado = 0, cobrado = 0, porCobrar = 0;
  std::int64_t deben = 0;
  auto clientes = db->forEach(
      "SELECT c.customer_id, c.customer_name, s.facturas AS n, s.facturado_cent / 100.0 AS facturado, "
      "s.cobrado_cent / 100.0 AS cobrado, s.debe_cent / 100.0 AS debe FROM cartera_saldo_cliente s "
      "JOIN customer_information c ON c.customer_id = s.customer_id WHERE s.facturas > 0 "
      "ORDER BY s.debe_cent DESC, c.customer_name ASC LIMIT 500",
      {}, [&](const db::Row& row) {
        if (row[0].isNull()) return true;
        const double f = row[3].real(), c = row[4].real(), d = row[5].real();
        facturado += f;
        cobrado += c;
        porCobrar += d;
        ++deben;
        e.objeto()
            .clave("collected").texto(dosDecimales(c))
            .clave("customer").texto(row[1].text())
            .clave("customer_id").entero(row[0].integer())
            .clave("due").texto(dosDecimales(d))
            .clave("has_due").booleano(d > 0.005)
            .clave("invoiced").texto(dosDecimales(f))
            .clave("invoices").entero(row[2].integer())
            .fin();
        return true;
      });
  if (!clientes) return jsonErrorDe(w, clientes.error());
  e.fin().clave("cobros").lista();
  const auto nombres = nombresDeUsuarios(s, r);
  auto cobros = db->forEach(
      "SELECT d.id, d.customer_id, c.customer_name, d.invoice_id, d.amount, m.name AS metodo, "
      "CAST(d.collection_date AS CHAR) AS fecha, d.reference, d.created_by FROM debt_collection d "
      "LEFT JOIN customer_information c ON c.customer_id = d.customer_id "
      "LEFT JOIN payment_method m ON m.id = d.payment_method_id ORDER BY d.id DESC LIMIT 50",
      {}, [&](const db::Row& row) {
        if (row[0].isNull() || row[4].isNull()) return true;
        e.objeto()
            .clave("amount").texto(dosDecimales(row[4].real()))
            .clave("created_by").texto(row[8].text())
            .clave("created_by_name").texto(nombreDe(nombres, row[8].text()))
            .clave("customer").texto(row[2].text())
            .clave("customer_id").entero(row[1].integer())
            .clave("date").texto(row[6].text())
            .clave("id").entero(row[0].integer())
            .clave("invoice_id").entero(row[3].integer())
            .clave("method").texto(row[5].text())
            .clave("reference").texto(row[7].text())
            .fin();
        return true;
      });
  if (!cobros) return jsonErrorDe(w, cobros.error());
  e.fin().clave("facturas").lista();
  auto facturas = db->forEach(
      "SELECT i.invoice_id, i.invoice, i.date, i.customer_id, c.customer_name, i.total_amount, i.paid_amount, "
      "i.due_amount FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id "
      "WHERE i.due_amount > 0 ORDER BY i.date, i.id LIMIT 500",
      {}, [&](const db::Row& row) {
        if (row[0].isNull() || row[7].isNull()) return true;
        e.objeto()
            .clave("customer").texto(row[4].text())
            .clave("customer_id").entero(row[3].integer())
            .clave("date").texto(row[2].text())
            .clave("due").texto(dosDecimales(row[7].real()))
            .clave("invoice_id").entero(row[0].integer())
            .clave("invoice_no").entero(row[1].integer())
            .clave("paid").texto(dosDecimales(row[6].real()))
            .clave("total").texto(dosDecimales(row[5].real()))
            .fin();
        return true;
      });
  if (!facturas) return jsonErrorDe(w, facturas.error());
  e.fin()
      .clave("nota")
      .texto("Este módulo es la cartera, no la facturación: aquí vive el saldo por cliente y el reparto "
             "de cada cobro entre facturas. Las notas de entrega y los pedidos que hace Facturación "
             "comprometen inventario y no recargan valor fiscal, así que no aparecen como deuda.")
      .clave("resumen")
      .objeto()
      .clave("clientes_deben").entero(deben)
      .clave("cobrado").texto(dosDecimales(cobrado))
      .clave("facturado").texto(dosDecimales(facturado))
      .clave("por_cobrar").texto(dosDecimales(porCobrar))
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
  db::DB db = dbFor(s, r);
  if (!db) return jsonError(w, "sin base de datos", 500);
  auto rows = db->query(
      "SELECT invoice_id, invoice, date, total_amount, paid_amount, due_amount FROM invoice "
      "WHERE customer_id = ? AND due_amount > 0 ORDER BY date, id LIMIT 300",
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
                   {"due_fmt", dosDecimales(due)}});
  }
  writeJSON(w, nlohmann::json{{"status", 1}, {"customer_id", cliente}, {"invoices", out}});
}

}  // namespace

void registerCobroRoutes(Server& s) {
  ruta(s, "GET /cartera/por-cobrar", carteraPorCobrar);
  ruta(s, "GET /cartera/facturas/{customer_id}", carteraFacturasCliente);
  rutaDeComando(s, "POST /cartera/cobrar", carteraCobrar);
}

void registerBanksCommands(Server& s) {
  comandoConSalida(s, "cartera.cobro", [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
    return ejecutarComandoCarteraCobro(s, tx, e);
  });
}

}  // namespace kovra::web
