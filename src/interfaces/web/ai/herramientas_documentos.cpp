// The write tools on business documents (a draft invoice, its posting, a
// collection on it, a journal voucher) and the undo of a finished run.
//
// Invariants:
//  1. A call writes all of its business rows or none: in its own
//     transaction it simply does not commit; inside the orchestrated command
//     its rows sit under a savepoint that a refusal rolls back to, while the
//     claim of the call and its finish stay.
//  2. Posting a draft is the invoice screen's own issue, replayed with the
//     draft's lines in the same transaction: the posted invoice has the
//     numbers, vouchers, stock movements and receivable any invoice of the
//     screen has.
//  3. An undo action either reverses its document whole, together with the
//     removal of its action from the run's stored journal, or changes
//     nothing; so a later undo never reverses an action twice.
//  4. An undo never takes away what a person did after the run: a posting
//     whose invoice was since collected or credited, or a collection no
//     longer on its invoice, is refused with the reason.
#include <cmath>
#include <functional>

#include "interfaces/web/ai/herramientas.h"
#include "interfaces/web/frame/formulario_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/json/json.h"
#include "services/audit/chain.h"

namespace kovra::web {

using nlohmann::json;

namespace {

// Amounts beyond this are typing errors, never a document.
constexpr double kMontoMaximo = 1e12;

std::string compacto(const json& v) { return v.dump(); }

std::int64_t entero(double v) {
  if (!std::isfinite(v) || std::fabs(v) > 9e15) return 0;
  return static_cast<std::int64_t>(v);  // toward zero
}

std::string fmt2(double v) { return fmt::format("{:.2f}", v); }

// The business writes of one call: the caller's open transaction under a
// savepoint, or a transaction of its own. Destroyed without `confirmar`,
// nothing of it stays.
class Escritura {
 public:
  static Result<std::unique_ptr<Escritura>> abrir(Server& s, const SessionData& sess) {
    ASSIGN_OR_RETURN(TxSesion t, beginTxSesion(s, sess));
    auto e = std::unique_ptr<Escritura>(new Escritura(std::move(t)));
    if (!e->t_.owned()) {
      if (auto sp = e->tx().exec("SAVEPOINT ia_herramienta"); !sp) return std::unexpected(sp.error());
      e->punto_ = true;
    }
    return e;
  }
  ~Escritura() {
    if (!punto_) return;
    (void)tx().exec("ROLLBACK TO SAVEPOINT ia_herramienta");
    (void)tx().exec("RELEASE SAVEPOINT ia_herramienta");
  }
  Escritura(const Escritura&) = delete;
  Escritura& operator=(const Escritura&) = delete;

  db::Tx& tx() { return t_.tx(); }
  bool propia() const { return t_.owned(); }
  [[nodiscard]] Status confirmar() {
    if (punto_) {
      if (auto r = tx().exec("RELEASE SAVEPOINT ia_herramienta"); !r) return std::unexpected(r.error());
      punto_ = false;
    }
    return t_.commit();
  }

 private:
  explicit Escritura(TxSesion t) : t_(std::move(t)) {}
  TxSesion t_;
  bool punto_ = false;
};

// The frame of a write tool: the claim in the ledger first (a repeated call
// gets the first answer and nothing else happens), then the body, then the
// finish of the claim with whatever the body answered. The body's own
// transaction is closed before the finish, which may need the database.
Result<std::string> conReclamo(Server& s, const SessionData& sess, ai::aiRunJournal* j, std::string_view tool,
                               const json& args, const std::function<Result<std::string>()>& cuerpo) {
  db::DB retener;
  db::Executor* store = sess.txAmbiental;
  if (!store) {
    retener = dbForSession(s, &sess);
    store = retener.get();
  }
  const aiToolClaim claim = aiClaimTool(s, store, j, tool, aiStrParam(args, "external_ref"), args);
  if (claim.duplicate) return claim.previous;
  auto r = cuerpo();
  if (r) aiFinishTool(s, store, claim, *r, nullptr);
  else aiFinishTool(s, store, claim, "", &r.error());
  return r;
}

http::Request peticionDe(Server& s, const SessionData& sess) {
  return requestForSession(s, std::make_shared<const SessionData>(sess));
}

// The user recorded on the vouchers: the acting user's id.
std::string creadorDe(const SessionData& sess) { return sess.UserID.empty() ? std::string("1") : sess.UserID; }

// The invoice screen's form as the agent's session submits it, for the
// screen's own posting to replay.
FormularioComando formularioDeLaSesion(const SessionData& sess, http::Values form) {
  FormularioComando p;
  p.Tenant = trim(sess.TenantCode).empty() ? std::string("default") : trim(sess.TenantCode);
  p.UserID = sess.UserID;
  p.UserLevel = sess.UserLevel;
  p.CreateBy = creadorDe(sess);
  p.IP = "ia";
  p.Form = std::move(form);
  return p;
}

// Inside the orchestrated command the orchestrator writes the command's own
// audit row in its transaction; a second write through the pool would wait
// on that very transaction.
void auditar(Server& s, const SessionData& sess, std::string_view usuario, std::string_view accion,
             std::string_view tabla, std::string_view registro, const audit::ValorAuditoria& antes,
             const audit::ValorAuditoria& despues) {
  if (sess.txAmbiental) return;
  aiAudit(s, &sess, usuario, accion, "ai_operator", tabla, registro, antes, despues);
}

// One pending voucher row dated today by the server's clock.
Status filaVoucher(Server& s, http::Request& r, db::Tx& tx, std::string_view creador, VoucherRow row) {
  row.VDate = today(s);
  return insertVoucherRowTx(s, r, tx, creador, row);
}

}  // namespace

// ---------------------------------------------------------------- invoice.create_draft

Result<std::string> aiToolInvoiceDraft(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal* j,
                                       ai::aiAgent agent) {
  return conReclamo(s, sess, j, "invoice.create_draft", args, [&]() -> Result<std::string> {
    // 1.
    const std::int64_t cliente = entero(aiNumParam(args, "customer_id"));
    if (cliente < 1) return aiToolError("customer_id inválido.");
    // 2.
    const json items = args.is_object() && args.contains("items") ? args["items"] : json();
    if (!items.is_array() || items.empty()) return aiToolError("items vacío: incluya al menos un producto.");
    // 3.
    db::DB d = dbForSession(s, &sess);
    if (!d) return fail("sin base de datos");
    struct Renglon {
      std::string producto;
      double cantidad = 0, precio = 0, total = 0;
    };
    std::vector<Renglon> renglones;
    for (const auto& it : items) {
      if (!it.is_object()) continue;
      Renglon l;
      l.producto = aiStrParam(it, "product_id");
      if (l.producto.empty()) continue;
      l.cantidad = aiNumParam(it, "quantity");
      if (!(l.cantidad > 0)) l.cantidad = 1;
      l.precio = aiNumParam(it, "rate");
      if (!(l.precio > 0)) {
        auto p = d->scalar("SELECT price FROM product_information WHERE product_id = ? LIMIT 1", {l.producto});
        l.precio = (p && *p && !(*p)->isNull()) ? parseMoney((*p)->text()) : 0;
      }
      if (!(l.precio > 0)) return aiToolError("Producto " + l.producto + " sin precio válido.");
      if (!std::isfinite(l.cantidad * l.precio) || l.cantidad > kMontoMaximo || l.precio * l.cantidad > kMontoMaximo)
        return aiToolError("Producto " + l.producto + ": cantidad o precio fuera de rango.");
      l.total = round2(l.precio * l.cantidad);
      renglones.push_back(std::move(l));
    }
    // 4.
    if (renglones.empty()) return aiToolError("items vacío o inválido.");
    // 5.
    double suma = 0;
    for (const auto& l : renglones) suma += l.total;
    const double total = round2(suma);
    std::string fecha = aiStrParam(args, "date");
    if (fecha.size() != 10 || !esFechaCalendario(fecha)) fecha = today(s);
    const std::string usuario = aiAgentUsername(s, &sess, agent);
    // 6-9. Stored by the invoice screen's own save of a draft: no invoice
    // or control number, nothing in the books; its address is its row id.
    http::Values form;
    form.add("customer_id", std::to_string(cliente));
    form.add("invoice_date", fecha);
    form.add("sale_type", "draft");
    form.add("inva_details", "Borrador creado por agente IA");
    for (const auto& l : renglones) {
      form.add("product_id", l.producto);
      form.add("desc", "");
      form.add("product_quantity", fmt::format("{}", l.cantidad));
      form.add("product_rate", fmt::format("{}", l.precio));
      form.add("total_price", fmt2(l.total));
      form.add("discountvalue", "0");
      form.add("discount", "0");
      form.add("vatvalue", "0");
      form.add("vatpercent", "0");
    }
    form.add("total_vat_amnt", "0");
    form.add("total_tax", "0");
    form.add("grand_total_price", fmt2(total));
    FormularioComando p = formularioDeLaSesion(sess, std::move(form));
    ASSIGN_OR_RETURN(auto esc, Escritura::abrir(s, sess));
    FacturaEmitida borrador;
    auto cuerpo = repetirFormulario(s, p, "/invoice/save", [&](http::Response& w, http::Request& req) {
      borrador = facturarConTx(s, w, req, esc->tx());
    });
    if (!cuerpo) return aiToolError("No se pudo crear el borrador: " + cuerpo.error().message());
    if (borrador.rowID == 0) return aiToolError("No se pudo crear el borrador: " + mensajeJSONError(*cuerpo));
    const std::int64_t interno = borrador.rowID;
    if (auto c = esc->confirmar(); !c) return aiToolError("No se pudo confirmar el borrador: " + c.error().message());
    // 10.
    if (j) j->add("draft_invoice", json{{"internal_id", interno}, {"draft_id", interno}}, now(s));
    auditar(s, sess, usuario, "create", "invoice", std::to_string(interno), {},
            json{{"action", "create_draft"}, {"customer_id", cliente}, {"total", total}});
    // 11.
    return compacto(json{{"status", "ok"},
                         {"draft_id", interno},
                         {"internal_id", interno},
                         {"total", total},
                         {"note", "Borrador sin efecto contable; publique con invoice.post."}});
  });
}

// ---------------------------------------------------------------- invoice.post

Result<std::string> aiToolInvoicePost(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal* j,
                                      ai::aiAgent agent) {
  return conReclamo(s, sess, j, "invoice.post", args, [&]() -> Result<std::string> {
    // 1.
    const std::int64_t borrador = entero(aiNumParam(args, "draft_id"));
    if (borrador < 1) return aiToolError("draft_id inválido.");
    // 2.
    db::DB d = dbForSession(s, &sess);
    if (!d) return fail("sin base de datos");
    // The draft's address: its row id, or the number a draft stored before
    // drafts gave up invoice numbers carries (an old draft_id).
    auto hallado = resolverBorradorTx(*d, borrador);
    if (!hallado) return aiToolError("No se pudo publicar: " + hallado.error().message());
    const std::int64_t direccion = *hallado ? **hallado : 0;
    auto inv = d->queryRow(
        "SELECT id, COALESCE(is_draft, 'no') AS is_draft, customer_id, total_amount, CAST(date AS TEXT) AS fecha "
        "FROM invoice WHERE id = ? OR (? = 0 AND invoice = ?)",
        {direccion, direccion, borrador});
    if (!inv) return aiToolError("No se pudo publicar: " + inv.error().message());
    if (!*inv) return aiToolError("Borrador no encontrado.");
    const db::Row& f = **inv;
    if (lowerAscii(trim(f["is_draft"].text())) != "yes") return aiToolError("La factura ya está publicada.");
    const std::int64_t interno = f["id"].integer();
    const double total = round2(f["total_amount"].real());
    std::string fecha = f["fecha"].text().substr(0, 10);
    if (!esFechaCalendario(fecha)) fecha = today(s);
    // 3-6. The draft's lines posted through the invoice screen's own issue,
    // as a sale on credit that replaces the draft.
    http::Values form;
    form.add("customer_id", std::to_string(f["customer_id"].integer()));
    form.add("invoice_date", fecha);
    form.add("sale_type", "credit_sale");
    form.add("draft_id", std::to_string(f["id"].integer()));
    double iva = 0;
    auto lineas = d->query(
        "SELECT product_id, description, quantity, rate, total_price, COALESCE(vat_amnt, 0) AS vat_amnt, "
        "COALESCE(vat_amnt_per, '0') AS vat_amnt_per FROM invoice_details WHERE invoice_id = ? ORDER BY rowid",
        {std::to_string(interno)});
    if (!lineas) return aiToolError("No se pudo publicar: " + lineas.error().message());
    for (const auto& l : *lineas) {
      form.add("product_id", l["product_id"].text());
      form.add("desc", l["description"].text());
      form.add("product_quantity", l["quantity"].text());
      form.add("product_rate", l["rate"].text());
      form.add("total_price", l["total_price"].text());
      form.add("discountvalue", "0");
      form.add("discount", "0");
      form.add("vatvalue", l["vat_amnt"].text());
      form.add("vatpercent", l["vat_amnt_per"].text());
      iva += l["vat_amnt"].real();
    }
    form.add("total_vat_amnt", fmt2(iva));
    form.add("total_tax", "0");
    form.add("grand_total_price", fmt2(total));
    FormularioComando p = formularioDeLaSesion(sess, std::move(form));

    ASSIGN_OR_RETURN(auto esc, Escritura::abrir(s, sess));
    FacturaEmitida emitida;
    std::string empresa;
    auto cuerpo = repetirFormulario(s, p, "/invoice/save", [&](http::Response& w, http::Request& req) {
      emitida = facturarConTx(s, w, req, esc->tx());
      empresa = tenantOf(s, req);
    });
    if (!cuerpo) return aiToolError("No se pudo publicar: " + cuerpo.error().message());
    if (emitida.rowID == 0) return aiToolError("No se pudo publicar: la factura no quedó registrada");
    auto vs = esc->tx().query("SELECT VNo FROM invoice_voucher WHERE invoice_row_id = ? ORDER BY id", {emitida.rowID});
    if (!vs) return aiToolError("No se pudo registrar el asiento: " + vs.error().message());
    json vouchers = json::array();
    for (const auto& v : *vs) vouchers.push_back(v["VNo"].text());
    if (s.capas.eventoAddonTx)
      s.capas.eventoAddonTx(s, esc->tx(), "factura.emitida", empresa,
                            json{{"invoice_id", emitida.numero}, {"control_no", emitida.controlNo}});
    if (auto c = esc->confirmar(); !c)
      return aiToolError("No se pudo confirmar la publicación: " + c.error().message());
    // 7-8.
    const std::string vno = vouchers.empty() ? std::string() : vouchers[0].get<std::string>();
    if (j)
      j->add("posted_invoice", json{{"invoice_no", emitida.numero}, {"vno", vno}, {"draft_no", borrador}}, now(s));
    auditar(s, sess, aiAgentUsername(s, &sess, agent), "update", "invoice", std::to_string(emitida.numero),
            json{{"is_draft", "yes"}, {"draft_id", borrador}}, json{{"is_draft", "no"}, {"voucher", vno}});
    // 9.
    return compacto(json{{"status", "ok"},
                         {"invoice_id", emitida.numero},
                         {"control_no", emitida.controlNo},
                         {"voucher", vno},
                         {"total", total}});
  });
}

// ---------------------------------------------------------------- payment.record

Result<std::string> aiToolPaymentRecord(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal* j,
                                        ai::aiAgent agent) {
  return conReclamo(s, sess, j, "payment.record", args, [&]() -> Result<std::string> {
    // 1.
    const double monto = round2(aiNumParam(args, "amount"));
    const std::int64_t numero = entero(aiNumParam(args, "invoice_id"));
    if (numero < 1 || !(monto > 0)) return aiToolError("invoice_id y amount son obligatorios.");
    // 2.
    db::DB d = dbForSession(s, &sess);
    if (!d) return fail("sin base de datos");
    auto inv = d->queryRow(
        "SELECT id, due_amount, paid_amount, customer_id FROM invoice WHERE invoice = ? AND is_draft = 'no'",
        {numero});
    if (!inv) return aiToolError("No se pudo actualizar la factura: " + inv.error().message());
    if (!*inv) return aiToolError("Factura no encontrada o en borrador.");
    const double debe = (**inv)["due_amount"].real();
    const std::int64_t fila = (**inv)["id"].integer();
    const std::int64_t cliente = (**inv)["customer_id"].integer();
    if (!(debe > 0)) return aiToolError("La factura no tiene saldo pendiente.");
    if (monto > round2(debe) || !std::isfinite(monto))
      return aiToolError(fmt::format("El monto excede el saldo pendiente ({:.2f}).", debe));
    // 3.
    auto roles = predefineAccountTx(*d);
    if (!roles) return aiToolError("No se pudo cargar el plan de cuentas: " + roles.error().message());
    // 4. The amount is taken from what is due at the moment of the write:
    // a collection a person recorded since the read cannot be exceeded.
    ASSIGN_OR_RETURN(auto esc, Escritura::abrir(s, sess));
    auto up = esc->tx().exec(
        "UPDATE invoice SET paid_amount = ROUND(paid_amount + ?, 2), due_amount = ROUND(due_amount - ?, 2) "
        "WHERE id = ? AND is_draft = 'no' AND ROUND(due_amount, 2) >= ?",
        {monto, monto, fila, monto});
    if (!up) return aiToolError("No se pudo actualizar la factura: " + up.error().message());
    if (up->rowsAffected != 1) return aiToolError("No se pudo actualizar la factura: su saldo cambió; vuelva a leerla.");
    auto nuevo = esc->tx().queryRow("SELECT paid_amount, due_amount FROM invoice WHERE id = ?", {fila});
    if (!nuevo || !*nuevo) return aiToolError("No se pudo actualizar la factura: no se pudo releer");
    const double pagado = round2((**nuevo)["paid_amount"].real());
    const double pendiente = round2((**nuevo)["due_amount"].real());
    // 5-6.
    auto vno = nextVoucherNoTx(esc->tx(), "CV");
    if (!vno) return aiToolError("No se pudo registrar el asiento de cobro: " + vno.error().message());
    http::Request r = peticionDe(s, sess);
    VoucherRow row;
    row.VNo = *vno;
    row.Vtype = "CV";
    row.ReferenceNo = std::to_string(numero);
    row.COAID = roles->CashCode;
    row.RevCodde = roles->CustomerCode;
    row.Narration = "Cobro registrado por agente IA";
    row.LedgerComment = aiStrParam(args, "note");
    row.Debit = monto;
    row.SubType = 3;
    row.SubCode = subcodeIDTx(esc->tx(), cliente, 3);
    if (auto st = filaVoucher(s, r, esc->tx(), creadorDe(sess), row); !st)
      return aiToolError("No se pudo registrar el asiento de cobro: " + st.error().message());
    // 7.
    if (auto c = esc->confirmar(); !c) return aiToolError("No se pudo confirmar el cobro: " + c.error().message());
    // 8.
    if (j) j->add("payment", json{{"invoice_no", numero}, {"amount", monto}, {"vno", *vno}}, now(s));
    auditar(s, sess, aiAgentUsername(s, &sess, agent), "create", "invoice", std::to_string(numero),
            json{{"due", debe}}, json{{"paid", pagado}, {"due", pendiente}, {"voucher", *vno}});
    // 9.
    return compacto(
        json{{"status", "ok"}, {"invoice_id", numero}, {"paid", pagado}, {"due", pendiente}, {"voucher", *vno}});
  });
}

// ---------------------------------------------------------------- voucher.create

Result<std::string> aiToolVoucherCreate(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal* j,
                                        ai::aiAgent agent) {
  return conReclamo(s, sess, j, "voucher.create", args, [&]() -> Result<std::string> {
    // 1.
    std::string tipo = upperAscii(aiStrParam(args, "vtype"));
    if (tipo.empty()) tipo = "JV";
    if (tipo != "JV" && tipo != "CV" && tipo != "DV") return aiToolError("Tipo de voucher inválido (JV/CV/DV).");
    // 2.
    const json lineas = args.is_object() && args.contains("lines") ? args["lines"] : json();
    if (!lineas.is_array() || lineas.size() < 2) return aiToolError("Un comprobante requiere al menos 2 líneas.");
    // 3.
    db::DB d = dbForSession(s, &sess);
    if (!d) return fail("sin base de datos");
    struct Linea {
      std::int64_t cuenta = 0;
      double debe = 0, haber = 0;
    };
    std::vector<Linea> tomadas;
    double sumaDebe = 0, sumaHaber = 0;
    for (const auto& l : lineas) {
      if (!l.is_object()) continue;
      Linea x;
      x.cuenta = entero(aiNumParam(l, "coa_id"));
      x.debe = round2(aiNumParam(l, "debit"));
      x.haber = round2(aiNumParam(l, "credit"));
      if (x.cuenta < 1) return aiToolError("Línea sin coa_id válido.");
      auto hay = d->scalar("SELECT COUNT(*) FROM acc_coa WHERE HeadCode = ?", {x.cuenta});
      if (!hay || !*hay || (*hay)->integer() == 0) return aiToolError(fmt::format("La cuenta {} no existe.", x.cuenta));
      if (x.debe != 0 && x.haber != 0) return aiToolError("Cada línea debe ser débito o crédito, no ambos.");
      if (x.debe < 0 || x.haber < 0 || !std::isfinite(x.debe + x.haber) || x.debe + x.haber > kMontoMaximo)
        return aiToolError("Los montos de cada línea deben ser positivos y de tamaño razonable.");
      if (x.debe == 0 && x.haber == 0) continue;
      sumaDebe += x.debe;
      sumaHaber += x.haber;
      tomadas.push_back(x);
    }
    // 4.
    if (tomadas.size() < 2) return aiToolError("Se requieren al menos 2 líneas válidas.");
    // 5.
    sumaDebe = round2(sumaDebe);
    sumaHaber = round2(sumaHaber);
    if (sumaDebe != sumaHaber)
      return aiToolError(fmt::format("No cuadra: débito {:.2f} vs crédito {:.2f}.", sumaDebe, sumaHaber));
    // 6-7.
    const std::string ref = aiStrParam(args, "ref");
    std::string nota = aiStrParam(args, "note");
    if (nota.empty()) nota = "Asiento creado por agente IA";
    ASSIGN_OR_RETURN(auto esc, Escritura::abrir(s, sess));
    auto vno = nextVoucherNoTx(esc->tx(), tipo);
    if (!vno) return aiToolError("No se pudo insertar la línea: " + vno.error().message());
    http::Request r = peticionDe(s, sess);
    for (const auto& x : tomadas) {
      VoucherRow row;
      row.VNo = *vno;
      row.Vtype = tipo;
      row.ReferenceNo = ref;
      row.COAID = x.cuenta;
      row.Narration = nota;
      row.Debit = x.debe;
      row.Credit = x.haber;
      if (auto st = filaVoucher(s, r, esc->tx(), creadorDe(sess), row); !st)
        return aiToolError("No se pudo insertar la línea: " + st.error().message());
    }
    // 8.
    if (auto c = esc->confirmar(); !c) return aiToolError("No se pudo confirmar el voucher: " + c.error().message());
    // 9.
    if (j) j->add("voucher", json{{"vno", *vno}, {"vtype", tipo}, {"ref", ref}}, now(s));
    auditar(s, sess, aiAgentUsername(s, &sess, agent), "create", "acc_vaucher", *vno, {},
            json{{"vtype", tipo}, {"debit", sumaDebe}, {"credit", sumaHaber}, {"ref", ref}, {"note", nota}});
    // 10.
    return compacto(json{{"status", "ok"}, {"vno", *vno}, {"debit", sumaDebe}, {"credit", sumaHaber}});
  });
}

// ---------------------------------------------------------------- undo actions

namespace {

// Writes the reversal of voucher `vno`: one "JV" with each line's debit and
// credit swapped on the same accounts. Returns the new number.
Result<std::string> contraVoucherTx(Server& s, http::Request& r, db::Tx& tx, std::string_view vno,
                                    std::string_view usuario, std::string_view narracion) {
  auto filas = tx.query(
      "SELECT Vtype, referenceNo, COAID, ledgerComment, Debit, Credit, subType, subCode, RevCodde FROM acc_vaucher "
      "WHERE VNo = ? ORDER BY ID",
      {std::string(vno)});
  if (!filas) return std::unexpected(filas.error());
  if (filas->empty()) return fail("voucher no encontrado");
  ASSIGN_OR_RETURN(std::string nuevo, nextVoucherNoTx(tx, "JV"));
  for (const auto& f : *filas) {
    VoucherRow row;
    row.VNo = nuevo;
    row.Vtype = "JV";
    row.ReferenceNo = f["referenceNo"].text();
    row.COAID = f["COAID"].integer();
    row.RevCodde = f["RevCodde"].integer();
    row.Narration = std::string(narracion);
    row.LedgerComment = f["ledgerComment"].text();
    row.Debit = f["Credit"].real();
    row.Credit = f["Debit"].real();
    row.SubType = static_cast<int>(f["subType"].integer());
    if (!f["subCode"].isNull()) row.SubCode = f["subCode"].integer();
    TRY_VOID(filaVoucher(s, r, tx, usuario, row));
  }
  return nuevo;
}

Status borrarBorradorIATx(db::Tx& tx, std::int64_t interno) {
  auto det = tx.exec(
      "DELETE FROM invoice_details WHERE invoice_id = ? AND EXISTS (SELECT 1 FROM invoice WHERE id = ? AND is_draft = "
      "'yes')",
      {std::to_string(interno), interno});
  if (!det) return std::unexpected(det.error());
  auto inv = tx.exec("DELETE FROM invoice WHERE id = ? AND is_draft = 'yes'", {interno});
  if (!inv) return std::unexpected(inv.error());
  return {};
}

Status anularPublicacionTx(Server& s, http::Request& r, db::Tx& tx, std::int64_t numero, std::string_view usuario) {
  auto inv = tx.queryRow(
      "SELECT id, COALESCE(is_draft, 'no') AS is_draft, paid_amount, total_amount FROM invoice WHERE invoice = ?",
      {numero});
  if (!inv) return std::unexpected(inv.error());
  if (!*inv) return fail(fmt::format("factura {} no encontrada", numero));
  const db::Row& f = **inv;
  if (lowerAscii(trim(f["is_draft"].text())) == "yes") return {};
  const std::int64_t fila = f["id"].integer();
  // What a person collected or credited after the run stays: taking the
  // posting back would set the paid amount to zero and lose it.
  if (const double pagado = round2(f["paid_amount"].real()); pagado > 0)
    return fail(fmt::format("la factura {} tiene cobros por {:.2f} registrados fuera de las acciones de esta tarea: "
                            "revertir su publicación borraría ese cobro. Anule primero el cobro y vuelva a revertir",
                            numero, pagado),
                ErrorKind::Validation);
  ASSIGN_OR_RETURN(double porAcreditar, porAcreditarTx(tx, fila));
  if (round2(porAcreditar) < round2(f["total_amount"].real()))
    return fail(fmt::format("la factura {} tiene notas de crédito: revertir su publicación la anularía dos veces. "
                            "Anule primero la nota de crédito",
                            numero),
                ErrorKind::Validation);
  // The posting issued a fiscal invoice: its number and control number are
  // spent and stay in the books. It is annulled, never turned back into a
  // draft or deleted: a draft holding a control number could be issued again,
  // and a deleted one would leave a gap in the fiscal sequence.
  auto up = tx.exec(
      "UPDATE invoice SET is_anulled = 1, anulled_reason = 'Reversión de corrida de agente IA', anulled_at = ?, "
      "paid_amount = 0, due_amount = 0 WHERE id = ? AND is_draft = 'no' AND IFNULL(is_anulled, 0) = 0",
      {now(tx), fila});
  if (!up) return std::unexpected(up.error());
  if (up->rowsAffected == 0) return {};
  // Every voucher of the invoice gets its counter-entry, linked to the
  // invoice so that deleting the draft later takes both or neither.
  auto vs = tx.query("SELECT VNo FROM invoice_voucher WHERE invoice_row_id = ? ORDER BY id", {fila});
  if (!vs) return std::unexpected(vs.error());
  std::vector<std::string> originales;
  for (const auto& v : *vs) originales.push_back(v["VNo"].text());
  for (const auto& vno : originales) {
    ASSIGN_OR_RETURN(std::string contra, contraVoucherTx(s, r, tx, vno, usuario, "Reversión de publicación (agente IA)"));
    TRY_VOID(tx.exec("INSERT INTO invoice_voucher (invoice_row_id, VNo) VALUES (?, ?)", {fila, contra}));
  }
  // The goods the sale took come back to their warehouse.
  auto movs = tx.query(
      "SELECT product_id, warehouse_id, quantity, unit_cost, reference_no FROM stock_movement WHERE reference_type = "
      "'invoice' AND reference_id = ? AND movement_type = 'sale' ORDER BY id",
      {fila});
  if (!movs) return std::unexpected(movs.error());
  for (const auto& m : *movs)
    TRY_VOID(insertStockMovement(tx, "return_customer", m["product_id"].integer(), m["warehouse_id"].text(), "invoice",
                                 fila, m["quantity"].real(), m["unit_cost"].real(), m["reference_no"].text(),
                                 today(s)));
  return {};
}

Status revertirCobroTx(Server& s, http::Request& r, db::Tx& tx, std::int64_t numero, std::string_view vno,
                       std::string_view usuario, double monto) {
  auto inv = tx.queryRow("SELECT id, paid_amount, customer_id FROM invoice WHERE invoice = ?", {numero});
  if (!inv) return std::unexpected(inv.error());
  if (!*inv) return fail(fmt::format("factura {} no encontrada", numero));
  ASSIGN_OR_RETURN(PredefineAccount roles, predefineAccountTx(tx));
  monto = round2(monto);
  if (round2((**inv)["paid_amount"].real()) < monto)
    return fail(fmt::format("la factura {} ya no tiene registrado el cobro de {:.2f}: no se revierte", numero, monto),
                ErrorKind::Validation);
  TRY_VOID(tx.exec(
      "UPDATE invoice SET paid_amount = ROUND(paid_amount - ?, 2), due_amount = ROUND(due_amount + ?, 2) WHERE id = ?",
      {monto, monto, (**inv)["id"].integer()}));
  ASSIGN_OR_RETURN(std::string nuevo, nextVoucherNoTx(tx, "JV"));
  VoucherRow row;
  row.VNo = nuevo;
  row.Vtype = "JV";
  row.ReferenceNo = std::to_string(numero);
  row.COAID = roles.CashCode;
  row.RevCodde = roles.CustomerCode;
  row.Narration = "Reversión de cobro (agente IA)";
  row.LedgerComment = "Contra de " + std::string(vno);
  row.Credit = monto;
  row.SubType = 3;
  row.SubCode = subcodeIDTx(tx, (**inv)["customer_id"].integer(), 3);
  return filaVoucher(s, r, tx, usuario, row);
}

// One undo action in a transaction of its own; `tambien` runs in the same
// transaction after it (the run's journal update).
Status enTransaccion(Server& s, const SessionData& sess, const std::function<Status(db::Tx&)>& accion,
                     const std::function<Status(db::Tx&)>& tambien = {}) {
  ASSIGN_OR_RETURN(TxSesion t, beginTxSesion(s, sess));
  TRY_VOID(accion(t.tx()));
  if (tambien) TRY_VOID(tambien(t.tx()));
  return t.commit();
}

double numeroDe(const json& p, std::string_view k) {
  if (!p.is_object()) return 0;
  auto it = p.find(std::string(k));
  return it != p.end() && it->is_number() ? it->get<double>() : 0;
}
std::string textoDe(const json& p, std::string_view k) {
  if (!p.is_object()) return {};
  auto it = p.find(std::string(k));
  return it != p.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Status deshacerAccion(Server& s, const SessionData& sess, const ai::aiJournalAction& a, std::string_view usuario,
                      const std::function<Status(db::Tx&)>& tambien) {
  http::Request r = peticionDe(s, sess);
  const json& p = a.Params;
  if (a.Kind == "payment")
    return enTransaccion(
        s, sess,
        [&](db::Tx& tx) {
          return revertirCobroTx(s, r, tx, entero(numeroDe(p, "invoice_no")), textoDe(p, "vno"), usuario,
                                 numeroDe(p, "amount"));
        },
        tambien);
  if (a.Kind == "voucher")
    return enTransaccion(
        s, sess,
        [&](db::Tx& tx) -> Status {
          const std::string vno = textoDe(p, "vno");
          ASSIGN_OR_RETURN(std::string n, contraVoucherTx(s, r, tx, vno, usuario,
                                                          "Contra de " + vno + " (reversión agente IA)"));
          (void)n;
          return {};
        },
        tambien);
  if (a.Kind == "draft_invoice")
    return enTransaccion(
        s, sess, [&](db::Tx& tx) { return borrarBorradorIATx(tx, entero(numeroDe(p, "internal_id"))); }, tambien);
  if (a.Kind == "posted_invoice")
    return enTransaccion(
        s, sess, [&](db::Tx& tx) { return anularPublicacionTx(s, r, tx, entero(numeroDe(p, "invoice_no")), usuario); },
        tambien);
  // Actions of other tools are not reversed here; they only leave the journal.
  return enTransaccion(s, sess, [](db::Tx&) -> Status { return {}; }, tambien);
}

}  // namespace

Status undoDeleteDraftInvoice(Server& s, const SessionData& sess, std::int64_t internalID, std::int64_t,
                              std::string_view) {
  return enTransaccion(s, sess, [&](db::Tx& tx) { return borrarBorradorIATx(tx, internalID); });
}

Status undoUnpostInvoice(Server& s, const SessionData& sess, std::int64_t invoiceNo, std::string_view,
                         std::string_view user) {
  http::Request r = peticionDe(s, sess);
  return enTransaccion(s, sess, [&](db::Tx& tx) { return anularPublicacionTx(s, r, tx, invoiceNo, user); });
}

Status undoReversePayment(Server& s, const SessionData& sess, std::int64_t invoiceNo, std::string_view vno,
                          std::string_view user, double amount) {
  http::Request r = peticionDe(s, sess);
  return enTransaccion(s, sess, [&](db::Tx& tx) { return revertirCobroTx(s, r, tx, invoiceNo, vno, user, amount); });
}

Status undoContraVoucher(Server& s, const SessionData& sess, std::string_view vno, std::string_view user) {
  http::Request r = peticionDe(s, sess);
  return enTransaccion(s, sess, [&](db::Tx& tx) -> Status {
    ASSIGN_OR_RETURN(std::string n,
                     contraVoucherTx(s, r, tx, vno, user, "Contra de " + std::string(vno) + " (reversión agente IA)"));
    (void)n;
    return {};
  });
}

Status aiUndoLastRun(Server& s, const SessionData& sess, std::int64_t runID, const ai::aiAgent& agent) {
  db::DB d = dbForSession(s, &sess);
  if (!d) return fail("sin base de datos");
  // 1.
  auto fila = d->queryRow("SELECT status, COALESCE(undo_journal, '') AS j FROM ai_task_run WHERE id = ? AND agent_id = ?",
                          {runID, agent.ID});
  if (!fila) return std::unexpected(fila.error());
  if (!*fila) return fail("corrida no encontrada", ErrorKind::NotFound);
  // 2.
  const std::string estado = (**fila)["status"].text();
  if (estado != "done" && estado != "failed")
    return fail(fmt::format("solo se pueden revertir corridas terminadas (estado actual: {})", estado),
                ErrorKind::Validation);
  // 3.
  ai::aiRunJournal j;
  const std::string texto = (**fila)["j"].text();
  if (!trim(texto).empty()) {
    json v;
    try {
      v = json::parse(texto);
    } catch (const json::exception& e) {
      return fail(fmt::format("journal inválido: {}", e.what()), ErrorKind::Validation);
    }
    if (!v.is_object() || (v.contains("actions") && !v["actions"].is_null() && !v["actions"].is_array()))
      return fail("journal inválido: no es un objeto con la lista actions", ErrorKind::Validation);
    j.NeedsHuman = v.value("needs_human", false);
    if (v.contains("actions") && v["actions"].is_array())
      for (const auto& a : v["actions"]) {
        if (!a.is_object()) continue;
        ai::aiJournalAction x;
        x.Kind = a.value("kind", std::string());
        x.Params = a.contains("params") ? a["params"] : json::object();
        x.At = a.value("at", std::string());
        j.Actions.push_back(std::move(x));
      }
  }
  const std::size_t total = j.Actions.size();
  // 4.
  const std::string usuario = sess.UserID.empty() ? std::string("1") : sess.UserID;
  // 5. Last action first; each one leaves the stored journal together with
  // its reversal, so a failure stops here and a later undo goes on from it.
  while (!j.Actions.empty()) {
    const ai::aiJournalAction a = j.Actions.back();
    ai::aiRunJournal resto = j;
    resto.Actions.pop_back();
    const std::string restoJSON = resto.toJSON().dump();
    auto st = deshacerAccion(s, sess, a, usuario, [&](db::Tx& tx) -> Status {
      TRY_VOID(tx.exec("UPDATE ai_task_run SET undo_journal = ? WHERE id = ?", {restoJSON, runID}));
      return {};
    });
    if (!st) return std::unexpected(st.error().wrapped(fmt::format("no se pudo revertir la acción {} ({}): ", a.Kind,
                                                                   compacto(a.Params))));
    j = std::move(resto);
  }
  // 6.
  const std::string vacio = ai::aiRunJournal{}.toJSON().dump();
  if (auto up = d->exec("UPDATE ai_task_run SET status = 'reverted', undo_journal = ? WHERE id = ?", {vacio, runID});
      !up)
    return std::unexpected(up.error());
  // 7.
  (void)d->exec("UPDATE ai_tool_execution SET status = 'undone', updated_at = ? WHERE run_id = ?", {now(s), runID});
  // 8.
  aiAudit(s, &sess, aiAgentUsername(s, &sess, agent), "task.reverted", "ai_operator", "ai_task_run",
          std::to_string(runID), {}, json{{"actions", total}});
  return {};
}

}  // namespace kovra::web
