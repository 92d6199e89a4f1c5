// The arithmetic of a sales invoice, apart from the database: the check that
// the posted lines, VAT and total agree, the IGTF on payments in foreign
// currency, and the plan of the vouchers an invoice posts.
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
#include <vector>

#include "lib/core/error.h"

namespace kovra::web {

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

// The IGTF on the payments made in foreign currency: their sum × rate / 100,
// rounded to cents once for the whole invoice; 0 when switched off or when
// nothing was paid in foreign currency.
double calcularIGTF(double totalDivisas, bool habilitado, double tasaPct);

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

// The posting roles an invoice uses (0 = unassigned).
struct RolesFactura {
  std::int64_t CashCode = 0, SalesCode = 0, CustomerCode = 0, COGSCode = 0, VatCode = 0, InventoryCode = 0,
               IgtfCode = 0;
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
  double costo = 0;     // cost of the goods sold
  double impuesto = 0;  // VAT to move from sales to VAT payable
  std::string invoiceNo;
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
};

// The vouchers of an invoice, in posting order. Refuses (409) an IGTF
// without its account, and (400) payments that with the due do not cover
// the total.
[[nodiscard]] Result<std::vector<AsientoFactura>> planAsientosFactura(const DatosAsientos& d, const RolesFactura& r);

// The refusal of an IGTF without its posting account.
inline constexpr const char* kSinCuentaIGTF =
    "La venta genera IGTF y no hay cuenta «IGTF por Pagar» asignada. Revise Configuración → Cuentas por defecto.";

}  // namespace kovra::web
