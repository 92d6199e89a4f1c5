// The customer's statement as a page people read and print: the movements
// and their running balance, drawn from the statement's own JSON route.
#pragma once

namespace kovra::web {

class Server;

// GET /cartera/estado/{customer_id}.
void registerEstadoCuentaRoutes(Server& s);

}  // namespace kovra::web
