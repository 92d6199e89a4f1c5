// Notification channel settings and the message log screen. The channels,
// the senders and the notices themselves live in services/notify; this
// module is their screens, and hands other modules the environment the
// senders need.
#pragma once

#include "services/notify/notify.h"

namespace kovra::web {

class Server;

// The master key, the outbound CA file and the clock of the server.
notify::Entorno entornoNotify(const Server& s);

// GET /settings/notify and its save, delete and test routes.
void registerNotifyChannelRoutes(Server& s);
// GET /finance/mensajes.
void registerFinanceMessageRoutes(Server& s);

}  // namespace kovra::web
