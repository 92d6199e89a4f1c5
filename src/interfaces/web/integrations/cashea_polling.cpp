// The buy-now-pay-later status poller. Every open Cashea session ("pending"
// or "active") is moved forward by its age: younger than 14 whole days it is
// "active"; from 14 days on it is "completed" and every instalment of it is
// "paid". Nothing leaves the system; the poller only changes `status` and
// `updated_at` of rows that the sale wrote, and only while the fiscal
// switch "cashhea_enabled" reads exactly "1".
//
// Invariant: a session's new status and its instalments' statuses are
// written in one transaction. A check whose instalment update fails leaves
// the session as it was, so the next run checks it again; otherwise a
// "completed" session would never be read again and its instalments would
// stay unpaid for good.
#include "interfaces/web/integrations/integrations.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

using Sis = std::chrono::system_clock;

// A run every 30 seconds; KOVRA2_CASHEA_CICLO_MS shortens it for tests.
std::chrono::milliseconds intervalo() {
  if (const char* v = std::getenv("KOVRA2_CASHEA_CICLO_MS"); v && *v) {
    const EnteroInicial ms = enteroInicial(v);
    if (v[ms.fin] == '\0' && ms.valor >= 50 && ms.valor <= 3'600'000) return std::chrono::milliseconds(ms.valor);
  }
  return std::chrono::seconds(30);
}
// At most this many checks of one run at once: each holds a connection of
// the pool (25 in all) while it writes.
constexpr std::size_t kCupos = 10;
constexpr int kDiasLimite = 14;

struct casheaSesion {
  std::int64_t ID = 0;
  std::string SessionID;
  std::string ClientPhone;
  double SaleAmount = 0;
  double DownPayment = 0;
  int Installments = 0;
  std::string Status;
  Sis::time_point CreatedAt;
};

// A stored local date-time ("2026-01-02 10:00:00", or as the reader gives
// date columns, "2026-01-02T10:00:00Z") as an instant of the local zone.
std::optional<Sis::time_point> instanteLocal(std::string_view t) {
  std::tm tm{};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  char sep = 0;
  const std::string s = trim(t);
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &sep, &h, &mi, &se) != 7) return std::nullopt;
  if (sep != ' ' && sep != 'T') return std::nullopt;
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  tm.tm_isdst = -1;
  const std::time_t tt = std::mktime(&tm);
  if (tt == static_cast<std::time_t>(-1)) return std::nullopt;
  return Sis::from_time_t(tt);
}

bool casheaModuloEncendido(Server& s) {
  if (!s.db) return false;
  auto v = s.db->scalar("SELECT value FROM fiscal_setting WHERE `key` = 'cashhea_enabled'");
  return v && *v && !(**v).isNull() && (**v).text() == "1";
}

nlohmann::json callCasheaAPI(const casheaSesion& ses, Sis::time_point ahora) {
  return nlohmann::json{{"status", casheaEstadoPorEdad(ses.CreatedAt, ahora)}};
}

struct CuotaCambiada {
  std::int64_t numero;
  std::string estado;
};

// The instalment rule inside the check's transaction. False when a read or
// an update failed (the lines are logged and the caller rolls back).
bool updateCasheaInstallments(db::Tx& tx, std::int64_t sesionID, const nlohmann::json& resultado,
                              const std::string& ahora, std::vector<CuotaCambiada>& cambiadas, int& pagadas,
                              int& pendientes) {
  // The session's instalments.
  auto filas = tx.query(
      "SELECT id, installment_number, due_date, status, amount FROM cashhea_installment "
      "WHERE cashhea_session_id = ? ORDER BY installment_number",
      {sesionID});
  if (!filas) {
    KLOG("⚠️  Error consultando cuotas: {}", filas.error());
    return false;
  }
  const auto* st = resultado.contains("status") ? &resultado["status"] : nullptr;
  const std::string dicho = st && st->is_string() ? st->get<std::string>() : std::string();
  for (const auto& f : *filas) {
    // Each one's new state.
    const std::string actual = f["status"].text();
    std::string objetivo = actual;
    if (dicho == "failed") objetivo = "failed";
    else if (dicho == "completed") objetivo = "paid";
    // Store a change.
    if (objetivo != actual) {
      auto up = tx.exec("UPDATE cashhea_installment SET status = ?, updated_at = ? WHERE id = ?",
                        {objetivo, ahora, f["id"].integer()});
      if (!up) {
        KLOG("⚠️  Error actualizando cuota {}: {}", f["id"].integer(), up.error());
        return false;
      }
      cambiadas.push_back({f["installment_number"].integer(), objetivo});
    }
    (objetivo == "paid" ? pagadas : pendientes)++;
  }
  return true;
}

void checkSingleSessionStatus(Server& s, const db::DB& db, casheaSesion ses) {
  // 1-2.
  const nlohmann::json resultado = callCasheaAPI(ses, ahora(s));
  const std::string nuevo = casheaNuevoEstado(resultado);
  const std::string cuando = now(s);
  auto tx = db->begin();
  if (!tx) {
    KLOG("⚠️  Error actualizando sesión Cashea {}: {}", ses.SessionID, tx.error());
    return;
  }
  // 3-4.
  auto up = tx->exec("UPDATE cashhea_session SET status = ?, updated_at = ? WHERE id = ?", {nuevo, cuando, ses.ID});
  if (!up) {
    KLOG("⚠️  Error actualizando sesión Cashea {}: {}", ses.SessionID, up.error());
    return;
  }
  // 5. Apply the answer to the instalments.
  std::vector<CuotaCambiada> cambiadas;
  int pagadas = 0, pendientes = 0;
  if (!updateCasheaInstallments(*tx, ses.ID, resultado, cuando, cambiadas, pagadas, pendientes)) {
    KLOG("⚠️  Sesión Cashea {}: sin cambios; se revisará en el próximo ciclo", ses.SessionID);
    return;  // rolled back: the session stays open for the next run
  }
  if (auto c = tx->commit(); !c) {
    KLOG("⚠️  Error actualizando sesión Cashea {}: {}", ses.SessionID, c.error());
    return;
  }
  for (const auto& c : cambiadas) KLOG("📈 Cuota {} de sesión {} actualizada a '{}'", c.numero, ses.ID, c.estado);
  KLOG("📋 Estado de cuotas sesión {}: {} pagadas, {} pendientes", ses.ID, pagadas, pendientes);
  KLOG("📊 Sesión Cashea {}: estado actualizado a '{}' (via polling)", ses.SessionID, nuevo);
}

}  // namespace

std::string casheaEstadoPorEdad(Sis::time_point creada, Sis::time_point ahora) {
  // Whole days: the elapsed hours divided by 24, truncated toward zero.
  const double horas = std::chrono::duration<double, std::ratio<3600>>(ahora - creada).count();
  const auto dias = static_cast<long long>(horas / 24.0);
  return dias < kDiasLimite ? "active" : "completed";
}

std::string casheaNuevoEstado(const nlohmann::json& resultado) {
  if (!resultado.is_object() || !resultado.contains("status") || !resultado["status"].is_string()) return "pending";
  const std::string st = resultado["status"].get<std::string>();
  if (st == "paid" || st == "completed") return "completed";
  if (st == "active" || st == "in_progress") return "active";
  if (st == "failed" || st == "failed_payment") return "failed";
  return "pending";
}

void correrConCupos(std::size_t n, std::size_t cupos, const std::function<void(std::size_t)>& fn,
                    std::stop_token parar) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::size_t enCurso = 0;
  std::vector<std::thread> hilos;
  hilos.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    {
      std::unique_lock lock(mu);
      cv.wait(lock, parar, [&] { return enCurso < cupos; });
      // A stop asked while waiting (or before) starts nothing more, even
      // when a slot came free at the same moment.
      if (parar.stop_requested()) break;
      ++enCurso;
    }
    hilos.emplace_back([&, i] {
      fn(i);
      std::lock_guard lock(mu);
      --enCurso;
      cv.notify_all();
    });
  }
  for (auto& h : hilos) h.join();
}

void pollAllCasheaSessions(Server& s, std::stop_token parar) {
  // 1. The database.
  db::DB db = s.db;
  if (!db) {
    KLOG("⚠️  No disponible DB para polling Cashea, reintentará en el próximo ciclo");
    return;
  }
  // 2. Only while the module is on.
  if (!casheaModuloEncendido(s)) return;
  // 3. The sessions still open.
  auto filas = db->query(
      "SELECT id, session_id, client_phone, sale_amount, down_payment, installments, status, created_at "
      "FROM cashhea_session WHERE status IN ('pending', 'active') "
      "ORDER BY CASE WHEN status = 'pending' THEN 0 ELSE 1 END, created_at ASC");
  if (!filas) {
    KLOG("❌ Error consultando sesiones Cashea para polling: {}", filas.error());
    return;
  }
  // 4-5.
  std::vector<casheaSesion> elegibles;
  for (const auto& f : *filas) {
    auto creada = instanteLocal(f["created_at"].text());
    if (!creada) continue;
    casheaSesion ses{f["id"].integer(),          f["session_id"].text(), f["client_phone"].text(),
                     f["sale_amount"].real(),    f["down_payment"].real(),
                     static_cast<int>(f["installments"].integer()), f["status"].text(), *creada};
    if (!ses.SessionID.empty() && ses.SaleAmount > 0) elegibles.push_back(std::move(ses));
  }
  if (elegibles.empty()) {
    KLOG("⚠️  No hay sesiones con session_id y sale_amount > 0 para consultar");
    return;
  }
  // 6-7.
  correrConCupos(
      elegibles.size(), kCupos, [&](std::size_t i) { checkSingleSessionStatus(s, db, elegibles[i]); }, parar);
}

void StartCasheaStatusPoller(Server& s) {
  KLOG("🔄 Iniciando polling de estado Cashea cada 30s");
  startLoop(s, [&s](std::stop_token parar) {
    // Each run is a task of its own, so a slow run never delays the next
    // tick; the runs in flight are waited for when the loop stops.
    struct Corrida {
      std::thread hilo;
      std::shared_ptr<std::atomic<bool>> hecha;
    };
    std::vector<Corrida> corridas;
    std::mutex mu;
    std::condition_variable_any cv;
    const auto cada = intervalo();
    while (!parar.stop_requested()) {
      auto hecha = std::make_shared<std::atomic<bool>>(false);
      corridas.push_back({std::thread([&s, parar, hecha] {
                            pollAllCasheaSessions(s, parar);
                            hecha->store(true);
                          }),
                          hecha});
      std::unique_lock lock(mu);
      cv.wait_for(lock, parar, cada, [] { return false; });
      lock.unlock();
      for (auto it = corridas.begin(); it != corridas.end();) {
        if (it->hecha->load()) {
          it->hilo.join();
          it = corridas.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& c : corridas) c.hilo.join();
  });
}

}  // namespace kovra::web
