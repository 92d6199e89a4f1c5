// Purchasing: the suppliers with their payable sub-ledger accounts (one
// level-4 account in the chart and one supplier sub-code each). This header
// is what other modules may call: the one way to obtain a supplier's payable
// account inside a transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"

namespace kovra::web {

class Server;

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
