// The day's USD rate an invoice converts with, and the audit row of the rate
// it applied. Both belong to the fiscal module's exchange rates; this is the
// one place the invoice asks for them, so the invoice posting does not change
// when they arrive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kovra::db {
class Tx;
}

namespace kovra::web {

class Server;

struct TasaDelDia {
  double rate = 0;     // bolívares per US dollar, above 0
  std::string source;  // "BCV", ...
};

// The first rate above 0 for the date (or the latest earlier one); nullopt
// when there is none.
std::optional<TasaDelDia> tasaDelDia(Server& s, db::Tx& tx, std::string_view fecha);
// Records the rate an invoice applied; a failure is only logged.
void registrarAuditoriaTasa(Server& s, db::Tx& tx, std::string_view fecha, std::string_view source, double rate,
                            std::string_view userID, std::int64_t invoiceRowID);

}  // namespace kovra::web
