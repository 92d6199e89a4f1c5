// Outgoing hooks: one queue row per subscribed add-on, in the database so
// that an event raised before a restart is delivered after it. Row states:
// "pending" → "sent" | "pending" again with a later `proximo` (attempts 1
// to 7) | "failed" (the eighth) | "descartado" (add-on not loaded and
// running, or no longer subscribed). The final states never change.
#include "services/addons/host.h"

#include <nlohmann/json.hpp>

#include "lib/httpclient/httpclient.h"
#include "lib/logger/logger.h"
#include "services/addons/esquema.h"

namespace kovra::addons {

namespace {

constexpr std::size_t kMaxPayload = 262144;
constexpr std::int64_t kMaxIntentos = 8;

std::string selloDe(std::chrono::system_clock::time_point t) {
  const auto tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

Status entregarReal(const std::string& evento, const std::string& payload, const std::string& empresa,
                    const std::string& token, int puerto) {
  httpclient::Peticion p;
  p.metodo = "POST";
  p.url = fmt::format("http://127.0.0.1:{}/hooks/{}", puerto, evento);
  p.cuerpo = payload;
  p.cabeceras = {{"Content-Type", "application/json; charset=utf-8"},
                 {"X-ERP-Addon-Token", token},
                 {"X-ERP-Tenant", empresa}};
  httpclient::Opciones o;
  o.limite = std::chrono::seconds(10);
  o.httpLoopback = true;
  o.maxRedirecciones = 0;
  o.maxRespuesta = 64 * 1024;
  o.cortarRespuesta = true;  // the answer's body is not read
  auto r = httpclient::enviar(p, o);
  if (!r) return std::unexpected(r.error());
  if (r->status < 200 || r->status > 299) return failf("el addon respondió {} al hook", r->status);
  return {};
}

}  // namespace

std::chrono::seconds esperaHook(std::int64_t n) {
  return std::chrono::seconds(60LL << std::min<std::int64_t>(n - 1, 5));
}

void Host::crearTablaHooks() {
  db::DB db = entorno_.control ? entorno_.control() : nullptr;
  if (!db) {
    KLOG("AVISO addons: sin base de control para la cola de hooks: sin base de datos");
    return;
  }
  auto r = db->exec(
      "CREATE TABLE IF NOT EXISTS addon_hook_out ("
      "id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "addon_id VARCHAR(64) NOT NULL, "
      "evento VARCHAR(100) NOT NULL, "
      "empresa VARCHAR(64) NOT NULL DEFAULT '', "
      "payload_json TEXT, "
      "intentos INTEGER NOT NULL DEFAULT 0, "
      "status VARCHAR(12) NOT NULL DEFAULT 'pending', "
      "ultimo_error VARCHAR(500) NOT NULL DEFAULT '', "
      "proximo VARCHAR(32) NOT NULL DEFAULT '', "
      "creado VARCHAR(32) NOT NULL DEFAULT '', "
      "enviado VARCHAR(32) NOT NULL DEFAULT '')");
  if (!r)
    KLOG("AVISO addons: cola de hooks no creada (hooks_out quedan sin entrega): {}", r.error().message());
  else
    KLOG("addons: cola de hooks_out lista en la base de control");
}

void Host::hookEncolar(std::string_view evento, std::string_view empresa, const nlohmann::json& payload) {
  // 1. The control database.
  db::DB db = entorno_.control ? entorno_.control() : nullptr;
  if (!db) {
    KLOG("AVISO addons: hook {} sin cola (sin base de control): sin base de datos", quote(evento));
    return;
  }
  hookEncolarEn(*db, evento, empresa, payload);
}

void Host::hookEncolarEn(db::Executor& q, std::string_view evento, std::string_view empresa,
                         const nlohmann::json& payload) {
  // 2. Whatever the add-on's state: a down add-on's row is discarded at
  // delivery, not lost silently here.
  std::vector<std::string> ids;
  if (auto subs = suscripciones_.load())
    if (auto it = subs->find(std::string(evento)); it != subs->end()) ids = it->second;
  // 3. No add-on listens.
  if (ids.empty()) return;
  // 4. The payload as text.
  std::string texto;
  try {
    texto = payload.dump();
  } catch (const std::exception&) {
    KLOG("AVISO addons: hook {} con payload inválido o demasiado grande ({} bytes): se descarta", quote(evento), 0);
    return;
  }
  if (texto.size() > kMaxPayload) {
    KLOG("AVISO addons: hook {} con payload inválido o demasiado grande ({} bytes): se descarta", quote(evento),
         texto.size());
    return;
  }
  // 5. One queued row per add-on.
  const std::string s = sello();
  for (const auto& id : ids) {
    auto r = q.exec(
        "INSERT INTO addon_hook_out (addon_id, evento, empresa, payload_json, status, creado, proximo) "
        "VALUES (?, ?, ?, ?, 'pending', ?, ?)",
        {id, evento, empresa, texto, s, s});
    if (!r) KLOG("AVISO addons: no se pudo encolar {} para {}: {}", quote(evento), id, r.error().message());
  }
}

void Host::entregarPendientes() {
  db::DB db = entorno_.control ? entorno_.control() : nullptr;
  if (!db) return;
  const std::string ahoraS = sello();
  std::vector<FilaHook> filas;
  auto st = db->forEach(
      "SELECT id, addon_id, evento, empresa, IFNULL(payload_json, '') AS payload, intentos FROM addon_hook_out "
      "WHERE status = 'pending' AND proximo <= ? ORDER BY id LIMIT 10",
      {ahoraS}, [&](const db::Row& r) {
        filas.push_back(FilaHook{r["id"].integer(), r["addon_id"].text(), r["evento"].text(), r["empresa"].text(),
                                 r["payload"].text(), r["intentos"].integer()});
        return true;
      });
  if (!st) return;
  for (const auto& f : filas) entregarFila(db, f);
}

void Host::entregarFila(const db::DB& db, const FilaHook& f) {
  // 1. Whether the add-on can take it, and where.
  bool puede = false;
  int puerto = 0;
  std::string token;
  {
    std::lock_guard g(mu_);
    if (auto it = progs_.find(f.addonID); it != progs_.end()) {
      const Proc& p = *it->second;
      bool suscrito = false;
      if (p.manifiesto.hooksOut)
        for (const auto& h : *p.manifiesto.hooksOut) suscrito |= h == f.evento;
      if (suscrito && p.estado == "activo") {
        puede = true;
        puerto = p.puerto;
        token = p.token;
      }
    }
  }
  // 2. An add-on gone discards it.
  if (!puede) {
    auto r = db->exec("UPDATE addon_hook_out SET status = 'descartado', ultimo_error = ? WHERE id = ?",
                      {"el addon " + f.addonID + " ya no está cargado y activo en este arranque", f.id});
    if (!r) KLOG("AVISO addons: fila de hook {} sin marcar: {}", f.id, r.error().message());
    return;
  }
  // 3. Deliver it.
  auto st = entregar ? entregar(f.evento, f.payload, f.empresa, token, puerto)
                     : entregarReal(f.evento, f.payload, f.empresa, token, puerto);
  // 4. When to retry.
  std::string s;
  std::chrono::system_clock::time_point luego;
  {
    std::lock_guard g(mu_);
    s = sello();
    luego = ahoraDe();
  }
  const std::int64_t n = f.intentos + 1;
  // 5. Sent.
  if (st) {
    auto r = db->exec(
        "UPDATE addon_hook_out SET status = 'sent', intentos = ?, enviado = ?, ultimo_error = '' WHERE id = ?",
        {n, s, f.id});
    if (!r) KLOG("AVISO addons: hook entregado pero fila {} sin marcar: {}", f.id, r.error().message());
    return;
  }
  const std::string error = cortarBytes(st.error().message(), 500);
  // 6. Failed for good after the last try.
  if (n >= kMaxIntentos) {
    auto r = db->exec("UPDATE addon_hook_out SET status = 'failed', intentos = ?, ultimo_error = ? WHERE id = ?",
                      {n, error, f.id});
    if (!r) KLOG("AVISO addons: fila de hook {} caída en 'failed': {}", f.id, r.error().message());
    return;
  }
  // 7. Retry later, waiting longer each time.
  auto r = db->exec("UPDATE addon_hook_out SET intentos = ?, ultimo_error = ?, proximo = ? WHERE id = ?",
                    {n, error, selloDe(luego + esperaHook(n)), f.id});
  if (!r) KLOG("AVISO addons: fila de hook {} sin poder reprogramarse: {}", f.id, r.error().message());
}

std::vector<nlohmann::json> Host::historiaHooks(int limite) const {
  std::vector<nlohmann::json> out;
  if (limite <= 0) return out;
  db::DB db = entorno_.control ? entorno_.control() : nullptr;
  if (!db) return out;
  auto st = db->forEach(
      "SELECT id, evento, addon_id, empresa, status, intentos, IFNULL(ultimo_error, '') AS e, creado, "
      "IFNULL(enviado, '') AS enviado FROM addon_hook_out ORDER BY id DESC LIMIT ?",
      {limite}, [&](const db::Row& r) {
        nlohmann::json o;
        o["id"] = r["id"].integer();
        o["evento"] = r["evento"].text();
        o["addon"] = r["addon_id"].text();
        o["empresa"] = r["empresa"].text();
        o["status"] = r["status"].text();
        o["intentos"] = r["intentos"].integer();
        o["error"] = r["e"].text();
        o["creado"] = r["creado"].text();
        o["enviado"] = r["enviado"].text();
        out.push_back(std::move(o));
        return true;
      });
  if (!st) return {};
  return out;
}

}  // namespace kovra::addons
