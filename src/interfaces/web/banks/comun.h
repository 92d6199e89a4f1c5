// What the bank, receivables and payables screens share: amounts read from
// forms, the error reply of a save and its one-time opening, the amount a
// payment or collection may take from what a document owes, the money
// account of a payment method and the bank behind a ledger head, the
// approval of a voucher inside the payment's own transaction and its
// message, and the register lists and pages.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/tabla.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

namespace banks {

// A typed amount (montoDeFormulario, the one reader of typed numbers); 0 for
// a blank, unreadable, partly numeric or oversized text, which every save
// then refuses as "not above zero".
double montoDe(std::string_view text);
// The same reading (once a plain decimal without thousands separators, now
// the one reader's).
double montoPlano(std::string_view text);

// The currency of what a collection applies to an invoice. The applied
// amount lowers the invoice's due as it is, so it is in the invoice's
// currency: a collection that states none takes the invoice's (the
// receivables page sends none), one that states another is refused (409
// "La factura #n está en …: registre su cobro en esa moneda."). Its voucher
// then carries bolívares at the invoice's own rate (bolivaresDe): it takes
// off the receivable exactly what the invoice put there.
[[nodiscard]] Result<std::string> monedaDelCobro(std::string_view posted, std::string_view monedaFactura,
                                                 std::int64_t factura);

// The answer of a failed save: a refusal (validation error) with its own
// status and message; anything else, a closed month included, 500 with the
// error's text (a foreign-key or delete-protection refusal becomes 409).
void responderFallo(http::Response& w, const Error& e);

// How the voucher of a save ended: approved in the save's transaction, left
// pending by a failed approval, or left for the vouchers screen because the
// company does not approve at once.
struct FinDelAsiento {
  bool intentada = false;  // the approval was attempted
  bool aprobada = false;
  std::string error;  // why it failed
};
// When `aprobar`, approves `vno` in the transaction (aprobarEnLaTx).
FinDelAsiento aprobarSiCorresponde(db::Tx& tx, bool aprobar, std::string_view vno, std::string_view user);
// The message of the save: `asentado` when approved; `hecho` + ". El asiento
// <vno> quedó pendiente: <why>" when the approval failed; else `hecho` + ".
// El asiento <vno> se aprueba desde Comprobantes" + `nota` + ".".
std::string mensajeDeAsiento(const FinDelAsiento& fin, std::string_view vno, std::string_view hecho,
                             std::string_view asentado, std::string_view nota = {});

// The ledger account of a payment method: its coa_id when the method
// exists, is active (unless `cualquiera`) and has one above 0.
std::optional<std::int64_t> cuentaDeMetodoTx(db::Executor& q, std::int64_t methodID, bool cualquiera = false);

// The bank whose ledger head is `coaid` ("" when it is not a bank head).
std::string bancoDeCabezaTx(db::Executor& q, std::int64_t coaid);

// Approves a voucher inside the caller's transaction under a savepoint: on
// failure the approval's own writes are undone, the voucher stays pending
// and the error is returned for the message; the rest of the transaction
// is kept.
[[nodiscard]] Status aprobarEnLaTx(db::Tx& tx, std::string_view vno, std::string_view user);

// A posted text kept within `max` characters and valid UTF-8; the refusal
// names the field.
[[nodiscard]] Status textoValido(std::string_view campo, std::string_view valor, std::size_t max);

// A date a user typed: "" stays ""; otherwise it must be a real calendar
// date "YYYY-MM-DD" (a refusal names the field).
[[nodiscard]] Result<std::string> fechaValida(std::string_view campo, std::string_view valor);

// The narration of a customer's collection: "Cobro a cliente " and the
// customer's name (its number when it has none).
std::string textoCobro(db::Executor& q, std::int64_t customerID);

// What every line of one collection's voucher ("CV") shares: its number,
// reference, date and narration, and the customer's sub-code.
struct AsientoDeCobro {
  std::string vno, referencia, fecha, narracion, usuario;
  std::optional<std::int64_t> subcodigo;
};
// One line of that voucher: `debe` debited and `haber` credited by `monto`,
// with its comment. A line of no amount is not written.
[[nodiscard]] Status lineaDeCobroTx(db::Tx& tx, const AsientoDeCobro& a, std::int64_t debe, std::int64_t haber,
                                    double monto, std::string comentario);

// Amounts compared in cents: whether `monto` is above `debe` plus one cent.
bool excedeEnMasDeUnCentimo(double monto, double debe);
// What a payment or collection of `monto` takes from a document that still
// owes `debe` (rounded to cents): nothing (nullopt) when the document owes
// nothing or the amount is above what it owes by more than one cent; else
// the amount, capped at what is owed. The cent of tolerance is for the last
// payment, which settles the document; no document is paid above its total.
std::optional<double> montoAplicable(double monto, double debe);

// Whether `monto`, in the currency it is paid in, settles a due whose worth
// in that currency is `debeEnPago` (the due converted at the payment's rate,
// unrounded): within half a unit of the paying currency's last decimal,
// half a cent. 105,02 Bs. at 53,97 are 1,94589… USD: 1,95 USD settle them
// (the 0,22 Bs. the bank receives beyond the receivable are exchange
// difference), 1,94 USD do not. No closer figure can be paid in that
// currency, so without this a bolívar document could never be settled in
// dollars, nor a dollar one in bolívares at every rate.
bool liquidaEnMonedaDelPago(double monto, double debeEnPago);

// The refusal of a payment or collection dated before its document: money
// cannot settle a sale or a purchase that did not exist yet. `documento`
// names it ("la factura #12"), the dates are stored ones (aaaa-mm-dd).
Error fechaAnteriorAlDocumento(std::string_view acto, std::string_view documento, std::string_view fechaDocumento,
                               std::string_view fecha);

// One page of a register in the list protocol: the search (at most 255
// characters) over `columnas`, the query `consulta` with that filter, each
// row turned into `data` by `fila` (through the company database `db`).
using FilaDeRegistro = std::function<void(db::Executor& db, const db::Row& row, nlohmann::json& data)>;
void responderRegistro(Server& s, http::Request& r, http::Response& w, std::initializer_list<std::string_view> columnas,
                       ConsultaTabla consulta, const FilaDeRegistro& fila);

// The receivables and payables pages: `data` with the active payment
// methods ("Methods") and the notice channels ("Canales").
void renderCuentas(Server& s, http::Request& r, http::Response& w, std::string_view plantilla, nlohmann::json data);

// The pick lists of the payables and receivables pages (an empty list when
// the read fails): up to 1000 suppliers and 2000 customers by name
// ({"id", "name"}), and the active payment methods by name (with "foreign" for
// a method in foreign currency).
nlohmann::json listaProveedores(Server& s, const http::Request& r);
nlohmann::json listaClientes(Server& s, const http::Request& r);
nlohmann::json listaMetodos(Server& s, const http::Request& r);
// The pick list of active notification channels for a notice: id, name,
// kind, ai_allowed.
nlohmann::json canalesDeAviso(Server& s, const http::Request& r);

}  // namespace banks
}  // namespace kovra::web
