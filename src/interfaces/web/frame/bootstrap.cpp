#include "interfaces/web/frame/bootstrap.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/passwords.h"
#include "lib/core/utf8.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

// The built-in factory password; the configured initial administrator
// password is the second factory password.
constexpr std::string_view kClaveFabrica = "Dovaz@7315";

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

struct CacheFabrica {
  std::shared_mutex mu;
  std::unordered_map<std::string, bool> answers;
};

CacheFabrica& cacheFabrica() {
  static CacheFabrica c;
  return c;
}

}  // namespace

Status setCompanyIdentity(db::Executor& db, std::string_view name, std::string_view rif) {
  ASSIGN_OR_RETURN(auto count, db.scalar("SELECT COUNT(*) FROM company_information WHERE company_id='1'"));
  if (count && count->integer() > 0) return {};
  TRY_VOID(db.exec(
      "INSERT INTO company_information (company_id, company_name, email, address, mobile, website, "
      "vat_no, cr_no, status) VALUES (?,?,?,?,?,?,?,?,?)",
      {"1", name, "", "", "", "", rif, "", 1}));
  return {};
}

void ensureCurrentFinancialYear(db::Executor& db) {
  std::string year = std::to_string(anioLocal(db.ahora()));
  auto count = db.scalar("SELECT COUNT(*) FROM financial_year WHERE yearName = ?", {year});
  if (count && *count && (*count)->integer() > 0) return;
  auto r = db.exec(
      "INSERT INTO financial_year (yearName, startDate, endDate, isCloseReq, status, created_by) "
      "VALUES (?,?,?,?,?,?)",
      {year, year + "-01-01", year + "-12-31", 0, 1, 1});
  if (!r) KLOG("bootstrap: no se pudo crear el año fiscal {}: {}", year, r.error());
}

Status upsertFiscalSetting(db::Executor& db, std::string_view key, std::string_view value) {
  TRY_VOID(db.exec("INSERT INTO fiscal_setting (`key`, value) VALUES (?, ?) "
                   "ON DUPLICATE KEY UPDATE value = VALUES(value)",
                   {key, value}));
  return {};
}

Status upsertExchangeRate(db::Executor& db, std::string_view date, std::string_view currency,
                          std::string_view source, double rate, std::string_view createdAt) {
  TRY_VOID(db.exec("INSERT INTO exchange_rate (date, currency, rate_bcv, source, created_at) "
                   "VALUES (?,?,?,?,?) "
                   "ON DUPLICATE KEY UPDATE rate_bcv = VALUES(rate_bcv), source = VALUES(source)",
                   {date, currency, rate, source, createdAt}));
  return {};
}

Status ensureFiscalSeries(db::Tx& tx, std::string_view code) {
  auto count = tx.scalar("SELECT COUNT(*) FROM fiscal_series WHERE code = ?", {code});
  if (count && *count && (*count)->integer() > 0) return {};
  auto r = tx.exec(
      "INSERT INTO fiscal_series (code, name, prefix, next_no, control_prefix, control_next, created_at) "
      "VALUES (?,?,?,?,?,?,?)",
      {code, code, "", 1, "00", 1, now(tx)});
  if (!r) {
    // Another writer created the series between the count and the insert.
    auto msg = lower(r.error().message());
    if (msg.find("duplicate") != std::string::npos || msg.find("unique") != std::string::npos) return {};
    return std::unexpected(r.error());
  }
  return {};
}

bool esMySQL(db::Executor* db) {
  if (db == nullptr) return false;
  auto r = db->scalar("SELECT VERSION()");
  return r.has_value() && r->has_value();
}

Status validatePasswordStrength(std::string_view password) {
  if (contarCaracteres(password) < 8)
    return fail("La contraseña debe tener al menos 8 caracteres", ErrorKind::Validation, 400);
  bool letter = false, digit = false;
  for (char c : password) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letter = true;
    if (c >= '0' && c <= '9') digit = true;
  }
  if (!letter || !digit) {
    return fail("La contraseña debe combinar al menos una letra y un número", ErrorKind::Validation, 400);
  }
  return {};
}

Status changeUserPassword(db::Executor& db, std::string_view username, std::string_view current,
                          std::string_view nuevo) {
  ASSIGN_OR_RETURN(auto row, db.queryRow("SELECT password FROM user_login WHERE username = ?", {username}));
  if (!row) return std::unexpected(errSinFilas());
  std::string stored = (*row)[0].text();
  bool ok = false;
  if (esHashBcrypt(stored)) {
    ok = bcryptMatches(stored, current);
  } else {
    std::string cur(current);
    ok = igualesConstante(stored, md5hex(std::string(kSalLegacy) + cur)) || igualesConstante(stored, md5hex(cur));
  }
  if (!ok) return fail("la contraseña actual no es correcta", ErrorKind::Validation, 400);
  ASSIGN_OR_RETURN(auto hash, hashPassword(nuevo));
  TRY_VOID(db.exec("UPDATE user_login SET password = ? WHERE username = ?", {hash, username}));
  return {};
}

bool calculaFabrica(const configs::Config& cfg, std::string_view storedHash) {
  const std::string_view claves[] = {kClaveFabrica, cfg.AdminInitialPassword};
  if (esHashBcrypt(storedHash)) {
    for (auto c : claves)
      if (bcryptMatches(storedHash, c)) return true;
    return false;
  }
  // Only the salted legacy form counts; an unsalted MD5 is never a factory
  // match.
  bool match = false;
  for (auto c : claves) match |= igualesConstante(storedHash, md5hex(std::string(kSalLegacy) + std::string(c)));
  return match;
}

bool fabricaDesdeHash(const configs::Config& cfg, std::string_view storedHash) {
  if (storedHash.empty()) return false;
  auto& c = cacheFabrica();
  std::string key(storedHash);
  {
    std::shared_lock lock(c.mu);
    if (auto it = c.answers.find(key); it != c.answers.end()) return it->second;
  }
  // Computed outside the lock: a bcrypt check costs tens of milliseconds.
  bool v = calculaFabrica(cfg, storedHash);
  std::unique_lock lock(c.mu);
  c.answers[key] = v;
  return v;
}

bool usaClaveDeFabrica(const configs::Config& cfg, db::Executor& db, std::string_view username) {
  auto row = db.queryRow("SELECT password FROM user_login WHERE username = ? LIMIT 1", {username});
  if (!row || !*row) return false;
  return fabricaDesdeHash(cfg, (**row)[0].text());
}

}  // namespace kovra::web
