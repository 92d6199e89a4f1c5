// The arithmetic of a sales invoice, apart from the database: the check that
// the posted lines, VAT and total agree, what the sale type sets, the
// payments kept by method code, the currency, rate and IGTF figures, and the
// plan of the vouchers an invoice posts.
//
// The invariant the plan keeps: over all the vouchers of one invoice, the
// IGTF account is credited the IGTF once, sales are credited the total
// without the IGTF (the VAT reclassification then moves the VAT out of
// sales), and the receivable carries what is left on the customer's account:
// the due, or the whole total when the first payment choice is "0" (a sale on
// account).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/web/sales/invoice_rate.h"
#include "lib/core/dinero.h"
#include "lib/core/error.h"
#include "lib/core/iva.h"

namespace kovra::web {

struct paymentMethodRow;

// One invoice line as the form posts it; amounts already parsed.
struct RenglonFactura {
  std::string productID;
  double cantidad = 1;
  double precio = 0;
  double total = 0;         // quantity × price − discount, without VAT
  double descuento = 0;     // discount value
  double descuentoPct = 0;  // discount percent
  double iva = 0;           // VAT value
  double ivaPct = 0;        // VAT percent
  std::string descripcion;
};

// The header figures the form posts.
struct TotalesFactura {
  double invoiceDiscount = 0;
  double shipping = 0;
  double totalVat = 0;
  double totalTax = 0;
  double total = 0;  // the invoice total after the fallbacks
};

// The server keeps the amounts as posted but refuses (400) a document whose
// figures disagree by more than one cent: a line whose total is not
// quantity × price − discount, whose discount or VAT is not its percent of
// the amount, a VAT total that is not the sum of the lines' VAT, or a total
// that is not lines − invoice discount + VAT + other tax + shipping.
[[nodiscard]] Status verificarMontosFactura(const std::vector<RenglonFactura>& lineas, const TotalesFactura& t);

// The document's VAT by rate (lib/core/iva.h), in the order each rate first
// appears on the lines; every invoice line carries a VAT of its own.
std::vector<IvaDeTasa> ivaPorTasa(const std::vector<RenglonFactura>& lineas);
// Issues the document at its VAT per rate: the VAT its lines carry at each
// rate must be that rate's VAT within the rounding of its lines (half a cent
// a line, and one cent), or it is refused (400); then the lines of each rate
// carry exactly its VAT (the difference on its largest line) and the VAT
// total and the total follow. 30 lines of 0.03 at 16 %, each VAT 0.00: VAT
// 0.14 (0.90 × 16 %), not 0.00.
[[nodiscard]] Status ivaDelDocumento(std::vector<RenglonFactura>& lineas, TotalesFactura& t);

// The bolívar VAT the invoice keeps when issued: each rate's VAT on its
// bolívar base, rounded once (ivaDeTasaEnBolivares). A bolívar invoice keeps
// its own VAT (`totalVat`, its lines' per rate); so does one without a rate.
IvaBsDocumento ivaBsDeFactura(const std::vector<RenglonFactura>& lineas, double totalVat, std::string_view moneda,
                              double tasa);

// The cents a foreign invoice's bolívar total (less its IGTF) has beyond its
// parts converted one by one: each rate's base (exempt lines included), what
// the total carries beyond its lines and VAT (discount, shipping), and the
// VAT it keeps (`ivaBs`); the rounding the sales book states apart and the
// invoice books apart. A bolívar invoice, or one without a rate, has none.
double redondeoDeFactura(const std::vector<RenglonFactura>& lineas, double total, double igtf, double totalVat,
                         double ivaBs, std::string_view moneda, double tasa);

// The IGTF on the payments made in foreign currency, on the part of them
// that covers the invoice's total before the IGTF (`base`) once the other
// payments (`totalLocales`) are counted (igtfDeCobro), rounded to cents once
// for the whole invoice; 0 when switched off or when nothing was paid in
// foreign currency.
double calcularIGTF(double totalDivisas, double totalLocales, double base, bool habilitado, double tasaPct);

// A payment kept from the form: an active method found by its code, with an
// amount above 0.
struct PagoFactura {
  std::int64_t methodID = 0;
  std::string code;
  std::string name;
  bool foreign = false;
  std::optional<std::int64_t> coa;  // the method's ledger account
  double amount = 0;
};

// The payments kept from the form and the part of them paid in foreign
// currency.
struct PagosFactura {
  std::vector<PagoFactura> pagos;  // in posted order
  double totalDivisas = 0;
  double totalLocales = 0;  // kept payments in bolívares
};
// Pairs each `pay_method` code with the amount at its position (0 when the
// amounts list is shorter): a code that names no active method, or an
// amount not above 0, is skipped. A method named twice is refused (409): the
// payment summary holds a method once per invoice, and two rows would only
// hide a typing slip.
[[nodiscard]] Result<PagosFactura> pagosPorCodigo(const std::vector<paymentMethodRow>& metodos,
                                                 const std::vector<std::string>& codigos,
                                                 const std::vector<double>& montos);

// Without any kept payment, each payment choice (`multipaytype`) names a
// payment method by its id: its ledger account when the method is active and
// has one, else 0 (the cash role), with the amount at its position as posted
// (0 or negative included). A choice without its amount cannot be posted
// (400).
[[nodiscard]] Result<std::vector<std::pair<std::int64_t, double>>> pagosPorCuenta(
    const std::vector<paymentMethodRow>& metodos, const std::vector<std::string>& elecciones,
    const std::vector<double>& montos);

// What the sale type (`sale_type`) sets.
struct VentaFactura {
  int paymentType = 1;  // 1 cash (and any other type), 2 card, 3 credit sale, 4 multi-pay, 5 draft
  int status = 1;       // 0 for a draft
  bool borrador = false;
  double paid = 0, due = 0;
};
// "cash" and "card" are paid in full, "credit_sale" is all due, "multi-pay"
// is paid the sum of every posted payment amount (`pagos`, unrounded; its
// due follows from the total later), "draft" neither; any other type takes
// the form's own `paid` and `due`.
VentaFactura ventaSegunTipo(std::string_view saleType, double total, double pagos, double paid, double due);

// What the figures of an invoice start from, once its sale type, payments,
// day's rate and fiscal settings are known.
struct EntradaCifras {
  std::string saleType;
  VentaFactura venta;
  double total = 0;               // the invoice total as posted (after its fallbacks)
  std::string currency = "VES";   // as posted, "VES" when blank
  std::optional<TasaDelDia> tasa;  // the day's USD rate, when there is one
  double totalDivisas = 0;        // kept payments in foreign currency
  double totalLocales = 0;        // kept payments in bolívares
  bool igtfHabilitado = true;
  double igtfTasa = 3;            // percent
  std::string fecha;              // the invoice date, named in a refusal
  // A foreign-currency invoice needs the day's rate to reach the books in
  // bolívares; a document already printed outside the server (a till's
  // offline sale) reaches them all the same.
  bool exigirTasa = true;
};
// The stored figures: total with the IGTF, paid and due after it, the rate
// with its source and the total in dollars.
struct CifrasFactura {
  double total = 0, paid = 0, due = 0, igtf = 0;
  double rate = 0;
  std::string rateSource = "BCV";
  double totalUSD = 0;
};
// Currency and rate: a bolívar invoice takes the day's rate (1 as a mark of
// "no rate that day", with no dollar figure taken from it), a dollar invoice
// the rate when there is one and its total as its dollar figure, any other
// currency rate 0. A bolívar invoice paid partly in foreign currency, and an
// invoice in any other currency, are refused (409) without the day's rate
// (drafts and `exigirTasa` off excepted). Then the IGTF is added to the total
// (and to what "cash" and "card" paid), a multi-pay due follows from the
// total, and paid + due must give the total within a cent (400), drafts
// excepted.
[[nodiscard]] Result<CifrasFactura> calcularCifrasFactura(const EntradaCifras& e);

// The dollar figure of one payment row: a bolívar amount at the day's rate
// (to the cent), a dollar amount as it is, 0 otherwise (and 0 for bolívars
// without a rate).
double montoUSDDePago(std::string_view currency, const std::optional<TasaDelDia>& tasa, double amount);

// The posting roles an invoice uses (0 = unassigned).
struct RolesFactura {
  std::int64_t CashCode = 0, SalesCode = 0, CustomerCode = 0, COGSCode = 0, VatCode = 0, InventoryCode = 0,
               IgtfCode = 0, RoundingCode = 0;
};

// What decides the vouchers.
struct DatosAsientos {
  bool montosPosteados = false;    // any `pamount_by_method` value was posted
  bool primerMultipayCero = true;  // the first `multipaytype` is "0" (or absent)
  bool isCredit = true;            // payment vouchers are "JV" when set, else "CV"
  std::vector<PagoFactura> pagos;  // kept payments, in posted order
  // Without kept payments: the ledger account of each `multipaytype` value
  // (the method's account, else the cash role) and the amount at its
  // position, as posted.
  std::vector<std::pair<std::int64_t, double>> pagosPorCuenta;
  double total = 0;  // IGTF included
  double paid = 0;
  double due = 0;
  double igtf = 0;
  double costo = 0;     // cost of the goods sold, already in bolívares
  double impuesto = 0;  // VAT to move from sales to VAT payable
  double redondeoBs = 0;  // redondeoDeFactura: moved from sales to the rounding account
  // That VAT in bolívares as the invoice keeps it (its VAT on the bolívar
  // base); without it, `impuesto` converted. Sales take what the VAT leaves
  // of the total, so the receivable stays the due at the invoice's rate.
  std::optional<double> impuestoBs;
  std::string invoiceNo;
  // The invoice's currency and rate: every figure above but the cost is in
  // that currency, and every voucher line carries bolívares (bolivaresDe).
  std::string moneda = "VES";
  double tasa = 0;
};

// One voucher row: a debit on `coaid` against `revcodde`.
struct LineaAsiento {
  std::int64_t coaid = 0;
  std::int64_t revcodde = 0;
  double monto = 0;
  bool subCliente = false;  // posted with the customer's sub-account
};
// One voucher: its rows share one number of its type.
struct AsientoFactura {
  std::string vtype;
  std::string narration;
  std::string comment;
  std::vector<LineaAsiento> lineas;
  bool cobro = false;  // money in: each row debits the account it came into
};

// The vouchers of an invoice, in posting order, in bolívares. Refuses (409)
// an IGTF without its account, and (400) payments that with the due do not
// cover the total (checked in the invoice's currency).
[[nodiscard]] Result<std::vector<AsientoFactura>> planAsientosFactura(const DatosAsientos& d, const RolesFactura& r);

// The refusal of an IGTF without its posting account.
inline constexpr const char* kSinCuentaIGTF =
    "La venta genera IGTF y no hay cuenta «IGTF por Pagar» asignada. Revise Configuración → Cuentas por defecto.";

}  // namespace kovra::web
