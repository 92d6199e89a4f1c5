// The write tools on business documents (a draft invoice, its posting, a
// collection on it, a journal voucher) and the undo of a finished run.
//
// Invariants:
//  1. Every argument and every document it names is read and checked before
//     anything is written, and for a critical tool before it is proposed
//     (aiRevisarArgumentos): a number that cannot be read, a customer or
//     product that does not exist, a negative quantity or price is refused,
//     never taken as 0 or 1.
//  2. A call writes all of its business rows or none: in its own
//     transaction it simply does not commit; inside the orchestrated command
//     its rows sit under a savepoint that a refusal rolls back to, while the
//     claim of the call and its finish stay.
//  3. Each tool is the screen's own act: posting a draft is the invoice
//     screen's issue replayed with the draft's lines, a collection is the
//     receivables' registrarCobroTx, a voucher is the voucher screen's save;
//     so what a tool leaves is what the page leaves.
//  4. The undo of a run reverses every action of its journal in one
//     transaction, or none: the first action that cannot be reversed is
//     named with its reason and nothing changes. A reversed journal keeps
//     its actions, each marked with what its reversal wrote.
//  5. An undo never takes away what a person did after the run: a posting
//     whose invoice was since collected or credited, or a collection no
//     longer on its invoice, is refused with the reason; purchases and
//     catalogue records are never reversed here and stop the undo while
//     they exist.
#include <cmath>
#include <expected>
#include <functional>

#include "interfaces/web/addons/addons.h"
#include "interfaces/web/ai/herramientas.h"
#include "interfaces/web/banks/banks.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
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
#include "lib/core/localtime.h"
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

// What a tool read and checked, or why not: a refusal of the arguments
// (answered to the model as an error result), or a fault of the database
// kept with its kind (a busy one is tried again by the writer).
template <class T>
using Revisado = Result<T>;

// A document dated `fecha` is refused in a closed month, by the ledger's own
// error (409, the month named).
Status mesAbierto(db::Executor& q, std::string_view fecha) {
  const std::string periodo = periodoDeFecha(fecha);
  if (!periodo.empty() && PeriodIsClosed(q, periodo)) return std::unexpected(PeriodoCerradoError(periodo));
  return {};
}

// A fault of the database or the disk, which the writer tries again or the
// door answers with its own status, as against a refusal of the arguments.
bool esRechazo(const Error& e) {
  return !is(e, ErrorKind::Busy) && !is(e, ErrorKind::Stopped) && !is(e, ErrorKind::DiscoLleno) &&
         !is(e, ErrorKind::EscrituraDisco) && !is(e, ErrorKind::BaseDanada) && !is(e, ErrorKind::Io);
}

// The answer of a failed reading: a refusal is the tool's error result, a
// fault leaves as the error it is.
Result<RespuestaHerramienta> respuestaDeFallo(const Error& e) {
  if (esRechazo(e)) return aiToolError(mensajeParaUsuario(e));
  return std::unexpected(e);
}

// A numeric argument, or the refusal of one that is there and is no number.
Revisado<double> numero(const json& args, std::string_view clave) {
  if (auto v = aiNumArg(args, clave)) return *v;
  return rechazo(aiNumeroIlegible(args, clave));
}
// An id argument, or the refusal of one that is no whole number.
Revisado<std::int64_t> idArg(const json& args, std::string_view clave) {
  if (auto v = aiEnteroArg(args, clave)) return *v;
  return rechazo(aiEnteroIlegible(args, clave));
}

std::string empresaDe(const SessionData& sess) {
  const std::string t = trim(sess.TenantCode);
  return t.empty() ? std::string("default") : t;
}

// Whether the company approves the vouchers of a save at once, as its
// pages do.
bool autoaprueba(Server& s, const SessionData& sess) {
  auto st = settingsOfTenant(s, empresaDe(sess));
  return st && st->Web.IsAutoapprove == 1;
}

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
Result<RespuestaHerramienta> conReclamo(Server& s, const SessionData& sess, ai::aiRunJournal* j, std::string_view tool,
                                        const json& args, const std::function<Result<RespuestaHerramienta>()>& cuerpo) {
  db::DB retener;
  db::Executor* store = sess.txAmbiental;
  if (!store) {
    retener = dbForSession(s, &sess);
    store = retener.get();
  }
  const aiToolClaim claim = aiClaimTool(s, store, j, tool, aiStrParam(args, "external_ref"), args);
  if (claim.conflicto) return aiToolError(claim.previous);
  if (claim.duplicate) return claim.previous;
  auto r = cuerpo();
  if (r) aiFinishTool(s, store, claim, r->texto, nullptr);
  else aiFinishTool(s, store, claim, "", &r.error());
  return r;
}

// The user recorded on the vouchers: the acting user's id.
std::string creadorDe(const SessionData& sess) { return sess.UserID.empty() ? std::string("1") : sess.UserID; }

// Inside the orchestrated command the orchestrator writes the command's own
// audit row in its transaction; a second write through the pool would wait
// on that very transaction.
void auditar(Server& s, const SessionData& sess, std::string_view usuario, std::string_view accion,
             std::string_view tabla, std::string_view registro, const audit::ValorAuditoria& antes,
             const audit::ValorAuditoria& despues) {
  if (sess.txAmbiental) return;
  aiAudit(s, &sess, usuario, accion, "ai_operator", tabla, registro, antes, despues);
}

// ---------------------------------------------------------------- reading and checking

struct RenglonBorrador {
  std::string producto;
  double cantidad = 0, precio = 0, total = 0;
};
struct BorradorLeido {
  std::int64_t cliente = 0;
  std::vector<RenglonBorrador> renglones;
  double total = 0;  // the lines before VAT
  std::string fecha;
  std::string moneda;  // blank: bolívares
};

// The invoice a draft's arguments give: each line at its quantity and
// price, the VAT its product carries (the sales contract's default).
DocumentoFactura documentoDeBorrador(const BorradorLeido& b) {
  DocumentoFactura doc;
  doc.customerID = b.cliente;
  doc.saleType = "draft";
  doc.detalles = "Borrador creado por agente IA";
  doc.moneda = b.moneda;
  for (const auto& l : b.renglones) {
    RenglonDocumento r;
    r.producto = l.producto;
    r.cantidad = l.cantidad;
    r.precio = l.precio;
    r.total = l.total;
    doc.lineas.push_back(std::move(r));
  }
  return doc;
}

Revisado<BorradorLeido> leerBorrador(Server& s, const SessionData& sess, const json& args) {
  BorradorLeido b;
  // 1. The customer, required.
  auto cliente = idArg(args, "customer_id");
  if (!cliente) return std::unexpected(cliente.error());
  b.cliente = *cliente;
  if (b.cliente < 1) return rechazo("customer_id inválido.");
  auto d = dbForSession(s, &sess);
  if (!d) return std::unexpected(d.error());
  auto hay = d->scalar("SELECT COUNT(*) FROM customer_information WHERE customer_id = ?", {b.cliente});
  if (!hay) return std::unexpected(rechazoPor(hay.error(), "No se pudo leer el cliente: ", 500));
  if (!*hay || (*hay)->integer() == 0) return rechazo(textoClienteInexistente(b.cliente));
  // 2. The items, at least one.
  const json items = args.is_object() && args.contains("items") ? args["items"] : json();
  if (!items.is_array() || items.empty()) return rechazo("items vacío: incluya al menos un producto.");
  // 3. A quantity left out (or 0) is one unit and a price left out (or 0)
  // the product's own; a negative one, or one that cannot be read, is a
  // mistake to tell, never a unit at the list price.
  int n = 0;
  for (const auto& it : items) {
    ++n;
    if (!it.is_object()) continue;
    RenglonBorrador l;
    l.producto = aiStrParam(it, "product_id");
    if (l.producto.empty()) continue;
    auto fila = d->queryRow("SELECT price FROM product_information WHERE product_id = ? LIMIT 1", {l.producto});
    if (!fila) return std::unexpected(rechazoPor(fila.error(), "No se pudo leer el producto: ", 500));
    if (!*fila) return rechazo(textoProductoInexistente(l.producto));
    auto cantidad = numero(it, "quantity");
    if (!cantidad) return std::unexpected(cantidad.error());
    l.cantidad = *cantidad == 0 ? 1 : *cantidad;
    // Quantities are kept to the hundredth: less than that is no quantity.
    if (!(l.cantidad > 0)) return rechazo(textoCantidadNoPositiva(static_cast<std::size_t>(n), l.producto));
    if (!(round2(l.cantidad) > 0))
      return rechazo(fmt::format("La cantidad del renglón {} ({}) debe ser mayor que cero (al menos 0,01).", n,
                                 l.producto));
    auto precio = numero(it, "rate");
    if (!precio) return std::unexpected(precio.error());
    l.precio = *precio;
    if (l.precio < 0)
      return rechazo(fmt::format("El precio del renglón {} ({}) no puede ser negativo.", n, l.producto));
    if (l.precio == 0) {
      const db::Value& guardado = (**fila)["price"];
      l.precio = guardado.isNull() ? 0 : leerNumero(guardado.text()).value_or(0);
    }
    if (!(l.precio > 0)) return rechazo("Producto " + l.producto + " sin precio válido.");
    if (!std::isfinite(l.cantidad * l.precio) || l.cantidad > kMontoMaximo || l.precio * l.cantidad > kMontoMaximo)
      return rechazo("Producto " + l.producto + ": cantidad o precio fuera de rango.");
    l.total = round2(l.precio * l.cantidad);
    b.renglones.push_back(std::move(l));
  }
  // 4. At least one valid line.
  if (b.renglones.empty()) return rechazo("items vacío o inválido.");
  // 5. The total and the date.
  double suma = 0;
  for (const auto& l : b.renglones) suma += l.total;
  b.total = round2(suma);
  b.fecha = aiStrParam(args, "date");
  if (b.fecha.size() != 10 || !esFechaCalendario(b.fecha)) b.fecha = today(s);
  // 6. The currency, by its code as the invoice form names it; the checks
  // and defaults the invoice itself runs (its VAT, its texts) before any
  // write or proposal.
  b.moneda = upperAscii(trim(aiStrParam(args, "currency_code")));
  if (b.moneda.empty()) b.moneda = upperAscii(trim(aiStrParam(args, "moneda")));
  if (auto v = revisarDocumentoFactura(s, *d, documentoDeBorrador(b), b.fecha); !v) return std::unexpected(rechazoPor(v.error(), {}, 400));
  return b;
}

}  // namespace

std::expected<CifrasDocumentoFactura, std::string> aiCifrasDeFacturaPropuesta(Server& s, const SessionData& sess,
                                                                              const json& args) {
  auto b = leerBorrador(s, sess, args);
  if (!b) return std::unexpected(mensajeParaUsuario(b.error()));
  db::DB d = dbForSession(s, &sess);
  if (!d) return std::unexpected(std::string("sin base de datos de la empresa"));
  // The draft's lines keep the figures its issue worked out, and its
  // posting issues them as a sale on credit: the same document, checked
  // and worked out as that posting would.
  DocumentoFactura doc = documentoDeBorrador(*b);
  doc.saleType = "credit_sale";
  auto c = revisarDocumentoFactura(s, *d, doc, b->fecha);
  if (!c) return std::unexpected(c.error().message());
  return *c;
}

namespace {

struct PublicacionLeida {
  std::int64_t borrador = 0, interno = 0, cliente = 0;
  double total = 0;
  std::string fecha;
};

Revisado<PublicacionLeida> leerPublicacion(Server& s, const SessionData& sess, const json& args) {
  PublicacionLeida p;
  // 1. The draft, required.
  auto dado = idArg(args, "draft_id");
  if (!dado) return std::unexpected(dado.error());
  p.borrador = *dado;
  if (p.borrador < 1) return rechazo("draft_id inválido.");
  // 2. The company's database.
  auto d = dbForSession(s, &sess);
  if (!d) return std::unexpected(d.error());
  // The draft's address: its row id, or the number a draft stored before
  // drafts gave up invoice numbers carries (an old draft_id).
  auto hallado = resolverBorradorTx(*d, p.borrador);
  if (!hallado) return std::unexpected(rechazoPor(hallado.error(), "No se pudo publicar: ", 500));
  const std::int64_t direccion = *hallado ? **hallado : 0;
  auto inv = d->queryRow(
      "SELECT id, COALESCE(is_draft, 'no') AS is_draft, customer_id, total_amount, CAST(date AS TEXT) AS fecha "
      "FROM invoice WHERE id = ? OR (? = 0 AND invoice = ?)",
      {direccion, direccion, p.borrador});
  if (!inv) return std::unexpected(rechazoPor(inv.error(), "No se pudo publicar: ", 500));
  if (!*inv) return rechazo("Borrador no encontrado.");
  const db::Row& f = **inv;
  if (lowerAscii(trim(f["is_draft"].text())) != "yes") return rechazo("La factura ya está publicada.");
  p.interno = f["id"].integer();
  p.cliente = f["customer_id"].integer();
  p.total = round2(f["total_amount"].real());
  p.fecha = f["fecha"].text().substr(0, 10);
  if (!esFechaCalendario(p.fecha)) p.fecha = today(s);
  // 3. The invoice the draft would become, checked as its issue checks it
  // (its customer's document, its figures, its currency and rate), before
  // anything is written or proposed.
  auto guardado = documentoDeBorradorTx(*d, p.interno, "credit_sale");
  if (!guardado) return std::unexpected(rechazoPor(guardado.error(), "No se pudo publicar: ", 500));
  if (auto v = revisarDocumentoFactura(s, *d, guardado->doc, p.fecha); !v)
    return std::unexpected(rechazoPor(v.error(), "No se pudo publicar: ", 500));
  return p;
}

struct CobroLeido {
  std::int64_t numero = 0, cliente = 0;
  double monto = 0, debe = 0;
  DocumentoCobro doc;  // the receivables' collection, checked by its own rules
};

Revisado<CobroLeido> leerCobro(Server& s, const SessionData& sess, const json& args) {
  CobroLeido c;
  // 1. The amount and the invoice.
  auto monto = numero(args, "amount");
  if (!monto) return std::unexpected(monto.error());
  auto factura = idArg(args, "invoice_id");
  if (!factura) return std::unexpected(factura.error());
  c.monto = round2(*monto);
  c.numero = *factura;
  if (c.numero < 1 || !(c.monto > 0)) return rechazo("invoice_id y amount son obligatorios.");
  // 2. The invoice must exist, and the collection's day (today) be in an
  // open month, before a proposal is filed.
  auto d = dbForSession(s, &sess);
  if (!d) return std::unexpected(d.error());
  TRY_VOID(mesAbierto(*d, today(s)));
  auto inv = d->queryRow(
      "SELECT due_amount, customer_id, IFNULL(is_anulled, 0) AS anulada, UPPER(TRIM(IFNULL(currency_code, ''))) AS m "
      "FROM invoice WHERE invoice = ? AND is_draft = 'no'",
      {c.numero});
  if (!inv) return std::unexpected(rechazoPor(inv.error(), "No se pudo leer la factura: ", 500));
  if (!*inv) return rechazo(textoFacturaInexistente(c.numero));
  if ((**inv)["anulada"].integer() != 0) return rechazo(fmt::format("La factura {} está anulada.", c.numero));
  c.debe = (**inv)["due_amount"].real();
  c.cliente = (**inv)["customer_id"].integer();
  if (!(c.debe > 0)) return rechazo("La factura no tiene saldo pendiente.");
  // The currency the money came in, as the page's collection takes it: an
  // amount in the other currency is converted by the collection itself, at
  // the rate of its day, and checked against the due there.
  auto normal = [](std::string_view m) { return esMonedaLocal(m) ? std::string("VES") : upperAscii(trimView(m)); };
  const std::string monedaFactura = normal((**inv)["m"].text());
  c.doc.moneda = aiStrParam(args, "currency_code");
  const bool mismaMoneda = trimView(c.doc.moneda).empty() || normal(c.doc.moneda) == monedaFactura;
  if (mismaMoneda && (c.monto > round2(c.debe) || !std::isfinite(c.monto)))
    return rechazo(fmt::format("El monto excede el saldo pendiente ({}).", dineroVe(c.debe, monedaFactura)));
  // 3. The collection as every door hands it in, refused here by the same
  // checks the receivables apply (a note too long, a split that does not
  // add up) before a proposal is filed.
  c.doc.customerID = c.cliente;
  c.doc.monto = c.monto;
  c.doc.notes = aiStrParam(args, "note");
  c.doc.aplicaciones = {{c.numero, c.monto}};
  if (auto st = revisarDocumentoCobro(c.doc); !st) return std::unexpected(rechazoPor(st.error(), {}, 400));
  return c;
}

struct LineaComprobanteIA {
  std::int64_t cuenta = 0;
  double debe = 0, haber = 0;
};
struct ComprobanteLeido {
  std::string tipo, ref, nota;
  std::vector<LineaComprobanteIA> lineas;
  double debe = 0, haber = 0;
  DocumentoComprobante doc;  // the ledger's voucher, checked by its own rules
};

Revisado<ComprobanteLeido> leerComprobanteIA(Server& s, const SessionData& sess, const json& args) {
  ComprobanteLeido c;
  // 1. The voucher type, JV by default.
  c.tipo = upperAscii(aiStrParam(args, "vtype"));
  if (c.tipo.empty()) c.tipo = "JV";
  if (c.tipo != "JV" && c.tipo != "CV" && c.tipo != "DV") return rechazo("Tipo de voucher inválido (JV/CV/DV).");
  // 2. At least two lines.
  const json lineas = args.is_object() && args.contains("lines") ? args["lines"] : json();
  if (!lineas.is_array() || lineas.size() < 2) return rechazo("Un comprobante requiere al menos 2 líneas.");
  // 3. Each line's account and amounts.
  auto d = dbForSession(s, &sess);
  if (!d) return std::unexpected(d.error());
  // The voucher is dated today: a closed month refuses it here, before a
  // proposal is filed for a person to approve in vain.
  TRY_VOID(mesAbierto(*d, today(s)));
  int n = 0;
  for (const auto& l : lineas) {
    ++n;
    if (!l.is_object()) continue;
    LineaComprobanteIA x;
    auto cuenta = idArg(l, "coa_id");
    if (!cuenta) return std::unexpected(cuenta.error());
    auto debe = numero(l, "debit");
    if (!debe) return std::unexpected(debe.error());
    auto haber = numero(l, "credit");
    if (!haber) return std::unexpected(haber.error());
    x.cuenta = *cuenta;
    x.debe = round2(*debe);
    x.haber = round2(*haber);
    if (x.cuenta < 1) return rechazo("Línea sin coa_id válido.");
    auto hay = d->scalar("SELECT COUNT(*) FROM acc_coa WHERE HeadCode = ?", {x.cuenta});
    if (!hay || !*hay || (*hay)->integer() == 0) return rechazo(fmt::format("La cuenta {} no existe.", x.cuenta));
    if (x.debe != 0 && x.haber != 0) return rechazo("Cada línea debe ser débito o crédito, no ambos.");
    if (x.debe < 0 || x.haber < 0 || !std::isfinite(x.debe + x.haber) || x.debe + x.haber > kMontoMaximo)
      return rechazo("Los montos de cada línea deben ser positivos y de tamaño razonable.");
    if (x.debe == 0 && x.haber == 0) continue;
    // The voucher screen's own rule: a group or inactive account would never
    // show in the statements.
    if (auto ok = cuentaDeAsientoTx(*d, x.cuenta); !ok) return std::unexpected(rechazoPor(ok.error(), fmt::format("Línea {}: ", n), 400));
    c.debe += x.debe;
    c.haber += x.haber;
    c.lineas.push_back(x);
  }
  // 4. At least two valid lines.
  if (c.lineas.size() < 2) return rechazo("Se requieren al menos 2 líneas válidas.");
  // 5. Debits must equal credits.
  c.debe = round2(c.debe);
  c.haber = round2(c.haber);
  if (c.debe != c.haber)
    return rechazo(fmt::format("No cuadra: débito {} vs crédito {}.", dineroVe(c.debe, "VES"), dineroVe(c.haber, "VES")));
  c.ref = aiStrParam(args, "ref");
  c.nota = aiStrParam(args, "note");
  if (c.nota.empty()) c.nota = "Asiento creado por agente IA";
  // 6. The voucher as every door hands it in, refused here by the same
  // checks the voucher screen applies (a reference or note too long)
  // before a proposal is filed.
  c.doc.vtype = c.tipo;
  c.doc.referencia = c.ref;
  c.doc.narracion = c.nota;
  std::size_t numero = 0;
  for (const auto& x : c.lineas) c.doc.lineas.push_back({x.cuenta, 0, x.debe, x.haber, "", ++numero});
  if (auto st = revisarDocumentoComprobante(c.doc); !st) return std::unexpected(rechazoPor(st.error(), {}, 400));
  return c;
}

}  // namespace

std::optional<RespuestaHerramienta> aiRevisarArgumentos(Server& s, const SessionData& sess, std::string_view tool,
                                                        const json& args) {
  auto texto = [](const auto& r) -> std::optional<RespuestaHerramienta> {
    if (r) return std::nullopt;
    return aiToolError(mensajeParaUsuario(r.error()));
  };
  if (tool == "invoice.create_draft") return texto(leerBorrador(s, sess, args));
  if (tool == "invoice.post") return texto(leerPublicacion(s, sess, args));
  if (tool == "payment.record") return texto(leerCobro(s, sess, args));
  if (tool == "voucher.create") return texto(leerComprobanteIA(s, sess, args));
  if (tool == "purchase.create") return aiRevisarCompra(args);
  return {};
}

// ---------------------------------------------------------------- invoice.create_draft

Result<RespuestaHerramienta> aiToolInvoiceDraft(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal* j,
                                       ai::aiAgent agent) {
  return conReclamo(s, sess, j, "invoice.create_draft", args, [&]() -> Result<RespuestaHerramienta> {
    // 1-5.
    auto b = leerBorrador(s, sess, args);
    if (!b) return respuestaDeFallo(b.error());
    const std::int64_t cliente = b->cliente;
    const std::string& fecha = b->fecha;
    const std::string usuario = aiAgentUsername(s, &sess, agent);
    // 6-9. Stored by the sales contract as a draft: no invoice or control
    // number, nothing in the books; its address is its row id. Its lines
    // carry their products' VAT, as the invoice form's do.
    EmisionFactura em;
    em.empresa = empresaDe(sess);
    em.usuario = creadorDe(sess);
    em.fecha = fecha;
    ASSIGN_OR_RETURN(auto esc, Escritura::abrir(s, sess));
    auto guardado = emitirFacturaTx(s, esc->tx(), documentoDeBorrador(*b), em);
    if (!guardado) return aiToolError("No se pudo crear el borrador: " + guardado.error().message());
    const FacturaEmitida& borrador = *guardado;
    const std::int64_t interno = borrador.rowID;
    const double total = borrador.total;
    if (auto c = esc->confirmar(); !c) return aiToolError("No se pudo confirmar el borrador: " + c.error().message());
    // 10. Note the undo and audit the draft.
    if (j) j->add("draft_invoice", json{{"internal_id", interno}, {"draft_id", interno}}, now(s));
    auditar(s, sess, usuario, "create", "invoice", std::to_string(interno), {},
            json{{"action", "create_draft"}, {"customer_id", cliente}, {"total", total}});
    // 11. Answer with the draft.
    return compacto(json{{"status", "ok"},
                         {"draft_id", interno},
                         {"internal_id", interno},
                         {"total", total},
                         {"note", "Borrador sin efecto contable; publique con invoice.post."}});
  });
}

// ---------------------------------------------------------------- invoice.post

Result<RespuestaHerramienta> aiToolInvoicePost(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal* j,
                                      ai::aiAgent agent) {
  return conReclamo(s, sess, j, "invoice.post", args, [&]() -> Result<RespuestaHerramienta> {
    // 1-2.
    auto leida = leerPublicacion(s, sess, args);
    if (!leida) return respuestaDeFallo(leida.error());
    const std::int64_t borrador = leida->borrador;
    const std::int64_t interno = leida->interno;
    const std::string fecha = leida->fecha;
    // 3-6. The draft issued by the sales contract with its lines as they
    // were saved (their VAT included), as a sale on credit that replaces
    // the draft.
    ASSIGN_OR_RETURN(auto esc, Escritura::abrir(s, sess));
    auto guardado = documentoDeBorradorTx(esc->tx(), interno, "credit_sale");
    if (!guardado) return aiToolError("No se pudo publicar: " + guardado.error().message());
    EmisionFactura em;
    em.empresa = empresaDe(sess);
    em.usuario = creadorDe(sess);
    em.fecha = fecha;
    auto hecha = emitirFacturaTx(s, esc->tx(), guardado->doc, em);
    if (!hecha) return aiToolError("No se pudo publicar: " + hecha.error().message());
    const FacturaEmitida& emitida = *hecha;
    const std::string empresa = em.empresa;
    const double total = emitida.total;
    // The invoice's own entry in the audit chain, as a page's or the API's
    // issue leaves it, in the same transaction as the invoice.
    {
      const std::string registro = std::to_string(emitida.rowID);
      const audit::FilaAuditoria fila{em.usuario, "ia", "create", "facturacion", "invoice", registro, "", ""};
      if (auto a = audit::appendAuditTx(esc->tx(), claveAuditoria(s), fila, localDateTime(esc->tx().ahora())); !a)
        return aiToolError("No se pudo registrar la factura en la auditoría: " + a.error().message());
    }
    auto vs = esc->tx().query("SELECT VNo FROM invoice_voucher WHERE invoice_row_id = ? ORDER BY id", {emitida.rowID});
    if (!vs) return aiToolError("No se pudo registrar el asiento: " + vs.error().message());
    json vouchers = json::array();
    for (const auto& v : *vs) vouchers.push_back(v["VNo"].text());
    encolarEventoAddonTx(s, esc->tx(), "factura.emitida", empresa,
                         json{{"invoice_id", emitida.numero}, {"control_no", emitida.controlNo}});
    if (auto c = esc->confirmar(); !c)
      return aiToolError("No se pudo confirmar la publicación: " + c.error().message());
    // 7-8.
    const std::string vno = vouchers.empty() ? std::string() : vouchers[0].get<std::string>();
    if (j)
      j->add("posted_invoice", json{{"invoice_no", emitida.numero}, {"vno", vno}, {"draft_no", borrador}}, now(s));
    auditar(s, sess, aiAgentUsername(s, &sess, agent), "update", "invoice", std::to_string(emitida.numero),
            json{{"is_draft", "yes"}, {"draft_id", borrador}}, json{{"is_draft", "no"}, {"voucher", vno}});
    // 9. Answer with the invoice, control number and voucher.
    return compacto(json{{"status", "ok"},
                         {"invoice_id", emitida.numero},
                         {"control_no", emitida.controlNo},
                         {"voucher", vno},
                         {"total", total}});
  });
}

// ---------------------------------------------------------------- payment.record

Result<RespuestaHerramienta> aiToolPaymentRecord(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal* j,
                                        ai::aiAgent agent) {
  return conReclamo(s, sess, j, "payment.record", args, [&]() -> Result<RespuestaHerramienta> {
    // 1-2.
    auto c = leerCobro(s, sess, args);
    if (!c) return respuestaDeFallo(c.error());
    auto d = dbForSession(s, &sess);
    if (!d) return std::unexpected(d.error());
    // 3-7. The receivables' own collection, as the page records it: the
    // collection row, the invoice's paid and due amounts, the "CV" voucher
    // and its approval when the company approves at once. Its checks run in
    // the transaction: what a person collected since the read is seen.
    DocumentoCobro doc = c->doc;
    doc.fecha = today(s);
    EmisionCobro emision;
    emision.usuario = creadorDe(sess);
    emision.hoy = today(s);
    emision.aprobar = autoaprueba(s, sess);
    ASSIGN_OR_RETURN(auto esc, Escritura::abrir(s, sess));
    auto hecho = registrarCobroTx(s, esc->tx(), doc, emision);
    if (!hecho) return respuestaDeFallo(hecho.error());
    if (auto ok = esc->confirmar(); !ok) return respuestaDeFallo(ok.error());
    const AplicacionHecha& a = hecho->aplicaciones.at(0);
    const double pagado = round2(a.pagado + a.aplicado);
    const double pendiente = round2(a.nuevoSal);
    // 8. The collection rows name what the undo annuls.
    json filas = json::array();
    for (const auto& x : hecho->aplicaciones) filas.push_back(x.collectionID);
    if (j)
      j->add("payment",
             json{{"invoice_no", c->numero}, {"amount", a.monto}, {"vno", hecho->voucher}, {"collection_ids", filas}},
             now(s));
    auditar(s, sess, aiAgentUsername(s, &sess, agent), "create", "invoice", std::to_string(c->numero),
            json{{"due", c->debe}}, json{{"paid", pagado}, {"due", pendiente}, {"voucher", hecho->voucher}});
    // 9. Answer with what is paid and due.
    return compacto(json{{"status", "ok"},
                         {"invoice_id", c->numero},
                         {"paid", pagado},
                         {"due", pendiente},
                         {"voucher", hecho->voucher}});
  });
}

// ---------------------------------------------------------------- voucher.create

Result<RespuestaHerramienta> aiToolVoucherCreate(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal* j,
                                        ai::aiAgent agent) {
  return conReclamo(s, sess, j, "voucher.create", args, [&]() -> Result<RespuestaHerramienta> {
    // 1-5.
    auto c = leerComprobanteIA(s, sess, args);
    if (!c) return respuestaDeFallo(c.error());
    // 6-8. The ledger's own voucher save, dated today, with its checks and
    // its approval when the company approves at once.
    DocumentoComprobante doc = c->doc;
    doc.vdate = today(s);
    EmisionComprobante emision;
    emision.usuario = creadorDe(sess);
    emision.hoy = today(s);
    emision.aprobar = autoaprueba(s, sess);
    ASSIGN_OR_RETURN(auto esc, Escritura::abrir(s, sess));
    auto guardado = guardarComprobanteTx(esc->tx(), doc, emision);
    if (!guardado) {
      if (const Error* v = find(guardado.error(), ErrorKind::Validation)) return aiToolError(v->message());
      return aiToolError("No se pudo insertar la línea: " + guardado.error().message());
    }
    const std::string vno = *guardado;
    if (auto ok = esc->confirmar(); !ok) return aiToolError("No se pudo confirmar el voucher: " + ok.error().message());
    // 9. Note the undo and audit the voucher.
    if (j) j->add("voucher", json{{"vno", vno}, {"vtype", c->tipo}, {"ref", c->ref}}, now(s));
    auditar(s, sess, aiAgentUsername(s, &sess, agent), "create", "acc_vaucher", vno, {},
            json{{"vtype", c->tipo}, {"debit", c->debe}, {"credit", c->haber}, {"ref", c->ref}, {"note", c->nota}});
    // 10. Answer with the voucher.
    return compacto(json{{"status", "ok"}, {"vno", vno}, {"debit", c->debe}, {"credit", c->haber}});
  });
}

// ---------------------------------------------------------------- undo actions

namespace {

// The counter-entries the undo writes are dated today (the closed-period
// guard of the current month applies) and take the approval state of the
// vouchers they reverse: the ledger's one reversal.
Result<ContraAsiento> contraDe(Server& s, db::Tx& tx, std::string_view vno, std::string_view usuario,
                               std::string_view narracion) {
  return contraAsientoTx(tx, vno, {today(s), std::string(usuario), std::string(narracion), "JV"});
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

// Annuls an invoice the run issued; the counter-voucher numbers written.
Result<json> anularPublicacionTx(Server& s, db::Tx& tx, std::int64_t numero, std::string_view usuario) {
  auto inv = tx.queryRow(
      "SELECT id, COALESCE(is_draft, 'no') AS is_draft, paid_amount, total_amount FROM invoice WHERE invoice = ?",
      {numero});
  if (!inv) return std::unexpected(inv.error());
  if (!*inv) return fail(fmt::format("factura {} no encontrada", numero));
  const db::Row& f = **inv;
  json contras = json::array();
  if (lowerAscii(trim(f["is_draft"].text())) == "yes") return contras;
  const std::int64_t fila = f["id"].integer();
  // What a person collected or credited after the run stays: taking the
  // posting back would set the paid amount to zero and lose it.
  if (const double pagado = round2(f["paid_amount"].real()); pagado > 0)
    return fail(fmt::format("la factura {} tiene cobros por {} registrados fuera de las acciones de esta tarea: "
                            "revertir su publicación borraría ese cobro. Anule primero el cobro y vuelva a revertir",
                            numero, montoVe(pagado)),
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
  if (up->rowsAffected == 0) return contras;
  // Every voucher of the invoice gets its counter-entry, linked to the
  // invoice so that deleting the draft later takes both or neither.
  auto vs = tx.query("SELECT VNo FROM invoice_voucher WHERE invoice_row_id = ? ORDER BY id", {fila});
  if (!vs) return std::unexpected(vs.error());
  std::vector<std::string> originales;
  for (const auto& v : *vs) originales.push_back(v["VNo"].text());
  for (const auto& vno : originales) {
    ASSIGN_OR_RETURN(ContraAsiento contra, contraDe(s, tx, vno, usuario, "Reversión de publicación (agente IA)"));
    TRY_VOID(tx.exec("INSERT INTO invoice_voucher (invoice_row_id, VNo) VALUES (?, ?)", {fila, contra.vno}));
    contras.push_back(contra.vno);
  }
  // The goods the sale took come back to their warehouse at the cost in
  // bolívares they left with, which the counter-entry of the cost voucher
  // puts back in the inventory account (the sale's own price is no cost). A
  // sale stored before that cost was kept comes back at the average.
  auto movs = tx.query(
      "SELECT product_id, warehouse_id, quantity, unit_cost, costo_bs, reference_no FROM stock_movement WHERE "
      "reference_type = 'invoice' AND reference_id = ? AND movement_type = 'sale' ORDER BY id",
      {fila});
  if (!movs) return std::unexpected(movs.error());
  for (const auto& m : *movs)
    TRY_VOID(insertarMovimientoValoradoTx(tx, "return_customer", m["product_id"].integer(), m["warehouse_id"].text(),
                                          "invoice", fila, m["quantity"].real(), m["unit_cost"].real(),
                                          m["costo_bs"].isNull() ? std::nullopt
                                                                 : std::optional<double>(m["costo_bs"].real()),
                                          m["reference_no"].text(), today(s)));
  return contras;
}

// A collection a run recorded before collections went through the
// receivables: the invoice's amounts and a bare "CV" voucher, no collection
// row. Its voucher gets its counter-entry and the invoice owes it again.
Result<json> revertirCobroSinFilaTx(Server& s, db::Tx& tx, std::int64_t numero, std::string_view vno,
                                    std::string_view usuario, double monto) {
  auto inv = tx.queryRow("SELECT id, paid_amount FROM invoice WHERE invoice = ?", {numero});
  if (!inv) return std::unexpected(inv.error());
  if (!*inv) return fail(fmt::format("factura {} no encontrada", numero));
  monto = round2(monto);
  if (round2((**inv)["paid_amount"].real()) < monto)
    return fail(fmt::format("la factura {} ya no tiene registrado el cobro de {}: no se revierte", numero, montoVe(monto)),
                ErrorKind::Validation);
  TRY_VOID(tx.exec(
      "UPDATE invoice SET paid_amount = ROUND(paid_amount - ?, 2), due_amount = ROUND(due_amount + ?, 2) WHERE id = ?",
      {monto, monto, (**inv)["id"].integer()}));
  ASSIGN_OR_RETURN(ContraAsiento contra, contraDe(s, tx, vno, usuario, "Reversión de cobro (agente IA)"));
  return json::array({contra.vno});
}

// A collection the run recorded through the receivables: each of its rows
// annulled by the receivables' own inverse.
Result<json> revertirCobroTx(Server& s, const SessionData& sess, db::Tx& tx, const json& filas,
                             std::string_view usuario) {
  json contras = json::array();
  for (const auto& id : filas) {
    if (!id.is_number_integer()) return fail("journal inválido: un cobro sin su número de fila");
    auto hecho = anularCobroTx(s, tx, std::to_string(id.get<std::int64_t>()), usuario, autoaprueba(s, sess));
    if (!hecho) {
      if (is(hecho.error(), ErrorKind::NotFound))
        return fail(fmt::format("el cobro {} ya no existe: alguien lo anuló después de la tarea", id.get<std::int64_t>()),
                    ErrorKind::Validation);
      return std::unexpected(hecho.error());
    }
    contras.push_back(hecho->voucher);
  }
  return contras;
}

double numeroDe(const json& p, std::string_view k) {
  if (!p.is_object()) return 0;
  auto it = p.find(std::string(k));
  return it != p.end() && it->is_number() ? it->get<double>() : 0;
}
std::string textoDe(const json& p, std::string_view k) {
  if (!p.is_object()) return {};
  auto it = p.find(std::string(k));
  if (it == p.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return {};
}

// Whether a record the run wrote is still there.
Result<bool> existeTx(db::Tx& tx, const char* sql, const db::Value& id) {
  ASSIGN_OR_RETURN(auto n, tx.scalar(sql, {id}));
  return n && n->integer() > 0;
}

// The reversal of one action inside the undo's transaction: what it wrote
// (the counter-vouchers), or why it cannot be reversed.
Result<json> deshacerAccionTx(Server& s, const SessionData& sess, db::Tx& tx, const ai::aiJournalAction& a,
                              std::string_view usuario) {
  const json& p = a.Params;
  if (a.Kind == "payment") {
    if (p.is_object() && p.contains("collection_ids") && p["collection_ids"].is_array())
      return revertirCobroTx(s, sess, tx, p["collection_ids"], usuario);
    return revertirCobroSinFilaTx(s, tx, entero(numeroDe(p, "invoice_no")), textoDe(p, "vno"), usuario,
                                  numeroDe(p, "amount"));
  }
  if (a.Kind == "voucher") {
    const std::string vno = textoDe(p, "vno");
    ASSIGN_OR_RETURN(ContraAsiento c, contraDe(s, tx, vno, usuario, "Contra de " + vno + " (reversión agente IA)"));
    return json::array({c.vno});
  }
  if (a.Kind == "draft_invoice") {
    TRY_VOID(borrarBorradorIATx(tx, entero(numeroDe(p, "internal_id"))));
    return json::array();
  }
  if (a.Kind == "posted_invoice") return anularPublicacionTx(s, tx, entero(numeroDe(p, "invoice_no")), usuario);
  // What the purchasing tools record is not taken back by an undo: a
  // purchase has its vouchers, its stock entry and its payable, and the
  // catalogue records may already be in use. While one exists it stops the
  // undo, so the undo never says it reverted what stays.
  if (a.Kind == "purchase") {
    const std::int64_t id = entero(numeroDe(p, "purchase_id"));
    ASSIGN_OR_RETURN(bool hay, existeTx(tx, "SELECT COUNT(*) FROM product_purchase WHERE purchase_id = ?", id));
    if (!hay) return json::array();
    return fail(fmt::format("la compra {} sigue registrada con sus asientos y su entrada de inventario, y una compra no "
                            "se revierte desde una tarea: si no corresponde, regístrele el reverso (ajuste de "
                            "inventario y asiento) desde Compras",
                            id),
                ErrorKind::Validation);
  }
  if (a.Kind == "supplier") {
    const std::int64_t id = entero(numeroDe(p, "supplier_id"));
    ASSIGN_OR_RETURN(bool hay, existeTx(tx, "SELECT COUNT(*) FROM supplier_information WHERE supplier_id = ?", id));
    if (!hay) return json::array();
    return fail(fmt::format("el proveedor {} «{}» que guardó la tarea sigue en el catálogo, y el catálogo no se revierte "
                            "desde una tarea: si no corresponde, elimínelo o corríjalo desde Proveedores",
                            id, textoDe(p, "name")),
                ErrorKind::Validation);
  }
  if (a.Kind == "product") {
    const std::string id = textoDe(p, "product_id");
    ASSIGN_OR_RETURN(bool hay, existeTx(tx, "SELECT COUNT(*) FROM product_information WHERE product_id = ?", id));
    if (!hay) return json::array();
    return fail(fmt::format("el producto {} «{}» que guardó la tarea sigue en el catálogo, y el catálogo no se revierte "
                            "desde una tarea: si no corresponde, elimínelo o corríjalo desde Productos",
                            id, textoDe(p, "name")),
                ErrorKind::Validation);
  }
  return fail(fmt::format("la acción «{}» no tiene reversión", a.Kind), ErrorKind::Validation);
}

// One undo action in a transaction of its own.
Status enTransaccion(Server& s, const SessionData& sess, const std::function<Status(db::Tx&)>& accion) {
  ASSIGN_OR_RETURN(TxSesion t, beginTxSesion(s, sess));
  TRY_VOID(accion(t.tx()));
  return t.commit();
}

Status sinDetalle(const Result<json>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// The stored journal of a run, reversal marks included.
Result<ai::aiRunJournal> leerJournal(std::string_view texto) {
  ai::aiRunJournal j;
  if (trim(texto).empty()) return j;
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
      if (a.contains("reversed")) x.Reversed = a["reversed"];
      j.Actions.push_back(std::move(x));
    }
  return j;
}

}  // namespace

Status undoDeleteDraftInvoice(Server& s, const SessionData& sess, std::int64_t internalID, std::int64_t,
                              std::string_view) {
  return enTransaccion(s, sess, [&](db::Tx& tx) { return borrarBorradorIATx(tx, internalID); });
}

Status undoUnpostInvoice(Server& s, const SessionData& sess, std::int64_t invoiceNo, std::string_view,
                         std::string_view user) {
  return enTransaccion(s, sess, [&](db::Tx& tx) { return sinDetalle(anularPublicacionTx(s, tx, invoiceNo, user)); });
}

Status undoReversePayment(Server& s, const SessionData& sess, std::int64_t invoiceNo, std::string_view vno,
                          std::string_view user, double amount) {
  return enTransaccion(
      s, sess, [&](db::Tx& tx) { return sinDetalle(revertirCobroSinFilaTx(s, tx, invoiceNo, vno, user, amount)); });
}

Status undoContraVoucher(Server& s, const SessionData& sess, std::string_view vno, std::string_view user) {
  return enTransaccion(s, sess, [&](db::Tx& tx) -> Status {
    auto c = contraDe(s, tx, vno, user, "Contra de " + std::string(vno) + " (reversión agente IA)");
    if (!c) return std::unexpected(c.error());
    return {};
  });
}

// The undo of a run, in one transaction:
//   1. the run and its journal, read in the transaction;
//   2. only a finished run ("done" or "failed") is undone;
//   3. the journal as stored;
//   4. the user the reversing vouchers carry;
//   5. every action not yet reversed, last first, reversed; the first that
//      cannot be stops the undo with its reason and nothing stays;
//   6. the run "reverted", its journal kept with each action marked with
//      what its reversal wrote;
//   7. its tool calls "undone", so the same calls may run again;
//   8. the commit, then the audit entry.
Status aiUndoLastRun(Server& s, const SessionData& sess, std::int64_t runID, const ai::aiAgent& agent) {
  ASSIGN_OR_RETURN(TxSesion t, beginTxSesion(s, sess));
  db::Tx& tx = t.tx();
  // 1.
  ASSIGN_OR_RETURN(auto fila, tx.queryRow("SELECT status, COALESCE(undo_journal, '') AS j FROM ai_task_run WHERE id = "
                                          "? AND agent_id = ?",
                                          {runID, agent.ID}));
  if (!fila) return fail("corrida no encontrada", ErrorKind::NotFound);
  // 2.
  const std::string estado = (*fila)["status"].text();
  if (estado != "done" && estado != "failed")
    return fail(fmt::format("solo se pueden revertir corridas terminadas (estado actual: {})", estado),
                ErrorKind::Validation);
  // 3.
  ASSIGN_OR_RETURN(ai::aiRunJournal j, leerJournal((*fila)["j"].text()));
  const std::size_t total = j.Actions.size();
  // 4.
  const std::string usuario = sess.UserID.empty() ? std::string("1") : sess.UserID;
  // 5.
  const std::string ahora = now(s);
  for (std::size_t k = total; k-- > 0;) {
    ai::aiJournalAction& a = j.Actions[k];
    if (!a.Reversed.is_null()) continue;
    auto hecho = deshacerAccionTx(s, sess, tx, a, usuario);
    if (!hecho)
      return std::unexpected(hecho.error().wrapped(
          fmt::format("no se revirtió ninguna acción de la tarea: la acción {} de {} ({} {}) no se puede revertir: ",
                      k + 1, total, a.Kind, compacto(a.Params))));
    a.Reversed = json{{"at", ahora}, {"vouchers", std::move(*hecho)}};
  }
  // 6.
  TRY_VOID(tx.exec("UPDATE ai_task_run SET status = 'reverted', undo_journal = ? WHERE id = ?",
                   {j.toJSON().dump(), runID}));
  // 7.
  TRY_VOID(tx.exec("UPDATE ai_tool_execution SET status = 'undone', updated_at = ? WHERE run_id = ?", {ahora, runID}));
  // 8.
  TRY_VOID(t.commit());
  aiAudit(s, &sess, aiAgentUsername(s, &sess, agent), "task.reverted", "ai_operator", "ai_task_run",
          std::to_string(runID), {}, json{{"actions", total}});
  return {};
}

}  // namespace kovra::web
