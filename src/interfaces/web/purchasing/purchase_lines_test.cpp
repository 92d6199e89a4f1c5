#include "interfaces/web/purchasing/purchase_lines.h"

#include <array>
#include <random>

#include <gtest/gtest.h>

#include "interfaces/web/ledger/ledger.h"
#include "lib/core/dinero.h"
#include "interfaces/web/sales/parties_test_support.h"

namespace kovra::web {
namespace {

// A purchase document of lines (quantity, cost, discount %, VAT %) with the
// header's figures left out.
DocumentoCompra documento(const std::vector<std::array<double, 4>>& lineas, double descuento = 0) {
  DocumentoCompra d;
  for (const auto& [q, p, dp, iva] : lineas) {
    RenglonDocumentoCompra& l = d.lineas.emplace_back();
    l.cantidad = q;
    l.precio = p;
    l.descuentoPct = dp;
    l.ivaPct = iva;
  }
  d.descuento = descuento;
  return d;
}

Result<CifrasDocumentoCompra> cifras(const DocumentoCompra& d) {
  std::vector<renglonCompra> lineas;
  for (const auto& l : d.lineas) lineas.push_back(figurasDeRenglon(l, *l.ivaPct));
  return totalesDeCompra(lineas, d);
}

// Each rate's VAT is its base × the rate, rounded once, not the sum of the
// lines' rounded VAT; a VAT given for the whole purchase (the supplier's
// figure) is kept. The purchase's discount comes off after VAT.
TEST(CifrasCompra, EachRatesVatOnItsBaseAndTheTotalsThatFollow) {
  struct Caso {
    const char* nombre;
    DocumentoCompra doc;
    double iva, total;
    std::vector<double> ivaLineas;
  };
  // The supplier's own figures, each line's and the whole's, are kept; a
  // line without its VAT carries what the rate's others leave of it.
  DocumentoCompra conIvaDado = documento({{1, 1.03, 0, 16}, {1, 1.03, 0, 16}});
  for (auto& l : conIvaDado.lineas) l.iva = 0.16;
  conIvaDado.iva = 0.32;
  DocumentoCompra unaDada = documento({{1, 1.03, 0, 16}, {1, 1.03, 0, 16}, {1, 1.03, 0, 16}});
  unaDada.lineas[0].iva = 0.16;
  const std::vector<Caso> casos = {
      {"five lines of 1 × 1.03 at 16 %: 0.82, not 5 × 0.16", documento({{1, 1.03, 0, 16}, {1, 1.03, 0, 16},
                                                                       {1, 1.03, 0, 16}, {1, 1.03, 0, 16},
                                                                       {1, 1.03, 0, 16}}),
       0.82, 5.97, {0.16, 0.16, 0.16, 0.16, 0.18}},
      {"30 × 0.03 and 20 × 1.03 at 16 %", documento({{30, 0.03, 0, 16}, {20, 1.03, 0, 16}}), 3.44, 24.94, {0.14, 3.3}},
      {"16 %, 8 % and exempt", documento({{3, 1.01, 0, 16}, {1, 2.05, 0, 8}, {2, 1.5, 0, 0}}), 0.64, 8.72,
       {0.48, 0.16, 0}},
      {"2 × 50 less 10 %, a purchase discount of 5", documento({{2, 50, 10, 16}}, 5), 14.4, 99.4, {14.4}},
      {"the supplier's VAT kept as given", conIvaDado, 0.32, 2.38, {0.16, 0.16}},
      {"one line's VAT given, the others share the rest", unaDada, 0.49, 3.58, {0.16, 0.17, 0.16}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = cifras(c.doc);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_DOUBLE_EQ(r->iva, c.iva);
    EXPECT_DOUBLE_EQ(r->total, c.total);
    EXPECT_DOUBLE_EQ(r->debe, c.total);  // on credit: all of it owed
    ASSERT_EQ(r->lineas.size(), c.ivaLineas.size());
    for (std::size_t i = 0; i < c.ivaLineas.size(); ++i) EXPECT_DOUBLE_EQ(r->lineas[i].iva, c.ivaLineas[i]) << i;
  }
  // Half a cent rounds away from zero: 3 × 0.335 = 1.005 → 1.01 (the gross
  // is 1.0050000000000001); 12.5 % of 0.09 = 0.01125 → 0.01.
  EXPECT_EQ(figurasDeRenglon(documento({{3, 0.335, 0, 0}}).lineas[0], 0).Total, 1.01);
  EXPECT_EQ(figurasDeRenglon(documento({{1, 0.09, 0, 12.5}}).lineas[0], 12.5).VatV, 0.01);
  // Figures given that do not agree are refused with the reason.
  DocumentoCompra mal = documento({{1, 10, 0, 16}});
  mal.total = 12;
  auto r = cifras(mal);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("no cuadran"), std::string::npos) << r.error().message();
}

// Whatever the lines, the figures worked out agree with the save's own
// check, each rate's lines carry exactly its VAT, and the total is lines −
// discount + VAT.
TEST(CifrasCompra, WorkedFiguresAlwaysAgree) {
  std::mt19937 g(20261229);
  std::uniform_int_distribution<int> cent(0, 500000), cant(1, 4000), n(1, 8), tasa(0, 3), dp(0, 3000);
  const double tasas[] = {0, 8, 16, 31};
  for (int vuelta = 0; vuelta < 2000; ++vuelta) {
    std::vector<std::array<double, 4>> lineas;
    double neto = 0;
    for (int i = n(g); i > 0; --i) {
      lineas.push_back({cant(g) / 100.0, cent(g) / 100.0, dp(g) / 100.0, tasas[tasa(g)]});
      neto += lineas.back()[0] * lineas.back()[1] * (1 - lineas.back()[2] / 100) - 0.01;
    }
    // A discount within what the lines come to (a larger one leaves a
    // negative total, which the save refuses).
    const auto d = documento(lineas, std::min(cent(g) / 1000.0, std::max(0.0, round2(neto))));
    SCOPED_TRACE(vuelta);
    auto r = cifras(d);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    long long ivaCent = 0;
    for (const auto& t : r->ivaPorTasa) {
      EXPECT_DOUBLE_EQ(t.iva, round2(t.base * t.pct / 100));
      ivaCent += std::llround(t.iva * 100);
    }
    long long lineasIva = 0;
    for (const auto& l : r->lineas) lineasIva += std::llround(l.iva * 100);
    EXPECT_EQ(lineasIva, ivaCent);
    EXPECT_EQ(std::llround(r->iva * 100), ivaCent);
    EXPECT_EQ(std::llround(r->total * 100), std::llround(round2(r->subtotal - r->descuento + r->iva) * 100));
  }
}

class RenglonesCompra : public ::testing::Test {
 protected:
  test::BasePartes b;

  RenglonesCompra() {
    b.ejecutar("INSERT INTO product_information (product_id, product_name, item_type, status) VALUES "
               "('V1', 'Venta', 'venta', 1), ('C1', 'Consumo', 'consumo', 1), ('S1', 'Servicio', 'servicio', 1), "
               "('N1', 'Sin tipo', '', 1)");
    auto tx = b.db()->begin();
    EXPECT_TRUE(tx.has_value());
    for (auto [code, type, active, trans] : std::vector<std::tuple<int, const char*, int, int>>{
             {9100001, "E", 1, 1}, {9100002, "A", 1, 1}, {9100003, "L", 1, 1}, {9100004, "E", 0, 1},
             {9100005, "E", 1, 0}}) {
      CuentaNueva c;
      c.HeadCode = code;
      c.HeadName = "Cuenta " + std::to_string(code);
      c.PHeadName = "x";
      c.HeadLevel = 4;
      c.HeadType = type;
      c.IsActive = active;
      c.IsTransaction = trans;
      EXPECT_TRUE(insertarCuentaTx(*tx, c).has_value());
    }
    EXPECT_TRUE(tx->commit().has_value());
  }

  Result<std::vector<renglonCompra>> leer(const test::Campos& campos) {
    http::Values v;
    for (const auto& [k, val] : campos) v.add(k, val);
    auto doc = leerDocumentoCompra(v);
    if (!doc) return std::unexpected(doc.error());
    return renglonesDeCompra(*b.db(), *doc);
  }
};

TEST_F(RenglonesCompra, ReadingRefusalsAndDefaults) {
  struct Caso {
    test::Campos campos;
    std::string error;  // "" = accepted
  };
  const std::vector<Caso> casos = {
      {{{"product_id", "C1"}, {"product_quantity", "1"}, {"line_item_type", "venta"}},
       "el producto C1 está marcado como Consumo interno en el catálogo; no se puede cargar como Producto de venta"},
      {{{"product_id", "NO"}, {"product_quantity", "1"}}, "el producto NO no existe en el catálogo"},
      {{{"product_id", "S1"}, {"product_quantity", "1"}}, "el renglón 1 es un servicio o gasto y necesita un concepto"},
      {{{"product_id", "V1"}, {"product_quantity", "1"}, {"product_id", ""}, {"product_quantity", "1"}},
       "el renglón 2 es Producto de venta y necesita un producto del catálogo"},
      {{{"product_id", ""}, {"line_item_type", "consumo"}, {"product_quantity", "1"}},
       "el renglón 1 es Consumo interno y necesita un producto del catálogo"},
      {{{"product_id", "V1"}, {"product_quantity", "0"}}, "el renglón 1 no tiene cantidad"},
      {{{"product_id", "V1"}, {"product_quantity", "abc"}}, "El campo product_quantity no es un número: «abc»"},
      {{{"product_id", "V1"}, {"product_quantity", "0"}}, "el renglón 1 no tiene cantidad"},
      {{{"product_id", ""}, {"line_item_type", "gasto"}, {"line_concept", " Luz "}, {"product_quantity", "1"}}, ""},
      {{{"product_id", "N1"}, {"product_quantity", "1"}}, ""},
  };
  for (const auto& c : casos) {
    auto r = leer(c.campos);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    } else {
      ASSERT_FALSE(r.has_value()) << c.error;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  auto r = leer({{"product_id", " V1 "}, {"product_quantity", "1.000,00"}, {"product_rate", "2.5"}, {"total_price", "0"},
                 {"line_coa", "x12"}, {"batch_no", " L1 "}, {"line_item_type", ""}, {"line_concept", ""},
                 {"line_warehouse", ""},
                 {"product_id", ""}, {"line_item_type", "servicio"}, {"line_concept", "Flete"}, {"product_quantity", "3"},
                 {"product_rate", "2.5"}, {"line_coa", " 9100001 "}, {"line_warehouse", " WH-X "}});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].ProductID, "V1");
  EXPECT_EQ((*r)[0].Qty, 1000);
  EXPECT_EQ((*r)[0].Total, 2500);
  EXPECT_EQ((*r)[0].Cuenta, 0);
  EXPECT_EQ((*r)[0].Batch, " L1 ");
  EXPECT_EQ((*r)[0].Tipo, "venta");
  EXPECT_EQ((*r)[1].Total, 7.5);
  EXPECT_EQ((*r)[1].Cuenta, 9100001);
  EXPECT_EQ((*r)[1].Almacen, "WH-X");
  EXPECT_EQ((*r)[1].Concepto, "Flete");
}

TEST_F(RenglonesCompra, DestinationsAndTheirRefusals) {
  PredefineAccount roles;
  roles.InventoryCode = 9100002;
  roles.SuppliesInventoryCode = 9100002;
  roles.ServiceExpenseCode = 9100001;
  auto settle = [&](const test::Campos& campos, const PredefineAccount& ro) -> Result<std::vector<renglonCompra>> {
    auto ls = leer(campos);
    if (!ls) return std::unexpected(ls.error());
    if (auto st = resolverDestinosCompra(*b.db(), ro, *ls); !st) return std::unexpected(st.error());
    return ls;
  };
  // The form sends every list once per row, so positions line up.
  auto ok = settle({{"product_id", "V1"}, {"product_quantity", "1"}, {"line_item_type", ""}, {"line_concept", ""},
                    {"line_coa", ""}, {"product_id", "C1"}, {"product_quantity", "1"}, {"line_item_type", ""},
                    {"line_concept", ""}, {"line_coa", ""}, {"product_id", ""}, {"line_item_type", "servicio"},
                    {"line_concept", "Luz"}, {"product_quantity", "1"}, {"line_coa", ""}, {"product_id", ""},
                    {"line_item_type", "servicio"}, {"line_concept", "Activo"}, {"product_quantity", "1"},
                    {"line_coa", "9100002"}},
                   roles);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ((*ok)[0].Destino.Almacen, "WH-MAIN");
  EXPECT_EQ((*ok)[0].Almacen, "WH-MAIN");
  EXPECT_TRUE((*ok)[0].Destino.MueveStock);
  EXPECT_EQ((*ok)[1].Destino.Almacen, "WH-CONSUMO");
  EXPECT_EQ((*ok)[2].Destino.Cuenta, 9100001);
  EXPECT_FALSE((*ok)[2].Destino.MueveStock);
  EXPECT_EQ((*ok)[3].Destino.Cuenta, 9100002);  // an asset account chosen on the line

  PredefineAccount sinRoles;
  struct Caso {
    test::Campos campos;
    PredefineAccount ro;
    std::string error;
  };
  const std::vector<Caso> casos = {
      {{{"product_id", "V1"}, {"product_quantity", "1"}, {"line_warehouse", "WH-CONSUMO"}}, roles,
       "renglón 1: el almacén WH-CONSUMO es de consumo interno y el renglón es de Producto de venta: elija uno de venta"},
      {{{"product_id", "V1"}, {"product_quantity", "1"}, {"line_warehouse", "NADA"}}, roles,
       "renglón 1: el almacén NADA no existe o está inactivo"},
      {{{"product_id", "V1"}, {"product_quantity", "1"}}, sinRoles,
       "renglón 1 (Producto de venta): no hay cuenta para Producto de venta: asígnela en Configuración → Cuentas por "
       "defecto (papel «Inventario de mercancía para la venta»)"},
      {{{"product_id", ""}, {"line_item_type", "servicio"}, {"line_concept", "x"}, {"product_quantity", "1"}}, sinRoles,
       "renglón 1 (Servicio / gasto): no hay cuenta de gasto para el servicio: elíjala en el renglón o asígnela en "
       "Configuración → Cuentas por defecto (papel «Gasto por servicios recibidos»)"},
      {{{"product_id", ""}, {"line_item_type", "servicio"}, {"line_concept", "x"}, {"product_quantity", "1"},
        {"line_coa", "9100003"}},
       roles,
       "renglón 1: la cuenta 9100003 es de tipo L y un gasto o servicio debe ir a una cuenta de gasto o de activo"},
      {{{"product_id", ""}, {"line_item_type", "servicio"}, {"line_concept", "x"}, {"product_quantity", "1"},
        {"line_coa", "9100004"}},
       roles, "renglón 1: la cuenta 9100004 no está activa o no admite movimientos"},
      {{{"product_id", ""}, {"line_item_type", "servicio"}, {"line_concept", "x"}, {"product_quantity", "1"},
        {"line_coa", "9100005"}},
       roles, "renglón 1: la cuenta 9100005 no está activa o no admite movimientos"},
      {{{"product_id", ""}, {"line_item_type", "servicio"}, {"line_concept", "x"}, {"product_quantity", "1"},
        {"line_coa", "777"}},
       roles, "renglón 1: la cuenta 777 no existe en el plan de cuentas"},
  };
  for (const auto& c : casos) {
    auto r = settle(c.campos, c.ro);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
  }
  EXPECT_EQ(cuentaDeGastoValidaTx(*b.db(), 0).error().message(), "falta la cuenta contable");
}

TEST(CuadreCompra, TheHeaderMustAgreeWithTheLinesThePaymentsAndItself) {
  const std::vector<double> lineas{60, 40};
  const std::vector<double> pagos{50}, pagosCorto{30, 10};
  struct Caso {
    const char* nombre;
    CifrasCompra c;
    bool bien;
  } casos[] = {
      {"credit", {100, 0, 0, 0, 100, nullptr}, true},
      {"discount and VAT", {106, 16, 10, 50, 56, &pagos}, true},
      {"one cent off passes", {100.01, 0, 0, 0, 100.01, nullptr}, true},
      {"two cents off is refused", {100.02, 0, 0, 0, 100.02, nullptr}, false},
      {"paid and due both the total", {100, 0, 0, 100, 100, nullptr}, false},
      {"paid 30 and nothing due", {100, 0, 0, 30, 0, nullptr}, false},
      {"payments below the paid amount", {100, 0, 0, 50, 50, &pagosCorto}, false},
      {"VAT above the total", {100, 116, 0, 0, 100, nullptr}, false},
      {"negative due", {100, 0, 0, 150, -50, nullptr}, false},
  };
  for (const auto& c : casos) EXPECT_EQ(cuadreDeCompra(lineas, c.c).has_value(), c.bien) << c.nombre;
}

}  // namespace
}  // namespace kovra::web
