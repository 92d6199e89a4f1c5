// Fiscal rules, document numbering and exchange rates: the contract other
// modules use. Numbers (invoice, voucher, adjustment, withholding) come from
// named counters raised inside the caller's own write transaction; fiscal
// document and control numbers come from the fiscal series; every money
// amount of the system is rounded by round2; RIF and identity numbers are
// normalised and checked here.
//
// Every …Tx function takes the caller's open immediate transaction and never
// begins, commits or rolls it back: when the caller rolls back, the numbers
// it took are handed out again, so a failed document leaves no gap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "lib/http/request.h"

namespace kovra::web {

class Server;

// --- money ------------------------------------------------------------------

// Two decimals, halves away from zero: for x >= 0, trunc(x*100 + 0.5)/100 in
// two separately rounded steps (no fused multiply-add), so 1.005 → 1.00
// (1.005*100 computes to 100.49999…), 0.125 → 0.13, 2.5 → 2.5; a negative
// amount is rounded as its opposite and negated (-1.235 → -1.24).
double round2(double x);

// First and last day ("YYYY-MM-DD") of a "YYYYMM" period; a text that is not
// six characters long means the current local month. Months outside 1..12
// roll into the neighbouring years (13 → January of the next year).
std::pair<std::string, std::string> periodBounds(std::string_view period);

// --- named counters and fiscal series ---------------------------------------

// The text of the error a reservation gives when the counter row is missing.
inline constexpr std::string_view kContadorAusente = "contador ausente";

// Reserves the next number of counter `name`: always greater than `floor`
// and than every number the counter handed out before. A missing counter is
// created at `floor`. Counter names in use: "invoice", "voucher:<type>",
// "store_adjustment", "comprobante:<series>:<period>".
[[nodiscard]] Result<std::int64_t> reservarConsecutivoTx(db::Tx& tx, std::string_view name, std::int64_t floor);
// One increment of an existing counter; the error kContadorAusente (kind
// NotFound) when there is no row of that name.
[[nodiscard]] Result<std::int64_t> reservarUnaVez(db::Tx& tx, std::string_view name);
// The next invoice number: counter "invoice", floored at the largest
// invoice.invoice (999 when there is none, so the first invoice is 1000).
[[nodiscard]] Result<std::int64_t> reservarNumeroFacturaTx(Server& s, db::Tx& tx);

// A document number and fiscal control number handed out by a series.
struct FiscalDoc {
  std::string Series;
  std::int64_t Number = 0;
  std::string DocNo;      // prefix + "%08d" of Number ("00000001", "00-00000057")
  std::string ControlNo;  // control prefix + "-" + "%08d" ("00-00000001")
};
// Takes the next document and control numbers of series `code` ("FACT",
// "NC", "ND", "RET-IVA", "RET-ISLR"); a missing series is created on first
// use; an inactive one is refused ("la serie fiscal NC no existe o esta
// inactiva") and nothing moves.
[[nodiscard]] Result<FiscalDoc> nextFiscalDoc(Server& s, db::Tx& tx, std::string_view code);
[[nodiscard]] inline Result<FiscalDoc> NextFiscalDoc(Server& s, db::Tx& tx, std::string_view code) {
  return nextFiscalDoc(s, tx, code);
}
// Creates the five series unless present (existing rows keep their prefixes
// and counters); failures are logged, never fatal.
void seedFiscalSeries(db::Executor& db);

// --- withholding voucher numbers ----------------------------------------------

// The fourteen-digit number of a withholding voucher: the period (YYYYMM)
// then a sequence that restarts at 1 every period, never below the highest
// already stored for the series and period. Series "RET-IVA" or "RET-ISLR".
[[nodiscard]] Result<std::string> comprobanteDeRetencion(db::Tx& tx, std::string_view series, std::string_view period);
// The table a withholding series numbers: "vat_retention", "islr_retention".
[[nodiscard]] Result<std::string> tablaComprobante(std::string_view series);

// --- fiscal identity numbers ----------------------------------------------------

// The outcome of a check: ok, or a Spanish message saying what is wrong.
struct Validacion {
  bool ok = false;
  std::string mensaje;
};

// Surrounding blanks trimmed, every ".", "-" and blank removed, upper case:
// " j-12345678-9 " → "J123456789". The form numbers are stored and compared in.
std::string NormalizeRIF(std::string_view s);
// A RIF: letter V/E/J/P/G, eight digits and the modulo-11 check digit.
Validacion ValidateRIF(std::string_view s);
// A number by document type ("rif", "cedula", "pasaporte", "ninguno").
Validacion ValidateDocumento(std::string_view numero, std::string_view tipo);
// "ninguno" for an empty number, "rif" for a valid RIF, else "cedula".
std::string tipoDocumentoInferido(std::string_view numero);
// Refuses an invoice to a customer declared as a RIF holder whose number is
// not a valid RIF; everything else is ok.
Validacion validarDocumentoDeFactura(std::string_view tipo, std::string_view numero);

struct RifEncontrado {
  std::int64_t id = 0;
  std::string nombre;
  bool encontrado = false;
};
// Another active row of `table` (only "customer_information" or
// "supplier_information", with their id and name columns) that holds `rif`
// (already normalised), other than `excluir`. A failed query reads as not
// found, so the check never blocks a save on its own failure.
RifEncontrado rifRegistrado(db::Executor& q, std::string_view table, std::string_view idColumn,
                            std::string_view nameColumn, std::int64_t excluir, std::string_view rif);

// --- fiscal settings and payment methods ---------------------------------------

struct fiscalSettings {
  bool IGTFEnabled = true;
  double IGTFRate = 3;  // percent
  bool WalkinRIFReq = false;
  std::string FiscalFootnote;
  bool CashheaEnabled = false;
  std::string LeyendaProvidencia;
};
// The company's fiscal parameters; never fails (defaults stand in).
fiscalSettings loadFiscalSettings(Server& s, const http::Request& r);
fiscalSettings leerFiscalSettings(db::Executor& db);
// Writes one parameter (insert or replace).
[[nodiscard]] Status setFiscalSetting(Server& s, const http::Request& r, std::string_view key, std::string_view value);

struct paymentMethodRow {
  std::int64_t ID = 0;
  std::string Code;
  std::string Name;
  bool IsForeign = false;
  std::optional<std::int64_t> COAID;
};
// The active payment methods by sort order, then id; empty when the read
// fails.
std::vector<paymentMethodRow> paymentMethodsActive(Server& s, const http::Request& r);

// Company preparation: the fiscal series, then the payment methods' ledger
// accounts (never overwriting an account a user chose).
void SeedFiscal(db::Executor& db);
void seedPaymentMethodCOA(db::Executor& db);

// --- routes -----------------------------------------------------------------------

// GET /fiscal/rif-check, GET /settings/fiscal, POST /settings/fiscal/save,
// POST /settings/fiscal/series/save.
void registerFiscalSettingsRoutes(Server& s);

}  // namespace kovra::web
