// The add-on host: the registry of separately built add-on programs found
// in the add-ons folder, each run as a child process on a loopback port of
// its own. It scans the folder (manifest, signature, schema), registers each
// accepted add-on in the company databases, launches and supervises the
// children, and queues and delivers the core's events to the subscribed
// add-ons. It speaks no HTTP of its own: the web side serves the add-ons'
// screens and verb channel with what this host keeps.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "services/addons/manifest.h"

namespace kovra::addons {

using Reloj = std::function<std::chrono::system_clock::time_point()>;

// A running child: its process group is killed as a whole, and it is reaped
// once it ends (no zombie is left behind).
struct Hijo {
  int pid = 0;
  std::mutex mu;
  bool terminado = false;  // reaped: its pid may belong to another process now
  // The last line the child wrote (its complaint when it fails, such as an
  // old add-on that cannot open the database file); shown on the panel.
  std::string ultimaSalida;
  // SIGKILL to its whole process group, unless it has been reaped.
  void matar();
};

// One loaded add-on. Every field below `firma` is runtime state, guarded by
// the host's mutex.
struct Proc {
  Manifest manifiesto;
  std::string dir;
  std::vector<std::string> migraciones;
  std::string firma;  // "verificada" or "sin verificar"

  std::string binario;
  std::string token;
  int puerto = 0;
  std::shared_ptr<Hijo> cmd;
  std::string estado;  // "", "activo", "caído", "sin binario", "detenido"
  int fallasSalud = 0;
  std::string ultimoError;
  std::chrono::system_clock::time_point proximoIntento{};
  bool lecturaOK = false;
  std::string lecturaAviso;
  // How its process is kept away from the data folder, or why it is not.
  std::string aislamiento;
  // The child's last output line, as `Host::copia` found it.
  std::string ultimaSalida;

  // "erp-addon-<id>.exe", then "erp-addon-<id>", when it is a regular file.
  std::string buscarBinario() const;
};

// What the host needs from the server it runs in.
struct Entorno {
  // Each distinct company database with its code, the active one first.
  std::function<std::vector<std::pair<std::string, db::DB>>()> empresas;
  // The database that holds the hook queue.
  std::function<db::DB()> control;
  // Empties the side-menu cache so the next page shows the tables as stored.
  std::function<void()> invalidarMenu;
  // The server's HTTP port (for ERP_CORE_URL) and the database file path
  // (a read grant is given only when it is known; its folder is what the
  // add-on processes are kept out of); empty: unknown.
  std::string puertoNucleo;
  std::string rutaBD;
};

// One event row as the delivery loop reads it.
struct FilaHook {
  std::int64_t id = 0;
  std::string addonID, evento, empresa, payload;
  std::int64_t intentos = 0;
};

class Host {
 public:
  Host(std::string directorio, Entorno entorno);
  ~Host();

  const std::string& directorio() const { return directorio_; }

  // ---- start-up and scan
  // Reads the owner's key and the ADDONS_UNSIGNED switch (once per run).
  void cargarClaveYModo(std::optional<ClavePublica> clave, bool sinFirma);
  bool tieneClave() const { return clavePub_.has_value(); }
  bool modoSinFirma() const { return unsigned_; }
  // The folder read from disk: the accepted add-ons and the notices, in the
  // order they arose. Changes no state.
  std::pair<std::map<std::string, std::shared_ptr<Proc>>, std::vector<std::string>> escanear() const;
  // A fresh scan applied to the running host; problems become notices.
  void reescanear();
  std::vector<std::string> avisos() const;

  // ---- processes
  void lanzarOReanudar(const std::shared_ptr<Proc>& p);
  void detener(const std::shared_ptr<Proc>& p);
  void sincronizarProceso(std::string_view id);
  // Kills the child of an add-on (if any) and launches it again.
  void relanzar(const std::shared_ptr<Proc>& p);
  void cicloSalud();
  // Kills every child's process group; used when the server stops.
  void detenerTodos();
  // Whether the add-on counts as switched on (some company has its module
  // on, or none has its row).
  bool activoEnBD(std::string_view id) const;
  // Whether a company database has registered the add-on.
  bool instaladoEnBD(std::string_view id) const;

  // ---- lookups, under the lock
  std::shared_ptr<Proc> buscar(std::string_view id) const;
  std::vector<std::shared_ptr<Proc>> todos() const;
  // A consistent copy of an add-on's runtime fields.
  Proc copia(const std::shared_ptr<Proc>& p) const;
  // The add-on that owns a path and the path to forward (see resolver.cpp).
  std::pair<std::shared_ptr<Proc>, std::string> resolver(std::string_view path) const;
  // Whether a path belongs to an add-on, through the published route set
  // (no lock). "/mod" and "/mod/..." always do.
  bool esRuta(std::string_view path) const;
  // Publishes the routes of every loaded add-on, less those `nucleo` says
  // the core serves itself (an add-on never shadows a core route).
  void publicarRutas();
  std::function<bool(std::string_view ruta)> esRutaNucleo;

  // ---- hooks
  void crearTablaHooks();
  void hookEncolar(std::string_view evento, std::string_view empresa, const nlohmann::json& payload);
  // The same rows written through `q`, the caller's open transaction, so
  // the event is kept exactly when the business write that raised it is.
  // Reads the subscriptions published by the last scan: it never waits for
  // a launch holding the host's lock.
  void hookEncolarEn(db::Executor& q, std::string_view evento, std::string_view empresa,
                     const nlohmann::json& payload);
  void entregarPendientes();
  void entregarFila(const db::DB& db, const FilaHook& f);
  std::vector<nlohmann::json> historiaHooks(int limite) const;

  // ---- background loops: each returns when the token asks it to stop.
  void vigilarSalud(std::stop_token st);
  void vigilarHooks(std::stop_token st);

  // Replaceable for tests: the clock, the launch and the delivery.
  Reloj ahora;
  std::function<Status(const std::shared_ptr<Proc>&, const std::string& binario, const std::vector<std::string>& env)>
      lanzar;
  std::function<Status(const std::string& evento, const std::string& payload, const std::string& empresa,
                       const std::string& token, int puerto)>
      entregar;
  // The period of both background loops.
  std::chrono::milliseconds ciclo{30000};
  // How long a launch waits for the first health answer.
  std::chrono::milliseconds graciaSalud{10000};

  std::string sello() const;
  std::chrono::system_clock::time_point ahoraDe() const;

 private:
  void lanzarBajoCandado(const std::shared_ptr<Proc>& p);
  std::vector<std::string> resolverLectura(Proc& p);
  void programarReintento(Proc& p);
  void tickSalud(const std::shared_ptr<Proc>& p);
  void reintentarSiVence(const std::shared_ptr<Proc>& p);
  Status lanzarReal(const std::shared_ptr<Proc>& p, const std::string& binario, const std::vector<std::string>& env);
  void marcarInactivo(std::string_view id);
  void registrar(const Proc& p, std::vector<std::string>& avisos);

  std::string directorio_;
  Entorno entorno_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Proc>> progs_;
  std::vector<std::string> avisos_;
  std::optional<ClavePublica> clavePub_;
  bool unsigned_ = false;
  std::atomic<std::shared_ptr<const std::set<std::string>>> rutasVivas_;
  // Event → the ids of the loaded add-ons that listen to it.
  std::atomic<std::shared_ptr<const std::map<std::string, std::vector<std::string>>>> suscripciones_;
};

// Kills the add-on's child, if any, and forgets it; host lock held.
void matarHijo(Proc& p);
// The pause before the next launch after `fallas` consecutive failures:
// 5 s at 2, doubling, at most 300 s.
std::chrono::seconds pausaReintento(int fallas);
// The delay before a failed hook's next attempt n+1: 60 s doubling up to 1920 s.
std::chrono::seconds esperaHook(std::int64_t n);
// 64 lower-case hex digits from the secure random source; "" on failure.
std::string tokenEfimero();
// A free TCP port on 127.0.0.1.
[[nodiscard]] Result<int> reservarPuerto();
// Whether the child answered GET /healthz with 200 within `limite`.
bool esperarSalud(int puerto, std::chrono::milliseconds limite);
// The environment an add-on receives: a short allow-list of what a program
// needs to run (never the server's own secrets), then the given entries.
std::vector<std::string> entornoBase();

}  // namespace kovra::addons
