// The identity of a purchase, so that one supplier document is never stored
// twice: the fingerprint (SHA-256 of supplier, kind, normalised numbers,
// total and sorted lines), the looser search by document number for
// purchases stored before fingerprints existed, and the duplicate reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"

namespace kovra::web {

struct DocumentoCompra;

// One line as the fingerprint sees it: the product code, or "SERV:" and the
// upper-cased concept for a line without product.
struct compraLineaHash {
  std::string ProductID;
  double Qty = 0;
  double Rate = 0;
};

// The label of a kind ("Factura", "Nota de entrega", ...).
std::string etiquetaCompraKind(std::string_view kind);

// The lines of a purchase document; lines with neither product nor concept
// are left out.
std::vector<compraLineaHash> compraLineasDeDocumento(const DocumentoCompra& doc);

// The text the fingerprint digests ("v1|prov=...|renglones=...").
std::string textoHashDeCompra(std::int64_t supplierID, std::string_view rif, std::string_view kind,
                              std::string_view control, std::string_view factura, double total,
                              std::vector<compraLineaHash> lines);
// Its SHA-256 in 64 lower-case hexadecimal digits.
std::string hashDeCompra(std::int64_t supplierID, std::string_view rif, std::string_view kind,
                         std::string_view control, std::string_view factura, double total,
                         const std::vector<compraLineaHash>& lines);

// The fingerprint of a purchase document with the total it comes to, and
// what was sent of its numbers.
struct HashFormulario {
  std::string hash;
  std::int64_t supplierID = 0;
  std::string control, factura, kind;  // as sent
};
HashFormulario hashDeCompraDelDocumento(const DocumentoCompra& doc, double total);

// A stored purchase as the duplicate reply shows it (keys purchase_id,
// date, chalan_no, control_no, document_kind, kind_label, total).
nlohmann::json compraHallada(std::int64_t purchaseID, std::string_view date, std::string_view factura,
                             std::string_view control, std::string_view kind, double total);
nlohmann::json compraDuplicadaRespuesta(const nlohmann::json& hallada);
std::string mensajeCompraDuplicada(const nlohmann::json& hallada);

// True when an error says a unique key refused an insert (SQLite or MySQL
// wording).
bool compraEsDuplicadoDeClave(const Error* e);

// The stored purchase with this fingerprint; else, for purchases stored
// without one, the supplier's newest (at most 300) with the same normalised
// control or invoice number. Reads through `q` (the write transaction when
// called from the posting, so what it checks is what it writes against).
std::optional<nlohmann::json> compraPorHash(db::Executor& q, std::string_view hash);
std::optional<nlohmann::json> compraLegacyDuplicada(db::Executor& q, std::int64_t supplierID,
                                                    std::string_view control, std::string_view factura);
// The supplier's newest purchase of the same kind (at most 300 read) whose
// normalised control or invoice number matches a non-empty one given.
std::optional<nlohmann::json> compraMismoDocumento(db::Executor& q, std::int64_t supplierID, std::string_view kind,
                                                  std::string_view control, std::string_view factura);
// The statement both searches by number run: among the supplier's newest
// 300 purchases that `filtro` keeps (an SQL condition after the supplier's),
// the newest whose control number (when `porControl`) or invoice number
// (when `porFactura`) matches. Bound: for each number searched, the
// normalised number, the supplier and the filter's values; then the
// supplier and the filter's values again.
std::string sqlCompraMismoNumero(std::string_view filtro, bool porControl, bool porFactura);
// By fingerprint, then among unfingerprinted purchases by number, then, when
// the kind is given, among the supplier's purchases of that kind by number.
std::optional<nlohmann::json> compraExistente(db::Executor& q, std::string_view hash, std::int64_t supplierID,
                                              std::string_view control, std::string_view factura,
                                              std::optional<std::string_view> kind = std::nullopt);

}  // namespace kovra::web
