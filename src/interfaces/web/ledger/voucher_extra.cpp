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
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/formulario_comando.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/ledger/account.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/ledger/texto.h"
#include "lib/core/text.h"
#include "lib/http/url.h"
#include "lib/json/json.h"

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

// One line of the form, as read.
struct Linea {
  std::int64_t cuenta = 0, contra = 0;
  double debito = 0, credito = 0;
  std::string nota;
};

std::string nthOr(const std::vector<std::string>& v, std::size_t i) { return i < v.size() ? v[i] : std::string(); }

}  // namespace

std::string formularioCodificado(http::Request& r) { return r.form().encode(); }

std::string claveComprobante(std::string_view userID, std::string_view formulario) {
  // Length-prefixed parts: user "1" with form "2|x" and user "1|2" with
  // form "x" can never give the same digest.
  const std::string datos = fmt::format("{}:{}|{}:{}", userID.size(), userID, formulario.size(), formulario);
  return "comprobante:" + sha256Hex(datos);
}

namespace {

// A voucher form as read and checked without the database.
struct FormularioComprobante {
  std::string vtype, vdate, referencia, narracion;
  std::vector<Linea> lineas;  // lines with an amount, in form order, amounts in cents
  std::vector<std::size_t> numeros;  // each kept line's number in the form (1-based)
};

// Steps 2 to 4 of the save, which the handler also runs before it submits
// the command, so plainly bad input never reaches the writer.
Result<FormularioComprobante> leerComprobante(http::Request& r) {
  auto rechazo = [](std::string m) { return std::unexpected(validationError(std::move(m), 400)); };
  FormularioComprobante f;
  // 2.
  f.vtype = trim(r.formValue("Vtype"));
  f.vdate = trim(r.formValue("VDate"));
  f.referencia = r.formValue("referenceNo");
  f.narracion = r.formValue("Narration");
  for (auto [campo, valor, max] : {std::tuple<std::string_view, std::string_view, std::size_t>{"Tipo", f.vtype, 20},
                                   {"Fecha", f.vdate, 32},
                                   {"Referencia", f.referencia, 50},
                                   {"Narración", f.narracion, 255}})
    if (auto p = ledger::problemaDeTexto(campo, valor, max)) return rechazo(*p);
  const auto& cuentas = r.form().all("COAID");
  const auto& debitos = r.form().all("Debit");
  const auto& creditos = r.form().all("Credit");
  const auto& contras = r.form().all("RevCodde");
  const auto& notas = r.form().all("remark");
  // 3.
  if (cuentas.size() < 2) return rechazo("Un comprobante requiere al menos 2 líneas");
  if (cuentas.size() > 500) return rechazo("Un comprobante admite a lo sumo 500 líneas");
  double totalDebito = 0, totalCredito = 0;
  for (std::size_t i = 0; i < cuentas.size(); ++i) {
    Linea l;
    l.cuenta = ledger::enteroEstricto(trim(cuentas[i])).value_or(0);
    l.contra = ledger::enteroEstricto(trim(nthOr(contras, i))).value_or(0);
    // Invariant of the ledger: amounts are kept in cents, per line.
    l.debito = round2(parseMoney(nthOr(debitos, i)));
    l.credito = round2(parseMoney(nthOr(creditos, i)));
    l.nota = nthOr(notas, i);
    if (auto p = ledger::problemaDeTexto(fmt::format("Observación de la línea {}", i + 1), l.nota, 255))
      return rechazo(*p);
    if (!std::isfinite(l.debito) || !std::isfinite(l.credito) || l.debito < 0 || l.credito < 0 ||
        l.debito > kImporteMaximo || l.credito > kImporteMaximo)
      return rechazo(fmt::format("Línea {}: los importes deben estar entre 0 y {:.2f}", i + 1, kImporteMaximo));
    if (l.debito == 0 && l.credito == 0) continue;
    totalDebito += l.debito;
    totalCredito += l.credito;
    f.lineas.push_back(std::move(l));
    f.numeros.push_back(i + 1);
  }
  // 4.
  totalDebito = round2(totalDebito);
  totalCredito = round2(totalCredito);
  if (totalDebito != totalCredito)
    return rechazo(fmt::format("Débito ({:.2f}) y Crédito ({:.2f}) no cuadran", totalDebito, totalCredito));
  if (f.lineas.empty()) return rechazo("El comprobante no tiene importes: todas sus líneas están en 0");
  return f;
}

}  // namespace

// The transactional save:
//   1. the form and the user;
//   2. the header fields and the line lists, each checked for size and text;
//   3. at least two lines, each with a sane amount;
//   4. totals in cents must agree (each line rounded, then the sums);
//   5. every account named is in the chart, active and without children;
//   6. the number and the date;
//   7. the rows, skipping lines with both amounts 0;
//   8. automatic approval, when the company has it on;
//   9. the answer.
void guardarComprobanteConTx(Server& s, http::Response& w, http::Request& r, db::Tx& tx) {
  // 1.
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  const std::string usuario = usuarioDe(sessionFromRequest(s, r));
  // 2-4.
  auto form = leerComprobante(r);
  if (!form) return jsonErrorDe(w, form.error(), form.error().status());
  const std::string &vtype = form->vtype, &vdate = form->vdate, &referencia = form->referencia,
                    &narracion = form->narracion;
  const std::vector<Linea>& lineas = form->lineas;
  // 5. A code outside the chart, a group account or an inactive one would
  // never appear in the statements, so the books would stop adding up: the
  // line is refused instead.
  for (std::size_t i = 0; i < lineas.size(); ++i) {
    const std::int64_t aComprobar[] = {lineas[i].cuenta, lineas[i].contra};
    for (int k = 0; k < 2; ++k) {
      const std::int64_t c = aComprobar[k];
      if (k == 1 && c == 0) continue;  // no contra account
      if (auto ok = cuentaDeAsientoTx(tx, c); !ok) {
        if (!is(ok.error(), ErrorKind::Validation)) return jsonErrorDe(w, ok.error());
        return jsonErrorDe(w, ok.error().withText(fmt::format("Línea {}: {}", form->numeros[i], ok.error().message())), 400);
      }
    }
  }
  // 6.
  const std::string tipo = vtype.empty() ? "JV" : vtype;
  auto vno = nextVoucherNoTx(tx, tipo);
  if (!vno) return jsonErrorDe(w, vno.error());
  const std::string fecha = vdate.empty() ? today(s) : vdate;
  // 7.
  for (const Linea& l : lineas) {
    VoucherRow row;
    row.VNo = *vno;
    row.Vtype = tipo;
    row.ReferenceNo = referencia;
    row.VDate = fecha;
    row.COAID = l.cuenta;
    row.RevCodde = l.contra;
    row.Narration = l.nota.empty() ? narracion : l.nota;
    row.Debit = l.debito;
    row.Credit = l.credito;
    if (auto ins = insertVoucherRowTx(s, r, tx, usuario, row); !ins)
      return jsonErrorDe(w, ins.error());
  }
  // 8.
  auto ajustes = settingsFor(s, r);
  if (ajustes && ajustes->Web.IsAutoapprove == 1)
    if (auto ap = aprobarVoucherConTx(tx, *vno, usuario); !ap)
      return jsonErrorDe(w, ap.error().withText("El comprobante se guardó pero no se pudo autoaprobar: " + ap.error().message()), 409);
  // 9.
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Comprobante guardado"}, {"vno", *vno}});
}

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
  if (auto f = leerComprobante(r); !f) return jsonErrorDe(w, f.error(), f.error().status());
  const std::string formulario = formularioCodificado(r);
  FormularioComando params{empresa, sess->UserID, sess->UserLevel, usuario, clientIP(&r), r.form()};
  const std::string texto = formularioComandoJSON(params);
  orchestrator::Entrada e;
  e.Empresa = empresa;
  e.Tabla = "acc_vaucher";
  e.Modulo = "contabilidad";
  e.Accion = "create";
  e.Clave = claveComprobante(usuario, formulario);
  e.Usuario = usuario;
  e.IP = clientIP(&r);
  // 4.
  auto res = escribirComando(s, contextoDe(r), "contabilidad.comprobante", texto, std::move(e));
  // 5.
  if (!res) return responderRechazo(w, res.error());
  // 6.
  // The stored answer is read with the wire parser's depth limit, as any
  // text read back from storage.
  auto salida = json::parse(res->Salida);
  if (!salida || !salida->is_object())
    return jsonError(w, "El comprobante entró pero su respuesta no se pudo leer.", 500);
  writeJSON(w, *salida);
}

Result<orchestrator::SalidaEjecutor> ejecutarComandoComprobante(Server& s, db::Tx& tx, const orchestrator::Entrada& e) {
  // 1. The parameters.
  auto p = leerFormularioComando(e.Parametros, "del comprobante");
  if (!p) return std::unexpected(p.error());
  // 2-5. The form replayed into the save as the submitter's own request.
  auto body = repetirFormulario(s, *p, "/account/voucher/save",
                                [&](http::Response& w, http::Request& r) { guardarComprobanteConTx(s, w, r, tx); });
  if (!body) return std::unexpected(body.error());
  return orchestrator::SalidaEjecutor{0, std::move(*body)};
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

}  // namespace

Result<std::int64_t> ejecutarComandoAprobarVoucher(db::Tx& tx, const orchestrator::Entrada& e) {
  ASSIGN_OR_RETURN(auto p, leerParamsContabilidad(e));
  TRY_VOID(aprobarVoucherConTx(tx, p.vno, p.createBy));
  return 0;
}

Result<std::int64_t> ejecutarComandoReversarVoucher(db::Tx& tx, const orchestrator::Entrada& e) {
  ASSIGN_OR_RETURN(auto p, leerParamsContabilidad(e));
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
  if (auto d = deleteVoucher(dbFor(s, r), r.pathValue("vno")); !d) return jsonErrorDe(w, d.error());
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
  db::DB db = dbFor(s, r);
  if (!db) return jsonError(w, "sin base de datos de la empresa", 500);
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
