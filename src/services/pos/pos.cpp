#include "services/pos/pos.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "lib/core/dinero.h"
#include "lib/core/text.h"

namespace kovra::pos {

LimitadorPOS::LimitadorPOS(double capacity, double rate, Reloj reloj)
    : capacity_(capacity), rate_(rate), reloj_(std::move(reloj)) {}

bool LimitadorPOS::allow(std::string_view key) {
  const auto now = reloj_ ? reloj_() : std::chrono::system_clock::now();
  std::lock_guard lk(mu_);
  auto it = buckets_.find(key);
  if (it == buckets_.end()) it = buckets_.emplace(std::string(key), Cubeta{capacity_, now}).first;
  auto& b = it->second;
  const double elapsed = std::chrono::duration<double>(now - b.last).count();
  if (elapsed > 0) {
    b.tokens = std::min(capacity_, b.tokens + elapsed * rate_);
    b.last = now;
  }
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

namespace {
std::string aleatorioHex(int n) {
  std::vector<unsigned char> buf(static_cast<std::size_t>(n));
  if (RAND_bytes(buf.data(), n) != 1) return {};
  return hexLower(buf.data(), buf.size());
}
}  // namespace

std::string generatePOSToken() {
  auto h = aleatorioHex(32);
  return h.empty() ? std::string() : "pos_" + h;
}

std::string generateAPIKey() {
  auto h = aleatorioHex(24);
  return h.empty() ? std::string() : "kovra-" + h;
}

std::string huellaSecreto(std::string_view secreto) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(secreto.data(), secreto.size(), md, &n, EVP_sha256(), nullptr) != 1) return {};
  return hexLower(md, n);
}

std::string pistaDeClave(std::string_view clave) {
  constexpr std::size_t kVisibles = 12;
  if (clave.size() <= kVisibles) return std::string(clave);
  return std::string(clave.substr(0, kVisibles)) + "…";
}

ClasePago clasePago(std::string_view metodo) {
  const std::string m = lowerAscii(trim(metodo));
  if (m == "cash" || m == "cashhea") return ClasePago::Efectivo;
  for (std::string_view o : {"card", "punto", "zelle", "cripto", "transfer", "pago_movil", "transferencia"})
    if (m == o) return ClasePago::Otro;
  return ClasePago::NoAdmitido;
}

std::string codigoMetodo(std::string_view metodo) {
  const std::string m = lowerAscii(trim(metodo));
  if (clasePago(m) == ClasePago::NoAdmitido) return {};
  if (m == "card") return "punto";
  if (m == "transfer") return "transferencia";
  return m;
}

namespace {
// Amounts beyond this are typing errors, never a till sale, and would lose
// cents in floating point.
constexpr double kMaximo = 1e12;

std::unexpected<Error> rechazo(std::string_view msg, int status = 400) {
  return std::unexpected(validationError(std::string(msg), status));
}
bool enRango(double x) { return std::isfinite(x) && std::fabs(x) <= kMaximo; }
}  // namespace

Result<CuentaVenta> cuentaDeVenta(const std::vector<RenglonCarrito>& lineas, const std::vector<PagoCarrito>& pagos,
                                  const std::function<bool(std::string_view)>& extranjero, double igtfPct) {
  CuentaVenta c;
  for (const auto& l : lineas) {
    if (!std::isfinite(l.precio) || !std::isfinite(l.ivaPct) || !std::isfinite(l.otroPct) || l.precio < 0 ||
        l.ivaPct < 0 || l.otroPct < 0)
      return rechazo("Precio o impuesto de producto inválido", 500);
    const double monto = round2(l.precio * l.cantidad);
    const double iva = round2(l.ivaPct / 100.0 * monto);
    const double otro = round2(l.otroPct / 100.0 * monto);
    if (!enRango(monto) || !enRango(iva) || !enRango(otro)) return rechazo("Importe del producto fuera de rango");
    c.montos.push_back(monto);
    c.ivas.push_back(iva);
    c.otros.push_back(otro);
    c.subtotal += monto;
    c.iva += iva;
    c.otro += otro;
  }
  double extranjeros = 0;
  for (const auto& p : pagos) {
    if (trim(p.metodo).empty() || !std::isfinite(p.monto) || p.monto <= 0) return rechazo("Monto de pago inválido");
    const auto clase = clasePago(p.metodo);
    if (clase == ClasePago::NoAdmitido) return rechazo("Método de pago no admitido");
    if (!enRango(p.monto)) return rechazo("Monto de pago inválido");
    (clase == ClasePago::Efectivo ? c.efectivo : c.otros_) += p.monto;
    c.pagado += p.monto;
    const auto codigo = codigoMetodo(p.metodo);
    if (extranjero && extranjero(codigo)) extranjeros += p.monto;
    auto it = std::find_if(c.porMetodo.begin(), c.porMetodo.end(), [&](const auto& x) { return x.first == codigo; });
    if (it == c.porMetodo.end()) c.porMetodo.emplace_back(codigo, p.monto);
    else it->second += p.monto;
  }
  c.subtotal = round2(c.subtotal);
  c.iva = round2(c.iva);
  c.otro = round2(c.otro);
  // The IGTF on the part of the sale the foreign payments cover, as the
  // invoice charges it (never on the IGTF itself).
  const double base = round2(c.subtotal + c.iva + c.otro);
  c.igtf = igtfDeCobro(extranjeros, c.pagado - extranjeros, base, igtfPct);
  c.total = round2(base + c.igtf);
  if (!enRango(c.total) || !enRango(c.pagado) || pagos.empty() || c.total > c.pagado + 0.001)
    return rechazo("La suma de pagos no cubre el total");
  if (c.total <= 0) return rechazo("Total de venta inválido");
  c.vuelto = round2(c.pagado - c.total);
  if (c.vuelto < 0) c.vuelto = 0;
  if (c.vuelto > c.efectivo + 0.001) return rechazo("El vuelto debe salir del pago en efectivo");
  c.efectivoNeto = round2(c.efectivo - c.vuelto);
  // The change leaves the cash drawer: it comes off the cash methods, first
  // "cash", then "cashhea"; a method left at zero records no payment.
  double resto = c.vuelto;
  for (std::string_view codigo : {"cash", "cashhea"}) {
    for (auto& [k, v] : c.porMetodo)
      if (k == codigo && resto > 0) {
        const double quita = std::min(v, resto);
        v = round2(v - quita);
        resto = round2(resto - quita);
      }
  }
  std::erase_if(c.porMetodo, [](const auto& x) { return x.second <= 0; });
  for (auto& [k, v] : c.porMetodo) v = round2(v);
  return c;
}

CuentaOffline cuentaVentaOffline(const std::vector<RenglonOffline>& lineas, std::vector<PagoOffline> pagos,
                                 std::optional<double> igtfPct, double totalTerminal) {
  CuentaOffline c;
  double subtotal = 0, sumaIVA = 0;
  for (const auto& l : lineas) {
    CuentaOffline::Linea x;
    x.bruto = round2(l.precio * l.cantidad);
    x.descuento = round2(l.descuentoPct * x.bruto / 100);
    x.base = round2(x.bruto - x.descuento);
    x.iva = round2(l.ivaPct * x.base / 100);
    subtotal += x.base;
    sumaIVA += x.iva;
    c.lineas.push_back(x);
  }
  c.iva = round2(sumaIVA);
  c.total = round2(subtotal + c.iva);
  if (pagos.empty()) pagos.push_back({"cash", false, c.total});
  for (const auto& p : pagos) {
    auto it = std::find_if(c.pagos.begin(), c.pagos.end(), [&](const PagoOffline& x) { return x.codigo == p.codigo; });
    if (it == c.pagos.end()) c.pagos.push_back(p);
    else it->monto = round2(it->monto + p.monto);
  }
  double divisas = 0, pagado = 0;
  for (const auto& p : c.pagos) {
    pagado += p.monto;
    if (p.divisa) divisas += p.monto;
  }
  c.igtf = igtfPct ? igtfDeCobro(divisas, pagado - divisas, c.total, *igtfPct) : 0;
  const double aCobrar = round2(c.total + c.igtf);
  c.exceso = round2(pagado - aCobrar);
  for (int pasada = 0; pasada < 2 && c.exceso > 0; ++pasada)
    for (auto it = c.pagos.rbegin(); it != c.pagos.rend() && c.exceso > 0; ++it) {
      if (it->divisa || (pasada == 0 && it->codigo != "cash")) continue;
      const double quita = std::min(it->monto, c.exceso);
      it->monto = round2(it->monto - quita);
      c.exceso = round2(c.exceso - quita);
    }
  if (c.exceso > 0)
    c.avisos.push_back(fmt::format("los pagos en divisa superan el total de la venta en {}", montoVe(c.exceso)));
  else if (c.exceso < 0)
    c.avisos.push_back(
        fmt::format("los pagos no cubren el total de la venta: quedan {} por cobrar al cliente", montoVe(-c.exceso)));
  if (std::fabs(round2(totalTerminal) - aCobrar) > 0.005)
    c.avisos.push_back(fmt::format("el total del terminal ({}) difiere del calculado por el servidor ({})",
                                   montoVe(totalTerminal), montoVe(aCobrar)));
  return c;
}

}  // namespace kovra::pos
