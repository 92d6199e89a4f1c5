// Start-up in a fixed order, so that a second instance or a bad setting
// stops the process before the database file is created or touched:
// configuration → folders → log → port probe → database → migrations →
// journal field key → web server object.
#include "cmd/server/app.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>
#include <cstdlib>
#include <filesystem>

#include "infrastructure/assets/assets.h"
#include "cmd/server/puerto.h"
#include "infrastructure/persistence/db.h"
#include "infrastructure/persistence/migrate.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"
#include "services/backup/backup.h"
#include "services/orchestrator/empresas.h"

namespace kovra::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRegla =
    "==================================================================";  // 66

void imprimir(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);  // the log writes to the same console unbuffered
}

// The migrations folder through the disk overlay, as the runner lists it.
db::MigrationSource migracionesIncorporadas() {
  return []() -> Result<std::vector<db::migFile>> {
    auto view = assets::coreFS(assets::Tree::Migrations);
    ASSIGN_OR_RETURN(auto entries, view.ReadDir("migrations"));
    std::vector<db::migFile> out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
      db::migFile m;
      m.name = e.name;
      m.isDir = e.isDir;
      if (!e.isDir) {
        std::string name = "migrations/" + e.name;
        auto f = view.Open(name);
        m.fromDisk = f && !f->builtin;
        auto content = view.ReadFile(name);
        if (content) m.content = std::move(*content);
        else m.readError = content.error().message();
      }
      out.push_back(std::move(m));
    }
    return out;
  };
}

Status crearCarpeta(const std::string& name) {
  std::error_code ec;
  fs::create_directories(name, ec);
  if (!ec && !fs::is_directory(name, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return failf("no se pudo crear la carpeta {}: mkdir {}: {}", name, name, ec.message());
  return {};
}

}  // namespace

std::vector<std::uint8_t> fieldKey() {
  const char* env = std::getenv("KOVRA2_FIELD_KEY");
  std::string hex = trim(env ? env : "");
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string problema;
  std::vector<std::uint8_t> key;
  for (size_t i = 0; i < hex.size() && problema.empty(); ++i) {
    if (nibble(hex[i]) < 0)
      problema = fmt::format("carácter no hexadecimal {} en la posición {}", quote(hex.substr(i, 1)), i);
  }
  if (problema.empty() && hex.size() % 2 != 0) problema = "cantidad impar de dígitos hexadecimales";
  if (!problema.empty()) {
    std::string msg = fmt::format("[AVISO] FieldKey con formato inválido ({}); se usa la de desarrollo.\n", problema);
    std::fwrite(msg.data(), 1, msg.size(), stderr);
    return {};
  }
  for (size_t i = 0; i < hex.size(); i += 2)
    key.push_back(static_cast<std::uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  return key;
}

Status erpApplication::Start() {
  // The web server binds its socket before returning, so a port taken in
  // the meantime is reported here and never mistaken for a started server.
  if (!server) return fail("no hay servidor web");
  TRY_VOID(web::Start(*server));
  if (base && !comprobacion) comprobacion = std::make_shared<backup::ComprobacionDeFondo>(base, cfg);
  return {};
}

Status erpApplication::Stop(std::chrono::milliseconds limit) {
  // A check still reading the file is interrupted, not waited for.
  comprobacion.reset();
  if (!server) return {};
  Status shut = web::Shutdown(*server, limit);
  if (!shut) KLOG("apagado HTTP: {}", shut.error());
  Status closed = web::Close(*server);
  if (!shut) return shut;
  return closed;
}

namespace {

backup::DestinoRestauracion destinoDe(const configs::Config& c) {
  backup::DestinoRestauracion d;
  d.base = c.DBSQLitePath;
  return d;
}

}  // namespace

Result<std::unique_ptr<erpApplication>> prepararAplicacion(std::string_view puerto, bool migrate,
                                                          const web::ModulosAdicionales& extra) {
  auto app = std::make_unique<erpApplication>();
  auto cfg = configs::Load();
  if (!cfg) return wrap(cfg.error(), "no se pudo preparar la configuración: ");
  app->cfg = std::move(*cfg);
  configs::Config& c = app->cfg;

  // The --puerto option wins over config.json.
  if (!puerto.empty()) {
    auto p = validarPuerto(puerto);
    if (!p) return wrap(p.error(), "--puerto: ");
    c.ServerPort = std::to_string(*p);
    c.AppURL = "http://127.0.0.1:" + c.ServerPort;
    c.OrigenPuerto = "bandera --puerto";
  }

  // A restore a kill left half-way is finished or undone first: until
  //     then the database in place may be neither the old one nor the
  //     archive's (or missing, which step 3 would take for a lost company).
  auto recuperada = backup::recuperarRestauracion(destinoDe(c));
  if (!recuperada) return wrap(recuperada.error(), "una restauración quedó a medias y no se pudo completar ni deshacer: ");

  // First run: decided before any folder is created. A database file
  //    missing or empty beside a journal that took commands or an archive
  //    of the company is not one: no new company (a fresh administrator
  //    with the default password, numbers from the start) is made over them,
  //    and nothing is written.
  if (auto sinBase = backup::empresaSinBase(c)) return fail(*sinBase);
  struct stat st{};
  app->primeraEjecucion = ::stat(c.DBSQLitePath.c_str(), &st) != 0 || st.st_size == 0;

  for (const char* dir : {"data", "backup", "logs", "uploads"}) TRY_VOID(crearCarpeta(dir));

  logger::Init(c.LogEnabled, c.LogLevel, c.LogFile);
  KLOGF(logger::Info, "Kovra2 arrancando → {}:{} (single-tenant, SQLite, {})", c.ServerHost, c.ServerPort,
        "solo LAN");
  if (*recuperada) KLOGF(logger::Warn, "{}", backup::textoRecuperacion(**recuperada));

  // Port probe, before the database is touched.
  if (!migrate && puertoEnUso(c.ServerHost, c.ServerPort)) {
    std::string owner = quienOcupaPuerto(c.ServerPort);
    imprimir(mensajePuertoOcupado(c.ServerHost, c.ServerPort, owner));
    Error e(fmt::format("puerto {} ocupado: no se abrió la base de datos", c.ServerPort));
    KLOGF(logger::Error, "{}", e);
    return std::unexpected(e);
  }

  auto database = db::OpenSQLite(c.DBSQLitePath);
  // A file too damaged to open (its header or schema) is the same finding
  // as one the quick check refuses below: the operator reads which file and
  // which archive to restore.
  if (!database && is(database.error(), ErrorKind::BaseDanada))
    return fail(backup::mensajeBaseDanada(c, database.error().message()));
  if (!database) return wrap(database.error(), "no se pudo abrir SQLite: ");
  // Until the full check of the file passes (in the background, once the
  // server answers), start-up writes nothing into it: what it records
  // waits in the log. A migrate run has no such check.
  if (!migrate) (*database)->retenerCheckpoints();

  // A damaged file is stopped here, before migrations write to it or pages
  // serve wrong figures from it: start-up reads what it needs (the header,
  // read at open, and the whole schema); the check of every page runs in
  // the background once the server answers, so a big file starts at once.
  if (auto q = (*database)->query("SELECT type, name, tbl_name, rootpage, sql FROM sqlite_master"); !q) {
    (*database)->close();
    if (is(q.error(), ErrorKind::BaseDanada))
      return fail(backup::mensajeBaseDanada(c, "esquema: " + q.error().message()));
    return wrap(q.error(), "no se pudo leer el esquema de la base de datos: ");
  }

  if (auto m = db::RunMigrationsFor(*database, migracionesIncorporadas()); !m) {
    (*database)->close();
    return wrap(m.error(), "no se pudieron aplicar las migraciones: ");
  }

  // The journal field key, before any task that could read it exists.
  orchestrator::SetFieldKey(fieldKey());

  // The web server object (seeds, background loops, routes).
  app->server = web::NewServer(c, *database, extra);
  app->base = *database;
  if (*recuperada) app->server->restauracionRecuperada = backup::textoRecuperacion(**recuperada);

  // Migrate mode: everything built, now closed again.
  if (migrate) {
    if (auto closed = web::Close(*app->server); !closed) KLOG("cerrando: {}", closed.error());
  }
  return app;
}

void anunciarArranque(erpApplication& app) {
  std::string linea = fmt::format("Puerto en uso: {} ({})", app.cfg.ServerPort, app.cfg.OrigenPuerto);
  imprimir(linea + "\n");
  KLOGF(logger::Info, "{}", linea);
  if (app.primeraEjecucion) imprimirBannerPrimeraEjecucion(app.cfg);
}

void apagarConsola(erpApplication& app) {
  imprimir("\nApagando ordenadamente...\n");
  (void)app.Stop(std::chrono::seconds(20));
  restaurarSiSePidio(app);
  logger::Close();
}

namespace {

// The command line this process was started with, less --restaurar and its
// value (the restore is done by then).
std::vector<std::string> lineaSinRestaurar() {
  std::vector<std::string> args;
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string a;
  while (std::getline(f, a, '\0')) args.push_back(a);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view v = args[i];
    const std::string_view sin = v.substr(v.starts_with("--") ? 2 : v.starts_with("-") ? 1 : 0);
    if (i > 0 && sin == "restaurar") {
      ++i;
      continue;
    }
    if (i > 0 && sin.starts_with("restaurar=")) continue;
    out.push_back(args[i]);
  }
  return out;
}


}  // namespace

void anotarRestauracion(const backup::Restaurado& r) {
  KLOGF(logger::Info,
        "respaldo restaurado: {} ({} archivos subidos); la base, el diario de escrituras y uploads/ de antes quedaron "
        "guardados en {}",
        r.archivo, r.subidas, r.apartado);
}

void permitirRestaurarDesdeLaPagina(erpApplication& app) {
  if (app.server) app.server->pedirParada = [] { ::kill(::getpid(), SIGTERM); };
}

void restaurarSiSePidio(erpApplication& app) {
  if (!app.server) return;
  std::string archivo;
  std::chrono::system_clock::time_point cuando;
  {
    std::lock_guard lk(app.server->restauracionMu);
    archivo = std::exchange(app.server->restauracionPedida, std::string());
    cuando = app.server->restauracionCuando;
  }
  if (archivo.empty()) return;
  // Done or not, the program starts again, so the office is not left
  // without its server; a failed restore left everything as it was.
  if (auto r = backup::restaurarRespaldo(archivo, destinoDe(app.cfg), cuando)) anotarRestauracion(*r);
  else KLOGF(logger::Error, "no se pudo restaurar {}: {}", archivo, r.error());
  const auto args = lineaSinRestaurar();
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  logger::Close();
  if (args.empty() || ::execv("/proc/self/exe", argv.data()) != 0)
    KLOG("no se pudo arrancar de nuevo tras la restauración: {}", std::strerror(errno));
}

Result<backup::Restaurado> restaurarDesdeLineaDeOrdenes(const std::string& archivo) {
  auto cfg = configs::Load();
  if (!cfg) return wrap(cfg.error(), "no se pudo preparar la configuración: ");
  // No server exists yet, so no server clock: the stamp of the kept folder
  // is the machine's time.
  // One left half-way first, so the new one starts from a whole state.
  auto antes = backup::recuperarRestauracion(destinoDe(*cfg));
  if (!antes) return wrap(antes.error(), "una restauración anterior quedó a medias y no se pudo completar ni deshacer: ");
  if (*antes) imprimir(backup::textoRecuperacion(**antes) + ".\n");
  auto r = backup::restaurarRespaldo(archivo, destinoDe(*cfg), std::chrono::system_clock::now());
  if (!r) return std::unexpected(r.error());
  imprimir(fmt::format(
      "Respaldo restaurado: {} ({} archivos subidos).\nLa base, el diario de escrituras y uploads/ de antes quedaron "
      "guardados en {}.\n",
      r->archivo, r->subidas, r->apartado));
  return r;
}

std::string bannerPrimeraEjecucion(const configs::Config& cfg) {
  std::string host = cfg.ServerHost;
  if (host.empty() || host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  std::string url = "http://" + host + ":" + cfg.ServerPort;
  std::string out;
  auto line = [&](std::string_view l) {
    out += l;
    out += '\n';
  };
  line("");
  line(kRegla);
  line("  Kovra2 - primera ejecucion");
  line(kRegla);
  line("  Interfaz web : " + url);
  line("  Usuario      : admin");
  // The built-in default is shown; a password the operator chose through
  // the environment is only named, never echoed.
  if (cfg.AdminInitialPassword == configs::Config{}.AdminInitialPassword)
    line("  Clave        : " + cfg.AdminInitialPassword);
  else
    line("  Clave        : la de KOVRA2_ADMIN_INITIAL_PASSWORD");
  line("");
  line("  La base de datos se creo en:");
  line("    " + cfg.DBSQLitePath);
  line("");
  line("  ANTES DE USARLA EN EL DIA A DIA:");
  line("  1. Entre y cambie la clave de admin: menu del usuario (arriba a la");
  line("     derecha) > Cambiar Contraseña (" + url + "/user/profile).");
  line("  2. Guarde una copia de data/empresa.sqlite3 en otro equipo.");
  line("  El acceso es solo desde esta red local (LAN).");
  line(kRegla);
  line("");
  return out;
}

void imprimirBannerPrimeraEjecucion(const configs::Config& cfg) { imprimir(bannerPrimeraEjecucion(cfg)); }

}  // namespace kovra::app
