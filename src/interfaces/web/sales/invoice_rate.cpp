// The invoice's exchange rate comes from the fiscal module's daily rates:
// the official USD rate of the invoice date (or the latest earlier one),
// read through the invoice's own transaction. A day without any rate is no
// refusal: the posting then keeps its fallback and a log line says why.
#include "interfaces/web/sales/invoice_rate.h"

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/logger/logger.h"

namespace kovra::web {

std::optional<TasaDelDia> tasaDelDia(Server& s, db::Tx& tx, std::string_view fecha) {
  auto t = ObtenerTasaHoy(s, tx, fecha, "USD");
  // Days without a rate are one condition, logged when it starts and when an
  // invoice finds a rate again, with how many were saved without one.
  if (!t) {
    const auto paso = s.condicionSinTasa.ocurre();
    if (paso.terminoAntes) KLOG("multi-moneda: {} factura(s) guardadas sin tasa del día", *paso.terminoAntes);
    if (paso.empieza)
      KLOG("multi-moneda: factura sin tasa del día {}: {} (no se repite por cada factura mientras falte la tasa)",
           fecha, t.error().message());
    return std::nullopt;
  }
  if (auto veces = s.condicionSinTasa.termina())
    KLOG("multi-moneda: vuelve a haber tasa del día; {} factura(s) se guardaron sin ella", *veces);
  if (!(t->tasa > 0)) return std::nullopt;
  return TasaDelDia{t->tasa, t->fuente.empty() ? std::string("BCV") : t->fuente};
}

void registrarAuditoriaTasa(Server& s, db::Tx& tx, std::string_view fecha, std::string_view source, double rate,
                            std::string_view userID, std::int64_t invoiceRowID) {
  RegistrarAuditoriaTasa(s, tx, fecha, "USD", source, rate, userID, invoiceRowID);
}

}  // namespace kovra::web
