// The date a posted business document carries, read from its form: the
// request side of every posting path, which then hands the date to the
// ledger's typed row writer.
#pragma once

#include <string>

#include "lib/http/request.h"
#include "lib/http/url.h"

namespace kovra::web {

class Server;

// The first non-blank (trimmed) of the form fields "invoice_date",
// "purchase_date", "payment_date", "transaction_date", "date",
// "period_from", "collection_date", else today by the server's clock.
std::string fechaDelDocumento(Server& s, http::Request& r);
// The same of a posted form kept as its values (a replayed command's).
std::string fechaDelFormulario(Server& s, const http::Values& form);

}  // namespace kovra::web
