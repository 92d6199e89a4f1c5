// The rounding of every money amount of the system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kovra {

// Two decimals, halves away from zero: for x >= 0, trunc(x*100 + 0.5)/100 in
// two separately rounded steps (no fused multiply-add), so 1.005 → 1.00
// (1.005*100 computes to 100.49999…), 0.125 → 0.13, 2.5 → 2.5; a negative
// amount is rounded as its opposite and negated (-1.235 → -1.24). NaN,
// infinities and figures beyond any amount come back unchanged.
double round2(double x);

// The IGTF (the tax on payments in foreign currency) of `montoDivisas` at
// `tasaPct` percent, rounded as every amount; nothing on an amount or a
// rate that is not positive. The invoice, the till and the offline sale all
// charge it through here.
double igtfDe(double montoDivisas, double tasaPct);

// The IGTF of a sale paid partly in foreign currency: charged on the part
// of the sale the foreign payments cover (x), never on the IGTF itself.
// When the payments settle the sale with its IGTF, x is what makes them
// settle it: divisas + otrosPagos = porCubrir + IGTF(x); otherwise x is at
// least what the foreign payments cover once the other payments are
// counted, and at most the foreign payments and the sale. Worked figures at
// 3 %: 116.00 paid 119.48 by Zelle: 3.48, settled; paid 116.00: 3.48, owed;
// 54.00 paid 54.00 by Zelle and 1.62 cash: 1.62, settled; 19.20 paid 10.00
// by Zelle and 20.00 cash: 0.30, and 10.50 of change. The invoice, the
// till's checkout and its offline sales all charge it through here.
double igtfDeCobro(double divisas, double otrosPagos, double porCubrir, double tasaPct);

// The books are kept in bolívares. Whether a document's currency is the
// bolívar: "VES" in any letter case, with blanks around it, or no currency
// at all (rows stored before the column existed).
bool esMonedaLocal(std::string_view moneda);

// A document's amount in bolívares, the figure its vouchers post and every
// sum of documents adds: a bolívar amount as it is; a foreign one at the
// document's rate (bolívares per unit), rounded to cents per amount, so a
// report that adds the converted amounts of its documents finds exactly
// what their vouchers posted. A foreign amount without a rate (documents
// stored before a rate was required) has no bolívar worth to take from it
// and is counted as it is: the list of affected documents names them for an
// adjusting entry. The database offers the same rule as the SQL function
// bolivares(amount, currency, rate).
double bolivaresDe(double monto, std::string_view moneda, double tasa);

// The VAT of one rate of a document in bolívares. A bolívar document keeps
// its own figures. A foreign one converts its base at its rate (bolivaresDe)
// and takes that rate's VAT on the bolívar base, rounded once: 100.03 USD at
// 16 % and rate 50 is base 5,001.50 and VAT 800.24, where the dollar VAT
// 16.00 converted would give 800.00. `pct` is the rate in percent; `iva` the
// document's own VAT of that rate.
struct IvaEnBolivares {
  double base = 0, iva = 0;
};
IvaEnBolivares ivaDeTasaEnBolivares(double pct, double base, double iva, std::string_view moneda, double tasa);

// A document's bolívar VAT as it is stored with it when issued: the whole,
// and the reduced (8 %) and additional (any rate but 0, 8 and 16 %) parts the
// fiscal books show apart; the general rate is the rest.
struct IvaBsDocumento {
  double total = 0, reducida = 0, adicional = 0;
  void sumar(double pct, double ivaBs);
  // What was kept for one rate, as a printout shows it: the general rate is
  // what the others leave; an additional rate its part when it is the only
  // one on the document, else `calculado` (that rate's VAT worked out again).
  double deTasa(double pct, int tasasAdicionales, double calculado) const;
};

// Money as the lists, panels and replies show it: the figure as it is with
// two decimals ("%.2f"); pass round2(x) where the shown figure must be the
// rounded amount.
std::string dosDecimales(double x);

// Money as pages and printouts show it to people, in the Venezuelan form:
// rounded to cents, the thousands point and the decimal comma ("1.392,00",
// "-0,50"; no minus on a figure that rounds to zero). JSON, CSV and API
// numbers never use it.
std::string montoVe(double x);

// The same with its currency's sign, as people read it: "Bs. 1.392,00",
// "USD 12,50"; the bolívar is "Bs." however its code is spelt ("VES", blank),
// never "VES".
std::string dineroVe(double x, std::string_view moneda);
// A currency's sign for people: "Bs." for the bolívar, else its code.
std::string signoMoneda(std::string_view moneda);
// A rate in percent as people read it: "16 %", "0,5 %", "12,75 %" (the
// decimals it has, up to two, with the decimal comma).
std::string porcentajeVe(double pct);

// An exchange rate as people read it: bolívares per unit with the decimals
// it has, at least two and at most four ("60,00", "53,9712", "1.234,50").
std::string tasaVe(double tasa);

// A number as people and models type it, the one reader of every amount a
// form, a tool or an import receives: the decimal comma with the thousands
// point ("1.234,56", "12,5"), or the point with thousands commas
// ("1,234.56"); a text with only commas reads them as the decimal comma
// ("1,234" is 1.234) and a text with only one point reads it as it is;
// spaces, "$" and "%" are ignored; the empty text is 0. nullopt when it is
// no finite number ("abc", "1.234.567", "inf", "0x10", "12abc").
std::optional<double> leerNumero(std::string_view texto);

}  // namespace kovra
