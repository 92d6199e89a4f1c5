// The price variation of the purchase tool and the pure pieces of the
// notice tools. (The purchase's figures are the purchase contract's, tested
// with it.)
#include <random>

#include <gtest/gtest.h>

#include "interfaces/web/ai/herramientas_cartera.h"
#include "interfaces/web/ai/herramientas_compras.h"
#include "lib/core/dinero.h"

namespace kovra::web {
namespace {

using nlohmann::json;

TEST(CompraIA, VariacionDePrecio) {
  auto v = aiVariacionPrecio(10, 12.5);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->anterior, 10);
  EXPECT_EQ(v->actual, 12.5);
  EXPECT_EQ(v->pct, 25);
  EXPECT_EQ(v->direccion, "subió");
  v = aiVariacionPrecio(8, 6);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pct, -25);
  EXPECT_EQ(v->direccion, "bajó");
  EXPECT_FALSE(aiVariacionPrecio(10, 9.999));  // equal once rounded
  EXPECT_FALSE(aiVariacionPrecio(0, 5));        // never bought
  EXPECT_FALSE(aiVariacionPrecio(5, 0));
}

TEST(CarteraIA, LecturasDeArgumentos) {
  const std::pair<double, int> limites[] = {{0, 25}, {-3, 25}, {1, 1}, {200, 200}, {1000, 200}, {7.9, 7}};
  for (auto [pedido, esperado] : limites) EXPECT_EQ(aiLimiteAlertas(pedido), esperado) << pedido;
  for (auto t : {"1", "true", "TRUE", "True"}) EXPECT_TRUE(aiIncluirCerradas(t)) << t;
  for (auto t : {"", "0", "si", " true", "yes"}) EXPECT_FALSE(aiIncluirCerradas(t)) << t;

  const std::pair<const char*, std::vector<std::string>> alcances[] = {
      {" CXP ", {"cxp"}}, {"cxc", {"cxc"}}, {"Ope", {"ope"}}, {"", {"cxc", "cxp"}}, {"both", {"cxc", "cxp"}},
      {"AMBOS", {"cxc", "cxp"}}, {"todos", {"cxc", "cxp"}}};
  for (const auto& [scope, esperado] : alcances) {
    auto r = aiAlcancesEscaneo(scope);
    ASSERT_TRUE(r) << scope;
    EXPECT_EQ(*r, esperado) << scope;
  }
  for (auto t : {"x", "cxcp", "all"}) EXPECT_FALSE(aiAlcancesEscaneo(t)) << t;

  EXPECT_EQ(aiReferenciaCobro(" R-1 ", 9, 3, "2026-12-18"), "ref:R-1");
  EXPECT_EQ(aiReferenciaCobro("", 9, 3, "2026-12-18"), "9");
  EXPECT_EQ(aiReferenciaCobro("", 0, 3, "2026-12-18"), "customer:3:2026-12-18");
}

finFacturaAbierta factura(std::int64_t cliente, std::int64_t id, std::int64_t numero, int dias, double saldo) {
  finFacturaAbierta f;
  f.CustomerID = cliente;
  f.InvoiceID = id;
  f.InvoiceNo = numero;
  f.Fecha = "2026-01-0" + std::to_string(id % 10);
  f.Dias = dias;
  f.Due = saldo;
  return f;
}

TEST(CarteraIA, AlertaParaCliente) {
  const notify::finContacto ana{"Ana", "ana@x.test", "0414"};
  // Exactly 30 days: overdue, 30 in both places.
  auto a = aiAlertaParaCliente(7, ana, {factura(7, 1, 11, 30, 100), factura(8, 2, 12, 90, 999)});
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["motivo"], "Ana debe 100.00, con 30 días desde su factura más antigua. Del total, 100.00 ya pasó los 30 días.");
  EXPECT_EQ((*a)["metricas"], (json{{"total", 100}, {"vencido", 100}, {"dias", 30}, {"facturas", 1}, {"motivo", (*a)["motivo"]}}));
  EXPECT_EQ((*a)["ref_id"], "factura #11 del 2026-01-01");
  EXPECT_EQ((*a)["contact_email"], "ana@x.test");
  EXPECT_EQ((*a)["amount"], "100.00");
  // 29 days, no number: what is pending, named by its internal id; an
  // unreadable age never picks the invoice.
  a = aiAlertaParaCliente(7, ana, {factura(7, 3, 0, 29, 40.5), factura(7, 4, 14, -1, 9.5)});
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["motivo"], "Ana tiene 50.00 pendiente (2 facturas abiertas). La factura más antigua es del documento más viejo "
                            "de su cuenta: factura interna 3 del 2026-01-03.");
  EXPECT_EQ((*a)["days"], 29);
  // Only unreadable ages: no invoice picked, days 0.
  a = aiAlertaParaCliente(7, ana, {factura(7, 5, 15, -1, 10)});
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["motivo"], "Ana tiene 10.00 pendiente (1 factura abierta). La factura más antigua es del documento más viejo de "
                            "su cuenta: la más antigua de su cuenta.");
  EXPECT_EQ((*a)["days"], 0);
  EXPECT_EQ(aiAlertaParaCliente(7, ana, {factura(8, 1, 1, 40, 10)}).error().message(),
            "Ana no tiene facturas con saldo: no hay nada que reclamar");
  EXPECT_EQ(aiAlertaParaCliente(7, {" ", "", ""}, {}).error().message(), "el cliente 7 no existe");
}

TEST(CarteraIA, DetalleDeComprobantes) {
  EXPECT_EQ(aiDetalleComprobantes(json::array()), "");
  const json c = json::array({{{"retention_no", "R1"}, {"date", "2026-01-15"}, {"invoice_no", "F-1"}, {"control_no", ""},
                               {"base", "100.00"}, {"iva", "16.00"}, {"retenido", "12.00"}}});
  EXPECT_EQ(aiDetalleComprobantes(c),
            "\n\nComprobantes incluidos:\n- N° R1 · 2026-01-15 · factura F-1 · control  · base 100.00 · IVA 16.00 · "
            "retenido 12.00\n");
}

}  // namespace
}  // namespace kovra::web
