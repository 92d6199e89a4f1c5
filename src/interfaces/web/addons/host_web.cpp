// The add-on host inside the web server. The road of one add-on screen:
// the chain authenticates the session, lets the add-on path through the
// permission step, checks the local network, and this layer forwards the
// request to the add-on's loopback port with the session's identity in the
// "X-ERP-" headers and without its cookies. When the add-on writes, it calls
// the verb channel with its per-launch token and a user who holds a live
// session and the verb's permission; the core's verb handler does the write.
#include "interfaces/web/addons/addons.h"

#include <openssl/crypto.h>

#include <condition_variable>
#include <cstdlib>
#include <set>
#include <sstream>
#include <filesystem>

#include "interfaces/web/frame/caches.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "lib/httpclient/httpclient.h"
#include "lib/logger/logger.h"
#include "services/addons/esquema.h"
#include "services/addons/lectura.h"

namespace kovra::web {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kMaxCuerpoVerbo = 1u << 20;
// What an add-on screen may answer at most: a page, an export, a file. A
// larger answer is a fault of the add-on, refused with 502.
constexpr std::size_t kMaxRespuestaAddon = 32u << 20;

std::shared_ptr<addons::Host> hostDe(Server& s) { return s.addons ? s.addons->host : nullptr; }

// The company database as an add-on must open it: add-ons run in their own
// folders, where the configured path ("data/empresa.sqlite3", relative to
// the server's working folder) names nothing. Empty without one.
std::string rutaBDParaAddons(Server& s) {
  if (s.config.DBSQLitePath.empty()) return {};
  std::error_code ec;
  const fs::path p = fs::absolute(s.config.DBSQLitePath, ec);
  return ec ? s.config.DBSQLitePath : p.lexically_normal().string();
}

// Each distinct company database with its code, the active one first.
std::vector<std::pair<std::string, db::DB>> empresas(Server& s) {
  std::vector<std::pair<std::string, db::DB>> out;
  auto [activa, codigo] = snapshotActivo(s);
  if (activa) out.emplace_back(codigo, activa);
  for (const auto& c : TenantCodes(s)) {
    if (c.empty() || c == codigo) continue;
    db::DB d = dbForTenant(s, c);
    bool visto = !d;
    for (const auto& [k, v] : out) visto |= v == d;
    if (!visto) out.emplace_back(c, d);
  }
  return out;
}

// ---------------------------------------------------------------- proxy

bool esRutaAddon(Server& s, std::string_view path) {
  auto h = hostDe(s);
  return h && h->esRuta(path);
}

bool addonEstaApagado(Server& s, const http::Request& r, std::string_view id) {
  db::DB db = dbFor(s, r);
  auto a = addons::activoEn(db, id);
  return !a || !*a;
}

std::string addonPermsDelUsuario(Server& s, const http::Request& r, const SessionData& sess,
                                 const addons::Manifest& m) {
  const PermMap mapa = permissionMap(s, r, &sess);
  if (mapa.contains("__master") || mapa.contains("_all")) return "__master";
  std::string out;
  if (m.perms)
    for (const auto& p : *m.perms)
      if (auto it = mapa.find(p.code); it != mapa.end() && it->second) {
        if (!out.empty()) out += ',';
        out += p.code;
      }
  return out;
}

void responderCaido(http::Response& w, std::string_view id, std::string_view error) {
  KLOG("addons: {} dejó de responder en el proxy: {}", id, error);
  w.setHeader("Content-Type", "application/json; charset=utf-8");
  w.writeHeader(502);
  w.write(R"({"error":"El addon está caído. Reinícialo en Configuración → Módulos → Addons."})");
}

bool saltoDeSalto(std::string_view nombre) {
  for (std::string_view n : {"Connection", "Keep-Alive", "Transfer-Encoding", "Te", "Trailer", "Upgrade",
                             "Proxy-Connection", "Proxy-Authorization", "Host", "Content-Length"})
    if (igualSinCasoAscii(nombre, n)) return true;
  return false;
}

void addonProxyRequest(Server& s, http::Request& r, http::Response& w, const SessionData& sess,
                       const addons::Proc& p, int puerto, const std::string& destino) {
  httpclient::Peticion pet;
  pet.metodo = r.method() == "HEAD" ? "GET" : r.method();
  std::string target = destino.empty() ? r.rawPath() : destino;
  if (!r.rawQuery().empty()) target += "?" + r.rawQuery();
  pet.url = fmt::format("http://127.0.0.1:{}{}", puerto, target);
  pet.cuerpo = r.body();
  for (const auto& [k, v] : r.headers().entries()) {
    if (saltoDeSalto(k) || igualSinCasoAscii(k, "Cookie") || igualSinCasoAscii(k, "X-Csrf-Token") ||
        igualSinCasoAscii(k, "Accept-Encoding") || igualSinCasoAscii(k, "X-Forwarded-For"))
      continue;
    // The identity headers are the core's, never the browser's.
    if (k.size() >= 6 && igualSinCasoAscii(std::string_view(k).substr(0, 6), "X-ERP-")) continue;
    pet.cabeceras.emplace_back(k, v);
  }
  std::string xff = r.header("X-Forwarded-For");
  pet.cabeceras.emplace_back("X-Forwarded-For", xff.empty() ? r.peerAddress() : xff + ", " + r.peerAddress());
  pet.cabeceras.emplace_back("X-ERP-User", sess.UserID);
  pet.cabeceras.emplace_back("X-ERP-Tenant", tenantOf(s, r));
  pet.cabeceras.emplace_back("X-ERP-Perms", addonPermsDelUsuario(s, r, sess, p.manifiesto));
  // Never a path of the data folder nor the user's anti-forgery token: the
  // add-on reads through the read door with its own token, and writes
  // through the verb channel with it.
  httpclient::Opciones o;
  o.httpLoopback = true;
  o.maxRedirecciones = 0;  // the browser follows the add-on's redirects
  o.limite = std::chrono::seconds(60);
  o.limiteConexion = std::chrono::seconds(5);
  o.maxRespuesta = kMaxRespuestaAddon;
  auto res = httpclient::enviar(pet, o);
  if (!res) return responderCaido(w, p.manifiesto.id, res.error().message());
  for (const auto& [k, v] : res->cabeceras)
    if (!saltoDeSalto(k)) w.addHeader(k, v);
  w.writeHeader(res->status);
  if (r.method() != "HEAD") w.write(res->cuerpo);
}

void addonRouter(Server& s, http::Request& r, http::Response& w) {
  auto h = hostDe(s);
  // The add-on that owns the path.
  auto [proc, destino] = h ? h->resolver(r.path()) : std::pair<std::shared_ptr<addons::Proc>, std::string>{};
  if (!proc) return jsonError(w, "Esa ruta no pertenece a ningún addon instalado.", 404);
  // A copy of its process state.
  const addons::Proc p = h->copia(proc);
  const std::string& id = p.manifiesto.id;
  if (p.estado == "sin binario")
    return jsonError(w, fmt::format("El addon {} está en estado «sin binario»: compile su binario en su carpeta.", quote(id)),
                     500);
  if (p.estado != "activo")
    return jsonError(
        w, fmt::format("El addon {} está {} y no responde. Reinícialo en Configuración → Módulos → Addons.", quote(id), p.estado),
        502);
  // Refuse an add-on switched off for this company.
  if (addonEstaApagado(s, r, id))
    return jsonError(w, "El módulo está apagado para esta empresa. Enciéndalo en Configuración → Módulos.", 404);
  // A session, or back to the login.
  auto sess = sessionFromRequest(s, r);
  if (!sess) {
    w.setHeader("Location", "/login");
    w.writeHeader(302);
    return;
  }
  addonProxyRequest(s, r, w, *sess, p, p.puerto, destino);
}

// ---------------------------------------------------------------- channel

bool esLoopback(std::string_view host) { return host == "127.0.0.1" || host == "::1"; }

std::pair<std::string, std::string> addonDestinoDelPath(std::string_view path) {
  if (path.starts_with("/__addon/")) path.remove_prefix(9);
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (path.empty()) return {};
  auto b = path.find('/');
  if (b == std::string_view::npos) return {std::string(path), ""};
  std::string_view resto = path.substr(b + 1);
  return {std::string(path.substr(0, b)), std::string(resto.substr(0, resto.find('/')))};
}

void addonCanalEscritura(Server& s, http::Request& r, http::Response& w, const addons::Proc& p,
                         const std::string& verbo) {
  const std::string& id = p.manifiesto.id;
  // 1. Writes only by POST.
  if (r.method() != "POST")
    return jsonError(w, "La escritura va por POST (el verbo " + verbo + " declara db_write).", 405);
  // 2. The manifest is the lock.
  const addons::Verbo* declarado = nullptr;
  if (p.manifiesto.dbWrite)
    for (const auto& v : *p.manifiesto.dbWrite)
      if (v.verb == verbo) declarado = &v;
  if (!declarado) {
    KLOG("AVISO addons: canal: {} pidió el verbo {} y su manifiesto NO lo declara en db_write", quote(id), quote(verbo));
    return jsonError(w, fmt::format("El addon {} no declara el verbo {} en db_write: el manifiesto es el candado.",
                                    quote(id), quote(verbo)),
                     403);
  }
  // 3. Read the parameters (size and JSON checked).
  json params;
  {
    std::string error;
    if (r.body().size() > kMaxCuerpoVerbo) error = "el cuerpo supera 1 MiB";
    else {
      try {
        std::istringstream in(r.body());
        in >> params;
        if (params.is_null()) params = json::object();
        if (!params.is_object()) error = "el documento no es un objeto JSON";
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    if (!error.empty())
      return jsonError(w, "El cuerpo de la escritura no es un documento JSON válido: " + error, 400);
  }
  // 4-5.
  const std::string usuario = r.header("X-ERP-User");
  std::string empresa = r.header("X-ERP-Tenant");
  auto sess = usuario.empty() ? nullptr : s.sessions->DeUsuario(usuario);
  if (!sess) {
    KLOG("AVISO addons: canal: verbo {} de {} con usuario {} SIN sesión viva", quote(verbo), quote(id), quote(usuario));
    return jsonError(w,
                     "El usuario " + usuario + " del contexto NO tiene sesión viva en este ERP: la escritura se rechaza.",
                     403);
  }
  // 6. The company must be the session's.
  const std::string empresaSesion = tenantOfSession(s, sess.get());
  if (empresa.empty()) empresa = empresaSesion;
  if (!empresaSesion.empty() && empresa != empresaSesion) {
    KLOG("AVISO addons: canal: usuario {} (empresa {}) pidió escribir en {}: empresas distintas", quote(usuario),
         quote(empresaSesion), quote(empresa));
    return jsonError(w,
                     fmt::format("La empresa declarada por el canal ({}) no es la de la sesión del usuario ({}): rechazado.",
                                 quote(empresa), quote(empresaSesion)),
                     403);
  }
  // 7. The user's right named by the verb.
  http::Request comoUsuario = requestForSession(s, sess);
  const PermMap mapa = permissionMap(s, comoUsuario, sess.get());
  if (!mapa.contains("__master") && !mapa.contains("_all")) {
    auto it = mapa.find(declarado->perm);
    if (it == mapa.end() || !it->second) {
      KLOG("AVISO addons: canal: usuario {} sin el permiso {} que exige el verbo {}", quote(usuario),
           quote(declarado->perm), quote(verbo));
      return jsonError(w, fmt::format("El usuario no tiene el permiso {} que el manifiesto exige para {}.",
                                      quote(declarado->perm), quote(verbo)),
                       403);
    }
  }
  // 8. The add-on's business handler for the verb.
  VerboDeAddon handler;
  {
    std::lock_guard g(s.addons->mu);
    if (auto a = s.addons->acciones.find(id); a != s.addons->acciones.end())
      if (auto v = a->second.find(verbo); v != a->second.end()) handler = v->second;
  }
  if (!handler) {
    KLOG("AVISO addons: canal: el verbo {} de {} está declarado pero no tiene handler conectado", quote(verbo), quote(id));
    return jsonError(
        w, "El verbo " + verbo + " está declarado en el manifiesto pero este arranque no conectó su handler de negocio.",
        500);
  }
  // 9-10.
  const std::string peticion = "addon-" + randomHex(8);
  auto res = handler(s, p, SesionDeAddon{usuario, empresa, sess}, params);
  KLOG("addons: canal: {}/{} usuario={} empresa={} petición={} ok={} error={}", id, verbo, usuario, empresa, peticion,
       res.has_value(), res ? std::string("<nil>") : res.error().message());
  // 11. A refusal keeps its kind (conflict or error).
  if (!res) {
    if (is(res.error(), ErrorKind::Integrity) || is(res.error(), ErrorKind::UniqueViolation))
      return jsonErrorDe(w, res.error(), 409);
    return jsonErrorDe(w, res.error().withText("El handler de negocio del addon " + id + " rechazó la escritura: " + res.error().message()));
  }
  // 12. Answer with the request id and the handler's result.
  json out;
  out["status"] = 1;
  out["peticion"] = peticion;
  if (res->is_object())
    for (auto it = res->begin(); it != res->end(); ++it) out[it.key()] = it.value();
  writeJSON(w, out);
}

// The read door: GET /__addon/<id>/lectura?tabla=<t>&limite=<n>, the rows of
// one table the add-on declared in db_read and may read, from the company
// of X-ERP-Tenant (the active one without it).
void addonCanalLectura(Server& s, http::Request& r, http::Response& w, const addons::Proc& p) {
  const std::string tabla = trim(r.queryValue("tabla"));
  const std::vector<std::string> lista = addons::tablasDeLectura(p.manifiesto);
  const std::set<std::string> permitidas(lista.begin(), lista.end());
  if (!permitidas.contains(tabla)) {
    if (std::string motivo = addons::motivoTablaVedada(tabla); !motivo.empty()) return jsonError(w, motivo, 403);
    return jsonError(w,
                     fmt::format("El addon {} no declara la tabla {} en db_read: el manifiesto es el candado.",
                                 quote(p.manifiesto.id), quote(tabla)),
                     403);
  }
  const std::string limiteTexto = trim(r.queryValue("limite"));
  const int limite = limiteTexto.empty() ? 20 : static_cast<int>(enteroDeTexto(limiteTexto));
  std::string empresa = trim(r.header("X-ERP-Tenant"));
  if (empresa.empty()) empresa = activeTenantCode(s);
  const db::DB base = dbFor(s, requestForTenant(s, empresa));
  if (!base) return jsonError(w, fmt::format("La empresa {} no está abierta en este ERP.", quote(empresa)), 404);
  auto leida = addons::leerTablaDeAddon(base, tabla, permitidas, limite);
  if (!leida) return jsonErrorDe(w, leida.error());
  writeJSON(w, json{{"tabla", tabla}, {"columnas", leida->columnas}, {"filas", leida->filas}});
}

void addonCanal(Server& s, http::Request& r, http::Response& w) {
  // 1. Only from loopback.
  if (!esLoopback(r.peerAddress()))
    return jsonError(w, "El canal de addons solo acepta peticiones desde loopback.", 403);
  // 2. The add-on's token is required.
  const std::string token = r.header("X-ERP-Addon-Token");
  if (token.empty()) return jsonError(w, "Falta el token del addon (header X-ERP-Addon-Token).", 403);
  // 3. The add-on id and the verb from the path.
  auto [id, verbo] = addonDestinoDelPath(r.path());
  if (id.empty()) return jsonError(w, "La llamada al canal no trae el id del addon.", 404);
  // 4. The add-on loaded in this start-up.
  auto h = hostDe(s);
  auto proc = h ? h->buscar(id) : nullptr;
  if (!proc) return jsonError(w, "No hay un addon con id " + id + " cargado en este arranque.", 404);
  const addons::Proc p = h->copia(proc);
  // 5. Compared in constant time: the token is the add-on's only credential.
  if (p.token.empty() || p.token.size() != token.size() ||
      CRYPTO_memcmp(p.token.data(), token.data(), token.size()) != 0)
    return jsonError(w, "El token no es el de esta sesión del addon.", 403);
  // 6. Ping and reads.
  if (verbo == "ping") return writeJSON(w, json{{"status", 1}, {"core", std::string(addons::kVersionNucleo)}, {"fase", 3}});
  if (verbo == "lectura") return addonCanalLectura(s, r, w, p);
  // 7. Writes.
  addonCanalEscritura(s, r, w, p, verbo);
}

// ---------------------------------------------------------------- start-up

void registrarRutasAddon(Server& s) {
  if (!hostDe(s)) return;
  ruta(s, "/mod", addonRouter);
  ruta(s, "/mod/", addonRouter);
  s.addons->host->publicarRutas();
  ruta(s, "/__addon/{id}/{verb}", addonCanal);
}

long entornoNumero(const char* nombre, long porDefecto) {
  const char* v = std::getenv(nombre);
  if (!v || !*v) return porDefecto;
  const EnteroInicial n = enteroInicial(v);
  return (v[n.fin] == '\0' && n.valor > 0) ? n.valor : porDefecto;
}

}  // namespace

void addonVerboRegistrar(Server& s, std::string_view id, std::string_view verbo, VerboDeAddon h) {
  if (!s.addons || id.empty() || verbo.empty() || !h) return;
  std::lock_guard g(s.addons->mu);
  s.addons->acciones[std::string(id)][std::string(verbo)] = std::move(h);
}

void encolarEventoAddonTx(Server& s, db::Executor& tx, std::string_view evento, std::string_view empresa,
                          const nlohmann::json& payload) {
  if (auto h = hostDe(s)) h->hookEncolarEn(tx, evento, empresa, payload);
}

void addonsIniciar(Server& s) {
  // The add-ons folder (ADDONS_DIR or "addons").
  const char* env = std::getenv("ADDONS_DIR");
  const std::string dir = env && *env ? env : "addons";
  // Create it when missing.
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) {
      KLOG("AVISO addons: la carpeta {} no existe y no se pudo crear: {}; este arranque va sin addons externos",
           quote(dir), ec.message());
      return;
    }
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec, ec);
    KLOG("addons: carpeta {} no existía y fue creada (vacía): los addons externos se despliegan ahí", quote(dir));
  }
  // The host's environment: companies, control database.
  addons::Entorno e;
  e.empresas = [&s] { return empresas(s); };
  e.control = [&s]() -> db::DB {
    auto c = controlStore(s);
    return c ? *c : nullptr;
  };
  e.invalidarMenu = [] { invalidarCacheMenu(); };
  e.puertoNucleo = s.config.ServerPort;
  e.rutaBD = rutaBDParaAddons(s);
  auto h = std::make_shared<addons::Host>(dir, std::move(e));
  h->ahora = [&s] { return ahora(s); };
  // Both loops tick every 30 s; a test run may shorten the period.
  h->ciclo = std::chrono::milliseconds(entornoNumero("KOVRA2_ADDONS_CICLO_MS", 30000));
  // The core's own routes, as registered so far: an add-on route that would
  // take a path of theirs is not published (the add-on stays reachable
  // under /mod/).
  std::vector<std::string> nucleo;
  for (auto p : s.mux.patterns()) {
    if (auto b = p.find(' '); b != std::string::npos) p = p.substr(b + 1);
    nucleo.push_back(p);
  }
  h->esRutaNucleo = [nucleo = std::move(nucleo)](std::string_view r) {
    for (const auto& p : nucleo) {
      if (p == "/" || p.empty()) continue;
      if (p == r || (p.starts_with(r) && p.size() > r.size() && p[r.size()] == '/')) return true;
      if (p.ends_with('/') && r.starts_with(p)) return true;
    }
    return false;
  };
  s.addons = std::make_shared<AddonHost>();
  s.addons->host = h;
  auto clave = addons::clavePublica(dir);
  if (!clave) KLOG("AVISO addons: sin addons/pubkey.ed25519: los manifiestos NO se verifican en este arranque");
  const char* u = std::getenv("ADDONS_UNSIGNED");
  const bool sinFirma = u && std::string_view(u) == "1";
  if (sinFirma)
    KLOG("AVISO addons: modo ADDONS_UNSIGNED con verificación en firme; los manifiestos SIN firma cargan con marca "
         "«sin verificar»");
  h->cargarClaveYModo(clave, sinFirma);
  // First scan of the folder.
  h->reescanear();
  h->crearTablaHooks();
  // The chain's layer and the routes.
  s.capas.esRutaAddon = [](Server& sv, std::string_view path) { return esRutaAddon(sv, path); };
  s.capas.addons = [](Server& sv, http::Handler next) -> http::Handler {
    return [&sv, next = std::move(next)](http::Request& r, http::Response& w) {
      if (esRutaAddon(sv, r.path())) return addonRouter(sv, r, w);
      next(r, w);
    };
  };
  registrarRutasAddon(s);
  registrarVerbosDemo(s);
  addonModuloMemoVerbos(s);
  // The two loops; the third kills every child when the server stops.
  startLoop(s, [h](std::stop_token st) { h->vigilarHooks(st); });
  startLoop(s, [h](std::stop_token st) { h->vigilarSalud(st); });
  startLoop(s, [h](std::stop_token st) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock l(m);
    cv.wait(l, st, [] { return false; });
    h->detenerTodos();
  });
}

}  // namespace kovra::web
