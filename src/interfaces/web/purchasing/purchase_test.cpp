#include "interfaces/web/purchasing/purchase.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/formulario_comando.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/settings.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/purchasing/purchasing.h"
#include "interfaces/web/purchasing/supplier.h"
#include "interfaces/web/sales/parties_test_support.h"

namespace kovra::web {
namespace {

// The arithmetic of a purchase, from its figures and the accounts of its
// legs. Lines debit accounts 11 and 12, VAT 13, cash is 20, the supplier's
// payable account 30 (sub-code 4000); a voucher is written as
// "type credited/sub-type: debited=amount ...".
TEST(AsientosCompra, LegsAndVouchers) {
  struct Caso {
    const char* nombre;
    std::vector<double> lineas;  // line totals (accounts 11, 12, ...)
    double total, iva, pagado, debe;
    std::vector<std::string> metodos;
    std::vector<double> pagos;
    std::vector<std::int64_t> cuentasMetodo;
    std::string vouchers;
  };
  const std::vector<Caso> casos = {
      // Lines 60 and 40 less a discount of 10: base 90 splits 54/36; the
      // payment of 50 splits 30/20, the 40 owed 24/16.
      {"worked example", {60, 40}, 90, 0, 50, 40, {"3"}, {50}, {70},
       "DV 70/0: 11=30.00 12=20.00 | JV 30/4: 11=24.00 12=16.00"},
      {"VAT leg takes its share", {100}, 116, 16, 116, 0, {"1"}, {116}, {0}, "DV 20/0: 11=100.00 13=16.00"},
      {"browser credit form", {100}, 100, 0, 0, 100, {}, {}, {}, "JV 30/4: 11=100.00"},
      {"no payment rows, part paid", {100}, 100, 0, 30, 70, {}, {}, {}, "DV 20/0: 11=30.00 | JV 30/4: 11=70.00"},
      {"first method credit: the whole total owed", {100}, 100, 0, 60, 40, {"0", "1"}, {60, 40}, {0, 0},
       "JV 30/4: 11=100.00"},
      {"method without amount makes no voucher", {100}, 100, 0, 100, 0, {"1", "2"}, {100}, {0, 70},
       "DV 20/0: 11=100.00"},
      {"nothing to post", {0}, 0, 0, 0, 0, {}, {}, {}, ""},
      {"VAT above the total: only VAT debited", {10}, 5, 8, 0, 5, {}, {}, {}, "JV 30/4: 13=5.00"},
      {"a line of 0 gets no row", {0, 50}, 50, 0, 0, 50, {}, {}, {}, "JV 30/4: 12=50.00"},
      {"thirds to the cent, the remainder on the last", {1, 1, 1}, 100, 0, 0, 100, {}, {}, {},
       "JV 30/4: 11=33.33 12=33.33 13=33.34"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    CompraLeida compra;
    compra.total = c.total;
    compra.iva = c.iva;
    compra.pagado = c.pagado;
    compra.debe = c.debe;
    compra.metodos = c.metodos;
    compra.pagos = c.pagos;
    compra.roles.CashCode = 20;
    compra.roles.PurchaseVatCode = 13;
    for (std::size_t i = 0; i < c.lineas.size(); ++i) {
      renglonCompra l;
      l.Total = c.lineas[i];
      l.Destino.Cuenta = 11 + static_cast<std::int64_t>(i);
      compra.lineas.push_back(l);
    }
    CuentasCompra cuentas{30, 4000, c.cuentasMetodo};
    const AsientosCompra a = asientosDeCompra(compra, cuentas);
    std::string texto;
    for (const auto& v : a.vouchers) {
      if (!texto.empty()) texto += " | ";
      texto += fmt::format("{} {}/{}:", v.credito.Vtype, v.credito.Cuenta, v.credito.SubType);
      for (const auto& [cuenta, importe] : v.filas) texto += fmt::format(" {}={:.2f}", cuenta, importe);
      const std::optional<std::int64_t> subcode =
          v.credito.Vtype == "JV" ? std::optional<std::int64_t>(4000) : std::nullopt;
      EXPECT_EQ(v.credito.SubCode, subcode);
    }
    EXPECT_EQ(texto, c.vouchers);
  }
}

TEST(AsientosCompra, PaymentTypeAndDollarFigure) {
  const std::vector<std::pair<std::vector<std::string>, PagoCompra>> pagos = {
      {{}, {1, 1}}, {{"0"}, {1, 1}}, {{"3", "0"}, {3, 0}}, {{"abc"}, {1, 0}}, {{"-2"}, {1, 0}}, {{"0", "3"}, {1, 1}}};
  for (const auto& [metodos, esperado] : pagos) {
    CompraLeida c;
    c.metodos = metodos;
    const PagoCompra p = pagoDeCompra(c);
    EXPECT_EQ(p.paymentType, esperado.paymentType) << fmt::format("{}", fmt::join(metodos, ","));
    EXPECT_EQ(p.isCredit, esperado.isCredit) << fmt::format("{}", fmt::join(metodos, ","));
  }
  struct Caso {
    const char* moneda;
    double total, tasa, usd;
  };
  for (const Caso& c : std::vector<Caso>{{"VES", 1000, 36.5, 27.40},
                                         {"VES", 1000, 0, 0},
                                         {"VES", 0, 36.5, 0},
                                         {"USD", 30, 0, 30},
                                         {"usd", 30, 36.5, 0},
                                         {"EUR", 30, 36.5, 0}})
    EXPECT_DOUBLE_EQ(importeUSDCompra(c.moneda, c.total, c.tasa), c.usd) << c.moneda << " " << c.total;
}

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

  // The page's form read into the document and recorded in one
  // transaction, answered as the page's save answers.
  test::Respuesta comprar(const test::Campos& campos) {
    http::Values form;
    for (const auto& [k, v] : campos) form.add(k, v);
    auto doc = leerDocumentoCompra(form);
    if (!doc) return {doc.error().status(), mustJSON(nlohmann::json{{"error", doc.error().message()}})};
    auto tx = b.db()->begin();
    EXPECT_TRUE(tx.has_value());
    OrigenCompra o;
    o.usuario = "1";
    auto compra = leerCompraTx(*b.srv, *tx, *doc);
    auto res = compra ? registrarCompraTx(*b.srv, *tx, *compra, o) : Result<RespuestaCompra>(std::unexpected(compra.error()));
    if (!res) {
      const Error* v = find(res.error(), ErrorKind::Validation);
      return {v ? v->status() : 500, mustJSON(nlohmann::json{{"error", v ? v->message() : res.error().message()}})};
    }
    EXPECT_TRUE(tx->commit().has_value());
    return {200, respuestaCompraJSON(*res)};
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

// Lines written together keep what writing them one by one gave: the stock
// entry names the catalogue row a lookup by code finds (the lowest id), the
// supplier's price of a product bought twice is the later line's, existing
// price rows (both of a doubled one) are updated and a missing one inserted
// once. Called without a request: the user and the date are given.
TEST_F(Compra, LinesStockAndPricesWithoutARequest) {
  b.ejecutar("INSERT INTO product_information (product_id, product_name, item_type, status) VALUES "
             "('P1', 'Uno repetido', 'venta', 1)");
  b.ejecutar("INSERT INTO supplier_product (product_id, products_model, supplier_id, supplier_price) VALUES "
             "('P2', '', ?, '1.00'), ('P2', '', ?, '2.00')",
             {proveedor, proveedor});
  http::Values form;
  for (const auto& [k, v] : test::Campos{{"supplier_id", std::to_string(proveedor)}, {"chalan_no", "B-1"},
                                         {"purchase_date", "2026-03-10"}, {"grand_total_price", "32.5"},
                                         {"paid_amount", "0"}, {"due_amount", "32.5"}})
    form.add(k, v);
  // 10 + 2 × 5 + 12.5 = 32.5
  for (const auto& [id, qty, rate] : std::vector<std::tuple<const char*, const char*, const char*>>{
           {"P1", "1", "10"}, {"P2", "2", "5"}, {"P1", "1", "12.5"}}) {
    form.add("product_id", id);
    form.add("product_quantity", qty);
    form.add("product_rate", rate);
  }
  OrigenCompra o;
  o.usuario = "7";
  auto tx = b.db()->begin();
  ASSERT_TRUE(tx.has_value());
  auto doc = leerDocumentoCompra(form);
  ASSERT_TRUE(doc.has_value());
  auto compra = leerCompraTx(*b.srv, *tx, *doc);
  ASSERT_TRUE(compra.has_value()) << compra.error().message();
  auto r = registrarCompraTx(*b.srv, *tx, *compra, o);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_TRUE(tx->commit().has_value());
  EXPECT_EQ(r->purchaseID, 1);
  EXPECT_FALSE(r->duplicada.has_value());
  EXPECT_EQ(b.texto("SELECT GROUP_CONCAT(product_id || ':' || rate, ' ') FROM (SELECT * FROM product_purchase_details "
                    "ORDER BY id)"),
            "P1:10 P2:5 P1:12.5");
  EXPECT_EQ(b.texto("SELECT GROUP_CONCAT(product_id || ':' || quantity || ':' || reference_no, ' ') FROM (SELECT * "
                    "FROM stock_movement ORDER BY id)"),
            "1:1:PUR-1 2:2:PUR-1 1:1:PUR-1");
  EXPECT_EQ(b.texto("SELECT GROUP_CONCAT(product_id || ':' || supplier_price, ' ') FROM (SELECT * FROM "
                    "supplier_product WHERE supplier_id = ? ORDER BY supplier_pr_id)",
                    {proveedor}),
            "P2:5.00 P2:5.00 P1:12.50");
  EXPECT_EQ(b.texto("SELECT GROUP_CONCAT(DISTINCT CreateBy || ' ' || SUBSTR(VDate, 1, 10)) FROM acc_vaucher"),
            "7 2026-03-10");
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

// Through the single writer a purchase is answered with what its executor
// recorded; the same key again is answered with the first save's stored
// reply marked as a repeat, naming the same purchase; a document the
// executor would refuse is refused before it is submitted, leaving no record.
TEST_F(Compra, ThroughTheWriterAnsweredByItsResultAndARepeatByTheStoredReply) {
  b.srv->config.DBSQLitePath = (b.dir() / "empresa.sqlite3").string();
  registerPurchasingCommands(*b.srv);
  http::Values form;
  for (const auto& [k, v] : base()) form.add(k, v);
  auto doc = leerDocumentoCompra(form);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  EmisorCompra e;
  e.usuario = "1";
  e.clave = "prueba-compra:1";
  auto primera = registrarCompra(*b.srv, e, *doc);
  ASSERT_TRUE(primera.has_value()) << primera.error().message();
  const std::int64_t id = b.entero("SELECT purchase_id FROM product_purchase");
  EXPECT_EQ(primera->purchaseID, id);
  EXPECT_FALSE(primera->duplicada);
  EXPECT_EQ(primera->respuesta, (nlohmann::json{{"status", 1}, {"msg", "Compra registrada"}, {"purchase_id", id}}));
  EXPECT_EQ(b.texto("SELECT salida FROM orquestador_salidas"), respuestaCompraJSON({id, std::nullopt}));

  auto segunda = registrarCompra(*b.srv, e, *doc);
  ASSERT_TRUE(segunda.has_value()) << segunda.error().message();
  auto repetida = primera->respuesta;
  repetida["duplicado"] = true;
  EXPECT_EQ(segunda->respuesta, repetida);
  EXPECT_EQ(segunda->purchaseID, id);

  doc->supplierID = 99999;
  e.clave = "prueba-compra:2";
  auto mala = registrarCompra(*b.srv, e, *doc);
  ASSERT_FALSE(mala.has_value());
  EXPECT_EQ(mala.error().message(), "Proveedor inválido");
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM product_purchase"), 1);
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM orchestrator_claves"), 1);
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM orquestador_fallos"), 0);
  stopOrchestrators(*b.srv);
}

// The journal keeps a purchase as its document, a figure left out as left
// out (a replay must work it out again, not take 0); a record written
// before purchases were typed keeps the page's form, and both replay to the
// purchase.
TEST_F(Compra, JournalRecordsOfBothShapesReplayToThePurchase) {
  http::Values form;
  for (const auto& [k, v] : base()) form.add(k, v);
  form.set("total_vat_amnt", "");
  auto doc = leerDocumentoCompra(form);
  ASSERT_TRUE(doc.has_value());
  auto vuelta = documentoCompraDeJSON(nlohmann::json::parse(documentoCompraJSON(*doc).dump()));
  ASSERT_TRUE(vuelta.has_value()) << vuelta.error().message();
  EXPECT_EQ(documentoCompraJSON(*vuelta), documentoCompraJSON(*doc));
  EXPECT_FALSE(vuelta->iva.has_value());
  EXPECT_EQ(vuelta->total, std::optional<double>(90));
  ASSERT_EQ(vuelta->lineas.size(), 2u);
  EXPECT_FALSE(vuelta->lineas[0].iva.has_value());
  EXPECT_EQ(vuelta->lineas[0].total, std::optional<double>(60));

  const auto ejecutar = [&](std::string parametros) {
    orchestrator::Entrada e;
    e.Parametros = std::move(parametros);
    auto tx = b.db()->begin();
    EXPECT_TRUE(tx.has_value());
    auto r = ejecutarComandoCompra(*b.srv, *tx, e);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(tx->commit().has_value());
    return r ? r->registroID : 0;
  };
  FormularioComando viejo{"default", "7", "admin", "7", "", form};
  EXPECT_EQ(ejecutar(formularioComandoJSON(viejo)), 1);
  doc->factura = "A-2";
  doc->control = "00-2";
  EXPECT_EQ(ejecutar(nlohmann::json{{"Tenant", "default"}, {"UserID", "7"}, {"Documento", documentoCompraJSON(*doc)}}.dump()), 2);
  EXPECT_EQ(b.texto("SELECT GROUP_CONCAT(chalan_no || ':' || grand_total_amount || ':' || due_amount, ' ') FROM "
                    "product_purchase"),
            "A-1:90:40 A-2:90:40");
}

}  // namespace
}  // namespace kovra::web
