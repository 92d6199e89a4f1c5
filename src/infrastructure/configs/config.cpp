#include "infrastructure/configs/config.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "lib/core/text.h"
#include "lib/json/json.h"

namespace kovra::configs {
namespace {

namespace fs = std::filesystem;

constexpr int kPuertoPorDefecto = 8080;
constexpr const char* kMasterKeyPath = "data/master.key";
// Base address of the OpenAI-compatible AI gateway. A placeholder until the
// assistant exists; nothing calls it yet.
constexpr const char* kAIEndpointPorDefecto = "https://ai-gateway.invalid/v1";

std::string executableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.parent_path().lexically_normal().string();
}

Status writeFileMode(const std::string& path, std::string_view content, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(fmt::format("open {}: {}", path, std::strerror(errno)), ErrorKind::Io);
  ::fchmod(fd, mode);  // an existing file keeps its old mode otherwise
  size_t off = 0;
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string msg = fmt::format("write {}: {}", path, std::strerror(errno));
      ::close(fd);
      return fail(msg, ErrorKind::Io);
    }
    off += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail(fmt::format("close {}: {}", path, std::strerror(errno)), ErrorKind::Io);
  return {};
}

// Used only when the secure random source fails: good enough to key this
// one run's audit hashes, never written to disk.
std::string fallbackMasterKey() {
  auto now = std::chrono::system_clock::now().time_since_epoch().count();
  auto mono = std::chrono::steady_clock::now().time_since_epoch().count();
  return fmt::format("fallback-{:016x}-{:08x}-{:016x}", static_cast<unsigned long long>(now),
                     static_cast<unsigned>(::getpid()), static_cast<unsigned long long>(mono));
}

}  // namespace

std::string Config::DataPath() const {
  auto slash = DBSQLitePath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return DBSQLitePath.substr(0, slash);
}

std::vector<std::string> rutasConfigJSON() {
  std::vector<std::string> out;
  auto add = [&](std::string p) {
    for (const auto& q : out)
      if (q == p) return;
    out.push_back(std::move(p));
  };
  if (std::string dir = executableDir(); !dir.empty()) add((fs::path(dir) / "config.json").string());
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  add(ec ? std::string("config.json") : (cwd / "config.json").string());
  return out;
}

std::string buscarPrimero(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    if (p.empty()) continue;
    std::error_code ec;
    auto st = fs::status(p, ec);
    if (!ec && fs::exists(st) && !fs::is_directory(st)) return p;
  }
  return {};
}

std::string RutaConfigJSON() { return buscarPrimero(rutasConfigJSON()); }

Result<PuertoLeido> LeerPuertoJSON(std::string_view bytes) {
  if (trim(bytes).empty()) return PuertoLeido{};
  // The file is outside input like any request: the same nesting limit.
  if (json::tooDeep(bytes))
    return failf("debe ser un objeto como {{\"puerto\": {}}}: el JSON anida más de {} niveles de listas u objetos",
                 kPuertoPorDefecto, json::kMaxDepth);
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::exception& e) {
    return failf("debe ser un objeto como {{\"puerto\": {}}}: {}", kPuertoPorDefecto, e.what());
  }
  if (!doc.is_object())
    return failf("debe ser un objeto como {{\"puerto\": {}}}: el contenido es {}", kPuertoPorDefecto,
                 doc.type_name());
  auto it = doc.find("puerto");  // exact name: "Puerto" is not it
  if (it == doc.end()) return PuertoLeido{};
  const nlohmann::json& v = *it;
  if (v.is_null())
    return failf("\"puerto\" no puede ser null; ponga un número, por ejemplo {{\"puerto\": {}}}",
                 kPuertoPorDefecto);
  if (!v.is_number_integer())
    return failf("\"puerto\" debe ser un número entero: no se puede usar {} como entero", v.dump());
  if (v.is_number_unsigned() && v.get<unsigned long long>() > 0x7fffffffffffffffULL)
    return failf("\"puerto\" debe ser un número entero: {} no cabe en un entero", v.dump());
  long long n = v.get<long long>();
  if (n < 1 || n > 65535) return failf("\"puerto\" debe estar entre {} y {}, trae {}", 1, 65535, n);
  return PuertoLeido{static_cast<int>(n), true};
}

Result<PuertoLeido> PuertoDesdeArchivo() {
  std::string path = RutaConfigJSON();
  if (path.empty()) return PuertoLeido{};
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  if (in) ss << in.rdbuf();
  if (!in || in.bad()) return failf("{} no se pudo leer: {}", path, std::strerror(errno));
  auto r = LeerPuertoJSON(ss.str());
  if (!r) return wrap(r.error(), path + ": ");
  return r;
}

Result<std::string> crearConfigJSONEn(const std::vector<std::string>& candidates) {
  std::string content = fmt::format("{{\"puerto\": {}}}\n", kPuertoPorDefecto);
  std::optional<Error> last;
  for (const auto& p : candidates) {
    if (p.empty()) continue;
    // Never overwrite: another process may have just written one.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      last = Error(fmt::format("open {}: {}", p, std::strerror(errno)), ErrorKind::Io);
      continue;
    }
    ::close(fd);
    auto w = writeFileMode(p, content, 0644);
    if (!w) {
      last = w.error();
      continue;
    }
    return p;
  }
  Error cause = last ? *last : Error("no hubo rutas candidatas");
  return wrap(cause, "no se pudo crear config.json en la carpeta del ejecutable ni en la de trabajo: ");
}

Result<std::string> CrearConfigJSONSiFalta() {
  if (std::string p = RutaConfigJSON(); !p.empty()) return p;
  return crearConfigJSONEn(rutasConfigJSON());
}

std::string loadOrGenerateMasterKey(bool* creada) {
  if (creada) *creada = false;
  {
    std::ifstream in(kMasterKeyPath, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      std::string key = trim(ss.str());
      if (key.size() >= 32) return key;
    }
  }
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) return fallbackMasterKey();
  std::string key;
  key.reserve(64);
  static const char* hex = "0123456789abcdef";
  for (unsigned char c : raw) {
    key += hex[c >> 4];
    key += hex[c & 15];
  }
  std::error_code ec;
  fs::create_directories("data", ec);
  (void)writeFileMode(kMasterKeyPath, key, 0600);  // failures only cost the key's persistence
  if (creada) *creada = true;
  fmt::print("⚠  MasterKey generada en {}\n", kMasterKeyPath);
  std::fflush(stdout);
  return key;
}

Result<Config> Load() {
  // config.json, created with the default port when there is none.
  if (RutaConfigJSON().empty()) {
    auto creado = crearConfigJSONEn(rutasConfigJSON());
    if (creado) {
      fmt::print("config.json creado en {} (puerto por defecto: {})\n", *creado, kPuertoPorDefecto);
    } else {
      fmt::print("AVISO: no se pudo crear config.json ({}); se usa el puerto {}\n", creado.error(),
                 kPuertoPorDefecto);
    }
    std::fflush(stdout);
  }
  // The port it carries.
  ASSIGN_OR_RETURN(PuertoLeido leido, PuertoDesdeArchivo());

  Config c;
  // Where the port came from.
  c.OrigenPuerto = leido.found ? "config.json: " + RutaConfigJSON() : "valor por defecto";
  c.MasterKey = loadOrGenerateMasterKey(&c.MasterKeyCreada);
  // The rest of the record.
  int port = leido.found ? leido.port : kPuertoPorDefecto;
  c.ServerPort = std::to_string(port);
  c.AppURL = "http://127.0.0.1:" + c.ServerPort;
  c.AIEndpoint = kAIEndpointPorDefecto;
  if (const char* pw = std::getenv("KOVRA2_ADMIN_INITIAL_PASSWORD"); pw && *pw)
    c.AdminInitialPassword = pw;
  if (const char* u = std::getenv("KOVRA2_BCV_URL"); u && *u) c.BCVURL = u;
  if (const char* ca = std::getenv("KOVRA2_CA_FILE"); ca && *ca) c.OutboundCAFile = ca;
  // The payment-link agent and the delivery gateway: off unless the
  // environment turns them on (their messages name these variables).
  auto texto = [](const char* nombre) {
    const char* v = std::getenv(nombre);
    return v ? std::string(v) : std::string();
  };
  auto encendido = [&texto](const char* nombre) {
    const std::string v = lowerAscii(trim(texto(nombre)));
    return v == "1" || v == "true";
  };
  c.SpidiEnabled = encendido("SPIDI_ENABLED");
  c.SpidiAgentURL = texto("SPIDI_AGENT_URL");
  c.SpidiTenantID = texto("SPIDI_TENANT_ID");
  c.SpidiTenantKey = texto("SPIDI_TENANT_KEY");
  c.YummyEnabled = encendido("YUMMY_ENABLED");
  c.YummyGatewayURL = texto("YUMMY_GATEWAY_URL");
  c.YummyGatewayKey = texto("YUMMY_GATEWAY_KEY");
  c.YummyCallbackSecret = texto("YUMMY_CALLBACK_SECRET");
  if (const char* u = std::getenv("KOVRA2_AI_URL"); u && *u) c.AIEndpoint = u;
  if (const char* u = std::getenv("KOVRA2_DOH_CLOUDFLARE"); u && *u) c.AIDoHCloudflare = u;
  if (const char* u = std::getenv("KOVRA2_DOH_GOOGLE"); u && *u) c.AIDoHGoogle = u;
  return c;
}

}  // namespace kovra::configs
