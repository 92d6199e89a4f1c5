// The shared state of the one web server object: configuration, database
// pool, route multiplexer, session store, upload manager, cached company
// settings, task queue, add-on host and the stop signals of the background
// loops. Handlers are free functions taking `Server&`; they read this state
// through the scope helpers (scope.h) rather than directly where one exists.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "infrastructure/configs/config.h"
#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/reloj.h"
#include "interfaces/web/frame/server_fwd.h"
#include "interfaces/web/frame/settings.h"
#include "lib/http/handler.h"
#include "lib/http/router.h"
#include "lib/http/server.h"
#include "lib/logger/logger.h"

namespace kovra::queue {
class Queue;
class AITaskScheduler;
}
namespace kovra::upload {
class Manager;
}
namespace kovra::orchestrator {
class Orquestadores;
class Ejecutores;
}

namespace kovra::web {

struct SessionData;  // the logged-in user of a request (sessions.h)
class SessionStore;  // sessions.h
class RateLimiter;   // login.h
class AddonHost;     // the add-on host, when it runs
struct EstadoPOS;    // the point of sale's shared state (its module makes it)
struct EstadoRemarketing;  // who holds a campaign's launch (the CRM module makes it)
struct CorridasOCR;  // the purchasing OCR's bound on simultaneous runs (its module makes it)
struct PreviewsImportacion;  // the catalogue import's preview store (its module makes it)
struct CacheFiscal;    // the fiscal settings postings read (the fiscal module makes it)
struct CacheContable;  // the ledger's posting accounts (the ledger module makes it)
class MemoListas;     // what the lists keep between their pages (tabla.h)

// The layers of the request chain that other parts of the frame provide,
// and the calls from a lower layer into a module above it. An empty slot
// lets the request pass unchanged. Each slot says why it is not an include:
// the frame includes no module, and a module includes only those below it
// (the CALLS of its CMakeLists.txt), so a slot stands where the caller lies
// below the module that fills it.
struct Capas {
  // The request's live session, or nullptr.
  // (sesion, conSesion, permiso: the frame's own identity layers, set by
  // instalarIdentidad; a slot only so that the chain's tests run it with a
  // session of their own or without them.)
  std::function<std::shared_ptr<const SessionData>(Server&, http::Request&)> sesion;
  // What a request with a live session passes before the rest of the chain
  // (its anti-forgery token check); it calls `next` to go on.
  std::function<void(Server&, const SessionData&, http::Request&, http::Response&, const http::Handler& next)>
      conSesion;
  // Permission, audit and add-on dispatch layers, each wrapping the rest
  // (the audit and add-on layers are set by the audit and addons modules,
  // which sit above the frame that runs the chain).
  std::function<http::Handler(Server&, http::Handler next)> permiso;
  std::function<http::Handler(Server&, http::Handler next)> auditoria;
  std::function<http::Handler(Server&, http::Handler next)> addons;
  // Whether a path belongs to a running add-on (set by the add-on host when
  // it starts; unset: no path does). Such paths are not refused as
  // unclassified by the permission layer. (The frame's permission layer
  // asks; the addons module above it answers.)
  std::function<bool(Server&, std::string_view path)> esRutaAddon;
  // What the guided tour adds to every page's data (set by its module):
  // whether the demo banner shows for this request, and whether the active
  // company is the demo one. (Asked by the frame's page render, answered
  // by the admin module above it.)
  std::function<bool(Server&, const http::Request&)> guiaActivaPara;
  std::function<bool(Server&)> esTenantDemo;
  // The home page at "/" and "/home" (set by the dashboard module; unset:
  // the bare page with the disk-fault notice). The frame serves "/", the
  // dashboard module above it draws the page.
  std::function<void(Server&, http::Request&, http::Response&)> paginaInicio;
  // An AI agent's run of a saved report template: the tool's arguments in,
  // the answer for the model out, or its refusal as a validation error
  // (set by the reports module; unset: the tool answers that reports are
  // not available). Called by the ai module, which the reports module
  // includes (reports run under the AI's SQL scope): ai cannot include it.
  std::function<Result<std::string>(Server&, const SessionData&, const nlohmann::json& args, std::string_view dept)>
      informeParaIA;
  // The saved report templates the session may run (their role and user
  // access rows), as a JSON list of {id, name, description}, for the AI's
  // listing tool (set by the reports module; unset: the tool lists none).
  std::function<Result<std::string>(Server&, const SessionData&)> plantillasParaIA;
  // How many statutory rates in force today are not verified (set by the
  // HR module; unset: none). Called by the ai module, which HR includes
  // (its audit rows go through the AI's audit helper): ai cannot include HR.
  std::function<std::int64_t(Server&, const SessionData&)> tasasSinVerificar;
  // Report definitions for the AI tools (set by the reports module; unset:
  // the tools answer that no report engine is available). The check refuses
  // what may not be saved for the department; the run reads once, with the
  // two dates given (either may be empty), and answers the engine's JSON
  // text. Called by the ai module, below reports (see informeParaIA).
  std::function<Status(Server&, const SessionData&, std::string_view definicion, std::string_view dept)>
      validarInformeIA;
  std::function<Result<std::string>(Server&, const SessionData&, std::string_view definicion,
                                       std::string_view desde, std::string_view hasta)>
      probarInformeIA;
  // Why the vouchers screen may not approve, reverse or delete voucher `vno`
  // by itself: the document that owns it moves it (set by the HR module for
  // the vouchers of payroll runs; unset: no voucher is held). Asked by the
  // ledger's vouchers screen; HR posts its runs through the ledger, so the
  // ledger lies below HR.
  std::function<Result<std::optional<std::string>>(db::Executor& q, std::string_view vno)> asientoReservado;
  // What the month close tells about pending voucher `vno` that a document
  // owns: the document and where to finish it ("la corrida de nómina #5 …:
  // publíquela o cancélela en RRHH → Nómina"); nullopt for a voucher the
  // vouchers screen approves itself. Set by the HR module; unset: none.
  std::function<Result<std::optional<std::string>>(db::Executor& q, std::string_view vno)> pendienteReservado;
  // Freezes a month's operating flow inside the cost close's transaction
  // (set by the finance module; unset: the close freezes nothing else).
  // Called by costing's month close; finance includes costing (the cash flow
  // reads the months' cost figures), so costing cannot include finance.
  std::function<Status(db::Executor& tx, std::string_view periodo, std::string_view usuario,
                       std::string_view cuando)>
      congelarFlujoTx;
  // Money into ("deposit") or out of ("withdraw") the ledger account
  // `coaid`, written to its bank's book inside the caller's transaction, so
  // the book keeps agreeing with the bank's ledger head: the sale paid at
  // issue (set by the banks module; an account that is no bank's writes
  // nothing). Called by the sales invoice's posting; banks includes sales
  // (a collection settles invoices), so sales cannot include banks.
  std::function<Status(db::Tx& tx, std::int64_t coaid, std::string_view tipo, std::string_view fecha, double monto,
                       std::string_view referencia, std::string_view descripcion, std::string_view usuario,
                       std::string_view cuando)>
      movimientoBancarioTx;
};

// A background loop owned by the server: stopped through its token and
// joined by Close before the database closes.
struct Bucle {
  std::jthread hilo;
};

class Server {
 public:
  Server();
  // Takes its clock back from the company pool (unirRelojDeLaBase), which
  // may outlive it.
  ~Server();
  configs::Config config;
  db::DB db;
  http::Router mux;
  // The clock of the whole process (reloj.h); empty: the system clock. Set
  // before NewServer builds the session store and rate limiter. The company
  // pool reads it too (helpers.h: unirRelojDeLaBase).
  Reloj reloj;
  bool relojEnLaBase = false;
  std::shared_ptr<SessionStore> sessions;
  // Failed logins per client address and user (login.h).
  std::shared_ptr<RateLimiter> limitador;
  std::shared_ptr<upload::Manager> uploadMgr;
  std::shared_ptr<AddonHost> addons;
  std::unique_ptr<http::HttpServer> httpSrv;

  // settings and settingsByTenant (the company settings cache).
  mutable std::shared_mutex settingsMu;
  std::shared_ptr<const AppSettings> settings;
  std::map<std::string, std::shared_ptr<const AppSettings>, std::less<>> settingsByTenant;

  std::string auditLastPeriod;
  std::shared_ptr<queue::Queue> queue;
  std::shared_ptr<queue::AITaskScheduler> aiScheduler;

  // The store of users, logins and roles; the same pool as `db` in this
  // build. Read under controlMu.
  db::DB controlDB;
  mutable std::mutex controlMu;
  // The active company ("default") and the reads of `db`.
  std::string activeTenant;
  mutable std::shared_mutex tenantMu;

  // The company orchestrators (escribir.h): built on first use, stopped and
  // forgotten by Close.
  std::mutex orquestadoresMu;
  std::shared_ptr<orchestrator::Orquestadores> orquestadores;
  // Background loops that Close stops and joins: the backup scheduler and
  // the digital-invoice runner, and any other loop given to the server.
  std::vector<std::unique_ptr<Bucle>> bucles;

  Capas capas;

  // The last disk fault (full disk, write error) a request was answered
  // with, and when: the dashboard shows it so the office learns why saves
  // failed without reading the log.
  mutable std::mutex fallaDiscoMu;
  std::string fallaDiscoMensaje, fallaDiscoCuando;
  // While the database stays busy, the log
  // gets one line when the condition starts and one when it ends (the next
  // save that goes through), with how many requests met it, not one line
  // per request. The same for invoices saved on a day without a USD rate.
  // (The disk's condition is the process's: logger::condicionDeDisco.)
  logger::Condicion condicionOcupada, condicionSinTasa;
  // Asked when the server starts to stop: a backup archive being written
  // (automatic, manual or run-all) is cancelled, so the stop never waits for
  // one.
  std::stop_source paradaRespaldos;
  // A restore asked from the database page: the archive to put back once
  // the server has stopped, and when it was asked; the process host does it
  // and starts the program again. `pedirParada` asks the process to stop
  // (set by the host; empty: the page cannot restore by itself).
  std::mutex restauracionMu;
  std::string restauracionPedida;
  // What this start did with a restore a kill had left half-way (finished
  // or undone), for the database page; set once before the server listens.
  std::string restauracionRecuperada;
  std::chrono::system_clock::time_point restauracionCuando{};
  std::function<void()> pedirParada;

  // The point of sale's process-wide state (till rate limiter, the lock of
  // online checkouts), made when its routes are registered.
  std::shared_ptr<EstadoPOS> pos;
  // Remarketing's process-wide state (the mark of the launches this process
  // runs), made when its routes are registered.
  std::shared_ptr<EstadoRemarketing> remarketing;

  // The turns of the supplier-invoice OCR program, shared by every request
  // of this server; made when the purchasing routes are registered.
  std::shared_ptr<CorridasOCR> ocr;
  // The catalogue import's validated uploads waiting for confirmation;
  // made when the import routes are registered.
  std::shared_ptr<PreviewsImportacion> importaciones;
  // The settings every posting reads, kept between documents under the
  // database's settings stamp (fiscal.h, ValorSellado); made when the fiscal
  // and ledger routes are registered (without them every read goes to the
  // database).
  std::shared_ptr<CacheFiscal> cacheFiscal;
  std::shared_ptr<CacheContable> cacheContable;
  // What the lists keep between their pages (counts of a filter, where
  // pages begin), handed to every request with its company scope.
  std::shared_ptr<MemoListas> listas;
  // Set while an AI agent's task runs: one run at a time in the process,
  // over every company, manual or scheduled.
  std::atomic<bool> aiTareaEnCurso{false};
  // Quick product entries of the purchase form compute the next code and
  // then save it, and the save treats an existing code as an edit: two at
  // once must not take the same code, so they run one at a time.
  std::mutex altaProductoMu;

  // The command names registered by the modules (comandos.h) and their
  // executors, which the company orchestrators of this server run.
  std::set<std::string, std::less<>> comandos;
  std::shared_ptr<orchestrator::Ejecutores> ejecutores;
  // The POST paths whose handler submits its form as one command
  // (rutaDeComando): the request's audit row is committed with that command
  // instead of in a write transaction of its own before the handler.
  std::set<std::string, std::less<>> rutasDeComando;

  // The first route or command that could not be registered; Start refuses
  // to serve.
  Status rutasError;

  // The header bell's count of products without stock, per company, and
  // when it was read (render.cpp: outOfStockCount keeps it a minute).
  struct ConteoSinStock {
    std::int64_t valor = 0;
    std::chrono::steady_clock::time_point cuando{};
  };
  mutable std::mutex sinStockMu;
  std::map<std::string, ConteoSinStock, std::less<>> sinStock;

  // The report run log warns once per process when its table is missing.
  std::once_flag informesSinTablaCorridas;
  // Set by Start; Shutdown does nothing before it.
  bool started = false;
  // Close runs its steps once.
  std::once_flag closed;
  Status closeStatus;
};

// Starts `fn` as a background loop of the server; Close asks it to stop
// through the token and joins it.
void startLoop(Server& s, std::function<void(std::stop_token)> fn);

}  // namespace kovra::web
