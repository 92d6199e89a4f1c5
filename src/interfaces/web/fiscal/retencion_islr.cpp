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
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/formulario_comando.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/unavez.h"
#include "lib/core/dinero.h"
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

// The form of an ISLR withholding: number, date and concept (the number
// and concept as typed, without control characters and within their
// columns, the date a real one), the supplier and the purchase, the
// amounts with the percentage at most 100.
Result<DocumentoRetencionISLR> leerDocumentoRetencionISLR(const http::Values& form) {
  const auto rechazo = [](std::string m) { return std::unexpected(validationError(std::move(m))); };
  DocumentoRetencionISLR d;
  d.numero = form.get("retention_no");
  d.concepto = form.get("concept");
  if (auto m = revisarTexto(d.numero, "N° Comprobante", 30); !m.empty()) return rechazo(m);
  if (auto m = revisarTexto(d.concepto, "Concepto", 255); !m.empty()) return rechazo(m);
  ASSIGN_OR_RETURN(d.fecha, fechaDeFormulario(form));
  TRY_VOID(idsDeFormulario(form, d.purchaseID, d.supplierID));
  for (auto [texto, campo, destino] : {std::tuple{"base_amount", "La base imponible", &d.base},
                                       std::tuple{"retention_percent", "El porcentaje de retención", &d.pct},
                                       std::tuple{"retention_amount", "El monto retenido", &d.dado}})
    if (auto m = leerMonto(form.get(texto), campo, *destino); !m.empty()) return rechazo(m);
  if (d.pct > 100) return rechazo("% de retención fuera de rango: debe estar entre 0 y 100.");
  d.conBase = !trim(form.get("base_amount")).empty();
  if (d.purchaseID <= 0) return rechazo(std::string(kSinCompra));
  return d;
}

// Inside the command's transaction, so two saves of one number cannot both
// pass the check:
//   1. the purchase withheld on, of the supplier named; the base is the
//      purchase's (or less, typed: the part that pays a service);
//   2. the withheld amount: given, or base × percentage / 100, to the cent,
//      never above the base;
//   3. the supplier's e-mail, and a number not yet typed for the supplier;
//   4. the books: the voucher and the purchase's due (purchasing);
//   5. the row, in bolívares at the purchase's rate.
Result<RetencionRegistrada> registrarRetencionISLRTx(Server& s, db::Tx& tx, const DocumentoRetencionISLR& d,
                                                     const EmisionRetencion& e, const LibrosDeRetencion& libros) {
  const auto rechazo = [](std::string m, int st = 400) { return std::unexpected(validationError(std::move(m), st)); };
  RetencionRegistrada out;
  out.numero = trim(d.numero);
  out.purchaseID = d.purchaseID;
  out.pct = d.pct;
  // 1.
  ASSIGN_OR_RETURN(const CompraARetener c, compraARetenerDelProveedorTx(tx, d.purchaseID, d.supplierID));
  out.supplierID = c.supplierID;
  const double base = d.conBase ? round2(d.base) : c.base;
  if (base > c.base)
    return rechazo(fmt::format("La base imponible no puede ser mayor que la de la compra #{} ({}).",
                               d.purchaseID, dineroVe(c.base, c.moneda)));
  // 2.
  double retenido = round2(d.dado);
  if (d.dado == 0 && base > 0 && d.pct > 0) retenido = round2(base * d.pct / 100);
  if (retenido > base) return rechazo("El monto retenido no puede ser mayor que la base imponible.");
  if (!(retenido > 0)) return rechazo("El monto retenido debe ser mayor que cero.");
  // 3.
  ASSIGN_OR_RETURN(out.correo, correoExigidoTx(tx, out.supplierID));
  // A voucher number names one withholding of a supplier: typed twice, both
  // rows would reach the declared file.
  if (!out.numero.empty()) {
    ASSIGN_OR_RETURN(auto dup, tx.scalar("SELECT COUNT(*) FROM islr_retention WHERE supplier_id = ? AND "
                                         "TRIM(retention_no) = ?",
                                         {out.supplierID, out.numero}));
    if (dup && dup->integer() > 0)
      return rechazo(fmt::format("El comprobante {} ya está registrado para este proveedor.", out.numero), 409);
  }
  // 4.
  ASSIGN_OR_RETURN(out.voucher,
                   retencionALibrosTx(s, tx, "ISLR", out.numero, d.fecha, d.purchaseID, retenido, e, libros));
  // 5.
  out.base = c.bs(base);
  out.retenido = c.bs(retenido);
  TRY_VOID(tx.exec(
      "INSERT INTO islr_retention (retention_no, date, supplier_id, concept, base_amount, retention_percent, "
      "retention_amount, supplier_email, created_by, created_at, purchase_id, voucher, moneda, tasa, monto_moneda) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {d.numero, d.fecha, out.supplierID, d.concepto, out.base, d.pct, out.retenido, out.correo, e.nombreUsuario,
       now(s), d.purchaseID, out.voucher, c.moneda, c.tasa, retenido}));
  return out;
}

namespace {

// "retenciones.islr": the withholding of a packed form.
Result<RetencionRegistrada> registrarRetencionISLR(Server& s, db::Tx& tx, const FormularioComando& p,
                                                   const EmisionRetencion& e, const LibrosDeRetencion& libros) {
  ASSIGN_OR_RETURN(DocumentoRetencionISLR d, leerDocumentoRetencionISLR(p.Form));
  return registrarRetencionISLRTx(s, tx, d, e, libros);
}

nlohmann::json respuestaRetencionISLR(const RetencionRegistrada& h) {
  return {{"status", 1}, {"msg", "Retención ISLR guardada"}, {"voucher", h.voucher}};
}

const ClaseGuardable kGuardableISLR{"retenciones.islr", "islr_retention", "retencion-islr",
                                   "/reports/islr-retention", "de la retención de ISLR",
                                   soloRevisar<leerDocumentoRetencionISLR>, registrarRetencionISLR,
                                   respuestaRetencionISLR};

}  // namespace

// POST /reports/islr-retention/save: registrarRetencionISLRTx through the
// single writer.
void islrRetentionSave(Server& s, http::Request& r, http::Response& w) { guardarRetencion(s, r, w, kGuardableISLR); }

void islrRetentionAnnul(Server& s, http::Request& r, http::Response& w) {
  anularRetencion(s, r, w, kAnulableISLR);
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
  enviarDeclaracion(w, "application/xml; charset=utf-8", "retencion_islr_" + periodo + ".xml", *body);
}

void registrarComandoRetencionISLR(Server& s, const LibrosDeRetencion& libros) {
  registrarComandoRetencion(s, kGuardableISLR, libros);
}

}  // namespace kovra::web
