// The reports that answer about a slice of a long history (one customer, one
// month, one product, the invoices still owing, the days of a month) must
// reach it through an index: a full pass over the invoices, the stock
// movements or the ledger would make them cost all history on every call.
// The statements are the reports' own, verbatim; the schema is the built-in
// migration set.
#include <gtest/gtest.h>

#include <algorithm>

#include "infrastructure/persistence/migrate.h"
#include "infrastructure/persistence/test_support.h"

namespace kovra::db {
namespace {

constexpr const char* kAprobada = "IsAppove IN ('1','yes','Yes','Approved','approved')";

struct Caso {
  const char* que;
  std::string sql;
  std::string tabla;       // the big table, under the name the plan gives it
  bool sinOrdenar = true;  // its order must come from the index, not a sort
  // An index holding only the figures asked for: walking it whole is
  // reading the answer's inputs, not the rows.
  const char* cubre = nullptr;
};

TEST(Planes, ReportsOverASliceNeverWalkTheWholeHistory) {
  test::TempDir dir;
  DB db = *OpenSQLite(dir.file("planes.sqlite3"));
  auto listed = listMigrationFolder(KOVRA_BUILTIN_MIGRATIONS_DIR, false);
  ASSERT_TRUE(listed) << listed.error().message();
  auto run = runMigrations(db, [&]() -> Result<std::vector<migFile>> { return *listed; }, [](std::string_view) {});
  ASSERT_TRUE(run) << run.error().message();

  const Caso casos[] = {
      {"estado de cuenta del cliente",
       "SELECT invoice_id, invoice, date, total_amount, paid_amount, due_amount, status FROM invoice "
       "WHERE customer_id = ? ORDER BY date DESC, id DESC LIMIT 500",
       "invoice"},
      {"facturas pendientes de un cliente",
       "SELECT invoice_id, invoice, date, total_amount, paid_amount, due_amount FROM invoice "
       "WHERE customer_id = ? AND due_amount > 0 ORDER BY date, id LIMIT 300",
       "invoice"},
      {"cuentas por cobrar: facturas pendientes",
       "SELECT i.invoice_id, i.invoice, i.date, i.customer_id, c.customer_name, i.total_amount, i.paid_amount, "
       "i.due_amount FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id "
       "WHERE i.due_amount > 0 ORDER BY i.date, i.id LIMIT 500",
       "i"},
      {"libro de ventas del mes",
       "SELECT IFNULL(i.date, ''), i.invoice FROM invoice i LEFT JOIN customer_information c ON c.customer_id = "
       "i.customer_id WHERE i.date BETWEEN ? AND ? AND i.is_draft = 'no' AND IFNULL(i.is_anulled, 0) = 0 "
       "ORDER BY i.date, i.id",
       "i"},
      {"kardex de un producto",
       "SELECT CAST(m.date AS CHAR) AS d, m.movement_type, m.quantity FROM stock_movement m WHERE m.product_id = ? "
       "AND (m.is_posted = 1 OR m.is_posted IS NULL) AND m.date <= ? ORDER BY m.date, m.id",
       "m"},
      {"kardex de un producto desde su punto de valoración",
       "SELECT CAST(m.date AS CHAR) AS d, m.movement_type, IFNULL(m.reference_no,'') AS doc, m.quantity, "
       "IFNULL(m.unit_cost,0) AS cost, IFNULL(m.warehouse_id,'') AS wh, typeof(m.date) = 'text' AS texto FROM "
       "stock_movement m WHERE m.product_id = ? AND (m.is_posted = 1 OR m.is_posted IS NULL) AND m.date >= ? AND "
       "m.date <= ? ORDER BY m.date, m.id",
       "m"},
      {"kardex: el punto de valoración más cercano",
       "SELECT CAST(limite AS CHAR), cantidad, valor, filas, typeof(cantidad) IN ('real', 'integer') AND "
       "typeof(valor) IN ('real', 'integer') AS cifras FROM kardex_punto WHERE product_id = ? AND limite <= ? AND "
       "filas IS NOT NULL ORDER BY limite DESC LIMIT 1",
       "kardex_punto"},
      {"kardex: ¿hay movimientos después del día de la venta? (cada venta que guarda el final del libro)",
       "SELECT EXISTS (SELECT 1 FROM stock_movement WHERE product_id = ? AND date > ? AND (is_posted = 1 OR "
       "is_posted IS NULL))",
       "stock_movement"},
      {"kardex: los puntos que un movimiento anula (cada alta de movimiento)",
       "DELETE FROM kardex_punto WHERE product_id = ? AND limite > ?", "kardex_punto"},
      {"estados: días de un mes cortado",
       std::string("SELECT t.COAID, COALESCE(SUM(t.Debit),0) AS d, COALESCE(SUM(t.Credit),0) AS c "
                   "FROM acc_transaction_month m CROSS JOIN acc_transaction t ON t.COAID = m.COAID "
                   "WHERE m.anio = ? AND m.mes = ? AND t.VDate >= ? AND t.VDate < ? AND t.") +
           kAprobada + " GROUP BY t.COAID",
       "t", false},
      {"balance de comprobación",
       std::string("SELECT t.COAID, COALESCE(SUM(t.Debit),0) AS d, COALESCE(SUM(t.Credit),0) AS c "
                   "FROM (SELECT DISTINCT COAID FROM acc_transaction_month WHERE anio >= ? AND anio <= ? "
                   "AND anio || '-' || printf('%02d', mes) BETWEEN ? AND ?) m "
                   "CROSS JOIN acc_transaction t ON t.COAID = m.COAID "
                   "WHERE t.VDate >= ? AND t.VDate < ? AND t.") +
           kAprobada + " GROUP BY t.COAID",
       "t", false},
      {"cuentas por cobrar: sumas por cliente",
       "SELECT c.customer_id, c.customer_name, s.n, s.facturado, s.cobrado, s.debe FROM "
       "(SELECT customer_id, COUNT(*) AS n, COALESCE(SUM(total_amount), 0) AS facturado, "
       "COALESCE(SUM(paid_amount), 0) AS cobrado, COALESCE(SUM(due_amount), 0) AS debe "
       "FROM invoice GROUP BY customer_id) s JOIN customer_information c ON c.customer_id = s.customer_id "
       "ORDER BY s.debe DESC, c.customer_name ASC LIMIT 500",
       "invoice", false, "idx_invoice_cliente_saldos"},
      {"estados: ¿la cuenta tuvo movimiento?",
       std::string("SELECT 1 FROM acc_transaction WHERE COAID = ? AND VDate >= ? AND VDate < ? AND ") + kAprobada +
           " LIMIT 1",
       "acc_transaction"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    // The plan is made before any value is bound; the values only fill the
    // placeholders.
    Args valores(static_cast<std::size_t>(std::count(c.sql.begin(), c.sql.end(), '?')), std::string("1"));
    auto plan = db->query("EXPLAIN QUERY PLAN " + c.sql, valores);
    ASSERT_TRUE(plan) << plan.error().message();
    std::string todo;
    for (const auto& f : *plan) todo += f["detail"].text() + "\n";
    if (c.cubre) {
      EXPECT_NE(todo.find(std::string("USING COVERING INDEX ") + c.cubre), std::string::npos) << todo;
    }
    for (const auto& f : *plan) {
      const std::string d = f["detail"].text();
      // Walking an index that holds only the rows asked about (the invoices
      // still owing) is not walking the history.
      const bool soloLoPendiente = d.find("idx_invoice_por_cobrar") != std::string::npos;
      const bool cubierto = c.cubre && d == "SCAN " + c.tabla + " USING COVERING INDEX " + c.cubre;
      EXPECT_FALSE((d == "SCAN " + c.tabla || d.starts_with("SCAN " + c.tabla + " ")) && !soloLoPendiente &&
                   !cubierto)
          << todo;
      // Grouped in the index's order, never sorted row by row first.
      if (c.cubre) {
        EXPECT_EQ(d.find("TEMP B-TREE FOR GROUP BY"), std::string::npos) << todo;
      }
      if (c.sinOrdenar) {
        EXPECT_EQ(d.find("TEMP B-TREE FOR ORDER BY"), std::string::npos) << todo;
      }
    }
  }
}

// The kept figures (the ledger's month sums, stock on hand, each customer's
// receivables, the home page's day) are moved by triggers on every row a save writes. Creating
// their row when it is missing must not copy it through a temporary table
// (SQLite does for an INSERT … SELECT that reads its own target): a save of
// one invoice fires them some fifteen times.
TEST(Planes, TheKeptFiguresMoveWithoutATemporaryTable) {
  test::TempDir dir;
  DB db = *OpenSQLite(dir.file("cifras.sqlite3"));
  auto listed = listMigrationFolder(KOVRA_BUILTIN_MIGRATIONS_DIR, false);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_TRUE(runMigrations(db, [&]() -> Result<std::vector<migFile>> { return *listed; }, [](std::string_view) {}));
  for (const char* sql : {
           "INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, reference_type, "
           "reference_id, date, posted_at, created_at, is_posted) VALUES ('sale', 1, 'WH', 2, 'invoice', 1, "
           "'2026-03-01', '2026-03-01', '2026-03-01', 1)",
           "UPDATE stock_movement SET quantity = 3 WHERE id = 1",
           "INSERT INTO acc_transaction (COAID, VDate, Debit, Credit, IsAppove) VALUES ('1020101', '2026-03-01', 5, 0, "
           "'1')",
           "UPDATE acc_transaction SET IsAppove = '1' WHERE ID = 1",
           "INSERT INTO invoice (invoice_id, customer_id, invoice, sales_by, invoice_details, status, payment_type) "
           "VALUES (1, 7, 1, '1', '', 1, 1)",
       }) {
    auto filas = db->query(std::string("EXPLAIN ") + sql);
    ASSERT_TRUE(filas) << sql << ": " << filas.error().message();
    for (const auto& f : *filas) EXPECT_NE(f[1].text(), "OpenEphemeral") << sql;
  }
}

// Whatever conflict clause the statement that fires them carries, the kept
// figures count every row once: an existing figure row is never replaced by
// a fresh one of zeros, a missing one is created.
TEST(Planes, TheKeptFiguresCountEveryRowWhateverTheConflictClause) {
  test::TempDir dir;
  DB db = *OpenSQLite(dir.file("cifras.sqlite3"));
  auto listed = listMigrationFolder(KOVRA_BUILTIN_MIGRATIONS_DIR, false);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_TRUE(runMigrations(db, [&]() -> Result<std::vector<migFile>> { return *listed; }, [](std::string_view) {}));
  const std::string movimiento =
      " INTO stock_movement (id, movement_type, product_id, warehouse_id, quantity, reference_type, reference_id, "
      "date, posted_at, created_at, is_posted) VALUES (?, 'purchase', 1, 'WH', ?, 'purchase', 1, '2026-03-01', "
      "'2026-03-01', '2026-03-01', 1)";
  const std::string asiento =
      " INTO acc_transaction (ID, COAID, VDate, Debit, Credit, IsAppove) VALUES (?, '1020101', ?, ?, 0, '1')";
  int id = 100;
  for (const char* clausula : {"INSERT", "INSERT OR REPLACE", "INSERT OR IGNORE", "REPLACE"}) {
    ++id;
    ASSERT_TRUE(db->exec(clausula + movimiento, {id, 2.0})) << clausula;
    ASSERT_TRUE(db->exec(clausula + asiento, {id, "2026-03-01", 5.0})) << clausula;
    ASSERT_TRUE(db->exec(clausula + asiento, {id + 1000, "2026-04-01", 1.0})) << clausula;
  }
  ASSERT_TRUE(db->exec("UPDATE stock_movement SET quantity = 4 WHERE id = 101"));
  EXPECT_DOUBLE_EQ((*db->scalar("SELECT quantity FROM stock_on_hand WHERE product_id = 1 AND warehouse_id = 'WH'"))
                       ->real(),
                   10.0);
  EXPECT_EQ((*db->scalar("SELECT COUNT(*) FROM stock_on_hand"))->integer(), 1);
  auto meses = db->query("SELECT mes, neto FROM acc_transaction_month WHERE COAID = '1020101' ORDER BY mes");
  ASSERT_TRUE(meses);
  ASSERT_EQ(meses->size(), 2u);
  EXPECT_DOUBLE_EQ(meses->rows[0][1].real(), 20.0);
  EXPECT_DOUBLE_EQ(meses->rows[1][1].real(), 4.0);
}

}  // namespace
}  // namespace kovra::db
