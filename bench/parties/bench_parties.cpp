// The customer list's data route over 100,000 customers: the handler
// (customerListData, called as the router calls it, with the company scope)
// against the bare SQLite C API running the same three statements on its own
// connection to the same file and building the same JSON reply. Prints
// ours/raw for each of three runs and their median; the handler should keep
// at least 0.5 of the bare throughput.
//
// The mix of one round, as the list page sends it: the first page with no
// search, then a search by part of a name, by part of a RIF and by a
// customer code, each asking for the first 10 rows.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "infrastructure/persistence/migrate.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/sales/customer.h"
#include "interfaces/web/sales/sales.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "lib/http/url.h"

namespace {

constexpr int kClientes = 100000;
constexpr int kRondas = 30;

using Clock = std::chrono::steady_clock;

void die(const std::string& what) {
  std::fprintf(stderr, "bench_parties: %s\n", what.c_str());
  std::exit(1);
}

// The search terms of one round ("" is the first page without a search).
const std::vector<std::string>& terminos() {
  static const std::vector<std::string> t = {"", "Comercial 4567", "j-0004", "54321"};
  return t;
}

// Every migration of the folder, then the ledger's posted rows when no
// migration made them, and the customers: each with its account and two
// approved rows on it.
void sembrar(const kovra::db::DB& db) {
  auto src = []() { return kovra::db::listMigrationFolder(KOVRA_MIGRATIONS_DIR, false); };
  if (auto run = kovra::db::runMigrations(db, src, [](std::string_view) {}); !run) die(run.error().message());
  if (!db->exec("CREATE TABLE IF NOT EXISTS acc_transaction (ID INTEGER PRIMARY KEY AUTOINCREMENT, VNo TEXT, "
                "Vtype TEXT, VDate DATE, COAID TEXT, Narration TEXT, Debit DECIMAL(18,2), Credit DECIMAL(18,2), "
                "IsAppove TEXT)"))
    die("acc_transaction");
  if (!db->exec("CREATE INDEX IF NOT EXISTS idx_bench_coaid ON acc_transaction (COAID)")) die("index");
  auto tx = db->begin();
  if (!tx) die("begin");
  for (int i = 1; i <= kClientes; ++i) {
    const std::string rif = fmt::format("J{:08}{}", i, i % 10);
    auto ins = tx->exec(
        "INSERT INTO customer_information (customer_name, customer_mobile, customer_email, customer_address, "
        "address2, city, status, rif, documento_tipo) VALUES (?, ?, ?, ?, '', 'Caracas', 1, ?, 'rif')",
        {fmt::format("Comercial {} C.A.", i), fmt::format("0414{:07}", i), fmt::format("c{}@correo.ve", i),
         "Av. Principal", rif});
    if (!ins) die(ins.error().message());
    const std::int64_t code = 1131000000 + ins->lastInsertId;
    if (!tx->exec("INSERT INTO acc_coa (HeadCode, HeadName, PHeadName, HeadLevel, IsActive, IsTransaction, IsGL, "
                  "HeadType, IsBudget, IsDepreciation, DepreciationRate, customer_id, CreateBy, CreateDate, UpdateBy, "
                  "UpdateDate) VALUES (?, 'x', 'Customer Receivable', 4, 1, 1, 0, 'A', 0, 0, 0, ?, '1', "
                  "'2026-01-01', '1', '2026-01-01')",
                  {code, std::to_string(ins->lastInsertId)}))
      die("acc_coa");
    if (!tx->exec("INSERT INTO acc_transaction (VNo, Vtype, VDate, COAID, Debit, Credit, IsAppove) VALUES "
                  "('A', 'JV', '2026-01-02', ?, ?, 0, '1'), ('B', 'JV', '2026-01-03', ?, 0, ?, '1')",
                  {std::to_string(code), (i % 97) * 10.5, std::to_string(code), (i % 13) * 1.25}))
      die("acc_transaction rows");
  }
  if (!tx->commit()) die("commit");
  if (!db->exec("ANALYZE")) die("analyze");
}

// Our side: the handler, its JSON reply read back for a checksum.
double correrNuestro(kovra::web::Server& s, const kovra::db::DB& db, long& suma) {
  auto t0 = Clock::now();
  for (int ronda = 0; ronda < kRondas; ++ronda) {
    for (const auto& t : terminos()) {
      kovra::http::Request r("GET", "/customer/list/data?draw=1&start=0&length=10&search%5Bvalue%5D=" +
                                        kovra::http::queryEscape(t));
      kovra::web::setScope(r, kovra::web::scope{"default", db, nullptr, nullptr});
      kovra::http::ResponseRecorder w;
      kovra::web::customerListData(s, r, w);
      if (w.status() != 200) die("handler: " + w.body());
      suma += static_cast<long>(w.body().size());
    }
  }
  return kRondas * static_cast<double>(terminos().size()) / std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string texto(sqlite3_stmt* st, int col) {
  const auto* p = sqlite3_column_text(st, col);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, col)))
           : std::string();
}

// The bare side: the same statements, prepared once, bound and stepped by
// hand, the same reply built with the same JSON library.
double correrCrudo(sqlite3* h, long& suma) {
  const std::string aprobado = kovra::web::condicionAprobado("t");
  const std::string filtro =
      " WHERE (c.customer_name LIKE ? OR c.customer_mobile LIKE ? OR c.customer_email LIKE ? OR c.rif LIKE ? "
      "OR CAST(c.customer_id AS CHAR) = ?)";
  auto pagina = [&](const std::string& where) {
    return "SELECT p.*, (SELECT COALESCE(SUM(t.Debit), 0) - COALESCE(SUM(t.Credit), 0) FROM acc_transaction t "
           "WHERE t.COAID = CAST(p.head_code AS CHAR) AND " +
           aprobado +
           ") AS balance FROM (SELECT c.customer_id, c.customer_name, c.customer_mobile, c.customer_email, "
           "c.customer_address, c.city, (SELECT MIN(a.HeadCode) FROM acc_coa a WHERE a.customer_id = "
           "CAST(c.customer_id AS CHAR)) AS head_code FROM customer_information c" +
           where + " ORDER BY c.customer_id DESC LIMIT 10 OFFSET 0) p ORDER BY p.customer_id DESC";
  };
  sqlite3_stmt *total = nullptr, *contar = nullptr, *filas = nullptr, *todas = nullptr;
  auto preparar = [&](const std::string& sql, sqlite3_stmt** st) {
    if (sqlite3_prepare_v3(h, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, st, nullptr) != SQLITE_OK)
      die(std::string("prepare: ") + sqlite3_errmsg(h));
  };
  preparar("SELECT COUNT(*) FROM customer_information", &total);
  preparar("SELECT COUNT(*) FROM customer_information c" + filtro, &contar);
  preparar(pagina(filtro), &filas);
  preparar(pagina(""), &todas);
  auto t0 = Clock::now();
  for (int ronda = 0; ronda < kRondas; ++ronda) {
    for (const auto& t : terminos()) {
      const std::string like = "%" + t + "%";
      const std::string likeRIF = "%" + kovra::web::NormalizeRIF(t) + "%";
      auto atar = [&](sqlite3_stmt* st) {
        for (int i = 1; i <= 3; ++i) sqlite3_bind_text(st, i, like.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, likeRIF.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 5, t.c_str(), -1, SQLITE_TRANSIENT);
      };
      if (sqlite3_step(total) != SQLITE_ROW) die("total");
      const std::int64_t nTotal = sqlite3_column_int64(total, 0);
      sqlite3_reset(total);
      std::int64_t nFiltrados = nTotal;
      sqlite3_stmt* st = todas;
      if (!t.empty()) {
        atar(contar);
        if (sqlite3_step(contar) != SQLITE_ROW) die("contar");
        nFiltrados = sqlite3_column_int64(contar, 0);
        sqlite3_reset(contar);
        atar(filas);
        st = filas;
      }
      nlohmann::json data = nlohmann::json::array();
      while (sqlite3_step(st) == SQLITE_ROW) {
        const bool sinCuenta = sqlite3_column_type(st, 6) == SQLITE_NULL;
        data.push_back({{"id", sqlite3_column_int64(st, 0)},
                        {"name", texto(st, 1)},
                        {"mobile", texto(st, 2)},
                        {"email", texto(st, 3)},
                        {"address", texto(st, 4)},
                        {"city", texto(st, 5)},
                        {"balance", fmt::format("{:.2f}", sinCuenta ? 0.0 : sqlite3_column_double(st, 7))}});
      }
      sqlite3_reset(st);
      const std::string cuerpo = nlohmann::json{{"draw", 1}, {"recordsTotal", nTotal}, {"recordsFiltered", nFiltrados},
                                                {"data", data}}
                                     .dump();
      suma += static_cast<long>(cuerpo.size());
    }
  }
  const double r = kRondas * static_cast<double>(terminos().size()) /
                   std::chrono::duration<double>(Clock::now() - t0).count();
  for (auto* st : {total, contar, filas, todas}) sqlite3_finalize(st);
  return r;
}

}  // namespace

int main() {
  auto dir = std::filesystem::temp_directory_path() / ("kovra-bench-parties-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string ruta = (dir / "empresa.sqlite3").string();
  auto db = kovra::db::OpenSQLite(ruta);
  if (!db) die(db.error().message());
  std::printf("sembrando %d clientes...\n", kClientes);
  sembrar(*db);
  kovra::db::FijarBaseParaPKs(*db);

  kovra::web::Server s;
  s.db = *db;
  s.controlDB = *db;
  s.activeTenant = "default";

  sqlite3* h = nullptr;
  if (sqlite3_open_v2(ruta.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    die("open");
  for (const char* p : {"PRAGMA journal_mode=WAL", "PRAGMA busy_timeout=10000", "PRAGMA synchronous=NORMAL",
                        "PRAGMA foreign_keys=1"})
    if (sqlite3_exec(h, p, nullptr, nullptr, nullptr) != SQLITE_OK) die(p);

  // Both sides answer the same bytes (checked by size) and take turns, three
  // runs each; a warm-up round first fills the page cache and the caches of
  // statements.
  long sumaN = 0, sumaC = 0;
  correrNuestro(s, *db, sumaN);
  correrCrudo(h, sumaC);
  std::vector<double> ratios;
  for (int i = 0; i < 3; ++i) {
    long a = 0, b = 0;
    const double nuestro = correrNuestro(s, *db, a);
    const double crudo = correrCrudo(h, b);
    if (a != b) die(fmt::format("las respuestas difieren: {} y {} bytes", a, b));
    ratios.push_back(nuestro / crudo);
    std::printf("run %d: ours %.1f req/s, raw %.1f req/s, ratio %.3f\n", i + 1, nuestro, crudo, nuestro / crudo);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("ratio ours/raw: median %.3f (min %.3f, max %.3f)\n", ratios[1], ratios[0], ratios[2]);
  sqlite3_close(h);
  (*db)->close();
  std::filesystem::remove_all(dir);
  return 0;
}
