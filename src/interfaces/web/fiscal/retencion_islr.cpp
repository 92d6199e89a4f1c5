// ISLR withholdings (income tax kept on payments for services, at a
// percentage by concept) and their monthly XML file. The voucher number is
// the one the user types; the withheld amount is kept to the cent. The XML
// is written with pugixml, which escapes every text and attribute value; a
// text that reaches it never carries a control character (refused when
// saved, stripped from what other tables supply), so the document always
// parses.
#include <pugixml.hpp>

#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/fiscal/libros.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/unavez.h"
#include "lib/core/text.h"

namespace kovra::web {

using namespace retenciones;

namespace {

struct DetalleISLR {
  std::string rif, email, numero, control, fecha, concepto, base, pct, monto;
  bool conEmail = true;
};

void agregarDetalle(pugi::xml_node raiz, const DetalleISLR& d) {
  pugi::xml_node n = raiz.append_child("DetalleRetenido");
  auto hijo = [&](const char* nombre, const std::string& texto) {
    pugi::xml_node h = n.append_child(nombre);
    if (!texto.empty()) h.text().set(texto.c_str());
  };
  hijo("RifRetenido", d.rif);
  if (d.conEmail) hijo("EmailRetenido", d.email);
  hijo("NumeroFactura", d.numero);
  hijo("NumeroControl", d.control);
  hijo("FechaOperacion", d.fecha);
  hijo("CodigoConcepto", d.concepto);
  hijo("BaseImponible", d.base);
  hijo("PorcentajeRetencion", d.pct);
  hijo("MontoRetenido", d.monto);
}

// pugixml ends lines with LF; the file's lines end with CR LF. Texts carry
// no line ends of their own, so every LF written is a line end.
struct EscritorCRLF : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override {
    const char* p = static_cast<const char*>(data);
    for (size_t i = 0; i < size; ++i) {
      if (p[i] == '\n') out += '\r';
      out += p[i];
    }
  }
};

}  // namespace

// The document:
//   1. the declaration line (version 1.0, UTF-8);
//   2. the root RelacionRetencionesISLR with AgenteRetencion and Periodo;
//   3. one DetalleRetenido per withholding of the month, in date and id
//      order, its nine children each on its own line;
//   4. without withholdings, one placeholder block (no e-mail);
//   5. the root's end; two blanks of indent per level, CR LF line ends,
//      empty elements written as a start and an end tag.
Result<std::string> declaracionRetencionISLR(db::Executor& db, std::string_view periodo) {
  const std::string p(periodo);
  const auto [desde, hasta] = diasDelPeriodo(p);
  pugi::xml_document doc;
  // 1.
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  // 2.
  pugi::xml_node raiz = doc.append_child("RelacionRetencionesISLR");
  raiz.append_attribute("AgenteRetencion") = rifAgente(db).c_str();
  raiz.append_attribute("Periodo") = p.c_str();
  // 3. The concept code: the concept row named by its id or its
  // description, "000" when the typed concept names none.
  std::size_t n = 0;
  auto st = db.forEach(
      "SELECT r.retention_no, CAST(r.date AS CHAR) AS date, IFNULL(s.rif, '') AS rif, s.email_address, "
      "s.emailnumber, r.base_amount, r.retention_percent, r.retention_amount, "
      "IFNULL((SELECT c.code FROM islr_concept c WHERE CAST(c.id AS CHAR) = r.concept OR c.description = r.concept "
      "ORDER BY c.id LIMIT 1), '000') AS code "
      "FROM islr_retention r LEFT JOIN supplier_information s ON s.supplier_id = r.supplier_id "
      "WHERE r.date BETWEEN ? AND ? AND r.anulada = 0 ORDER BY r.date, r.id",
      {desde, hasta}, [&](const db::Row& row) {
        const double base = row["base_amount"].real(), monto = row["retention_amount"].real();
        double pct = row["retention_percent"].real();
        // A percentage not recorded is the one the amounts imply.
        if (pct == 0 && base > 0 && monto > 0) pct = monto / base * 100;
        DetalleISLR d;
        d.rif = normalizeRIF(row["rif"].text());
        d.email = sinControl(correoDe(row["email_address"], row["emailnumber"]));
        d.numero = sinControl(row["retention_no"].text());
        if (d.numero.empty()) d.numero = "000000000000";
        d.fecha = sinControl(formatDateDDMMYYYY(row["date"].text()));
        d.concepto = sinControl(row["code"].text());
        d.base = dosDec(base);
        d.pct = dosDec(pct);
        d.monto = dosDec(monto);
        agregarDetalle(raiz, d);
        ++n;
        return true;
      });
  if (!st) return std::unexpected(st.error());
  // 4.
  if (n == 0) {
    DetalleISLR d{"V000000000", "", "000000000000", "000000000000", "01/" + p.substr(4, 2) + "/" + p.substr(0, 4),
                  "000", "0.00", "0.00", "0.00", false};
    agregarDetalle(raiz, d);
  }
  // 5.
  EscritorCRLF w;
  doc.save(w, "  ", pugi::format_indent | pugi::format_no_empty_element_tags | pugi::format_no_declaration,
           pugi::encoding_utf8);
  return std::move(w.out);
}

namespace {

constexpr ColumnaRetencion kColumnasISLR[] = {
    {"id", TipoColumna::entero},          {"retention_no", TipoColumna::texto},
    {"date", TipoColumna::texto},         {"supplier", TipoColumna::texto},
    {"rif", TipoColumna::texto},          {"concept", TipoColumna::texto},
    {"base_amount", TipoColumna::importe}, {"retention_percent", TipoColumna::importe},
    {"retention_amount", TipoColumna::importe}, {"created_at", TipoColumna::texto},
    {"purchase_id", TipoColumna::entero},       {"anulada", TipoColumna::entero}};

const ClaseRetencion kRetencionISLR{
    "SELECT r.id, r.retention_no, CAST(r.date AS CHAR) AS date, IFNULL(s.supplier_name, '') AS supplier, "
    "IFNULL(s.rif, '') AS rif, IFNULL(r.concept, '') AS concept, r.base_amount, r.retention_percent, "
    "r.retention_amount, CAST(r.created_at AS CHAR) AS created_at, IFNULL(r.purchase_id, 0) AS purchase_id, "
    "r.anulada FROM islr_retention r LEFT JOIN supplier_information s ON s.supplier_id = r.supplier_id "
    "WHERE r.date BETWEEN ? AND ? ORDER BY r.date, r.id",
    kColumnasISLR,
    false,
    "islr_retention.html",
    "Retenciones de ISLR",
    "islr_retention_print.html",
    "Retenciones de ISLR - Imprimible"};

}  // namespace

void islrRetention(Server& s, http::Request& r, http::Response& w) { paginaRetenciones(s, r, w, kRetencionISLR); }

void islrRetentionData(Server& s, http::Request& r, http::Response& w) { datosRetenciones(s, r, w, kRetencionISLR); }

// The month's withholdings on a printable page (the screen's "Imprimir").
void islrRetentionPrint(Server& s, http::Request& r, http::Response& w) {
  imprimibleRetenciones(s, r, w, kRetencionISLR);
}

// POST /reports/islr-retention/save:
//   1. the form and the session;
//   2. number, date and concept: the number and concept as typed (no
//      control characters, within their columns), the date a real one;
//   3. the amounts; the percentage at most 100;
//   4. the purchase withheld on, of the supplier named; the base is the
//      purchase's (or less, typed: the part that pays a service);
//   5. the withheld amount: given, or base × percentage / 100, to the cent,
//      never above the base;
//   6. the supplier's e-mail, and a number not yet typed for the supplier;
//   7. the books: the voucher and the purchase's due (purchasing);
//   8. the row, in bolívares at the purchase's rate;
//   9. the reply.
void islrRetentionSave(Server& s, http::Request& r, http::Response& w) {
  // 1.
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, "No autorizado", 401);
  if (!r.badTextField().empty()) return jsonError(w, http::badTextMessage(r.badTextField()), 400);
  // 2.
  const std::string numero = r.formValue("retention_no");
  const std::string concepto = r.formValue("concept");
  if (auto m = revisarTexto(numero, "N° Comprobante", 30); !m.empty()) return jsonError(w, m, 400);
  if (auto m = revisarTexto(concepto, "Concepto", 255); !m.empty()) return jsonError(w, m, 400);
  const std::string fecha = trim(r.formValue("date"));
  if (!fechaValida(fecha)) return jsonError(w, "Fecha ilegible: use el formato AAAA-MM-DD (ej: 2026-10-28).", 400);
  if (!idValido(r.formValue("supplier_id"))) return jsonError(w, "El proveedor indicado no es válido.", 400);
  if (!idValido(r.formValue("purchase_id"))) return jsonError(w, "La compra indicada no es válida.", 400);
  std::int64_t supplierID = parseInt64(r.formValue("supplier_id"));
  const std::int64_t purchaseID = parseInt64(r.formValue("purchase_id"));
  // 3.
  double base = 0, pct = 0, dado = 0;
  for (auto [texto, campo, destino] : {std::tuple{"base_amount", "La base imponible", &base},
                                       std::tuple{"retention_percent", "El porcentaje de retención", &pct},
                                       std::tuple{"retention_amount", "El monto retenido", &dado}})
    if (auto m = leerMonto(r.formValue(texto), campo, *destino); !m.empty()) return jsonError(w, m, 400);
  if (pct > 100) return jsonError(w, "% de retención fuera de rango: debe estar entre 0 y 100.", 400);
  // 4.
  if (purchaseID <= 0) return jsonError(w, kSinCompra, 400);
  db::DB db = dbFor(s, r);
  if (!db) return jsonError(w, "sin base de datos", 500);
  // One write transaction holds the checks below and the row, so two saves
  // of one number cannot both pass the check.
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  // The same page submission sent again is answered as the first time.
  const std::string unaVez = claveUnaVezDeDocumento("retencion-islr", sess->UserID, r.form());
  auto previa = respuestaUnaVezTx(*tx, unaVez);
  if (!previa) return jsonErrorDe(w, previa.error());
  if (*previa) return responderUnaVez(w, **previa);
  auto leida = compraARetenerDelProveedorTx(*tx, purchaseID, supplierID);
  if (!leida) return jsonErrorDe(w, leida.error());
  const CompraARetener& c = *leida;
  supplierID = c.supplierID;
  base = trim(r.formValue("base_amount")).empty() ? c.base : round2(base);
  if (base > c.base)
    return jsonError(w,
                     fmt::format("La base imponible no puede ser mayor que la de la compra #{} ({:.2f} {}).",
                                 purchaseID, c.base, c.moneda),
                     400);
  // 5.
  double retenido = round2(dado);
  if (dado == 0 && base > 0 && pct > 0) retenido = round2(base * pct / 100);
  if (retenido > base) return jsonError(w, "El monto retenido no puede ser mayor que la base imponible.", 400);
  if (!(retenido > 0)) return jsonError(w, "El monto retenido debe ser mayor que cero.", 400);
  // 6.
  auto leido = correoProveedorTx(*tx, supplierID);
  if (!leido) return jsonErrorDe(w, leido.error());
  const std::string correo = std::move(*leido);
  if (correo.empty()) return jsonError(w, kSinCorreo, 400);
  // A voucher number names one withholding of a supplier: typed twice, both
  // rows would reach the declared file.
  if (const std::string n = trim(numero); !n.empty()) {
    auto dup = tx->scalar("SELECT COUNT(*) FROM islr_retention WHERE supplier_id = ? AND TRIM(retention_no) = ?",
                          {supplierID, n});
    if (!dup) return jsonErrorDe(w, dup.error());
    if (*dup && (**dup).integer() > 0)
      return jsonErrorDe(w, validationError(fmt::format("El comprobante {} ya está registrado para este proveedor.", n), 409));
  }
  // 7.
  auto ajustes = settingsFor(s, r);
  RetencionEnLibros libros;
  libros.clase = "ISLR";
  libros.numero = trim(numero);
  libros.fecha = fecha;
  libros.purchaseID = purchaseID;
  libros.monto = retenido;
  libros.usuario = sess->UserID;
  libros.aprobar = ajustes && ajustes->Web.IsAutoapprove == 1;
  auto voucher = asentarEnLibrosTx(s, *tx, libros);
  if (!voucher) return jsonErrorDe(w, voucher.error());
  // 8.
  auto ins = tx->exec(
      "INSERT INTO islr_retention (retention_no, date, supplier_id, concept, base_amount, retention_percent, "
      "retention_amount, supplier_email, created_by, created_at, purchase_id, voucher, moneda, tasa, monto_moneda) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {numero, fecha, supplierID, concepto, c.bs(base), pct, c.bs(retenido), correo, sess->Username, now(s),
       purchaseID, *voucher, c.moneda, c.tasa, retenido});
  if (!ins) return jsonErrorDe(w, ins.error());
  const std::string respuesta = mustJSON(nlohmann::json{{"status", 1},
                                                        {"msg", "Retención ISLR guardada"},
                                                        {"voucher", *voucher},
                                                        {"redirect", saveRedirect(r, "/reports/islr-retention")}});
  if (auto st = recordarUnaVezTx(*tx, unaVez, respuesta, now(s)); !st) return jsonErrorDe(w, st.error());
  if (auto st = tx->commit(); !st) return jsonErrorDe(w, st.error());
  // 9.
  responderUnaVez(w, respuesta);
}

void islrRetentionAnnul(Server& s, http::Request& r, http::Response& w) {
  anularRetencion(s, r, w, "islr_retention", "ISLR");
}

// GET /reports/islr-retention/txt?periodo=YYYYMM: the XML file, or the error
// page (never an error status: the browser shows it and returns by itself).
void islrRetentionTxt(Server& s, http::Request& r, http::Response& w) {
  const std::string dado = trim(r.formValue("periodo"));
  const std::string periodo = periodoPedido(s, dado);
  auto error = [&](std::string msg) {
    render(s, w, r, "islr_retention_txt.html",
           nlohmann::json{{"Title", "Error - Retención ISLR TXT"}, {"Error", std::move(msg)}, {"Periodo", dado}});
  };
  if (!periodoValido(periodo)) return error(std::string(kPeriodoArchivoInvalido));
  db::DB db = dbFor(s, r);
  if (!db) return error("sin base de datos");
  auto body = declaracionRetencionISLR(*db, periodo);
  if (!body) return error("Error consultando retenciones: " + body.error().message());
  w.setHeader("Content-Type", "application/xml; charset=utf-8");
  ponerDisposicion(w, "retencion_islr_" + periodo + ".xml");
  w.setHeader("Content-Length", std::to_string(body->size()));
  w.writeHeader(200);
  w.write(*body);
}

}  // namespace kovra::web
