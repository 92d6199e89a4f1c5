#include "interfaces/web/ledger/conasev.h"

#include <gtest/gtest.h>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/ledger/coa_catalog.h"
#include "interfaces/web/ledger/ledger_test_support.h"

namespace kovra::web {
namespace {

using test::BaseContable;

const coaAccount* buscar(const std::vector<coaAccount>& v, std::int64_t code) {
  for (const auto& a : v)
    if (a.Code == code) return &a;
  return nullptr;
}

TEST(Conasev, CSVReaderAndParsers) {
  auto f = leerCSV("a,b\r\n1,\"x, \"\"y\"\"\",z\n\n2,,\r\n");
  ASSERT_TRUE(f.has_value());
  ASSERT_EQ(f->size(), 3u);
  EXPECT_EQ((*f)[1], (std::vector<std::string>{"1", "x, \"y\"", "z"}));
  EXPECT_EQ((*f)[2], (std::vector<std::string>{"2", "", ""}));
  EXPECT_FALSE(leerCSV("a,\"b").has_value());

  // A small text in the catalogue's format: a repeated code keeps its first
  // record; parents skip missing levels; memorandum codes stay apart.
  const char* texto =
      "nivel,codigo,descripcion,tipo,grupo\r\n"
      "2,60,COMPRAS,G,\r\n3,609,Costos vinculados,G,\r\n5,60921,Transporte,G,\r\n6,609211,Materias primas,G,\r\n"
      "4,2913,Primero,A,\r\n4,2913,Segundo,A,\r\n2,79,CARGAS IMPUTABLES,,\r\n3,791,Sub,,\r\n"
      "2,06,BIENES RECIBIDOS,,\r\ncorto,1\r\n";
  auto cuentas = parseCONASEV(texto);
  ASSERT_EQ(cuentas.size(), 7u);
  EXPECT_EQ(buscar(cuentas, 2913)->Name, "Primero");
  EXPECT_EQ(buscar(cuentas, 609211)->Parent, "60921");
  EXPECT_EQ(buscar(cuentas, 60921)->Parent, "609");
  EXPECT_EQ(buscar(cuentas, 60921)->ParentNm, "Costos vinculados");
  EXPECT_EQ(buscar(cuentas, 60)->Parent, "");
  EXPECT_EQ(buscar(cuentas, 79)->Type, "I");
  EXPECT_EQ(buscar(cuentas, 791)->Type, "I");
  EXPECT_EQ(buscar(cuentas, 609)->Type, "E");
  auto orden = parseCONASEVOrder(texto);
  ASSERT_EQ(orden.size(), 1u);
  EXPECT_EQ(orden[0].Code, 6);
  EXPECT_EQ(orden[0].Orden, "06");
  EXPECT_TRUE(parseCONASEV("").empty());

  struct Caso {
    const char *tipo, *codigo, *letra;
  } casos[] = {{"A", "10", "A"}, {"p", "50", "L"}, {"G", "60", "E"}, {"I", "70", "I"}, {"", "15", "I"},
               {"", "5011", "L"}, {"", "53", "I"}, {"", "94", "E"}, {"", "85", "I"}, {"", "39", "A"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.codigo);
    EXPECT_EQ(conasevHeadType(c.tipo, c.codigo), c.letra);
  }
  EXPECT_TRUE(sameAccountName("Cuentas corrientes - operativas", "CUENTAS CORRIENTES OPERATIVAS"));
  EXPECT_TRUE(sameAccountName("Depreciación (acumulada)", "DEPRECIACION ACUMULADA"));
  EXPECT_TRUE(sameAccountName("Cuentas por cobrar – terceros", "CUENTAS POR COBRAR TERCEROS"));
  EXPECT_FALSE(sameAccountName("Caja general", "Caja"));
}

TEST(Conasev, BuiltInTextHoldsTheGroupsAndTheNamedAccounts) {
  const auto cuentas = parseCONASEV();
  int grupos = 0;
  for (const auto& a : cuentas) grupos += a.Level == 2;
  EXPECT_EQ(grupos, 78);
  EXPECT_EQ(parseCONASEVOrder().size(), 8u);
  ASSERT_NE(buscar(cuentas, 2913), nullptr);
  EXPECT_EQ(buscar(cuentas, 2913)->Name, "Productos agropecuarios y piscícolas terminados");
  EXPECT_EQ(buscar(cuentas, 101)->ParentNm, "CAJA Y BANCOS");
  EXPECT_EQ(buscar(cuentas, 50)->Type, "L");
}

TEST(Conasev, SeedApplyInspectAndUseOwn) {
  BaseContable b;
  // The fresh company's own chart refuses the catalogue.
  auto ap = ApplyCOACatalog(*b.db(), "1");
  ASSERT_FALSE(ap.has_value());
  EXPECT_EQ(ap.error().message().substr(0, 67), "no se puede aplicar CONASEV: la empresa ya tiene 87 cuentas propias");
  // Memorandum codes 01, 03 and 04 read as 1, 3 and 4, which the default
  // chart holds; the other five are missing for a company of any coding.
  auto st = InspectCOACatalog(*b.db());
  EXPECT_EQ(st.Catalog, "propio");
  ASSERT_EQ(st.OrderAccountsMissing.size(), 5u);
  EXPECT_EQ(st.OrderAccountsMissing[0], "02 DERECHOS SOBRE INSTRUMENTOS FINANCIEROS DERIVADOS");

  // An empty chart but one own account 101 "Caja general": the seed skips
  // 101 and reports it; the company's name stays.
  b.ejecutar("DELETE FROM acc_coa");
  b.ejecutar("INSERT INTO acc_coa (HeadCode, HeadName, PHeadName, HeadLevel, IsActive, IsTransaction, IsGL, HeadType, "
             "IsBudget, IsDepreciation, DepreciationRate, CreateBy, CreateDate, UpdateBy, UpdateDate) VALUES "
             "(101, 'Caja general', '', 3, 1, 1, 0, 'A', 0, 0, 0, '1', 'x', '1', 'x')");
  auto s1 = SeedCONASEV(*b.db());
  ASSERT_TRUE(s1.has_value()) << s1.error().message();
  const int total = static_cast<int>(parseCONASEV().size());
  EXPECT_EQ(s1->insertadas, total - 1);
  EXPECT_EQ(s1->omitidas, 1);
  EXPECT_EQ(s1->colisiones, (std::vector<std::string>{"101: \"Caja general\" (del sistema) vs \"Caja\" (CONASEV)"}));
  EXPECT_EQ(b.texto("SELECT HeadName FROM acc_coa WHERE HeadCode = 101"), "Caja general");
  st = InspectCOACatalog(*b.db());
  EXPECT_EQ(st.CollisionCount, 1);
  EXPECT_EQ(st.Collisions[0], "101: \"Caja general\" en el plan de la empresa vs \"Caja\" en CONASEV");
  auto f = b.db()->queryRow("SELECT * FROM acc_coa WHERE HeadCode = 609211");
  ASSERT_TRUE(f && *f);
  EXPECT_EQ((**f)["HeadLevel"].integer(), 6);
  EXPECT_EQ((**f)["PHeadCode"].text(), "60921");
  EXPECT_EQ((**f)["PHeadName"].text(), "Transporte");
  EXPECT_EQ((**f)["IsTransaction"].integer(), 0);
  EXPECT_EQ((**f)["HeadType"].text(), "E");
  EXPECT_EQ((**f)["CreateBy"].text(), "conasev");

  // Only catalogue accounts left: the apply skips what is there, records the
  // choice and clears the automatic roles whose default codes are gone.
  b.ejecutar("DELETE FROM acc_coa WHERE CreateBy <> 'conasev'");
  auto a2 = ApplyCOACatalog(*b.db(), "7");
  ASSERT_TRUE(a2.has_value()) << a2.error().message();
  EXPECT_EQ(a2->siembra.insertadas, 1);  // 101, whose own account was removed
  EXPECT_EQ(a2->siembra.omitidas, total - 1);
  EXPECT_TRUE(a2->siembra.colisiones.empty());
  EXPECT_EQ(b.texto("SELECT catalog || '/' || source || '/' || created_by FROM coa_catalog"), "conasev/SENIAT/7");
  EXPECT_EQ(b.cuenta("SELECT inventoryCode FROM acc_predefine_account"), 0);
  EXPECT_FALSE(a2->pendientes.empty());
  // Back to the own coding: only the label changes.
  const std::int64_t cuentas = b.cuenta("SELECT COUNT(*) FROM acc_coa");
  ASSERT_TRUE(SetCOACatalog(*b.db(), "propio", "plan propio de la empresa", "", "1"));
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_coa"), cuentas);
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM coa_catalog"), 1);
  EXPECT_EQ(InspectCOACatalog(*b.db()).Catalog, "propio");
  auto malo = SetCOACatalog(*b.db(), "otro", "", "", "1");
  ASSERT_FALSE(malo.has_value());
  EXPECT_EQ(malo.error().message(), "catálogo desconocido: \"otro\"");
  EXPECT_EQ(catalogLabel(" SENIAT "), "Catálogo CONASEV (SENIAT)");
  EXPECT_EQ(catalogLabel("propio"), "Codificación propia de la empresa");
}

}  // namespace
}  // namespace kovra::web
