// The home page's handler, which the module's route registration hands to
// the frame (Server::capas.paginaInicio); no other module calls it.
#pragma once

#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

// GET "/" and "/home": the home page with the day's figures.
void handleDashboardHome(Server& s, http::Request& r, http::Response& w);

}  // namespace kovra::web
