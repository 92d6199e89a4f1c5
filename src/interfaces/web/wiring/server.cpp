// Construction, serving and stop of the web server object. NewServer wires
// the whole system in a fixed order, each step needing the ones before it
// (the comments say why it comes where it does); Close stops every
// background loop it started before the database closes, so no loop ever
// runs against a closed pool.
#include "interfaces/web/wiring/server.h"

#include <charconv>
#include <cstdlib>

#include "interfaces/web/admin/roles.h"
#include "interfaces/web/audit/audit_screens.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/bootstrap.h"
#include "interfaces/web/backup/database_settings.h"
#include "interfaces/web/banks/banks.h"
#include "interfaces/web/crm/crm.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/files.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/login.h"
#include "interfaces/web/frame/middleware.h"
#include "interfaces/web/frame/passwords.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/wiring/modules.h"
#include "interfaces/web/frame/seed.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/tareas.h"
#include "interfaces/web/hr/hr.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"
#include "services/ai/normativa.h"
#include "services/queue/ai_tasks.h"
#include "services/queue/queue.h"
#include "services/upload/upload.h"

namespace kovra::web {

namespace {

// The company preparation (phase 5): every step logs its own warning and
// the next one runs anyway.
void prepareCompany(Server& s) {
  db::Pool& db = *s.db;
  ensureCurrentFinancialYear(db);
  if (auto st = setCompanyIdentity(db, s.config.GetCompanyName(), s.config.GetRIF()); !st) {
    KLOG("datos de la empresa: {}", st.error());
  }
  if (auto st = InitializeAdminUser(db, "sqlite", "admin", s.config.AdminInitialPassword); !st) {
    KLOG("Admin user initialization: {}", st.error());
  }
  SeedFiscal(db);
  asentarSaldosInicialesPendientes(db, today(s));
  if (auto st = SeedCRM(db); !st) KLOG("CRM (etapas base): {}", st.error());
  if (auto st = SeedRemarketingSegments(db, now(s)); !st) KLOG("CRM (segmentos remarketing base): {}", st.error());
  if (auto st = ai::EnsureLegalSchema(s.db); !st) KLOG("base normativa para la IA: {}", st.error());
  revisarCatalogoAlIniciar(db);
  avisarAsientosEnDivisas(db);
  SeedHR(db, anioLocal(ahora(s)));
  // Before any row is appended: a chain signed with another key is told
  // to the operator, not covered by a new mark.
  (void)comprobarClaveAuditoria(s);
  auditarActosGanados(s);
  // A restored older database keeps its MD5 and plain-text passwords until
  // each user signs in: the operator is told how many.
  if (auto n = cuentasConPasswordAntigua(db); n)
    KLOG("contraseñas: {} cuenta(s) guardan todavía una contraseña MD5 o en texto plano (se reescriben con bcrypt "
         "cuando cada usuario entra)",
         *n);
  else
    KLOG("contraseñas: no se pudo contar las cuentas con contraseña antigua: {}", n.error().message());
}

Result<std::uint16_t> puertoDe(std::string_view text) {
  unsigned v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v > 65535) {
    return failf("puerto inválido: {}", quote(text));
  }
  return static_cast<std::uint16_t>(v);
}

}  // namespace

std::unique_ptr<Server> NewServer(configs::Config cfg, db::DB db, const ModulosAdicionales& extra) {
  // The object with its configuration, pool and (empty) multiplexer.
  auto s = std::unique_ptr<Server>(new Server());
  s->config = std::move(cfg);
  s->db = db;
  // What modules write inside a transaction is dated by the server's clock.
  unirRelojDeLaBase(*s);

  // The identity layers first: the seeds below write users and every later
  // step may need the session store.
  instalarIdentidad(*s);
  // The audit layer of the chain, and the chain as the orchestrator's audit
  // writer (before any orchestrator applies a command).
  instalarAuditoria(*s);

  // One company: the control store is the company's pool, and it is the
  // active one before anything reads through the scope.
  {
    std::lock_guard lock(s->controlMu);
    s->controlDB = db;
  }
  {
    std::unique_lock lock(s->tenantMu);
    s->activeTenant = "default";
  }

  // The company's own rows (financial year, identity, first administrator),
  // before any background work can read them.
  if (s->db) prepareCompany(*s);

  // The task queue, which the route groups below hand work to; its workers
  // start at the end.
  if (auto st = prepararCola(*s); !st) KLOG("cola de tareas no disponible: {}", st.error());

  // The modules' command executors.
  registerCommandGroups(*s, extra);

  // The automatic backups (their first run waits two minutes).
  startBackupScheduler(*s);

  // The static file tree: without it no page can load its scripts.
  auto estaticos = arbolEstatico();
  if (!estaticos) {
    KLOG("embedded static files: {}", estaticos.error());
    std::exit(1);
  }

  // The fixed routes, then the modules' route groups: a module's pattern that
  // clashes with a fixed one is the module's error, and stops the start.
  registerFixedRoutes(*s, *estaticos);
  registerRouteGroups(*s, extra);

  // Last, the work that runs by itself: the orchestrator of the company
  // "default" (building it replays its journal in the background) and the
  // queue's workers (a task left from before a restart runs at once). A
  // command read back from the journal must find its executor and every
  // hook the route groups install (the add-ons' events, the report engine
  // for the AI tools, the cost close's freeze of the flow), and a task the
  // runner its module installs. Started earlier, a recovered command could
  // run without them and keep a result the same command would not give a
  // moment later, and a task could spend an attempt on "no runner".
  iniciarOrquestadorPorDefecto(*s);
  if (s->queue) s->queue->Start();
  return s;
}

// Starts serving:
//   1. the upload store, unless one was given;
//   2. the port, with the connection limits;
//   3. the handler chain around the routes;
//   4. listen on the configured address;
//   5. serve in the background.
Status Start(Server& s) {
  if (!s.rutasError) return std::unexpected(s.rutasError.error());
  // 1.
  if (!s.uploadMgr) s.uploadMgr = std::make_shared<upload::Manager>("uploads");
  // 2.
  auto port = puertoDe(s.config.ServerPort);
  if (!port) return std::unexpected(port.error());

  http::ServerOptions opts;
  opts.host = s.config.ServerHost;
  opts.port = *port;
  opts.readTimeout = std::chrono::seconds(30);
  opts.readHeaderTimeout = std::chrono::seconds(10);
  opts.writeTimeout = std::chrono::seconds(120);
  opts.idleTimeout = std::chrono::seconds(120);
  opts.maxHeaderBytes = 1u << 20;
  // An office behind one address (NAT) shares the per-address cap.
  if (const char* v = std::getenv("KOVRA2_CONEXIONES_POR_DIRECCION"); v && *v) {
    const EnteroInicial n = enteroInicial(v);
    if (v[n.fin] == '\0' && n.valor >= 1 && n.valor <= 1'000'000 && v[0] != '-')
      opts.maxConnectionsPerPeer = static_cast<std::size_t>(n.valor);
    else
      KLOG("KOVRA2_CONEXIONES_POR_DIRECCION={} no es un número entre 1 y 1000000; se usa {}", v,
           opts.maxConnectionsPerPeer);
  }
  // Static files are most of the traffic and never wait on the database
  // when no session rides along: they skip the two thread hand-overs of the
  // worker pool. The predicate holds the argument.
  opts.runInline = [&s](const http::Request& r) { return puedeCorrerEnLinea(s, r); };
  // Bodies are read only for requests that a handler may use them in.
  opts.takesBody = [&s](const http::Request& r) { return necesitaCuerpo(s, r); };

  // 3, 4, 5.

  auto srv = std::make_unique<http::HttpServer>(opts, buildChain(s, s.mux.handler()));
  TRY_VOID(srv->listen());
  KLOG("Kovra2 escuchando por HTTP en {} (solo LAN)", srv->address());
  srv->serve();
  s.httpSrv = std::move(srv);
  s.started = true;
  return {};
}

Status Shutdown(Server& s, std::chrono::milliseconds limit) {
  // A backup being written is cancelled first: a request making one would
  // otherwise hold the HTTP drain for as long as the copy takes.
  s.paradaRespaldos.request_stop();
  if (!s.started || !s.httpSrv) return {};
  return s.httpSrv->shutdown(limit);
}

Status Close(Server& s) {
  std::call_once(s.closed, [&s] {
    s.paradaRespaldos.request_stop();
    // The orchestrators first: a command being applied finishes and its
    // journal is closed while the database is still open.
    stopOrchestrators(s);
    // The background loops (backups, digital invoices and the rest): all
    // asked to stop at once, then waited for, so they wind down together.
    for (auto& b : s.bucles) b->hilo.request_stop();
    for (auto& b : s.bucles)
      if (b->hilo.joinable()) b->hilo.join();
    s.bucles.clear();
    if (s.aiScheduler) s.aiScheduler->stop();
    if (s.queue) s.queue->Stop();
    // The database last: nothing above may still be using it.
    if (s.db) s.db->close();
  });
  return s.closeStatus;
}

}  // namespace kovra::web
