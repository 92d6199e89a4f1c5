#include "services/orchestrator/empresas.h"

#include <sys/stat.h>

#include <filesystem>
#include <shared_mutex>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "lib/json/json.h"
#include "lib/logger/logger.h"

namespace kovra::orchestrator {

namespace {

struct ClaveCampo {
  std::shared_mutex mu;
  std::vector<std::uint8_t> clave;
};
ClaveCampo& claveCampo() {
  static ClaveCampo c;
  return c;
}

}  // namespace

void SetFieldKey(std::vector<std::uint8_t> key) {
  std::unique_lock lk(claveCampo().mu);
  if (!claveCampo().clave.empty()) OPENSSL_cleanse(claveCampo().clave.data(), claveCampo().clave.size());
  claveCampo().clave = std::move(key);
}

std::vector<std::uint8_t> leerFieldKey() {
  std::shared_lock lk(claveCampo().mu);
  return claveCampo().clave;
}

std::string journalDir(const std::string& rutaBaseDeDatos) {
  namespace fs = std::filesystem;
  fs::path padre = fs::path(rutaBaseDeDatos).parent_path();
  if (padre.empty()) padre = ".";
  return (padre / "escrituras").string();
}

Orquestadores::Orquestadores(db::DB db, std::string dirJournal, std::function<std::string()> empresaActiva,
                             Config cfg)
    : db_(std::move(db)), dir_(std::move(dirJournal)), empresaActiva_(std::move(empresaActiva)), cfg_(cfg) {
  if (cfg_.MaxPending <= 0) cfg_.MaxPending = 1024;
}

Orquestadores::~Orquestadores() { stopOrchestrators(); }

Result<std::shared_ptr<Orquestador>> Orquestadores::startOrchestrator(const std::string& empresa) {
  namespace fs = std::filesystem;
  // The whole build happens under the map's mutex, so simultaneous first
  // writes of a company build one orchestrator and one journal.
  std::lock_guard lk(mu_);
  // 1. Already running.
  if (auto it = mapa_.find(empresa); it != mapa_.end()) return it->second;
  // Company codes come from the server's own company list; still, a code
  // never names a file outside the journal folder.
  if (empresa.empty() || empresa == "." || empresa == ".." ||
      empresa.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
    return failf("orchestrator: código de empresa no válido para el journal: {}", quote(empresa));
  // 2. The journal folder, private to the server's user.
  std::error_code ec;
  if (!fs::exists(dir_, ec)) {
    fs::create_directories(dir_, ec);
    if (ec) return wrap(Error(ec.message(), ErrorKind::Io), "no se pudo crear el directorio de escrituras: ");
    ::chmod(dir_.c_str(), 0700);
  }
  // 3. Build it.
  const std::string ruta = (fs::path(dir_) / (empresa + ".journal")).string();
  const auto clave = leerFieldKey();
  ASSIGN_OR_RETURN(auto o, Orquestador::New(db_, ruta, clave, insertorGenerico, cfg_));
  // 4. Start and keep it.
  o->Start();
  mapa_[empresa] = o;
  if (!clave.empty())
    KLOG("orquestador de escrituras activo para {} (journal CIFRADO en {})", empresa, ruta);
  else
    KLOG("orquestador de escrituras activo para {} (journal en claro: sin FieldKey, {})", empresa, ruta);
  return o;
}

Result<Resultado> Orquestadores::Escribir(const Contexto& ctx, Entrada e, bool* enJournal) {
  if (e.Empresa.empty() && empresaActiva_) e.Empresa = empresaActiva_();
  // The map's mutex is held only while the orchestrator is found or built,
  // never while the command is waited for.
  ASSIGN_OR_RETURN(auto o, startOrchestrator(e.Empresa));
  return o->Submit(ctx, e, enJournal);
}

Result<Resultado> Orquestadores::escribirComando(const Contexto& ctx, std::string_view nombre,
                                                 std::string_view parametrosJSON, Entrada e, bool* enJournal) {
  // Parameters are read back by the executor, after a restart too: text
  // that nests beyond the wire limit is refused here, before it is journalled.
  if (auto j = e.ParametrosComprobados ? Status{} : json::check(parametrosJSON); !j)
    return std::unexpected(j.error().wrapped(fmt::format("no se pudieron serializar los parámetros de {}: ", nombre)));
  e.Metodo = std::string(nombre);
  e.Parametros = std::string(parametrosJSON);
  e.ParametrosComprobados = true;
  return Escribir(ctx, std::move(e), enJournal);
}

void Orquestadores::stopOrchestrators() {
  std::lock_guard lk(mu_);
  for (auto& [empresa, o] : mapa_) o->Stop();
  mapa_.clear();
}

}  // namespace kovra::orchestrator
