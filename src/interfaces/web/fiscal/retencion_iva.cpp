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
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/settings.h"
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
      "WHERE v.date BETWEEN ? AND ? AND v.anulada = 0 ORDER BY v.date, v.id",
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
    {"created_at", TipoColumna::texto},   {"purchase_id", TipoColumna::entero},
    {"anulada", TipoColumna::entero}};

const ClaseRetencion kRetencionIVA{
    "SELECT v.id, v.retention_no, CAST(v.date AS CHAR) AS date, IFNULL(s.supplier_name, '') AS supplier, "
    "IFNULL(s.rif, '') AS rif, IFNULL(v.invoice_no, '') AS invoice_no, v.base_amount, v.vat_amount, "
    "v.retention_percent, v.retention_amount, CAST(v.created_at AS CHAR) AS created_at, "
    "IFNULL(v.purchase_id, 0) AS purchase_id, v.anulada "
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
//   4. the purchase withheld on (a withholding lowers what it owes and is
//      posted against its supplier, so it cannot stand without one);
//   5. one write transaction;
//   6. the purchase: a supplier invoice with VAT, of the supplier named,
//      not withheld yet; its numbers fill what the form left empty, its
//      base and VAT are the withholding's (typed ones must agree);
//   7. the supplier's e-mail;
//   8. the VAT rates of the document: one row per rate;
//   9. the withheld amount: given, or VAT × percentage / 100 per rate, to
//      the cent, never above the VAT;
//  10. the voucher number;
//  11. the books: the voucher and the purchase's due (purchasing);
//  12. the rows, in bolívares at the purchase's rate;
//  13. commit, the audit entry and the reply.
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
  const std::int64_t purchaseID = parseInt64(r.formValue("purchase_id"));
  std::int64_t supplierID = parseInt64(r.formValue("supplier_id"));
  if (purchaseID <= 0 && supplierID <= 0)
    return jsonError(w, "Indique el proveedor o la compra a la que pertenece esta retención.", 400);
  if (purchaseID <= 0) return jsonError(w, kSinCompra, 400);
  std::string factura = trim(r.formValue("invoice_no"));
  std::string control = trim(r.formValue("control_no"));
  for (const auto& [valor, campo] : {std::pair{factura, "N° Factura"}, std::pair{control, "N° Control"}})
    if (auto m = retenciones::revisarTexto(valor, campo, 50); !m.empty()) return jsonError(w, m, 400);
  double base = 0, vat = 0, dado = 0;
  for (auto [texto, campo, destino] : {std::tuple{"base_amount", "La base imponible", &base},
                                       std::tuple{"vat_amount", "El IVA", &vat},
                                       std::tuple{"retention_amount", "El monto retenido", &dado}})
    if (auto m = retenciones::leerMonto(r.formValue(texto), campo, *destino); !m.empty())
      return jsonError(w, m, 400);
  const bool conBase = !trim(r.formValue("base_amount")).empty(), conIVA = !trim(r.formValue("vat_amount")).empty();
  // 5.
  db::DB db = dbFor(s, r);
  if (!db) return jsonError(w, "sin base de datos", 500);
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  // The same page submission sent again (double click, a retry after a lost
  // reply) is answered with the first voucher, not saved as a second one.
  const std::string unaVez = claveUnaVezDeDocumento("retencion-iva", sess->UserID, r.form());
  auto previa = respuestaUnaVezTx(*tx, unaVez);
  if (!previa) return jsonErrorDe(w, previa.error());
  if (*previa) return responderUnaVez(w, **previa);
  // 6.
  auto leida = compraARetenerDelProveedorTx(*tx, purchaseID, supplierID);
  if (!leida) return jsonErrorDe(w, leida.error());
  const CompraARetener& c = *leida;
  supplierID = c.supplierID;
  if (c.kind != "factura")
    return jsonError(w, fmt::format("La compra #{} no es una factura: sin factura no hay IVA que retener.", purchaseID),
                     400);
  if (!(c.iva > 0)) return jsonError(w, fmt::format("La compra #{} no tiene IVA que retener.", purchaseID), 400);
  if ((conBase && std::llround(round2(base) * 100) != std::llround(c.base * 100)) ||
      (conIVA && std::llround(round2(vat) * 100) != std::llround(c.iva * 100)))
    return jsonError(w,
                     fmt::format("La base y el IVA de la retención son los de la compra #{}: base {:.2f} e IVA {:.2f} "
                                 "{}. Déjelos en blanco para tomarlos de ella.",
                                 purchaseID, c.base, c.iva, c.moneda),
                     400);
  {
    auto ya = tx->scalar("SELECT retention_no FROM vat_retention WHERE purchase_id = ? AND anulada = 0 LIMIT 1",
                         {purchaseID});
    if (!ya) return jsonErrorDe(w, ya.error());
    if (*ya)
      return jsonError(w, fmt::format("La compra #{} ya tiene la retención de IVA {}.", purchaseID, (*ya)->text()),
                       409);
  }
  if (factura.empty()) factura = c.factura;
  if (control.empty()) control = c.control;
  if (factura.empty()) return jsonError(w, "Indique el número de factura.", 400);
  // 7.
  auto leido = correoProveedorTx(*tx, supplierID);
  if (!leido) return jsonErrorDe(w, leido.error());
  const std::string correo = std::move(*leido);
  if (correo.empty()) return jsonError(w, kSinCorreo, 400);
  // 8., 9. Each rate withholds its share, to the cent; a typed amount is
  // shared by the rates' VAT, the last taking what the rounding left.
  std::vector<double> retenidos;
  double retenido = 0;
  for (std::size_t i = 0; i < c.alicuotas.size(); ++i) {
    const Alicuota& a = c.alicuotas[i];
    double x = round2(a.iva * pct / 100);
    if (dado != 0) x = i + 1 == c.alicuotas.size() ? round2(round2(dado) - retenido) : round2(dado * a.iva / c.iva);
    retenidos.push_back(x);
    retenido = round2(retenido + x);
  }
  if (retenido > c.iva) return jsonError(w, "El monto retenido no puede ser mayor que el IVA del documento.", 400);
  // 10.
  auto numero = comprobanteDeRetencion(*tx, "RET-IVA", periodo);
  if (!numero) return jsonErrorDe(w, numero.error());
  // 11.
  auto ajustes = settingsFor(s, r);
  RetencionEnLibros libros;
  libros.clase = "IVA";
  libros.numero = *numero;
  libros.fecha = fecha;
  libros.purchaseID = purchaseID;
  libros.monto = retenido;
  libros.usuario = sess->UserID;
  libros.aprobar = ajustes && ajustes->Web.IsAutoapprove == 1;
  auto voucher = asentarEnLibrosTx(s, *tx, libros);
  if (!voucher) return jsonErrorDe(w, voucher.error());
  // 12. In bolívares at the purchase's rate, each figure to the cent; the
  // rows' withheld bolívares add up to what the voucher posted.
  const std::string usuario = sess->Username, ahora = now(s);
  const double retenidoBs = c.bs(retenido);
  double puestoBs = 0;
  for (std::size_t i = 0; i < c.alicuotas.size(); ++i) {
    const Alicuota& a = c.alicuotas[i];
    const double bs = i + 1 == c.alicuotas.size() ? round2(retenidoBs - puestoBs) : c.bs(retenidos[i]);
    puestoBs = round2(puestoBs + bs);
    auto ins = tx->exec(
        "INSERT INTO vat_retention (retention_no, period, date, purchase_id, supplier_id, invoice_no, control_no, "
        "total_amount, base_amount, vat_amount, retention_percent, retention_amount, alicuota, supplier_email, "
        "created_by, created_at, voucher, moneda, tasa, monto_moneda) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {*numero, periodo, fecha, purchaseID, supplierID, factura, control, c.bs(c.total), c.bs(a.base), c.bs(a.iva),
         pct, bs, a.alicuota, correo, usuario, ahora, *voucher, c.moneda, c.tasa, retenidos[i]});
    if (!ins) return jsonErrorDe(w, ins.error());
  }
  const std::string respuesta = mustJSON(nlohmann::json{{"status", 1},
                                                        {"retention_no", *numero},
                                                        {"voucher", *voucher},
                                                        {"msg", "Retención IVA " + *numero + " registrada"},
                                                        {"redirect", saveRedirect(r, "/reports/vat-retention")}});
  if (auto st = recordarUnaVezTx(*tx, unaVez, respuesta, ahora); !st) return jsonErrorDe(w, st.error());
  // 13.
  if (auto st = tx->commit(); !st) return jsonErrorDe(w, st.error());
  appendAudit(s, &r, usuario, clientIP(&r), "create", "Retenciones", "vat_retention", *numero, {},
              nlohmann::json{{"retention_no", *numero},
                             {"period", periodo},
                             {"purchase_id", purchaseID},
                             {"supplier_id", supplierID},
                             {"invoice_no", factura},
                             {"control_no", control},
                             {"base_amount", c.bs(c.base)},
                             {"vat_amount", c.bs(c.iva)},
                             {"retention_percent", pct},
                             {"retention_amount", retenidoBs},
                             {"supplier_email", correo},
                             {"voucher", *voucher}});
  responderUnaVez(w, respuesta);
}

void vatRetentionAnnul(Server& s, http::Request& r, http::Response& w) {
  anularRetencion(s, r, w, "vat_retention", "IVA");
}

// GET /reports/vat-retention/txt?periodo=YYYYMM (blank: this month).
void vatRetentionTxt(Server& s, http::Request& r, http::Response& w) {
  const std::string periodo = periodoPedido(s, r.formValue("periodo"));
  if (!periodoValido(periodo)) return textoError(w, kPeriodoArchivoInvalido, 400);
  db::DB db = dbFor(s, r);
  if (!db) return textoError(w, "sin base de datos", 500);
  auto body = declaracionRetencionIVA(*db, periodo);
  if (!body) return textoErrorDe(w, body.error().withText("Error consultando retenciones: " + body.error().message()));
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  ponerDisposicion(w, "retencion_iva_" + periodo + ".txt");
  w.setHeader("Content-Length", std::to_string(body->size()));
  w.writeHeader(200);
  w.write(*body);
}

}  // namespace kovra::web
