#include "interfaces/web/purchasing/supplier.h"

#include <map>
#include <random>

#include <gtest/gtest.h>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/sales/sales.h"
#include "interfaces/web/purchasing/purchasing.h"
#include "interfaces/web/sales/parties_test_support.h"

namespace kovra::web {
namespace {

using test::Campos;

// J12345678: 12 + 1·3+2·2+3·7+4·6+5·5+6·4+7·3+8·2 = 150; 150 mod 11 = 7 → 11-7 = 4.
constexpr const char* kRIF = "J123456784";

class Proveedores : public ::testing::Test {
 protected:
  test::BasePartes b;
  void SetUp() override { registerSupplierCommands(*b.srv); }

  test::Respuesta guardar(const Campos& c, std::shared_ptr<const SessionData> sess = nullptr) {
    return b.postar(supplierSave, "/supplier/save", c, {}, sess);
  }
  std::int64_t crear(const std::string& nombre, const std::string& rif = "") {
    auto r = guardar({{"supplier_name", nombre}, {"rif", rif}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["supplier_id"].get<std::int64_t>();
  }
  std::string cuentaDe(std::int64_t id) {
    return b.texto("SELECT HeadCode FROM acc_coa WHERE supplier_id = ?", {std::to_string(id)});
  }
  void asiento(const std::string& cuenta, const std::string& fecha, double debe, double haber,
               const std::string& aprobado = "1") {
    b.ejecutar("INSERT INTO acc_transaction (VNo, Vtype, VDate, COAID, Debit, Credit, IsAppove) "
               "VALUES ('V', 'JV', ?, ?, ?, ?, ?)",
               {fecha, cuenta, debe, haber, aprobado});
  }
  // A user of level "manager" whose role grants `acciones` ("crud" letters)
  // on one directory.
  std::shared_ptr<const SessionData> gerente(const std::string& directorio, const std::string& acciones) {
    b.ejecutar("INSERT OR IGNORE INTO sec_role (id, type, level) VALUES (30, 'compras', 'manager')");
    b.ejecutar("INSERT OR IGNORE INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('30', 30, 't', 't')");
    b.ejecutar("INSERT OR IGNORE INTO sub_module (id, mid, name, directory, status) VALUES (?, 4, ?, ?, 1)",
               {100 + static_cast<int>(directorio.size()), directorio, directorio});
    b.ejecutar(
        "INSERT INTO role_permission (fk_module_id, role_id, \"create\", \"read\", \"update\", \"delete\") "
        "SELECT id, 30, ?, ?, ?, ? FROM sub_module WHERE directory = ?",
        {acciones.find('c') != std::string::npos, acciones.find('r') != std::string::npos,
         acciones.find('u') != std::string::npos, acciones.find('d') != std::string::npos, directorio});
    return b.sesion("30", "manager");
  }
};

TEST_F(Proveedores, ANewSupplierGetsItsPayableAccountAndSubcode) {
  auto r = guardar({{"supplier_name", " Distribuidora Sur "}, {"rif", "j.12345678-4"}, {"mobile", "0212"},
                    {"action", "save_exit"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const auto id = b.entero("SELECT supplier_id FROM supplier_information");
  EXPECT_EQ(r.json(), (nlohmann::json{{"status", 1}, {"msg", "Guardado correctamente"}, {"supplier_id", id},
                                      {"redirect", "/supplier/list"}}));
  EXPECT_EQ(b.texto("SELECT supplier_name || '|' || rif || '|' || status || '|' || address2 FROM supplier_information"),
            "Distribuidora Sur|J123456784|1|");
  EXPECT_EQ(b.texto("SELECT HeadCode || '|' || HeadName || '|' || PHeadName || '|' || HeadLevel || '|' || HeadType || "
                    "'|' || isSubType || subType || '|' || CreateBy FROM acc_coa WHERE supplier_id = ?",
                    {std::to_string(id)}),
            fmt::format("2111000001|{}-Distribuidora Sur|Proveedores|4|L|14|7", id));
  EXPECT_EQ(b.texto("SELECT subTypeId || '|' || name || '|' || referenceNo FROM acc_subcode"),
            fmt::format("4|Distribuidora Sur|{}", id));
  EXPECT_EQ(cuentaDe(crear("Segundo")), "2111000002");

  // An edit writes every field (a missing one as empty text), keeps its own
  // RIF, and leaves the account's name alone.
  r = guardar({{"supplier_id", std::to_string(id)}, {"supplier_name", "Sur C.A."}, {"rif", kRIF}, {"city", "Mérida"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(b.texto("SELECT supplier_name || '|' || mobile || '|' || city FROM supplier_information WHERE "
                    "supplier_id = ?",
                    {id}),
            "Sur C.A.||Mérida");
  EXPECT_EQ(b.texto("SELECT HeadName FROM acc_coa WHERE supplier_id = ?", {std::to_string(id)}),
            fmt::format("{}-Distribuidora Sur", id));
}

TEST_F(Proveedores, SaveRefusalsInTheirOrder) {
  crear("Dueño", kRIF);
  const std::string noUTF8 = test::textoNoUTF8(), mega = test::unMega();
  auto empleado = b.sesion("40", "employee");
  struct Caso {
    std::string nombre;
    Campos campos;
    std::shared_ptr<const SessionData> sess;
    int status;
    std::string error;
  } casos[] = {
      {"nombre vacío y sin permiso: 400 primero", {{"supplier_name", " "}}, empleado, 400, "El nombre es obligatorio"},
      {"empleado no crea", {{"supplier_name", "x"}}, empleado, 403,
       "Su rol es de solo lectura: no puede crear en este módulo."},
      {"el RIF del formulario de ejemplo", {{"supplier_name", "x"}, {"rif", "J-12345678-9"}}, nullptr, 400,
       "RIF inválido: el dígito verificador del RIF no es válido"},
      {"letra desconocida", {{"supplier_name", "x"}, {"rif", "X123456789"}}, nullptr, 400,
       "RIF inválido: el RIF debe iniciar con J, V, G, E o P"},
      {"RIF de otro activo", {{"supplier_name", "x"}, {"rif", "J-12345678-4"}}, nullptr, 409,
       "Este RIF ya está registrado para el proveedor «Dueño» (id 1). Corrige el RIF o usa el proveedor existente."},
      {"nombre no UTF-8", {{"supplier_name", noUTF8}}, nullptr, 400,
       "El campo «supplier_name» no es texto UTF-8 válido"},
      {"detalles de 1 MB", {{"supplier_name", "x"}, {"details", mega}}, nullptr, 400,
       "El campo «details» admite como máximo 255 caracteres"},
      {"RIF de 1 MB", {{"supplier_name", "x"}, {"rif", mega}}, nullptr, 400,
       "El campo «rif» admite como máximo 30 caracteres"},
  };
  const auto antes = b.huella();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = guardar(c.campos, c.sess);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.json(), (nlohmann::json{{"error", c.error}}));
  }
  EXPECT_EQ(b.huella(), antes);
  // The RIF of a customer, or of an inactive supplier, does not block.
  b.ejecutar("INSERT INTO customer_information (customer_name, address2, status, rif) VALUES ('C', '', 1, 'J876543213')");
  crear("Con RIF de cliente", "J876543213");
  b.ejecutar("UPDATE supplier_information SET status = 0 WHERE supplier_id = 1");
  crear("Nuevo dueño", kRIF);
  // An edit needs update on manage_supplier; a new supplier create on add_supplier.
  auto soloCrea = gerente("add_supplier", "c");
  EXPECT_EQ(guardar({{"supplier_name", "Permitido"}}, soloCrea).status, 200);
  EXPECT_EQ(guardar({{"supplier_id", "1"}, {"supplier_name", "Prohibido"}}, soloCrea).status, 403);
}

TEST_F(Proveedores, CuentaProveedorTxCreatesOnlyWhatIsMissing) {
  b.ejecutar("INSERT INTO supplier_information (supplier_name, address2, status) VALUES ('Antiguo', '', 1)");
  const auto id = b.entero("SELECT MAX(supplier_id) FROM supplier_information");
  CuentaProveedor primera;
  {
    auto tx = b.db()->begin();
    ASSERT_TRUE(tx.has_value());
    auto c = cuentaProveedorTx(*b.srv, *tx, id, "9");
    ASSERT_TRUE(c.has_value()) << c.error().message();
    primera = *c;
    ASSERT_TRUE(tx->commit().has_value());
  }
  EXPECT_EQ(primera.HeadCode, 2111000001);
  EXPECT_TRUE(primera.SubcodeOK);
  EXPECT_EQ(b.texto("SELECT HeadName || '|' || CreateBy || '|' || isSubType || subType FROM acc_coa "
                    "WHERE supplier_id IS NOT NULL"),
            fmt::format("{}-Antiguo|9|14", id));
  // Called again: the same account and sub-code, nothing new.
  {
    auto tx = b.db()->begin();
    auto c = cuentaProveedorTx(*b.srv, *tx, id, "9");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->HeadCode, primera.HeadCode);
    EXPECT_EQ(c->SubcodeID, primera.SubcodeID);
  }
  // An account without sub-code gets only the sub-code.
  b.ejecutar("DELETE FROM acc_subcode");
  {
    auto tx = b.db()->begin();
    auto c = cuentaProveedorTx(*b.srv, *tx, id, "9");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->HeadCode, primera.HeadCode);
    ASSERT_TRUE(tx->commit().has_value());
  }
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM acc_coa WHERE supplier_id IS NOT NULL"), 1);
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM acc_subcode WHERE subTypeId = 4"), 1);
  // An unknown supplier is the no-row error and creates nothing.
  const auto antes = b.huella();
  {
    auto tx = b.db()->begin();
    auto c = cuentaProveedorTx(*b.srv, *tx, 999, "9");
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().message(), errSinFilas().message());
    ASSERT_TRUE(tx->commit().has_value());
  }
  EXPECT_EQ(b.huella(), antes);
}

TEST_F(Proveedores, DeleteIsGuardedAndRemovesTheThreeRowsTogether) {
  const auto conCompra = crear("Con compra");
  b.ejecutar("INSERT INTO product_purchase (purchase_id, chalan_no, status, payment_type, supplier_id) "
             "VALUES (1, '', 1, 1, ?)", {conCompra});
  const auto antes = b.huella();
  auto r = b.postar(supplierDelete, "/x", {}, {{"id", std::to_string(conCompra)}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"],
            "No se puede eliminar el proveedor: tiene 1 compras. Conserve el registro y corrija el nombre o el RIF si "
            "están mal: sus compras, sus retenciones y el libro de compras dependen de ellos.");
  EXPECT_EQ(b.huella(), antes);
  // Opening-balance rows carry no sub-code, but they are lines on the
  // supplier's account: they keep it.
  const auto conSaldo = crear("Con saldo");
  ASSERT_EQ(b.postar(supplierPreviousBalance, "/x", {{"balance", "500"}}, {{"id", std::to_string(conSaldo)}}).status,
            200);
  const auto conLineas = b.huella();
  r = b.postar(supplierDelete, "/x", {}, {{"id", std::to_string(conSaldo)}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"],
            "No se puede eliminar el proveedor: su cuenta contable tiene movimientos. Conserve el registro; sus "
            "asientos dependen de él.");
  EXPECT_EQ(b.huella(), conLineas);
  // A supplier with nothing on its account goes, with its account and sub-code.
  const auto id = crear("Borrable");
  r = b.postar(supplierDelete, "/x", {}, {{"id", std::to_string(id)}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (nlohmann::json{{"status", 1}, {"msg", "Eliminado"}, {"redirect", "/supplier/list"}}));
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM acc_coa WHERE supplier_id = ?", {std::to_string(id)}), 0);
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM acc_subcode WHERE referenceNo = ?", {id}), 0);
  r = b.postar(supplierDelete, "/x", {}, {{"id", "999"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json()["error"], "Proveedor no encontrado");
  // Deleting needs delete on manage_supplier.
  r = b.postar(supplierDelete, "/x", {}, {{"id", std::to_string(conCompra)}}, gerente("manage_supplier", "ru"));
  EXPECT_EQ(r.status, 403);
}

TEST_F(Proveedores, ListDataAddsPurchaseSumsAndTheCreditBalance) {
  for (int i = 0; i < 11; ++i) crear(fmt::format("Prov {}", i));
  const auto id = crear("Deudas");
  b.ejecutar("INSERT INTO product_purchase (purchase_id, chalan_no, status, payment_type, supplier_id, "
             "grand_total_amount, paid_amount, due_amount) VALUES (1, '', 1, 1, ?, 100, 40, 60), "
             "(2, '', 1, 1, ?, 50.5, 0, 50.5)",
             {id, id});
  asiento(cuentaDe(id), "2026-01-01", 0, 300);
  asiento(cuentaDe(id), "2026-01-02", 120, 0);
  asiento(cuentaDe(id), "2026-01-03", 0, 999, "0");
  auto j = b.obtener(supplierListData, "/x?draw=2&length=1").json();
  EXPECT_EQ(j["recordsTotal"], 12);
  ASSERT_EQ(j["data"].size(), 1u);
  EXPECT_EQ(j["data"][0], (nlohmann::json{{"id", id}, {"name", "Deudas"}, {"mobile", ""}, {"address", ""}, {"city", ""},
                                          {"compras", "150.50"}, {"pagado", "40.00"}, {"por_pagar", "110.50"},
                                          {"balance", "180.00"}}));
  for (const auto& [q, n] : std::vector<std::pair<std::string, std::size_t>>{
           {"length=0", 10}, {"length=5000", 10}, {"length=1000", 12}, {"search%5Bvalue%5D=prov%201", 2}}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(b.obtener(supplierListData, "/x?" + q).json()["data"].size(), n);
  }
}

TEST_F(Proveedores, SearchAndDropdown) {
  crear("Beta");
  crear("Alfa");
  b.ejecutar("UPDATE supplier_information SET status = 0 WHERE supplier_name = 'Beta'");
  EXPECT_EQ(b.obtener(supplierSearch, "/x?term=%20").json(), nlohmann::json::array());
  auto j = b.obtener(supplierSearch, "/x?term=et").json();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0], (nlohmann::json{{"id", 1}, {"label", "Beta"}, {"value", "Beta"}, {"mobile", ""}, {"address", ""}}));
  EXPECT_EQ(b.obtener(supplierDropdown, "/x").json(), (nlohmann::json::array({{{"id", 2}, {"text", "Alfa"}}})));
  // Reading the look-ups needs a purchasing or supplier right.
  EXPECT_EQ(b.obtener(supplierDropdown, "/x", {}, gerente("supplier_ledger", "r")).status, 403);
  EXPECT_EQ(b.obtener(supplierSearch, "/x?term=a", {}, gerente("supplier_ledger", "r")).status, 200);
}

TEST_F(Proveedores, LedgerShowsWhatIsOwedWithTheDocumentTotals) {
  const auto id = crear("Mayor");
  b.ejecutar("INSERT INTO product_purchase (purchase_id, chalan_no, status, payment_type, supplier_id, "
             "grand_total_amount, paid_amount, due_amount) VALUES (1, '', 1, 1, ?, 80, 30, 50)",
             {id});
  // Without an account: "sin_cuenta" with the document totals.
  b.ejecutar("INSERT INTO supplier_information (supplier_name, address2, status) VALUES ('Sin cuenta', '', 1)");
  const auto sinCuenta = b.entero("SELECT MAX(supplier_id) FROM supplier_information");
  auto j = b.obtener(supplierLedgerData, "/x", {{"id", std::to_string(sinCuenta)}}).json();
  EXPECT_EQ(j, (nlohmann::json{{"data", nlohmann::json::array()}, {"total_debit", "0.00"}, {"total_credit", "0.00"},
                               {"balance", "0.00"}, {"sin_cuenta", true},
                               {"documentos", {{"Compras", "0.00"}, {"Pagado", "0.00"}, {"PorPagar", "0.00"}}}}));

  const std::string cuenta = cuentaDe(id);
  asiento(cuenta, "2026-01-05", 0, 100);
  asiento(cuenta, "2026-02-01", 0, 40);
  asiento(cuenta, "2026-02-01", 15, 0);
  asiento(cuenta, "2026-02-02", 0, 1000, "");
  j = b.obtener(supplierLedgerData, "/x?from=2026-02-01", {{"id", std::to_string(id)}}).json();
  ASSERT_EQ(j["data"].size(), 2u);
  EXPECT_EQ(j["cuenta"], std::stoll(cuenta));
  EXPECT_EQ(j["data"][0], (nlohmann::json{{"date", "2026-02-01"}, {"vno", "V"}, {"vtype", "JV"}, {"narration", ""},
                                          {"debit", 0.0}, {"credit", 40.0}, {"balance", 140.0}}));
  EXPECT_EQ(j["data"][1]["balance"], 125.0);
  EXPECT_EQ(j["balance"], "25.00");
  EXPECT_EQ(j["documentos"]["PorPagar"], "50.00");
  j = b.obtener(supplierLedgerData, "/x?from=2026-03-01&to=2026-02-01", {{"id", std::to_string(id)}}).json();
  EXPECT_EQ(j["data"], nlohmann::json::array());
  EXPECT_EQ(j["total_credit"], "0.00");
  EXPECT_EQ(j["documentos"]["Compras"], "80.00");
  // The ledger is read on supplier_ledger.
  EXPECT_EQ(b.obtener(supplierLedgerData, "/x", {{"id", std::to_string(id)}}, gerente("manage_supplier", "crud")).status,
            403);
}

TEST_F(Proveedores, OpeningBalanceCreditsThePayableAndDebitsCash) {
  const auto id = crear("Saldo");
  const std::string cuenta = cuentaDe(id);
  auto r = b.postar(supplierPreviousBalance, "/x", {{"balance", "500"}}, {{"id", std::to_string(id)}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(),
            (nlohmann::json{{"status", 1}, {"msg", "Balance anterior aplicado"}, {"redirect", "/supplier/list"}}));
  auto filas = b.db()->query("SELECT VNo, COAID, Narration, Debit, Credit, IsAppove, is_opening FROM acc_transaction "
                             "ORDER BY ID");
  ASSERT_TRUE(filas.has_value());
  ASSERT_EQ(filas->size(), 2u);
  const auto& p = filas->rows[0];
  const auto& c = filas->rows[1];
  EXPECT_EQ(p["VNo"].text(), c["VNo"].text());
  EXPECT_EQ(p["COAID"].text(), cuenta);
  EXPECT_EQ(p["Narration"].text(), "Supplier credit for previous balance Saldo");
  EXPECT_EQ(p["Credit"].real(), 500);
  EXPECT_EQ(p["Debit"].real(), 0);
  EXPECT_EQ(c["COAID"].text(), "1020101");
  EXPECT_EQ(c["Narration"].text(), "Cash credit for supplier previous balance Saldo");
  // The pair balances: the cash row is the debit.
  EXPECT_EQ(c["Debit"].real(), 500);
  EXPECT_EQ(c["Credit"].real(), 0);
  EXPECT_EQ(b.obtener(supplierLedgerData, "/x", {{"id", std::to_string(id)}}).json()["balance"], "500.00");
  EXPECT_EQ(b.obtener(supplierListData, "/x").json()["data"][0]["balance"], "500.00");

  b.ejecutar("INSERT INTO supplier_information (supplier_name, address2, status) VALUES ('Sin cuenta', '', 1)");
  const auto sinCuenta = b.entero("SELECT MAX(supplier_id) FROM supplier_information");
  struct Caso {
    std::string nombre, id, monto;
    int status;
    std::string error;
  } casos[] = {
      {"cero", std::to_string(id), "0.00", 400, "Monto inválido"},
      {"ilegible", std::to_string(id), "x", 400, "Monto inválido"},
      {"enorme", std::to_string(id), "1e17", 400, "Monto inválido"},
      {"no UTF-8", std::to_string(id), test::textoNoUTF8(), 400, "El campo «balance» no es texto UTF-8 válido"},
      {"desconocido", "999", "5", 404, "Proveedor no encontrado"},
      {"sin cuenta", std::to_string(sinCuenta), "5", 400, "El proveedor no tiene cuenta contable"},
  };
  const auto antes = b.huella();
  for (const auto& x : casos) {
    SCOPED_TRACE(x.nombre);
    auto r2 = b.postar(supplierPreviousBalance, "/x", {{"balance", x.monto}}, {{"id", x.id}});
    EXPECT_EQ(r2.status, x.status);
    EXPECT_EQ(r2.json(), (nlohmann::json{{"error", x.error}}));
  }
  EXPECT_EQ(b.huella(), antes);
  // Loading needs create on supplier_payment.
  EXPECT_EQ(b.postar(supplierPreviousBalance, "/x", {{"balance", "5"}}, {{"id", std::to_string(id)}},
                     gerente("manage_supplier", "crud"))
                .status,
            403);
}

// What is owed, as the list and the ledger show it, is the sum of the
// approved vouchers on the supplier's payable account (credits minus
// debits), whatever mix of purchases, payments, pending and reversed
// vouchers and opening balances came before.
TEST_F(Proveedores, BalancesAgreeWithTheVouchersOfTheLedger) {
  std::mt19937 rng(99);
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(crear(fmt::format("P{}", i)));
  std::map<std::int64_t, double> esperado;
  // A purchase credits the account, a payment debits it, against cash.
  ASSERT_NO_FATAL_FAILURE(test::mezclarSaldosYVouchers(
      b, rng, ids, 90, supplierPreviousBalance,
      [&](db::Tx& tx, std::int64_t id) {
        auto c = cuentaProveedorTx(*b.srv, tx, id, "7");
        EXPECT_TRUE(c.has_value());
        return c ? test::CuentaDePrueba{c->HeadCode, kSubTipoProveedor, c->SubcodeID} : test::CuentaDePrueba{};
      },
      1020101, false, esperado));
  auto lista = b.obtener(supplierListData, "/x?length=100").json();
  for (const auto id : ids) {
    SCOPED_TRACE(id);
    nlohmann::json fila;
    for (const auto& f : lista["data"])
      if (f["id"] == id) fila = f;
    EXPECT_EQ(fila["balance"], dosDecimales(esperado[id]));
    auto mayor = b.obtener(supplierLedgerData, "/x", {{"id", std::to_string(id)}}).json();
    EXPECT_EQ(mayor["balance"], dosDecimales(esperado[id]));
    if (!mayor["data"].empty()) {
      EXPECT_NEAR(mayor["data"].back()["balance"].get<double>(), esperado[id], 1e-6);
    }
  }
}

TEST_F(Proveedores, OpeningBalanceRefusesAClosedMonth) {
  const auto id = crear("Cerrado");
  const std::string mes = today(*b.srv).substr(0, 4) + today(*b.srv).substr(5, 2);
  b.ejecutar("INSERT INTO acc_period_close (period, status) VALUES (?, 'closed')", {mes});
  const auto antes = b.huella();
  auto r = b.postar(supplierPreviousBalance, "/x", {{"balance", "10"}}, {{"id", std::to_string(id)}});
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json()["error"], fmt::format("el período {} está cerrado: reábralo (con motivo) o registre el "
                                           "documento en un período abierto",
                                           mes));
  EXPECT_EQ(b.huella(), antes);
}

}  // namespace
}  // namespace kovra::web
