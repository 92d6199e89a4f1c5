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
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/formulario_comando.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/settings.h"
#include "interfaces/web/frame/unavez.h"
#include "lib/core/dinero.h"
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

// The form of a VAT withholding:
//   1. the date, and the period it falls in;
//   2. the percentage, above 0 and at most 100;
//   3. the purchase withheld on (a withholding lowers what it owes and is
//      posted against its supplier, so it cannot stand without one), the
//      numbers and the amounts as typed.
Result<DocumentoRetencionIVA> leerDocumentoRetencionIVA(const http::Values& form) {
  const auto rechazo = [](std::string m) { return std::unexpected(validationError(std::move(m))); };
  DocumentoRetencionIVA d;
  // 1.
  ASSIGN_OR_RETURN(d.fecha, fechaDeFormulario(form));
  d.periodo = d.fecha.substr(0, 4) + d.fecha.substr(5, 2);
  // 2.
  if (!retenciones::leerMonto(form.get("retention_percent"), "El porcentaje de retención", d.pct).empty() ||
      !(d.pct > 0) || d.pct > 100)
    return rechazo("% de retención fuera de rango: debe estar entre 1 y 100.");
  // 3.
  TRY_VOID(idsDeFormulario(form, d.purchaseID, d.supplierID));
  if (d.purchaseID <= 0 && d.supplierID <= 0)
    return rechazo("Indique el proveedor o la compra a la que pertenece esta retención.");
  if (d.purchaseID <= 0) return rechazo(std::string(kSinCompra));
  d.factura = trim(form.get("invoice_no"));
  d.control = trim(form.get("control_no"));
  for (const auto& [valor, campo] : {std::pair{d.factura, "N° Factura"}, std::pair{d.control, "N° Control"}})
    if (auto m = retenciones::revisarTexto(valor, campo, 50); !m.empty()) return rechazo(m);
  for (auto [texto, campo, destino] : {std::tuple{"base_amount", "La base imponible", &d.base},
                                       std::tuple{"vat_amount", "El IVA", &d.vat},
                                       std::tuple{"retention_amount", "El monto retenido", &d.dado}})
    if (auto m = retenciones::leerMonto(form.get(texto), campo, *destino); !m.empty()) return rechazo(m);
  d.conBase = !trim(form.get("base_amount")).empty();
  d.conIVA = !trim(form.get("vat_amount")).empty();
  return d;
}

// Inside the command's transaction:
//   1. the purchase: a supplier invoice with VAT, of the supplier named,
//      not withheld yet; its numbers fill what the form left empty, its
//      base and VAT are the withholding's (typed ones must agree);
//   2. the supplier's e-mail;
//   3. the VAT rates of the document: one row per rate;
//   4. the withheld amount: given, or VAT × percentage / 100 per rate, to
//      the cent, never above the VAT;
//   5. the voucher number;
//   6. the books: the voucher and the purchase's due (purchasing);
//   7. the rows, in bolívares at the purchase's rate.
Result<RetencionRegistrada> registrarRetencionIVATx(Server& s, db::Tx& tx, const DocumentoRetencionIVA& d,
                                                    const EmisionRetencion& e, const LibrosDeRetencion& libros) {
  const auto rechazo = [](std::string m, int st = 400) { return std::unexpected(validationError(std::move(m), st)); };
  RetencionRegistrada out;
  out.periodo = d.periodo;
  out.purchaseID = d.purchaseID;
  out.pct = d.pct;
  // 1.
  ASSIGN_OR_RETURN(const CompraARetener c, compraARetenerDelProveedorTx(tx, d.purchaseID, d.supplierID));
  out.supplierID = c.supplierID;
  if (c.kind != "factura")
    return rechazo(fmt::format("La compra #{} no es una factura: sin factura no hay IVA que retener.", d.purchaseID));
  if (!(c.iva > 0)) return rechazo(fmt::format("La compra #{} no tiene IVA que retener.", d.purchaseID));
  if ((d.conBase && std::llround(round2(d.base) * 100) != std::llround(c.base * 100)) ||
      (d.conIVA && std::llround(round2(d.vat) * 100) != std::llround(c.iva * 100)))
    return rechazo(fmt::format("La base y el IVA de la retención son los de la compra #{}: base {} e IVA {}. "
                               "Déjelos en blanco para tomarlos de ella.",
                               d.purchaseID, dineroVe(c.base, c.moneda), dineroVe(c.iva, c.moneda)));
  ASSIGN_OR_RETURN(auto ya, tx.scalar("SELECT retention_no FROM vat_retention WHERE purchase_id = ? AND anulada = 0 "
                                      "LIMIT 1",
                                      {d.purchaseID}));
  if (ya) return rechazo(fmt::format("La compra #{} ya tiene la retención de IVA {}.", d.purchaseID, ya->text()), 409);
  out.factura = d.factura.empty() ? c.factura : d.factura;
  out.control = d.control.empty() ? c.control : d.control;
  if (out.factura.empty()) return rechazo("Indique el número de factura.");
  // 2.
  ASSIGN_OR_RETURN(out.correo, correoExigidoTx(tx, out.supplierID));
  // 3., 4. Each rate withholds its share, to the cent; a typed amount is
  // shared by the rates' VAT, the last taking what the rounding left.
  std::vector<double> retenidos;
  double retenido = 0;
  for (std::size_t i = 0; i < c.alicuotas.size(); ++i) {
    const Alicuota& a = c.alicuotas[i];
    double x = round2(a.iva * d.pct / 100);
    if (d.dado != 0)
      x = i + 1 == c.alicuotas.size() ? round2(round2(d.dado) - retenido) : round2(d.dado * a.iva / c.iva);
    retenidos.push_back(x);
    retenido = round2(retenido + x);
  }
  if (retenido > c.iva) return rechazo("El monto retenido no puede ser mayor que el IVA del documento.");
  // 5.
  ASSIGN_OR_RETURN(out.numero, comprobanteDeRetencion(tx, "RET-IVA", d.periodo));
  // 6.
  ASSIGN_OR_RETURN(out.voucher,
                   retencionALibrosTx(s, tx, "IVA", out.numero, d.fecha, d.purchaseID, retenido, e, libros));
  // 7. In bolívares at the purchase's rate, each figure to the cent; the
  // rows' withheld bolívares add up to what the voucher posted.
  const std::string ahora = now(s);
  out.base = c.bs(c.base);
  out.iva = c.bs(c.iva);
  out.retenido = c.bs(retenido);
  double puestoBs = 0;
  for (std::size_t i = 0; i < c.alicuotas.size(); ++i) {
    const Alicuota& a = c.alicuotas[i];
    const double bs = i + 1 == c.alicuotas.size() ? round2(out.retenido - puestoBs) : c.bs(retenidos[i]);
    puestoBs = round2(puestoBs + bs);
    TRY_VOID(tx.exec(
        "INSERT INTO vat_retention (retention_no, period, date, purchase_id, supplier_id, invoice_no, control_no, "
        "total_amount, base_amount, vat_amount, retention_percent, retention_amount, alicuota, supplier_email, "
        "created_by, created_at, voucher, moneda, tasa, monto_moneda) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {out.numero, d.periodo, d.fecha, d.purchaseID, out.supplierID, out.factura, out.control, c.bs(c.total),
         c.bs(a.base), c.bs(a.iva), d.pct, bs, a.alicuota, out.correo, e.nombreUsuario, ahora, out.voucher, c.moneda,
         c.tasa, retenidos[i]}));
  }
  return out;
}

namespace {

// "retenciones.iva": the withholding of a packed form, with its audit entry.
Result<RetencionRegistrada> registrarRetencionIVA(Server& s, db::Tx& tx, const FormularioComando& p,
                                                  const EmisionRetencion& e, const LibrosDeRetencion& libros) {
  ASSIGN_OR_RETURN(DocumentoRetencionIVA d, leerDocumentoRetencionIVA(p.Form));
  ASSIGN_OR_RETURN(RetencionRegistrada h, registrarRetencionIVATx(s, tx, d, e, libros));
  auditarEnTx(s, tx, e.nombreUsuario, p.IP, "create", "Retenciones", "vat_retention", h.numero, {},
              nlohmann::json{{"retention_no", h.numero},
                             {"period", h.periodo},
                             {"purchase_id", h.purchaseID},
                             {"supplier_id", h.supplierID},
                             {"invoice_no", h.factura},
                             {"control_no", h.control},
                             {"base_amount", h.base},
                             {"vat_amount", h.iva},
                             {"retention_percent", h.pct},
                             {"retention_amount", h.retenido},
                             {"supplier_email", h.correo},
                             {"voucher", h.voucher}});
  return h;
}

nlohmann::json respuestaRetencionIVA(const RetencionRegistrada& h) {
  return {{"status", 1},
          {"retention_no", h.numero},
          {"voucher", h.voucher},
          {"msg", "Retención IVA " + h.numero + " registrada"}};
}

const ClaseGuardable kGuardableIVA{"retenciones.iva", "vat_retention", "retencion-iva",
                                   "/reports/vat-retention", "de la retención de IVA",
                                   soloRevisar<leerDocumentoRetencionIVA>, registrarRetencionIVA,
                                   respuestaRetencionIVA};

}  // namespace

// POST /reports/vat-retention/save: registrarRetencionIVATx through the
// single writer.
void vatRetentionSave(Server& s, http::Request& r, http::Response& w) { guardarRetencion(s, r, w, kGuardableIVA); }

void vatRetentionAnnul(Server& s, http::Request& r, http::Response& w) {
  anularRetencion(s, r, w, kAnulableIVA);
}

// GET /reports/vat-retention/txt?periodo=YYYYMM (blank: this month).
void vatRetentionTxt(Server& s, http::Request& r, http::Response& w) {
  const std::string periodo = periodoPedido(s, r.formValue("periodo"));
  if (!periodoValido(periodo)) return textoError(w, kPeriodoArchivoInvalido, 400);
  auto db = dbFor(s, r);
  if (!db) return textoErrorDe(w, db.error());
  auto body = declaracionRetencionIVA(*db, periodo);
  if (!body) return textoErrorDe(w, body.error().withText("Error consultando retenciones: " + body.error().message()));
  enviarDeclaracion(w, "text/plain; charset=utf-8", "retencion_iva_" + periodo + ".txt", *body);
}

void registrarComandoRetencionIVA(Server& s, const LibrosDeRetencion& libros) {
  registrarComandoRetencion(s, kGuardableIVA, libros);
}

}  // namespace kovra::web
