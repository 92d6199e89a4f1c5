#include "infrastructure/persistence/protection.h"

#include <gtest/gtest.h>

#include "infrastructure/persistence/delete_guard.h"
#include "infrastructure/persistence/migrate.h"
#include "infrastructure/persistence/test_support.h"

namespace kovra::db {
namespace {

using test::TempDir;

const char* kFacturas =
    "No se puede eliminar el cliente: tiene facturas registradas. Dejelo inactivo o registre el reverso en lugar de "
    "eliminarlo.";

// The fixture tables arrive as a migration overlaid from disk; the runner
// then installs the triggers whose tables and columns exist.
class Proteccion : public ::testing::Test {
 protected:
  void SetUp() override {
    db = *OpenSQLite(dir.file("p.sqlite3"));
    auto listed = listMigrationFolder(KOVRA_PERSISTENCE_TESTDATA, true);
    ASSERT_TRUE(listed);
    auto r = runMigrations(
        db, [&]() -> Result<std::vector<migFile>> { return *listed; },
        [&](std::string_view l) { lines.emplace_back(l); });
    ASSERT_TRUE(r);
    ASSERT_EQ(r->warnings, 0);
  }
  TempDir dir;
  DB db;
  std::vector<std::string> lines;
};

TEST_F(Proteccion, CustomerWithInvoiceCannotBeDeleted) {
  ASSERT_TRUE(db->exec("INSERT INTO customer_information (customer_id, customer_name) VALUES (1, 'Ana')"));
  ASSERT_TRUE(db->exec("INSERT INTO invoice (customer_id) VALUES (1)"));
  auto del = db->exec("DELETE FROM customer_information WHERE customer_id = 1");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().message(), fmt::format("constraint failed: {} (1811)", kFacturas));
  EXPECT_TRUE(is(del.error(), ErrorKind::Integrity));
  EXPECT_EQ(MensajeDeIntegridad(&del.error()), kFacturas);
  EXPECT_EQ((**db->scalar("SELECT COUNT(*) FROM customer_information")).integer(), 1);

  // The guard answers first, with its own text.
  EXPECT_EQ(guardarBorrado(*db, 1, borradoCliente()),
            "No se puede eliminar el cliente: tiene 1 facturas. Conserve el registro y corrija el nombre o el RIF si "
            "están mal: las facturas ya emitidas, su cuenta por cobrar y el libro de ventas dependen de ellos.");
  // Without documents both let the delete through.
  ASSERT_TRUE(db->exec("INSERT INTO customer_information (customer_id) VALUES (2)"));
  EXPECT_EQ(guardarBorrado(*db, 2, borradoCliente()), "");
  EXPECT_TRUE(db->exec("DELETE FROM customer_information WHERE customer_id = 2"));
}

// The three links of tills, branches and users name columns that exist: a
// delete without references goes through, one with references is refused
// with the rule's message (never "no such column").
TEST_F(Proteccion, TillBranchAndUserRules) {
  for (const char* s : {"INSERT INTO branches (id, code) VALUES (1, 'A'), (2, 'B')",
                        "INSERT INTO cash_registers (id, branch_id) VALUES (10, 1), (11, 1)",
                        "INSERT INTO pos_turns (register_id, sales_count) VALUES (10, 3), (11, 0)",
                        "INSERT INTO users (id, user_id) VALUES (1, '1'), (2, '2'), (3, '3')",
                        "INSERT INTO web_sessions (id, user_id, expires_at) VALUES ('s1', '1', '2999-01-01 00:00:00'), "
                        "('s3', '3', '2000-01-01 00:00:00')"})
    ASSERT_TRUE(db->exec(s)) << s;
  struct Case {
    const char* name;
    const char* sql;
    const char* refusal;  // nullptr: the delete goes through
  };
  const Case cases[] = {
      {"till with sales", "DELETE FROM cash_registers WHERE id = 10", "No se puede eliminar la caja: tiene ventas registradas."},
      {"till without sales", "DELETE FROM cash_registers WHERE id = 11", nullptr},
      {"branch with tills", "DELETE FROM branches WHERE id = 1", "No se puede eliminar la sucursal: tiene cajas registradas."},
      {"branch without tills", "DELETE FROM branches WHERE id = 2", nullptr},
      {"user with an active session", "DELETE FROM users WHERE id = 1",
       "No se puede eliminar el usuario: tiene sesiones activas."},
      {"user without sessions", "DELETE FROM users WHERE id = 2", nullptr},
      {"user whose session expired", "DELETE FROM users WHERE id = 3", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = db->exec(c.sql);
    if (c.refusal) {
      ASSERT_FALSE(r);
      EXPECT_EQ(MensajeDeIntegridad(&r.error()), c.refusal);
    } else {
      EXPECT_TRUE(r) << r.error().message();
    }
  }
}

// Products exist in the fixture but the tables their rules read do not: no
// trigger, so deletes are not broken by a missing table.
TEST_F(Proteccion, RulesWhoseTablesAreMissingAreNotInstalled) {
  auto names = db->query("SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name");
  ASSERT_TRUE(names);
  std::vector<std::string> got;
  for (const Row& r : *names) got.push_back(r[0].text());
  EXPECT_EQ(got, (std::vector<std::string>{"trg_protege_caja_tiene_ventas", "trg_protege_cliente_tiene_cobros",
                                           "trg_protege_cliente_tiene_facturas", "trg_protege_sucursal_tiene_cajas",
                                           "trg_protege_usuario_tiene_sesiones"}));
  ASSERT_TRUE(db->exec("INSERT INTO product_information (product_id) VALUES ('P1')"));
  EXPECT_TRUE(db->exec("DELETE FROM product_information WHERE product_id = 'P1'"));
  for (const auto& l : lines) EXPECT_FALSE(l.starts_with("  AVISO")) << l;
}

// Stock movements carry the product's internal id, documents its code: a
// product with movements is kept by its id, and a product whose code merely
// reads like another product's id is not held back by that one's movements.
TEST(ProteccionKardex, ProductMovementsAreMatchedByTheInternalId) {
  TempDir dir;
  auto db = *OpenSQLite(dir.file("k.sqlite3"));
  for (const char* s : {"CREATE TABLE product_information (id INTEGER PRIMARY KEY, product_id VARCHAR(100))",
                        "CREATE TABLE stock_movement (id INTEGER PRIMARY KEY, product_id INT NOT NULL)",
                        "CREATE TABLE invoice_details (product_id VARCHAR(30))",
                        "CREATE TABLE product_purchase_details (product_id VARCHAR(30))",
                        "CREATE TABLE product_price_list (product_id VARCHAR(100))",
                        // Product 1 (code "7") has a movement; product 7 (code "1") has none.
                        "INSERT INTO product_information (id, product_id) VALUES (1, '7'), (7, '1')",
                        "INSERT INTO stock_movement (product_id) VALUES (1)"})
    ASSERT_TRUE(db->exec(s)) << s;
  ASSERT_TRUE(AplicarProteccionUnaVez(db, "sqlite"));
  EXPECT_EQ(guardarBorrado(*db, "7", borradoProducto()),
            "No se puede eliminar el producto: tiene 1 movimientos de stock. En lugar de eliminarlo, marque el "
            "producto inactivo desde el catálogo.");
  EXPECT_EQ(guardarBorrado(*db, "1", borradoProducto()), "");
  auto moved = db->exec("DELETE FROM product_information WHERE id = 1");
  ASSERT_FALSE(moved);
  EXPECT_EQ(MensajeDeIntegridad(&moved.error()),
            "No se puede eliminar el producto: tiene movimientos de inventario (kardex).");
  EXPECT_TRUE(db->exec("DELETE FROM product_information WHERE id = 7"));
  EXPECT_EQ((**db->scalar("SELECT GROUP_CONCAT(id) FROM product_information")).integer(), 1);
}

TEST(SentenciasProteccion, DropThenCreateForEachRule) {
  auto s = SentenciasProteccion("sqlite");
  ASSERT_EQ(s.size(), 26u);
  EXPECT_EQ(s[0], "DROP TRIGGER IF EXISTS trg_protege_cliente_tiene_facturas");
  EXPECT_EQ(s[1], fmt::format("CREATE TRIGGER trg_protege_cliente_tiene_facturas BEFORE DELETE ON customer_information\n"
                              "WHEN EXISTS (SELECT 1 FROM invoice WHERE customer_id = OLD.customer_id)\nBEGIN\n"
                              "\tSELECT RAISE(ABORT, '{}');\nEND",
                              kFacturas));
  EXPECT_EQ(s[24], "DROP TRIGGER IF EXISTS trg_protege_usuario_tiene_sesiones");
}

TEST(MensajeDeIntegridad, Mapping) {
  const std::string fk =
      "No se puede eliminar: otros documentos dependen de este registro. Dejelo inactivo o registre el reverso en "
      "lugar de eliminarlo.";
  struct Case {
    const char* name;
    const char* text;
    std::string want;
  };
  const Case cases[] = {
      {"trigger", "constraint failed: No se puede eliminar la caja: tiene ventas registradas. (1811)",
       "No se puede eliminar la caja: tiene ventas registradas."},
      {"wrapped trigger", "orchestrator: constraint failed:   Mensaje propio (1811)\nmás", "Mensaje propio"},
      {"foreign key", "constraint failed: FOREIGN KEY constraint failed (787)", fk},
      {"foreign key without prefix", "algo: foreign key constraint failed", fk},
      {"unique", "constraint failed: UNIQUE constraint failed: users.username (2067)", ""},
      {"not null", "constraint failed: NOT NULL constraint failed: t.a (1299)", ""},
      {"check", "constraint failed: CHECK constraint failed: x (275)", ""},
      {"lower-case fk after the prefix", "constraint failed: foreign key constraint failed (1)", ""},
      {"anything else", "SQL logic error: no such table: x (1)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error e(c.text);
    EXPECT_EQ(MensajeDeIntegridad(&e), c.want);
    auto [shown, mapped] = mensajeDeIntegridadParaPantalla(c.text);
    EXPECT_EQ(mapped, !c.want.empty());
    EXPECT_EQ(shown, c.want.empty() ? std::string(c.text) : c.want);
  }
  EXPECT_EQ(MensajeDeIntegridad(nullptr), "");
}

TEST(GuardarBorrado, EnumerarAndRefusalText) {
  struct Case {
    std::vector<std::string> items;
    const char* want;
  };
  const Case cases[] = {
      {{}, ""},
      {{"1 a"}, "1 a"},
      {{"1 a", "2 b"}, "1 a y 2 b"},
      {{"1 a", "2 b", "3 c", "4 d"}, "1 a, 2 b, 3 c y 4 d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(enumerar(c.items), c.want);
  }
  auto [msg, refused] = revisarBorrado("el cliente", "Pista.", {{"facturas", 3}, {"cobros registrados", 0}, {"cotizaciones", 1}});
  EXPECT_TRUE(refused);
  EXPECT_EQ(msg, "No se puede eliminar el cliente: tiene 3 facturas y 1 cotizaciones. Pista.");
  auto [none, refusedNone] = revisarBorrado("el cliente", "Pista.", {{"facturas", 0}});
  EXPECT_FALSE(refusedNone);
  EXPECT_EQ(none, "");
  EXPECT_EQ(revisarBorrado("la compra", "", {{"x", 2}}).first, "No se puede eliminar la compra: tiene 2 x.");
}

TEST(GuardarBorrado, FailsClosedWhenItCannotCount) {
  TempDir dir;
  auto db = *OpenSQLite(dir.file("g.sqlite3"));
  ASSERT_TRUE(db->exec("CREATE TABLE product_purchase (supplier_id INTEGER)"));
  EXPECT_EQ(guardarBorrado(*db, 5, borradoProveedor()),
            "No se pudo comprobar si el proveedor tiene movimiento (cuentas por pagar: SQL logic error: no such table: "
            "accounts_payable (1)). No se eliminó nada por precaución; revise el registro de migraciones de la base "
            "antes de reintentar.");
}

}  // namespace
}  // namespace kovra::db
