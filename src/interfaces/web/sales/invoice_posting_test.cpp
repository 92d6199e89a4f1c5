// The posting transaction against a real company database with every
// migration applied: what one invoice writes, what a refusal leaves behind
// (nothing), and random runs checked against a recomputation of stock,
// receivable, IGTF and numbers from the rows.
#include "interfaces/web/sales/sales.h"

#include <sqlite3.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/replies.h"
#include "lib/core/text.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/test_support.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/sales/invoice_command.h"
#include "interfaces/web/sales/invoice_posting.h"
#include "lib/http/response.h"

namespace kovra::web {
namespace {

// Posting roles of the default chart (the ledger's seed).
constexpr std::int64_t kCaja = 1020101, kVentas = 3010301, kClientes = 1020801, kCosto = 4010101,
                       kInventario = 1020401, kIVA = 5020701, kIGTF = 5020702;

// Every statement SQLite starts on the pool's connections while it lives
// (trigger bodies not counted): the posting's cost in statements, which a
// per-line read or write slipping back in would raise. The pool lends its
// idle connections last in, first out, so tracing as many connections as
// the test can ever hold open at once sees every statement of the posting.
class TrazaSentencias {
 public:
  explicit TrazaSentencias(db::Pool& pool, int conexiones = 4) { instalar(pool, conexiones); }
  ~TrazaSentencias() {
    for (auto* h : handles_) sqlite3_trace_v2(h, 0, nullptr, nullptr);
  }
  TrazaSentencias(const TrazaSentencias&) = delete;
  TrazaSentencias& operator=(const TrazaSentencias&) = delete;

  const std::vector<std::string>& sentencias() const { return sql_; }
  // The connections the statements ran on, one per statement.
  std::size_t conexiones() const { return std::set<sqlite3*>(en_.begin(), en_.end()).size(); }
  // The statements, one a line, with how often each ran.
  std::string resumen() const {
    std::map<std::string, int> veces;
    for (const auto& s : sql_) ++veces[s];
    std::string out;
    for (const auto& [s, n] : veces) out += fmt::format("{:3} {}\n", n, s.substr(0, 160));
    return out;
  }

 private:
  void instalar(db::Pool& pool, int n) {
    if (n == 0) return;
    auto st = pool.withRawConnection([&](void* raw) -> Status {
      auto* h = static_cast<sqlite3*>(raw);
      handles_.push_back(h);
      sqlite3_trace_v2(h, SQLITE_TRACE_STMT, &TrazaSentencias::anotar, this);
      instalar(pool, n - 1);
      return {};
    });
    EXPECT_TRUE(st.has_value());
  }
  static int anotar(unsigned, void* yo, void* stmt, void* x) {
    const char* sql = static_cast<const char*>(x);
    if (sql == nullptr || std::string_view(sql).rfind("--", 0) == 0) return 0;
    auto* t = static_cast<TrazaSentencias*>(yo);
    t->sql_.push_back(sql);
    t->en_.push_back(sqlite3_db_handle(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  }
  std::vector<sqlite3*> handles_;
  std::vector<std::string> sql_;
  std::vector<sqlite3*> en_;
};

class Facturacion : public ::testing::Test {
 protected:
  Facturacion() {
    auto run = test::aplicarMigraciones(base_.db(), [](std::string_view) { return true; });
    EXPECT_TRUE(run.has_value()) << (run ? "" : run.error().message());
    s_ = test::servidorDePrueba(base_.db());
    // The first start's tax setting: VAT in fixed mode.
    ejecutar("INSERT INTO vat_tax_setting (dynamic_tax, fixed_tax) VALUES (0, 1)");
    ejecutar("INSERT INTO customer_information (customer_id, customer_name, address2, status, rif, documento_tipo) "
             "VALUES (7, 'Ana Pérez', '', 1, 'V12345678', 'cedula')");
    ejecutar("INSERT INTO acc_subcode (id, subTypeId, name, referenceNo, status) VALUES (70, 3, 'Ana Pérez', 7, 1)");
    for (int i = 1; i <= 5; ++i) {
      ejecutar(fmt::format("INSERT INTO product_information (id, product_id, product_name, price, cost, status, "
                           "item_type) VALUES ({0}, 'P{0}', 'Producto {0}', NULL, {1}, 1, 'venta')",
                           i, 2.5 * i));
      entrada(i, 100);
    }
    ejecutar("INSERT INTO product_information (id, product_id, product_name, price, cost, status, item_type) "
             "VALUES (9, 'S1', 'Servicio', '50', 0, 1, 'servicio')");
    ejecutar("INSERT INTO product_information (id, product_id, product_name, price, cost, status, item_type) "
             "VALUES (10, 'C1', 'Consumible', '5', 1, 1, 'consumo')");
  }

  void ejecutar(const std::string& sql) {
    auto r = base_.db()->exec(sql);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
  }
  void entrada(std::int64_t producto, double qty) {
    auto tx = base_.db()->begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(insertStockMovement(*tx, "purchase", producto, "WH-MAIN", "purchase", 1, qty, 2, "PUR-1", "2026-01-02")
                    .has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }

  struct Respuesta {
    int status = 0;
    nlohmann::json body;
    FacturaEmitida f;
  };
  // Issues the form as the command's executor does: read by the form's
  // reader, issued in its own transaction, committed only on success.
  Respuesta emitir(const http::Values& form) {
    auto tx = base_.db()->begin();
    EXPECT_TRUE(tx.has_value());
    Respuesta out;
    auto doc = leerDocumentoFactura(form);
    Result<FacturaEmitida> r = doc ? Result<FacturaEmitida>{} : std::unexpected(doc.error());
    if (doc) {
      EmisionFactura e;
      e.usuario = "3";
      e.fecha = trim(form.get("invoice_date"));
      r = emitirFacturaTx(*s_, *tx, *doc, e);
    }
    if (r) {
      out.f = *r;
      out.status = 200;
      out.body = nlohmann::json::parse(respuestaDeFactura(*r, false).dump());
      EXPECT_TRUE(tx->commit().has_value());
    } else {
      out.status = statusDeError(r.error());
      out.body = nlohmann::json{{"error", r.error().message()}};
      tx->rollback();
    }
    return out;
  }

  double neto(std::int64_t cuenta) {
    auto v = base_.db()->scalar(
        "SELECT COALESCE(SUM(CASE WHEN COAID = ? THEN Debit - Credit ELSE 0 END) - SUM(CASE WHEN RevCodde = ? THEN "
        "Debit - Credit ELSE 0 END), 0) FROM acc_vaucher",
        {cuenta, cuenta});
    return (v && *v) ? round2((*v)->real()) : -999999;
  }
  double stock(std::int64_t producto) {
    return stockPorMovimientos(*base_.db(), producto, "WH-MAIN");
  }
  std::int64_t contar(const std::string& sql) { return base_.contar(sql); }

  test::BaseTemporal base_;
  std::unique_ptr<Server> s_;
};

// A five-line form as the browser builds it: line i sells i units of Pi at
// 10·i with VAT 16 %. Line totals 10, 40, 90, 160, 250 = 550; VAT 1.6 + 6.4 +
// 14.4 + 25.6 + 40 = 88; total 638.
http::Values cincoRenglones(std::string saleType = "cash") {
  http::Values f;
  f.set("customer_id", "7");
  f.set("sale_type", saleType);
  f.set("invoice_date", "2026-03-10");
  double sub = 0, iva = 0;
  for (int i = 1; i <= 5; ++i) {
    const double total = i * 10.0 * i, v = round2(total * 0.16);
    f.add("product_id", "P" + std::to_string(i));
    f.add("product_quantity", std::to_string(i));
    f.add("product_rate", fmt::format("{:.2f}", 10.0 * i));
    f.add("discount", "0");
    f.add("discountvalue", "0.00");
    f.add("vatpercent", "16");
    f.add("vatvalue", fmt::format("{:.2f}", v));
    f.add("total_price", fmt::format("{:.2f}", total));
    sub += total;
    iva += v;
  }
  f.set("total_vat_amnt", fmt::format("{:.2f}", iva));
  f.set("grand_total_price", fmt::format("{:.2f}", sub + iva));
  return f;
}

TEST_F(Facturacion, ACashInvoiceWritesItsRowsVouchersAndStock) {
  auto r = emitir(cincoRenglones());
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["msg"], "Factura registrada");
  EXPECT_EQ(r.body["invoice_id"], 1000);
  EXPECT_EQ(r.body["control_no"], "00-00000001");
  EXPECT_EQ(r.f.numero, 1000);

  auto inv = base_.db()->queryRow("SELECT * FROM invoice WHERE id = ?", {r.f.rowID});
  ASSERT_TRUE(inv && *inv);
  EXPECT_DOUBLE_EQ((**inv)["total_amount"].real(), 638);
  EXPECT_DOUBLE_EQ((**inv)["paid_amount"].real(), 638);
  EXPECT_DOUBLE_EQ((**inv)["due_amount"].real(), 0);
  // No origin marker: the form's own "Detalles", none here.
  EXPECT_EQ((**inv)["invoice_details"].text(), "");
  EXPECT_EQ((**inv)["customer_rif"].text(), "V12345678");
  EXPECT_EQ((**inv)["sales_by"].text(), "3");
  EXPECT_EQ((**inv)["series"].text(), "FACT");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM invoice_details WHERE invoice_id = '" + std::to_string(r.f.rowID) + "'"), 5);

  // Stock: 100 − i of each product, one 'sale' movement per line.
  for (int i = 1; i <= 5; ++i) EXPECT_DOUBLE_EQ(stock(i), 100 - i) << i;
  EXPECT_EQ(contar("SELECT COUNT(*) FROM stock_movement WHERE movement_type = 'sale' AND reference_no = 'INV-" +
                   std::to_string(r.f.rowID) + "'"),
            5);
  // Books: cash 638, sales 550 after the VAT moves out, VAT 88; cost of
  // sales at the stock's average, 2 a unit (the catalogue's 2.5·i is not
  // what the stock cost): Σ i × 2 = 30.
  EXPECT_DOUBLE_EQ(neto(kCaja), 638);
  EXPECT_DOUBLE_EQ(neto(kVentas), -550);
  EXPECT_DOUBLE_EQ(neto(kIVA), -88);
  EXPECT_DOUBLE_EQ(neto(kCosto), 30);
  EXPECT_DOUBLE_EQ(neto(kInventario), -30);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = '1000'"),
            contar("SELECT COUNT(*) FROM invoice_voucher"));
  // An empty catalogue price takes the line's price.
  EXPECT_EQ(base_.db()->scalar("SELECT price FROM product_information WHERE id = 3").value()->text(), "30.00");
}

TEST_F(Facturacion, ARefusalLeavesNothingAndItsNumbersGoToTheNext) {
  auto f = cincoRenglones();
  // 500 units of P1: more than the 100 in stock.
  http::Values sinStock;
  for (const auto& [k, vs] : f.map())
    for (std::size_t i = 0; i < vs.size(); ++i) sinStock.add(k, vs[i]);
  sinStock.del("product_quantity");
  sinStock.add("product_quantity", "500");
  for (int i = 2; i <= 5; ++i) sinStock.add("product_quantity", std::to_string(i));
  sinStock.del("total_price");
  sinStock.add("total_price", "5000.00");
  for (int i = 2; i <= 5; ++i) sinStock.add("total_price", fmt::format("{:.2f}", i * 10.0 * i));
  sinStock.del("vatvalue");
  sinStock.add("vatvalue", "800.00");
  for (int i = 2; i <= 5; ++i) sinStock.add("vatvalue", fmt::format("{:.2f}", round2(i * 10.0 * i * 0.16)));
  sinStock.set("total_vat_amnt", "886.40");
  sinStock.set("grand_total_price", fmt::format("{:.2f}", 5000 + 540 + 886.4));
  auto r = emitir(sinStock);
  ASSERT_EQ(r.status, 400) << r.body.dump();
  EXPECT_EQ(r.body["error"], "Stock insuficiente para producto Producto 1 (P1): disponible 100,00, solicitado 500,00");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM invoice"), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM acc_vaucher"), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM stock_movement WHERE movement_type = 'sale'"), 0);

  auto ok = emitir(cincoRenglones());
  ASSERT_EQ(ok.status, 200) << ok.body.dump();
  EXPECT_EQ(ok.body["invoice_id"], 1000);
  EXPECT_EQ(ok.body["control_no"], "00-00000001");
}

TEST_F(Facturacion, BadInputIsRefusedWithASpanishMessageAndChangesNothing) {
  struct Caso {
    const char* name;
    std::function<void(http::Values&)> cambia;
    int status;
    const char* error;  // the start of the message
  };
  const std::string mega(1 << 20, 'x');
  const std::vector<Caso> casos = {
      {"no customer", [](auto& f) { f.del("customer_id"); }, 400, "Cliente inválido"},
      {"customer not a number", [](auto& f) { f.set("customer_id", "7abc"); }, 400, "Cliente inválido"},
      {"unknown customer", [](auto& f) { f.set("customer_id", "999"); }, 400, "Cliente inválido: el cliente 999 no existe."},
      {"no lines", [](auto& f) { f.del("product_id"); }, 400, "Agregue al menos un producto"},
      {"total that disagrees", [](auto& f) { f.set("grand_total_price", "600.00"); }, 400, "El total de la factura"},
      {"VAT total that disagrees", [](auto& f) { f.set("total_vat_amnt", "0"); }, 400, "El IVA total"},
      {"huge amount", [](auto& f) { f.set("grand_total_price", "1e300"); }, 400, "El monto de grand_total_price"},
      {"negative quantity", [](auto& f) {
         f.del("product_quantity");
         for (auto q : {"-1", "2", "3", "4", "5"}) f.add("product_quantity", q);
       }, 400, "La cantidad del renglón 1"},
      {"description not UTF-8", [](auto& f) { f.add("desc", "\xff\xfe"); }, 400, "El campo «desc»"},
      {"description of 1 MB", [mega](auto& f) { f.add("desc", mega); }, 400, "El campo «desc»"},
      {"invalid RIF", [](auto& f) { f.set("customer_rif", "J123456780"); }, 400, "Documento del cliente inválido"},
      {"bad date", [](auto& f) { f.set("invoice_date", "2026-02-30"); }, 400, "Fecha de factura inválida"},
      {"non-sales warehouse", [](auto& f) { f.set("warehouse_id", "NOPE"); }, 400, ""},
      {"consumption product", [](auto& f) {
         http::Values g;
         g.set("customer_id", "7");
         g.set("sale_type", "cash");
         g.add("product_id", "C1");
         g.add("product_quantity", "1");
         g.add("product_rate", "5");
         g.add("total_price", "5");
         g.set("grand_total_price", "5");
         f = g;
       }, 400, "El producto C1 es de consumo interno"},
      {"zero total", [](auto& f) {
         http::Values g;
         g.set("customer_id", "7");
         g.set("sale_type", "cash");
         g.add("product_id", "S1");
         f = g;
       }, 400, "La factura no puede emitirse con total cero"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    auto f = cincoRenglones();
    c.cambia(f);
    auto r = emitir(f);
    EXPECT_EQ(r.status, c.status) << r.body.dump();
    ASSERT_TRUE(r.body.is_object() && r.body.contains("error")) << r.body.dump();
    EXPECT_EQ(r.body["error"].get<std::string>().rfind(c.error, 0), 0u) << r.body["error"];
    EXPECT_EQ(contar("SELECT COUNT(*) FROM invoice"), 0);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM acc_vaucher"), 0);
  }
}

// A draft issues nothing: no invoice or control number, and the next
// invoice takes the first of both.
TEST_F(Facturacion, ADraftTakesNoNumbers) {
  http::Values g;
  g.set("customer_id", "7");
  g.set("sale_type", "draft");
  g.add("product_id", "S1");
  const auto asentado = [&] { return contar("SELECT COUNT(*) FROM acc_vaucher") + contar("SELECT COUNT(*) FROM stock_movement"); };
  const auto antes = asentado();
  auto r = emitir(g);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.f.draft, "yes");
  EXPECT_EQ(r.f.numero, 0);
  EXPECT_EQ(r.body, (nlohmann::json{{"status", 1}, {"msg", "Borrador guardado"}, {"draft_id", r.f.rowID}}));
  EXPECT_EQ(contar(fmt::format("SELECT COUNT(*) FROM invoice WHERE id = {} AND invoice = {} AND control_no IS NULL",
                               r.f.rowID, -r.f.rowID)),
            1);
  EXPECT_EQ(asentado(), antes);
  g.set("sale_type", "cash");
  g.set("grand_total_price", "10");
  g.set("total_price", "10");
  g.set("product_rate", "10");
  auto e = emitir(g);
  ASSERT_EQ(e.status, 200) << e.body.dump();
  EXPECT_EQ(e.body["invoice_id"], 1000);
  EXPECT_EQ(e.body["control_no"], "00-00000001");
}

// A cash form of lines (code, quantity, price) without VAT.
http::Values renglones(const std::vector<std::tuple<std::string, double, double>>& ls) {
  http::Values f;
  f.set("customer_id", "7");
  f.set("sale_type", "cash");
  f.set("invoice_date", "2026-03-10");
  double total = 0;
  for (const auto& [code, q, p] : ls) {
    f.add("product_id", code);
    f.add("product_quantity", fmt::format("{}", q));
    f.add("product_rate", fmt::format("{:.2f}", p));
    f.add("total_price", fmt::format("{:.2f}", q * p));
    total += q * p;
  }
  f.set("grand_total_price", fmt::format("{:.2f}", total));
  return f;
}

TEST_F(Facturacion, TwoLinesOfOneProductShareItsStock) {
  // 100 units of P1: 60 + 50 do not fit (40 left for the second line),
  // 60 + 40 do, and leave none.
  auto no = emitir(renglones({{"P1", 60, 1}, {"P2", 1, 1}, {"P1", 50, 1}}));
  ASSERT_EQ(no.status, 400) << no.body.dump();
  EXPECT_EQ(no.body["error"], "Stock insuficiente para producto Producto 1 (P1): disponible 40,00, solicitado 50,00");
  auto si = emitir(renglones({{"P1", 60, 1}, {"P2", 1, 1}, {"P1", 40, 1}}));
  ASSERT_EQ(si.status, 200) << si.body.dump();
  EXPECT_DOUBLE_EQ(stock(1), 0);
  EXPECT_DOUBLE_EQ(stock(2), 99);
  auto otra = emitir(renglones({{"P1", 1, 1}}));
  ASSERT_EQ(otra.status, 400) << otra.body.dump();
  EXPECT_EQ(otra.body["error"], "Stock insuficiente para producto Producto 1 (P1): disponible 0,00, solicitado 1,00");
}

TEST_F(Facturacion, TheLinesProductsReadAtOnceAsEachLineAlone) {
  // A second row of P3 (id 12) does not replace the first. "5" names no
  // code: taken as id 5. "ZZ" and the blank code name nothing. S1's first
  // row has a price, its second (id 13) none: the line still fills it in.
  ejecutar("INSERT INTO product_purchase_details (purchase_id, product_id, quantity, rate, total_amount) VALUES "
           "(1, 'P2', 1, 3, 3), (2, 'P2', 1, 5, 5)");
  ejecutar("INSERT INTO product_information (id, product_id, product_name, cost, status, item_type) VALUES "
           "(11, '77', 'Numérico', 1, 1, 'venta'), (12, 'P3', 'Repetido', 99, 1, 'servicio'), "
           "(13, 'S1', 'Servicio sin precio', 0, 1, 'venta')");
  ejecutar("UPDATE product_information SET price = '7' WHERE id IN (1, 2)");
  ejecutar("INSERT INTO product_lot (product_id, lot_code, entry_date, quantity_received, unit_cost) VALUES "
           "(77, 'A', '2026-01-01', 5, 6), (77, 'B', '2026-01-01', 5, 8), (77, 'C', '2026-01-01', 0, 100)");
  std::vector<RenglonFactura> ls;
  for (const char* c : {"P1", "P2", "P3", "77", "S1", "C1", "5", "ZZ", "", "P2"}) {
    RenglonFactura l;
    l.productID = c;
    ls.push_back(l);
  }
  struct Esperado {
    std::int64_t id;
    const char* tipo;
    bool sinPrecio;
  } esperado[] = {{1, "venta", false},   {2, "venta", false}, {3, "venta", true},  {11, "venta", true},
                  {9, "servicio", true}, {10, "consumo", false}, {5, "venta", false}, {0, "venta", false},
                  {0, "venta", false},   {2, "venta", false}};
  auto tx = base_.db()->begin();
  ASSERT_TRUE(tx.has_value());
  const auto ps = productosDeFacturaTx(*tx, ls);
  ASSERT_EQ(ps.size(), ls.size());
  for (std::size_t i = 0; i < ls.size(); ++i) {
    SCOPED_TRACE(ls[i].productID);
    EXPECT_EQ(ps[i].id, esperado[i].id);
    EXPECT_EQ(ps[i].tipo, esperado[i].tipo);
    EXPECT_EQ(ps[i].sinPrecio, esperado[i].sinPrecio);
    // The same as each line's own reads.
    const auto id = idInternoProducto(*tx, ls[i].productID);
    EXPECT_EQ(ps[i].id, id);
    EXPECT_EQ(ps[i].tipo, tipoItemDeProducto(*tx, id));
  }
}

TEST(PreciosDeCatalogo, TheFirstLineWithAPriceFillsAnEmptyOne) {
  const auto linea = [](const char* code, double precio) {
    RenglonFactura l;
    l.productID = code;
    l.precio = precio;
    return l;
  };
  struct Caso {
    const char* name;
    std::vector<RenglonFactura> lineas;
    std::vector<std::pair<std::string, std::string>> precios;
  };
  const std::vector<Caso> casos = {
      {"one line", {linea("P1", 12.5)}, {{"P1", "12.50"}}},
      {"the first price wins", {linea("P1", 5), linea("P1", 7)}, {{"P1", "5.00"}}},
      {"a zero price leaves it empty for the next", {linea("P1", 0), linea("P1", 7)}, {{"P1", "7.00"}}},
      {"only zeros", {linea("P1", 0), linea("P1", 0.001)}, {{"P1", "0.00"}}},
      {"codes in order of first appearance",
       {linea("P2", 1), linea("P1", 2), linea("P2", 3)},
       {{"P2", "1.00"}, {"P1", "2.00"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(preciosDeCatalogo(c.lineas), c.precios);
  }
}

TEST_F(Facturacion, IgtfOnAForeignPaymentIsBookedOnce) {
  // 638 paid 500 in Zelle and 138 in cash: IGTF 3 % of 500 = 15, total 653,
  // paid 638, due 15 — the customer owes the IGTF, sales stay 550.
  ejecutar("INSERT INTO exchange_rate_daily (rate_date, currency, source, buy_rate, official_rate, is_parallel) "
           "VALUES ('2026-03-10', 'USD', 'BCV', 40, 40, 0)");
  auto f = cincoRenglones("multi-pay");
  for (auto [code, amt] : {std::pair{"zelle", "500.00"}, std::pair{"cash", "138.00"}}) {
    f.add("pay_method", code);
    f.add("pamount_by_method", amt);
    f.add("multipaytype", "5");
  }
  auto r = emitir(f);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_DOUBLE_EQ(r.body["igtf"].get<double>(), 15);
  auto inv = base_.db()->queryRow("SELECT total_amount, paid_amount, due_amount FROM invoice").value();
  EXPECT_DOUBLE_EQ((*inv)["total_amount"].real(), 653);
  EXPECT_DOUBLE_EQ((*inv)["due_amount"].real(), 15);
  EXPECT_DOUBLE_EQ(neto(kClientes), 15);
  EXPECT_DOUBLE_EQ(neto(kIGTF), -15);
  EXPECT_DOUBLE_EQ(neto(kVentas), -550);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM invoice_payment_summary"), 2);
}

TEST_F(Facturacion, PaidAndDueMustAddUpToTheTotal) {
  // 638 in total. Whatever the sale type, paid + due must give it within a
  // cent; a sale type outside the five takes both from the form.
  struct Caso {
    const char* name;
    const char* saleType;
    const char* paid;
    const char* due;
    int status;
  } casos[] = {
      {"unknown type, nothing paid or due", "credit", "", "", 400},
      {"unknown type, half and half", "credit", "300.00", "338.00", 200},
      {"unknown type, a cent short", "", "637.99", "0", 200},
      {"unknown type, two cents short", "", "637.98", "0", 400},
      {"unknown type, paid above the total", "", "700.00", "0", 400},
  };
  int emitidas = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    auto f = cincoRenglones(c.saleType);
    f.set("paid_amount", c.paid);
    f.set("due_amount", c.due);
    auto r = emitir(f);
    ASSERT_EQ(r.status, c.status) << r.body.dump();
    if (c.status == 200) {
      ++emitidas;
    } else {
      EXPECT_EQ(r.body["error"].get<std::string>().rfind("Lo pagado", 0), 0u) << r.body.dump();
    }
    EXPECT_EQ(contar("SELECT COUNT(*) FROM invoice"), emitidas);
  }
  // A multi-pay sale paid above its total is refused too.
  auto f = cincoRenglones("multi-pay");
  f.add("pay_method", "cash");
  f.add("pamount_by_method", "700.00");
  f.add("multipaytype", "1");
  EXPECT_EQ(emitir(f).status, 400);
}

TEST_F(Facturacion, WithoutTheDaysRateNoDollarFigureIsInvented) {
  // 58 Bs paid in cash on a day without any rate: the invoice stands with
  // rate 1 as a mark, but neither the invoice nor its payment claims 58 USD.
  http::Values f;
  f.set("customer_id", "7");
  f.set("sale_type", "multi-pay");
  f.set("invoice_date", "2026-03-10");
  f.add("product_id", "P1");
  f.add("product_quantity", "1");
  f.add("product_rate", "50.00");
  f.add("total_price", "50.00");
  f.add("vatpercent", "16");
  f.add("vatvalue", "8.00");
  f.set("total_vat_amnt", "8.00");
  f.set("grand_total_price", "58.00");
  f.add("pay_method", "cash");
  f.add("pamount_by_method", "58.00");
  f.add("multipaytype", "1");
  auto r = emitir(f);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_DOUBLE_EQ(base_.db()->scalar("SELECT total_amount_usd FROM invoice").value()->real(), 0);
  EXPECT_DOUBLE_EQ(base_.db()->scalar("SELECT amount_usd FROM invoice_payment_summary").value()->real(), 0);
  // The same sale paid in Zelle waits for the rate: nothing is written.
  auto z = f;
  z.del("pay_method");
  z.add("pay_method", "zelle");
  auto rz = emitir(z);
  EXPECT_EQ(rz.status, 409) << rz.body.dump();
  EXPECT_EQ(rz.body["error"], "No hay tasa de cambio del día 10/03/2026: registre la tasa antes de cobrar en divisas");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM invoice"), 1);
  // With a rate of 3 the dollar total is kept to the cent: 58 / 3 = 19.33.
  ejecutar("INSERT INTO exchange_rate_daily (rate_date, currency, source, buy_rate, official_rate, is_parallel) "
           "VALUES ('2026-03-10', 'USD', 'BCV', 3, 3, 0)");
  auto c = emitir(f);
  ASSERT_EQ(c.status, 200) << c.body.dump();
  auto inv = base_.db()->queryRow("SELECT total_amount_usd FROM invoice WHERE id = ?", {c.f.rowID}).value();
  EXPECT_EQ(fmt::format("{}", (*inv)["total_amount_usd"].real()), "19.33");
}

TEST_F(Facturacion, TheDaysOfficialRateConvertsAndIsAudited) {
  // No rate on any day: bolívares at rate 1, source "BCV", no dollar figure,
  // and the audit row still says what was applied.
  auto sin = emitir(cincoRenglones());
  ASSERT_EQ(sin.status, 200) << sin.body.dump();
  // The official rate of 2026-03-09 (the invoice is of 03-10: the latest
  // earlier rate applies) and a parallel rate of the day itself, which an
  // invoice never takes. 638 / 40 = 15.95 dollars.
  ejecutar("INSERT INTO exchange_rate_daily (rate_date, currency, source, buy_rate, official_rate, is_parallel) "
           "VALUES ('2026-03-09', 'USD', 'BCV', 40, 40, 0), ('2026-03-10', 'USD', 'paralelo', 55, 55, 1)");
  auto con = emitir(cincoRenglones());
  ASSERT_EQ(con.status, 200) << con.body.dump();

  struct Caso {
    const char* name;
    std::int64_t rowID;
    double rate, usd;
  } casos[] = {{"sin tasa", sin.f.rowID, 1, 0}, {"tasa del día anterior", con.f.rowID, 40, 15.95}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    auto inv = base_.db()->queryRow(
        "SELECT exchange_rate, exchange_rate_source, total_amount_usd FROM invoice WHERE id = ?", {c.rowID});
    ASSERT_TRUE(inv && *inv);
    EXPECT_DOUBLE_EQ((**inv)["exchange_rate"].real(), c.rate);
    EXPECT_EQ((**inv)["exchange_rate_source"].text(), "BCV");
    EXPECT_DOUBLE_EQ(round2((**inv)["total_amount_usd"].real()), c.usd);
    auto a = base_.db()->queryRow(
        "SELECT rate, currency, source, applied_by, CAST(rate_date AS CHAR) AS d FROM exchange_rate_audit "
        "WHERE invoice_id = ?",
        {c.rowID});
    ASSERT_TRUE(a && *a);
    EXPECT_DOUBLE_EQ((**a)["rate"].real(), c.rate);
    EXPECT_EQ((**a)["currency"].text(), "USD");
    EXPECT_EQ((**a)["applied_by"].text(), "3");
    EXPECT_EQ((**a)["d"].text().substr(0, 10), "2026-03-10");
  }

  // A dollar invoice carries the rate and its own total in dollars, and is
  // not audited (only bolívar invoices convert).
  auto usd = cincoRenglones();
  usd.set("currency_code", "USD");
  auto u = emitir(usd);
  ASSERT_EQ(u.status, 200) << u.body.dump();
  auto inv = base_.db()->queryRow("SELECT exchange_rate, total_amount_usd FROM invoice WHERE id = ?", {u.f.rowID});
  EXPECT_DOUBLE_EQ((**inv)["exchange_rate"].real(), 40);
  EXPECT_DOUBLE_EQ((**inv)["total_amount_usd"].real(), 638);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM exchange_rate_audit"), 2);
}

TEST_F(Facturacion, AutoApprovalTouchesOnlyTheInvoicesOwnVouchers) {
  ejecutar("UPDATE web_setting SET is_autoapprove_v = 1");
  if (contar("SELECT COUNT(*) FROM web_setting") == 0)
    ejecutar("INSERT INTO web_setting (timezone, is_qr, is_autoapprove_v) VALUES ('America/Caracas', 0, 1)");
  reloadSettings(*s_);
  // A purchase's pending voucher under the reference the invoice will get.
  ejecutar("INSERT INTO acc_vaucher (fyear, VNo, Vtype, referenceNo, VDate, COAID, Narration, Debit, Credit, "
           "RevCodde, isApproved, CreateBy, CreateDate, status) VALUES (1, 'PV-1', 'PV', '1000', '2026-03-10', "
           "1020401, 'compra', 10, 0, 5020201, 0, 1, '2026-03-10 10:00:00', 0)");
  auto r = emitir(cincoRenglones());
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(contar("SELECT COUNT(*) FROM acc_vaucher WHERE VNo = 'PV-1' AND isApproved = 0"), 1);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = '1000' AND VNo <> 'PV-1' AND "
                   "isApproved = 0"),
            0);
  EXPECT_GT(contar("SELECT COUNT(*) FROM acc_transaction"), 0);
}

// The five-line invoice of the benchmark, issued and approved at once: what
// it costs in statements once the company's first invoice has warmed the
// caches. The figure counts the transaction's BEGIN and COMMIT too: 98 when
// each line's product, cost, detail row and price fill-in took no statement
// of their own (133 when they did); the ledger's and the stock's own
// statements make up most of the rest.
TEST_F(Facturacion, AFiveLineInvoiceRunsABoundedNumberOfStatements) {
  ejecutar("UPDATE web_setting SET is_autoapprove_v = 1");
  if (contar("SELECT COUNT(*) FROM web_setting") == 0)
    ejecutar("INSERT INTO web_setting (timezone, is_qr, is_autoapprove_v) VALUES ('America/Caracas', 0, 1)");
  reloadSettings(*s_);
  ASSERT_EQ(emitir(cincoRenglones()).status, 200);
  TrazaSentencias traza(*base_.db());
  auto r = emitir(cincoRenglones());
  ASSERT_EQ(r.status, 200) << r.body.dump();
  const auto n = traza.sentencias().size();
  RecordProperty("sentencias", static_cast<int>(n));
  std::cout << "sentencias de una factura de cinco renglones: " << n << "\n";
  if (std::getenv("KOVRA_TRAZA_SENTENCIAS")) std::cout << traza.resumen();
  EXPECT_LE(n, 98u) << traza.resumen();
}

// The checks a door runs before it queues the save read the company in one
// read snapshot: one BEGIN, every read inside it, and it is over when they
// return (a snapshot left open would hold the log back under the writer).
// What they answer is what they answered statement by statement.
TEST_F(Facturacion, TheChecksReadInOneSnapshotAndAnswerAsStatementByStatement) {
  const auto conCambio = [](std::string_view campo, std::string_view valor) {
    auto f = cincoRenglones();
    f.set(std::string(campo), std::string(valor));
    return f;
  };
  const struct {
    const char* caso;
    http::Values form;
    bool pasa;
  } casos[] = {
      {"a good document", cincoRenglones(), true},
      {"no customer", conCambio("customer_id", "0"), false},
      {"a warehouse that is not there", conCambio("warehouse_id", "WH-NADA"), false},
      {"dollars without the day's rate", conCambio("currency_code", "USD"), false},
      {"a product that is not there", conCambio("product_id", "NO-EXISTE"), false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    auto doc = leerDocumentoFactura(c.form);
    ASSERT_TRUE(doc.has_value());
    const std::string fecha(c.form.get("invoice_date"));
    db::Pool& pool = *base_.db();
    auto uno = revisarDocumentoFactura(*s_, static_cast<db::Executor&>(pool), *doc, fecha);
    EXPECT_EQ(uno.has_value(), c.pasa) << (uno ? "" : uno.error().message());
    TrazaSentencias traza(pool);
    auto junto = revisarDocumentoFactura(*s_, pool, *doc, fecha);
    const auto& sql = traza.sentencias();
    ASSERT_GE(sql.size(), 2u) << traza.resumen();
    EXPECT_EQ(sql.front(), "BEGIN") << traza.resumen();
    EXPECT_EQ(sql.back(), "ROLLBACK") << traza.resumen();
    EXPECT_EQ(std::ranges::count(sql, std::string("BEGIN")), 1) << traza.resumen();
    EXPECT_EQ(traza.conexiones(), 1u) << traza.resumen();
    ASSERT_EQ(junto.has_value(), uno.has_value()) << (uno ? junto.error().message() : uno.error().message());
    if (uno) {
      EXPECT_EQ(junto->total, uno->total);
      EXPECT_EQ(junto->pendiente, uno->pendiente);
    } else {
      EXPECT_EQ(junto.error().message(), uno.error().message());
      EXPECT_EQ(statusDeError(junto.error()), statusDeError(uno.error()));
    }
  }
}

TEST_F(Facturacion, RandomInvoicesAgreeWithARecomputation) {
  std::mt19937 g(2701);
  std::uniform_int_distribution<int> prod(1, 5), qty(1, 4), cents(100, 20000), tipo(0, 3), nl(1, 5);
  ejecutar("INSERT INTO exchange_rate_daily (rate_date, currency, source, buy_rate, official_rate, is_parallel) "
           "VALUES ('2026-03-11', 'USD', 'BCV', 40, 40, 0)");
  std::map<int, double> vendido;
  double porCobrar = 0, igtf = 0;
  int emitidas = 0;
  for (int n = 0; n < 60; ++n) {
    http::Values f;
    f.set("customer_id", "7");
    f.set("invoice_date", "2026-03-11");
    double sub = 0, iva = 0;
    std::map<int, double> lineas;
    for (int i = 0; i < nl(g); ++i) {
      const int p = prod(g);
      const double q = qty(g), rate = cents(g) / 100.0, total = round2(q * rate), v = round2(total * 0.16);
      f.add("product_id", "P" + std::to_string(p));
      f.add("product_quantity", fmt::format("{}", q));
      f.add("product_rate", fmt::format("{:.2f}", rate));
      f.add("total_price", fmt::format("{:.2f}", total));
      f.add("vatpercent", "16");
      f.add("vatvalue", fmt::format("{:.2f}", v));
      sub += total;
      iva += v;
      lineas[p] += q;
    }
    // The browser sums the lines' rounded VATs; the invoice is issued at its
    // VAT of 16 % on the whole base, rounded once.
    const double total = round2(sub + round2(iva));
    const double documento = round2(sub + round2(round2(sub) * 0.16));
    f.set("total_vat_amnt", fmt::format("{:.2f}", round2(iva)));
    f.set("grand_total_price", fmt::format("{:.2f}", total));
    const int t = tipo(g);
    double due = 0, cargo = 0;
    if (t == 0) {
      f.set("sale_type", "cash");
    } else if (t == 1) {
      f.set("sale_type", "credit_sale");
      due = documento;
    } else {
      // Part in Zelle, the rest in cash (t == 2) or left on account (t == 3).
      f.set("sale_type", "multi-pay");
      const double zelle = round2(total / 2);
      f.add("pay_method", "zelle");
      f.add("pamount_by_method", fmt::format("{:.2f}", zelle));
      f.add("multipaytype", "5");
      double pagado = zelle;
      if (t == 2) {
        f.add("pay_method", "cash");
        f.add("pamount_by_method", fmt::format("{:.2f}", round2(total - zelle)));
        f.add("multipaytype", "1");
        pagado = total;
      }
      cargo = round2(zelle * 0.03);
      due = round2(documento + cargo - pagado);
    }
    SCOPED_TRACE(n);
    auto r = emitir(f);
    bool hay = true;
    for (auto [p, q] : lineas) hay = hay && (vendido[p] + q <= 100);
    if (!hay) {
      ASSERT_EQ(r.status, 400) << r.body.dump();
      continue;
    }
    ASSERT_EQ(r.status, 200) << r.body.dump();
    ASSERT_EQ(r.f.numero, 1000 + emitidas);
    ASSERT_EQ(r.f.controlNo, fmt::format("00-{:08d}", emitidas + 1));
    ++emitidas;
    for (auto [p, q] : lineas) vendido[p] += q;
    porCobrar = round2(porCobrar + due);
    igtf = round2(igtf + cargo);
  }
  ASSERT_GT(emitidas, 10);
  for (int p = 1; p <= 5; ++p) EXPECT_DOUBLE_EQ(stock(p), 100 - vendido[p]) << p;
  EXPECT_DOUBLE_EQ(neto(kClientes), porCobrar);
  EXPECT_DOUBLE_EQ(neto(kIGTF), -igtf);
  auto due = base_.db()->scalar("SELECT SUM(due_amount) FROM invoice").value();
  EXPECT_DOUBLE_EQ(round2(due ? due->real() : 0), porCobrar);
}

// A record of the command as the journal holds it (the page's form, with
// its one-time value, as an earlier version wrote it) is read by the form's
// own reader and issued by the contract: the invoice the page asked for.
TEST_F(Facturacion, AJournalRecordOfThePagesFormReplaysAsItWasPosted) {
  const std::string registro =
      R"({"Tenant":"default","UserID":"3","UserLevel":"admin","CreateBy":"3","IP":"10.0.0.5","Form":{)"
      R"("customer_id":["7"],"sale_type":["credit_sale"],"invoice_date":["2026-03-10"],"form_unavez":["u-1"],)"
      R"("product_id":["P1","P2"],"product_quantity":["1","2"],"product_rate":["10.00","20.00"],)"
      R"("discount":["0","0"],"discountvalue":["0.00","0.00"],"vatpercent":["16","0"],"vatvalue":["1.60","0.00"],)"
      R"("total_price":["10.00","40.00"],"desc":["",""],"total_vat_amnt":["1.60"],"grand_total_price":["51.60"]}})";
  orchestrator::Entrada e;
  e.Parametros = registro;
  auto tx = base_.db()->begin();
  ASSERT_TRUE(tx.has_value());
  auto id = ejecutarComandoFactura(*s_, orchestrator::Contexto{}, *tx, e);
  ASSERT_TRUE(id.has_value()) << id.error().message();
  ASSERT_TRUE(tx->commit().has_value());
  auto f = base_.db()->queryRow("SELECT invoice, date, total_amount, due_amount, total_vat_amnt, sales_by FROM invoice "
                                "WHERE id = ?",
                                {*id});
  ASSERT_TRUE(f && *f);
  EXPECT_EQ((**f)["invoice"].integer(), 1000);
  EXPECT_EQ((**f)["date"].text().substr(0, 10), "2026-03-10");
  EXPECT_DOUBLE_EQ((**f)["total_amount"].real(), 51.6);
  EXPECT_DOUBLE_EQ((**f)["due_amount"].real(), 51.6);
  EXPECT_DOUBLE_EQ((**f)["total_vat_amnt"].real(), 1.6);
  EXPECT_EQ((**f)["sales_by"].text(), "3");
  // The second line said 0 %: it stays so, whatever its product carries.
  EXPECT_EQ(contar("SELECT COUNT(*) FROM invoice_details WHERE vat_amnt_per = '0.00' AND product_id = 'P2'"), 1);
  EXPECT_DOUBLE_EQ(stock(2), 98);
  // A record that is no form is refused with the reason, writing nothing.
  e.Parametros = R"({"Form":{"customer_id":"7"}})";
  auto tx2 = base_.db()->begin();
  EXPECT_FALSE(ejecutarComandoFactura(*s_, orchestrator::Contexto{}, *tx2, e).has_value());
}

// A door's own document (the JSON API's) is journalled whole: read back
// after a restart, without the submitter's reading, it is the document the
// door read, every figure left out still left out, and it issues as the
// door's own. A damaged record is refused, writing nothing.
TEST_F(Facturacion, ADoorsDocumentInTheJournalReadsBackWholeAndIssues) {
  DocumentoFactura d;
  d.customerID = 7;
  d.rif = "V-12345678";
  d.saleType = "credit_sale";
  RenglonDocumento a;
  a.producto = "P1";
  a.descripcion = "Tornillo «grande»";
  a.cantidad = 1.5;
  a.precio = 10;
  a.descuentoPct = 10;
  a.ivaPct = 16;
  RenglonDocumento b;
  b.producto = "P2";
  b.cantidad = 2;
  b.precio = 20;
  b.descuento = 0;
  b.total = 40;
  b.iva = 0;
  b.ivaPct = 0;
  d.lineas = {a, b};
  d.payCodes = {"1"};
  d.payAmounts = {0.1 + 0.2};
  d.multipay = {"0"};
  d.totalVat = 2.16;
  d.shipping = 0.5;
  d.detalles = "entrega en la tarde";
  EnvioFactura envio;
  envio.usuario = "3";
  envio.nivel = "admin";
  envio.fecha = " 2026-03-10 ";
  const std::string registro = paramsFacturaDeDocumento(d, envio);
  auto leida = leerComandoFactura(registro);
  ASSERT_TRUE(leida.has_value()) << leida.error().message();
  EXPECT_TRUE(leida->doc == d);
  EXPECT_EQ(leida->empresa, "default");
  EXPECT_EQ(leida->usuario, "3");
  EXPECT_EQ(leida->fecha, "2026-03-10");
  // Issued from the record alone, as a replay after a crash issues it.
  orchestrator::Entrada e;
  d.payCodes.clear();
  d.payAmounts.clear();
  d.multipay.clear();
  d.rif.clear();
  e.Parametros = paramsFacturaDeDocumento(d, envio);
  {
    auto tx = base_.db()->begin();
    ASSERT_TRUE(tx.has_value());
    auto id = ejecutarComandoFactura(*s_, orchestrator::Contexto{}, *tx, e);
    ASSERT_TRUE(id.has_value()) << id.error().message();
    ASSERT_TRUE(tx->commit().has_value());
  }
  // 1.5 × 10 = 15, less 10 % = 13.50, VAT 2.16; 40 exempt; 0.50 shipping.
  EXPECT_EQ(contar("SELECT COUNT(*) FROM invoice WHERE date LIKE '2026-03-10%' AND sales_by = '3' AND "
                   "total_amount = 56.16 AND total_vat_amnt = 2.16 AND invoice_details = 'entrega en la tarde'"),
            1);
  const auto antes = contar("SELECT COUNT(*) FROM invoice");
  for (const char* danado : {R"({"Documento":{"customerID":7,"lineas":[{"producto":"P1","cantidad":"1"}]}})",
                             R"({"Documento":{"customerID":7,"lineas":{"producto":"P1"}}})",
                             R"({"Documento":[7]})"}) {
    e.Parametros = danado;
    auto tx = base_.db()->begin();
    ASSERT_TRUE(tx.has_value());
    EXPECT_FALSE(ejecutarComandoFactura(*s_, orchestrator::Contexto{}, *tx, e).has_value()) << danado;
  }
  EXPECT_EQ(contar("SELECT COUNT(*) FROM invoice"), antes);
}

// The contract's defaults, whatever door built the document: a line that
// names no VAT rate takes its product's (one that names 0 % keeps it), and
// the line, VAT and invoice totals left out are worked out from the lines.
// P1 × 2 at 10 (16 %) = 20 + 3.20, P2 × 1 at 20 (8 %) = 20 + 1.60, P3 × 1 at
// 30 said exempt: base 70, VAT 4.80, total 74.80.
TEST_F(Facturacion, ALineWithoutVATTakesItsProductsAndWhatIsLeftOutIsWorkedOut) {
  ejecutar("UPDATE product_information SET product_vat = 16, tax = 16 WHERE product_id IN ('P1', 'P3')");
  ejecutar("UPDATE product_information SET tax = 8 WHERE product_id = 'P2'");
  DocumentoFactura d;
  d.customerID = 7;
  d.saleType = "credit_sale";
  const auto renglon = [](std::string codigo, double cantidad, double precio) {
    RenglonDocumento r;
    r.producto = std::move(codigo);
    r.cantidad = cantidad;
    r.precio = precio;
    return r;
  };
  d.lineas = {renglon("P1", 2, 10), renglon("P2", 1, 20), renglon("P3", 1, 30)};
  d.lineas[2].ivaPct = 0;
  EmisionFactura e;
  e.usuario = "3";
  {
    auto tx = base_.db()->begin();
    ASSERT_TRUE(tx.has_value());
    auto r = emitirFacturaTx(*s_, *tx, d, e);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_DOUBLE_EQ(r->total, 74.8);
    ASSERT_TRUE(tx->commit().has_value());
  }
  EXPECT_EQ(contar("SELECT COUNT(*) FROM invoice WHERE total_vat_amnt = 4.8 AND total_amount = 74.8"), 1);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM invoice_details WHERE (product_id = 'P1' AND vat_amnt_per = '16.00' AND "
                   "vat_amnt = 3.2) OR (product_id = 'P2' AND vat_amnt_per = '8.00' AND vat_amnt = 1.6) OR "
                   "(product_id = 'P3' AND vat_amnt_per = '0.00' AND vat_amnt = 0)"),
            3);
  EXPECT_DOUBLE_EQ(neto(kIVA), -4.8);
  // A total given that leaves the VAT out is refused, not issued without it.
  d.total = 70;
  auto tx = base_.db()->begin();
  ASSERT_TRUE(tx.has_value());
  auto r = emitirFacturaTx(*s_, *tx, d, e);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().status(), 400);
  EXPECT_NE(r.error().message().find("El total de la factura 70,00 no cuadra"), std::string::npos) << r.error().message();
}

TEST(ComandoFactura, KeyAndErrorMessage) {
  http::Values a, b;
  a.add("b", "2");
  a.add("a", "1 y 2");
  b.add("a", "1 y 2");
  b.add("b", "2");
  EXPECT_EQ(claveComandoFactura("3", a), claveComandoFactura("3", b));
  EXPECT_NE(claveComandoFactura("3", a), claveComandoFactura("4", a));
  EXPECT_EQ(claveComandoFactura("3", a).rfind("factura:", 0), 0u);
  EXPECT_EQ(claveComandoFactura("3", a).size(), 8u + 64u);

  EXPECT_EQ(mensajeJSONError(R"({"error":"Cliente inválido"})"), "Cliente inválido");
  EXPECT_EQ(mensajeJSONError("  texto plano \n"), "texto plano");
  EXPECT_EQ(mensajeJSONError(R"({"error":""})"), R"({"error":""})");
  EXPECT_EQ(mensajeJSONError(R"({"error":5})"), R"({"error":5})");

  paramsFactura p;
  p.Tenant = "default";
  p.UserID = "3";
  p.Form = a;
  auto back = leerParamsFactura(paramsFacturaJSON(p));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Form.encode(), a.encode());
  EXPECT_FALSE(leerParamsFactura("[1]").has_value());
}

}  // namespace
}  // namespace kovra::web
