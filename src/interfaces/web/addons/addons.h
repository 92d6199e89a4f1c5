// The add-on host as the web server sees it, and the module registry: the
// screens that list, register, switch, edit and delete modules, the add-on
// panel, the forwarding of add-on screens under /mod/ and the loopback verb
// channel through which add-ons ask the core to write.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/server_fwd.h"
#include "interfaces/web/frame/session_data.h"
#include "lib/core/error.h"
#include "services/addons/host.h"

namespace kovra::web {

// The identity a verb handler acts for: the user the add-on named, the
// company of the write and that user's live session.
struct SesionDeAddon {
  std::string Usuario;
  std::string Empresa;
  std::shared_ptr<const SessionData> Sess;
};

// A verb held in the core for an add-on: it gets the add-on, the acting
// identity and the JSON parameters, and answers the keys to add to the
// channel's answer.
using VerboDeAddon =
    std::function<Result<nlohmann::json>(Server&, const addons::Proc&, const SesionDeAddon&, const nlohmann::json&)>;

class AddonHost {
 public:
  std::shared_ptr<addons::Host> host;
  // The verb registry: add-on id → verb → handler (guarded by `mu`).
  std::mutex mu;
  std::map<std::string, std::map<std::string, VerboDeAddon>> acciones;
};

// The module registry's routes (and the add-on panel's under the same
// prefix), then the core rows of `modules`.
void registerModuleRoutes(Server& s);
void registerModuleCore(Server& s);
void registerAddonAdminRoutes(Server& s);

// Builds and starts the add-on host, its routes, its layer of the request
// chain and its background loops. Runs after every core route group.
void addonsIniciar(Server& s);

// Stores a verb handler for an add-on id (replacing an earlier one); does
// nothing without a host, an id, a verb or a handler.
void addonVerboRegistrar(Server& s, std::string_view id, std::string_view verbo, VerboDeAddon h);

// The verbs the core holds for the example add-ons "hola" and "demo".
void registrarVerbosDemo(Server& s);
// The verbs the core holds for the "memo" add-on (notes, groups, members).
void addonModuloMemoVerbos(Server& s);

// Queues a business event ("factura.emitida") for the add-ons that listen
// to it, inside the caller's open transaction, so the event is kept exactly
// when the write that raised it is. Without a running host nobody listens
// and nothing is queued.
void encolarEventoAddonTx(Server& s, db::Executor& tx, std::string_view evento, std::string_view empresa,
                          const nlohmann::json& payload);

// The status document of the add-on panel.
nlohmann::json addonsEstado(Server& s);

}  // namespace kovra::web
