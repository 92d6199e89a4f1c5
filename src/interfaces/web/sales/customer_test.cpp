#include "interfaces/web/sales/customer.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "interfaces/web/sales/parties_test_support.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/sales/sales.h"

namespace kovra::web {
namespace {

using test::Campos;

// Valid RIFs (check digit worked out by hand):
//   J12345678: 12 + 1·3+2·2+3·7+4·6+5·5+6·4+7·3+8·2 = 150; 150 mod 11 = 7 → 11-7 = 4.
//   J87654321: 12 + 8·3+7·2+6·7+5·6+4·5+3·4+2·3+1·2 = 162; 162 mod 11 = 8 → 3.
constexpr const char* kRIF1 = "J123456784";
constexpr const char* kRIF2 = "J876543213";

class Clientes : public ::testing::Test {
 protected:
  test::BasePartes b;
  void SetUp() override { registerCustomerCommands(*b.srv); }

  test::Respuesta guardar(const Campos& c) { return b.postar(customerSave, "/customer/save", c); }
  std::int64_t crear(const std::string& nombre, const std::string& rif = "", const std::string& tipo = "ninguno") {
    auto r = guardar({{"customer_name", nombre}, {"documento_tipo", tipo}, {"rif", rif}});
    EXPECT_EQ(r.status, 200) << r.body;
    return b.entero("SELECT MAX(customer_id) FROM customer_information");
  }
  std::string cuentaDe(std::int64_t id) {
    return b.texto("SELECT HeadCode FROM acc_coa WHERE customer_id = ?", {std::to_string(id)});
  }
  // An approved or pending ledger row on an account.
  void asiento(const std::string& cuenta, const std::string& fecha, double debe, double haber,
               const std::string& aprobado = "1") {
    b.ejecutar("INSERT INTO acc_transaction (VNo, Vtype, VDate, COAID, Debit, Credit, IsAppove) "
               "VALUES ('V', 'JV', ?, ?, ?, ?, ?)",
               {fecha, cuenta, debe, haber, aprobado});
  }
};

TEST_F(Clientes, NextHeadCodeCountsOnlyLevelFourCodesUnderThePrefix) {
  struct Caso {
    std::string nombre;
    std::vector<std::pair<std::int64_t, int>> cuentas;  // HeadCode, HeadLevel
    std::int64_t esperado;
  } casos[] = {
      {"plan vacío", {}, 1131000001},
      {"solo una de nivel 3 bajo el prefijo", {{1131000009, 3}}, 1131000001},
      {"la mayor más uno", {{1131000001, 4}, {1131000007, 4}, {1132000000, 4}}, 1131000008},
      {"tras la del cliente genérico de doce dígitos", {{113100000001, 4}, {1131000005, 4}}, 113100000002},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    b.ejecutar("DELETE FROM acc_coa");
    for (auto [code, level] : c.cuentas)
      b.ejecutar("INSERT INTO acc_coa (HeadCode, HeadName, PHeadName, HeadLevel, IsActive, IsTransaction, IsGL, "
                 "HeadType, IsBudget, IsDepreciation, DepreciationRate, CreateBy, CreateDate, UpdateBy, UpdateDate) "
                 "VALUES (?, 'x', 'x', ?, 1, 1, 0, 'A', 0, 0, 0, '1', '2026-01-01', '1', '2026-01-01')",
                 {code, level});
    auto tx = b.db()->begin();
    ASSERT_TRUE(tx.has_value());
    auto n = nextHeadCodeTx(*tx, kPrefijoClientes, kPrimeraCuentaCliente);
    ASSERT_TRUE(n.has_value()) << n.error().message();
    EXPECT_EQ(*n, c.esperado);
  }
}

TEST_F(Clientes, ANewCustomerGetsItsOwnAccountAndSubcodeInTheSameSave) {
  auto r = guardar({{"customer_name", "  Ana Pérez  "}, {"documento_tipo", "rif"}, {"rif", "j-12345678-4"},
                    {"customer_mobile", "0414"}, {"city", "Caracas"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (nlohmann::json{{"status", 1}, {"msg", "Guardado correctamente"}, {"redirect", "/customer/list"}}));
  const auto id = b.entero("SELECT customer_id FROM customer_information");
  EXPECT_EQ(b.texto("SELECT customer_name || '|' || rif || '|' || documento_tipo || '|' || status || '|' || create_by "
                    "FROM customer_information"),
            "Ana Pérez|J123456784|rif|1|7");
  EXPECT_EQ(b.texto("SELECT HeadCode || '|' || HeadName || '|' || PHeadName || '|' || HeadLevel || '|' || HeadType || "
                    "'|' || IsActive || IsTransaction || IsGL || '|' || isSubType || subType || '|' || CreateBy || "
                    "'|' || (PHeadCode IS NULL) FROM acc_coa WHERE customer_id = ?",
                    {std::to_string(id)}),
            fmt::format("1131000001|{}-Ana Pérez|Clientes|4|A|110|01|7|1", id));
  EXPECT_EQ(b.texto("SELECT subTypeId || '|' || name || '|' || referenceNo || '|' || status FROM acc_subcode"),
            fmt::format("3|Ana Pérez|{}|1", id));
  // The next customer takes the next code; an edit touches neither account
  // nor sub-code names.
  const auto otro = crear("Beto");
  EXPECT_EQ(cuentaDe(otro), "1131000002");
  r = guardar({{"customer_id", std::to_string(id)}, {"customer_name", "Ana María"}, {"documento_tipo", "rif"},
               {"rif", kRIF1}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(b.texto("SELECT customer_name FROM customer_information WHERE customer_id = ?", {id}), "Ana María");
  EXPECT_EQ(b.texto("SELECT HeadName FROM acc_coa WHERE customer_id = ?", {std::to_string(id)}),
            fmt::format("{}-Ana Pérez", id));
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM acc_coa WHERE customer_id IS NOT NULL"), 2);
  // An edit of an id that does not exist answers the same and changes nothing.
  const auto antes = b.huella();
  r = guardar({{"customer_id", "999"}, {"customer_name", "Nadie"}, {"documento_tipo", "ninguno"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(b.huella(), antes);
}

TEST_F(Clientes, DocumentRulesAndRIFUniqueness) {
  const std::string obligatorio =
      "Este cliente tiene crédito fiscal declarado: el RIF es obligatorio (o cambie el tipo a Cédula, Pasaporte o Sin "
      "documento).";
  crear("Dueño", kRIF1, "rif");
  struct Caso {
    std::string nombre;
    Campos campos;
    int status;
    std::string error;  // empty: saved
  } casos[] = {
      {"rif sin número", {{"documento_tipo", "rif"}}, 400, obligatorio},
      {"sin tipo ni número", {}, 400, obligatorio},
      {"rif_tipo de respaldo", {{"rif_tipo", "cedula"}, {"rif", "V12345678"}}, 200, ""},
      {"rif con dígito malo", {{"documento_tipo", "rif"}, {"rif", "J-12345678-9"}}, 400,
       "el dígito verificador del RIF no es válido"},
      {"J con tipo cédula se valida como RIF", {{"documento_tipo", "cedula"}, {"rif", "J1234567"}}, 400,
       "el RIF debe tener 10 caracteres (ej: J123456789)"},
      {"J con tipo pasaporte y RIF ajeno", {{"documento_tipo", "pasaporte"}, {"rif", kRIF1}}, 409,
       "Este RIF ya está registrado para el cliente «Dueño» (id 1). Corrige el RIF o usa el cliente existente."},
      {"cédula repetida se admite", {{"documento_tipo", "cedula"}, {"rif", "V12345678"}}, 200, ""},
      {"cédula mal formada", {{"documento_tipo", "cedula"}, {"rif", "X123"}}, 400,
       "una cédula debe iniciar con V, E o P (si es firma personal, corríjalo a RIF)"},
      {"ninguno con número es cédula", {{"documento_tipo", "ninguno"}, {"rif", "V12"}}, 400,
       "la cédula debe tener de 3 a 8 dígitos sin rellenar ceros"},
      {"ninguno sin número", {{"documento_tipo", "ninguno"}}, 200, ""},
      {"pasaporte", {{"documento_tipo", "pasaporte"}, {"rif", "ab-12345"}}, 200, ""},
      {"pasaporte corto", {{"documento_tipo", "pasaporte"}, {"rif", "AB1"}}, 400,
       "el pasaporte debe tener de 5 a 20 caracteres"},
      {"tipo desconocido se guarda tal cual y valida como RIF", {{"documento_tipo", "Otro"}, {"rif", kRIF2}}, 200, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Campos campos = c.campos;
    campos.push_back({"customer_name", c.nombre});
    const auto antes = b.huella();
    auto r = guardar(campos);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.error.empty()) {
      EXPECT_EQ(b.entero("SELECT COUNT(*) FROM customer_information WHERE customer_name = ?", {c.nombre}), 1);
    } else {
      EXPECT_EQ(r.json(), (nlohmann::json{{"error", c.error}}));
      EXPECT_EQ(b.huella(), antes);
    }
  }
  EXPECT_EQ(b.texto("SELECT documento_tipo || '|' || rif FROM customer_information WHERE customer_name = ?",
                    {"tipo desconocido se guarda tal cual y valida como RIF"}),
            std::string("Otro|") + kRIF2);
  EXPECT_EQ(b.texto("SELECT rif FROM customer_information WHERE customer_name = 'pasaporte'"), "AB12345");
  // Keeping its own RIF on an edit passes; taking another's is refused.
  EXPECT_EQ(guardar({{"customer_id", "1"}, {"customer_name", "Dueño"}, {"documento_tipo", "rif"}, {"rif", kRIF1}}).status,
            200);
  const auto otro = b.entero("SELECT customer_id FROM customer_information WHERE rif = ?", {kRIF2});
  auto r = guardar({{"customer_id", std::to_string(otro)}, {"customer_name", "x"}, {"documento_tipo", "rif"},
                    {"rif", kRIF1}});
  EXPECT_EQ(r.status, 409);
  // An inactive holder does not block.
  b.ejecutar("UPDATE customer_information SET status = 2 WHERE customer_id = 1");
  EXPECT_EQ(guardar({{"customer_name", "Nuevo dueño"}, {"documento_tipo", "rif"}, {"rif", kRIF1}}).status, 200);
}

TEST_F(Clientes, BadInputIsRefusedWithoutWriting) {
  const std::string noUTF8 = test::textoNoUTF8(), mega = test::unMega();
  struct Caso {
    std::string nombre;
    Campos campos;
    std::string error;
  } casos[] = {
      {"nombre vacío", {{"customer_name", "   "}, {"documento_tipo", "ninguno"}}, "El nombre es obligatorio"},
      {"sin campos", {}, "El nombre es obligatorio"},
      {"nombre no UTF-8", {{"customer_name", noUTF8}, {"documento_tipo", "ninguno"}},
       "El campo «customer_name» no es texto UTF-8 válido"},
      {"nombre de 1 MB", {{"customer_name", mega}, {"documento_tipo", "ninguno"}},
       "El campo «customer_name» admite como máximo 255 caracteres"},
      {"dirección de 1 MB", {{"customer_name", "x"}, {"documento_tipo", "ninguno"}, {"address2", mega}},
       "El campo «address2» admite como máximo 1000 caracteres"},
      {"ciudad no UTF-8", {{"customer_name", "x"}, {"documento_tipo", "ninguno"}, {"city", noUTF8}},
       "El campo «city» no es texto UTF-8 válido"},
      {"tipo de documento de 1 MB", {{"customer_name", "x"}, {"documento_tipo", mega}},
       "El campo «documento_tipo» admite como máximo 10 caracteres"},
      {"número de documento no UTF-8", {{"customer_name", "x"}, {"documento_tipo", "cedula"}, {"rif", noUTF8}},
       "El campo «rif» no es texto UTF-8 válido"},
      {"id de 1 MB", {{"customer_id", mega}, {"customer_name", "x"}, {"documento_tipo", "ninguno"}},
       "El campo «customer_id» admite como máximo 20 caracteres"},
  };
  const auto antes = b.huella();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    for (Manejador h : {customerSave, customerQuickCreate}) {
      if (h == customerQuickCreate && (c.nombre.starts_with("dirección") || c.nombre.starts_with("ciudad") ||
                                       c.nombre.starts_with("id") || c.nombre.starts_with("número")))
        continue;  // fields quick creation does not read
      auto r = b.postar(h, "/customer/save", c.campos);
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_EQ(r.json(), (nlohmann::json{{"error", c.error}}));
    }
  }
  EXPECT_EQ(b.huella(), antes);
}

TEST_F(Clientes, AFailedAccountLeavesNoCustomer) {
  // Once the highest code under 113100 ends in four nines the next code
  // leaves the prefix; the second customer then computes that same code
  // again and the unique HeadCode refuses it: nothing of that customer stays.
  b.ejecutar("INSERT INTO acc_coa (HeadCode, HeadName, PHeadName, HeadLevel, IsActive, IsTransaction, IsGL, HeadType, "
             "IsBudget, IsDepreciation, DepreciationRate, CreateBy, CreateDate, UpdateBy, UpdateDate) "
             "VALUES (1131009999, 'x', 'x', 4, 1, 1, 0, 'A', 0, 0, 0, '1', '2026-01-01', '1', '2026-01-01')");
  EXPECT_EQ(cuentaDe(crear("Primero")), "1131010000");
  const auto antes = b.huella();
  for (Manejador h : {customerSave, customerQuickCreate}) {
    auto r = b.postar(h, "/customer/save", {{"customer_name", "Segundo"}, {"documento_tipo", "ninguno"}});
    // The database refused a duplicate key: a conflict.
    EXPECT_EQ(r.status, 409) << r.body;
    const std::string error = r.json()["error"].get<std::string>();
    EXPECT_EQ(error.starts_with("crear cuenta contable del cliente: "), h == customerQuickCreate) << r.body;
    // The duplicate is told in Spanish, not in the library's words.
    EXPECT_NE(error.find("Ya existe un registro con esos datos."), std::string::npos) << r.body;
    EXPECT_EQ(error.find("UNIQUE"), std::string::npos) << r.body;
    EXPECT_EQ(b.huella(), antes);
  }
}

TEST_F(Clientes, QuickCreationStoresTheFewFieldsAndAnswersTheNewId) {
  // As the till posts it: no type and no number is a missing RIF.
  auto r = b.postar(customerQuickCreate, "/customer/quick", {{"customer_name", "Caja"}});
  EXPECT_EQ(r.status, 400);
  r = b.postar(customerQuickCreate, "/customer/quick",
               {{"customer_name", " Luis "}, {"rif_tipo", "cedula"}, {"customer_mobile", "0412"},
                {"customer_address", "Av. Sucre"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const auto id = b.entero("SELECT MAX(customer_id) FROM customer_information");
  EXPECT_EQ(r.json(), (nlohmann::json{{"status", 1}, {"customer_id", id}, {"name", "Luis"}, {"rif", ""}}));
  EXPECT_EQ(b.texto("SELECT customer_address || '|' || address2 || '|' || documento_tipo || '|' || customer_mobile "
                    "FROM customer_information WHERE customer_id = ?",
                    {id}),
            "Av. Sucre|Av. Sucre|cedula|0412");
  EXPECT_EQ(cuentaDe(id), "1131000001");
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM acc_subcode WHERE subTypeId = 3 AND referenceNo = ?", {id}), 1);
}

TEST_F(Clientes, DeleteIsGuardedAndRemovesTheThreeRowsTogether) {
  const auto id = crear("Borrable");
  const auto conDocs = crear("Con documentos");
  b.ejecutar("INSERT INTO invoice (invoice_id, customer_id, invoice, sales_by, invoice_details, status, payment_type) "
             "VALUES (1000, ?, 1000, '1', '', 1, 1), (1001, ?, 1001, '1', '', 1, 1)",
             {conDocs, conDocs});
  b.ejecutar("INSERT INTO quotation (quotation_id, quot_no, quot_description, customer_id, quotdate, "
             "item_total_amount, create_by, create_date, status) VALUES ('Q1', 'QUOT-1', '', ?, '2026-03-10', 0, '1', "
             "'2026-03-10', 1)",
             {conDocs});
  auto r = b.postar(customerDelete, "/customer/delete/x", {}, {{"id", std::to_string(conDocs)}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"],
            "No se puede eliminar el cliente: tiene 2 facturas y 1 cotizaciones. Conserve el registro y corrija el "
            "nombre o el RIF si están mal: las facturas ya emitidas, su cuenta por cobrar y el libro de ventas "
            "dependen de ellos.");
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM acc_coa WHERE customer_id = ?", {std::to_string(conDocs)}), 1);

  // Opening-balance rows on its own account keep a customer too.
  const auto conSaldo = crear("Con saldo");
  ASSERT_EQ(b.postar(customerPreviousBalance, "/x", {{"balance", "10"}}, {{"id", std::to_string(conSaldo)}}).status,
            200);
  r = b.postar(customerDelete, "/x", {}, {{"id", std::to_string(conSaldo)}});
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(r.json()["error"].get<std::string>().starts_with(
      "No se puede eliminar el cliente: tiene 1 movimientos en su cuenta contable."))
      << r.body;

  r = b.postar(customerDelete, "/x", {}, {{"id", std::to_string(id)}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (nlohmann::json{{"status", 1}, {"msg", "Eliminado"}, {"redirect", "/customer/list"}}));
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM customer_information WHERE customer_id = ?", {id}), 0);
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM acc_coa WHERE customer_id = ?", {std::to_string(id)}), 0);
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM acc_subcode WHERE subTypeId = 3 AND referenceNo = ?", {id}), 0);

  r = b.postar(customerDelete, "/x", {}, {{"id", "999"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json()["error"], "Cliente no encontrado");
}

TEST_F(Clientes, ATriggerRefusalKeepsAccountAndSubcode) {
  // A credit note is not in the guard's list, but the trigger stops the
  // customer's delete; the account and sub-code deletions roll back with it.
  const auto id = crear("Con nota");
  b.ejecutar("INSERT INTO credit_note (note_no, control_no, invoice_id, customer_id, date, reason, created_by, "
             "created_at) VALUES (1, '00-00000001', 1, ?, '2026-01-05', 'Reclamo', '1', '2026-01-05 10:00:00')",
             {id});
  const auto antes = b.huella();
  auto r = b.postar(customerDelete, "/x", {}, {{"id", std::to_string(id)}});
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(r.json()["error"], "No se puede eliminar el cliente: tiene notas de crédito registradas.");
  EXPECT_EQ(b.huella(), antes);
}

TEST_F(Clientes, ListDataPagesSearchesAndShowsTheApprovedBalance) {
  for (int i = 1; i <= 12; ++i) crear(fmt::format("Cliente {:02}", i), "", "ninguno");
  crear("Ferretería Uno", kRIF1, "rif");
  const auto conSaldo = crear("Deudor");
  // Approved 100 debit and 30 credit, a pending row of 500 and approved rows
  // written as "yes" and "Approved": 100 - 30 + 5 - 1 = 74.
  const std::string cuenta = cuentaDe(conSaldo);
  asiento(cuenta, "2026-01-02", 100, 0);
  asiento(cuenta, "2026-01-03", 0, 30, "Approved");
  asiento(cuenta, "2026-01-04", 500, 0, "0");
  asiento(cuenta, "2026-01-05", 5, 0, "yes");
  asiento(cuenta, "2026-01-06", 0, 1, "YES");  // not one of the approved spellings
  asiento(cuenta, "2026-01-06", 0, 1, "approved");

  auto r = b.obtener(customerListData, "/customer/list/data?draw=3&start=0&length=2");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["draw"], 3);
  EXPECT_EQ(j["recordsTotal"], 14);
  EXPECT_EQ(j["recordsFiltered"], 14);
  ASSERT_EQ(j["data"].size(), 2u);
  EXPECT_EQ(j["data"][0], (nlohmann::json{{"id", conSaldo}, {"name", "Deudor"}, {"mobile", ""}, {"email", ""},
                                          {"address", ""}, {"city", ""}, {"balance", "74.00"}}));
  EXPECT_EQ(j["data"][1]["balance"], "0.00");

  struct Caso {
    std::string query;
    std::size_t filas;
  } casos[] = {
      {"length=0", 10}, {"", 10}, {"length=-5", 10}, {"length=5000", 10}, {"length=1000", 14}, {"length=abc", 10},
      {"start=10&length=10", 4},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(b.obtener(customerListData, "/customer/list/data?" + c.query).json()["data"].size(), c.filas);
  }
  // By name, by RIF (normalised as stored) and by code.
  for (const auto& [busca, nombre] : std::vector<std::pair<std::string, std::string>>{
           {"ferre", "Ferretería Uno"}, {"J1234", "Ferretería Uno"}, {"j-1234", "Ferretería Uno"},
           {std::to_string(conSaldo), "Deudor"}}) {
    SCOPED_TRACE(busca);
    j = b.obtener(customerListData, "/customer/list/data?search%5Bvalue%5D=" + busca).json();
    EXPECT_EQ(j["recordsFiltered"], 1);
    ASSERT_EQ(j["data"].size(), 1u);
    EXPECT_EQ(j["data"][0]["name"], nombre);
  }
  // A customer without an account (as the till synchronisation makes them) shows 0.
  b.ejecutar("INSERT INTO customer_information (customer_name, address2, status) VALUES ('Sin cuenta', '', 1)");
  j = b.obtener(customerListData, "/customer/list/data?length=1").json();
  EXPECT_EQ(j["data"][0]["balance"], "0.00");
}

TEST_F(Clientes, LedgerRunsTheBalanceOverTheWholeHistory) {
  const auto id = crear("Mayor");
  const std::string cuenta = cuentaDe(id);
  // 100 on 2026-01-05 and 50 on 2026-02-10, both debits; from 2026-02-01 the
  // second row shows the running balance 150 while the period's own balance is 50.
  asiento(cuenta, "2026-01-05", 100, 0);
  asiento(cuenta, "2026-02-10", 50, 0);
  auto r = b.obtener(customerLedgerData, "/x?from=2026-02-01", {{"id", std::to_string(id)}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  ASSERT_EQ(j["data"].size(), 1u);
  EXPECT_EQ(j["data"][0]["balance"], 150.0);
  EXPECT_EQ(j["total_debit"], "50.00");
  EXPECT_EQ(j["total_credit"], "0.00");
  EXPECT_EQ(j["balance"], "50.00");
  EXPECT_TRUE(j["data"][0]["date"].get<std::string>().starts_with("2026-02-10"));

  // Two rows of one date are listed by id; the first does not count the second.
  asiento(cuenta, "2026-03-01", 0, 20);
  asiento(cuenta, "2026-03-01", 5, 0);
  asiento(cuenta, "2026-03-01", 7, 0, "");  // pending: neither listed nor counted
  j = b.obtener(customerLedgerData, "/x?from=2026-03-01&to=2026-03-01", {{"id", std::to_string(id)}}).json();
  ASSERT_EQ(j["data"].size(), 2u);
  EXPECT_EQ(j["data"][0]["balance"], 130.0);
  EXPECT_EQ(j["data"][1]["balance"], 135.0);
  EXPECT_EQ(j["balance"], "-15.00");

  j = b.obtener(customerLedgerData, "/x?from=2026-04-01&to=2026-03-01", {{"id", std::to_string(id)}}).json();
  EXPECT_EQ(j["data"], nlohmann::json::array());
  EXPECT_EQ(j["balance"], "0.00");

  b.ejecutar("INSERT INTO customer_information (customer_name, address2, status) VALUES ('Sin cuenta', '', 1)");
  for (const std::string& id2 : {std::to_string(b.entero("SELECT MAX(customer_id) FROM customer_information")),
                                std::string("999")}) {
    r = b.obtener(customerLedgerData, "/x", {{"id", id2}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json(), (nlohmann::json{{"error", "El cliente no tiene cuenta contable"}}));
  }
}

TEST_F(Clientes, OpeningBalanceWritesTwoApprovedRowsThatBalance) {
  const auto id = crear("Saldo");
  const std::string cuenta = cuentaDe(id);
  auto r = b.postar(customerPreviousBalance, "/x", {{"balance", "1,250.50"}}, {{"id", std::to_string(id)}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(),
            (nlohmann::json{{"status", 1}, {"msg", "Balance anterior aplicado"}, {"redirect", "/customer/list"}}));
  auto filas = b.db()->query(
      "SELECT VNo, Vtype, COAID, Narration, Debit, Credit, IsAppove, is_opening, CreateBy FROM acc_transaction "
      "ORDER BY ID");
  ASSERT_TRUE(filas.has_value());
  ASSERT_EQ(filas->size(), 2u);
  const auto& d = filas->rows[0];
  const auto& c = filas->rows[1];
  EXPECT_EQ(d["VNo"].text().size(), 10u);
  EXPECT_EQ(d["VNo"].text(), c["VNo"].text());
  EXPECT_EQ(d["COAID"].text(), cuenta);
  // The chart has no account 1141: the credit goes to the opening balances'
  // account, so the balance sheet keeps both lines.
  EXPECT_EQ(c["COAID"].text(), "2010103");
  EXPECT_EQ(d["Narration"].text(), "Customer debit For Saldo");
  EXPECT_EQ(c["Narration"].text(), "Inventory credit For Old sale For Saldo");
  EXPECT_EQ(d["Debit"].real(), 1250.5);
  EXPECT_EQ(c["Credit"].real(), 1250.5);
  EXPECT_EQ(d["Credit"].real() + c["Debit"].real(), 0);
  for (const auto* f : {&d, &c}) {
    EXPECT_EQ((*f)["Vtype"].text(), "PR Balance");
    EXPECT_EQ((*f)["IsAppove"].text(), "1");
    EXPECT_EQ((*f)["is_opening"].integer(), 1);
    EXPECT_EQ((*f)["CreateBy"].text(), "7");
  }
  EXPECT_EQ(b.obtener(customerListData, "/x").json()["data"][0]["balance"], "1250.50");
  // A negative amount is accepted; a second load adds to the first.
  ASSERT_EQ(b.postar(customerPreviousBalance, "/x", {{"balance", "-100"}}, {{"id", std::to_string(id)}}).status, 200);
  EXPECT_EQ(b.obtener(customerListData, "/x").json()["data"][0]["balance"], "1150.50");

  struct Caso {
    std::string nombre, id, monto;
    int status;
    std::string error;
  } casos[] = {
      {"cero", std::to_string(id), "0", 400, "Monto inválido"},
      {"vacío", std::to_string(id), "", 400, "Monto inválido"},
      {"ilegible", std::to_string(id), "abc", 400, "Monto inválido"},
      {"a medias", std::to_string(id), "12abc", 400, "Monto inválido"},
      {"infinito", std::to_string(id), "1e400", 400, "Monto inválido"},
      {"enorme", std::to_string(id), "1e300", 400, "Monto inválido"},
      {"demasiadas cifras", std::to_string(id), "99999999999999999", 400, "Monto inválido"},
      {"1 MB", std::to_string(id), test::unMega(), 400, "El campo «balance» admite como máximo 40 caracteres"},
      {"cliente desconocido", "999", "10", 404, "Cliente no encontrado"},
      {"id ilegible", "abc", "10", 404, "Cliente no encontrado"},
  };
  const auto antes = b.huella();
  for (const auto& c2 : casos) {
    SCOPED_TRACE(c2.nombre);
    auto r2 = b.postar(customerPreviousBalance, "/x", {{"balance", c2.monto}}, {{"id", c2.id}});
    EXPECT_EQ(r2.status, c2.status);
    EXPECT_EQ(r2.json(), (nlohmann::json{{"error", c2.error}}));
  }
  b.ejecutar("INSERT INTO customer_information (customer_name, address2, status) VALUES ('Sin cuenta', '', 1)");
  const auto sinCuenta = b.entero("SELECT MAX(customer_id) FROM customer_information");
  const auto antes2 = b.huella();
  EXPECT_EQ(b.postar(customerPreviousBalance, "/x", {{"balance", "5"}}, {{"id", std::to_string(sinCuenta)}}).json(),
            (nlohmann::json{{"error", "El cliente no tiene cuenta contable"}}));
  EXPECT_EQ(b.huella(), antes2);
  EXPECT_NE(antes, antes2);
}

// A customer's balance, as the list and the ledger show it, is the sum of
// the approved rows on its account, whatever mix of opening balances,
// approved and pending postings and other customers' rows came before.
TEST_F(Clientes, BalancesAgreeWithTheRowsAfterARandomMixOfDocuments) {
  std::mt19937 rng(20261217);
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(crear(fmt::format("P{}", i)));
  std::map<std::int64_t, double> esperado;
  const char* aprobaciones[] = {"1", "yes", "Yes", "Approved", "approved", "0", "", "no", "YES"};
  for (int paso = 0; paso < 200; ++paso) {
    const auto id = ids[rng() % ids.size()];
    // Amounts in cents, some of them the binary troublemakers 0.1, 0.2, 0.7.
    const double monto = static_cast<double>(static_cast<int>(rng() % 200000) - 50000) / 100.0;
    if (rng() % 3 == 0) {
      if (monto == 0) continue;
      auto r = b.postar(customerPreviousBalance, "/x", {{"balance", fmt::format("{:.2f}", monto)}},
                        {{"id", std::to_string(id)}});
      ASSERT_EQ(r.status, 200) << r.body;
      esperado[id] += monto;
    } else {
      const char* ap = aprobaciones[rng() % std::size(aprobaciones)];
      const bool debe = rng() % 2 == 0;
      asiento(cuentaDe(id), fmt::format("2026-{:02}-{:02}", 1 + rng() % 12, 1 + rng() % 28), debe ? monto : 0,
              debe ? 0 : monto, ap);
      const std::string a = ap;
      if (a == "1" || a == "yes" || a == "Yes" || a == "Approved" || a == "approved") esperado[id] += debe ? monto : -monto;
    }
  }
  auto lista = b.obtener(customerListData, "/x?length=100").json();
  ASSERT_EQ(lista["data"].size(), ids.size());
  for (const auto& fila : lista["data"]) {
    const auto id = fila["id"].get<std::int64_t>();
    SCOPED_TRACE(id);
    const double suma = std::round(esperado[id] * 100) / 100;
    EXPECT_EQ(fila["balance"], dosDecimales(suma + 0.0));
    auto mayor = b.obtener(customerLedgerData, "/x", {{"id", std::to_string(id)}}).json();
    EXPECT_EQ(mayor["balance"], dosDecimales(suma + 0.0));
    if (!mayor["data"].empty()) {
      EXPECT_NEAR(mayor["data"].back()["balance"].get<double>(), esperado[id], 1e-6);
    }
  }
}

// What a customer owes counts its service invoices' open dues beside its
// invoices': their vouchers post to its sub-ledger as well, so a screen that
// left them out showed a customer owing nothing while its account said
// otherwise.
TEST_F(Clientes, WhatACustomerOwesCountsItsServiceInvoices) {
  const auto id = crear("Con servicios");
  const auto otro = crear("Otro");
  b.ejecutar("INSERT INTO invoice (invoice_id, customer_id, invoice, sales_by, invoice_details, status, payment_type, "
             "total_amount, paid_amount, due_amount) VALUES (1000, ?, 1000, '1', '', 1, 1, 100, 0, 100)",
             {id});
  b.ejecutar("INSERT INTO service_invoice (voucher_no, date, customer_id, total_amount, paid_amount, due_amount, "
             "details, is_credit) VALUES ('SINV-1', '2026-03-10', ?, 50, 10, 40, '', '1'), "
             "('SINV-2', '2026-03-10', ?, 25, 25, 0, '', '0'), ('SINV-3', '2026-03-10', ?, 7.5, 0, 7.5, '', '1')",
             {std::to_string(id), std::to_string(id), std::to_string(otro)});
  EXPECT_EQ(deudaClienteBsTx(*b.db(), id).value_or(-1), 140);
  EXPECT_EQ(deudaClienteBsTx(*b.db(), otro).value_or(-1), 7.5);
  const auto lista = b.obtener(customerListData, "/customer/list/data?length=100").json();
  bool visto = false;
  for (const auto& fila : lista["data"]) {
    if (fila["id"] != id) continue;
    visto = true;
    EXPECT_EQ(fila["balance"], "140.00");
  }
  EXPECT_TRUE(visto);
}

// The credit of an opening balance goes to account 1141 when the chart holds
// it, else to the opening balances' role; with neither the balance is
// refused and nothing is written.
TEST_F(Clientes, OpeningBalanceCreditsAnAccountOfTheChart) {
  const auto id = crear("Contra");
  const auto credito = [&] {
    return b.texto("SELECT COAID FROM acc_transaction WHERE Vtype = 'PR Balance' AND Credit > 0 ORDER BY ID DESC LIMIT 1");
  };
  const auto postar = [&] {
    return b.postar(customerPreviousBalance, "/x", {{"balance", "10"}}, {{"id", std::to_string(id)}});
  };
  b.ejecutar("UPDATE acc_predefine_account SET opening_balance_code = 0");
  auto r = postar();
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(r.json()["error"],
            "El plan de cuentas no tiene la cuenta 1141 ni una cuenta de saldos de apertura asignada en "
            "Configuración → Cuentas por defecto.");
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM acc_transaction"), 0);
  b.ejecutar("UPDATE acc_predefine_account SET opening_balance_code = 2010103");
  ASSERT_EQ(postar().status, 200);
  EXPECT_EQ(credito(), "2010103");
  b.ejecutar("INSERT INTO acc_coa (HeadCode, HeadName, PHeadName, HeadLevel, IsActive, IsTransaction, IsGL, "
             "isCashNature, isBankNature, HeadType, IsBudget, IsDepreciation, DepreciationRate, CreateBy, CreateDate, "
             "UpdateBy, UpdateDate) VALUES (1141, 'Inventario antiguo', 'Activo', 2, 1, 1, 0, 0, 0, 'A', 0, 0, 0, '1', "
             "'2020-01-01 00:00:00', '1', '2020-01-01 00:00:00')");
  ASSERT_EQ(postar().status, 200);
  EXPECT_EQ(credito(), "1141");
}

// The same agreement when the documents are real vouchers of the ledger:
// each one posted on the customer's own account against another account,
// some approved, some left pending, some approved and then reversed, mixed
// with opening balances. The balance the list and the ledger show is the
// sum of the approved vouchers' amounts on the account.
TEST_F(Clientes, BalancesAgreeWithTheVouchersOfTheLedger) {
  std::mt19937 rng(1712);
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(crear(fmt::format("V{}", i)));
  std::map<std::int64_t, double> esperado;
  // A sale on credit (debit) or a collection (credit), against 1141.
  ASSERT_NO_FATAL_FAILURE(test::mezclarSaldosYVouchers(
      b, rng, ids, 90, customerPreviousBalance,
      [&](db::Tx&, std::int64_t id) { return test::CuentaDePrueba{std::stoll(cuentaDe(id)), 0, std::nullopt}; }, 1141, true, esperado));
  auto lista = b.obtener(customerListData, "/x?length=100").json();
  for (const auto id : ids) {
    SCOPED_TRACE(id);
    const std::string cuenta = cuentaDe(id);
    const double filas = b.db()
                             ->scalar("SELECT COALESCE(SUM(Debit), 0) - COALESCE(SUM(Credit), 0) FROM acc_transaction "
                                      "WHERE COAID = ? AND IsAppove = '1'",
                                      {cuenta})
                             .value()
                             ->real();
    EXPECT_NEAR(filas, esperado[id], 1e-6);
    nlohmann::json fila;
    for (const auto& f : lista["data"])
      if (f["id"] == id) fila = f;
    EXPECT_EQ(fila["balance"], dosDecimales(esperado[id]));
    EXPECT_EQ(b.obtener(customerLedgerData, "/x", {{"id", std::to_string(id)}}).json()["balance"],
              dosDecimales(esperado[id]));
  }
}

// The load goes through the single writer: resent under the page's
// one-time value it is answered as the first, marked as a repeat, and
// posted once; without one, each submission is a load of its own.
TEST_F(Clientes, OpeningBalanceResentUnderItsOneTimeValueIsPostedOnce) {
  const auto id = crear("Reenvío");
  const Campos f = {{"balance", "40"}, {"form_unavez", "saldo-1"}};
  auto r1 = b.postar(customerPreviousBalance, "/x", f, {{"id", std::to_string(id)}});
  auto r2 = b.postar(customerPreviousBalance, "/x", f, {{"id", std::to_string(id)}});
  ASSERT_EQ(r1.status, 200) << r1.body;
  ASSERT_EQ(r2.status, 200) << r2.body;
  EXPECT_FALSE(r1.json().contains("duplicado"));
  EXPECT_EQ(r2.json(), (nlohmann::json{{"status", 1}, {"msg", "Balance anterior aplicado"}, {"duplicado", true},
                                       {"redirect", "/customer/list"}}));
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM acc_transaction"), 2);
  ASSERT_EQ(b.postar(customerPreviousBalance, "/x", {{"balance", "40"}}, {{"id", std::to_string(id)}}).status, 200);
  ASSERT_EQ(b.postar(customerPreviousBalance, "/x", {{"balance", "40"}}, {{"id", std::to_string(id)}}).status, 200);
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM acc_transaction"), 6);
  EXPECT_EQ(b.real("SELECT SUM(Debit) FROM acc_transaction WHERE COAID = ?", {cuentaDe(id)}), 120);
}

TEST_F(Clientes, OpeningBalanceRefusesAClosedMonth) {
  const auto id = crear("Cerrado");
  const std::string mes = today(*b.srv).substr(0, 4) + today(*b.srv).substr(5, 2);
  b.ejecutar("INSERT INTO acc_period_close (period, status) VALUES (?, 'closed')", {mes});
  const auto antes = b.huella();
  auto r = b.postar(customerPreviousBalance, "/x", {{"balance", "10"}}, {{"id", std::to_string(id)}});
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json(), (nlohmann::json{{"error", fmt::format("el período {} está cerrado: reábralo (con motivo) o "
                                                            "registre el documento en un período abierto",
                                                            mes)}}));
  EXPECT_EQ(b.huella(), antes);
}

TEST_F(Clientes, SearchFindsByNameMobileOrRIFUpToTwenty) {
  for (int i = 0; i < 25; ++i) crear(fmt::format("Cliente 12-{}", i));
  crear("Otro", kRIF2, "rif");
  auto j = b.obtener(customerSearch, "/customer/search?term=12").json();
  EXPECT_EQ(j.size(), 20u);
  j = b.obtener(customerSearch, "/customer/search?term=%20876543%20").json();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["label"], "Otro");
  EXPECT_EQ(j[0]["value"], "Otro");
  EXPECT_EQ(j[0]["rif"], kRIF2);
  EXPECT_EQ(b.obtener(customerSearch, "/customer/search?term=%20%20").json(), nlohmann::json::array());
  EXPECT_EQ(b.obtener(customerSearch, "/customer/search").json(), nlohmann::json::array());
  EXPECT_EQ(b.obtener(customerSearch, "/customer/search?term=%FF%FE").status, 400);
}

// Companies whose first start stored the walk-in customer with the kind
// "rif" and no number get it marked as having no document; any other
// customer, and a walk-in customer that was given a number, keep theirs.
TEST(ClienteContadoGuardado, AMigrationMarksTheStoredWalkInCustomerWithoutDocument) {
  test::BaseTemporal base;
  auto antes = test::aplicarMigraciones(base.db(), {"schema_z_menu.sql", "schema_z_sales_customers.sql"});
  ASSERT_TRUE(antes.has_value()) << antes.error().message();
  base.ejecutar(
      "INSERT INTO customer_information (customer_id, customer_name, address2, status, rif, documento_tipo) VALUES "
      "(1, 'Walking Customer', '', 1, NULL, 'rif'), (2, 'Cliente Contado', '', 1, '  ', 'rif'), "
      "(3, 'Walking Customer', '', 1, 'V12345678', 'rif'), (4, 'Ana', '', 1, NULL, 'rif'), "
      "(5, 'Walking Customer', '', 1, NULL, 'pasaporte')");
  auto run = test::aplicarMigraciones(base.db(), {"schema_z_sales_walkin_documento.sql"});
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->warnings, 0);
  std::vector<std::string> tipos;
  for (int id = 1; id <= 5; ++id)
    tipos.push_back(base.texto("SELECT documento_tipo FROM customer_information WHERE customer_id = ?", {id}));
  EXPECT_EQ(tipos, (std::vector<std::string>{"ninguno", "ninguno", "rif", "rif", "pasaporte"}));
}

}  // namespace
}  // namespace kovra::web
