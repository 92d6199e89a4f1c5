// The audit chain keeps one invariant: every row of `audit_log`, taken in id
// order, names as `prev_hash` the `record_hash` of the row before it (the
// first names "GENESIS"), and its own hash covers that link, its id and all
// its values. A deleted row breaks the link of the next one; an edited row
// no longer matches its hash. A sealed month's block fixes the month's first
// link, last hash and row range, and links to the block before it.
//
// Lock order, everywhere: the database write lock (taken when the immediate
// transaction begins), then MuAuditoria. Nobody waits for the database while
// holding the mutex, so the web side and the orchestrator cannot deadlock.
#include "interfaces/web/frame/audit.h"

#include "lib/core/localtime.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <cctype>
#include <ctime>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/middleware.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/logger/logger.h"
#include "services/orchestrator/orquestador.h"

namespace kovra::web {

namespace {

constexpr std::string_view kGenesis = "GENESIS";

bool digitos(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

int numero(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// The driver hands datetime columns back as RFC 3339 ("2026-03-05T10:20:30Z");
// the hash was computed over the stored "2026-03-05 10:20:30", the same wall
// clock digits in the zone the text carries.
std::string creadoComoSeGuardo(const std::string& leido) {
  std::string_view s = leido;
  if (s.size() < 20 || !digitos(s, 0, 4) || s[4] != '-' || !digitos(s, 5, 2) || s[7] != '-' || !digitos(s, 8, 2) ||
      (s[10] != 'T' && s[10] != 't') || !digitos(s, 11, 2) || s[13] != ':' || !digitos(s, 14, 2) || s[16] != ':' ||
      !digitos(s, 17, 2))
    return leido;
  std::size_t p = 19;
  if (p < s.size() && s[p] == '.') {
    std::size_t q = p + 1;
    while (q < s.size() && std::isdigit(static_cast<unsigned char>(s[q]))) ++q;
    if (q == p + 1) return leido;
    p = q;
  }
  std::string_view zona = s.substr(p);
  const bool zonaValida = zona == "Z" || zona == "z" ||
                          (zona.size() == 6 && (zona[0] == '+' || zona[0] == '-') && digitos(zona, 1, 2) &&
                           zona[3] == ':' && digitos(zona, 4, 2));
  if (!zonaValida) return leido;
  return std::string(s.substr(0, 10)) + " " + std::string(s.substr(11, 8));
}

db::DB baseDe(Server& s, const http::Request* r) { return r ? dbFor(s, *r) : activeDB(s); }

bool esIP(std::string_view t) {
  std::string h(t);
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

}  // namespace

std::mutex& MuAuditoria() {
  static std::mutex mu;
  return mu;
}

// ---- values -------------------------------------------------------------------------------

ValorAuditoria::ValorAuditoria(const nlohmann::json& v) : texto_(mustJSON(v)) {}
ValorAuditoria::ValorAuditoria(const nlohmann::ordered_json& v) : texto_(mustJSON(v)) {}

ValorAuditoria ValorAuditoria::json(std::string texto) {
  ValorAuditoria v;
  v.texto_ = std::move(texto);
  return v;
}

// ---- hashes -------------------------------------------------------------------------------

std::string computeAuditHash(std::string_view prev, std::int64_t id, std::string_view user, std::string_view action,
                             std::string_view module, std::string_view table, std::string_view record,
                             std::string_view oldValue, std::string_view newValue, std::string_view ip,
                             std::string_view createdAt, std::string_view key) {
  std::string texto = fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", prev, id, user, action, module, table, record,
                                  oldValue, newValue, ip, createdAt);
  std::string_view k = trimView(key);
  if (k.empty()) return sha256Hex(texto);
  // A hash of the text followed by the key, not an HMAC: rows already
  // stored in this form must keep verifying.
  texto += '|';
  texto += k;
  return "h2:" + sha256Hex(texto);
}

std::string computeBlockHash(std::string_view prevBlockHash, std::string_view startHash, std::string_view endHash,
                             std::int64_t firstID, std::int64_t lastID, std::int64_t count) {
  return sha256Hex(fmt::format("BLOCK|{}|{}|{}|{}|{}|{}", prevBlockHash, startHash, endHash, firstID, lastID, count));
}

std::string claveAuditoria(const Server& s) { return std::string(trimView(s.config.MasterKey)); }

// ---- client address -----------------------------------------------------------------------

std::string clientIPDe(std::string_view remoteAddr, std::string_view forwardedFor) {
  std::string_view host = remoteAddr;
  // Cut the port: "10.0.0.5:51234" → "10.0.0.5", "[::1]:8080" → "[::1]".
  if (auto i = host.rfind(':'); i != std::string_view::npos && i > 0 &&
                                 host.substr(i).find(']') == std::string_view::npos)
    host = host.substr(0, i);
  host = trimView(host);
  if (esIP(host) && esProxyConfiado(host) && !forwardedFor.empty()) {
    std::string_view primero = forwardedFor.substr(0, forwardedFor.find(','));
    primero = trimView(primero);
    if (!primero.empty()) return std::string(primero);
  }
  return std::string(host);
}

std::string clientIP(const http::Request* r) {
  if (r == nullptr) return {};
  // A request built in memory has no peer at all (not ":0").
  if (r->peerAddress().empty()) return {};
  return clientIPDe(r->remoteAddr(), r->header("X-Forwarded-For"));
}

// ---- append -------------------------------------------------------------------------------

void appendAudit(Server& s, const http::Request* r, std::string_view user, std::string_view ip,
                 std::string_view action, std::string_view module, std::string_view table, std::string_view record,
                 const ValorAuditoria& oldValue, const ValorAuditoria& newValue) {
  // The time is taken before any lock is waited for.
  appendAuditAt(s, r, user, ip, action, module, table, record, oldValue, newValue, std::chrono::system_clock::now());
}

// Appends one record to the chained audit log; a failure is logged and never
// stops the action being audited:
//   1. the old value as stored text;
//   2. the new value, and the time as local text;
//   3. the company's database and the key that signs the records;
//   4. the write lock, before anything else;
//   5. the audit mutex;
//   6. the last record's hash, the one this record links to;
//   7. insert the record linked to it;
//   8. with its own hash empty until its id is known;
//   9. the hash over the link, the id and every field;
//   10. written only over the empty placeholder;
//   11. commit;
//   12. seal the months that have closed.
void appendAuditAt(Server& s, const http::Request* r, std::string_view user, std::string_view ip,
                   std::string_view action, std::string_view module, std::string_view table,
                   std::string_view record, const ValorAuditoria& oldValue, const ValorAuditoria& newValue,
                   std::chrono::system_clock::time_point at) {
  // 1, 2.
  const std::string viejo = oldValue.texto();
  const std::string nuevo = newValue.texto();
  const std::string creado = fechaHoraLocal(at);
  // 3.
  db::DB pool = baseDe(s, r);
  if (!pool) return;
  const std::string clave = claveAuditoria(s);
  {
    // 4. The immediate transaction takes the database write lock first.
    auto tx = pool->begin();
    if (!tx) {
      KLOG("auditoría: no se pudo abrir la transacción del registro ({}/{}): {}", module, action, tx.error());
      return;
    }
    // 5. Then the audit mutex, released before the sealing pass below.
    std::lock_guard lk(MuAuditoria());
    // 6.
    auto ultimo = tx->scalar("SELECT record_hash FROM audit_log ORDER BY id DESC LIMIT 1");
    if (!ultimo) {
      // Linking to "GENESIS" after a failed read would plant a break.
      KLOG("auditoría: no se pudo insertar el registro {}/{}: {}", module, action, ultimo.error());
      return;
    }
    std::string prev(kGenesis);
    if (*ultimo && !(*ultimo)->isNull() && !(*ultimo)->text().empty()) prev = (*ultimo)->text();
    // 7, 8.
    auto ins = tx->exec(
        "INSERT INTO audit_log (user_id, action, module, table_name, record_id, old_value, new_value, ip_address, "
        "created_at, prev_hash, record_hash) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
        {user, action, module, table, record, viejo, nuevo, ip, creado, prev, ""});
    if (!ins) {
      KLOG("auditoría: no se pudo insertar el registro {}/{}: {}", module, action, ins.error());
      return;
    }
    const std::int64_t id = ins->lastInsertId;
    // 9, 10.
    const std::string hash =
        computeAuditHash(prev, id, user, action, module, table, record, viejo, nuevo, ip, creado, clave);
    auto upd = tx->exec("UPDATE audit_log SET record_hash=? WHERE id=? AND record_hash=''", {hash, id});
    if (!upd) {
      KLOG("auditoría: no se pudo escribir la huella del registro {}; el registro se deshizo: {}", id, upd.error());
      return;
    }
    // 11.
    if (auto c = tx->commit(); !c) {
      KLOG("auditoría: no se pudo confirmar el registro {}/{}: {}", module, action, c.error());
      return;
    }
  }
  // 12.
  sealClosedAuditBlocks(s, r, at);
}

void audit(Server& s, http::Request* r, std::string_view action, std::string_view module, std::string_view table,
           std::string_view record, const ValorAuditoria& oldValue, const ValorAuditoria& newValue) {
  std::string user = "system";
  std::string ip = "127.0.0.1";
  if (r != nullptr) {
    std::shared_ptr<const SessionData> sess;
    if (auto sc = scopeOf(r); sc && sc->sess) sess = sc->sess;
    if (!sess && s.capas.sesion) sess = s.capas.sesion(s, *r);
    if (sess) user = sess->Username;
    ip = clientIP(r);
  }
  appendAudit(s, r, user, ip, action, module, table, record, oldValue, newValue);
}

// ---- the walk -----------------------------------------------------------------------------

std::string lastAuditHashBefore(db::Executor& db, std::string_view at) {
  auto v = db.scalar("SELECT record_hash FROM audit_log WHERE created_at < ? ORDER BY id DESC LIMIT 1", {at});
  if (!v || !*v || (*v)->isNull() || (*v)->text().empty()) return std::string(kGenesis);
  return (*v)->text();
}

std::string prevAuditBlockHash(db::Executor& db, std::string_view period) {
  auto v = db.scalar("SELECT block_hash FROM audit_chain_blocks WHERE period < ? ORDER BY period DESC LIMIT 1",
                     {period});
  if (!v || !*v || (*v)->isNull() || (*v)->text().empty()) return std::string(kGenesis);
  return (*v)->text();
}

// Walks the chain over a time range (or the whole log) and reports the first
// break:
//   1. the hash the first record must link to;
//   2. the records, in id order;
//   3. for each: a. its link matches, b. the range's first record is noted,
//      c. its time as it was written, d. its recomputed hash matches,
//      e. it becomes the link for the next one;
//   4. the range's end hash, only when nothing broke.
Result<auditChainResult> auditChainRangeEn(db::Executor& db, std::string_view key, std::string_view from,
                                           std::string_view to) {
  auditChainResult res;
  // 1.
  std::string esperado = from.empty() ? std::string(kGenesis) : lastAuditHashBefore(db, from);
  // 2.
  std::string sql =
      "SELECT id, user_id, action, module, table_name, record_id, old_value, new_value, ip_address, created_at, "
      "prev_hash, record_hash FROM audit_log";
  db::Args args;
  if (!from.empty() && !to.empty()) {
    sql += " WHERE created_at >= ? AND created_at <= ?";
    args = {from, to};
  }
  sql += " ORDER BY id ASC";
  bool primero = true;
  // 3.
  auto st = db.forEach(sql, args, [&](const db::Row& f) {
    const std::int64_t id = f[0].integer();
    const std::string prev = f[10].text();
    const std::string guardado = f[11].text();
    // a.
    if (prev != esperado) {
      res.BrokenID = id;
      res.Reason = primero ? fmt::format("el bloque no arranca en el hash final del bloque anterior (registro {}): "
                                         "posible eliminación o alteración del período previo",
                                         id)
                           : fmt::format("enlace roto en registro {}: prev_hash no coincide con el hash del registro "
                                         "anterior (posible eliminación o alteración)",
                                         id);
      return false;
    }
    // b.
    if (primero) {
      res.FirstID = id;
      res.StartHash = prev;
      primero = false;
    }
    // c.
    const std::string creado = creadoComoSeGuardo(f[9].text());
    // d. Either form verifies: the orchestrator writes plain rows into the
    //    same chain as the keyed rows of the web side.
    auto calcular = [&](std::string_view k) {
      return computeAuditHash(esperado, id, f[1].text(), f[2].text(), f[3].text(), f[4].text(), f[5].text(),
                              f[6].text(), f[7].text(), f[8].text(), creado, k);
    };
    bool ok = calcular({}) == guardado;
    if (!ok && !trimView(key).empty()) ok = calcular(key) == guardado;
    if (!ok) {
      res.BrokenID = id;
      res.Reason = fmt::format(
          "contenido alterado en registro {}: el hash recalculado no coincide con el almacenado", id);
      return false;
    }
    // e.
    esperado = guardado;
    res.LastID = id;
    ++res.Count;
    return true;
  });
  if (!st) return std::unexpected(st.error());
  // 4.
  if (res.BrokenID == 0) res.EndHash = esperado;
  return res;
}

Result<auditChainResult> auditChainRange(Server& s, const http::Request* r, std::string_view from,
                                         std::string_view to) {
  db::DB pool = baseDe(s, r);
  if (!pool) return fail("sin base de datos");
  return auditChainRangeEn(*pool, claveAuditoria(s), from, to);
}

// ---- months -------------------------------------------------------------------------------

bool esPeriodoValido(std::string_view p) {
  if (p.size() != 7 || !digitos(p, 0, 4) || p[4] != '-' || !digitos(p, 5, 2)) return false;
  int mes = numero(p, 5, 2);
  return mes >= 1 && mes <= 12;
}

std::string periodoDe(std::chrono::system_clock::time_point t) {
  std::tm tm = localTm(t);
  return fmt::format("{:04}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1);
}

std::pair<std::string, std::string> auditPeriodBounds(std::string_view period,
                                                      std::chrono::system_clock::time_point now) {
  std::string p = esPeriodoValido(period) ? std::string(period) : periodoDe(now);
  const int anio = numero(p, 0, 4);
  const int mes = numero(p, 5, 2);
  static constexpr int kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int dias = kDias[mes - 1];
  if (mes == 2 && ((anio % 4 == 0 && anio % 100 != 0) || anio % 400 == 0)) dias = 29;
  return {p + "-01 00:00:00", fmt::format("{}-{:02} 23:59:59", p, dias)};
}

// ---- sealing ------------------------------------------------------------------------------

// Seals one month of the log in a block that links to the previous month's:
//   1. a sealed month is left as it is;
//   2. verify the month's chain;
//   3. a broken or empty month stays unsealed;
//   4. the previous block's hash;
//   5. this block's hash over the chain's ends, ids and count;
//   6. store the block.
Status sealAuditPeriodEn(db::Executor& db, std::string_view key, std::string_view period,
                         std::chrono::system_clock::time_point now) {
  // 1. A block, once written, is never rewritten.
  ASSIGN_OR_RETURN(auto hay, db.scalar("SELECT COUNT(*) FROM audit_chain_blocks WHERE period=?", {period}));
  if (hay && hay->integer() > 0) return {};
  // 2, 3. A broken or empty month stays unsealed.
  auto [desde, hasta] = auditPeriodBounds(period, now);
  ASSIGN_OR_RETURN(auto res, auditChainRangeEn(db, key, desde, hasta));
  if (res.Count == 0 || res.BrokenID != 0) return {};
  // 4, 5.
  const std::string prevBlock = prevAuditBlockHash(db, period);
  const std::string sello = computeBlockHash(prevBlock, res.StartHash, res.EndHash, res.FirstID, res.LastID, res.Count);
  // 6.
  TRY_VOID(db.exec("INSERT INTO audit_chain_blocks (period, prev_block_hash, start_hash, end_hash, first_id, "
                   "last_id, record_count, block_hash, sealed_at) VALUES (?,?,?,?,?,?,?,?,?)",
                   {period, prevBlock, res.StartHash, res.EndHash, res.FirstID, res.LastID, res.Count, sello,
                    fechaHoraLocal(now)}));
  return {};
}

Status sealAuditPeriod(Server& s, const http::Request* r, std::string_view period) {
  db::DB pool = baseDe(s, r);
  if (!pool) return fail("sin base de datos");
  return sealAuditPeriodEn(*pool, claveAuditoria(s), period, std::chrono::system_clock::now());
}

void sealClosedAuditBlocks(Server& s, const http::Request* r, std::chrono::system_clock::time_point now) {
  // 1. Once per month and process. Only the check runs under the mutex: the
  //    block inserts need the database write lock, which comes first.
  const std::string actual = periodoDe(now);
  {
    std::lock_guard lk(MuAuditoria());
    if (s.auditLastPeriod == actual) return;
    s.auditLastPeriod = actual;
  }
  db::DB pool = baseDe(s, r);
  if (!pool) return;
  // 2. The months before this one that have records.
  auto meses = pool->query(
      "SELECT DISTINCT SUBSTR(created_at, 1, 7) AS mes FROM audit_log WHERE created_at < ? ORDER BY mes ASC",
      {actual + "-01 00:00:00"});
  if (!meses) return;
  // 3. Oldest first, so each block links to the one before; errors wait
  //    for the next pass.
  const std::string clave = claveAuditoria(s);
  for (const auto& f : *meses) {
    if (f[0].isNull()) continue;
    std::string mes = f[0].text();
    if (mes.empty() || mes == actual) continue;
    (void)sealAuditPeriodEn(*pool, clave, mes, now);
  }
}

// ---- the orchestrator's rows ---------------------------------------------------------------

void instalarEscritorAuditoria() {
  orchestrator::setAuditWriter([](db::Tx& tx, const orchestrator::Registro& r, std::int64_t registroID) {
    return orchestrator::escribirAuditoriaTx(tx, r, registroID, MuAuditoria());
  });
}

}  // namespace kovra::web
