#include "interfaces/web/purchasing/purchase_fingerprint.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/purchasing/purchasing.h"
#include "lib/core/text.h"

namespace kovra::web {

std::string CompraKind(std::string_view text) {
  const std::string t = lowerAscii(trim(text));
  if (t == "oc" || t == "orden" || t == "orden de compra" || t == "orden_de_compra") return "orden";
  if (t == "nota" || t == "entrega" || t == "nota_entrega" || t == "nota de entrega" || t == "nota-de-entrega")
    return "nota_entrega";
  if (t == "sin" || t == "sin documento" || t == "sin-documento" || t == "sin_documento") return "sin_documento";
  return "factura";
}

std::string etiquetaCompraKind(std::string_view kind) {
  const std::string k = CompraKind(kind);
  if (k == "orden") return "Orden de compra";
  if (k == "nota_entrega") return "Nota de entrega";
  if (k == "sin_documento") return "Sin documento";
  return "Factura";
}

std::string normalizaDoc(std::string_view text) {
  std::string out;
  for (char c : upperAscii(trim(text)))
    if (c != ' ' && c != '-' && c != '.') out.push_back(c);
  return out;
}

std::vector<compraLineaHash> compraLineasDeDocumento(const DocumentoCompra& doc) {
  std::vector<compraLineaHash> out;
  for (const auto& l : doc.lineas) {
    std::string code = trim(l.producto);
    if (code.empty()) {
      if (trim(l.concepto).empty()) continue;
      code = "SERV:" + upperAscii(trim(l.concepto));
    }
    out.push_back({std::move(code), l.cantidad, l.precio});
  }
  return out;
}

std::string textoHashDeCompra(std::int64_t supplierID, std::string_view rif, std::string_view kind,
                              std::string_view control, std::string_view factura, double total,
                              std::vector<compraLineaHash> lines) {
  std::stable_sort(lines.begin(), lines.end(), [](const compraLineaHash& a, const compraLineaHash& b) {
    return std::tie(a.ProductID, a.Qty, a.Rate) < std::tie(b.ProductID, b.Qty, b.Rate);
  });
  std::string t = "v1|prov=" + std::to_string(supplierID) + "|rif=" + upperAscii(NormalizeRIF(rif)) +
                  "|tipo=" + CompraKind(kind) + "|control=" + normalizaDoc(control) +
                  "|factura=" + normalizaDoc(factura) + "|total=" + dosDecimales(round2(total)) + "|renglones=";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) t += ';';
    t += trim(lines[i].ProductID) + ":" + dosDecimales(round2(lines[i].Qty)) + ":" +
         dosDecimales(round2(lines[i].Rate));
  }
  return t;
}

std::string hashDeCompra(std::int64_t supplierID, std::string_view rif, std::string_view kind,
                         std::string_view control, std::string_view factura, double total,
                         const std::vector<compraLineaHash>& lines) {
  return sha256Hex(textoHashDeCompra(supplierID, rif, kind, control, factura, total, lines));
}

HashFormulario hashDeCompraDelDocumento(const DocumentoCompra& doc, double total) {
  HashFormulario h;
  h.supplierID = doc.supplierID;
  h.control = doc.control;
  h.factura = doc.factura;
  h.kind = doc.kind;
  h.hash = hashDeCompra(h.supplierID, doc.rif, h.kind, h.control, h.factura, total, compraLineasDeDocumento(doc));
  return h;
}

nlohmann::json compraHallada(std::int64_t purchaseID, std::string_view date, std::string_view factura,
                             std::string_view control, std::string_view kind, double total) {
  const std::string k = CompraKind(kind);
  return {{"purchase_id", purchaseID},         {"date", std::string(date)},
          {"chalan_no", std::string(factura)}, {"control_no", std::string(control)},
          {"document_kind", k},                {"kind_label", etiquetaCompraKind(k)},
          {"total", dosDecimales(total)}};
}

std::string mensajeCompraDuplicada(const nlohmann::json& h) {
  const std::string factura = h.value("chalan_no", "");
  const std::string control = h.value("control_no", "");
  std::string doc;
  if (!factura.empty() && !control.empty())
    doc = "factura " + factura + ", control " + control;
  else if (!factura.empty())
    doc = "documento " + factura;
  else if (!control.empty())
    doc = "control " + control;
  else
    doc = "sin número de documento";
  return "Esa compra ya está registrada: " + h.value("kind_label", std::string("Factura")) + " #" +
         std::to_string(h.value("purchase_id", std::int64_t{0})) + " del " + h.value("date", "") + " por " +
         h.value("total", "") + " (" + doc + "). No se volvió a registrar.";
}

nlohmann::json compraDuplicadaRespuesta(const nlohmann::json& h) {
  return {{"status", 1},
          {"duplicate", true},
          {"purchase_id", h.value("purchase_id", std::int64_t{0})},
          {"purchase", h},
          {"msg", mensajeCompraDuplicada(h)},
          {"document_kind", h.value("document_kind", "factura")},
          {"kind_label", h.value("kind_label", "Factura")}};
}

bool compraEsDuplicadoDeClave(const Error* e) {
  if (!e) return false;
  if (e->kind() == ErrorKind::UniqueViolation) return true;
  const std::string t = lowerAscii(e->message());
  return t.find("duplicate entry") != std::string::npos || t.find("unique constraint") != std::string::npos ||
         t.find("1062") != std::string::npos;
}

namespace {
nlohmann::json halladaDeFila(const db::Row& r) {
  return compraHallada(r["purchase_id"].integer(), r["purchase_date"].text(), r["chalan_no"].text(),
                       r["control_no"].text(), r["document_kind"].text(), r["grand_total_amount"].real());
}
constexpr const char* kColumnas =
    "SELECT purchase_id, purchase_date, chalan_no, control_no, document_kind, grand_total_amount "
    "FROM product_purchase ";
}  // namespace

std::optional<nlohmann::json> compraPorHash(db::Executor& q, std::string_view hash) {
  if (hash.empty()) return std::nullopt;
  auto row = q.queryRow(std::string(kColumnas) + "WHERE purchase_hash = ? LIMIT 1", {hash});
  if (!row || !*row) return std::nullopt;
  return halladaDeFila(**row);
}

namespace {

// A stored document number as normalizaDoc gives it, in SQL: trimmed of the
// blanks isspace knows, upper case (ASCII only, as upperAscii), without
// blanks, "-" or ".". The two indexes of normalised numbers on
// product_purchase are built on this very expression, and SQLite uses them
// only for a query that writes it the same way.
std::string normalizaDocSQL(std::string_view columna) {
  return "UPPER(REPLACE(REPLACE(REPLACE(TRIM(" + std::string(columna) +
         ", char(32, 9, 13, 10, 11, 12)), ' ', ''), '-', ''), '.', ''))";
}

// The newest of the supplier's last 300 purchases that `filtro` keeps whose
// control or invoice number, normalised, is the one given: looked up
// through the indexes of normalised numbers, then kept only when it is
// among those 300 (purchase numbers are unique, so the newest match is in
// them exactly when any match is). The window's test and the order of the
// matches are written on +purchase_id so that SQLite does not take them for
// a way into the table: by number it would walk the rows this search exists
// to avoid.
std::optional<nlohmann::json> conMismoNumero(db::Executor& q, std::int64_t supplierID, std::string_view filtro,
                                             const db::Args& argsFiltro, std::string_view control,
                                             std::string_view factura) {
  const std::string c = normalizaDoc(control), f = normalizaDoc(factura);
  if (c.empty() && f.empty()) return std::nullopt;
  db::Args args;
  auto conFiltro = [&] {
    args.emplace_back(supplierID);
    args.insert(args.end(), argsFiltro.begin(), argsFiltro.end());
  };
  for (const std::string* n : {&c, &f})
    if (!n->empty()) {
      args.emplace_back(*n);
      conFiltro();
    }
  conFiltro();
  auto row = q.queryRow(sqlCompraMismoNumero(filtro, !c.empty(), !f.empty()), args);
  if (!row || !*row) return std::nullopt;
  return halladaDeFila(**row);
}

}  // namespace

std::string sqlCompraMismoNumero(std::string_view filtro, bool porControl, bool porFactura) {
  std::string ramas;
  for (const auto& [usar, columna] : {std::pair{porControl, "control_no"}, std::pair{porFactura, "chalan_no"}}) {
    if (!usar) continue;
    if (!ramas.empty()) ramas += " UNION ALL ";
    ramas += std::string(kColumnas) + "WHERE " + normalizaDocSQL(columna) + " = ? AND supplier_id = ? " +
             std::string(filtro);
  }
  return "SELECT purchase_id, purchase_date, chalan_no, control_no, document_kind, grand_total_amount FROM (" + ramas +
         ") AS mismas WHERE +purchase_id >= COALESCE((SELECT purchase_id FROM product_purchase WHERE supplier_id = ? " +
         std::string(filtro) +
         " ORDER BY purchase_id DESC LIMIT 1 OFFSET 299), -9223372036854775807) ORDER BY +purchase_id DESC LIMIT 1";
}

std::optional<nlohmann::json> compraLegacyDuplicada(db::Executor& q, std::int64_t supplierID,
                                                    std::string_view control, std::string_view factura) {
  if (supplierID <= 0) return std::nullopt;
  return conMismoNumero(q, supplierID, "AND purchase_hash IS NULL", {}, control, factura);
}

std::optional<nlohmann::json> compraMismoDocumento(db::Executor& q, std::int64_t supplierID, std::string_view kind,
                                                  std::string_view control, std::string_view factura) {
  if (supplierID <= 0) return std::nullopt;
  return conMismoNumero(q, supplierID, "AND COALESCE(document_kind, 'factura') = ?", {CompraKind(kind)}, control,
                        factura);
}

std::optional<nlohmann::json> compraExistente(db::Executor& q, std::string_view hash, std::int64_t supplierID,
                                              std::string_view control, std::string_view factura,
                                              std::optional<std::string_view> kind) {
  if (auto h = compraPorHash(q, hash)) return h;
  if (auto l = compraLegacyDuplicada(q, supplierID, control, factura)) return l;
  // The fingerprint carries the RIF as sent, so one entry with the
  // supplier's RIF and one without differ; the document's own numbers do not.
  if (kind) return compraMismoDocumento(q, supplierID, *kind, control, factura);
  return std::nullopt;
}

}  // namespace kovra::web
