// The map is authoritative: a row that cannot be written leaves the session
// working from memory; the table only brings sessions back after a restart.
// Renewal never changes a record in place — it puts a copy with the new
// expiry into the map — so a record read by another request keeps its
// expiry underneath it. The token is the one field set in place, under
// tokMu_.
#include "interfaces/web/frame/sessions.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include <openssl/evp.h>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/core/localtime.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

constexpr std::string_view kUpsert =
    "INSERT INTO web_sessions (id, user_id, username, fullname, user_level, image, tenant_code, is_agent, "
    "csrf_token, expires_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON DUPLICATE KEY UPDATE user_id = VALUES(user_id), username = VALUES(username), "
    "fullname = VALUES(fullname), user_level = VALUES(user_level), image = VALUES(image), "
    "tenant_code = VALUES(tenant_code), is_agent = VALUES(is_agent), csrf_token = VALUES(csrf_token), "
    "expires_at = VALUES(expires_at)";

}  // namespace

std::string textoExpira(std::chrono::system_clock::time_point t) { return fechaHoraLocal(t); }

std::optional<std::chrono::system_clock::time_point> leerFechaHoraLocal(std::string_view text) {
  std::string t = trim(text, kBlancosLinea);
  if (t.size() != 19) return std::nullopt;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    bool sep = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
    char want = i == 10 ? ' ' : (i == 13 || i == 16 ? ':' : '-');
    if (sep ? c != want : (c < '0' || c > '9')) return std::nullopt;
  }
  std::tm tm{};
  // Every field is digits (checked above), so each reads.
  auto campo = [&](std::size_t desde, std::size_t largo) {
    return static_cast<int>(enteroExacto(std::string_view(t).substr(desde, largo)).value_or(0));
  };
  tm.tm_year = campo(0, 4) - 1900;
  tm.tm_mon = campo(5, 2) - 1;
  tm.tm_mday = campo(8, 2);
  tm.tm_hour = campo(11, 2);
  tm.tm_min = campo(14, 2);
  tm.tm_sec = campo(17, 2);
  tm.tm_isdst = -1;
  std::tm check = tm;
  std::time_t tt = std::mktime(&tm);
  if (tt == static_cast<std::time_t>(-1)) return std::nullopt;
  // mktime normalises out-of-range fields ("2026-02-30"); such a text is
  // not a date-time this table writes.
  if (tm.tm_mday != check.tm_mday || tm.tm_mon != check.tm_mon) return std::nullopt;
  return std::chrono::system_clock::from_time_t(tt);
}

SessionStore::SessionStore(Reloj reloj, RelojMonotono mono) : reloj_(std::move(reloj)), mono_(std::move(mono)) {
  if (!reloj_) mono_ = [] { return std::chrono::steady_clock::now(); };
}
SessionStore::~SessionStore() = default;

std::chrono::system_clock::time_point SessionStore::ahora() {
  const auto pared = reloj_ ? reloj_() : std::chrono::system_clock::now();
  if (!mono_) return pared;
  const auto mono = mono_();
  std::chrono::system_clock::duration salto{};
  {
    std::lock_guard lk(saltoMu_);
    if (visto_) {
      const auto esperada =
          paredVista_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(mono - monoVista_);
      const auto d = pared - esperada;
      if (d > kSaltoDeReloj || d < -kSaltoDeReloj) salto = d;
    }
    visto_ = true;
    paredVista_ = pared;
    monoVista_ = mono;
  }
  if (salto != std::chrono::system_clock::duration{}) correrVencimientos(salto, pared);
  return pared;
}

namespace {

std::string duracionDeSalto(std::chrono::system_clock::duration d) {
  const auto min = std::chrono::duration_cast<std::chrono::minutes>(d < d.zero() ? -d : d).count();
  if (min >= 24 * 60) return fmt::format("{} d {} h {} min", min / (24 * 60), min / 60 % 24, min % 60);
  return fmt::format("{} h {} min", min / 60, min % 60);
}

}  // namespace

void SessionStore::correrVencimientos(std::chrono::system_clock::duration salto,
                                      std::chrono::system_clock::time_point ahora) {
  const auto segundos = std::chrono::duration_cast<std::chrono::seconds>(salto).count();
  // What the jump means beyond the sessions: documents are dated by this
  // clock, and a fiscal series refuses a date before its last document's.
  const std::string de = localDateTime(ahora - salto), a = localDateTime(ahora);
  if (salto > salto.zero())
    KLOG("RELOJ: la hora del sistema saltó {} hacia adelante (de {} a {}), o el equipo estuvo suspendido: cada sesión "
         "conserva el tiempo que le quedaba y lo que se registre desde ahora lleva la fecha nueva; si no es la "
         "correcta, corrija la fecha del servidor",
         duracionDeSalto(salto), de, a);
  else
    KLOG("RELOJ: la hora del sistema retrocedió {} (de {} a {}): cada sesión conserva el tiempo que le quedaba; los "
         "documentos fiscales con fecha anterior a la del último emitido de su serie se rechazan hasta que se "
         "corrija la fecha del servidor",
         duracionDeSalto(salto), de, a);
  {
    std::unique_lock lock(mu_);
    std::lock_guard tl(tokMu_);
    for (auto& kv : sessions_) {
      auto copia = std::make_shared<SessionData>(*kv.second);
      copia->ExpiresAt += salto;
      kv.second = copia;
    }
  }
  // The rows too, so sessions brought back after a restart agree.
  if (auto pool = database())
    (void)pool->exec("UPDATE web_sessions SET expires_at = datetime(expires_at, ?) WHERE expires_at <> ''",
                     {fmt::format("{:+} seconds", segundos)});
}

std::string SessionStore::claveDeTabla(std::string_view id) { return sha256Hex(id); }

void SessionStore::SetDB(db::DB db) {
  std::lock_guard lock(muDB_);
  db_ = std::move(db);
}

db::DB SessionStore::database() const {
  std::lock_guard lock(muDB_);
  return db_;
}

std::string SessionStore::tokenOf(const SessionData& sess) const {
  std::lock_guard lock(tokMu_);
  return sess.CSRFToken;
}

std::string SessionStore::setTokenIfEmpty(const SessionData& sess, const std::string& token) {
  std::lock_guard lock(tokMu_);
  // Every record this store hands out was made as a non-const SessionData,
  // so writing its token is sound; a record of another origin never gets here
  // (requests built for background work carry their session in the scope
  // and pass no anti-forgery step).
  auto& rec = const_cast<SessionData&>(sess);
  if (rec.CSRFToken.empty()) rec.CSRFToken = token;
  return rec.CSRFToken;
}

void SessionStore::persist(std::string_view id, const SessionData& sess) {
  auto pool = database();
  if (!pool) return;
  std::string expira;
  if (sess.ExpiresAt != std::chrono::system_clock::time_point{}) expira = textoExpira(sess.ExpiresAt);
  // The map stays authoritative: a failed write is not an error of the
  // request.
  (void)pool->exec(kUpsert, {claveDeTabla(id), sess.UserID, sess.Username, sess.Fullname, sess.UserLevel,
                             sess.Image, sess.TenantCode, sess.IsAgent ? 1 : 0, tokenOf(sess), expira,
                             fechaHoraLocal(ahora())});
}

std::shared_ptr<SessionData> SessionStore::load(std::string_view id) {
  auto pool = database();
  if (!pool) return nullptr;
  auto row = pool->queryRow(
      "SELECT user_id, username, fullname, user_level, image, tenant_code, is_agent, csrf_token, expires_at "
      "FROM web_sessions WHERE id = ?",
      {claveDeTabla(id)});
  if (!row || !*row) return nullptr;
  const db::Row& f = **row;
  auto expira = leerFechaHoraLocal(f[8].text());
  if (!expira) return nullptr;
  auto s = std::make_shared<SessionData>();
  s->UserID = f[0].text();
  s->Username = f[1].text();
  s->Fullname = f[2].text();
  s->UserLevel = f[3].text();
  s->Image = f[4].text();
  s->TenantCode = f[5].text();
  s->IsAgent = f[6].integer() == 1;
  s->CSRFToken = f[7].text();
  s->ExpiresAt = *expira;
  return s;
}

Result<std::string> SessionStore::Create(const SessionData& sess) {
  std::string id = randomHex(32);
  if (id.size() != 64) return fail("no se pudo generar el identificador de la sesión");
  auto rec = std::make_shared<SessionData>(sess);
  rec->txAmbiental = nullptr;
  // The clock first, as Get does: a jump found now moves the sessions
  // already there, not the one being born. A login whose expiry was worked
  // out before a jump back (or across it) would be born expired: it gets a
  // full lifetime from now instead.
  const auto t = ahora();
  if (!(rec->ExpiresAt > t)) rec->ExpiresAt = t + kDuracionSesion;
  {
    std::unique_lock lock(mu_);
    sessions_[id] = rec;
  }
  persist(id, *rec);
  return id;
}

std::shared_ptr<const SessionData> SessionStore::Get(std::string_view id) {
  if (id.empty()) return nullptr;
  // The clock first: a jump it finds moves the records read below.
  const auto t = ahora();
  std::shared_ptr<SessionData> rec;
  {
    std::shared_lock lock(mu_);
    if (auto it = sessions_.find(id); it != sessions_.end()) rec = it->second;
  }
  if (!rec) {
    rec = load(id);
    if (!rec) return nullptr;
    std::unique_lock lock(mu_);
    // Two first looks after a restart may both load; the first stored wins
    // so every request shares one record (and one token).
    auto [it, inserted] = sessions_.try_emplace(std::string(id), rec);
    rec = it->second;
  }
  // Valid up to and including the expiry instant.
  if (rec->ExpiresAt < t) {
    Delete(id);
    return nullptr;
  }
  return rec;
}

std::shared_ptr<const SessionData> SessionStore::DeUsuario(std::string_view userID) {
  auto t = ahora();
  std::shared_ptr<const SessionData> best;
  std::shared_lock lock(mu_);
  for (const auto& [id, rec] : sessions_) {
    if (rec->UserID != userID || !(rec->ExpiresAt > t)) continue;
    if (!best || rec->ExpiresAt > best->ExpiresAt) best = rec;
  }
  return best;
}

void SessionStore::Update(std::string_view id, const SessionData& sess) {
  auto rec = std::make_shared<SessionData>(sess);
  rec->txAmbiental = nullptr;
  {
    std::unique_lock lock(mu_);
    sessions_[std::string(id)] = rec;
  }
  persist(id, *rec);
}

void SessionStore::Touch(std::string_view id, std::chrono::system_clock::time_point expires) {
  std::shared_ptr<SessionData> copia;
  {
    std::unique_lock lock(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    {
      std::lock_guard tl(tokMu_);
      copia = std::make_shared<SessionData>(*it->second);
    }
    copia->ExpiresAt = expires;
    it->second = copia;
  }
  persist(id, *copia);
}

void SessionStore::TouchSliding(std::string_view id, std::chrono::system_clock::duration period) {
  if (id.empty()) return;
  const auto t = ahora();
  std::chrono::system_clock::time_point expira;
  {
    std::shared_lock lock(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    expira = it->second->ExpiresAt;
  }
  if (expira - t <= period / 2) Touch(id, t + period);
}

void SessionStore::Delete(std::string_view id) {
  {
    std::unique_lock lock(mu_);
    if (auto it = sessions_.find(id); it != sessions_.end()) sessions_.erase(it);
  }
  if (auto pool = database()) (void)pool->exec("DELETE FROM web_sessions WHERE id = ?", {claveDeTabla(id)});
}

int SessionStore::DeleteByUser(std::string_view userID) {
  if (trim(userID, kBlancosLinea).empty()) return 0;
  int enMemoria = 0;
  {
    std::unique_lock lock(mu_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (it->second->UserID == userID) {
        it = sessions_.erase(it);
        ++enMemoria;
      } else {
        ++it;
      }
    }
  }
  auto pool = database();
  if (!pool) return enMemoria;
  auto r = pool->exec("DELETE FROM web_sessions WHERE user_id = ?", {userID});
  if (!r) return enMemoria;
  return std::max<int>(enMemoria, static_cast<int>(r->rowsAffected));
}

void SessionStore::purgeExpired() {
  auto t = ahora();
  {
    std::unique_lock lock(mu_);
    std::erase_if(sessions_, [t](const auto& kv) { return kv.second->ExpiresAt < t; });
  }
  if (auto pool = database()) {
    // The fixed-width text orders like the time it writes.
    (void)pool->exec("DELETE FROM web_sessions WHERE expires_at <> '' AND expires_at < ?", {textoExpira(t)});
  }
}

void SessionStore::runJanitor(std::stop_token stop, std::chrono::system_clock::duration every) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  while (!stop.stop_requested()) {
    if (cv.wait_for(lock, stop, every, [] { return false; }) || stop.stop_requested()) break;
    lock.unlock();
    purgeExpired();
    lock.lock();
  }
}

void StartJanitor(Server& s) {
  auto store = s.sessions;
  if (!store) return;
  startLoop(s, [store](std::stop_token st) { store->runJanitor(st); });
}

std::shared_ptr<const SessionData> sessionFromRequest(Server& s, const http::Request* r) {
  if (r == nullptr) return nullptr;
  if (auto sc = scopeOf(r); sc && sc->sess) return sc->sess;
  if (!s.sessions) return nullptr;
  auto id = r->cookie(kCookieSesion);
  if (!id || id->empty()) return nullptr;
  auto sess = s.sessions->Get(*id);
  if (sess) s.sessions->TouchSliding(*id, kDuracionSesion);
  return sess;
}

std::string usuarioActuante(Server& s, const http::Request& r) {
  auto sess = sessionFromRequest(s, r);
  return sess && !sess->UserID.empty() ? sess->UserID : "1";
}

bool galletaSegura(const Server& s) {
  if (!trim(s.config.TLSCertFile, kBlancosLinea).empty()) return true;
  std::string url = trim(s.config.AppURL, kBlancosLinea);
  for (auto& c : url) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return url.starts_with("https");
}

void escribirGalletaSesion(Server& s, http::Response& w, std::string_view id, int maxAge) {
  http::Cookie c;
  c.name = std::string(kCookieSesion);
  c.value = std::string(id);
  c.path = "/";
  c.httpOnly = true;
  c.sameSite = http::SameSite::Lax;
  c.maxAge = maxAge;
  // The server speaks plain HTTP only, so a request never arrives over TLS
  // itself; a TLS front is announced by the configuration.
  c.secure = galletaSegura(s);
  http::setCookie(w, c);
}

}  // namespace kovra::web
