#include "interfaces/web/sales/sales.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/sales/parties_test_support.h"

namespace kovra::web {
namespace {

TEST(MontoDeFormulario, ReadsWholeNumbersOnly) {
  struct Caso {
    std::string texto;
    std::optional<double> monto;
  } casos[] = {
      {"1,250.50", 1250.5},  {" 10 ", 10},        {"-100", -100},      {"+7.25", 7.25},     {"0", 0},
      {"1e3", 1000},         {"", std::nullopt},  {"  ", std::nullopt}, {"abc", std::nullopt},
      {"12abc", std::nullopt}, {"12.5.1", std::nullopt}, {"1e400", std::nullopt}, {"nan", std::nullopt},
      {"inf", std::nullopt}, {"9999999999999999", std::nullopt}, {"999999999999999.99", 999999999999999.99},
      {"--1", std::nullopt},
      // The one reader of typed numbers ignores spaces and reads the
      // Venezuelan form.
      {"1 000", 1000}, {"1.250,50", 1250.5},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(montoDeFormulario(c.texto), c.monto);
  }
}

TEST(TextoDeFormulario, CountsCharactersAndRefusesBrokenUTF8) {
  struct Caso {
    std::string nombre, valor;
    std::size_t max;
    std::string error;  // empty: accepted
  } casos[] = {
      {"ascii al límite", "abcde", 5, ""},
      {"acentos cuentan como uno", "ñandú", 5, ""},
      {"emoji de cuatro bytes", "\xF0\x9F\x98\x80", 1, ""},
      {"uno de más", "abcdef", 5, "El campo «x» admite como máximo 5 caracteres"},
      {"byte suelto", "Jos\xE9", 50, "El campo «x» no es texto UTF-8 válido"},
      {"secuencia cortada", "a\xC3", 50, "El campo «x» no es texto UTF-8 válido"},
      {"forma larga de '/'", "\xC0\xAF", 50, "El campo «x» no es texto UTF-8 válido"},
      {"sustituto", "\xED\xA0\x80", 50, "El campo «x» no es texto UTF-8 válido"},
      {"más allá de U+10FFFF", "\xF4\x90\x80\x80", 50, "El campo «x» no es texto UTF-8 válido"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto st = textoDeFormulario("x", c.valor, c.max);
    if (c.error.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(), c.error);
      EXPECT_EQ(st.error().status(), 400);
    }
  }
}

class Terceros : public ::testing::Test {
 protected:
  test::BasePartes b;
};

// Both kinds through the same functions: what differs is only what their
// descriptor says (table, link column, parent, type, sub-type, the mark).
TEST_F(Terceros, AccountSubcodeAndDeleteOfEitherKind) {
  struct Caso {
    const TipoTercero* tipo;
    const char* alta;
    std::int64_t primeraCuenta;
    const char* padre;
    const char* tipoCuenta;
    int isSubType, subType;
  } casos[] = {
      {&kTerceroCliente, "INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (41, "
                         "'Ana', '', 1)",
       1131000001, "Clientes", "A", 0, 1},
      {&kTerceroProveedor, "INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES "
                           "(41, 'Ana', '', 1)",
       2111000001, "Proveedores", "L", 1, 4},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tipo->nombre);
    b.ejecutar(c.alta);
    auto tx = b.db()->begin();
    ASSERT_TRUE(tx.has_value());
    auto cuenta = crearCuentaDeTerceroTx(*tx, *c.tipo, 41, "Ana", "7");
    ASSERT_TRUE(cuenta.has_value()) << cuenta.error().message();
    ASSERT_TRUE(tx->commit().has_value());
    EXPECT_EQ(cuenta->HeadCode, c.primeraCuenta);
    EXPECT_EQ(b.texto(fmt::format("SELECT HeadName || '|' || PHeadName || '|' || HeadType || '|' || HeadLevel || '|' || "
                                "isSubType || '|' || subType FROM acc_coa WHERE {} = '41'",
                                c.tipo->columnaID)),
              fmt::format("41-Ana|{}|{}|4|{}|{}", c.padre, c.tipoCuenta, c.isSubType, c.subType));
    EXPECT_EQ(b.texto(fmt::format("SELECT subTypeId || '|' || name || '|' || referenceNo FROM acc_subcode WHERE id = {}",
                                cuenta->SubcodeID)),
              fmt::format("{}|Ana|41", c.tipo->subTipo));
    auto q = b.db()->begin();
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(cuentaDeTercero(*q, *c.tipo, "41").value(), c.primeraCuenta);
    EXPECT_EQ(borrarTerceroTx(*q, *c.tipo, "41").value(), 1);
    EXPECT_EQ(borrarTerceroTx(*q, *c.tipo, "41").value(), 0);
    EXPECT_EQ(cuentaDeTercero(*q, *c.tipo, "41").value(), 0);
    ASSERT_TRUE(q->commit().has_value());
    EXPECT_EQ(b.texto(fmt::format("SELECT COUNT(*) FROM acc_subcode WHERE subTypeId = {}", c.tipo->subTipo)), "0");
  }
}

// The look-up box matches the name and the columns asked for only, and
// answers the columns asked for under their keys; a record's texts come by
// place, so an expression stands for a column.
TEST_F(Terceros, LookUpAndRecordTextsOfEitherKind) {
  b.ejecutar("INSERT INTO supplier_information (supplier_id, supplier_name, mobile, address, address2, status) VALUES "
             "(7, 'Sur', '0414', 'Calle Norte', '', 1), (8, 'Andes', '0212', 'Sur 3', '', 1)");
  b.ejecutar("INSERT INTO customer_information (customer_id, customer_name, rif, address2, status) VALUES "
             "(5, 'Ana', 'J123', '', 1)");
  struct Caso {
    const TipoTercero* tipo;
    const char* term;
    std::vector<std::string_view> buscarEn;
    std::vector<ColumnaDevuelta> devuelve;
    const char* respuesta;
  } casos[] = {
      {&kTerceroProveedor, "Sur", {"mobile"}, {{"address", "address"}},
       R"([{"address":"Calle Norte","id":7,"label":"Sur","value":"Sur"}])"},
      {&kTerceroProveedor, "021", {"mobile"}, {{"mobile", "mobile"}},
       R"([{"id":8,"label":"Andes","mobile":"0212","value":"Andes"}])"},
      {&kTerceroProveedor, "Norte", {"mobile"}, {}, "[]"},
      {&kTerceroCliente, "J12", {"rif"}, {{"rif", "rif"}}, R"([{"id":5,"label":"Ana","rif":"J123","value":"Ana"}])"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.term);
    auto r = buscarTerceros(*b.db(), *c.tipo, c.term, c.buscarEn, c.devuelve);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->dump(), c.respuesta);
  }
  const std::vector<ColumnaDevuelta> campos = {{"Name", "customer_name"},
                                               {"Tipo", "IFNULL(documento_tipo, 'rif')"}};
  EXPECT_EQ(camposDeTercero(*b.db(), kTerceroCliente, campos, "5"),
            (std::map<std::string, std::string>{{"Name", "Ana"}, {"Tipo", "rif"}}));
  EXPECT_EQ(camposDeTercero(*b.db(), kTerceroCliente, campos, "99"), std::nullopt);
}

}  // namespace
}  // namespace kovra::web
