// The fiscal module's handlers and small helpers shared by its files (not
// part of its contract: other modules use fiscal.h).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "lib/core/error.h"

#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

void rifCheck(Server& s, http::Request& r, http::Response& w);
void fiscalSettingsPage(Server& s, http::Request& r, http::Response& w);
void fiscalSettingsSave(Server& s, http::Request& r, http::Response& w);
void fiscalSeriesSave(Server& s, http::Request& r, http::Response& w);

// The exchange-difference report's rows ("invoice_id", "date",
// "monto_factura", "tasa_factura", "tasa_pago", "diferencia",
// "ganancia_perdida") and their total, for invoices dated from..to.
struct Diferencial {
  nlohmann::json filas;
  double total = 0;
};
[[nodiscard]] Result<Diferencial> diferencialCambiario(db::Executor& db, std::string_view from, std::string_view to);

// The buy rate of exactly that day and kind (the rate screens' own lookup;
// documents use ObtenerTasaHoy).
[[nodiscard]] Result<double> TasaDelDia(db::Executor& db, std::string_view fecha, std::string_view moneda,
                                        bool paralelo);

// What Server::cacheFiscal keeps.
struct CacheFiscal {
  ValorSellado<fiscalSettings> ajustes;
  ValorSellado<std::vector<paymentMethodRow>> metodos;
  ValorSellado<ModoImpuesto> modo;
};

// Whether a text is well-formed UTF-8 without control characters other than
// tab, line feed and carriage return (what a form field may carry).
bool textoValido(std::string_view s);

}  // namespace kovra::web
