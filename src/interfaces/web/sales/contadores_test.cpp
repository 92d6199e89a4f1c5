// The counters of the AUTOINCREMENT tables (sqlite_sequence) of a company
// that the build before left: moved so that SQLite finds those an invoice
// writes first, with every number they hand out unchanged.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

constexpr std::string_view kMigracion = "v0610_contadores_de_los_documentos_primero.sql";

std::map<std::string, std::int64_t> contadores(db::Executor& q) {
  std::map<std::string, std::int64_t> out;
  EXPECT_TRUE(q.forEach("SELECT name, seq FROM sqlite_sequence", {}, [&](const db::Row& r) {
    EXPECT_TRUE(out.emplace(r[0].text(), r[1].integer()).second) << "two counters of " << r[0].text();
    return true;
  }));
  return out;
}

TEST(Contadores, TheInvoicesCountersComeFirstAndNumberAsBefore) {
  test::BaseTemporal b;
  auto antes = test::aplicarMigraciones(b.db(), [](std::string_view n) { return n != kMigracion; });
  ASSERT_TRUE(antes.has_value());
  const auto ejecutar = [&](const std::string& sql) {
    auto r = b.db()->exec(sql);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
  };
  // A history: links whose last one was deleted (its number is not handed
  // out again), an invoice's stock movement, a table no row ever reached
  // (no counter), and the counters in the order the tables were first
  // written, the invoice's behind the others.
  ejecutar("INSERT INTO invoice_voucher (invoice_row_id, VNo) VALUES (1, 'V1'), (1, 'V2'), (2, 'V3')");
  ejecutar("DELETE FROM invoice_voucher WHERE id = 3");
  ejecutar(
      "INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, "
      "reference_id, reference_no, date, is_posted, posted_at, created_at) VALUES ('sale', 1, 'WH-MAIN', 1, 1, "
      "'invoice', 1, 'INV-1', '2026-12-01', 1, '2026-12-01', '2026-12-01')");
  ejecutar("UPDATE sqlite_sequence SET seq = 5000005 WHERE name = 'stock_movement'");
  ejecutar("DELETE FROM sqlite_sequence WHERE name = 'invoice_payment_summary'");
  ejecutar("UPDATE sqlite_sequence SET rowid = rowid + 100000 WHERE name IN ('invoice_voucher', 'stock_movement')");
  const auto previos = contadores(*b.db());
  ASSERT_EQ(previos.at("invoice_voucher"), 3);

  auto run = test::aplicarMigraciones(b.db(), [](std::string_view) { return true; });
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->warnings, 0);
  EXPECT_EQ(run->filesApplied, 1);

  // Every counter kept its value; the only new ones are at 0.
  const auto despues = contadores(*b.db());
  for (const auto& [nombre, seq] : previos) EXPECT_EQ(despues.at(nombre), seq) << nombre;
  for (const auto& [nombre, seq] : despues) {
    if (!previos.contains(nombre)) {
      EXPECT_EQ(seq, 0) << nombre;
    }
  }
  EXPECT_TRUE(despues.contains("invoice_payment_summary"));

  // The tables a five-line invoice inserts into are read first.
  const std::set<std::string> deLaFactura = {
      "acc_vaucher",     "audit_log",      "acc_transaction", "invoice",
      "invoice_details", "stock_movement", "kardex_cola",     "invoice_voucher",
      "orchestrator_escrituras", "exchange_rate_audit", "acc_monthly_balance"};
  std::vector<std::string> orden;
  ASSERT_TRUE(b.db()->forEach("SELECT name FROM sqlite_sequence ORDER BY rowid", {}, [&](const db::Row& r) {
    orden.push_back(r[0].text());
    return true;
  }));
  ASSERT_GE(orden.size(), deLaFactura.size());
  EXPECT_EQ(std::set<std::string>(orden.begin(), orden.begin() + static_cast<std::ptrdiff_t>(deLaFactura.size())),
            deLaFactura);

  // The next numbers: after the deleted one, after the stored counter, and
  // from 1 where a counter at 0 now stands for none.
  const auto id = [&](const std::string& sql) {
    auto r = b.db()->exec(sql);
    EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().message());
    return r ? r->lastInsertId : -1;
  };
  EXPECT_EQ(id("INSERT INTO invoice_voucher (invoice_row_id, VNo) VALUES (3, 'V4')"), 4);
  EXPECT_EQ(id("INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, "
               "reference_type, reference_id, reference_no, date, is_posted, posted_at, created_at) VALUES ('sale', "
               "1, 'WH-MAIN', 1, 1, 'invoice', 2, 'INV-2', '2026-12-01', 1, '2026-12-01', '2026-12-01')"),
            5000006);
  EXPECT_EQ(id("INSERT INTO invoice_payment_summary (invoice_id, method_id) VALUES (1, 1)"), 1);
  const auto tras = contadores(*b.db());
  EXPECT_EQ(tras.at("invoice_voucher"), 4);
  EXPECT_EQ(tras.at("stock_movement"), 5000006);
  EXPECT_EQ(tras.at("invoice_payment_summary"), 1);
  EXPECT_EQ(tras.size(), despues.size()) << "a counter written twice";

  // Applied once: a later start leaves them as they are.
  auto otra = test::aplicarMigraciones(b.db(), [](std::string_view) { return true; });
  ASSERT_TRUE(otra.has_value());
  EXPECT_EQ(otra->filesApplied, 0);
  EXPECT_EQ(contadores(*b.db()), tras);
}

}  // namespace
}  // namespace kovra::web
