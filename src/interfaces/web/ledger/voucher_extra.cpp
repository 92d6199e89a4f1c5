// Manual journal vouchers. A save, an approval and a reversal are business
// writes: the handler validates the request, builds its idempotency key and
// submits a command; the company's single writer replays it here inside
// its transaction. The save command carries only the submitted form and the
// user, so the replay runs exactly the validation a direct save would.
#include "interfaces/web/ledger/voucher_extra.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/formulario_comando.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/unavez.h"
#include "interfaces/web/ledger/account.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/ledger/texto.h"
#include "lib/core/text.h"
#include "lib/http/url.h"
#include "lib/json/json.h"
#include "lib/core/dinero.h"

namespace kovra::web {

namespace {

// The largest amount a line may carry: the decimal(18,2) columns hold
// sixteen digits before the point; a trillion leaves room for any total.
constexpr double kImporteMaximo = 1e12;

std::string usuarioDe(const std::shared_ptr<const SessionData>& sess) {
  return (sess && !sess->UserID.empty()) ? sess->UserID : "1";
}

std::string empresaDeRequest(Server& s, const http::Request& r) {
  auto sc = scopeOf(r);
  if (sc && !sc->tenant.empty()) return sc->tenant;
  (void)s;
  return "default";
}

orchestrator::Contexto contextoDe(const http::Request& r) { return orchestrator::Contexto{std::nullopt, r.stopToken()}; }

std::string nthOr(const std::vector<std::string>& v, std::size_t i) { return i < v.size() ? v[i] : std::string(); }

Error rechazoComprobante(std::string m) { return validationError(std::move(m), 400); }

}  // namespace

std::string formularioCodificado(http::Request& r) { return r.form().encode(); }

std::string claveComprobante(std::string_view userID, std::string_view formulario) {
  // Length-prefixed parts: user "1" with form "2|x" and user "1|2" with
  // form "x" can never give the same digest.
  const std::string datos = fmt::format("{}:{}|{}:{}", userID.size(), userID, formulario.size(), formulario);
  return "comprobante:" + sha256Hex(datos);
}

// Steps 2 to 4 of the save, which every door runs before it writes (the
// handler before it submits the command, the tool before it files a
// proposal), so plainly bad input never reaches the writer.
Status revisarDocumentoComprobante(const DocumentoComprobante& d) {
  // 2. The header fields, bounded.
  for (auto [campo, valor, max] : {std::tuple<std::string_view, std::string_view, std::size_t>{"Tipo", d.vtype, 20},
                                   {"Fecha", d.vdate, 32},
                                   {"Referencia", d.referencia, 50},
                                   {"Narración", d.narracion, 255}})
    if (auto p = ledger::problemaDeTexto(campo, valor, max)) return std::unexpected(rechazoComprobante(*p));
  // 3. Each line's text and the totals.
  double totalDebito = 0, totalCredito = 0;
  for (const auto& l : d.lineas) {
    if (auto p = ledger::problemaDeTexto(fmt::format("Observación de la línea {}", l.numero), l.nota, 255))
      return std::unexpected(rechazoComprobante(*p));
    if (!std::isfinite(l.debito) || !std::isfinite(l.credito) || l.debito < 0 || l.credito < 0 ||
        l.debito > kImporteMaximo || l.credito > kImporteMaximo)
      return std::unexpected(rechazoComprobante(
          fmt::format("Línea {}: los importes deben estar entre 0 y {}", l.numero, montoVe(kImporteMaximo))));
    totalDebito += l.debito;
    totalCredito += l.credito;
  }
  // 4. Debits must equal credits.
  totalDebito = round2(totalDebito);
  totalCredito = round2(totalCredito);
  if (totalDebito != totalCredito)
    return std::unexpected(
        rechazoComprobante(fmt::format("Débito ({}) y Crédito ({}) no cuadran", dineroVe(totalDebito, "VES"),
                                       dineroVe(totalCredito, "VES"))));
  if (d.lineas.empty())
    return std::unexpected(rechazoComprobante("El comprobante no tiene importes: todas sus líneas están en 0"));
  return {};
}

Result<DocumentoComprobante> leerDocumentoComprobante(const http::Values& form) {
  DocumentoComprobante d;
  // 2. The header fields.
  d.vtype = trim(form.get("Vtype"));
  d.vdate = trim(form.get("VDate"));
  d.referencia = form.get("referenceNo");
  d.narracion = form.get("Narration");
  const auto& cuentas = form.all("COAID");
  const auto& debitos = form.all("Debit");
  const auto& creditos = form.all("Credit");
  const auto& contras = form.all("RevCodde");
  const auto& notas = form.all("remark");
  // 3. Two to 500 lines.
  if (cuentas.size() < 2) return std::unexpected(rechazoComprobante("Un comprobante requiere al menos 2 líneas"));
  if (cuentas.size() > 500) return std::unexpected(rechazoComprobante("Un comprobante admite a lo sumo 500 líneas"));
  for (std::size_t i = 0; i < cuentas.size(); ++i) {
    LineaComprobante l;
    l.numero = i + 1;
    l.cuenta = ledger::enteroEstricto(trim(cuentas[i])).value_or(0);
    l.contra = ledger::enteroEstricto(trim(nthOr(contras, i))).value_or(0);
    // Invariant of the ledger: amounts are kept in cents, per line. An
    // amount the one reader cannot read is refused, never taken as 0.
    // (parseMoney reads a figure too large for any amount as infinite, which
    // the range check below refuses as such.)
    const std::string textoDebe = nthOr(debitos, i), textoHaber = nthOr(creditos, i);
    for (const std::string* t : {&textoDebe, &textoHaber})
      if (!leerNumero(*t) && !std::isinf(parseMoney(*t)))
        return std::unexpected(rechazoComprobante(
            fmt::format("Línea {}: el importe «{}» no es un número", i + 1, std::string(trimView(*t)).substr(0, 40))));
    l.debito = round2(parseMoney(textoDebe));
    l.credito = round2(parseMoney(textoHaber));
    l.nota = nthOr(notas, i);
    if (auto p = ledger::problemaDeTexto(fmt::format("Observación de la línea {}", i + 1), l.nota, 255))
      return std::unexpected(rechazoComprobante(*p));
    if (!std::isfinite(l.debito) || !std::isfinite(l.credito) || l.debito < 0 || l.credito < 0 ||
        l.debito > kImporteMaximo || l.credito > kImporteMaximo)
      return std::unexpected(rechazoComprobante(
          fmt::format("Línea {}: los importes deben estar entre 0 y {}", i + 1, montoVe(kImporteMaximo))));
    if (l.debito == 0 && l.credito == 0) continue;
    d.lineas.push_back(std::move(l));
  }
  // 2-4.
  TRY_VOID(revisarDocumentoComprobante(d));
  return d;
}

// The save:
//   1. the document's own checks;
//   5. every account named is in the chart, active and without children;
//   6. the number and the date;
//   7. the rows;
//   8. automatic approval, when the company has it on.
Result<std::string> guardarComprobanteTx(db::Tx& tx, const DocumentoComprobante& d, const EmisionComprobante& e) {
  // 1.
  TRY_VOID(revisarDocumentoComprobante(d));
  const std::string usuario = e.usuario.empty() ? "1" : e.usuario;
  // 5. A code outside the chart, a group account or an inactive one would
  // never appear in the statements, so the books would stop adding up: the
  // line is refused instead.
  for (const auto& l : d.lineas) {
    const std::int64_t aComprobar[] = {l.cuenta, l.contra};
    for (int k = 0; k < 2; ++k) {
      const std::int64_t c = aComprobar[k];
      if (k == 1 && c == 0) continue;  // no contra account
      if (auto ok = cuentaDeAsientoTx(tx, c); !ok) {
        if (!is(ok.error(), ErrorKind::Validation)) return std::unexpected(ok.error());
        return std::unexpected(rechazoComprobante(fmt::format("Línea {}: {}", l.numero, ok.error().message())));
      }
    }
  }
  // 6.
  const std::string tipo = d.vtype.empty() ? "JV" : d.vtype;
  ASSIGN_OR_RETURN(std::string vno, nextVoucherNoTx(tx, tipo));
  const std::string fecha = !d.vdate.empty() ? d.vdate : (!e.hoy.empty() ? e.hoy : today(tx));
  // 7.
  for (const auto& l : d.lineas) {
    VoucherRow row;
    row.VNo = vno;
    row.Vtype = tipo;
    row.ReferenceNo = d.referencia;
    row.VDate = fecha;
    row.COAID = l.cuenta;
    row.RevCodde = l.contra;
    row.Narration = l.nota.empty() ? d.narracion : l.nota;
    row.Debit = l.debito;
    row.Credit = l.credito;
    TRY_VOID(insertarFilaVoucherTx(tx, usuario, row));
  }
  // 8.
  if (e.aprobar)
    if (auto ap = aprobarVoucherConTx(tx, vno, usuario); !ap)
      return std::unexpected(validationError(
          "El comprobante se guardó pero no se pudo autoaprobar: " + ap.error().message(), 409));
  return vno;
}

namespace {

// The voucher of a form replayed inside the command's transaction, and its
// answer {"status":1,"msg":"Comprobante guardado","vno"}.
Result<std::string> guardarFormularioComprobanteTx(Server& s, db::Tx& tx, const FormularioComando& p) {
  ASSIGN_OR_RETURN(DocumentoComprobante d, leerDocumentoComprobante(p.Form));
  auto ajustes = settingsOfTenant(s, trim(p.Tenant).empty() ? "default" : trim(p.Tenant));
  EmisionComprobante e;
  e.usuario = p.UserID.empty() ? "1" : p.UserID;
  e.hoy = today(s);
  e.aprobar = ajustes && ajustes->Web.IsAutoapprove == 1;
  ASSIGN_OR_RETURN(std::string vno, guardarComprobanteTx(tx, d, e));
  return mustJSON(nlohmann::json{{"status", 1}, {"msg", "Comprobante guardado"}, {"vno", vno}});
}

}  // namespace

// ---------------------------------------------------------------- commands

// The save:
//   1. a session is required;
//   2. the form, the user, the company;
//   3. the checks that need no database, so plainly bad input never
//      reaches the writer; the key from the user and the encoded form;
//   4. submit "contabilidad.comprobante" and wait;
//   5. a refusal answers its status and message;
//   6. the save's own answer is passed on as it is.
void voucherSave(Server& s, http::Request& r, http::Response& w) {
  // 1.
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, "Sesión requerida", 401);
  // 2.
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  const std::string usuario = usuarioDe(sess);
  const std::string empresa = empresaDeRequest(s, r);
  // 3.
  if (auto f = leerDocumentoComprobante(r.form()); !f) return jsonErrorDe(w, f.error(), f.error().status());
  const std::string formulario = formularioCodificado(r);
  FormularioComando params{empresa, sess->UserID, sess->UserLevel, usuario, clientIP(&r), r.form()};
  const std::string texto = formularioComandoJSON(params);
  orchestrator::Entrada e;
  e.Empresa = empresa;
  e.Tabla = "acc_vaucher";
  e.Modulo = "contabilidad";
  e.Accion = "create";
  // The caller's own Idempotency-Key when it sends one (an API client),
  // else the user and the encoded form.
  e.Clave = claveDeDocumento(r, "contabilidad.comprobante.idem:", usuario, claveComprobante(usuario, formulario));
  e.Usuario = usuario;
  e.IP = clientIP(&r);
  // 4.
  auto res = escribirComando(s, contextoDe(r), "contabilidad.comprobante", texto, std::move(e));
  // 5.
  if (!res) return responderRechazo(w, res.error());
  // 6. The executor's reply, the saved voucher's figures; a repeat is
  // answered as the first time, and says it was one.
  responderGuardado(w, *res);
}

Result<orchestrator::SalidaEjecutor> ejecutarComandoComprobante(Server& s, db::Tx& tx, const orchestrator::Entrada& e) {
  auto p = leerFormularioComando(e.Parametros, "del comprobante");
  if (!p) return std::unexpected(p.error());
  // The form as the journal keeps it, read by the one reader (records
  // written before read the same way) and saved.
  ASSIGN_OR_RETURN(std::string body, guardarFormularioComprobanteTx(s, tx, *p));
  return orchestrator::SalidaEjecutor{0, std::move(body)};
}

namespace {

struct ParamsContabilidad {
  std::string vno, createBy;
};

Result<ParamsContabilidad> leerParamsContabilidad(const orchestrator::Entrada& e) {
  // The parameters come back from the journal: read with the wire parser's
  // depth limit.
  auto leido = json::parse(e.Parametros);
  if (!leido || !leido->is_object() || !leido->contains("vno") || !(*leido)["vno"].is_string())
    return fail("parámetros del comprobante: falta el número del comprobante");
  const nlohmann::json& p = *leido;
  ParamsContabilidad out;
  out.vno = p["vno"].get<std::string>();
  out.createBy = p.contains("create_by") && p["create_by"].is_string() ? p["create_by"].get<std::string>() : "1";
  return out;
}

// The state a repeated click finds unchanged and a real change does not:
// the voucher's last reversal and approval times and its row counts. The
// approval or reversal key carries it, so a second approval after a
// reversal is a new command, while a double submission is answered once.
std::string estadoDelComprobante(Server& s, const http::Request& r, std::string_view vno) {
  db::DB db = dbFor(s, r);
  if (!db) return "";
  auto f = db->queryRow(
      "SELECT COALESCE(MAX(UpdateDate),'') AS u, COALESCE(MAX(approvedDate),'') AS a, "
      "COALESCE(SUM(isApproved),0) AS n, COUNT(*) AS t FROM acc_vaucher WHERE VNo = ?",
      {vno});
  if (!f || !*f) return "";
  return fmt::format("{}|{}|{}|{}", (**f)["u"].text(), (**f)["a"].text(), (**f)["n"].integer(), (**f)["t"].integer());
}

// Approve and reverse: submit the command for the voucher in the path.
bool encolarComandoContabilidad(Server& s, http::Request& r, http::Response& w, std::string_view nombre,
                                std::string_view accion) {
  const std::string vno = r.pathValue("vno");
  if (auto p = ledger::problemaDeTexto("Comprobante", vno, 50)) {
    jsonError(w, *p, 400);
    return false;
  }
  // A number that names no voucher is answered before any command is
  // written (the executor checks again, inside its transaction).
  if (db::DB db = dbFor(s, r)) {
    auto hay = db->scalar("SELECT 1 FROM acc_vaucher WHERE VNo = ? LIMIT 1", {vno});
    if (!hay) {
      jsonErrorDe(w, hay.error());
      return false;
    }
    if (!*hay) {
      jsonError(w, fmt::format("El comprobante {} no existe", vno), 404);
      return false;
    }
  }
  auto sess = sessionFromRequest(s, r);
  const std::string usuario = usuarioDe(sess);
  const std::string empresa = empresaDeRequest(s, r);
  nlohmann::json params{{"tenant", empresa},
                        {"user_id", sess ? sess->UserID : ""},
                        {"user_level", sess ? sess->UserLevel : ""},
                        {"create_by", usuario},
                        {"vno", vno}};
  orchestrator::Entrada e;
  e.Empresa = empresa;
  e.Tabla = "acc_vaucher";
  e.Modulo = "contabilidad";
  e.Accion = std::string(accion);
  e.Clave = fmt::format("{}:{}:{}", nombre, vno, sha256Hex(estadoDelComprobante(s, r, vno)));
  e.Usuario = usuario;
  e.IP = clientIP(&r);
  auto res = escribirComando(s, contextoDe(r), nombre, params.dump(), std::move(e));
  if (!res) {
    responderRechazo(w, res.error());
    return false;
  }
  return true;
}

// The screen's approval and reversal name one voucher: a number that names
// none is a refusal of the command (answered 404 and never retried), not a
// success that changed nothing; a document's batch approval skips what is
// not there.
Status comprobanteExiste(db::Tx& tx, std::string_view vno) {
  auto hay = tx.scalar("SELECT 1 FROM acc_vaucher WHERE VNo = ? LIMIT 1", {vno});
  if (!hay) return std::unexpected(hay.error());
  if (!*hay) return std::unexpected(validationError(fmt::format("El comprobante {} no existe", vno), 404));
  return {};
}

}  // namespace

namespace {

// A voucher that a document owns moves with that document only: the
// vouchers screen refuses it, saying which document and how.
Status exigirAsientoLibre(Server& s, db::Executor& q, std::string_view vno) {
  if (!s.capas.asientoReservado) return {};
  ASSIGN_OR_RETURN(const auto motivo, s.capas.asientoReservado(q, vno));
  if (motivo) return std::unexpected(validationError(*motivo, 409));
  return {};
}

}  // namespace

Result<std::int64_t> ejecutarComandoAprobarVoucher(Server& s, db::Tx& tx, const orchestrator::Entrada& e) {
  ASSIGN_OR_RETURN(auto p, leerParamsContabilidad(e));
  TRY_VOID(exigirAsientoLibre(s, tx, p.vno));
  return ejecutarComandoAprobarVoucher(tx, e);
}

Result<std::int64_t> ejecutarComandoReversarVoucher(Server& s, db::Tx& tx, const orchestrator::Entrada& e) {
  ASSIGN_OR_RETURN(auto p, leerParamsContabilidad(e));
  TRY_VOID(exigirAsientoLibre(s, tx, p.vno));
  return ejecutarComandoReversarVoucher(tx, e);
}

Result<std::int64_t> ejecutarComandoAprobarVoucher(db::Tx& tx, const orchestrator::Entrada& e) {
  ASSIGN_OR_RETURN(auto p, leerParamsContabilidad(e));
  TRY_VOID(comprobanteExiste(tx, p.vno));
  TRY_VOID(aprobarVoucherConTx(tx, p.vno, p.createBy));
  return 0;
}

Result<std::int64_t> ejecutarComandoReversarVoucher(db::Tx& tx, const orchestrator::Entrada& e) {
  ASSIGN_OR_RETURN(auto p, leerParamsContabilidad(e));
  TRY_VOID(comprobanteExiste(tx, p.vno));
  TRY_VOID(reversarVoucherConTx(tx, p.vno));
  return 0;
}

void voucherApprove(Server& s, http::Request& r, http::Response& w) {
  if (!encolarComandoContabilidad(s, r, w, "contabilidad.aprobar", "approve")) return;
  writeJSON(w, nlohmann::json{
                   {"status", 1}, {"msg", "Comprobante aprobado"}, {"redirect", saveRedirect(r, "/account/vouchers")}});
}

void voucherReverse(Server& s, http::Request& r, http::Response& w) {
  if (!encolarComandoContabilidad(s, r, w, "contabilidad.reversar", "revert")) return;
  writeJSON(w, nlohmann::json{
                   {"status", 1}, {"msg", "Comprobante revertido"}, {"redirect", saveRedirect(r, "/account/vouchers")}});
}

void voucherDelete(Server& s, http::Request& r, http::Response& w) {
  db::DB db = dbFor(s, r);
  if (db)
    if (auto st = exigirAsientoLibre(s, *db, r.pathValue("vno")); !st) return jsonErrorDe(w, st.error());
  if (auto d = deleteVoucher(db, r.pathValue("vno")); !d) return jsonErrorDe(w, d.error());
  writeJSON(w, nlohmann::json{
                   {"status", 1}, {"msg", "Comprobante eliminado"}, {"redirect", saveRedirect(r, "/account/vouchers")}});
}

// ---------------------------------------------------------------- list and forms

void voucherList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "voucher_list.html", nlohmann::json{{"Title", "Comprobantes"}});
}

// The list, in the table component's server-side protocol: vouchers
// grouped by number (and date, reference, narration), newest first.
void voucherListData(Server& s, http::Request& r, http::Response& w) {
  (void)r.parseForm();
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  const std::int64_t draw = ledger::enteroEstricto(trim(r.formValue("draw"))).value_or(0);
  std::int64_t inicio = ledger::enteroEstricto(trim(r.formValue("start"))).value_or(0);
  if (inicio < 0) inicio = 0;
  std::int64_t largo = ledger::enteroEstricto(trim(r.formValue("length"))).value_or(10);
  if (largo < 1 || largo > 1000) largo = 10;
  std::string filtro = " WHERE 1=1";
  db::Args args;
  if (const std::string t = trim(r.formValue("vtype")); !t.empty()) {
    filtro += " AND Vtype = ?";
    args.emplace_back(t);
  }
  if (const std::string q = trim(r.formValue("search[value]")); !q.empty()) {
    filtro += " AND (VNo LIKE ? OR referenceNo LIKE ?)";
    args.emplace_back("%" + q + "%");
    args.emplace_back("%" + q + "%");
  }
  std::int64_t total = 0, filtrados = 0;
  if (auto t = db->scalar("SELECT COUNT(DISTINCT VNo) FROM acc_vaucher"); t && *t) total = (**t).integer();
  if (auto f = db->scalar("SELECT COUNT(DISTINCT VNo) FROM acc_vaucher" + filtro, args); f && *f)
    filtrados = (**f).integer();
  db::Args pagina = args;
  pagina.emplace_back(largo);
  pagina.emplace_back(inicio);
  auto filas = db->query(
      // A row with a contra account is a whole double entry (its amount on
      // both sides once approved): the voucher's totals count both sides.
      "SELECT VNo, Vtype, SUBSTR(VDate,1,10) AS fecha, referenceNo, Narration, "
      "SUM(Debit + CASE WHEN COALESCE(RevCodde, 0) <> 0 THEN Credit ELSE 0 END) AS d, "
      "SUM(Credit + CASE WHEN COALESCE(RevCodde, 0) <> 0 THEN Debit ELSE 0 END) AS c, "
      "MAX(isApproved) AS ap, MAX(id) AS ultimo FROM acc_vaucher" +
          filtro + " GROUP BY VNo, Vtype, VDate, referenceNo, Narration ORDER BY ultimo DESC LIMIT ? OFFSET ?",
      pagina);
  if (!filas) return jsonErrorDe(w, filas.error());
  nlohmann::ordered_json data = nlohmann::ordered_json::array();
  for (const auto& f : *filas)
    data.push_back({{"vno", f["VNo"].text()},
                    {"vtype", f["Vtype"].text()},
                    {"date", f["fecha"].text()},
                    {"ref", f["referenceNo"].text()},
                    {"narration", f["Narration"].text()},
                    {"debit", fmt::format("{:.2f}", f["d"].real())},
                    {"credit", fmt::format("{:.2f}", f["c"].real())},
                    {"approved", f["ap"].integer() == 1 ? 1 : 0}});
  writeJSON(w, nlohmann::ordered_json{
                   {"draw", draw}, {"recordsTotal", total}, {"recordsFiltered", filtrados}, {"data", std::move(data)}});
}

void voucherForm(Server& s, http::Request& r, http::Response& w) {
  std::string tipo = trim(r.queryValue("type"));
  if (tipo.empty()) tipo = "DV";
  std::string titulo;
  if (tipo == "DV") titulo = "Comprobante de Débito";
  else if (tipo == "CV") titulo = "Comprobante de Crédito";
  else if (tipo == "CONTRA") titulo = "Comprobante Contra";
  else if (tipo == "JV") titulo = "Comprobante de Diario";
  render(s, w, r, "voucher_form.html",
         nlohmann::json{{"Title", titulo}, {"VType", tipo}, {"Heads", cuentasHojaJSON(s, r)}, {"Today", today(s)}});
}

void voucherMultiForm(Server& s, http::Request& r, http::Response& w) {
  std::string tipo = trim(r.queryValue("type"));
  if (tipo.empty()) tipo = "JV";
  std::string titulo;
  if (tipo == "DV") titulo = "Comprobante de Débito (Multi-Línea)";
  else if (tipo == "CV") titulo = "Comprobante de Crédito (Multi-Línea)";
  else if (tipo == "CONTRA") titulo = "Comprobante Contra (Multi-Línea)";
  else if (tipo == "JV") titulo = "Comprobante de Diario (Multi-Línea)";
  render(s, w, r, "voucher_multi.html",
         nlohmann::json{{"Title", titulo}, {"VType", tipo}, {"Heads", cuentasHojaJSON(s, r)}, {"Today", today(s)}});
}

}  // namespace kovra::web
