// VAT withholding vouchers and their monthly declaration file. The company,
// as withholding agent, keeps part of the VAT its suppliers invoice and
// hands each one a voucher numbered per month (period + eight digits, from
// comprobanteDeRetencion inside the saving transaction, so a refused or
// failed save consumes no number). Amounts are rounded to the cent when
// saved, so the voucher, the purchase book and the declaration file agree.
// The declaration is one tab-separated line of seventeen fields per voucher
// of the month, each ending in CR LF; no text may carry a control
// character, or a line of the file would break.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/fiscal/handlers.h"
#include "interfaces/web/fiscal/libros.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/unavez.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/core/utf8.h"

namespace kovra::web {

using namespace retenciones;

std::int64_t parseInt64(std::string_view text) {
  const std::string t = trim(text);
  if (t.empty()) return 0;
  std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (i == t.size()) return 0;
  for (std::size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return 0;
  // The limit of the sign on overflow, as wanted.
  return enteroInicial(t).valor;
}

// 1. trim, drop hyphens and blanks, upper case;
// 2. keep the first letter and every digit;
// 3. fewer than two kept: the placeholder;
// 4. no letter: "V" in front;
// 5. nine digits: completed with zeros on the right, or cut;
// 6. the letter and the nine digits.
std::string normalizeRIF(std::string_view text) {
  // 1. and 2.
  std::string kept;
  bool letra = false;
  for (char c : trimView(text)) {
    if (c == '-' || c == ' ') continue;
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u >= 'A' && u <= 'Z') {
      if (!letra) {
        kept += u;
        letra = true;
      }
    } else if (u >= '0' && u <= '9') {
      kept += u;
    }
  }
  // 3.
  if (kept.size() < 2) return "V000000000";
  // 4.
  if (!letra) kept.insert(kept.begin(), 'V');
  // 5.
  std::string digitos;
  for (char c : kept)
    if (c >= '0' && c <= '9') digitos += c;
  digitos.resize(9, '0');
  // 6.
  return kept.substr(0, 1) + digitos;
}

std::string formatDateDDMMYYYY(std::string_view date) {
  const std::string t = trim(date);
  std::vector<std::string> partes;
  std::size_t ini = 0;
  for (std::size_t i = 0; i <= t.size(); ++i)
    if (i == t.size() || t[i] == '-') {
      partes.push_back(t.substr(ini, i - ini));
      ini = i + 1;
    }
  if (partes.size() != 3) return t;
  return partes[2] + "/" + partes[1] + "/" + partes[0];
}

std::string buildTxtRow(const std::array<std::string, 17>& campos) {
  std::string out;
  for (std::size_t i = 0; i < campos.size(); ++i) {
    if (i > 0) out += '\t';
    out += campos[i];
  }
  return out;
}

std::string rifAgente(db::Executor& db) {
  // "Lowest company_id" in number order (the codes are digits).
  auto v = db.scalar(
      "SELECT IFNULL(vat_no, '') FROM company_information WHERE status = 1 "
      "ORDER BY LENGTH(company_id), company_id LIMIT 1");
  std::string rif = (v && *v) ? trim((*v)->text()) : std::string();
  if (rif.empty()) rif = "J000000000";
  return normalizeRIF(rif);
}


Result<std::string> declaracionRetencionIVA(db::Executor& db, std::string_view periodo) {
  const std::string agente = rifAgente(db);
  const std::string p(periodo);
  const auto [desde, hasta] = diasDelPeriodo(p);
  std::string body;
  std::size_t lineas = 0;
  auto st = db.forEach(
      "SELECT CAST(v.date AS CHAR) AS date, IFNULL(v.invoice_no, '') AS invoice_no, v.base_amount, "
      "v.retention_amount, v.retention_no, IFNULL(s.rif, '') AS rif, s.email_address, s.emailnumber, "
      "CASE WHEN IFNULL(v.total_amount, 0) <> 0 THEN v.total_amount ELSE IFNULL((SELECT p.grand_total_amount "
      "FROM product_purchase p WHERE p.purchase_id = v.purchase_id LIMIT 1), 0) END AS total, "
      "IFNULL(v.control_no, '') AS control_no, IFNULL(v.alicuota, 0) AS alicuota, "
      "IFNULL(v.exempt_amount, 0) AS exempt, IFNULL(v.affected_doc, '') AS affected "
      "FROM vat_retention v LEFT JOIN supplier_information s ON s.supplier_id = v.supplier_id "
      "WHERE v.date BETWEEN ? AND ? ORDER BY v.date, v.id",
      {desde, hasta}, [&](const db::Row& row) {
        body += buildTxtRow({agente, p, sinControl(row["date"].text()), "C", "01", normalizeRIF(row["rif"].text()),
                             sinControl(row["invoice_no"].text()), sinControl(row["control_no"].text()),
                             dosDec(row["total"].real()), dosDec(row["base_amount"].real()),
                             dosDec(row["retention_amount"].real()), sinControl(row["affected"].text()),
                             sinControl(row["retention_no"].text()), dosDec(row["exempt"].real()),
                             dosDec(row["alicuota"].real()), "",
                             sinControl(correoDe(row["email_address"], row["emailnumber"]))});
        body += "\r\n";
        ++lineas;
        return true;
      });
  if (!st) return std::unexpected(st.error());
  if (lineas == 0)
    body = buildTxtRow({agente, p, "01/01/" + p.substr(0, 4), "C", "01", "V000000000", "000000000000", "", "0.00",
                        "0.00", "0.00", "", "00000000000000", "0.00", "0.00", "", ""}) +
           "\r\n";
  return body;
}

namespace {

constexpr ColumnaRetencion kColumnasIVA[] = {
    {"id", TipoColumna::entero},          {"retention_no", TipoColumna::texto},
    {"date", TipoColumna::texto},         {"supplier", TipoColumna::texto},
    {"rif", TipoColumna::texto},          {"invoice_no", TipoColumna::texto},
    {"base_amount", TipoColumna::importe}, {"vat_amount", TipoColumna::importe},
    {"retention_percent", TipoColumna::importe}, {"retention_amount", TipoColumna::importe},
    {"created_at", TipoColumna::texto}};

const ClaseRetencion kRetencionIVA{
    "SELECT v.id, v.retention_no, CAST(v.date AS CHAR) AS date, IFNULL(s.supplier_name, '') AS supplier, "
    "IFNULL(s.rif, '') AS rif, IFNULL(v.invoice_no, '') AS invoice_no, v.base_amount, v.vat_amount, "
    "v.retention_percent, v.retention_amount, CAST(v.created_at AS CHAR) AS created_at "
    "FROM vat_retention v LEFT JOIN supplier_information s ON s.supplier_id = v.supplier_id "
    "WHERE v.date BETWEEN ? AND ? ORDER BY v.date, v.id",
    kColumnasIVA,
    true,
    "vat_retention.html",
    "Retenciones de IVA",
    "vat_retention_print.html",
    "Retenciones de IVA - Imprimible"};

}  // namespace

void vatRetention(Server& s, http::Request& r, http::Response& w) { paginaRetenciones(s, r, w, kRetencionIVA); }

void vatRetentionData(Server& s, http::Request& r, http::Response& w) { datosRetenciones(s, r, w, kRetencionIVA); }

// The month's vouchers on a printable page (the screen's "Imprimir").
void vatRetentionPrint(Server& s, http::Request& r, http::Response& w) {
  imprimibleRetenciones(s, r, w, kRetencionIVA);
}

// POST /reports/vat-retention/save:
//   1. the form and the session;
//   2. the date, and the period it falls in;
//   3. the percentage, above 0 and at most 100;
//   4. a purchase or a supplier;
//      (then the texts and amounts the files will carry, and the withheld
//      amount: given, or VAT × percentage / 100, to the cent, never above
//      the VAT)
//   5. one write transaction;
//   6. the purchase fills what the form left empty;
//   7. the supplier's e-mail;
//   8. the VAT rate of the document;
//   9. (the withheld amount, above)
//  10. the voucher number;
//  11. the row;
//  12. commit;
//  13. the audit entry;
//  14. the reply.
void vatRetentionSave(Server& s, http::Request& r, http::Response& w) {
  // 1.
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, "No autorizado", 401);
  if (!r.badTextField().empty()) return jsonError(w, http::badTextMessage(r.badTextField()), 400);
  // 2.
  const std::string fecha = trim(r.formValue("date"));
  if (!retenciones::fechaValida(fecha))
    return jsonError(w, "Fecha ilegible: use el formato AAAA-MM-DD (ej: 2026-10-28).", 400);
  const std::string periodo = fecha.substr(0, 4) + fecha.substr(5, 2);
  // 3.
  double pct = 0;
  if (!retenciones::leerMonto(r.formValue("retention_percent"), "El porcentaje de retención", pct).empty() || !(pct > 0) ||
      pct > 100)
    return jsonError(w, "% de retención fuera de rango: debe estar entre 1 y 100.", 400);
  // 4.
  // An id that is not a number is refused rather than read as "none".
  if (!idValido(r.formValue("purchase_id"))) return jsonError(w, "La compra indicada no es válida.", 400);
  if (!idValido(r.formValue("supplier_id"))) return jsonError(w, "El proveedor indicado no es válido.", 400);
  std::int64_t purchaseID = parseInt64(r.formValue("purchase_id"));
  std::int64_t supplierID = parseInt64(r.formValue("supplier_id"));
  if (purchaseID <= 0 && supplierID <= 0)
    return jsonError(w, "Indique el proveedor o la compra a la que pertenece esta retención.", 400);
  std::string factura = trim(r.formValue("invoice_no"));
  std::string control = trim(r.formValue("control_no"));
  // Without a purchase to take it from, the voucher needs the document it
  // withholds on: the declaration's line names it.
  if (purchaseID <= 0 && factura.empty()) return jsonError(w, "Indique el número de factura.", 400);
  for (const auto& [valor, campo] : {std::pair{factura, "N° Factura"}, std::pair{control, "N° Control"}})
    if (auto m = retenciones::revisarTexto(valor, campo, 50); !m.empty()) return jsonError(w, m, 400);
  double base = 0, vat = 0, dado = 0;
  for (auto [texto, campo, destino] : {std::tuple{"base_amount", "La base imponible", &base},
                                       std::tuple{"vat_amount", "El IVA", &vat},
                                       std::tuple{"retention_amount", "El monto retenido", &dado}})
    if (auto m = retenciones::leerMonto(r.formValue(texto), campo, *destino); !m.empty())
      return jsonError(w, m, 400);
  base = round2(base);
  vat = round2(vat);
  // 9. An amount left at 0 is computed; every amount is kept to the cent so
  // that the voucher, the book and the file print the same figures.
  double retenido = round2(dado);
  if (dado == 0 && vat > 0 && pct > 0) retenido = round2(vat * pct / 100);
  if (retenido > vat) return jsonError(w, "El monto retenido no puede ser mayor que el IVA del documento.", 400);
  // 5.
  db::DB db = dbFor(s, r);
  if (!db) return jsonError(w, "sin base de datos", 500);
  auto tx = db->begin();
  if (!tx) return jsonError(w, tx.error().message(), 500);
  // The same page submission sent again (double click, a retry after a lost
  // reply) is answered with the first voucher, not saved as a second one.
  const std::string unaVez = claveUnaVez("retencion-iva", sess->UserID, r.form());
  auto previa = respuestaUnaVezTx(*tx, unaVez);
  if (!previa) return jsonError(w, previa.error().message(), 500);
  if (*previa) return responderUnaVez(w, **previa);
  // 6.
  double total = base + vat;
  if (purchaseID > 0) {
    auto compra = tx->queryRow(
        "SELECT IFNULL(chalan_no, '') AS chalan_no, IFNULL(control_no, '') AS control_no, "
        "IFNULL(grand_total_amount, 0) AS grand_total, IFNULL(supplier_id, 0) AS supplier_id "
        "FROM product_purchase WHERE purchase_id = ? LIMIT 1",
        {purchaseID});
    if (!compra) return jsonError(w, compra.error().message(), 500);
    if (!*compra) return jsonError(w, "No existe la compra indicada.", 400);
    const db::Row& c = **compra;
    if (factura.empty()) factura = c["chalan_no"].text();
    if (control.empty()) control = c["control_no"].text();
    if (supplierID == 0) supplierID = c["supplier_id"].integer();
    total = c["grand_total"].real();
  }
  // 7.
  auto leido = correoProveedorTx(*tx, supplierID);
  if (!leido) return jsonError(w, leido.error().message(), 500);
  const std::string correo = std::move(*leido);
  if (correo.empty()) return jsonError(w, kSinCorreo, 400);
  // 8.
  const double alicuota = base > 0 ? round2(vat / base * 100) : 0;
  // 10.
  auto numero = comprobanteDeRetencion(*tx, "RET-IVA", periodo);
  if (!numero) return jsonError(w, numero.error().message(), 500);
  // 11.
  const std::string usuario = sess->Username;
  auto ins = tx->exec(
      "INSERT INTO vat_retention (retention_no, period, date, purchase_id, supplier_id, invoice_no, control_no, "
      "total_amount, base_amount, vat_amount, retention_percent, retention_amount, alicuota, supplier_email, "
      "created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {*numero, periodo, fecha, purchaseID, supplierID, factura, control, total, base, vat, pct, retenido, alicuota,
       correo, usuario, now(s)});
  if (!ins) return jsonErrorDe(w, ins.error(), 500);
  const std::string respuesta = mustJSON(nlohmann::json{{"status", 1},
                                                        {"retention_no", *numero},
                                                        {"msg", "Retención IVA " + *numero + " registrada"},
                                                        {"redirect", saveRedirect(r, "/reports/vat-retention")}});
  if (auto st = recordarUnaVezTx(*tx, unaVez, respuesta, now(s)); !st) return jsonError(w, st.error().message(), 500);
  // 12.
  if (auto st = tx->commit(); !st) return jsonError(w, st.error().message(), 500);
  // 13.
  appendAudit(s, &r, usuario, clientIP(&r), "create", "Retenciones", "vat_retention", *numero, {},
              nlohmann::json{{"retention_no", *numero},
                             {"period", periodo},
                             {"purchase_id", purchaseID},
                             {"supplier_id", supplierID},
                             {"invoice_no", factura},
                             {"control_no", control},
                             {"base_amount", base},
                             {"vat_amount", vat},
                             {"retention_percent", pct},
                             {"retention_amount", retenido},
                             {"supplier_email", correo}});
  // 14.
  responderUnaVez(w, respuesta);
}

// GET /reports/vat-retention/txt?periodo=YYYYMM (blank: this month).
void vatRetentionTxt(Server& s, http::Request& r, http::Response& w) {
  const std::string periodo = periodoPedido(s, r.formValue("periodo"));
  if (!periodoValido(periodo)) return textoError(w, kPeriodoArchivoInvalido, 400);
  db::DB db = dbFor(s, r);
  if (!db) return textoError(w, "sin base de datos", 500);
  auto body = declaracionRetencionIVA(*db, periodo);
  if (!body) return textoError(w, "Error consultando retenciones: " + body.error().message(), 500);
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  ponerDisposicion(w, "retencion_iva_" + periodo + ".txt");
  w.setHeader("Content-Length", std::to_string(body->size()));
  w.writeHeader(200);
  w.write(*body);
}

}  // namespace kovra::web
