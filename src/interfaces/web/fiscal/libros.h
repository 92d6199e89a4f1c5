// The monthly fiscal books and withholding files of the fiscal module (not
// part of its contract: other modules use fiscal.h). The books read the
// purchase, invoice and note tables in bolívares (each document at its own
// rate, as its vouchers posted it), without further rounding, and give each
// document's exempt amount and its base and VAT by rate; the withholdings
// are the company's own tables.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "lib/http/url.h"

namespace kovra::web {

class Server;
struct RetencionEnLibros;
struct LibrosDeRetencion;
struct FormularioComando;

// --- periods ------------------------------------------------------------------

// The month of a monthly screen: the query's "month" (1 to 12) and "year"
// (four digits) as given, or the current local month and year when blank,
// and the bounds YYYY-MM-01 and YYYY-MM-31 (day 31 closes every month: no
// date of the month sorts after it).
struct PeriodoMes {
  std::string month, year;  // as given (trimmed), or the defaults
  std::string periodo;      // "YYYYMM"
  std::string desde, hasta;
};
inline constexpr std::string_view kPeriodoMesInvalido =
    "Período inválido: el mes debe estar entre 1 y 12 y el año tener cuatro cifras.";
// The error kPeriodoMesInvalido (400) for a month or year that is not one.
[[nodiscard]] Result<PeriodoMes> periodoMes(std::string_view month, std::string_view year, std::string_view hoy);
[[nodiscard]] Result<PeriodoMes> periodoDeConsulta(Server& s, http::Request& r);
// The month the query asks for, read by `leer` from the company database;
// false when the month is not one (400), there is no database or the read
// fails (500), the refusal answered in JSON.
[[nodiscard]] bool leerMesPedido(Server& s, http::Request& r, http::Response& w, PeriodoMes& mes,
                                 const std::function<Status(db::Executor&, const PeriodoMes&)>& leer);

// A declaration period "YYYYMM": six digits, month 01 to 12.
bool periodoValido(std::string_view p);
inline constexpr std::string_view kPeriodoArchivoInvalido = "Período inválido. Use formato YYYYMM (ej: 202609)";

// --- the VAT books ------------------------------------------------------------

// A document of a VAT book, in bolívares at its own rate. Each rate's
// taxable base is that rate's lines converted at the document's rate (what
// is left of its total beyond its lines and VAT, a discount or shipping,
// falls on the general rate, as the document's own figures put it) and its
// VAT the one the document keeps in bolívares (`vat_bs`…): a foreign
// document's base × rate is its VAT to the cent. The cents between the
// converted total and the sum of those parts are `Redondeo`, stated apart
// and never inside a base; a bolívar document has none.
struct LineaLibro {
  std::string Date, Rif, Name, Invoice, Control, Retention;
  double Base = 0, Vat = 0, Exempt = 0;  // Base: every rate's base together
  double Base16 = 0, Base8 = 0, Vat8 = 0, BaseAdicional = 0, VatAdicional = 0;
  double Redondeo = 0;
  double TotalConIva = 0;  // exempt + base + VAT + rounding: the total without IGTF
  double Retenido = 0;     // purchase book: the VAT withheld from the supplier
  double base16() const { return Base16; }
  double vat16() const { return Vat - Vat8 - VatAdicional; }
  // Adds (signo 1) or takes off (signo -1) every amount column of `x`.
  void acumular(const LineaLibro& x, double signo = 1);
};
// A document beside a book's lines, each in its own rate's columns: a credit
// ("NC") or debit ("ND") note of the sales book with the invoice it affects
// (`Invoice`, `InvoiceControl`; empty when none), or a return to a supplier
// ("DEV") of the purchase book with the purchase's invoice. A credit note
// and a return take their figures off the book.
struct NotaCreditoLibro : LineaLibro {
  std::string Tipo = "NC";
  std::string DocNo, Reason, InvoiceControl;
  double signo() const { return Tipo == "ND" ? 1 : -1; }
};
struct Libro {
  std::vector<LineaLibro> lineas;
  double totalBase = 0, totalVat = 0, totalExempt = 0;  // plain sums, unrounded
  LineaLibro totales;  // every amount column summed over the lines
  std::int64_t excluidas = 0;                           // purchases that are not invoices
  std::vector<NotaCreditoLibro> notas;                  // sales book: credit notes; purchase book: returns
  std::vector<NotaCreditoLibro> notasDebito;            // sales book: debit notes
  double totalNC = 0, totalND = 0;                      // their totals
  // Every column net of the notes and returns: the lines' less the credit
  // notes' and returns', plus the debit notes'; its VAT per rate is what
  // the ledger's VAT account carries for the month.
  LineaLibro netos;
  // Purchase book: delivery notes of the period stored with VAT posted to
  // the input VAT account (before delivery notes stopped giving VAT
  // credit), for an adjusting entry.
  std::vector<LineaLibro> notasEntregaConIva;
  double baseNeta() const { return netos.Base; }
  double ivaNeto() const { return netos.Vat; }
};
// One line per supplier invoice of the period (a purchase whose kind is
// "factura" or unset), in date and id order, and beside them the period's
// returns to the supplier on such purchases, each a negative row with its
// base and VAT by rate as its voucher took them off.
[[nodiscard]] Result<Libro> libroCompras(db::Executor& db, std::string_view desde, std::string_view hasta);
// One line per issued, live invoice of the period, and the period's credit
// and debit notes beside it (a failing note query leaves them empty and is
// logged).
[[nodiscard]] Result<Libro> libroVentas(db::Executor& db, std::string_view desde, std::string_view hasta);

// --- withholdings ----------------------------------------------------------------

// A form id: the trimmed text as a whole base-10 integer with an optional
// sign; 0 when blank or not a number; the 64-bit limit when out of range.
std::int64_t parseInt64(std::string_view text);
// A RIF as the declaration files write it: one letter and nine digits
// ("J-12345678-9" → "J123456789", "12345678" → "V123456780"); "V000000000"
// when fewer than two letters or digits are left.
std::string normalizeRIF(std::string_view text);
// "2026-03-05" → "05/03/2026"; anything else trimmed and unchanged.
std::string formatDateDDMMYYYY(std::string_view date);
// The seventeen fields of a declaration line joined by tabs, no line end.
std::string buildTxtRow(const std::array<std::string, 17>& campos);
// The agent's RIF: vat_no of the first active company, "J000000000" when
// none, normalised.
std::string rifAgente(db::Executor& db);

// The VAT withholding declaration of a valid period: one CRLF-ended line per
// voucher, or the placeholder line. Errors carry the database's message.
[[nodiscard]] Result<std::string> declaracionRetencionIVA(db::Executor& db, std::string_view periodo);
// The ISLR withholding XML of a valid period.
[[nodiscard]] Result<std::string> declaracionRetencionISLR(db::Executor& db, std::string_view periodo);

// Route handlers.
void bookPurchases(Server& s, http::Request& r, http::Response& w);
void bookPurchasesData(Server& s, http::Request& r, http::Response& w);
void bookPurchasesPrint(Server& s, http::Request& r, http::Response& w);
void bookSales(Server& s, http::Request& r, http::Response& w);
void bookSalesData(Server& s, http::Request& r, http::Response& w);
void bookSalesPrint(Server& s, http::Request& r, http::Response& w);
void vatRetention(Server& s, http::Request& r, http::Response& w);
void vatRetentionData(Server& s, http::Request& r, http::Response& w);
void vatRetentionSave(Server& s, http::Request& r, http::Response& w);
void vatRetentionTxt(Server& s, http::Request& r, http::Response& w);
void vatRetentionPrint(Server& s, http::Request& r, http::Response& w);
void islrRetention(Server& s, http::Request& r, http::Response& w);
void islrRetentionData(Server& s, http::Request& r, http::Response& w);
void islrRetentionSave(Server& s, http::Request& r, http::Response& w);
void islrRetentionTxt(Server& s, http::Request& r, http::Response& w);
void islrRetentionPrint(Server& s, http::Request& r, http::Response& w);
void vatRetentionAnnul(Server& s, http::Request& r, http::Response& w);
void islrRetentionAnnul(Server& s, http::Request& r, http::Response& w);

// The two withholdings as a business act: a form reader each, and a
// contract that records it inside the caller's transaction (never commits),
// every door's one road (the page's save through the single writer, the
// API's in-process call of it, a replayed journal record). The books the
// contract moves are given to it (`libros`, purchasing's).

// Who records a withholding: the user id its voucher carries, the user name
// its rows keep as their creator, and whether the company approves its
// voucher at once.
struct EmisionRetencion {
  std::string usuario;
  std::string nombreUsuario;
  bool aprobar = false;
};
// What a recorded withholding holds, its amounts in bolívares at its
// purchase's rate.
struct RetencionRegistrada {
  std::string numero, voucher, periodo, factura, control, correo;
  std::int64_t purchaseID = 0, supplierID = 0;
  double base = 0, iva = 0, pct = 0, retenido = 0;
};

// A VAT withholding as typed: date (its period "YYYYMM"), percentage (above
// 0, at most 100), purchase (required) and supplier, invoice and control
// numbers (filled from the purchase when blank), base and VAT (the
// purchase's; typed ones must agree) and the amount withheld (0: VAT ×
// percentage per rate).
struct DocumentoRetencionIVA {
  std::string fecha, periodo, factura, control;
  double pct = 0, base = 0, vat = 0, dado = 0;
  std::int64_t purchaseID = 0, supplierID = 0;
  bool conBase = false, conIVA = false;  // base and VAT were typed
};
[[nodiscard]] Result<DocumentoRetencionIVA> leerDocumentoRetencionIVA(const http::Values& form);
// The purchase checked (an invoice with VAT of that supplier, not withheld
// yet, its supplier with an e-mail), the amount per rate, the month's
// voucher number (comprobanteDeRetencion: a refused save takes none), the
// books (voucher and the purchase's due) and one row per rate.
[[nodiscard]] Result<RetencionRegistrada> registrarRetencionIVATx(Server& s, db::Tx& tx,
                                                                  const DocumentoRetencionIVA& d,
                                                                  const EmisionRetencion& e,
                                                                  const LibrosDeRetencion& libros);

// An ISLR withholding as typed: its number (as typed, unique per supplier),
// date, concept, purchase (required) and supplier, base (the purchase's, or
// less), percentage (at most 100) and the amount withheld (0: base ×
// percentage).
struct DocumentoRetencionISLR {
  std::string numero, fecha, concepto;
  double base = 0, pct = 0, dado = 0;
  std::int64_t purchaseID = 0, supplierID = 0;
  bool conBase = false;
};
[[nodiscard]] Result<DocumentoRetencionISLR> leerDocumentoRetencionISLR(const http::Values& form);
[[nodiscard]] Result<RetencionRegistrada> registrarRetencionISLRTx(Server& s, db::Tx& tx,
                                                                   const DocumentoRetencionISLR& d,
                                                                   const EmisionRetencion& e,
                                                                   const LibrosDeRetencion& libros);
// The commands "retenciones.iva" and "retenciones.islr".
void registrarComandoRetencionIVA(Server& s, const LibrosDeRetencion& libros);
void registrarComandoRetencionISLR(Server& s, const LibrosDeRetencion& libros);

// Shared by the withholding screens: the active suppliers by name
// ({"id","rif","name"}), and the checks of a form's texts and amounts.
namespace retenciones {
// A text that may reach a declaration file: UTF-8 without any control
// character (tabs and line ends would break the file's lines) and at most
// `max` characters. Empty means fine; else the Spanish refusal naming `campo`.
std::string revisarTexto(std::string_view valor, std::string_view campo, std::size_t max);
// An amount of a form: blank is 0; else the whole text (thousands commas
// dropped) must be one decimal number, not negative and below 10^16.
// Empty message means fine; else the refusal, which begins with `campo`
// ("La base imponible no es un número válido.").
std::string leerMonto(std::string_view texto, std::string_view campo, double& out);
// An id field: blank, or a whole decimal number with an optional sign.
bool idValido(std::string_view text);
// A strict calendar date "YYYY-MM-DD".
bool fechaValida(std::string_view d);
// Text read from other tables for a declaration file, stripped of control
// characters (a tab or line end would split the file's lines, and XML
// cannot carry most of them).
std::string sinControl(std::string_view s);
// Amounts of the files: "%.2f", never "-0.00".
std::string dosDec(double x);
// The supplier's e-mail: the first address field that is not blank, else
// the second, trimmed.
std::string correoDe(const db::Value& emailAddress, const db::Value& emailnumber);
// The active suppliers by name, each {"id", "rif", "name"}.
nlohmann::json proveedoresActivos(Server& s, const http::Request& r);
// The display currency of the company settings.
std::string moneda(Server& s, const http::Request& r);
inline constexpr std::string_view kSinCompra =
    "Indique la compra a la que pertenece esta retención: la retención rebaja lo que esa compra debe al proveedor "
    "y se asienta contra ella.";
inline constexpr std::string_view kSinCorreo =
    "El proveedor no tiene correo electrónico registrado. Art. 18/22 Providencia SNAT/2026/00093 exige correo en el "
    "comprobante de retención.";

// What tells the two withholding screens apart: the month's rows (a query
// bound to the month's first and last day, naming base_amount and
// retention_amount, and vat_amount when conIVA), the reply's columns in
// order, and the pages that show them.
enum class TipoColumna { entero, texto, importe };
struct ColumnaRetencion {
  const char* nombre;
  TipoColumna tipo;
};
struct ClaseRetencion {
  const char* consultaMes;
  std::span<const ColumnaRetencion> columnas;
  bool conIVA;  // the VAT column, totalled as "total_vat" / "TotalVat"
  const char* pagina;
  const char* titulo;
  const char* imprimible;
  const char* tituloImprimible;
};
// The monthly screen, its JSON list ("data" and the totals) and the
// printable page of the month.
void paginaRetenciones(Server& s, http::Request& r, http::Response& w, const ClaseRetencion& clase);
void datosRetenciones(Server& s, http::Request& r, http::Response& w, const ClaseRetencion& clase);
void imprimibleRetenciones(Server& s, http::Request& r, http::Response& w, const ClaseRetencion& clase);
// The supplier's e-mail as correoDe reads it; empty when the supplier has
// none or does not exist.
[[nodiscard]] Result<std::string> correoProveedorTx(db::Tx& tx, std::int64_t supplierID);

// A purchase as a withholding on it reads it: every amount in the
// purchase's own currency (`moneda`, at `tasa` bolívares per dollar), its
// base the total less its VAT and its lines without VAT, and its VAT split
// by rate (one entry per rate when its lines add up to the VAT it declares,
// else one entry for the whole).
struct Alicuota {
  double alicuota = 0, base = 0, iva = 0;
};
struct CompraARetener {
  std::int64_t purchaseID = 0, supplierID = 0;
  std::string factura, control, fecha, kind, moneda, proveedor;
  double tasa = 0, total = 0, iva = 0, base = 0, debe = 0;
  std::vector<Alicuota> alicuotas;
  // An amount of the purchase in bolívares, as its vouchers posted it.
  double bs(double x) const;
};
// A not-found error "No existe la compra indicada." when there is none.
[[nodiscard]] Result<CompraARetener> compraARetenerTx(db::Executor& q, std::int64_t purchaseID);
// The purchase a withholding screen names, as a refusal of the form (400)
// when there is none or when `supplierID` (0: any) is another supplier.
[[nodiscard]] Result<CompraARetener> compraARetenerDelProveedorTx(db::Executor& q, std::int64_t purchaseID,
                                                                 std::int64_t supplierID);
// The purchase as the screens propose a withholding from it.
nlohmann::json propuestaJSON(const CompraARetener& c);
// GET …/compras[?supplier_id=N]: the supplier invoices that still owe
// something (the newest 200), with their figures, for the screens to pick.
void comprasARetener(Server& s, http::Request& r, http::Response& w);
// The one core of the two withholding saves. What tells them apart: their
// command, the write record's table, the key's prefix, the page a save
// returns to, the name of what the journal keeps ("de la retención de
// IVA"), the form's reader (what needs no book is refused before the
// command is queued) and the act on a packed form, in the command's
// transaction, answering the reply's JSON text.
struct ClaseGuardable {
  const char* comando;
  const char* tabla;
  const char* prefijo;
  const char* volver;
  const char* que;
  Status (*revisar)(const http::Values& form);
  Result<RetencionRegistrada> (*registrar)(Server& s, db::Tx& tx, const FormularioComando& p,
                                           const EmisionRetencion& e, const LibrosDeRetencion& libros);
  // The save's reply from what was registered: the one builder of the text
  // the executor stores and of the first answer.
  nlohmann::json (*respuesta)(const RetencionRegistrada& h);
};
// A form's reader as a ClaseGuardable's check: what it reads is dropped.
template <auto leer>
Status soloRevisar(const http::Values& form) {
  if (auto d = leer(form); !d) return std::unexpected(std::move(d).error());
  return {};
}
// POST …/save: 1. the form and the session; 2. the form's reader; 3. the
// command through the single writer; 4. its answer, with the way back.
void guardarRetencion(Server& s, http::Request& r, http::Response& w, const ClaseGuardable& c);
// Registers the command of a save: the packed form read back, the act run
// as its submitter moving `libros`, a contract's refusal in its own words.
void registrarComandoRetencion(Server& s, const ClaseGuardable& c, const LibrosDeRetencion& libros);
// Shared steps of both contracts, inside their transaction: the date of a
// form (a real one, or the refusal); the purchase and supplier ids (each
// blank or a number, the purchase required); the supplier's e-mail every
// voucher must carry (refused when there is none); and the withholding into
// the books (refused, 503, when none were given), answering the voucher's
// number.
[[nodiscard]] Result<std::string> fechaDeFormulario(const http::Values& form);
[[nodiscard]] Status idsDeFormulario(const http::Values& form, std::int64_t& purchaseID, std::int64_t& supplierID);
[[nodiscard]] Result<std::string> correoExigidoTx(db::Tx& tx, std::int64_t supplierID);
[[nodiscard]] Result<std::string> retencionALibrosTx(Server& s, db::Tx& tx, std::string_view clase,
                                                     std::string_view numero, std::string_view fecha,
                                                     std::int64_t purchaseID, double monto, const EmisionRetencion& e,
                                                     const LibrosDeRetencion& libros);
// A month's declaration file as the download it is: its type, its name and
// its exact length.
void enviarDeclaracion(http::Response& w, std::string_view tipo, std::string_view nombre, const std::string& cuerpo);
// Which withholding an annulment names: its table, "IVA" or "ISLR", and
// its command; only the two below exist (the table is never read from a
// request).
struct ClaseAnulable {
  const char* tabla;
  const char* clase;
  const char* comando;
};
extern const ClaseAnulable kAnulableIVA;   // vat_retention, "retenciones.anular_iva"
extern const ClaseAnulable kAnulableISLR;  // islr_retention, "retenciones.anular_islr"
// What annulling a withholding did: its number, its voucher and the
// counter-entry that took it back ("" when it had none), the purchase and
// the amount, in the purchase's currency, it owes again.
struct RetencionAnulada {
  std::string numero, voucher, contra;
  std::int64_t compra = 0;
  double monto = 0;
};
// Inside the caller's transaction (never commits): the withholding's rows
// (row `id` and those sharing its number and voucher) marked annulled, their
// number kept, its voucher taken back by its counter-entry and its purchase
// owing the amount again. Refusals: 404 "La retención no existe.", 409 when
// already annulled.
[[nodiscard]] Result<RetencionAnulada> anularRetencionTx(Server& s, db::Tx& tx, const ClaseAnulable& clase,
                                                         std::int64_t id, const EmisionRetencion& e,
                                                         const LibrosDeRetencion& libros);
// POST …/annul (form "id", the row): that annulment through the single
// writer, as the command clase.comando.
void anularRetencion(Server& s, http::Request& r, http::Response& w, const ClaseAnulable& clase);
// Registers the two annulments' commands, each taking back `libros`.
void registrarComandosDeAnulacion(Server& s, const LibrosDeRetencion& libros);

// The "YYYYMM" a declaration file is asked for: the text trimmed, or this
// month when blank (not checked here).
std::string periodoPedido(Server& s, std::string_view dado);
// The first and last day ("YYYY-MM-01", "YYYY-MM-31") of a valid period.
std::pair<std::string, std::string> diasDelPeriodo(std::string_view periodo);
}  // namespace retenciones

}  // namespace kovra::web
