#include "interfaces/web/frame/middleware.h"

#include <atomic>

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/campo.h"
#include "lib/core/utf8.h"
#include "lib/http/gzip.h"
#include "lib/json/json.h"
#include "lib/http/url.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

// A request slower than this leaves a "LENTO:" line in the log.
constexpr auto kLento = std::chrono::milliseconds(500);

constexpr std::string_view kSesionVencida =
    "Su sesión venció. Vuelva a iniciar sesión; su trabajo sigue en pantalla.";

bool inRange4(const unsigned char* a, std::array<unsigned char, 4> net, int bits) {
  for (int i = 0; i < 4 && bits > 0; ++i, bits -= 8) {
    unsigned char mask = bits >= 8 ? 0xFF : static_cast<unsigned char>(0xFF << (8 - bits));
    if ((a[i] & mask) != (net[i] & mask)) return false;
  }
  return true;
}

bool lan4(const unsigned char* a) {
  return inRange4(a, {127, 0, 0, 0}, 8) || inRange4(a, {10, 0, 0, 0}, 8) ||
         inRange4(a, {172, 16, 0, 0}, 12) || inRange4(a, {192, 168, 0, 0}, 16);
}

}  // namespace

bool isLAN(std::string_view host) {
  if (host.empty() || host.size() > 64) return false;
  std::string h(host);
  unsigned char buf[16];
  if (inet_pton(AF_INET, h.c_str(), buf) == 1) return lan4(buf);
  if (inet_pton(AF_INET6, h.c_str(), buf) != 1) return false;  // also a zone suffix
  static constexpr unsigned char kLoop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(buf, kLoop, 16) == 0) return true;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(buf, kMapped, 12) == 0) return lan4(buf + 12);
  return (buf[0] & 0xFE) == 0xFC;  // fc00::/7
}

bool esPeticionXHR(const http::Request& r) {
  return r.header("X-Requested-With") == "XMLHttpRequest" ||
         r.header("Accept").find("application/json") != std::string::npos;
}

std::string safeReturnTo(std::string_view target) {
  if (target.empty() || target.front() != '/' || target.starts_with("//")) return {};
  // A backslash is read as a slash by browsers ("/\evil.example" is another
  // site), and control characters can hide one.
  for (unsigned char c : target)
    if (c == '\\' || c < 0x20 || c == 0x7F) return {};
  for (std::string_view p : {"/login", "/logout", "/setup/", "/static/", "/uploads", "/favicon"})
    if (target.starts_with(p)) return {};
  return std::string(target);
}

bool esProxyConfiado(std::string_view) {
  // The trusted-proxy lists stay empty (nothing in the system adds to them),
  // so the client address is always the connection's peer.
  return false;
}

bool puedeCorrerEnLinea(Server& s, const http::Request& r) {
  // Only anonymous "/static/" reads: they are most of the traffic and the
  // handler needs nothing but the file lookup. "/health" stays on the
  // worker pool, the path every other route takes: a probe answered there
  // also shows that the pool still takes requests.
  // Walking the chain for such a request:
  //   - gzip, no-store, security headers and the local-network check work
  //     on the request and answer in memory, as for any request;
  //   - the scope never looks the session up for a "/static/" read (a
  //     session cookie rides along on every file a logged-in browser loads;
  //     the file is the same for everyone);
  //   - the scope is the active company's pool (a pointer, no query) and its
  //     settings from the cache (a miss reads web_setting; the cache is only
  //     ever replaced, never emptied, so a hit seen here stays a hit);
  //   - "/static/" is public, so authentication and permission pass it
  //     without a query;
  //   - the audit layer writes only for POST, PUT and DELETE;
  //   - the handler answers a file from the built-in tree or the static
  //     overlay on disk (one open and one read of a local file).
  // The locks taken on the way (tenantMu, settingsMu) are never held while
  // the database is queried. An add-on layer could do anything, so with one
  // installed nothing runs inline.
  const std::string& m = r.method();
  if (m != "GET" && m != "HEAD") return false;
  const std::string& p = r.path();
  if (!p.starts_with("/static/")) return false;
  if (s.capas.addons) return false;
  const std::string code = activeTenantCode(s);
  std::shared_lock lock(s.settingsMu);
  return s.settingsByTenant.contains(code);
}

std::string duracionTexto(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  long long ns = d.count();
  std::string sign;
  if (ns < 0) {
    sign = "-";
    ns = -ns;
  }
  auto trimZeros = [](std::string s) {
    if (s.find('.') == std::string::npos) return s;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  };
  auto frac = [&](long long v, long long unit, int digits) {
    return trimZeros(fmt::format("{}.{:0{}d}", v / unit, v % unit, digits));
  };
  if (ns == 0) return "0s";
  if (ns < 1'000) return sign + fmt::format("{}ns", ns);
  if (ns < 1'000'000) return sign + frac(ns, 1'000, 3) + "µs";
  if (ns < 1'000'000'000) return sign + frac(ns, 1'000'000, 6) + "ms";
  long long secs = ns / 1'000'000'000;
  long long rest = ns % 1'000'000'000;
  std::string out = sign;
  if (secs >= 3600) out += fmt::format("{}h", secs / 3600);
  if (secs >= 60) out += fmt::format("{}m", (secs % 3600) / 60);
  out += trimZeros(fmt::format("{}.{:09d}", secs % 60, rest)) + "s";
  return out;
}

namespace {

// Whether the disk condition now on began at the single writer.
std::atomic<bool>& discoEnElEscritor() {
  static std::atomic<bool> b{false};
  return b;
}

}  // namespace

http::Handler cacheDefaultMiddleware(http::Handler next, Server* s) {
  return [next = std::move(next), s](http::Request& r, http::Response& w) {
    w.setHeader("Cache-Control", "no-store");
    auto t0 = std::chrono::steady_clock::now();
    CausasDeError causas;
    next(r, w);
    auto dt = std::chrono::steady_clock::now() - t0;
    if (dt > kLento) KLOG("LENTO: {} {} → {}", r.method(), r.path(), duracionTexto(dt));
    const int st = w.statusCode();
    // A full disk or a busy database is one condition however many requests
    // meet it: its first refusal is logged, then nothing until a save goes
    // through again, which logs how many were refused meanwhile. A fault
    // met at the single writer (its journal) is over only when the writer
    // acknowledges a command again: a save that writes the database
    // directly says nothing about the journal's disk.
    logger::Condicion& disco = logger::condicionDeDisco();
    logger::Condicion* condicion = nullptr;
    if (!causas.disco().empty()) condicion = &disco;
    else if (s != nullptr && causas.ocupada()) condicion = &s->condicionOcupada;
    bool callar = false;
    if (condicion != nullptr) {
      const auto paso = condicion->ocurre();
      if (paso.terminoAntes) registrarFinDeCondicion(condicion == &disco, *paso.terminoAntes);
      if (condicion == &disco && paso.empieza) discoEnElEscritor().store(causas.alEscritor());
      callar = !paso.empieza;
    } else if (st >= 200 && st < 300 && r.method() != "GET" && r.method() != "HEAD") {
      std::vector<logger::Condicion*> activas;
      if (!discoEnElEscritor().load() || causas.escritorAcepto()) activas.push_back(&disco);
      if (s != nullptr) activas.push_back(&s->condicionOcupada);
      for (logger::Condicion* c : activas)
        if (c->activa())
          if (auto veces = c->termina()) registrarFinDeCondicion(c == &disco, *veces);
    }
    if (st >= 500 && !callar)
      registrarError5xx(r, st,
                        condicion == nullptr ? causas.texto()
                                             : causas.texto() + " (se registra una vez mientras dure; al volver a "
                                                                "guardar se dice cuántas peticiones lo encontraron)");
    if (s != nullptr && !causas.disco().empty()) {
      const std::string cuando = now(*s);
      std::lock_guard lk(s->fallaDiscoMu);
      s->fallaDiscoMensaje = causas.disco();
      s->fallaDiscoCuando = cuando;
    }
  };
}

void registrarFinDeCondicion(bool disco, std::size_t veces) {
  KLOG("{} terminó: {} rechazo(s) mientras duró; las escrituras vuelven a guardarse",
       disco ? "la falla de disco" : "la espera de la base de datos ocupada", veces);
}

void registrarError5xx(const http::Request& r, int status, std::string_view causa) {
  KLOG("ERROR {}: {} {} (ruta {}): {}", status, r.method(), r.path(), r.pattern().empty() ? "-" : r.pattern(),
       causa.empty() ? "sin causa anotada" : causa);
}

http::Handler corsMiddleware(http::Handler next) {
  return [next = std::move(next)](http::Request& r, http::Response& w) {
    w.setHeader("X-Content-Type-Options", "nosniff");
    w.setHeader("X-Frame-Options", "SAMEORIGIN");
    // A link followed to another site does not carry the page's address
    // (its query may hold a document number or a search).
    w.setHeader("Referrer-Policy", "same-origin");
    w.setHeader("X-XSS-Protection", "1; mode=block");
    if (r.path().starts_with("/api/")) {
      w.setHeader("Access-Control-Allow-Origin", "*");
      w.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
      w.setHeader("Access-Control-Allow-Headers", "Content-Type, Authorization");
      if (r.method() == "OPTIONS") {
        w.writeHeader(200);
        return;
      }
    }
    next(r, w);
  };
}

bool esPaginaBajoAPI(std::string_view path) {
  return path == "/api/panel" || path.starts_with("/api/panel/") || path == "/api/docs";
}

void responderSinSesion(http::Request& r, http::Response& w) {
  if (esPeticionXHR(r) || (r.path().starts_with("/api/") && !esPaginaBajoAPI(r.path()))) {
    jsonError(w, kSesionVencida, 401);
    return;
  }
  const std::string& path = r.path();
  if (r.method() == "GET" && path != "/" && !path.starts_with("/home")) {
    std::string ret = path;
    if (!r.rawQuery().empty()) ret += "?" + r.rawQuery();
    if (auto safe = safeReturnTo(ret); !safe.empty()) {
      http::redirect(r, w, "/login?next=" + http::queryEscape(safe), 302);
      return;
    }
  }
  http::redirect(r, w, "/login", 302);
}

// Authentication, in the order the numbered comments follow:
//   1. the JSON API under /api/v1/ passes (it checks its own keys);
//   2. the company scope is attached; without its database the request ends;
//   3. public paths (acceso.h) pass with the scope and no session;
//   4. a live session passes its anti-forgery step;
//   5, 6. no session: 401 JSON for script code, else the login page.
http::Handler authMiddleware(Server& s, http::Handler next) {
  return [&s, next = std::move(next)](http::Request& r, http::Response& w) {
    // 1. The JSON API checks its own keys.
    if (r.path().starts_with("/api/v1/")) {
      next(r, w);
      return;
    }
    // 2. The company scope; without its database the request ends here.
    // The session it was read from serves step 4 as well.
    std::shared_ptr<const SessionData> sess;
    if (!attachScope(s, w, r, &sess)) return;
    // 3. Public paths pass with the scope and no session.
    if (esRutaPublica(r.path())) {
      next(r, w);
      return;
    }
    // 4. A live session passes its anti-forgery step.
    if (sess) {
      if (s.capas.conSesion) {
        s.capas.conSesion(s, *sess, r, w, next);
      } else {
        next(r, w);
      }
      return;
    }
    // 5, 6. No session: 401 for scripts, else back to the login page.
    responderSinSesion(r, w);
  };
}

http::Handler lanOnlyMiddleware(http::Handler next) {
  return [next = std::move(next)](http::Request& r, http::Response& w) {
    // Always the connection's peer; no forwarding header is consulted.
    const std::string& host = r.peerAddress();
    if (isLAN(host) || host == "127.0.0.1" || host == "::1") {
      next(r, w);
      return;
    }
    http::plainError(w, "Kovra2: Acceso solo permitido desde red local (LAN)", 403);
  };
}

bool necesitaCuerpo(Server& s, const http::Request& r) {
  // Whatever the chain answers for these never depends on a body:
  //   - reads, probes and files;
  //   - a path no route takes under this method (404, 405, redirect);
  //   - a request without a session cookie outside the public paths (the
  //     authentication layer turns it away).
  const std::string& m = r.method();
  if (m == "GET" || m == "HEAD" || m == "OPTIONS" || m == "TRACE") return false;
  const std::string& p = r.path();
  for (std::string_view sin : {"/static/", "/uploads/", "/health", "/favicon"})
    if (p.starts_with(sin)) return false;
  // An add-on layer may take paths the multiplexer does not know.
  if (!s.capas.addons && s.mux.find(r).kind != http::Router::Match::Kind::Found) return false;
  if (!esRutaPublica(p)) {
    auto id = r.cookie(kCookieSesion);
    if (!id || id->empty()) return false;
  }
  return true;
}

namespace {

// The first text of a JSON document (a key or a string) holding a character
// no field may hold, with its place: "cliente.nombre", "lineas[2]".
std::optional<std::pair<std::string, char32_t>> controlEnJSON(const nlohmann::json& v, const std::string& donde) {
  if (v.is_string()) {
    // The key that names the value: the last member of the place.
    const auto punto = donde.find_last_of('.');
    const std::string_view clave = punto == std::string::npos ? std::string_view(donde) : std::string_view(donde).substr(punto + 1);
    if (auto cp = caracterDeControl(v.get_ref<const std::string&>(), !campoDeUnaLinea(clave)))
      return std::pair{donde, *cp};
  } else if (v.is_object()) {
    for (const auto& [k, x] : v.items()) {
      const std::string aqui = donde.empty() ? k : donde + "." + k;
      if (auto cp = caracterDeControl(k, false)) return std::pair{aqui, *cp};
      if (auto f = controlEnJSON(x, aqui)) return f;
    }
  } else if (v.is_array()) {
    std::size_t i = 0;
    for (const auto& x : v)
      if (auto f = controlEnJSON(x, fmt::format("{}[{}]", donde, ++i))) return f;
  }
  return std::nullopt;
}

// The peers that speak their own protocol and check their own input: the
// MCP clients, the webhooks and the add-ons' channel.
bool cuerpoDeOtroProtocolo(std::string_view path) {
  return path == "/mcp" || path.starts_with("/mcp/") || path.starts_with("/webhooks/") || path.starts_with("/__addon/");
}

void rechazarControl(http::Response& w, std::string_view campo, char32_t cp) {
  jsonError(w,
            fmt::format("El campo «{}» tiene un carácter de control (U+{:04X}) que no se admite", campo,
                        static_cast<unsigned>(cp)),
            400);
}

}  // namespace

// Every form and JSON body that changes state: well-formed UTF-8, no field
// past the frame's size limit, and no character that no field may hold (the
// one text rule of lib/core/campo.h: a name or a code holds one line, with
// no tab, line break or invisible format mark; any other field may carry the
// line breaks and tabs of several lines, and each door refuses them where
// its field holds one line, and checks its own lengths and ranges).
http::Handler formularioMiddleware(http::Handler next) {
  return [next = std::move(next)](http::Request& r, http::Response& w) {
    const std::string& m = r.method();
    const bool cambia = m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE";
    const std::string tipo = r.header("Content-Type");
    if (cambia && tipo.starts_with("application/x-www-form-urlencoded")) {
      if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
      for (const auto& [nombre, valores] : r.postForm().map()) {
        bool utf8 = esUtf8Valido(nombre);
        bool largo = nombre.size() > kMaxCampoFormulario;
        for (const auto& v : valores) {
          utf8 = utf8 && esUtf8Valido(v);
          largo = largo || v.size() > kMaxCampoFormulario;
        }
        if (!utf8) return jsonError(w, kFormularioNoUTF8, 400);
        if (largo) return jsonError(w, kCampoDemasiadoLargo, 413);
        if (auto cp = caracterDeControl(nombre, false)) return rechazarControl(w, nombre, *cp);
        const bool unaLinea = campoDeUnaLinea(nombre);
        for (const auto& v : valores)
          if (auto cp = caracterDeControl(v, !unaLinea)) return rechazarControl(w, nombre, *cp);
      }
    } else if (cambia && tipo.starts_with("application/json") && !cuerpoDeOtroProtocolo(r.path())) {
      // A body that is not JSON is the route's to refuse in its own words.
      const nlohmann::json cuerpo = json::parseOrDiscarded(r.body());
      if (!cuerpo.is_discarded())
        if (auto f = controlEnJSON(cuerpo, "")) return rechazarControl(w, f->first, f->second);
    }
    next(r, w);
  };
}

http::Handler buildChain(Server& s, http::Handler inner) {
  // Built from the inside out so that a request meets the layers from the
  // outside in.
  http::Handler h = formularioMiddleware(std::move(inner));
  if (s.capas.addons) h = s.capas.addons(s, std::move(h));
  h = lanOnlyMiddleware(std::move(h));
  if (s.capas.auditoria) h = s.capas.auditoria(s, std::move(h));
  if (s.capas.permiso) h = s.capas.permiso(s, std::move(h));
  h = authMiddleware(s, std::move(h));
  h = corsMiddleware(std::move(h));
  h = cacheDefaultMiddleware(std::move(h), &s);
  if (s.config.GZipEnabled) h = http::gzipMiddleware()(std::move(h));
  return h;
}

}  // namespace kovra::web
