#include "interfaces/web/frame/audit.h"

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/audit_test_support.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/http/request.h"
#include "services/orchestrator/orquestador.h"

namespace kovra::web {
namespace {

using test::en;

TEST(DireccionCliente, PortCutBracketsKeptAndNoTrustedProxy) {
  struct Caso {
    const char* remoto;
    const char* xff;
    const char* ip;
  };
  const Caso casos[] = {
      {"10.0.0.5:51234", "", "10.0.0.5"},
      {"[::1]:8080", "", "[::1]"},
      {"[::1]:50000", "203.0.113.7, 10.0.0.1", "[::1]"},
      // No proxy is trusted, so a forwarding header never replaces the peer.
      {"127.0.0.1:4000", "203.0.113.7, 10.0.0.1", "127.0.0.1"},
      {"[::1]", "", "[::1]"},
      {" 10.0.0.5 :1", "", "10.0.0.5"},
      {"10.0.0.5", "", "10.0.0.5"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.remoto);
    EXPECT_EQ(clientIPDe(c.remoto, c.xff), c.ip);
  }
  EXPECT_EQ(clientIP(nullptr), "");
  http::Request enMemoria("POST", "/x");
  EXPECT_EQ(clientIP(&enMemoria), "");
  http::Request r("POST", "/x");
  r.setPeer("::1", 50000);
  EXPECT_EQ(clientIP(&r), "[::1]");
}

class CadenaAuditoria : public test::BaseAuditoria {
 protected:
  // An orchestrator row inside a transaction of its own, written as the
  // installed audit writer writes it.
  void orquestada(const std::string& creada) {
    auto tx = db_->begin();
    ASSERT_TRUE(tx.has_value());
    audit::FilaAuditoria f{"system", "127.0.0.1", "create", "pruebas", "items", "9", "", R"({"n":1})"};
    ASSERT_TRUE(audit::appendAuditTx(*tx, claveAuditoria(*s_), f, creada).has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  // Rewrites every row's hashes in the plain form, as someone with the
  // database file and without the key would.
  void reencadenarSinClave() {
    auto filas = db_->query("SELECT id, user_id, action, module, table_name, record_id, old_value, new_value, "
                            "ip_address, CAST(created_at AS TEXT) AS creado FROM audit_log ORDER BY id");
    ASSERT_TRUE(filas.has_value());
    std::string prev = "GENESIS";
    for (const auto& f : *filas) {
      std::string h = computeAuditHash(prev, f["id"].integer(), f["user_id"].text(), f["action"].text(),
                                       f["module"].text(), f["table_name"].text(), f["record_id"].text(),
                                       f["old_value"].text(), f["new_value"].text(), f["ip_address"].text(),
                                       f["creado"].text(), "");
      ASSERT_TRUE(db_->exec("UPDATE audit_log SET prev_hash=?, record_hash=? WHERE id=?", {prev, h, f["id"]}));
      prev = h;
    }
  }
  auditChainResult walk(std::string_view from = "", std::string_view to = "") {
    auto r = auditChainRange(*s_, nullptr, from, to);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r.value_or(auditChainResult{});
  }
};

TEST_F(CadenaAuditoria, KeyedWebRowsAndKeyedOrchestratorRowsFormOneChain) {
  web("2026-03-05 10:20:30");
  orquestada("2026-03-05 10:21:00");
  web("2026-03-05 10:22:00", "/customer/save", nlohmann::json{{"nombre", "Ana"}, {"rif", "J-1"}});

  EXPECT_EQ(col("SELECT prev_hash FROM audit_log WHERE id=1"), "GENESIS");
  const std::string h1 = col("SELECT record_hash FROM audit_log WHERE id=1");
  EXPECT_EQ(h1.size(), 67u);
  EXPECT_TRUE(h1.starts_with("h2:"));
  // The keyed hash covers exactly what was stored.
  EXPECT_EQ(h1, computeAuditHash("GENESIS", 1, "ana", "create", "Facturación", "/invoice/save", "", "", "",
                                 "10.0.0.5", "2026-03-05 10:20:30", "clave-maestra"));
  EXPECT_EQ(col("SELECT prev_hash FROM audit_log WHERE id=2"), h1);
  EXPECT_EQ(col("SELECT length(record_hash) FROM audit_log WHERE id=2"), "67");
  // The chain is keyed from its first row on.
  EXPECT_EQ(col("SELECT keyed_from FROM audit_chain_key"), "1");
  EXPECT_EQ(col("SELECT new_value FROM audit_log WHERE id=3"), R"({"nombre":"Ana","rif":"J-1"})");
  EXPECT_EQ(col("SELECT old_value FROM audit_log WHERE id=3"), "");
  // created_at reads back as RFC 3339 and still verifies.
  EXPECT_EQ(col("SELECT created_at FROM audit_log WHERE id=1"), "2026-03-05T10:20:30Z");

  auto r = walk();
  EXPECT_EQ(r.BrokenID, 0) << r.Reason;
  EXPECT_EQ(r.Count, 3);
  EXPECT_EQ(r.FirstID, 1);
  EXPECT_EQ(r.LastID, 3);
  EXPECT_EQ(r.StartHash, "GENESIS");
  EXPECT_EQ(r.EndHash, col("SELECT record_hash FROM audit_log WHERE id=3"));
}

TEST_F(CadenaAuditoria, AuditShortcutNamesSystemAndTheClientAddress) {
  audit(*s_, nullptr, "delete", "Clientes", "/customer/delete/4", "");
  http::Request sinSesion("POST", "/customer/save");
  sinSesion.setPeer("192.168.1.20", 40000);
  audit(*s_, &sinSesion, "create", "Clientes", "/customer/save", "");
  EXPECT_EQ(col("SELECT user_id || ' ' || ip_address FROM audit_log WHERE id=1"), "system 127.0.0.1");
  EXPECT_EQ(col("SELECT user_id || ' ' || ip_address FROM audit_log WHERE id=2"), "system 192.168.1.20");
  EXPECT_EQ(walk().Count, 2);
}

TEST_F(CadenaAuditoria, TamperingIsReportedWithTheRowAndTheReason) {
  struct Caso {
    const char* nombre;
    std::function<void()> alterar;
    std::int64_t roto;
    const char* motivo;
  };
  const Caso casos[] = {
      {"valor editado", [&] { ASSERT_TRUE(db_->exec("UPDATE audit_log SET user_id='eva' WHERE id=2")); }, 2,
       "contenido alterado en registro 2: el hash recalculado no coincide con el almacenado"},
      {"fecha editada",
       [&] { ASSERT_TRUE(db_->exec("UPDATE audit_log SET created_at='2026-03-05 10:20:31' WHERE id=3")); }, 3,
       "contenido alterado en registro 3: el hash recalculado no coincide con el almacenado"},
      {"fila borrada", [&] { ASSERT_TRUE(db_->exec("DELETE FROM audit_log WHERE id=2")); }, 3,
       "enlace roto en registro 3: prev_hash no coincide con el hash del registro anterior (posible eliminación o "
       "alteración)"},
      {"primera fila borrada", [&] { ASSERT_TRUE(db_->exec("DELETE FROM audit_log WHERE id=1")); }, 2,
       "el bloque no arranca en el hash final del bloque anterior (registro 2): posible eliminación o alteración "
       "del período previo"},
      // Keyed rows stop verifying when the key changes.
      {"clave cambiada", [&] { s_->config.MasterKey = "otra"; }, 1,
       "contenido alterado en registro 1: el hash recalculado no coincide con el almacenado"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ASSERT_TRUE(db_->exec("DELETE FROM audit_log"));
    ASSERT_TRUE(db_->exec("DELETE FROM sqlite_sequence WHERE name='audit_log'"));
    s_->config.MasterKey = "clave-maestra";
    web("2026-03-05 10:20:30");
    orquestada("2026-03-05 10:21:00");
    web("2026-03-05 10:22:00");
    web("2026-03-05 10:23:00");
    ASSERT_EQ(walk().BrokenID, 0);
    c.alterar();
    auto r = walk();
    EXPECT_EQ(r.BrokenID, c.roto);
    EXPECT_EQ(r.Reason, c.motivo);
    EXPECT_EQ(r.EndHash, "");
  }
}

// Rows written before the key existed keep verifying in the plain form;
// from the first keyed row on only the keyed form is accepted, so the chain
// cannot be re-chained without the key, nor by removing the mark.
TEST_F(CadenaAuditoria, EachRowVerifiesOnlyInTheFormItWasWrittenIn) {
  s_->config.MasterKey = "";
  web("2026-03-05 10:00:00");
  web("2026-03-05 10:01:00");
  EXPECT_EQ(col("SELECT COUNT(*) FROM audit_chain_key"), "0");
  s_->config.MasterKey = "clave-maestra";
  web("2026-03-05 10:02:00");
  orquestada("2026-03-05 10:03:00");
  EXPECT_EQ(col("SELECT keyed_from FROM audit_chain_key"), "3");
  auto r = walk();
  EXPECT_EQ(r.BrokenID, 0) << r.Reason;
  EXPECT_EQ(r.Count, 4);

  reencadenarSinClave();
  r = walk();
  EXPECT_EQ(r.BrokenID, 3);
  EXPECT_EQ(r.Reason, "registro 3 sin la firma de la clave maestra: la cadena pudo ser reescrita sin la clave");
  // Moving the mark needs the key; removing it accepts no plain row at all.
  ASSERT_TRUE(db_->exec("UPDATE audit_chain_key SET keyed_from=99"));
  EXPECT_EQ(walk().BrokenID, 1);
  ASSERT_TRUE(db_->exec("DELETE FROM audit_chain_key"));
  EXPECT_EQ(walk().BrokenID, 1);
  // A server without the key cannot vouch for keyed rows either.
  s_->config.MasterKey = "";
  ASSERT_TRUE(db_->exec("DELETE FROM audit_log"));
  web("2026-03-05 10:04:00");
  ASSERT_TRUE(db_->exec("UPDATE audit_log SET record_hash='h2:' || record_hash"));
  EXPECT_EQ(walk().Reason, fmt::format("registro {} firmado con una clave maestra que este servidor no tiene",
                                       col("SELECT id FROM audit_log")));
}

// The start-up check: a mark is written for a chain without one, and a
// chain signed with another key (a backup restored without its key) is
// told apart.
TEST_F(CadenaAuditoria, StartUpCheckMarksTheChainAndSpotsAnotherKey) {
  s_->config.MasterKey = "";
  web("2026-03-05 10:00:00");
  auto e = audit::prepararClaveAuditoria(*db_, "clave-maestra", en("2026-03-06 00:00:00"));
  ASSERT_TRUE(e.has_value()) << e.error().message();
  EXPECT_TRUE(e->markCreated);
  EXPECT_EQ(e->plainRows, 1);
  EXPECT_FALSE(e->keyMismatch);
  EXPECT_EQ(col("SELECT keyed_from FROM audit_chain_key"), "2");
  s_->config.MasterKey = "clave-maestra";
  web("2026-03-05 10:01:00");
  EXPECT_EQ(walk().BrokenID, 0);
  // The same check again changes nothing.
  e = audit::prepararClaveAuditoria(*db_, "clave-maestra", en("2026-03-06 00:00:00"));
  ASSERT_TRUE(e.has_value());
  EXPECT_FALSE(e->markCreated);
  EXPECT_TRUE(e->keyedRows);
  EXPECT_FALSE(e->keyMismatch);
  // Another key: the mark and the keyed rows are not its own.
  e = audit::prepararClaveAuditoria(*db_, "clave-nueva", en("2026-03-06 00:00:00"));
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->keyMismatch);
  ASSERT_TRUE(db_->exec("DELETE FROM audit_chain_key"));
  e = audit::prepararClaveAuditoria(*db_, "clave-nueva", en("2026-03-06 00:00:00"));
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->keyMismatch);
  EXPECT_FALSE(e->markCreated);
  EXPECT_EQ(col("SELECT COUNT(*) FROM audit_chain_key"), "0");
  // Nor does a row appended with the other key mark the chain: once the
  // right key is back, the old rows verify again.
  s_->config.MasterKey = "clave-nueva";
  web("2026-03-05 10:02:00");
  EXPECT_EQ(col("SELECT COUNT(*) FROM audit_chain_key"), "0");
  ASSERT_TRUE(db_->exec("DELETE FROM audit_log WHERE id = 3"));
  s_->config.MasterKey = "clave-maestra";
  e = audit::prepararClaveAuditoria(*db_, "clave-maestra", en("2026-03-06 00:00:00"));
  ASSERT_TRUE(e.has_value());
  EXPECT_FALSE(e->keyMismatch);
  EXPECT_TRUE(e->markCreated);
  EXPECT_EQ(col("SELECT keyed_from FROM audit_chain_key"), "2");
  EXPECT_EQ(walk().BrokenID, 0) << walk().Reason;
}

TEST_F(CadenaAuditoria, MonthWalkStartsFromTheLastHashBeforeIt) {
  web("2026-02-27 09:00:00");
  web("2026-02-28 23:59:59");
  web("2026-03-01 00:00:00");
  web("2026-03-31 23:59:59");
  const auto [desde, hasta] = auditPeriodBounds("2026-03", {});
  auto marzo = walk(desde, hasta);
  EXPECT_EQ(marzo.BrokenID, 0) << marzo.Reason;
  EXPECT_EQ(marzo.Count, 2);
  EXPECT_EQ(marzo.FirstID, 3);
  EXPECT_EQ(marzo.StartHash, col("SELECT record_hash FROM audit_log WHERE id=2"));
  // A month without rows is intact and ends where it started.
  const auto [dAbr, hAbr] = auditPeriodBounds("2026-04", {});
  auto abril = walk(dAbr, hAbr);
  EXPECT_EQ(abril.BrokenID, 0);
  EXPECT_EQ(abril.Count, 0);
  EXPECT_EQ(abril.EndHash, col("SELECT record_hash FROM audit_log WHERE id=4"));
  // The last row of February gone: March no longer starts where it ended.
  ASSERT_TRUE(db_->exec("DELETE FROM audit_log WHERE id=2"));
  auto roto = walk(desde, hasta);
  EXPECT_EQ(roto.BrokenID, 3);
  EXPECT_TRUE(roto.Reason.starts_with("el bloque no arranca")) << roto.Reason;
}

TEST_F(CadenaAuditoria, ClosedMonthsAreSealedOnceOldestFirstSkippingBrokenOnes) {
  web("2026-01-10 08:00:00");  // 1
  web("2026-01-20 08:00:00");  // 2
  web("2026-02-10 08:00:00");  // 3
  web("2026-02-11 08:00:00");  // 4
  web("2026-03-10 08:00:00");  // 5
  // Each append above in a new month sealed the months before it; start
  // over with none sealed and February broken.
  ASSERT_TRUE(db_->exec("DELETE FROM audit_chain_blocks"));
  ASSERT_TRUE(db_->exec("UPDATE audit_log SET action='update' WHERE id=3"));
  s_->auditLastPeriod.clear();

  web("2026-04-02 08:00:00");  // 6: first append of April seals January and March
  EXPECT_EQ(col("SELECT group_concat(period) FROM (SELECT period FROM audit_chain_blocks ORDER BY period)"),
            "2026-01,2026-03");
  const std::string ene = col("SELECT block_hash FROM audit_chain_blocks WHERE period='2026-01'");
  EXPECT_EQ(ene, computeBlockHash("GENESIS", "GENESIS", col("SELECT record_hash FROM audit_log WHERE id=2"), 1, 2, 2));
  EXPECT_EQ(col("SELECT first_id || '-' || last_id || '/' || record_count FROM audit_chain_blocks "
                "WHERE period='2026-03'"),
            "5-5/1");
  // March links past the broken February to January's seal.
  EXPECT_EQ(col("SELECT prev_block_hash FROM audit_chain_blocks WHERE period='2026-03'"), ene);
  EXPECT_EQ(col("SELECT start_hash FROM audit_chain_blocks WHERE period='2026-03'"),
            col("SELECT record_hash FROM audit_log WHERE id=4"));
  EXPECT_EQ(col("SELECT sealed_at FROM audit_chain_blocks WHERE period='2026-03'"), "2026-04-02T08:00:00Z");

  // One pass per month and process: a block removed in April comes back
  // only with the first append of May.
  ASSERT_TRUE(db_->exec("DELETE FROM audit_chain_blocks WHERE period='2026-03'"));
  web("2026-04-03 08:00:00");
  EXPECT_EQ(col("SELECT COUNT(*) FROM audit_chain_blocks WHERE period='2026-03'"), "0");
  web("2026-05-01 00:00:01");
  EXPECT_EQ(col("SELECT group_concat(period) FROM (SELECT period FROM audit_chain_blocks ORDER BY period)"),
            "2026-01,2026-03,2026-04");
  EXPECT_EQ(col("SELECT record_count FROM audit_chain_blocks WHERE period='2026-04'"), "2");
  // The block of a month, once written, is kept as it is.
  EXPECT_TRUE(sealAuditPeriod(*s_, nullptr, "2026-01").has_value());
  EXPECT_EQ(col("SELECT block_hash FROM audit_chain_blocks WHERE period='2026-01'"), ene);
}

TEST_F(CadenaAuditoria, AFailedAppendLeavesNoRowAndTheNextOneLinksAsItWould) {
  web("2026-03-05 10:00:00");
  const std::string h1 = col("SELECT record_hash FROM audit_log WHERE id=1");
  ASSERT_TRUE(db_->exec("CREATE TRIGGER sin_huella BEFORE UPDATE ON audit_log BEGIN SELECT RAISE(ABORT, 'no'); END"));
  web("2026-03-05 10:01:00");  // logged, not thrown
  EXPECT_EQ(col("SELECT COUNT(*) FROM audit_log"), "1");
  ASSERT_TRUE(db_->exec("DROP TRIGGER sin_huella"));
  web("2026-03-05 10:02:00");
  EXPECT_EQ(col("SELECT prev_hash FROM audit_log ORDER BY id DESC LIMIT 1"), h1);
  EXPECT_EQ(walk().BrokenID, 0);
  // Without the table at all the caller still goes on.
  ASSERT_TRUE(db_->exec("DROP TABLE audit_log"));
  audit(*s_, nullptr, "create", "x", "/x", "");
}

// Web appends and orchestrated commands on one database at once: the lock
// order (write lock, then the audit mutex) keeps them from deadlocking, and
// no write gives up on a locked database.
TEST_F(CadenaAuditoria, OrchestratedWritesAndWebRowsRunTogether) {
  ASSERT_TRUE(db_->exec("CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, n INTEGER)"));
  instalarEscritorAuditoria(claveAuditoria(*s_));
  struct Quitar {
    ~Quitar() { orchestrator::setAuditWriter(nullptr); }
  } quitar;
  constexpr int kHilosWeb = 4, kHilosOrq = 3, kPorHiloOrq = 15;
  // The orchestrator is running before any thread starts, and the web
  // threads keep appending until the last command is applied, so the two
  // kinds of writers really overlap.
  ASSERT_TRUE(startOrchestrator(*s_, "default").has_value());
  std::atomic<int> orqPendientes{kHilosOrq};
  std::atomic<int> filasWeb{0};

  auto trabajo = std::async(std::launch::async, [&] {
    std::vector<std::string> errores;
    std::mutex muErr;
    std::vector<std::jthread> hilos;
    for (int h = 0; h < kHilosWeb; ++h)
      hilos.emplace_back([&, h] {
        for (int i = 0; i < 10 || orqPendientes.load() > 0; ++i) {
          audit(*s_, nullptr, "create", "Facturación", fmt::format("/invoice/save/{}/{}", h, i), "");
          ++filasWeb;
        }
      });
    for (int h = 0; h < kHilosOrq; ++h)
      hilos.emplace_back([&, h] {
        for (int i = 0; i < kPorHiloOrq; ++i) {
          orchestrator::Entrada e;
          e.Tabla = "items";
          e.Columnas = {"n"};
          e.Valores = {orchestrator::Valor(std::int64_t{h * 100 + i})};
          e.Clave = fmt::format("prueba-{}-{}", h, i);
          e.Modulo = "pruebas";
          e.Accion = "create";
          auto res = Escribir(*s_, orchestrator::Contexto::conPlazo(std::chrono::seconds(60)), e);
          if (!res) {
            std::lock_guard lk(muErr);
            errores.push_back(res.error().message());
          }
        }
        --orqPendientes;
      });
    hilos.clear();
    return errores;
  });
  ASSERT_EQ(trabajo.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "bloqueo mutuo";
  auto errores = trabajo.get();
  EXPECT_TRUE(errores.empty()) << errores.front();

  // A web row lost to a locked database would only be logged: count them.
  const int kTotal = filasWeb.load() + kHilosOrq * kPorHiloOrq;
  EXPECT_EQ(col("SELECT COUNT(*) FROM audit_log"), std::to_string(kTotal));
  EXPECT_EQ(col("SELECT COUNT(*) FROM items"), std::to_string(kHilosOrq * kPorHiloOrq));
  // Every command's write record names its own audit row.
  EXPECT_EQ(col("SELECT COUNT(*) FROM orchestrator_escrituras e JOIN audit_log a ON a.id = e.audit_id "
                "WHERE a.module='pruebas'"),
            std::to_string(kHilosOrq * kPorHiloOrq));
  auto r = walk();
  EXPECT_EQ(r.BrokenID, 0) << r.Reason;
  EXPECT_EQ(r.Count, kTotal);
}

}  // namespace
}  // namespace kovra::web
