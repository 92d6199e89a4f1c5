// The service-invoice save, for the routes and the tests.
#pragma once

#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {
class Server;
void serviceInvoiceSave(Server& s, http::Request& r, http::Response& w);
}  // namespace kovra::web
