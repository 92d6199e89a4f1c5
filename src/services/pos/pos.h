// The parts of the point of sale that need neither HTTP nor a database: the
// per-key token bucket that throttles tills, the secrets a till is given
// (session tokens and API keys) and how they are stored, and the arithmetic
// of a till's cart and payments.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/dinero.h"
#include "lib/core/error.h"

namespace kovra::pos {

using Reloj = std::function<std::chrono::system_clock::time_point()>;

// One token bucket per key: a key may spend `capacity` requests at once and
// then `rate` per second. Buckets are made full on a key's first request and
// kept for the life of the process (only keys that passed authentication
// reach it, so the map grows with real tills, not with guesses).
class LimitadorPOS {
 public:
  explicit LimitadorPOS(double capacity = 60, double rate = 5, Reloj reloj = {});
  // Whether a request under `key` may proceed; takes one token when it may.
  bool allow(std::string_view key);

 private:
  struct Cubeta {
    double tokens = 0;
    std::chrono::system_clock::time_point last{};
  };
  std::mutex mu_;
  std::map<std::string, Cubeta, std::less<>> buckets_;
  double capacity_, rate_;
  Reloj reloj_;
};

inline constexpr std::string_view kDemasiadasPeticiones = "Demasiadas peticiones, reduzca la frecuencia";

// A till session token: "pos_" and 64 lower-case hexadecimal digits from 32
// secure random bytes; empty when the random source fails.
std::string generatePOSToken();
// A till API key: "kovra-" and 48 lower-case hexadecimal digits from 24
// secure random bytes; empty when the random source fails.
std::string generateAPIKey();
// What the database keeps of a token or key: its SHA-256 in hexadecimal.
// The clear text is shown once, when it is issued, and never stored.
std::string huellaSecreto(std::string_view secreto);
// The first characters of a key, for lists ("kovra-1a2b3c…").
std::string pistaDeClave(std::string_view clave);

// ---------------------------------------------------------------- the cart
struct RenglonCarrito {
  std::string codigo;  // the product code the line sells
  std::string nombre;
  double precio = 0, cantidad = 0, ivaPct = 0, otroPct = 0;
};
struct PagoCarrito {
  std::string metodo;  // as the till sent it
  double monto = 0;
};
// How a till's payment method is counted, by its trimmed lower-cased name:
// cash ("cash", "cashhea": change may come out of it), other (summed into
// the card amount) or refused.
enum class ClasePago { Efectivo, Otro, NoAdmitido };
ClasePago clasePago(std::string_view metodo);
// The payment method code of the company's table that a till's method is
// recorded under ("card" → "punto", "transfer" → "transferencia"; the other
// accepted names are codes already); empty when refused.
std::string codigoMetodo(std::string_view metodo);

// Everything the checkout answers and records, cents already rounded: each
// line's amount, VAT and other tax to the cent, the totals as their sums.
struct CuentaVenta {
  std::vector<double> montos, ivas, otros;  // per line
  double subtotal = 0, iva = 0, otro = 0;
  double igtf = 0;   // on the payments in foreign currency
  double total = 0;  // subtotal + VAT + other tax + IGTF
  double pagado = 0, efectivo = 0, otros_ = 0;
  double vuelto = 0;        // change, out of the cash
  double efectivoNeto = 0;  // cash − change
  // Amount per payment method code, cash net of change, in first-seen order.
  std::vector<std::pair<std::string, double>> porMetodo;
};
// Prices and checks the cart. `extranjero` says which method codes are paid
// in foreign currency; `igtfPct` is the IGTF rate (0 when off). Refusals are
// validation errors (status 400) with the till's messages.
[[nodiscard]] Result<CuentaVenta> cuentaDeVenta(const std::vector<RenglonCarrito>& lineas,
                                                const std::vector<PagoCarrito>& pagos,
                                                const std::function<bool(std::string_view codigo)>& extranjero,
                                                double igtfPct);

// ---------------------------------------------------------- the offline sale
// A till that sold offline sends its own prices, discounts and rates; the
// server books the sale with them and only warns where the till's figures
// disagree with its own.
struct RenglonOffline {
  double precio = 0, cantidad = 0, descuentoPct = 0, ivaPct = 0;
};
struct PagoOffline {
  std::string codigo;  // the company's payment method code ("cash" for a method it lacks)
  bool divisa = false;  // paid in foreign currency
  double monto = 0;
};
struct CuentaOffline {
  // Per line, each to the cent: gross = price × quantity, the discount on
  // it, base = gross − discount, the VAT on the base.
  struct Linea {
    double bruto = 0, descuento = 0, base = 0, iva = 0;
  };
  std::vector<Linea> lineas;
  double iva = 0;    // the lines' VAT summed, to the cent
  double total = 0;  // bases + VAT, to the cent (without IGTF)
  double igtf = 0;   // on the foreign-currency payments, when the company charges it
  // One payment per method in first-seen order, amounts of one method added
  // to the cent; what was paid above total + IGTF (the till's change) taken
  // off the cash, then off the other payments in local currency, from the
  // last one back. A payment left at 0 stays in the list.
  std::vector<PagoOffline> pagos;
  // What is still unmatched after the change: above 0, foreign payments
  // beyond the total; below 0, left for the customer to pay.
  double exceso = 0;
  // What the server had to assume, in order: payments above or below the
  // total, then a total of the till's that differs from the server's.
  std::vector<std::string> avisos;
};
// The books of an offline sale: the lines at the till's prices, discounts
// and rates; the payments as the company's methods (none: one cash payment
// of the total); `igtfPct` the company's IGTF rate, nullopt when it does not
// charge it; `totalTerminal` the total the till printed.
CuentaOffline cuentaVentaOffline(const std::vector<RenglonOffline>& lineas, std::vector<PagoOffline> pagos,
                                 std::optional<double> igtfPct, double totalTerminal);

}  // namespace kovra::pos
