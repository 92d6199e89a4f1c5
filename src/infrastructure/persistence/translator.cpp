// The MySQL-to-SQLite statement translator. It rewrites only FROM DUAL,
// NOW(), CURDATE(), INSERT IGNORE and INSERT ... ON DUPLICATE KEY UPDATE;
// everything else reaches SQLite as written. Translation of a text is pure
// once the table's keys are known, so each text is translated once per
// process (the translated-text cache) and each table's keys are looked up
// once (the key and index caches).
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_map>

#include "infrastructure/persistence/db.h"
#include "infrastructure/persistence/sqlite_conn.h"
#include "lib/core/text.h"

namespace kovra::db {
namespace {

struct UniqueIndex {
  std::string nombre;
  std::vector<std::string> cols;
  std::string origen;
};

// The registered database with the key cache under one lock, the index
// cache under another; the translated texts under a third.
struct Registry {
  std::shared_mutex muKeys;
  std::weak_ptr<Pool> db;
  std::unordered_map<std::string, std::string> keys;
  std::shared_mutex muIdx;
  std::unordered_map<std::string, std::vector<UniqueIndex>> indexes;
  std::shared_mutex muText;
  std::unordered_map<std::string, std::string, detail::StringHash, std::equal_to<>> texts;
};

Registry& reg() {
  static Registry r;
  return r;
}

// Distinct statement texts of the running code are a few thousand at most;
// texts beyond that (built with varying IN lists) start the cache afresh.
constexpr std::size_t kTextCacheLimit = 8192;

const RE2& reDual() {
  static const RE2 re(R"((?i)\s+FROM\s+DUAL\b)");
  return re;
}
const RE2& reNow() {
  static const RE2 re(R"((?i)\bNOW\s*\(\s*\))");
  return re;
}
const RE2& reCurdate() {
  static const RE2 re(R"((?i)\bCURDATE\s*\(\s*\))");
  return re;
}
const RE2& reUpsertHead() {
  static const RE2 re(R"((?is)^(INSERT\s+(?:IGNORE\s+)?INTO\s+`?([A-Za-z0-9_]+)`?\s*\(([^)]*)\)\s*VALUES\s*))");
  return re;
}
const RE2& reOnDup() {
  static const RE2 re(R"((?is)ON\s+DUPLICATE\s+KEY\s+UPDATE\s+)");
  return re;
}
const RE2& reValuesCall() {
  static const RE2 re(R"((?i)VALUES\s*\(\s*`?([A-Za-z0-9_]+)`?\s*\))");
  return re;
}

// Runs a lookup query on another connection of the registered pool.
Result<Rows> lookup(std::string_view sql, const Args& args) {
  std::shared_ptr<Pool> db;
  {
    std::shared_lock g(reg().muKeys);
    db = reg().db.lock();
  }
  if (!db) return fail("sin base de datos");
  ASSIGN_OR_RETURN(auto lease, detail::leaseForLookup(*db));
  return lease.conn().query(sql, args);
}

// The table's primary-key columns in column order, joined by ", ".
std::string tableKey(const std::string& table) {
  {
    std::shared_lock g(reg().muKeys);
    if (auto it = reg().keys.find(table); it != reg().keys.end()) return it->second;
  }
  std::string key;
  if (auto rows = lookup("SELECT name, pk FROM pragma_table_info(?)", {table})) {
    for (const Row& r : *rows) {
      if (r[1].integer() > 0) key += (key.empty() ? "" : ", ") + r[0].text();
    }
  }
  std::unique_lock g(reg().muKeys);
  reg().keys[table] = key;
  return key;
}

std::vector<UniqueIndex> tableUniqueIndexes(const std::string& table) {
  {
    std::shared_lock g(reg().muIdx);
    if (auto it = reg().indexes.find(table); it != reg().indexes.end()) return it->second;
  }
  std::vector<UniqueIndex> out;
  if (auto rows = lookup(R"(SELECT name, "unique", origin FROM pragma_index_list(?))", {table})) {
    for (const Row& r : *rows) {
      if (r[1].integer() != 1) continue;
      UniqueIndex ix{r[0].text(), {}, r[2].text()};
      if (auto cols = lookup("SELECT name FROM pragma_index_info(?)", {ix.nombre})) {
        for (const Row& c : *cols)
          if (!c[0].isNull()) ix.cols.push_back(c[0].text());
      }
      out.push_back(std::move(ix));
    }
  }
  std::unique_lock g(reg().muIdx);
  reg().indexes[table] = out;
  return out;
}

std::string conflictTarget(const std::string& table, std::string_view columnList) {
  std::set<std::string> set;
  std::size_t start = 0;
  while (start <= columnList.size()) {
    std::size_t comma = columnList.find(',', start);
    std::string_view part = columnList.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                     : comma - start);
    std::string name = trim(part);
    name.erase(std::remove(name.begin(), name.end(), '`'), name.end());
    set.insert(lowerAscii(trim(name)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  auto covered = [&](const std::vector<std::string>& cols) {
    return std::all_of(cols.begin(), cols.end(), [&](const std::string& c) { return set.count(lowerAscii(c)) > 0; });
  };

  const std::string key = tableKey(table);
  if (!key.empty()) {
    std::vector<std::string> kc;
    std::size_t s = 0;
    for (;;) {
      std::size_t c = key.find(", ", s);
      kc.push_back(key.substr(s, c == std::string::npos ? std::string::npos : c - s));
      if (c == std::string::npos) break;
      s = c + 2;
    }
    if (covered(kc)) return key;
  }
  const UniqueIndex* best = nullptr;
  const auto indexes = tableUniqueIndexes(table);
  for (const auto& ix : indexes) {
    if (ix.cols.empty() || !covered(ix.cols)) continue;
    if (!best || ix.cols.size() > best->cols.size()) best = &ix;
  }
  if (best) {
    std::string t;
    for (const auto& c : best->cols) t += (t.empty() ? "" : ", ") + c;
    return t;
  }
  return key;
}

std::optional<std::string> rewriteUpsert(const std::string& text) {
  re2::StringPiece input(text);
  re2::StringPiece head, table, cols;
  if (!RE2::Consume(&input, reUpsertHead(), &head, &table, &cols)) return std::nullopt;
  const std::string rest = trim(std::string_view(input.data(), input.size()));
  re2::StringPiece restPiece(rest), dup;
  if (!reOnDup().Match(restPiece, 0, rest.size(), RE2::UNANCHORED, &dup, 1)) return std::nullopt;
  const std::size_t clauseAt = static_cast<std::size_t>(dup.data() - rest.data());
  std::string tuples = rest.substr(0, clauseAt);
  while (!tuples.empty() && std::isspace(static_cast<unsigned char>(tuples.back()))) tuples.pop_back();
  std::string updates = rest.substr(clauseAt + dup.size());
  RE2::GlobalReplace(&updates, reValuesCall(), R"(excluded.\1)");

  const std::string target = conflictTarget(std::string(table), cols);
  std::string out(head);
  out += tuples;
  out += " ON CONFLICT ";
  if (!target.empty()) out += "(" + target + ") ";
  out += "DO UPDATE SET ";
  out += updates;
  return out;
}

}  // namespace

std::string TraducirParaSQLite(std::string_view sql) {
  // Trim; the upper-cased copy is what the insert tests look at.
  std::string text = trim(sql);
  if (text.empty()) return std::string(sql);
  const std::string up = upperAscii(text);
  // The general rewrites, over the whole text.
  RE2::GlobalReplace(&text, reDual(), "");
  RE2::GlobalReplace(&text, reNow(), "CURRENT_TIMESTAMP");
  RE2::GlobalReplace(&text, reCurdate(), "date('now')");
  if (up.starts_with("INSERT IGNORE INTO") && up.find("ON DUPLICATE") == std::string::npos)
    return "INSERT OR IGNORE INTO" + text.substr(18);
  if (up.starts_with("INSERT") && up.find("ON DUPLICATE KEY UPDATE") != std::string::npos)
    if (auto r = rewriteUpsert(text)) return *r;
  // Anything else runs as rewritten.
  return text;
}

void FijarBaseParaPKs(const DB& db) {
  {
    std::unique_lock g(reg().muKeys);
    reg().db = db;
    reg().keys.clear();
  }
  {
    std::unique_lock g(reg().muIdx);
    reg().indexes.clear();
  }
  detail::clearTranslationCache();
}

namespace detail {

std::string translateCached(std::string_view sql) {
  {
    std::shared_lock g(reg().muText);
    if (auto it = reg().texts.find(sql); it != reg().texts.end()) return it->second;
  }
  std::string t = TraducirParaSQLite(sql);
  std::unique_lock g(reg().muText);
  if (reg().texts.size() >= kTextCacheLimit) reg().texts.clear();
  reg().texts.emplace(std::string(sql), t);
  return t;
}

void clearTranslationCache() {
  std::unique_lock g(reg().muText);
  reg().texts.clear();
}

}  // namespace detail
}  // namespace kovra::db
