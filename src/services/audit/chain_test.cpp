#include "services/audit/chain.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/migrate.h"
#include "services/orchestrator/orquestador.h"

namespace kovra::audit {
namespace {

// A local wall-clock time "YYYY-MM-DD HH:MM:SS" as an instant.
std::chrono::system_clock::time_point en(const std::string& t) {
  std::tm tm{};
  EXPECT_EQ(std::sscanf(t.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                        &tm.tm_min, &tm.tm_sec),
            6);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(HuellaAuditoria, PlainKeyedAndBlockForms) {
  // sha256("GENESIS|7|ana|create|Facturación|/invoice/save|||{"a":1}|10.0.0.5|2026-03-05 10:20:30")
  const std::string plano = "643a786f7a6f9b9ba4153eead79e62dc3d9ecd9837ae8645f2ffc08476d1d363";
  // sha256(same text + "|clave-maestra"), with the "h2:" mark.
  const std::string conClave = "h2:83874311eecc50f89d4fda5d4394500492369392c506f96203d02c6c4473be35";
  auto h = [](std::string_view key) {
    return computeAuditHash("GENESIS", 7, "ana", "create", "Facturación", "/invoice/save", "", "", R"({"a":1})",
                            "10.0.0.5", "2026-03-05 10:20:30", key);
  };
  EXPECT_EQ(h(""), plano);
  EXPECT_EQ(h(" \t\n"), plano);  // a blank key is no key
  EXPECT_EQ(h("clave-maestra"), conClave);
  EXPECT_EQ(h("  clave-maestra\n"), conClave);  // the key is trimmed
  EXPECT_EQ(conClave.size(), 67u);
  // The orchestrator's own plain form is the same hash.
  EXPECT_EQ(orchestrator::CalcularHashAuditoria("GENESIS", 7, "ana", "create", "Facturación", "/invoice/save", "",
                                                "", R"({"a":1})", "10.0.0.5", "2026-03-05 10:20:30"),
            plano);
  // sha256("BLOCK|GENESIS|GENESIS|abc|1|3|3")
  EXPECT_EQ(computeBlockHash("GENESIS", "GENESIS", "abc", 1, 3, 3),
            "d4fe4d1bca998ce8a34bf002c8c67769d82d868de12d44692b975638dfe09566");
}

TEST(PeriodoAuditoria, MonthBoundsAndValidity) {
  struct Caso {
    const char* periodo;
    bool valido;
    const char* desde;
    const char* hasta;
  };
  const auto ahora = en("2026-05-17 12:00:00");
  const Caso casos[] = {
      {"2026-02", true, "2026-02-01 00:00:00", "2026-02-28 23:59:59"},
      {"2024-02", true, "2024-02-01 00:00:00", "2024-02-29 23:59:59"},
      {"2000-02", true, "2000-02-01 00:00:00", "2000-02-29 23:59:59"},
      {"2100-02", true, "2100-02-01 00:00:00", "2100-02-28 23:59:59"},
      {"2026-12", true, "2026-12-01 00:00:00", "2026-12-31 23:59:59"},
      {"2026-04", true, "2026-04-01 00:00:00", "2026-04-30 23:59:59"},
      // Anything else means the month of "now".
      {"2026-13", false, "2026-05-01 00:00:00", "2026-05-31 23:59:59"},
      {"2026-00", false, "2026-05-01 00:00:00", "2026-05-31 23:59:59"},
      {"2026-1", false, "2026-05-01 00:00:00", "2026-05-31 23:59:59"},
      {"2026-011", false, "2026-05-01 00:00:00", "2026-05-31 23:59:59"},
      {"26-01-01", false, "2026-05-01 00:00:00", "2026-05-31 23:59:59"},
      {"", false, "2026-05-01 00:00:00", "2026-05-31 23:59:59"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.periodo);
    EXPECT_EQ(esPeriodoValido(c.periodo), c.valido);
    auto [d, h] = auditPeriodBounds(c.periodo, ahora);
    EXPECT_EQ(d, c.desde);
    EXPECT_EQ(h, c.hasta);
  }
}

// The chain on a bare company database, with no server around it.
class CadenaEnBase : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kovra-chain-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    auto db = db::OpenSQLite((dir_ / "empresa.sqlite3").string());
    ASSERT_TRUE(db.has_value());
    db_ = *db;
    auto source = []() -> Result<std::vector<db::migFile>> {
      ASSIGN_OR_RETURN(auto files, db::listMigrationFolder(KOVRA_MIGRATIONS_DIR, false));
      std::vector<db::migFile> out;
      for (auto& f : files)
        if (f.name.starts_with("schema_z_audit")) out.push_back(std::move(f));
      return out;
    };
    auto run = db::runMigrations(db_, source, [](std::string_view) {});
    ASSERT_TRUE(run.has_value());
    ASSERT_EQ(run->warnings, 0);
  }
  void TearDown() override {
    db_->close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool fila(const std::string& at, std::string_view key = "clave") {
    FilaAuditoria f{"ana", "10.0.0.5", "create", "Facturación", "/invoice/save", "", "", R"({"a":1})"};
    return appendAuditEn(*db_, key, f, en(at));
  }
  std::string col(const std::string& sql) {
    auto v = db_->scalar(sql);
    EXPECT_TRUE(v.has_value()) << sql;
    return (v && *v) ? (*v)->text() : "<sin fila>";
  }

  std::filesystem::path dir_;
  db::DB db_;
};

// Many threads appending at once share transactions: every row is there
// once, each thread's rows in the order it wrote them, and the chain holds.
TEST_F(CadenaEnBase, ConcurrentAppendsKeepEveryRowAndTheChain) {
  constexpr int kHilos = 16, kFilas = 25;
  std::vector<std::thread> hilos;
  std::atomic<int> fallos{0};
  for (int h = 0; h < kHilos; ++h) {
    hilos.emplace_back([&, h] {
      for (int i = 0; i < kFilas; ++i) {
        const std::string rec = fmt::format("{}:{:03}", h, i);
        FilaAuditoria f{"ana", "10.0.0.5", "create", "Facturación", "invoice", rec, "", ""};
        if (!appendAuditEn(*db_, "clave", f, en("2026-01-10 08:00:00"))) ++fallos;
      }
    });
  }
  for (auto& t : hilos) t.join();
  EXPECT_EQ(fallos.load(), 0);
  EXPECT_EQ(col("SELECT COUNT(*) || '/' || COUNT(DISTINCT record_id) FROM audit_log"),
            fmt::format("{0}/{0}", kHilos * kFilas));
  // Per thread, ids rise with the row number.
  EXPECT_EQ(col("SELECT COUNT(*) FROM audit_log a JOIN audit_log b ON "
                "substr(a.record_id, 1, instr(a.record_id, ':')) = substr(b.record_id, 1, instr(b.record_id, ':')) "
                "AND a.record_id < b.record_id AND a.id > b.id"),
            "0");
  auto r = auditChainRangeEn(*db_, "clave", "", "");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->BrokenID, 0) << r->Reason;
  EXPECT_EQ(r->Count, kHilos * kFilas);
}

TEST_F(CadenaEnBase, AppendVerifyAndSealWithoutAServer) {
  ASSERT_TRUE(fila("2026-01-10 08:00:00"));
  ASSERT_TRUE(fila("2026-01-20 08:00:00"));
  ASSERT_TRUE(fila("2026-02-02 08:00:00"));
  EXPECT_EQ(col("SELECT prev_hash FROM audit_log WHERE id=1"), "GENESIS");
  EXPECT_EQ(col("SELECT record_hash FROM audit_log WHERE id=1"),
            computeAuditHash("GENESIS", 1, "ana", "create", "Facturación", "/invoice/save", "", "", R"({"a":1})",
                             "10.0.0.5", "2026-01-10 08:00:00", "clave"));
  auto r = auditChainRangeEn(*db_, "clave", "", "");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->BrokenID, 0) << r->Reason;
  EXPECT_EQ(r->Count, 3);

  std::string ultimo;
  sealClosedAuditBlocksEn(*db_, "clave", en("2026-02-03 00:00:00"), ultimo);
  EXPECT_EQ(ultimo, "2026-02");
  EXPECT_EQ(col("SELECT period || ' ' || first_id || '-' || last_id FROM audit_chain_blocks"), "2026-01 1-2");
  // The same month again does nothing, even with the block gone.
  ASSERT_TRUE(db_->exec("DELETE FROM audit_chain_blocks"));
  sealClosedAuditBlocksEn(*db_, "clave", en("2026-02-04 00:00:00"), ultimo);
  EXPECT_EQ(col("SELECT COUNT(*) FROM audit_chain_blocks"), "0");

  // An edited row is found.
  ASSERT_TRUE(db_->exec("UPDATE audit_log SET new_value='{}' WHERE id=2"));
  r = auditChainRangeEn(*db_, "clave", "", "");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->BrokenID, 2);
}

}  // namespace
}  // namespace kovra::audit
