#include "interfaces/web/sales/note_lines.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/sales/documentos.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

// A note larger than this is a typing error, never a correction of a sale.
constexpr double kMontoMaximo = 1e12;
constexpr std::size_t kMaxRenglones = 1000;

Result<double> monto(std::string_view campo, std::size_t renglon, std::string_view v) {
  if (trimView(v).empty()) return 0.0;
  auto x = montoDeFormulario(v);
  if (!x) return rechazo(fmt::format("El valor de {} del renglón {} no es un número válido", campo, renglon));
  return *x;
}

}  // namespace

Result<std::vector<RenglonDeNota>> leerRenglonesNota(const http::Values& form, std::string_view clave) {
  const auto& claves = form.all(clave);
  if (claves.empty()) return rechazo("Agregue al menos un renglón a la nota");
  if (claves.size() > kMaxRenglones) return rechazo(fmt::format("La nota admite a lo sumo {} renglones", kMaxRenglones));
  const auto& ids = form.all("item_id");
  const auto& descs = form.all("item_desc");
  const auto& qtys = form.all("item_qty");
  const auto& rates = form.all("item_rate");
  const auto& vats = form.all("item_vat");
  if (qtys.size() < claves.size() || rates.size() < claves.size())
    return rechazo("Cada renglón de la nota necesita cantidad y precio");
  std::vector<RenglonDeNota> out;
  for (std::size_t i = 0; i < claves.size(); ++i) {
    const std::size_t n = i + 1;
    RenglonDeNota l;
    if (clave == "item_id") l.producto = trim(ids[i]);
    l.descripcion = i < descs.size() ? trim(descs[i]) : std::string();
    ASSIGN_OR_RETURN(l.cantidad, monto("cantidad", n, qtys[i]));
    ASSIGN_OR_RETURN(l.precio, monto("precio", n, rates[i]));
    if (i < vats.size()) {
      ASSIGN_OR_RETURN(l.ivaPct, monto("% IVA", n, vats[i]));
    }
    out.push_back(std::move(l));
  }
  return out;
}

Result<RenglonesNota> renglonesDeNota(const std::vector<RenglonDeNota>& dados, bool credito) {
  if (dados.size() > kMaxRenglones) return rechazo(fmt::format("La nota admite a lo sumo {} renglones", kMaxRenglones));
  RenglonesNota out;
  for (std::size_t i = 0; i < dados.size(); ++i) {
    const std::size_t n = i + 1;
    const auto& d = dados[i];
    // A credit note for part of an invoice leaves out the lines it does not
    // credit: their quantity is 0.
    if (credito && d.cantidad == 0) continue;
    RenglonNota l;
    if (credito) {
      const std::string id = trim(d.producto);
      if (auto st = textoDeFormulario("item_id", id, 30); !st) return std::unexpected(st.error());
      if (enteroDeTexto(id) > 0 && id.find_first_not_of("+0123456789") == std::string::npos) l.productID = id;
    }
    l.descripcion = trim(d.descripcion);
    if (auto st = textoDeFormulario("item_desc", l.descripcion, 250); !st) return std::unexpected(st.error());
    for (const auto& [campo, x] : {std::pair{"cantidad", d.cantidad}, std::pair{"precio", d.precio},
                                   std::pair{"% IVA", d.ivaPct}})
      if (!std::isfinite(x) || std::fabs(x) > kMontoMaximo)
        return rechazo(fmt::format("El valor de {} del renglón {} está fuera de rango", campo, n));
    l.cantidad = d.cantidad;
    l.precio = d.precio;
    l.ivaPct = d.ivaPct;
    if (l.cantidad <= 0) return rechazo(fmt::format("La cantidad del renglón {} debe ser mayor que cero", n));
    if (l.precio <= 0) return rechazo(fmt::format("El precio del renglón {} debe ser mayor que cero", n));
    if (l.ivaPct < 0 || l.ivaPct > 100)
      return rechazo(fmt::format("El % IVA del renglón {} debe estar entre 0 y 100", n));
    if (std::fabs(l.cantidad * l.precio) > kMontoMaximo)
      return rechazo(fmt::format("El total del renglón {} está fuera de rango", n));
    l.base = round2(l.cantidad * l.precio);
    l.iva = round2(l.ivaPct * l.base / 100);
    out.base += l.base;
    out.lineas.push_back(std::move(l));
  }
  if (out.lineas.empty()) return rechazo("Agregue al menos un renglón a la nota");
  // The VAT of each rate is its base × the rate, rounded once, as the
  // invoice's; the lines of a rate carry it (the rounding's difference on
  // its largest line).
  std::vector<double> tasas;
  for (const auto& l : out.lineas)
    if (std::find(tasas.begin(), tasas.end(), round2(l.ivaPct)) == tasas.end()) tasas.push_back(round2(l.ivaPct));
  for (double pct : tasas) {
    double base = 0, lineas = 0;
    RenglonNota* mayor = nullptr;
    for (auto& l : out.lineas) {
      if (round2(l.ivaPct) != pct) continue;
      base += l.base;
      lineas += l.iva;
      if (!mayor || l.base > mayor->base) mayor = &l;
    }
    const double iva = round2(round2(base) * pct / 100);
    if (mayor) mayor->iva = round2(mayor->iva + round2(iva - lineas));
    out.iva += iva;
  }
  out.iva = round2(out.iva);
  out.total = round2(out.base + out.iva);
  if (std::fabs(out.total) > kMontoMaximo) return rechazo("El total de la nota está fuera de rango");
  if (round2(out.base) <= 0 || out.total <= 0) return rechazo("La nota no tiene monto: revise cantidades y precios");
  return out;
}

double totalNotaUSD(double total, std::string_view currency, double rate) {
  if (rate <= 0) return 0;
  std::string c = trim(currency);
  for (auto& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return c == "USD" ? round2(total) : round2(total / rate);
}

}  // namespace kovra::web

#include <any>
#include <memory>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/formulario_comando.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/settings.h"
#include "interfaces/web/frame/unavez.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/sales/documentos.h"
#include "lib/core/hash.h"
#include "lib/json/json.h"
#include "lib/logger/logger.h"
#include "services/orchestrator/entrada.h"

namespace kovra::web {

double tasaDeFactura(std::string_view currency, const db::Row& f) {
  const double rate = f["exchange_rate"].isNull() ? 0 : f["exchange_rate"].real();
  if (trim(currency) == "USD") return rate;
  const double usd = f["total_amount_usd"].isNull() ? 0 : f["total_amount_usd"].real();
  return usd > 0 ? rate : 0;
}

IvaBsDocumento ivaBsDeNota(const NotaAEscribir& n) {
  struct Tasa {
    double pct, base, iva;
  };
  std::vector<Tasa> tasas;
  for (const auto& l : n.renglones.lineas) {
    const double pct = round2(l.ivaPct);
    auto it = std::find_if(tasas.begin(), tasas.end(), [&](const Tasa& t) { return t.pct == pct; });
    if (it == tasas.end()) it = tasas.insert(tasas.end(), Tasa{pct, 0, 0});
    it->base += l.base;
    it->iva += l.iva;
  }
  IvaBsDocumento out;
  for (const auto& t : tasas)
    out.sumar(t.pct, ivaDeTasaEnBolivares(t.pct, round2(t.base), round2(t.iva), n.currency, n.rate).iva);
  if (esMonedaLocal(n.currency) || !(n.rate > 0)) out.total = round2(n.renglones.iva);
  return out;
}

double redondeoDeNota(const NotaAEscribir& n) {
  if (esMonedaLocal(n.currency) || !(n.rate > 0)) return 0;
  std::vector<std::pair<double, double>> bases;  // rate, base
  for (const auto& l : n.renglones.lineas) {
    const double pct = round2(l.ivaPct);
    auto it = std::find_if(bases.begin(), bases.end(), [&](const auto& b) { return b.first == pct; });
    if (it == bases.end()) it = bases.insert(bases.end(), {pct, 0.0});
    it->second += l.base;
  }
  double partes = 0;
  for (const auto& [pct, base] : bases) partes += bolivaresDe(round2(base), n.currency, n.rate);
  return round2(bolivaresDe(round2(n.renglones.base), n.currency, n.rate) - partes);
}

Result<NotaEscrita> escribirNotaTx(Server& s, db::Tx& tx, const NotaAEscribir& n, const PredefineAccount& pa) {
  const auto& R = n.renglones;
  if (pa.SalesCode == 0 || pa.CustomerCode == 0)
    return rechazo(
        "No hay cuenta de ventas o de cuentas por cobrar asignada. Asígnelas en Configuración → Cuentas por defecto.",
        409);
  if (R.iva > 0 && pa.VatCode == 0)
    return rechazo(
        "La nota lleva IVA y no hay cuenta de IVA por pagar asignada. Asígnela en Configuración → Cuentas por "
        "defecto.",
        409);

  // The books are in bolívares: a note in the invoice's foreign currency
  // posts at the invoice's rate, and without one it cannot be posted.
  if (!esMonedaLocal(n.currency) && !(n.rate > 0))
    return rechazo(fmt::format("La factura está en {} y no tiene tasa de cambio: la nota no se puede contabilizar en "
                               "bolívares",
                               trim(n.currency)),
                   409);

  const std::string_view serie = n.credito ? "NC" : "ND";
  const std::string fecha = today(s);
  auto doc = nextFiscalDoc(s, tx, serie, fecha);
  if (!doc && is(doc.error(), ErrorKind::Validation)) return std::unexpected(doc.error());
  if (!doc) return std::unexpected(rechazoPor(doc.error(), "No se pudo asignar la serie fiscal: ", 500));

  const double usd = totalNotaUSD(R.total, n.currency, n.rate);
  const IvaBsDocumento ivaBs = ivaBsDeNota(n);
  const std::string tabla = n.credito ? "credit_note" : "debit_note";
  db::Value rif;
  if (n.rif) rif = db::Value(*n.rif);
  auto ins = tx.exec(
      "INSERT INTO " + tabla +
          " (note_no, control_no, series, invoice_id, customer_id, customer_rif, date, emission_time, total_amount, "
          "vat_amount, reason, doc_type, created_by, created_at, currency_code, exchange_rate, total_amount_usd, "
          "vat_bs, vat_8_bs, vat_additional_bs) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {doc->Number, doc->ControlNo, std::string(serie), n.invoiceID, n.customerID,
       rif, fecha, emissionTimeNow(s), R.total, round2(R.iva), n.reason,
       std::string(n.credito ? "03" : "02"), n.user, now(s), n.currency, n.rate, usd, ivaBs.total, ivaBs.reducida,
       ivaBs.adicional});
  if (!ins) return std::unexpected(rechazoPor(ins.error(), {}, 500));
  NotaEscrita e{ins->lastInsertId, doc->DocNo, doc->ControlNo, {}};

  for (const auto& l : R.lineas) {
    db::Value producto;
    if (l.productID) producto = db::Value(*l.productID);
    auto d = n.credito
                 ? tx.exec("INSERT INTO credit_note_details (credit_note_id, product_id, description, quantity, rate, "
                           "vat_percent, vat_amount, total_price) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                           {e.id, producto, l.descripcion, l.cantidad,
                            l.precio, l.ivaPct, l.iva, l.base})
                 : tx.exec("INSERT INTO debit_note_details (debit_note_id, description, quantity, rate, vat_percent, "
                           "vat_amount, total_price) VALUES (?, ?, ?, ?, ?, ?, ?)",
                           {e.id, l.descripcion, l.cantidad, l.precio, l.ivaPct, l.iva, l.base});
    if (!d) return std::unexpected(rechazoPor(d.error(), {}, 500));
  }

  // A credit note reverses the sale: sales and IVA payable are debited, the
  // receivable credited. A debit note charges the customer: the receivable
  // is debited, sales and IVA payable credited. Each row balances by itself
  // through its contra account.
  const std::string ref = fmt::format("{}-{:08d}", serie, doc->Number);
  const std::string nombre = n.credito ? "nota de crédito " : "nota de débito ";
  struct Asiento {
    std::int64_t cuenta, contra;
    double monto;
    std::string narracion;
  };
  std::vector<Asiento> asientos;
  const double base = bolivaresDe(round2(R.base), n.currency, n.rate);
  const double iva = ivaBs.total;
  if (base != 0)
    asientos.push_back({n.credito ? pa.SalesCode : pa.CustomerCode, n.credito ? pa.CustomerCode : pa.SalesCode, base,
                        (n.credito ? "Nota de crédito " : "Nota de débito ") + ref});
  if (iva != 0)
    asientos.push_back(
        {n.credito ? pa.VatCode : pa.CustomerCode, n.credito ? pa.CustomerCode : pa.VatCode, iva, "IVA " + nombre + ref});
  // The base converted at once less each rate's base converted on its own:
  // the cents the sales book states apart leave sales for the rounding
  // account (without one assigned they stay in sales).
  if (const double r = redondeoDeNota(n); r != 0 && pa.RoundingCode != 0) {
    const bool alRedondeo = n.credito == (r > 0);  // the rounding account is debited
    asientos.push_back({alRedondeo ? pa.RoundingCode : pa.SalesCode, alRedondeo ? pa.SalesCode : pa.RoundingCode,
                        std::fabs(r), "Redondeo por conversión de moneda, " + nombre + ref});
  }
  for (const auto& a : asientos) {
    auto vno = nextVoucherNoTx(tx, "JV");
    if (!vno) return std::unexpected(rechazoPor(vno.error(), "La nota no se pudo contabilizar: ", 500));
    VoucherRow row;
    row.VNo = *vno;
    row.Vtype = "JV";
    row.ReferenceNo = ref;
    row.VDate = fecha;
    row.COAID = a.cuenta;
    row.RevCodde = a.contra;
    row.Narration = a.narracion;
    row.LedgerComment = n.reason;
    row.Debit = a.monto;
    // Both rows touch the receivable, so both carry the customer's
    // sub-ledger code: the customer's statement then shows the whole note.
    row.SubType = kSubTipoCliente;
    row.SubCode = n.subcode;
    if (auto st = insertarFilaVoucherTx(tx, n.user, row); !st) {
      if (is(st.error(), ErrorKind::PeriodoCerrado)) return std::unexpected(rechazoPor(st.error(), {}, 409));
      return std::unexpected(rechazoPor(st.error(), "La nota no se pudo contabilizar: ", 500));
    }
    auto link = tx.exec("INSERT INTO note_voucher (kind, note_id, VNo) VALUES (?, ?, ?)",
                        {std::string(serie), e.id, *vno});
    if (!link) return std::unexpected(rechazoPor(link.error(), "La nota no se pudo contabilizar: ", 500));
    e.vouchers.push_back(*vno);
  }
  if (auto st = efectoDeNotaEnDeudaTx(tx, n, pa, ref, fecha, e); !st) {
    if (is(st.error(), ErrorKind::Validation)) return std::unexpected(st.error());
    return std::unexpected(rechazoPor(st.error(), "La nota no se pudo contabilizar: ", 500));
  }
  return e;
}

Status aprobarNotaSiCorrespondeTx(Server& s, db::Tx& tx, const EmisionNota& e, const NotaEmitida& n) {
  auto st = settingsOfTenant(s, e.empresa);
  if (!st || st->Web.IsAutoapprove != 1 || n.vouchers.empty()) return {};
  // Under a savepoint of its own: an approval refused (a voucher that does
  // not balance, a month closed meanwhile) takes back only the approval,
  // and the note stands with its vouchers pending.
  TRY_VOID(tx.exec("SAVEPOINT aprobar_nota"));
  if (auto a = aprobarVouchersTx(tx, n.vouchers, e.usuario); !a) {
    KLOG("AVISO: nota {} publicada sin aprobar sus asientos: {}", n.docNo, a.error().message());
    TRY_VOID(tx.exec("ROLLBACK TO SAVEPOINT aprobar_nota"));
  }
  TRY_VOID(tx.exec("RELEASE SAVEPOINT aprobar_nota"));
  return {};
}

Result<DocumentoNota> leerDocumentoNotaCredito(const http::Values& form) {
  DocumentoNota d;
  d.invoiceID = enteroDeTexto(form.get("invoice_id"));
  d.reason = trim(form.get("reason"));
  if (d.invoiceID <= 0 || d.reason.empty()) return rechazo("Factura y motivo son obligatorios");
  ASSIGN_OR_RETURN(d.lineas, leerRenglonesNota(form, "item_id"));
  return d;
}

Result<DocumentoNota> leerDocumentoNotaDebito(const http::Values& form) {
  DocumentoNota d;
  d.customerID = enteroDeTexto(form.get("customer_id"));
  d.reason = trim(form.get("reason"));
  if (d.customerID <= 0 || d.reason.empty()) return rechazo("Cliente y motivo son obligatorios");
  // The invoice is optional, but a value that is not an invoice id is a
  // mistake, not "no invoice".
  const std::string t = trim(form.get("invoice_id"));
  d.invoiceID = enteroDeTexto(t);
  if (!t.empty() && (d.invoiceID < 0 || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos))
    return rechazo("Factura de origen inválida");
  ASSIGN_OR_RETURN(d.lineas, leerRenglonesNota(form, "item_desc"));
  return d;
}

namespace {

// The command names of the two notes.
constexpr std::string_view kComandoNotaCredito = "facturacion.nota_credito";
constexpr std::string_view kComandoNotaDebito = "facturacion.nota_debito";

// The save's own reading of its form, handed to the writer with the command
// (Entrada::Leido), so the writer does not read the journal's copy again.
struct NotaLeida {
  DocumentoNota doc;
  EmisionNota emision;
  Devuelto<NotaEmitida> emitida;  // for the submitter
};

// Who issues, for which company, from the command's parameters as the
// journal keeps them.
EmisionNota emisionDeNota(const FormularioComando& p) {
  EmisionNota e;
  e.empresa = trim(p.Tenant).empty() ? std::string("default") : trim(p.Tenant);
  e.usuario = trim(p.UserID).empty() ? std::string("1") : trim(p.UserID);
  return e;
}

// The note's answer members that the writer decides; the handler adds the
// rest. Kept with the command, so a repeat is answered with the same ones.
std::string salidaDeNota(const NotaEmitida& n) {
  return nlohmann::json{{"note_no", n.docNo}, {"control_no", n.controlNo}, {"id", n.id}}.dump();
}

Result<orchestrator::SalidaEjecutor> ejecutarComandoNota(Server& s, db::Tx& tx, const orchestrator::Entrada& e,
                                                         bool credito) {
  // The submitting thread's reading when the command was queued by this
  // process; a command read back from the journal after a restart reads its
  // copy of the form with the same reader.
  ASSIGN_OR_RETURN(const auto leida, envioDe<NotaLeida>(e, [&]() -> Result<NotaLeida> {
                     ASSIGN_OR_RETURN(auto p, leerFormularioComando(e.Parametros, credito ? "de la nota de crédito"
                                                                                          : "de la nota de débito"));
                     NotaLeida l;
                     l.emision = emisionDeNota(p);
                     ASSIGN_OR_RETURN(l.doc, credito ? leerDocumentoNotaCredito(p.Form) : leerDocumentoNotaDebito(p.Form));
                     return l;
                   }));
  ASSIGN_OR_RETURN(auto n, credito ? emitirNotaCreditoTx(s, tx, leida->doc, leida->emision)
                                   : emitirNotaDebitoTx(s, tx, leida->doc, leida->emision));
  TRY_VOID(aprobarNotaSiCorrespondeTx(s, tx, leida->emision, n));
  leida->emitida.poner(n);
  return orchestrator::SalidaEjecutor{n.id, salidaDeNota(n)};
}

}  // namespace

void guardarNotaDesdeFormulario(Server& s, http::Request& r, http::Response& w, bool credito,
                                std::string_view listado) {
  if (auto p = r.parseForm(); !p) return jsonError(w, p.error().message(), 400);
  // 1. The document read and checked before it is queued: a bad form is
  // refused at once, without a journal record.
  auto doc = credito ? leerDocumentoNotaCredito(r.form()) : leerDocumentoNotaDebito(r.form());
  if (!doc) return jsonErrorDe(w, doc.error());
  FormularioComando p = formularioDeSolicitud(s, r);
  NotaLeida leida{std::move(*doc), emisionDeNota(p), {}};
  // 2. The key, as an invoice's: the caller's Idempotency-Key (an API
  // client), else the page's one-time value with the user and the form
  // (for good), else the user and the form alone, a repeat only within the
  // retry window.
  const std::string prefijo = credito ? "nota-credito" : "nota-debito";
  orchestrator::Entrada e;
  e.Empresa = leida.emision.empresa;
  e.Tabla = credito ? "credit_note" : "debit_note";
  e.Modulo = "facturacion";
  e.Accion = "create";
  e.Usuario = leida.emision.usuario;
  e.IP = p.IP;
  std::string delCuerpo = claveUnaVez(prefijo, leida.emision.usuario, p.Form);
  if (delCuerpo.empty()) delCuerpo = prefijo + ":" + sha256Hex(leida.emision.usuario + "|" + p.Form.encode());
  e.Clave = claveDeDocumento(r, prefijo + ":", leida.emision.usuario, std::move(delCuerpo));
  // A submission answered by an earlier version, which kept its reply under
  // the same key in the kept replies, is answered as that repeat.
  if (db::DB base = dbFor(s, r))
    if (auto previa = respuestaUnaVezTx(*base, e.Clave); previa && *previa) return responderRepetida(w, **previa);
  const auto enviada = adjuntarEnvio(e, std::move(leida));
  // 3. The single writer issues it, approval included, and answers once the
  // command is durable.
  auto res = escribirComando(s, orchestrator::Contexto{std::nullopt, r.stopToken()},
                             credito ? kComandoNotaCredito : kComandoNotaDebito, formularioComandoJSON(p),
                             std::move(e));
  if (!res) return responderRechazo(w, res.error());
  // 4. The answer; a repeat is answered as the first save was, and says so.
  // The issued note's numbers; a repeat's from the reply it kept.
  nlohmann::ordered_json out;
  out["status"] = 1;
  out["msg"] = credito ? "Nota de crédito emitida" : "Nota de débito emitida";
  if (const NotaEmitida* n = enviada->emitida.tras(*res)) {
    out["note_no"] = n->docNo;
    out["control_no"] = n->controlNo;
    out["id"] = n->id;
  } else {
    auto salida = kovra::json::parseOrDiscarded(res->Salida);
    out["note_no"] = salida.is_object() ? salida.value("note_no", std::string()) : std::string();
    out["control_no"] = salida.is_object() ? salida.value("control_no", std::string()) : std::string();
    out["id"] = res->RegistroID;
  }
  if (!listado.empty()) out["redirect"] = saveRedirect(r, listado);
  if (res->Duplicado) out["duplicado"] = true;
  writeJSON(w, out);
}

void notaCifras(Server& s, http::Request& r, http::Response& w, bool credito) {
  (void)s;
  if (auto p = r.parseForm(); !p) return jsonError(w, p.error().message(), 400);
  auto dados = leerRenglonesNota(r.form(), credito ? "item_id" : "item_desc");
  if (!dados) return jsonErrorDe(w, dados.error());
  auto c = renglonesDeNota(*dados, credito);
  if (!c) return jsonErrorDe(w, c.error());
  // The form's lines in their order; the save leaves out a credit-note line
  // at quantity 0, so its figures are 0.
  nlohmann::json lineas = nlohmann::json::array();
  std::size_t k = 0;
  for (const auto& d : *dados) {
    if (credito && d.cantidad == 0) {
      lineas.push_back({{"base", 0.0}, {"iva", 0.0}});
      continue;
    }
    const auto& l = c->lineas[k++];
    lineas.push_back({{"base", l.base}, {"iva", l.iva}});
  }
  nlohmann::json tasas = nlohmann::json::array();
  for (const auto& l : c->lineas) {
    const double pct = round2(l.ivaPct);
    auto it = std::find_if(tasas.begin(), tasas.end(), [&](const nlohmann::json& t) { return t["pct"] == pct; });
    if (it == tasas.end()) {
      tasas.push_back({{"pct", pct}, {"base", 0.0}, {"iva", 0.0}});
      it = tasas.end() - 1;
    }
    (*it)["base"] = round2((*it)["base"].get<double>() + l.base);
    (*it)["iva"] = round2((*it)["iva"].get<double>() + l.iva);
  }
  writeJSON(w, nlohmann::json{{"status", 1},
                              {"lineas", lineas},
                              {"iva_por_tasa", tasas},
                              {"base", round2(c->base)},
                              {"iva", c->iva},
                              {"total", c->total}});
}

void registerNoteCommands(Server& s) {
  comandoConSalida(s, kComandoNotaCredito,
                   [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
                     return ejecutarComandoNota(s, tx, e, true);
                   });
  comandoConSalida(s, kComandoNotaDebito,
                   [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
                     return ejecutarComandoNota(s, tx, e, false);
                   });
}

}  // namespace kovra::web

#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/tabla.h"
#include "interfaces/web/frame/usuarios.h"
#include "interfaces/web/sales/documentos.h"

namespace kovra::web {

void notaListData(Server& s, http::Request& r, http::Response& w, bool credito) {
  const ParametrosTabla p = leerParametrosTabla(r);
  if (auto st = textoDeFormulario("search[value]", p.search, 255); !st) return jsonErrorDe(w, st.error());
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  const std::string tabla = credito ? "credit_note" : "debit_note";
  const char* prefijo = credito ? "NC" : "ND";
  const auto [where, filtro] =
      buscarEnColumnas(p.search, {"CAST(n.note_no AS CHAR)", "n.control_no", "c.customer_name", "n.reason"});
  auto pg = leerPaginaTabla(
      *db, p,
      {.tabla = tabla,
       .columnas = "n.id, n.note_no, n.control_no, n.date, n.total_amount, n.vat_amount, n.reason, n.customer_rif, "
                   "IFNULL(n.created_by, '') AS created_by, "
                   "n.invoice_id, c.customer_name, (SELECT i.invoice FROM invoice i WHERE i.id = n.invoice_id) AS "
                   "invoice_no",
       .desde = " FROM " + tabla + " n LEFT JOIN customer_information c ON c.customer_id = n.customer_id",
       .where = where,
       .orden = "n.date DESC, n.id DESC",
       .filtro = filtro});
  if (!pg) return jsonErrorDe(w, pg.error());
  nlohmann::json data = nlohmann::json::array();
  const auto nombres = nombresDeUsuarios(s, r);
  for (const auto& f : pg->filas) {
    if (f["note_no"].isNull() || f["total_amount"].isNull() || f["vat_amount"].isNull()) continue;
    data.push_back({{"id", f["id"].integer()},
                    {"note_no", fmt::format("{}-{:08d}", prefijo, f["note_no"].integer())},
                    {"control_no", f["control_no"].text()},
                    {"date", f["date"].text().substr(0, 10)},
                    {"total", dosDecimales(f["total_amount"].real())},
                    {"vat", dosDecimales(f["vat_amount"].real())},
                    {"reason", f["reason"].text()},
                    {"user", nombreDe(nombres, f["created_by"].text())},
                    {"customer", f["customer_name"].isNull() ? "" : f["customer_name"].text()},
                    {"rif", f["customer_rif"].isNull() ? "" : f["customer_rif"].text()},
                    {"invoice", f["invoice_no"].isNull() ? 0 : f["invoice_no"].integer()},
                    {"invoice_row_id", f["invoice_id"].integer()}});
  }
  responderTabla(w, p, *pg, std::move(data));
}

std::optional<nlohmann::json> notaPrintData(Server& s, http::Request& r, bool credito) {
  const std::string idTxt = trim(r.pathValue("id"));
  if (idTxt.empty() || idTxt.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const auto id = enteroDeTexto(idTxt);
  db::DB db = dbFor(s, r);
  if (!db) return std::nullopt;
  auto nr = db->queryRow("SELECT * FROM " + std::string(credito ? "credit_note" : "debit_note") + " WHERE id = ?", {id});
  if (!nr || !*nr) return std::nullopt;
  const auto& n = **nr;
  nlohmann::json d;
  d["Title"] = credito ? "Nota de Crédito" : "Nota de Débito";
  d["No"] = fmt::format("{}-{:08d}", credito ? "NC" : "ND", n["note_no"].integer());
  d["Control"] = n["control_no"].text();
  d["Series"] = n["series"].text();
  // Printed as the invoice is: dd/mm/aaaa, amounts 1.392,00 with their
  // currency, the lines, the exempt amount apart and the base and VAT of
  // each rate; a foreign-currency note also in bolívares at its rate.
  const auto conBarras = [](std::string_view f) {
    f = f.substr(0, 10);
    if (f.size() < 10 || f[4] != '-' || f[7] != '-') return std::string(f);
    return fmt::format("{}/{}/{}", f.substr(8, 2), f.substr(5, 2), f.substr(0, 4));
  };
  const std::string moneda = n["currency_code"].isNull() ? "VES" : n["currency_code"].text();
  const double tasa = n["exchange_rate"].real();
  const bool extranjera = !esMonedaLocal(moneda);
  const std::string signo = extranjera ? trim(moneda) + " " : std::string("Bs. ");
  const auto monto = [&](double x) { return signo + montoVe(x); };
  const auto enBs = [&](double x) { return "Bs. " + montoVe(bolivaresDe(x, moneda, tasa)); };
  d["Date"] = conBarras(n["date"].text());
  d["Time"] = n["emission_time"].isNull() ? "" : formatTimeHHMMSSAmPm(n["emission_time"].text());
  d["Total"] = monto(n["total_amount"].real());
  d["VAT"] = monto(n["vat_amount"].real());
  d["Base"] = monto(round2(n["total_amount"].real() - n["vat_amount"].real()));
  d["Reason"] = n["reason"].text();
  d["RIF"] = n["customer_rif"].isNull() ? "" : n["customer_rif"].text();
  d["Customer"] = "";
  d["RIFLabel"] = "Documento";
  if (auto c = db->queryRow("SELECT customer_name, documento_tipo FROM customer_information WHERE customer_id = ?",
                            {n["customer_id"].integer()});
      c && *c) {
    d["Customer"] = (**c)["customer_name"].text();
    const std::string tipo = (**c)["documento_tipo"].isNull() ? "rif" : (**c)["documento_tipo"].text();
    d["RIFLabel"] = tipo == "rif" ? "RIF" : tipo == "cedula" ? "Cédula" : tipo == "pasaporte" ? "Pasaporte" : "Documento";
    if (tipo == "rif") d["RIF"] = rifConGuiones(d["RIF"].get<std::string>());
  }
  d["Invoice"] = 0;
  d["InvoiceControl"] = "";
  d["InvoiceDate"] = "";
  d["InvoiceTotal"] = "";
  if (n["invoice_id"].integer() > 0)
    if (auto i = db->queryRow("SELECT invoice, control_no, date, total_amount, COALESCE(currency_code, 'VES') AS "
                              "currency_code FROM invoice WHERE id = ?",
                              {n["invoice_id"].integer()});
        i && *i) {
      d["Invoice"] = (**i)["invoice"].isNull() ? 0 : (**i)["invoice"].integer();
      d["InvoiceControl"] = (**i)["control_no"].isNull() ? "" : (**i)["control_no"].text();
      d["InvoiceDate"] = (**i)["date"].isNull() ? "" : conBarras((**i)["date"].text());
      const std::string mi = (**i)["currency_code"].text();
      d["InvoiceTotal"] = (esMonedaLocal(mi) ? std::string("Bs. ") : trim(mi) + " ") + montoVe((**i)["total_amount"].real());
    }
  // The lines and, by rate, their base and VAT.
  nlohmann::json lineas = nlohmann::json::array();
  std::map<double, std::pair<double, double>> porTasa;
  const std::string detalle = credito ? "credit_note_details" : "debit_note_details";
  const std::string clave = credito ? "credit_note_id" : "debit_note_id";
  if (auto filas = db->query("SELECT IFNULL(description, '') AS description, quantity, rate, IFNULL(vat_percent, 0) AS "
                             "vat_percent, IFNULL(vat_amount, 0) AS vat_amount, IFNULL(total_price, 0) AS total_price "
                             "FROM " + detalle + " WHERE " + clave + " = ? ORDER BY id",
                             {id}))
    for (const auto& l : *filas) {
      const double pct = round2(l["vat_percent"].real());
      auto& [base, iva] = porTasa[pct];
      base += l["total_price"].real();
      iva += l["vat_amount"].real();
      lineas.push_back({{"Desc", l["description"].text()},
                        {"Qty", montoVe(l["quantity"].real())},
                        {"Rate", montoVe(l["rate"].real())},
                        {"Pct", pct == std::floor(pct) ? fmt::format("{:.0f}", pct) : montoVe(pct)},
                        {"Total", montoVe(l["total_price"].real())}});
    }
  // The VAT in bolívares the note keeps, by rate.
  std::optional<IvaBsDocumento> guardado;
  if (!n["vat_bs"].isNull())
    guardado = IvaBsDocumento{n["vat_bs"].real(), n["vat_8_bs"].real(), n["vat_additional_bs"].real()};
  int adicionales = 0;
  for (const auto& [pct, v] : porTasa)
    if (pct != 0 && pct != 8 && pct != 16) ++adicionales;
  nlohmann::json bases = nlohmann::json::array();
  for (const auto& [pct, v] : porTasa) {
    const auto bs = ivaDeTasaEnBolivares(pct, round2(v.first), round2(v.second), moneda, tasa);
    bases.push_back({{"Exento", pct == 0},
                     {"TasaTexto", pct == std::floor(pct) ? fmt::format("{:.0f}", pct) : montoVe(pct)},
                     {"Base", monto(round2(v.first))},
                     {"IVA", monto(round2(v.second))},
                     {"BaseBs", enBs(round2(v.first))},
                     {"IVABs", "Bs. " + montoVe(guardado ? guardado->deTasa(pct, adicionales, bs.iva) : bs.iva)}});
  }
  d["Lines"] = std::move(lineas);
  d["Bases"] = std::move(bases);
  d["Extranjera"] = extranjera && tasa > 0;
  d["TasaBs"] = montoVe(tasa);
  d["CurrencyCode"] = moneda;
  d["TotalBs"] = enBs(n["total_amount"].real());
  const auto fs = loadFiscalSettings(*db);
  d["Footnote"] = fs.FiscalFootnote;
  d["Leyenda"] = fs.LeyendaProvidencia;
  // One printout for both kinds: its title and the list it goes back to.
  d["Clase"] = credito ? "Nota de Crédito" : "Nota de Débito";
  d["Rotulo"] = credito ? "NOTA DE CRÉDITO" : "NOTA DE DÉBITO";
  d["Lista"] = credito ? "/creditnote/list" : "/debitnote/list";
  return d;
}

nlohmann::json facturasParaNotas(Server& s, http::Request& r, std::int64_t elegida) {
  nlohmann::json out = nlohmann::json::array();
  db::DB db = dbFor(s, r);
  if (!db) return out;
  // The chosen invoice is offered even when it is older than the 200 listed.
  auto rows = db->query(
      "SELECT i.id, i.invoice, i.date, i.total_amount, i.customer_rif, c.customer_name, COALESCE(i.currency_code, "
      "'VES') AS moneda FROM invoice i "
      "LEFT JOIN customer_information c ON c.customer_id = i.customer_id "
      "WHERE i.is_draft = 'no' AND i.is_anulled = 0 AND (i.id IN (SELECT id FROM invoice ORDER BY id DESC LIMIT 200) "
      "OR i.id = ?) ORDER BY i.id DESC",
      {elegida});
  if (!rows) return out;
  for (const auto& f : *rows)
    out.push_back({{"ID", f["id"].integer()},
                   {"Selected", f["id"].integer() == elegida},
                   {"Invoice", f["invoice"].integer()},
                   {"Date", f["date"].text()},
                   {"Total", dosDecimales(f["total_amount"].real())},
                   {"Currency", f["moneda"].text()},
                   {"Customer", f["customer_name"].isNull() ? "" : f["customer_name"].text()},
                   {"RIF", f["customer_rif"].isNull() ? "" : f["customer_rif"].text()}});
  return out;
}

nlohmann::json facturasAbiertasDeCliente(Server& s, http::Request& r, std::int64_t customerID) {
  nlohmann::json out = nlohmann::json::array();
  db::DB db = dbFor(s, r);
  if (!db || customerID < 1) return out;
  auto rows = db->query(
      "SELECT id, invoice, CAST(date AS CHAR) AS fecha, total_amount, due_amount, COALESCE(currency_code, 'VES') AS "
      "moneda FROM invoice WHERE customer_id = ? AND is_draft = 'no' AND is_anulled = 0 AND due_amount > 0 "
      "ORDER BY id DESC LIMIT 200",
      {customerID});
  if (!rows) return out;
  for (const auto& f : *rows)
    out.push_back({{"id", f["id"].integer()},
                   {"invoice", f["invoice"].integer()},
                   {"date", f["fecha"].text().substr(0, 10)},
                   {"total", round2(f["total_amount"].real())},
                   {"due", round2(f["due_amount"].real())},
                   {"currency", esMonedaLocal(f["moneda"].text()) ? std::string("VES") : f["moneda"].text()}});
  return out;
}

}  // namespace kovra::web
