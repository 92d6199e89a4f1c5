// Services and service invoices: a catalogue of billable items without
// stock, and invoices that bill a customer for a list of them. A service
// invoice is numbered "SINV-" from its own counter, stores its header and
// lines, and posts pending vouchers: the sale (receivable against service
// revenue) and, when something was paid at once, the payment (cash against
// the receivable). It takes no fiscal number, moves no stock and posts no
// tax.
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/formulario_comando.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/settings.h"
#include "interfaces/web/frame/tabla.h"
#include "interfaces/web/frame/unavez.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/sales/documentos.h"
#include "interfaces/web/sales/sales.h"
#include "interfaces/web/sales/service.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"
#include "lib/core/dinero.h"

namespace kovra::web {

namespace {

using json = nlohmann::json;

constexpr double kMontoMaximo = 1e12;
constexpr std::size_t kMaxRenglones = 1000;

// A typed amount: blank is 0; a text that is not a number, or out of range,
// is refused rather than read as 0.
Result<double> monto(std::string_view campo, std::string_view v) {
  if (trimView(v).empty()) return 0.0;
  auto x = montoDeFormulario(v);
  if (!x || std::fabs(*x) > kMontoMaximo) return rechazo(fmt::format("El valor de {} no es un monto válido", campo));
  return *x;
}

// A path or form id: a whole number above 0, else 0.
std::int64_t idDeTexto(std::string_view v) {
  const std::string t = trim(v);
  if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return 0;
  return enteroDeTexto(t);
}

// ----------------------------------------------------------------- catalogue

void serviceList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "service_list.html", json{{"Title", "Gestionar Servicios"}});
}

void serviceListData(Server& s, http::Request& r, http::Response& w) {
  const ParametrosTabla p = leerParametrosTabla(r);
  if (auto st = textoDeFormulario("search[value]", p.search, 255); !st) return jsonErrorDe(w, st.error());
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  const auto [where, filtro] = buscarEnColumnas(p.search, {"service_name"});
  auto pg = leerPaginaTabla(*db, p,
                            {"product_service",
                             "service_id, service_name, description, charge, service_vat, is_fixed, is_dynamic",
                             " FROM product_service", where, "service_id DESC", filtro});
  if (!pg) return jsonErrorDe(w, pg.error());
  json data = json::array();
  for (const auto& f : pg->filas)
    data.push_back({{"id", f["service_id"].integer()},
                    {"name", f["service_name"].text()},
                    {"description", f["description"].text()},
                    {"charge", f["charge"].isNull() ? "" : f["charge"].text()},
                    {"vat", f["service_vat"].isNull() ? "" : f["service_vat"].text()},
                    {"is_fixed", f["is_fixed"].integer()},
                    {"is_dynamic", f["is_dynamic"].integer()}});
  responderTabla(w, p, *pg, std::move(data));
}

void serviceForm(Server& s, http::Request& r, http::Response& w) {
  json d{{"Title", "Añadir Servicio"}};
  const std::string idTxt = r.pathValue("id");
  if (!idTxt.empty()) {
    db::DB db = dbFor(s, r);
    const auto id = idDeTexto(idTxt);
    auto f = db ? db->queryRow("SELECT * FROM product_service WHERE service_id = ?", {id})
                : Result<std::optional<db::Row>>(std::nullopt);
    if (!f || !*f) return textoError(w, "Servicio no encontrado", 404);
    const auto& x = **f;
    d["Title"] = "Editar Servicio";
    d["S"] = {{"id", std::to_string(id)},
              {"name", x["service_name"].text()},
              {"description", x["description"].text()},
              {"charge", x["charge"].text()},
              {"vat", x["service_vat"].isNull() ? "" : x["service_vat"].text()},
              {"is_fixed", x["is_fixed"].integer()},
              {"is_dynamic", x["is_dynamic"].integer()}};
  }
  render(s, w, r, "service_form.html", std::move(d));
}

void serviceSave(Server& s, http::Request& r, http::Response& w) {
  if (auto p = r.parseForm(); !p) return jsonErrorDe(w, p.error(), 400);
  const std::string name = trim(r.formValue("service_name"));
  if (name.empty()) return jsonError(w, "El nombre es obligatorio", 400);
  if (auto st = textoDeFormulario("service_name", name, 250); !st) return jsonErrorDe(w, st.error());
  const std::string desc = r.formValue("description");
  if (auto st = textoDeFormulario("description", desc, 5000); !st) return jsonErrorDe(w, st.error());
  auto charge = monto("charge", r.formValue("charge"));
  if (!charge) return jsonErrorDe(w, charge.error());
  if (*charge < 0) return jsonError(w, "El cargo no puede ser negativo", 400);
  auto vat = monto("service_vat", r.formValue("service_vat"));
  if (!vat) return jsonErrorDe(w, vat.error());
  if (*vat < 0 || *vat > 100) return jsonError(w, "El VAT debe estar entre 0 y 100", 400);
  const int fijo = r.formValue("is_fixed") == "1" ? 1 : 0, dinamico = r.formValue("is_dynamic") == "1" ? 1 : 0;
  const std::string idTxt = trim(r.formValue("service_id"));
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  if (!idTxt.empty()) {
    const auto id = idDeTexto(idTxt);
    if (id <= 0) return jsonError(w, "Servicio inválido", 400);
    auto u = db->exec("UPDATE product_service SET service_name = ?, description = ?, charge = ?, service_vat = ?, "
                      "is_fixed = ?, is_dynamic = ? WHERE service_id = ?",
                      {name, desc, round2(*charge), *vat, fijo, dinamico, id});
    if (!u) return jsonErrorDe(w, u.error());
  } else {
    auto i = db->exec("INSERT INTO product_service (service_name, description, charge, service_vat, is_fixed, "
                      "is_dynamic) VALUES (?, ?, ?, ?, ?, ?)",
                      {name, desc, round2(*charge), *vat, fijo, dinamico});
    if (!i) return jsonErrorDe(w, i.error());
  }
  writeJSON(w, json{{"status", 1}, {"msg", "Servicio guardado"}, {"redirect", saveRedirect(r, "/service/list")}});
}

void serviceDelete(Server& s, http::Request& r, http::Response& w) {
  const auto id = idDeTexto(r.pathValue("id"));
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto d = db->exec("DELETE FROM product_service WHERE service_id = ?", {id});
  if (!d) return jsonErrorDe(w, d.error());
  if (d->rowsAffected == 0) return jsonError(w, "Servicio no encontrado", 404);
  writeJSON(w, json{{"status", 1}, {"msg", "Eliminado"}, {"redirect", saveRedirect(r, "/service/list")}});
}

// ----------------------------------------------------------------- invoices

void serviceInvoiceList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "service_invoice_list.html", json{{"Title", "Facturas de Servicio"}});
}

void serviceInvoiceListData(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto rows = db->query(
      "SELECT si.voucher_no, si.date, c.customer_name, si.total_amount, si.paid_amount, si.due_amount, si.is_credit "
      "FROM service_invoice si JOIN customer_information c ON CAST(c.customer_id AS CHAR) = si.customer_id "
      "ORDER BY si.id DESC LIMIT 100");
  if (!rows) return jsonErrorDe(w, rows.error());
  json out = json::array();
  for (const auto& f : *rows)
    out.push_back({{"voucher", f["voucher_no"].text()},
                   {"date", f["date"].text()},
                   {"customer", f["customer_name"].text()},
                   {"total", f["total_amount"].real()},
                   {"paid", f["paid_amount"].real()},
                   {"due", f["due_amount"].real()},
                   {"is_credit", enteroDeTexto(f["is_credit"].text())}});
  writeJSON(w, out);
}

void serviceInvoiceForm(Server& s, http::Request& r, http::Response& w) {
  // The customer is looked up as the person types: the form never carries
  // the customer book.
  json d{{"Title", "Nueva Factura de Servicio"}, {"Services", json::array()}, {"Today", today(s)}};
  if (db::DB db = dbFor(s, r)) {
    if (auto c = db->query("SELECT service_id, service_name, charge FROM product_service ORDER BY service_name"))
      for (const auto& f : *c)
        d["Services"].push_back({{"id", f["service_id"].integer()},
                                 {"name", f["service_name"].text()},
                                 {"charge", dosDecimales(f["charge"].real())}});
  }
  render(s, w, r, "service_invoice_form.html", std::move(d));
}

struct LineaServicio {
  std::int64_t serviceID = 0;
  double qty = 1, charge = 0, total = 0;
};

struct FacturaServicio {
  std::string user, fecha, details;
  std::int64_t customerID = 0;
  double total = 0, totalDiscount = 0, invoiceDiscount = 0, vat = 0, tax = 0, paid = 0, shipping = 0, previous = 0;
  std::vector<LineaServicio> lineas;
};

// Everything the form alone decides, read the same way by the handler (to
// refuse a bad form at once) and by the writer. The amount billed and posted
// is the sum of the lines; a posted total that disagrees with them is
// refused, so the books never carry a figure the lines do not explain. A
// blank date is `hoy`.
Result<FacturaServicio> leerFacturaServicio(const http::Values& form, std::string_view usuario, std::string_view hoy) {
  FacturaServicio f;
  f.user = std::string(usuario);
  f.customerID = idDeTexto(form.get("customer_id"));
  if (f.customerID <= 0) return rechazo("Cliente inválido");
  const auto& ids = form.all("service_id");
  if (ids.empty()) return rechazo("Agregue al menos un servicio");
  if (ids.size() > kMaxRenglones) return rechazo(fmt::format("La factura admite a lo sumo {} servicios", kMaxRenglones));
  const auto& qtys = form.all("qty");
  const auto& charges = form.all("charge");
  double suma = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    LineaServicio l;
    l.serviceID = idDeTexto(ids[i]);
    if (l.serviceID <= 0) return rechazo(fmt::format("El servicio del renglón {} no es válido", i + 1));
    if (i < qtys.size() && !trim(qtys[i]).empty()) {
      ASSIGN_OR_RETURN(l.qty, monto("qty", qtys[i]));
    }
    if (i < charges.size()) {
      ASSIGN_OR_RETURN(l.charge, monto("charge", charges[i]));
    }
    if (l.qty <= 0 || l.charge < 0)
      return rechazo(fmt::format("El renglón {} necesita una cantidad positiva y un cargo no negativo", i + 1));
    l.total = round2(l.charge * l.qty);
    if (l.total > kMontoMaximo) return rechazo(fmt::format("El total del renglón {} está fuera de rango", i + 1));
    suma += l.total;
    f.lineas.push_back(l);
  }
  f.total = round2(suma);
  if (trim(form.get("total_amount")).empty()) return rechazo("Falta el total de la factura");
  ASSIGN_OR_RETURN(double posted, monto("total_amount", form.get("total_amount")));
  if (std::fabs(round2(posted) - f.total) > 0.005)
    return rechazo(fmt::format("El total {} no coincide con la suma de los servicios ({})", dineroVe(posted, "VES"),
                               dineroVe(f.total, "VES")));
  ASSIGN_OR_RETURN(f.totalDiscount, monto("total_discount", form.get("total_discount")));
  ASSIGN_OR_RETURN(f.invoiceDiscount, monto("invoice_discount", form.get("invoice_discount")));
  ASSIGN_OR_RETURN(f.vat, monto("total_vat_amnt", form.get("total_vat_amnt")));
  ASSIGN_OR_RETURN(f.tax, monto("total_tax", form.get("total_tax")));
  ASSIGN_OR_RETURN(f.paid, monto("paid_amount", form.get("paid_amount")));
  ASSIGN_OR_RETURN(f.shipping, monto("shipping_cost", form.get("shipping_cost")));
  ASSIGN_OR_RETURN(f.previous, monto("previous", form.get("previous")));
  f.paid = round2(f.paid);
  if (f.paid < 0) return rechazo("El monto pagado no puede ser negativo");
  // Paid above the total would leave a negative due: money received that no
  // invoice explains.
  if (f.paid > f.total)
    return rechazo(fmt::format("El monto pagado ({}) no puede superar el total de la factura ({})", dineroVe(f.paid, "VES"),
                               dineroVe(f.total, "VES")));
  f.details = form.get("details");
  TRY_VOID(textoDeFormulario("details", f.details, 250));
  const std::string fecha = trim(form.get("date"));
  if (fecha.empty()) {
    f.fecha = std::string(hoy);
  } else {
    auto c = fechaContable(fecha);
    if (!c) return rechazo("La fecha no es válida (use AAAA-MM-DD)");
    f.fecha = *c;
  }
  return f;
}

// What the invoice needs from the books: its customer, and the accounts it
// posts to (the cash account only when something is paid at once). Checked
// by the handler on committed data, to refuse at once, and again by the
// contract in its transaction.
Result<PredefineAccount> cuentasDeFacturaServicio(db::Executor& q, const FacturaServicio& f) {
  ASSIGN_OR_RETURN(auto c, q.scalar("SELECT COUNT(*) FROM customer_information WHERE customer_id = ?", {f.customerID}));
  if (!c || c->integer() == 0) return rechazo(textoClienteInexistente(f.customerID));
  ASSIGN_OR_RETURN(PredefineAccount pa, predefineAccountTx(q));
  if (pa.CustomerCode == 0 || pa.ServiceCode == 0 || (f.paid > 0 && pa.CashCode == 0))
    return rechazo(
        "Faltan cuentas por defecto (clientes, ingresos por servicios o caja). Asígnelas en Configuración → Cuentas "
        "por defecto.",
        409);
  return pa;
}

struct FacturaServicioRegistrada {
  std::int64_t id = 0;
  std::string voucherNo;
};

// The service invoice, all in the caller's transaction: 1. its customer and
// accounts; 2. its number, from its own counter, never below the highest
// issued; 3. its header and lines; 4. its vouchers, the sale and, when
// something was paid, the payment; 5. with `aprobar`, their approval. A
// failure anywhere refuses the whole invoice.
Result<FacturaServicioRegistrada> registrarFacturaServicioTx(db::Tx& tx, const FacturaServicio& f, bool aprobar) {
  // 1
  ASSIGN_OR_RETURN(PredefineAccount pa, cuentasDeFacturaServicio(tx, f));
  const auto subcode = subcodeIDTx(tx, f.customerID, kSubTipoCliente);
  // 2
  std::int64_t piso = 0;
  ASSIGN_OR_RETURN(auto m, tx.scalar("SELECT MAX(CAST(SUBSTR(voucher_no, 6) AS INTEGER)) FROM service_invoice WHERE "
                                     "voucher_no LIKE 'SINV-%'"));
  if (m && !m->isNull()) piso = m->integer();
  ASSIGN_OR_RETURN(std::int64_t numero, reservarConsecutivoTx(tx, "service_invoice", piso));
  FacturaServicioRegistrada out;
  out.voucherNo = fmt::format("SINV-{}", numero);
  // 3
  const double due = round2(f.total - f.paid);
  ASSIGN_OR_RETURN(auto ins,
                   tx.exec("INSERT INTO service_invoice (voucher_no, date, customer_id, total_amount, total_discount, "
                           "invoice_discount, total_vat_amnt, total_tax, paid_amount, due_amount, shipping_cost, "
                           "previous, details, sales_by, is_fixed, is_dynamic, is_credit) VALUES (?, ?, ?, ?, ?, ?, ?, "
                           "?, ?, ?, ?, ?, ?, ?, 0, 0, ?)",
                           {out.voucherNo, f.fecha, std::to_string(f.customerID), f.total, f.totalDiscount,
                            f.invoiceDiscount, f.vat, f.tax, f.paid, due, f.shipping, f.previous, f.details, f.user,
                            std::string(f.total > f.paid ? "1" : "0")}));
  out.id = ins.lastInsertId;
  const std::string rowID = std::to_string(out.id);
  for (const auto& l : f.lineas)
    TRY_VOID(tx.exec("INSERT INTO service_invoice_details (service_id, service_inv_id, qty, charge, discount, "
                     "discount_amount, vat, vat_amnt, total) VALUES (?, ?, ?, ?, 0, 0, 0, 0, ?)",
                     {l.serviceID, rowID, l.qty, l.charge, l.total}));
  // 4
  struct Asiento {
    std::string tipo;
    std::int64_t cuenta, contra;
    double monto;
    const char *narracion, *comentario;
  };
  std::vector<Asiento> asientos = {{"CV", pa.CustomerCode, pa.ServiceCode, f.total, "Comprobante de venta de servicio",
                                    "Venta de servicio al cliente"}};
  if (f.paid > 0)
    asientos.push_back(
        {"JV", pa.CashCode, pa.CustomerCode, f.paid, "Cobro del servicio", "Pago de la factura de servicio"});
  std::vector<std::string> vouchers;
  for (const auto& a : asientos) {
    if (a.monto == 0) continue;
    VoucherRow row;
    ASSIGN_OR_RETURN(row.VNo, nextVoucherNoTx(tx, a.tipo));
    row.Vtype = a.tipo;
    row.ReferenceNo = out.voucherNo;
    row.VDate = f.fecha;
    row.COAID = a.cuenta;
    row.RevCodde = a.contra;
    row.Narration = a.narracion;
    row.LedgerComment = a.comentario;
    row.Debit = a.monto;
    // The payment also settles the customer's receivable: it carries the
    // customer's sub-ledger code too, so the customer's statement balances.
    row.SubType = kSubTipoCliente;
    row.SubCode = subcode;
    TRY_VOID(insertarFilaVoucherTx(tx, f.user, row));
    vouchers.push_back(row.VNo);
  }
  // 5
  if (aprobar) TRY_VOID(aprobarVouchersTx(tx, vouchers, f.user));
  return out;
}

constexpr std::string_view kComandoFacturaServicio = "facturacion.factura_servicio";
constexpr std::string_view kPrefijoFacturaServicio = "factura-servicio";

// The user an invoice is saved by, from the command's parameters.
std::string usuarioDeFactura(const FormularioComando& p) {
  return trim(p.UserID).empty() ? std::string("1") : trim(p.UserID);
}

// "facturacion.factura_servicio": the invoice of a packed form (its date
// filled in by the handler when the person left it blank, so a replay on
// another day keeps it).
Result<orchestrator::SalidaEjecutor> ejecutarFacturaServicio(Server& s, db::Tx& tx, const orchestrator::Entrada& e) {
  ASSIGN_OR_RETURN(FormularioComando p, leerFormularioComando(e.Parametros, "de la factura de servicio"));
  ASSIGN_OR_RETURN(FacturaServicio f, leerFacturaServicio(p.Form, usuarioDeFactura(p), today(s)));
  auto hecha = registrarFacturaServicioTx(tx, f, apruebaAlGuardar(s, p));
  if (!hecha) return std::unexpected(rechazoDeContrato(hecha.error()));
  return orchestrator::SalidaEjecutor{
      hecha->id,
      mustJSON(nlohmann::json{{"status", 1}, {"msg", "Factura de servicio registrada"}, {"voucher", hecha->voucherNo}})};
}

}  // namespace

// The save: 1. the form, read by the writer's own reader, and the customer
// and accounts on committed data, refused at once without a journal record;
// 2. the key, the one the save always had (the page's one-time value with
// the user and the form, for good; else the user and the form within the
// retry window); 3. the command through the single writer, which numbers,
// posts and approves in one transaction; 4. its answer, a repeat marked.
void serviceInvoiceSave(Server& s, http::Request& r, http::Response& w) {
  // 1
  if (auto p = r.parseForm(); !p) return jsonErrorDe(w, p.error(), 400);
  FormularioComando p = formularioDeSolicitud(s, r);
  const std::string usuario = usuarioDeFactura(p);
  const std::string hoy = today(s);
  auto f = leerFacturaServicio(p.Form, usuario, hoy);
  if (!f) return jsonErrorDe(w, f.error());
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  if (auto c = cuentasDeFacturaServicio(*db, *f); !c) return jsonErrorDe(w, c.error());
  // 2
  orchestrator::Entrada e;
  e.Empresa = p.Tenant;
  e.Tabla = "service_invoice";
  e.Modulo = "facturacion";
  e.Accion = "create";
  e.Usuario = usuario;
  e.IP = p.IP;
  e.Clave = claveUnaVezDeDocumento(kPrefijoFacturaServicio, f->user, r.form());
  // A submission answered before the save went through the writer, its
  // reply kept under the same key, is answered as that repeat.
  if (auto previa = respuestaUnaVezTx(*db, e.Clave); previa && *previa) return responderRepetida(w, **previa);
  if (trim(p.Form.get("date")).empty()) p.Form.set("date", hoy);
  // 3
  auto res = escribirComando(s, orchestrator::Contexto{std::nullopt, r.stopToken()}, kComandoFacturaServicio,
                             formularioComandoJSON(p), std::move(e));
  if (!res) return responderRechazo(w, res.error());
  // 4
  responderGuardado(w, *res);
}

void registerServiceCommands(Server& s) {
  comandoConSalida(s, kComandoFacturaServicio,
                   [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
                     return ejecutarFacturaServicio(s, tx, e);
                   });
}

void registerServiceRoutes(Server& s) {
  ruta(s, "GET /service/list", serviceList);
  ruta(s, "/service/list/data", serviceListData);
  ruta(s, "GET /service/add", serviceForm);
  ruta(s, "GET /service/edit/{id}", serviceForm);
  ruta(s, "POST /service/save", serviceSave);
  ruta(s, "POST /service/delete/{id}", serviceDelete);
  ruta(s, "GET /service/invoice", serviceInvoiceList);
  ruta(s, "GET /service/invoice/data", serviceInvoiceListData);
  ruta(s, "GET /service/invoice/new", serviceInvoiceForm);
  rutaDeComando(s, "POST /service/invoice/save", serviceInvoiceSave);
}

}  // namespace kovra::web
