// What credit and debit notes share: reading their lines from the posted
// form and their amounts, and the save handlers the routes and tests call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/dinero.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "interfaces/web/sales/sales.h"

#include <nlohmann/json.hpp>

namespace kovra::web {

class Server;

struct RenglonNota {
  std::optional<std::string> productID;  // credit notes only: a whole number above 0, else none
  std::string descripcion;
  double cantidad = 0, precio = 0, ivaPct = 0;
  double base = 0, iva = 0;  // round2(q × p); its share of its rate's VAT
};

struct RenglonesNota {
  std::vector<RenglonNota> lineas;
  double base = 0;   // plain sum of the line bases
  double iva = 0;    // each rate's base × the rate, rounded once, summed
  double total = 0;  // round2(base + iva)
};

// The lines of a note form. `clave` is the list that gives the number of
// lines ("item_id" for credit notes, "item_desc" for debit notes). Refuses
// (400) a form without lines, a line without quantity or price, and an
// amount that is not a number.
[[nodiscard]] Result<std::vector<RenglonDeNota>> leerRenglonesNota(const http::Values& form, std::string_view clave);
// The lines of a note with their amounts. Refuses (400) a quantity or price
// not above zero (a credit note's line at quantity 0 is left out), an
// amount out of range, a text too long or not UTF-8, and a note whose lines
// add up to nothing.
[[nodiscard]] Result<RenglonesNota> renglonesDeNota(const std::vector<RenglonDeNota>& lineas, bool credito);

// The dollar total of a note: the total itself for an invoice in USD, the
// total at the invoice's rate otherwise; 0 without a rate.
double totalNotaUSD(double total, std::string_view currency, double rate);

void creditNoteSave(Server& s, http::Request& r, http::Response& w);
void debitNoteSave(Server& s, http::Request& r, http::Response& w);

// POST /creditnote/cifras, /debitnote/cifras: the figures the note on the
// form would be issued with, worked out by the note's own reading and
// working (leerRenglonesNota, renglonesDeNota): each line's base and VAT
// (a credit-note line at quantity 0, left out by the save, at 0), each
// rate's VAT rounded once, the base, the VAT and the total. What the save
// would refuse in its lines is refused with the same words and status.
void notaCifras(Server& s, http::Request& r, http::Response& w, bool credito);

// The save of either note from its form: the document read and checked,
// then submitted to the company's single writer (keyed by the caller's
// Idempotency-Key, else the page's one-time value), which issues it and,
// when the company approves automatically, approves its vouchers in the
// same transaction; answered once the command is durable. The reply: "msg"
// ("Nota de crédito emitida" / "Nota de débito emitida"), the numbers, the
// id, "redirect" when `listado` is given, and "duplicado": true for a repeat.
void guardarNotaDesdeFormulario(Server& s, http::Request& r, http::Response& w, bool credito,
                                std::string_view listado);

}  // namespace kovra::web

namespace kovra::db {
class Tx;
class Row;
}  // namespace kovra::db

namespace kovra::web {

struct PredefineAccount;

// The rate a note on an invoice converts with, from the invoice row
// (`exchange_rate`, `total_amount_usd`): 0 for a bolívar invoice issued on a
// day without a rate, whose stored rate 1 only marks that absence.
double tasaDeFactura(std::string_view currency, const db::Row& invoice);

// One note ready to be written by escribirNotaTx.
struct NotaAEscribir {
  bool credito = true;  // credit note (series NC) or debit note (series ND)
  std::int64_t invoiceID = 0;
  std::int64_t customerID = 0;
  std::optional<std::string> rif;
  std::string currency = "VES";
  double rate = 0;
  std::string reason;
  std::string user;
  RenglonesNota renglones;
  std::optional<std::int64_t> subcode;  // the customer's sub-ledger code
};

using NotaEscrita = NotaEmitida;
// The bolívar VAT the note keeps: each rate's VAT on its bolívar base at the
// note's rate, rounded once; a bolívar note (or one without a rate) keeps
// its own. Its vouchers and its effect on the due both post this figure.
IvaBsDocumento ivaBsDeNota(const NotaAEscribir& n);
// The cents between a foreign note's base converted at once (what its
// voucher posts to sales) and each rate's base converted on its own (what
// the sales book shows): the rounding the note books apart. None for a
// bolívar note or one without a rate.
double redondeoDeNota(const NotaAEscribir& n);

// Inside the caller's transaction, after its own checks: the fiscal number,
// the note row and its lines, and its pending vouchers with their links.
// Refusals carry their status; the caller rolls back.
[[nodiscard]] Result<NotaEscrita> escribirNotaTx(Server& s, db::Tx& tx, const NotaAEscribir& n,
                                                 const PredefineAccount& pa);

// What the note does to the due of its invoice (the customer's, issued, not
// annulled; a debit note must name one), inside the note's transaction after
// its vouchers: a credit note lowers the due (the excess becomes the
// customer's balance in favour), a debit note raises it; the receivable is
// then brought to what the due stands for at the invoice's rate by one more
// voucher of the note (`e.vouchers`), to the balance in favour or, for a
// cent of rounding, to sales.
[[nodiscard]] Status efectoDeNotaEnDeudaTx(db::Tx& tx, const NotaAEscribir& n, const PredefineAccount& pa,
                                           std::string_view ref, std::string_view fecha, NotaEscrita& e);

}  // namespace kovra::web

namespace kovra::web {
// The list data of notes (DataTables server side), newest first.
void notaListData(Server& s, http::Request& r, http::Response& w, bool credito);
// The print page data of the note whose id is the path's {id}; nullopt when
// there is none.
std::optional<nlohmann::json> notaPrintData(Server& s, http::Request& r, bool credito);
// The 200 most recent issued invoices for the forms' selects, and the one
// chosen (`elegida`, a row id; marked "Selected") wherever it is.
nlohmann::json facturasParaNotas(Server& s, http::Request& r, std::int64_t elegida = 0);
// The invoices a debit note for one customer may name: that customer's
// issued invoices (not drafts, not annulled) that still owe, newest first,
// at most 200: {"id", "invoice", "date" (aaaa-mm-dd), "total", "due",
// "currency"}, numbers as numbers. An empty list when the read fails.
nlohmann::json facturasAbiertasDeCliente(Server& s, http::Request& r, std::int64_t customerID);
}  // namespace kovra::web
