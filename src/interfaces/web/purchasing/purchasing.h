// Purchasing: the suppliers with their payable sub-ledger accounts (one
// level-4 account in the chart and one supplier sub-code each). This header
// is what other modules may call: the one way to obtain a supplier's payable
// account inside a transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "lib/http/handler.h"
#include "lib/http/request.h"
#include "lib/http/url.h"

namespace kovra::web {

class Server;
struct SessionData;

// A supplier's payable handles: the account's HeadCode, the sub-code id and
// whether the sub-code exists (or was just made).
struct CuentaProveedor {
  std::int64_t HeadCode = 0;
  std::int64_t SubcodeID = 0;
  bool SubcodeOK = false;
};

// The supplier's payable account and sub-code inside the caller's
// transaction, created when missing (a supplier that reached the table
// without them gets them on first use). The account is the lowest HeadCode
// linked to the supplier. An unknown supplier gives the no-row error and
// creates nothing. Callers refuse their request with 500 and the error's
// text when it fails.
[[nodiscard]] Result<CuentaProveedor> cuentaProveedorTx(Server& s, db::Tx& tx, std::int64_t supplierID,
                                                        std::string_view user);

// The supplier's sub-code (sub-type 4), created when missing.
struct SubcodeProveedor {
  std::int64_t ID = 0;
  bool OK = false;
};
[[nodiscard]] Result<SubcodeProveedor> subcodeProveedorTx(Server& s, db::Tx& tx, std::int64_t supplierID,
                                                          std::string_view user);

// The /supplier routes (list, form, save, delete, search, dropdown, ledger
// picker, ledger page and data, opening balance).
void registerSupplierRoutes(Server& s);

// ---------------------------------------------------------------- purchases

// The kind of a purchase's document: "factura", "nota_entrega", "orden" or
// "sin_documento"; any text that is not one of the known spellings (blank
// included) is "factura".
std::string CompraKind(std::string_view text);
// A supplier document number as compared: trimmed, upper case, without
// blanks, "-" or "." ("00-000 123." → "00000123").
std::string normalizaDoc(std::string_view text);

// Who records a purchase: the company, the user as the page's session
// carries it (id and level), the client's address; whether a document
// already recorded is answered as such before anything is submitted (the
// tools: the command's key would otherwise answer the stored purchase as
// new); the caller's stop.
struct EmisorCompra {
  std::string empresa = "default";
  std::string usuario;
  std::string nivel;
  std::string ip;
  bool avisarDuplicada = false;
  std::stop_token parada;
};
// What it left: the purchase's number, whether the document was already
// recorded (nothing written), and the answer the purchase screen gives.
struct CompraRegistrada {
  std::int64_t purchaseID = 0;
  bool duplicada = false;
  nlohmann::json respuesta;
};
// The one way every door records a purchase: the purchase form, as the
// purchase screen posts it and the one reader (leerCompraTx) reads it, is
// submitted as the command "compras.compra" with its key (user and form) and
// waited for; its executor reads, checks for a duplicate and writes it in
// the command's transaction. Refusals are validation errors with their
// status.
[[nodiscard]] Result<CompraRegistrada> registrarCompra(Server& s, const EmisorCompra& e, const http::Values& form);

// ---------------------------------------------------------------- quick entry

// Looking for what a quick entry (or an agent's tool) would create, on the
// company's database: the code of a product with this barcode, else with
// this name and model (letter case and outer blanks aside), or "".
std::string productoDuplicado(db::Executor& q, std::string_view barcode, std::string_view name,
                              std::string_view model);
// The id of a supplier with this (normalised) RIF, else the lowest whose
// name, without its outer blanks and letter case, is `name`; or 0.
std::int64_t proveedorDuplicado(db::Executor& q, std::string_view rif, std::string_view name);
// The next numeric product code: the largest code's leading digits plus one,
// "1" on an empty catalogue or a failed read.
std::string proximoProductoID(db::Executor& q);
// The product summary the purchase form shows (name, model, barcode, unit,
// price, last cost, stock, item type, default warehouse); the read's error
// when there is no such product.
[[nodiscard]] Result<nlohmann::json> datosProducto(const db::DB& base, std::string_view code);


// The purchase routes (/purchase/save, /purchase/dup-check).
void registerPurchaseRoutes(Server& s);
// The purchase inbox (/purchase/inbox), the quick entry of products and the
// picture catalogue (/product/quick, /product/picker) and the OCR of
// supplier-invoice images (/ocr/).
void registerPurchaseInboxRoutes(Server& s);
void registerEntradaRapidaRoutes(Server& s);
void registerOCRRoutes(Server& s);
// The executor of "compras.compra".
void registerPurchasingCommands(Server& s);

}  // namespace kovra::web
