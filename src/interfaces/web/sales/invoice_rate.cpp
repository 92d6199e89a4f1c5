// The company has no exchange-rate store yet: every invoice takes the
// no-rate path (bolívars at rate 1, source "BCV", no dollar amount), and
// nothing is audited. The fiscal module's daily rates replace this body.
#include "interfaces/web/sales/invoice_rate.h"

namespace kovra::web {

std::optional<TasaDelDia> tasaDelDia(Server&, db::Tx&, std::string_view) { return std::nullopt; }

void registrarAuditoriaTasa(Server&, db::Tx&, std::string_view, std::string_view, double, std::string_view,
                            std::int64_t) {}

}  // namespace kovra::web
