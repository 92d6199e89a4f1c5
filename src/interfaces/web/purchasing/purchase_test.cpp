#include "interfaces/web/purchasing/purchase.h"

#include <gtest/gtest.h>

#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/settings.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/purchasing/supplier.h"
#include "interfaces/web/sales/parties_test_support.h"

namespace kovra::web {
namespace {

class Compra : public ::testing::Test {
 protected:
  test::BasePartes b;
  std::int64_t proveedor = 0;

  Compra() {
    auto r = b.postar(supplierSave, "/supplier/save", {{"supplier_name", "Proveedor Uno"}});
    EXPECT_EQ(r.status, 200) << r.body;
    proveedor = r.json()["supplier_id"].get<std::int64_t>();
    b.ejecutar("INSERT INTO product_information (product_id, product_name, item_type, status) VALUES "
               "('P1', 'Uno', 'venta', 1), ('P2', 'Dos', 'venta', 1)");
    auto tx = b.db()->begin();
    EXPECT_TRUE(tx.has_value());
    for (auto [code, type] : std::vector<std::pair<int, const char*>>{{9200001, "A"}, {9200002, "A"}, {9200003, "A"}}) {
      CuentaNueva c;
      c.HeadCode = code;
      c.HeadName = "Cuenta " + std::to_string(code);
      c.PHeadName = "x";
      c.HeadLevel = 4;
      c.HeadType = type;
      EXPECT_TRUE(insertarCuentaTx(*tx, c).has_value());
    }
    EXPECT_TRUE(tx->commit().has_value());
    b.ejecutar("UPDATE acc_predefine_account SET inventoryCode = 9200001, cashCode = 9200002, purchase_vat_code = 9200003");
  }

  test::Respuesta comprar(const test::Campos& campos) {
    http::Request req("POST", "/purchase/save", test::formulario(campos));
    req.headers().set("Content-Type", "application/x-www-form-urlencoded");
    setScope(req, scope{"default", b.db(), settingsOfTenant(*b.srv, "default"), b.admin()});
    auto tx = b.db()->begin();
    EXPECT_TRUE(tx.has_value());
    http::ResponseRecorder rec;
    comprarConTx(*b.srv, rec, req, *tx);
    if (rec.status() < 400) {
      EXPECT_TRUE(tx->commit().has_value());
    }
    return {rec.status(), rec.body()};
  }
  test::Campos base() {
    return {{"supplier_id", std::to_string(proveedor)}, {"chalan_no", "A-1"}, {"control_no", "00-1"},
            {"purchase_date", "2026-03-10"}, {"grand_total_price", "90"}, {"discount", "10"}, {"paid_amount", "50"}, {"due_amount", "40"},
            {"multipaytype", "1"}, {"pamount_by_method", "50"},
            {"product_id", "P1"}, {"product_quantity", "6"}, {"product_rate", "10"}, {"total_price", "60"},
            {"product_id", "P2"}, {"product_quantity", "4"}, {"product_rate", "10"}, {"total_price", "40"}};
  }
};

TEST_F(Compra, WorkedExamplePostsSplitVouchersStockAndRefusesTheSecondEntry) {
  auto r = comprar(base());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["purchase_id"], 1);
  EXPECT_EQ(r.json()["msg"], "Compra registrada");
  // The payment (DV, method 1 has no account in this company: cash) splits 50 into 30/20; the supplier leg
  // (JV) splits 40 into 24/16.
  EXPECT_EQ(b.texto("SELECT GROUP_CONCAT(Vtype || ':' || printf('%.2f', Debit), ' ') FROM (SELECT * FROM acc_vaucher "
                    "WHERE referenceNo = '1' ORDER BY id)"),
            "DV:30.00 DV:20.00 JV:24.00 JV:16.00");
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = '1' AND Vtype = 'JV' AND subType = 4"), 2);
  EXPECT_EQ(b.texto("SELECT GROUP_CONCAT(reference_no || ':' || quantity, ' ') FROM stock_movement"), "PUR-1:6 PUR-1:4");
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM product_purchase_details WHERE purchase_id = 1"), 2);
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM supplier_product WHERE supplier_id = ?", {proveedor}), 2);

  // The same document again: the duplicate reply, nothing written but the audit row.
  auto campos = base();
  campos.push_back({"purchase_details", "otra nota"});
  auto d = comprar(campos);
  ASSERT_EQ(d.status, 200) << d.body;
  EXPECT_EQ(d.json()["duplicate"], true);
  EXPECT_EQ(d.json()["msg"],
            "Esa compra ya está registrada: Factura #1 del 2026-03-10 por 90.00 (factura A-1, control 00-1). No se "
            "volvió a registrar.");
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM product_purchase"), 1);
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM stock_movement"), 2);
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM audit_log WHERE action = 'duplicate_blocked' AND record_id = '1'"), 1);
}

TEST_F(Compra, RefusalsLeaveNothing) {
  struct Caso {
    test::Campos cambios;
    int status;
    std::string msg;
  };
  const std::vector<Caso> casos = {
      {{{"supplier_id", "0"}}, 400, "Proveedor inválido"},
      {{{"supplier_id", "99999"}}, 400, "Proveedor inválido"},
      {{{"supplier_id", "abc"}}, 400, "Proveedor inválido"},
      {{{"chalan_no", ""}, {"total_vat_amnt", "5"}, {"grand_total_price", "95"}, {"due_amount", "45"}}, 400,
       "Esta compra va clasificada como FACTURA y trae IVA, pero no tiene número de factura del proveedor: sin el "
       "número no hay crédito fiscal que declarar ni retención que respaldar. Escríbalo, o clasifíquela como nota de "
       "entrega / orden de compra si todavía no llegó la factura."},
  };
  for (const auto& c : casos) {
    auto campos = base();
    for (const auto& [k, v] : c.cambios) {
      bool puesto = false;
      for (auto& [k2, v2] : campos)
        if (k2 == k) v2 = v, puesto = true;
      if (!puesto) campos.push_back({k, v});
    }
    auto r = comprar(campos);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.json()["error"], c.msg);
  }
  auto sin = comprar({{"supplier_id", std::to_string(proveedor)}});
  EXPECT_EQ(sin.json()["error"], "Agregue al menos un producto");
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM product_purchase"), 0);
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM acc_vaucher"), 0);
}

}  // namespace
}  // namespace kovra::web
