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
#include "services/audit/chain.h"

#include <cctype>
#include <charconv>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/core/en_grupo.h"
#include "lib/core/fecha.h"
#include "lib/core/hash.h"
#include "lib/core/localtime.h"
#include "lib/core/text.h"
#include "lib/json/json.h"
#include "lib/logger/logger.h"
#include "services/orchestrator/orquestador.h"

namespace kovra::audit {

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

constexpr std::string_view kMarcaClave = "h2:";

}  // namespace

// The driver hands datetime columns back as RFC 3339 ("2026-03-05T10:20:30Z");
// the hash was computed over the stored "2026-03-05 10:20:30", the same wall
// clock digits in the zone the text carries.
std::string fechaComoSeGuardo(const std::string& leido) {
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

std::mutex& MuAuditoria() {
  static std::mutex mu;
  return mu;
}

// ---- values -------------------------------------------------------------------------------

ValorAuditoria::ValorAuditoria(const nlohmann::json& v) : texto_(json::encode(v)) {}
ValorAuditoria::ValorAuditoria(const nlohmann::ordered_json& v) : texto_(json::encode(v)) {}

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
  // "prev|id|user|action|module|table|record|old|new|ip|created", built in
  // one buffer sized once.
  char numero[24];
  const auto fin = std::to_chars(numero, numero + sizeof numero, id).ptr;
  const std::string_view idTexto(numero, static_cast<std::size_t>(fin - numero));
  const std::string_view partes[] = {prev,   idTexto,  user,     action, module,   table,
                                     record, oldValue, newValue, ip,     createdAt};
  std::string_view k = trimView(key);
  std::size_t largo = std::size(partes) + k.size() + 1;
  for (std::string_view p : partes) largo += p.size();
  std::string texto;
  texto.reserve(largo);
  for (std::size_t i = 0; i < std::size(partes); ++i) {
    if (i > 0) texto += '|';
    texto += partes[i];
  }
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

// ---- the key mark -------------------------------------------------------------------------

std::string computeKeyCheck(std::int64_t keyedFrom, std::string_view key) {
  return std::string(kMarcaClave) + sha256Hex(fmt::format("KEYED_FROM|{}|{}", keyedFrom, trimView(key)));
}

Result<std::optional<MarcaClave>> leerMarcaClave(db::Executor& db, std::string_view key) {
  ASSIGN_OR_RETURN(auto fila, db.queryRow("SELECT keyed_from, key_check FROM audit_chain_key WHERE id=1"));
  if (!fila) return std::optional<MarcaClave>{};
  MarcaClave m;
  m.keyedFrom = (*fila)["keyed_from"].integer();
  m.valid = !trimView(key).empty() && computeKeyCheck(m.keyedFrom, key) == (*fila)["key_check"].text();
  return std::optional<MarcaClave>{m};
}

namespace {

// Writes the mark inside `tx` when there is none: from the first keyed row
// when the log already holds one, else from `desde` (the id the next keyed
// row gets). Keyed rows without a mark are left to the start-up check
// unless `conFirmadas`: only it knows whether this key signed them, and a
// mark made with another key would vouch for nothing. Returns how many rows
// stay in the plain form before the mark (-1 when none was written).
Result<std::int64_t> asegurarMarca(db::Tx& tx, std::string_view key, std::int64_t desde, std::string_view ahora,
                                   bool conFirmadas) {
  ASSIGN_OR_RETURN(auto hay, tx.scalar("SELECT keyed_from FROM audit_chain_key WHERE id=1"));
  if (hay) return std::int64_t{-1};
  ASSIGN_OR_RETURN(auto primera, tx.scalar("SELECT MIN(id) FROM audit_log WHERE record_hash LIKE 'h2:%'"));
  std::int64_t keyedFrom = desde;
  if (primera && !primera->isNull()) {
    if (!conFirmadas) return std::int64_t{-1};
    keyedFrom = std::min(keyedFrom, primera->integer());
  }
  TRY_VOID(tx.exec("INSERT INTO audit_chain_key (id, keyed_from, key_check, created_at) VALUES (1,?,?,?)",
                   {keyedFrom, computeKeyCheck(keyedFrom, key), ahora}));
  ASSIGN_OR_RETURN(auto planas, tx.scalar("SELECT COUNT(*) FROM audit_log WHERE id < ?", {keyedFrom}));
  const std::int64_t n = planas ? planas->integer() : 0;
  if (n > 0)
    KLOG("auditoría: la cadena no tenía marca de clave maestra; los {} registros anteriores al {} se verifican sin "
         "clave",
         n, keyedFrom);
  return n;
}

}  // namespace

// ---- append -------------------------------------------------------------------------------

// Appends one record to the chained audit log. The write lock is already
// held (immediate transaction); the audit mutex comes second. The row is
// inserted with an empty hash, because the hash covers the id the insert
// assigns, and the hash is then written only over that empty placeholder.
Result<std::int64_t> appendAuditTx(db::Tx& tx, std::string_view key, const FilaAuditoria& fila,
                                   std::string_view createdAt) {
  const std::string clave(trimView(key));
  std::lock_guard lk(MuAuditoria());
  // A failed read stops here: linking to "GENESIS" would plant a break.
  // With a key, whether the key's mark is there is read in the same
  // statement: the insert below touches no other table, so the answer is
  // the one a read after it would give.
  std::string prev(kGenesis);
  bool conMarca = false;
  if (clave.empty()) {
    ASSIGN_OR_RETURN(auto ultimo, tx.scalar("SELECT record_hash FROM audit_log ORDER BY id DESC LIMIT 1"));
    if (ultimo && !ultimo->isNull() && !ultimo->text().empty()) prev = ultimo->text();
  } else {
    ASSIGN_OR_RETURN(auto fila0, tx.queryRow("SELECT (SELECT record_hash FROM audit_log ORDER BY id DESC LIMIT 1), "
                                             "EXISTS (SELECT 1 FROM audit_chain_key WHERE id=1)"));
    if (fila0) {
      const db::Value& ultimo = (*fila0)[0];
      if (!ultimo.isNull() && !ultimo.text().empty()) prev = ultimo.text();
      conMarca = (*fila0)[1].integer() != 0;
    }
  }
  ASSIGN_OR_RETURN(auto ins, tx.exec("INSERT INTO audit_log (user_id, action, module, table_name, record_id, "
                                     "old_value, new_value, ip_address, created_at, prev_hash, record_hash) "
                                     "VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                                     {fila.user, fila.action, fila.module, fila.table, fila.record, fila.oldValue,
                                      fila.newValue, fila.ip, createdAt, prev, ""}));
  const std::int64_t id = ins.lastInsertId;
  // The first keyed row marks where the keyed form begins.
  if (!clave.empty() && !conMarca) TRY_VOID(asegurarMarca(tx, clave, id, createdAt, false));
  const std::string hash = computeAuditHash(prev, id, fila.user, fila.action, fila.module, fila.table, fila.record,
                                            fila.oldValue, fila.newValue, fila.ip, createdAt, clave);
  TRY_VOID(tx.exec("UPDATE audit_log SET record_hash=? WHERE id=? AND record_hash=''", {hash, id}));
  return id;
}

namespace {

// A failed row is logged; while the disk refuses every write (each request
// then fails its row) it is part of the process's one disk condition, which
// the log names once when it starts and once when it ends.
void avisarFallo(std::string_view que, const FilaAuditoria& fila, const Error& e) {
  if (is(e, ErrorKind::DiscoLleno) || is(e, ErrorKind::EscrituraDisco)) {
    const auto paso = logger::condicionDeDisco().ocurre();
    if (paso.terminoAntes) KLOG("la falla de disco terminó: {} rechazo(s) mientras duró", *paso.terminoAntes);
    if (!paso.empieza) return;
  }
  KLOG("auditoría: no se pudo {} {}/{}: {}", que, fila.module, fila.action, e);
}

// One row alone, in its own immediate transaction.
bool appendAuditSolo(db::Pool& db, std::string_view key, const FilaAuditoria& fila, std::string_view creado) {
  auto tx = db.begin();
  if (!tx) {
    avisarFallo("abrir la transacción del registro", fila, tx.error());
    return false;
  }
  if (auto id = appendAuditTx(*tx, key, fila, creado); !id) {
    avisarFallo("insertar el registro", fila, id.error());
    return false;
  }
  if (auto c = tx->commit(); !c) {
    avisarFallo("confirmar el registro", fila, c.error());
    return false;
  }
  return true;
}

// Rows that callers of one database are waiting to see committed. While one
// caller writes, the rows that arrive meanwhile wait in the queue, and the
// next writer commits all of them in one transaction, in arrival order:
// with many concurrent writers the chain costs one commit per group instead
// of one per row. Every caller still returns only once its row is committed
// (or has failed).
struct Pendiente {
  std::string_view key;
  const FilaAuditoria* fila;
  std::string creado;
  bool hecho = false;
  bool ok = false;
};

using Grupo = EscrituraEnGrupo<Pendiente>;

Grupo& grupoDe(db::Pool& db) {
  static std::mutex mu;
  static auto* grupos = new std::map<db::Pool*, std::unique_ptr<Grupo>>();
  std::lock_guard lk(mu);
  auto& g = (*grupos)[&db];
  if (!g) g = std::make_unique<Grupo>();
  return *g;
}

constexpr std::size_t kMaxGrupo = 64;

// One transaction for the whole group; when anything in it fails, the group
// is rolled back and every row is written alone, so one bad row costs no
// other row and each failure is logged as before.
void escribirGrupo(db::Pool& db, const std::vector<Pendiente*>& lote) {
  if (lote.size() > 1) {
    if (auto tx = db.begin()) {
      bool bien = true;
      for (auto* p : lote) {
        if (!appendAuditTx(*tx, p->key, *p->fila, p->creado)) {
          bien = false;
          break;
        }
      }
      if (bien && tx->commit()) {
        for (auto* p : lote) p->ok = true;
        return;
      }
      tx->rollback();
    }
  }
  for (auto* p : lote) p->ok = appendAuditSolo(db, p->key, *p->fila, p->creado);
}

}  // namespace

bool appendAuditEn(db::Pool& db, std::string_view key, const FilaAuditoria& fila,
                   std::chrono::system_clock::time_point at) {
  Pendiente yo{key, &fila, localDateTime(at)};
  grupoDe(db).esperar(
      yo, &Pendiente::hecho,
      [](std::deque<Pendiente*>& cola) {
        std::vector<Pendiente*> lote;
        while (!cola.empty() && lote.size() < kMaxGrupo) {
          lote.push_back(cola.front());
          cola.pop_front();
        }
        return lote;
      },
      [&db](const std::vector<Pendiente*>& lote) { escribirGrupo(db, lote); });
  return yo.ok;
}

Result<EstadoClave> prepararClaveAuditoria(db::Pool& db, std::string_view key,
                                           std::chrono::system_clock::time_point now) {
  EstadoClave e;
  const std::string clave(trimView(key));
  if (clave.empty()) return e;
  ASSIGN_OR_RETURN(auto tx, db.begin());
  std::lock_guard lk(MuAuditoria());
  ASSIGN_OR_RETURN(auto primera,
                   tx.queryRow("SELECT id, user_id, action, module, table_name, record_id, old_value, new_value, "
                               "ip_address, created_at, prev_hash, record_hash FROM audit_log "
                               "WHERE record_hash LIKE 'h2:%' ORDER BY id LIMIT 1"));
  e.keyedRows = primera.has_value();
  if (primera) {
    // The first keyed row tells whether this key signed the chain.
    const db::Row& f = *primera;
    e.keyMismatch = computeAuditHash(f["prev_hash"].text(), f["id"].integer(), f["user_id"].text(),
                                     f["action"].text(), f["module"].text(), f["table_name"].text(),
                                     f["record_id"].text(), f["old_value"].text(), f["new_value"].text(),
                                     f["ip_address"].text(), fechaComoSeGuardo(f["created_at"].text()),
                                     clave) != f["record_hash"].text();
  }
  ASSIGN_OR_RETURN(auto marca, leerMarcaClave(tx, clave));
  if (marca) {
    if (!marca->valid) e.keyMismatch = true;
    ASSIGN_OR_RETURN(auto planas, tx.scalar("SELECT COUNT(*) FROM audit_log WHERE id < ?", {marca->keyedFrom}));
    e.plainRows = planas ? planas->integer() : 0;
    return e;
  }
  // A mark made with a key that did not sign the chain would vouch for
  // nothing: it waits for the right key.
  if (e.keyMismatch) return e;
  ASSIGN_OR_RETURN(auto ultimo, tx.scalar("SELECT MAX(id) FROM audit_log"));
  const std::int64_t siguiente = (ultimo && !ultimo->isNull() ? ultimo->integer() : 0) + 1;
  ASSIGN_OR_RETURN(auto n, asegurarMarca(tx, clave, siguiente, localDateTime(now), true));
  TRY_VOID(tx.commit());
  e.markCreated = true;
  e.plainRows = n;
  return e;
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

// Walks the chain over a time range (or the whole log) in id order, from the
// hash the range's first row must link to, and reports the first row whose
// link or recomputed hash does not match. The end hash is given only when
// nothing broke.
Result<auditChainResult> auditChainRangeEn(db::Executor& db, std::string_view key, std::string_view from,
                                           std::string_view to) {
  auditChainResult res;
  const std::string clave(trimView(key));
  std::optional<MarcaClave> marca;
  if (!clave.empty()) {
    ASSIGN_OR_RETURN(marca, leerMarcaClave(db, clave));
  }
  // Plain rows are accepted only where no key was in use yet.
  auto planaPermitida = [&](std::int64_t id) {
    return clave.empty() || (marca && marca->valid && id < marca->keyedFrom);
  };
  std::string esperado = from.empty() ? std::string(kGenesis) : lastAuditHashBefore(db, from);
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
  auto st = db.forEach(sql, args, [&](const db::Row& f) {
    const std::int64_t id = f["id"].integer();
    const std::string prev = f["prev_hash"].text();
    const std::string guardado = f["record_hash"].text();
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
    if (primero) {
      res.FirstID = id;
      res.StartHash = prev;
      primero = false;
    }
    const std::string creado = fechaComoSeGuardo(f["created_at"].text());
    // A row verifies only in the form it was written in: a keyed row with
    // the key, a plain row only where the key was not in use yet, so a
    // rewrite without the key cannot re-chain history in the plain form.
    const bool conClave = guardado.starts_with(kMarcaClave);
    if (!conClave && !planaPermitida(id)) {
      res.BrokenID = id;
      res.Reason = fmt::format(
          "registro {} sin la firma de la clave maestra: la cadena pudo ser reescrita sin la clave", id);
      return false;
    }
    if (conClave && clave.empty()) {
      res.BrokenID = id;
      res.Reason = fmt::format("registro {} firmado con una clave maestra que este servidor no tiene", id);
      return false;
    }
    const std::string calculado =
        computeAuditHash(esperado, id, f["user_id"].text(), f["action"].text(), f["module"].text(),
                         f["table_name"].text(), f["record_id"].text(), f["old_value"].text(),
                         f["new_value"].text(), f["ip_address"].text(), creado, conClave ? clave : "");
    if (calculado != guardado) {
      res.BrokenID = id;
      res.Reason = fmt::format(
          "contenido alterado en registro {}: el hash recalculado no coincide con el almacenado", id);
      return false;
    }
    esperado = guardado;
    res.LastID = id;
    ++res.Count;
    return true;
  });
  if (!st) return std::unexpected(st.error());
  if (res.BrokenID == 0) res.EndHash = esperado;
  return res;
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
  const int dias = diasDelMes(anio, mes);
  return {p + "-01 00:00:00", fmt::format("{}-{:02} 23:59:59", p, dias)};
}

// ---- sealing ------------------------------------------------------------------------------

// Seals one month of the log in a block that links to the previous month's.
// A block, once written, is never rewritten; a broken or empty month stays
// unsealed, so a seal always vouches for an intact month.
Status sealAuditPeriodEn(db::Executor& db, std::string_view key, std::string_view period,
                         std::chrono::system_clock::time_point now) {
  ASSIGN_OR_RETURN(auto hay, db.scalar("SELECT COUNT(*) FROM audit_chain_blocks WHERE period=?", {period}));
  if (hay && hay->integer() > 0) return {};
  auto [desde, hasta] = auditPeriodBounds(period, now);
  ASSIGN_OR_RETURN(auto res, auditChainRangeEn(db, key, desde, hasta));
  if (res.Count == 0 || res.BrokenID != 0) return {};
  const std::string prevBlock = prevAuditBlockHash(db, period);
  const std::string sello = computeBlockHash(prevBlock, res.StartHash, res.EndHash, res.FirstID, res.LastID, res.Count);
  TRY_VOID(db.exec("INSERT INTO audit_chain_blocks (period, prev_block_hash, start_hash, end_hash, first_id, "
                   "last_id, record_count, block_hash, sealed_at) VALUES (?,?,?,?,?,?,?,?,?)",
                   {period, prevBlock, res.StartHash, res.EndHash, res.FirstID, res.LastID, res.Count, sello,
                    localDateTime(now)}));
  return {};
}

void sealClosedAuditBlocksEn(db::Pool& db, std::string_view key, std::chrono::system_clock::time_point now,
                             std::string& lastPeriod) {
  // Only the check runs under the mutex: the block inserts need the
  // database write lock, which comes first.
  const std::string actual = periodoDe(now);
  {
    std::lock_guard lk(MuAuditoria());
    if (lastPeriod == actual) return;
    lastPeriod = actual;
  }
  auto meses = db.query(
      "SELECT DISTINCT SUBSTR(created_at, 1, 7) AS mes FROM audit_log WHERE created_at < ? ORDER BY mes ASC",
      {actual + "-01 00:00:00"});
  if (!meses) return;
  // Oldest first, so each block links to the one before; errors wait for
  // the next pass.
  for (const auto& f : *meses) {
    if (f["mes"].isNull()) continue;
    std::string mes = f["mes"].text();
    if (mes.empty() || mes == actual) continue;
    (void)sealAuditPeriodEn(db, key, mes, now);
  }
}

// ---- the orchestrator's rows ---------------------------------------------------------------

// The command's row, with the texts the orchestrator gives a command
// without user, address or record: "system", "127.0.0.1" and the id the
// command generated; and the row of the request that submitted it, with the
// request's own texts and time, as the frame's audit layer writes it.
void instalarEscritorAuditoria(std::string key) {
  orchestrator::setRequestAuditWriter(
      [key](db::Tx& tx, const orchestrator::AuditoriaPeticion& p) -> Result<std::int64_t> {
        const FilaAuditoria fila{p.Usuario, p.IP, p.Accion, p.Modulo, p.Tabla, "", "", ""};
        return appendAuditTx(tx, key, fila, p.CreadaEn);
      });
  orchestrator::setAuditWriter([key = std::move(key)](db::Tx& tx, const orchestrator::Registro& r,
                                                      std::int64_t registroID) -> Result<std::int64_t> {
    const orchestrator::Entrada& e = r.entrada;
    std::string registro = e.RegistroID;
    if (registro.empty() && registroID > 0) registro = std::to_string(registroID);
    const std::string creada = r.creadaEn.empty() ? localDateTime(tx.ahora()) : r.creadaEn;
    const FilaAuditoria fila{e.Usuario.empty() ? std::string_view("system") : std::string_view(e.Usuario),
                             e.IP.empty() ? std::string_view("127.0.0.1") : std::string_view(e.IP),
                             e.Accion,
                             e.Modulo,
                             e.Tabla,
                             registro,
                             e.OldValue,
                             e.NewValue};
    return appendAuditTx(tx, key, fila, creada);
  });
}

}  // namespace kovra::audit
