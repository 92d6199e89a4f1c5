// Fiscal rules, document numbering and exchange rates: the contract other
// modules use. Numbers (invoice, voucher, adjustment, withholding) come from
// named counters raised inside the caller's own write transaction; fiscal
// document and control numbers come from the fiscal series; every money
// amount of the system is rounded by round2; RIF and identity numbers are
// normalised and checked here.
//
// Every …Tx function takes the caller's open immediate transaction and never
// begins, commits or rolls it back: when the caller rolls back, the numbers
// it took are handed out again, so a failed document leaves no gap. Nothing
// here takes a page request: the company database, the date and the user
// are given.
#pragma once

#include <chrono>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/core/dinero.h"
#include "lib/core/error.h"
#include "lib/http/request.h"

namespace kovra::web {

class Server;

// --- money ------------------------------------------------------------------

// round2 (lib/core/dinero.h) is the rounding of every money amount.

// First and last day ("YYYY-MM-DD") of a "YYYYMM" period; a text that is not
// six characters long means the local month of `ahora` (the server's clock).
// Months outside 1..12 roll into the neighbouring years (13 → January of the
// next year).
std::pair<std::string, std::string> periodBounds(std::string_view period, std::chrono::system_clock::time_point ahora);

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
// `fecha` (YYYY-MM-DD) is the date of the document being issued: a series
// numbers its documents in date order, so a date before that of the last
// document it issued (its highest-numbered invoice, credit or debit note
// the administrator did not release) is refused (validation, 409: the day
// and the last date, as fechaAnteriorALaSerie says), a date after today is
// refused (fechaPosteriorAHoy), and so is a document dated more than
// kDiasDeRelojAdelantado days past the company's newest fiscal document, as
// today's is when the clock jumped (relojMuyAdelantado, 409); nothing moves. Empty only for a
// document whose date and number were fixed elsewhere (a till's offline
// sale, printed with a number of its own run) and for a draft, which is
// not issued.
[[nodiscard]] Result<FiscalDoc> nextFiscalDoc(Server& s, db::Tx& tx, std::string_view code, std::string_view fecha);
[[nodiscard]] inline Result<FiscalDoc> NextFiscalDoc(Server& s, db::Tx& tx, std::string_view code,
                                                     std::string_view fecha) {
  return nextFiscalDoc(s, tx, code, fecha);
}
// The refusal of a document dated `fecha` in series `code`, whose last
// document is dated `ultima`.
Error fechaAnteriorALaSerie(std::string_view code, std::string_view fecha, std::string_view ultima);
// The refusal of a fiscal document dated after today (the company's local
// day by the server's clock), naming both days; nullopt for today or before.
// `documento` completes "La fecha …": "de la factura", "del documento".
std::optional<Error> fechaPosteriorAHoy(db::Executor& q, std::string_view fecha, std::string_view documento);
// How far the server's clock may read past the company's newest fiscal
// document (or the newest day an administrator confirmed) before issuing
// stops with "revise la fecha del servidor". A year: a business may close
// for a season, or have its documents of months ago typed in today, and must
// not be stopped for it; a clock jumped a year or more (a mistyped year, a
// board's clock reset to a later one) is past it. A year without a single
// document is confirmed once by the administrator (liberarSerieTx).
inline constexpr int kDiasDeRelojAdelantado = 366;
Error relojMuyAdelantado(std::string_view hoy, std::string_view masReciente);
// What holds series `code` back today.
struct EstadoDeSerie {
  bool ordenada = false;        // the series numbers a document table (FACT, NC, ND)
  std::string hoy;              // the server's day
  std::string ultima;           // the date of its last document not released
  std::int64_t futuros = 0;     // its documents dated after today, not released
  std::string futuroHasta;      // the latest of those dates
  std::string masReciente;      // the company's newest fiscal date
  bool relojAdelantado = false; // hoy is more than kDiasDeRelojAdelantado days past masReciente
  bool detenida() const { return futuros > 0 || relojAdelantado; }
};
[[nodiscard]] Result<EstadoDeSerie> estadoDeSerie(db::Executor& q, std::string_view code);
// The administrator's release of a series held back by documents dated
// after today, or by a clock far past the newest document when that clock
// is right: one row of fiscal_series_release (the day, the series' highest
// number then, the reason, who) and its audit entry, in the caller's
// transaction. The documents are never rewritten: those numbered up to the
// release and dated after its day stop holding the series back, and the
// day counts as the company's newest fiscal date. Refused (409) when the
// series is not held back; the reason is required. Gives the row's id.
struct LiberacionDeSerie {
  std::string code, motivo, usuario, ip;
};
// The release's checks alone, which write nothing (a door runs them on a
// read snapshot before it submits the release, so a refusal leaves no
// record): the reason trimmed, the series' state and its highest number.
struct LiberacionRevisada {
  std::string motivo;
  EstadoDeSerie estado;
  std::int64_t hasta = 0;
};
[[nodiscard]] Result<LiberacionRevisada> revisarLiberacionDeSerie(db::Executor& q, const LiberacionDeSerie& l);
[[nodiscard]] Result<std::int64_t> liberarSerieTx(db::Tx& tx, const LiberacionDeSerie& l,
                                                  std::string_view claveAuditoria);
// A run of `size` consecutive control numbers of series `code` for a till
// to print while offline, carved out of the series' control counter so that
// neither another run nor an invoice the server numbers itself gets one of
// them: the counter is raised by `size` and the run is the numbers it had
// free, unless those do not all lie above `floor` (the highest number
// already used), in which case the run starts at floor + 1 and the counter
// moves past its end. A missing series is created and an inactive one
// refused, as nextFiscalDoc does.
struct RangoControl {
  std::int64_t desde = 0, hasta = 0;  // both included
};
[[nodiscard]] Result<RangoControl> reservarRangoControlTx(db::Tx& tx, std::string_view code, std::int64_t size,
                                                          std::int64_t floor);
// Gives back the document and control numbers nextFiscalDoc handed out in
// this same transaction, for a document that carries a control number of
// its own (one of a till's run): both counters step back by one when
// `controlNo` is still the last control number of the series; otherwise an
// error and nothing moves, so a number is never handed out twice.
[[nodiscard]] Status devolverFiscalDocTx(db::Tx& tx, std::string_view code, std::string_view controlNo);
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

// --- "ventas": one figure for the sales of a period -------------------------------
// The sales of a period, in bolívares (each document at its own rate, as its
// vouchers posted it): the taxable base plus the exempt amount of the issued,
// live invoices, less that of the credit notes, plus that of the debit notes
// — without VAT and without IGTF. Every screen that shows a day's or a
// month's sales shows this figure, labelled "Ventas (sin IVA)"; "Total
// facturado (con IVA)" adds the same documents' VAT.
struct VentasDelPeriodo {
  double ventas = 0;          // "Ventas (sin IVA)"
  double iva = 0;             // the VAT of the same documents, net of notes
  std::int64_t facturas = 0;  // the invoices counted
  double totalFacturado() const;  // "Total facturado (con IVA)": ventas + iva
};
// The documents dated from `desde` to `hasta` (both included, "YYYY-MM-DD").
[[nodiscard]] Result<VentasDelPeriodo> ventasDelPeriodo(db::Executor& q, std::string_view desde,
                                                        std::string_view hasta);
// The same figure for each month of a year (January first).
[[nodiscard]] Result<std::array<double, 12>> ventasPorMes(db::Executor& q, int anio);

// --- fiscal identity numbers ----------------------------------------------------

// The outcome of a check: ok, or a Spanish message saying what is wrong.
struct Validacion {
  bool ok = false;
  std::string mensaje;
};

// Surrounding blanks trimmed, every ".", "-" and blank removed, upper case:
// " j-12345678-9 " → "J123456789". The form numbers are stored and compared in.
std::string NormalizeRIF(std::string_view s);
// A RIF as printed on fiscal documents and books: "J123456784" →
// "J-12345678-4". A number that is not one letter and nine digits once
// normalised (a cédula, a foreign id) is given back trimmed, as written.
std::string rifConGuiones(std::string_view s);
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

// --- settings kept between documents --------------------------------------------
//
// What every posting reads and users rarely change (the fiscal parameters,
// the payment methods, the VAT mode, the ledger's posting accounts) is kept
// on the server and read again only when the database's settings stamp has
// changed: a random number that triggers replace on every insert, update or
// delete of those rows (table ajustes_sello), whichever connection makes it
// (the server's screens, a sqlite3 shell, a script). The stamp is read in the
// caller's own transaction or connection, before the settings, so a value
// kept under it is exactly what that transaction would read; random rather
// than counted, so a change rolled back never lends its number to a later,
// different change.

// The stamp the executor's database shows now; nullopt when it cannot be
// read (a database without the table): nothing is then kept.
std::optional<std::int64_t> selloDeAjustes(db::Executor& q);

// One value read under a stamp, shared by every request of the server.
template <class T>
class ValorSellado {
 public:
  // The value kept under `sello`, or nullptr.
  std::shared_ptr<const T> bajo(std::int64_t sello) const {
    std::shared_lock lock(mu_);
    return sello_ == sello ? valor_ : nullptr;
  }
  void guardar(std::int64_t sello, std::shared_ptr<const T> valor) {
    std::unique_lock lock(mu_);
    sello_ = sello;
    valor_ = std::move(valor);
  }

 private:
  mutable std::shared_mutex mu_;
  std::int64_t sello_ = 0;
  std::shared_ptr<const T> valor_;
};

// The value `slot` keeps when it was read under the stamp `q` shows now;
// else `leer(q)` (a std::optional<T> or a Result<T>: empty or an error when
// the read failed, and then returned as it is), kept when it was read.
// Without a slot or a stamp, `leer` every time.
template <class T, class F>
auto leerSellado(ValorSellado<T>* slot, db::Executor& q, F&& leer) -> decltype(leer(q)) {
  // A plain stamp and its flag rather than an optional: GCC 12 at -O3 takes
  // the optional's value for possibly unset once `leer` is inlined here.
  std::int64_t sello = 0;
  bool conSello = false;
  if (slot)
    if (const auto x = selloDeAjustes(q)) sello = *x, conSello = true;
  if (conSello)
    if (auto v = slot->bajo(sello)) return *v;
  auto v = leer(q);
  if (v && conSello) slot->guardar(sello, std::make_shared<const T>(*v));
  return v;
}

// --- fiscal settings and payment methods ---------------------------------------

struct fiscalSettings {
  bool IGTFEnabled = true;
  double IGTFRate = 3;  // percent
  bool WalkinRIFReq = false;
  std::string FiscalFootnote;
  bool CashheaEnabled = false;
  std::string LeyendaProvidencia;
  // The payroll's reference values: the tax unit ("ut_value") and the
  // national minimum wage ("minimum_wage"); 0 while not set.
  double UTValue = 0;
  double MinimumWage = 0;
};
// The company's fiscal parameters; never fails (defaults stand in).
fiscalSettings loadFiscalSettings(db::Executor& db);
// The same, kept on the server between documents (see ValorSellado).
fiscalSettings loadFiscalSettings(Server& s, db::Executor& db);
// Writes one parameter (insert or replace).
[[nodiscard]] Status setFiscalSetting(db::Executor& db, std::string_view key, std::string_view value);

struct paymentMethodRow {
  std::int64_t ID = 0;
  std::string Code;
  std::string Name;
  bool IsForeign = false;
  std::optional<std::int64_t> COAID;
};
// The active payment methods by sort order, then id; empty when the read
// fails.
std::vector<paymentMethodRow> paymentMethodsActive(db::Executor& db);
// The same, kept on the server between documents.
std::vector<paymentMethodRow> paymentMethodsActive(Server& s, db::Executor& db);

// How an invoice takes its VAT: the switches of the first vat_tax_setting
// row (both off without one, or when the read fails).
struct ModoImpuesto {
  bool fijo = false;      // fixed_tax = 1
  bool dinamico = false;  // dynamic_tax = 1
};
ModoImpuesto modoImpuesto(db::Executor& db);
// The same, kept on the server between documents.
ModoImpuesto modoImpuesto(Server& s, db::Executor& db);

// Company preparation: the fiscal series, then the payment methods' ledger
// accounts (never overwriting an account a user chose).
void SeedFiscal(db::Executor& db);
void seedPaymentMethodCOA(db::Executor& db);

// --- exchange rates -------------------------------------------------------------------
//
// Per day and currency the official (central bank, source "BCV") and the
// parallel rate (source "paralelo") in exchange_rate_daily; every official
// rate is mirrored into the legacy exchange_rate table, which ObtenerTasaHoy
// consults first. Rates are bolívares per unit of the currency.

// A rate found, with the source of its row.
struct TasaEncontrada {
  std::string fuente;
  double tasa = 0;
};
// The official rate of `fecha` (empty: today) for `moneda` (empty: "USD"),
// inside or outside a transaction: the legacy row of that day, the daily
// official row of that day, the latest earlier legacy rate, the latest
// earlier daily official rate; else "no hay tasa de cambio para USD en …".
[[nodiscard]] Result<TasaEncontrada> ObtenerTasaHoy(Server& s, db::Executor& q, std::string_view fecha,
                                                    std::string_view moneda);
// Bolívares → USD (divided by the day's rate) and USD → bolívares; not
// rounded. The error "no se puede convertir: tasa no disponible" when there
// is no positive rate.
struct Conversion {
  double monto = 0;
  double tasa = 0;
};
[[nodiscard]] Result<Conversion> ConvertirVESaUSD(Server& s, db::Executor& q, std::string_view fecha, double monto);
[[nodiscard]] Result<Conversion> ConvertirUSDaVES(Server& s, db::Executor& q, std::string_view fecha, double monto);
// The audit row of the rate an invoice applied; a failure is only logged.
void RegistrarAuditoriaTasa(Server& s, db::Executor& e, std::string_view fecha, std::string_view moneda,
                            std::string_view fuente, double tasa, std::string_view usuario, std::int64_t invoiceID);

// Recording a rate of a day (each in its own transaction, daily row and
// legacy mirror together).
// The company database is given (errorSinBase when there is none);
// the time of the entry is the server's clock.
[[nodiscard]] Status validarFechaTasa(std::string_view fecha);
[[nodiscard]] Status RegistrarTasaBCV(Server& s, const db::DB& db, std::string_view fecha, std::string_view moneda,
                                      std::string_view usuario, double tasa);
[[nodiscard]] Status RegistrarTasaParalelo(Server& s, const db::DB& db, std::string_view fecha,
                                           std::string_view moneda, std::string_view usuario, double tasa);
struct EntradaTasa {
  std::string fecha, moneda, fuente;
  double compra = 0, venta = 0, oficial = 0;
  bool paralelo = false;
  std::string usuario;
};
[[nodiscard]] Status registrarTasa(Server& s, const db::DB& db, const EntradaTasa& e);

// The rate in force for the company's billing source on `fecha`: the latest
// of that kind on or before the day, else the latest of the other kind.
struct TasaVigenteRes {
  std::string fecha, fuente;
  double tasa = 0;
};
[[nodiscard]] Result<TasaVigenteRes> TasaVigente(db::Executor& db, std::string_view fecha, std::string_view moneda);
// "paralelo" or "BCV" (the fiscal setting "exchange_rate_source").
std::string FuenteTasaFacturacion(db::Executor& db);
[[nodiscard]] Status FijarFuenteTasaFacturacion(db::Executor& db, std::string_view fuente);

// One day with both rates.
struct DiferenciaTasa {
  std::string Fecha, Moneda;
  double Oficial = 0, Paralelo = 0, Diferencia = 0, Porcentaje = 0;
};
struct ComparacionTasas {
  std::vector<DiferenciaTasa> dias;
  double promOficial = 0, promParalelo = 0;
};
[[nodiscard]] Result<ComparacionTasas> DiferenciaParalelo(db::Executor& db, std::string_view desde,
                                                          std::string_view hasta, std::string_view moneda);
// An amount at the rate in force, at the parallel rate, and the difference.
struct CostoConversion {
  double vigente = 0, paralelo = 0, diferencia = 0;
};
[[nodiscard]] Result<CostoConversion> CostoDeConversion(db::Executor& db, std::string_view moneda,
                                                        std::string_view fecha, double monto);

// The central bank's official USD rate read from its home page (the
// configured address, through the outbound HTTPS client).
[[nodiscard]] Result<double> fetchBCVRate(Server& s);
// The rate text of the page: the text of div#dolar/div/div/div[2]/strong.
[[nodiscard]] Result<double> rateFromBCVPage(std::string_view html);

// --- routes -----------------------------------------------------------------------

// GET /fiscal/rif-check, GET /settings/fiscal, POST /settings/fiscal/save,
// POST /settings/fiscal/series/save.
void registerFiscalSettingsRoutes(Server& s);
// The release of a series held back is the single writer's command
// "fiscal.serie.liberar".
void registerFiscalSeriesCommands(Server& s);
// The rates screen (/settings/tasas…) and GET /reports/diferencia-cambio.
void registerTasaRoutes(Server& s);
// The legacy rate screen (/settings/exchange-rate…) and GET
// /reports/exchange-difference.
void registerExchangeRoutes(Server& s);
// The VAT purchase and sales books (/reports/book-purchases…,
// /reports/book-sales…) and the VAT and ISLR withholdings with their
// declaration files (/reports/vat-retention…, /reports/islr-retention…).
void registerLegalBooksRoutes(Server& s);
// --- withholdings into the books ---------------------------------------------

// A VAT or ISLR withholding as the books take it: fiscal keeps the
// withholding's rows, the books it moves (its voucher and what its purchase
// owes) are purchasing's.
struct RetencionEnLibros {
  std::string clase;             // "IVA" or "ISLR"
  std::string numero;            // the withholding's number, the voucher's reference
  std::string fecha;             // its date, the voucher's
  std::int64_t purchaseID = 0;   // the purchase withheld on (its purchase_id)
  double monto = 0;              // withheld, in the purchase's own currency
  std::string usuario;           // the user id that saves or annuls it
  bool aprobar = false;          // the company approves its vouchers at once
};
// The books a withholding moves, inside its save's transaction: `asentar`
// posts its voucher (debit the supplier, credit the tax withheld and owed),
// lowers its purchase's due and answers the voucher's number; `anular` takes
// both back and answers the counter-voucher's number (`voucher` empty for a
// withholding saved before they were posted: nothing to take back). Given by
// the module that keeps those books when it registers the commands.
struct LibrosDeRetencion {
  std::function<Result<std::string>(Server&, db::Tx&, const RetencionEnLibros&)> asentar;
  std::function<Result<std::string>(Server&, db::Tx&, const RetencionEnLibros&, std::string_view voucher)> anular;
};
// The withholdings' commands through the single writer, each moving `libros`
// in its transaction: "retenciones.iva", "retenciones.islr",
// "retenciones.anular_iva", "retenciones.anular_islr". Registered by
// purchasing, whose books they move (purchasing includes fiscal).
void registrarComandosDeRetencion(Server& s, LibrosDeRetencion libros);

}  // namespace kovra::web
