// The audit chain: the append-only `audit_log` in which each row names the
// hash of the row before it and carries its own, and the monthly blocks of
// `audit_chain_blocks` that seal a closed month so it can be verified alone.
// It works on a company database and knows nothing of requests: the web
// frame's `appendAudit`/`audit` fill in the user, the address and the
// database of a request and call down to here. Appending never fails towards
// the caller; verification reports where the chain breaks and why.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"

namespace kovra::audit {

// The one process-wide audit mutex. Every append to the chain (the web
// side's and the orchestrator's) happens while it is held; it is always
// taken after the database write lock of the appending transaction, never
// before.
std::mutex& MuAuditoria();

// The old or new value of a row: absent (stored as empty text) or a value
// stored as its JSON text (a value that cannot be encoded becomes "null").
class ValorAuditoria {
 public:
  ValorAuditoria() = default;
  ValorAuditoria(std::nullptr_t) {}
  ValorAuditoria(const nlohmann::json& v);          // NOLINT: implicit on purpose
  ValorAuditoria(const nlohmann::ordered_json& v);  // NOLINT
  // A value already encoded as JSON text.
  static ValorAuditoria json(std::string texto);
  // The stored text: the JSON, or empty when absent.
  std::string texto() const { return texto_.value_or(std::string()); }

 private:
  std::optional<std::string> texto_;
};

// What one row says; the chain adds its id, its time and its hashes.
struct FilaAuditoria {
  std::string_view user;
  std::string_view ip;
  std::string_view action;
  std::string_view module;
  std::string_view table;
  std::string_view record;
  std::string oldValue;  // stored text (ValorAuditoria::texto)
  std::string newValue;
};

// Appends one row on `db` at local time `at`, in the keyed hash form when
// `key` is not blank, and returns once it is committed. Rows that other
// threads append meanwhile may share its immediate transaction (in arrival
// order); the caller must not hold a write transaction on `db`. Failures are
// logged and reported as false; nothing is left half-written.
bool appendAuditEn(db::Pool& db, std::string_view key, const FilaAuditoria& fila,
                   std::chrono::system_clock::time_point at);
// The same inside the caller's immediate transaction (which already holds
// the write lock), created at `createdAt`; takes MuAuditoria itself and
// returns the new row's id.
[[nodiscard]] Result<std::int64_t> appendAuditTx(db::Tx& tx, std::string_view key, const FilaAuditoria& fila,
                                                 std::string_view createdAt);

// The mark of where the chain starts being keyed (table audit_chain_key):
// rows with an id from `keyedFrom` on must carry the keyed form; rows before
// it were written before the key existed. `valid` says whether the mark was
// made with `key`.
struct MarcaClave {
  std::int64_t keyedFrom = 0;
  bool valid = false;
};
// The mark as stored; nullopt when there is none.
[[nodiscard]] Result<std::optional<MarcaClave>> leerMarcaClave(db::Executor& db, std::string_view key);
// The mark's check text for a starting id: "h2:" and the SHA-256 of
// "KEYED_FROM|<id>|<key>".
std::string computeKeyCheck(std::int64_t keyedFrom, std::string_view key);

// What the start-up check of a company's chain found.
struct EstadoClave {
  bool markCreated = false;    // there was no mark; one was written now
  std::int64_t plainRows = 0;  // rows accepted in the plain form (before the mark)
  bool keyedRows = false;      // the log holds rows in the keyed form
  bool keyMismatch = false;    // the mark or the keyed rows were made with another key
};
// At start, with a non-blank key: writes the mark when there is none (from
// the first keyed row, or after the last row when none is keyed) and tells
// whether the chain was signed with another key.
[[nodiscard]] Result<EstadoClave> prepararClaveAuditoria(db::Pool& db, std::string_view key,
                                                         std::chrono::system_clock::time_point now);

// A stored created_at as it was hashed: the driver reads datetime columns
// back as RFC 3339 ("2026-03-05T10:20:30Z"), the row stored and hashed
// "2026-03-05 10:20:30", the company's local time.
std::string fechaComoSeGuardo(const std::string& leido);

// A row's hash over "prev|id|user|action|module|table|record|old|new|ip|created":
// 64 lower-case hex digits, or with a non-blank key "h2:" and the digits of
// the SHA-256 of the text, "|" and the trimmed key.
std::string computeAuditHash(std::string_view prev, std::int64_t id, std::string_view user,
                             std::string_view action, std::string_view module, std::string_view table,
                             std::string_view record, std::string_view oldValue, std::string_view newValue,
                             std::string_view ip, std::string_view createdAt, std::string_view key);
// A block's seal over "BLOCK|prev|start|end|first|last|count" (never keyed).
std::string computeBlockHash(std::string_view prevBlockHash, std::string_view startHash, std::string_view endHash,
                             std::int64_t firstID, std::int64_t lastID, std::int64_t count);

// What a walk of the chain found.
struct auditChainResult {
  std::int64_t FirstID = 0;
  std::int64_t LastID = 0;
  int Count = 0;
  std::string StartHash;
  // The hash the next row must name; empty after a break.
  std::string EndHash;
  std::int64_t BrokenID = 0;  // 0 when intact
  std::string Reason;         // empty when intact
};

// Walks the rows with `created_at` from `from` to `to` (both given, as
// "YYYY-MM-DD HH:MM:SS"), or the whole table from "GENESIS" (both empty).
// Each row verifies only in the form it was written in: a keyed row ("h2:")
// with `key`; a plain row only without a key or before the chain's key mark.
// A break is in the result; a database error is the error.
[[nodiscard]] Result<auditChainResult> auditChainRangeEn(db::Executor& db, std::string_view key,
                                                         std::string_view from, std::string_view to);

// The first and the last second of a "YYYY-MM" month; a text that is not a
// month means the month of `now`.
std::pair<std::string, std::string> auditPeriodBounds(
    std::string_view period, std::chrono::system_clock::time_point now);
// Whether a text is a month "YYYY-MM" (month 01 to 12).
bool esPeriodoValido(std::string_view period);
// "YYYY-MM" of a local instant.
std::string periodoDe(std::chrono::system_clock::time_point t);

// The record_hash of the newest row (by id) created before `at`; "GENESIS"
// when there is none or it is empty.
std::string lastAuditHashBefore(db::Executor& db, std::string_view at);
// The seal of the newest block of an earlier month; "GENESIS" when none.
std::string prevAuditBlockHash(db::Executor& db, std::string_view period);

// Seals one month unless it already has a block, has no rows or is broken.
[[nodiscard]] Status sealAuditPeriodEn(db::Executor& db, std::string_view key, std::string_view period,
                                       std::chrono::system_clock::time_point now);
// Seals every closed month of `db` that has rows and no block yet, oldest
// first. `lastPeriod` remembers the month of the last pass (read and
// written under MuAuditoria), so the pass runs once per month.
void sealClosedAuditBlocksEn(db::Pool& db, std::string_view key, std::chrono::system_clock::time_point now,
                             std::string& lastPeriod);

// Makes the chain the orchestrator's audit writer, so every applied command
// writes its row inside its own transaction under the same mutex, keyed
// with `key` as the web side's rows are.
void instalarEscritorAuditoria(std::string key);

}  // namespace kovra::audit
