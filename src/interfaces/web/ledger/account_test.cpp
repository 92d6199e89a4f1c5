#include "interfaces/web/ledger/account.h"

#include <gtest/gtest.h>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/ledger/cuentas_rol.h"
#include "interfaces/web/ledger/ledger_test_support.h"

namespace kovra::web {
namespace {

using test::BaseContable;

nlohmann::json buscar(const nlohmann::json& nodos, const std::string& id) {
  for (const auto& n : nodos) {
    if (n["id"] == id) return n;
    if (n.contains("children"))
      if (auto h = buscar(n["children"], id); !h.is_null()) return h;
  }
  return nullptr;
}

TEST(PantallaPlan, TreeHangsAccountsFromDeclaredOrCutParent) {
  BaseContable b;
  auto run = test::aplicarMigraciones(b.db(), {"v0161_ledger_patrimonio.sql"});
  ASSERT_TRUE(run.has_value());
  // A customer's and a supplier's own accounts, as their screens write them:
  // codes of their own, no parent code, the group named in PHeadName.
  for (const char* fila : {"(113100000009, '9-Ana', 'Clientes', 'A', '9', NULL)",
                           "(2111000009, '9-Molinos', 'Proveedores', 'L', NULL, '9')"})
    b.ejecutar(std::string("INSERT INTO acc_coa (HeadCode, HeadName, PHeadName, HeadType, customer_id, supplier_id, "
                           "HeadLevel, IsActive, IsTransaction, IsGL, IsBudget, IsDepreciation, DepreciationRate, "
                           "CreateBy, CreateDate, UpdateBy, UpdateDate) SELECT *, 4, 1, 1, 0, 0, 0, 0, '1', "
                           "'2024-01-01', '1', '2024-01-01' FROM (VALUES ") + fila + ")");
  auto r = b.llamar(coaData, "GET", "/account/coa/data");
  ASSERT_EQ(r.status, 200);
  auto raices = r.json();
  std::vector<std::string> ids;
  for (const auto& n : raices) ids.push_back(n["id"]);
  // Equity has its head, Patrimonio, after the other four trees (roots go in code order).
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "3", "4", "5", "201"}));
  auto patrimonio = buscar(raices, "201");
  EXPECT_EQ(patrimonio["text"], "201 - Patrimonio");
  ASSERT_TRUE(patrimonio.contains("children"));
  EXPECT_EQ(patrimonio["children"].size(), 2u);
  EXPECT_EQ(patrimonio["children"][0]["text"], "20101 - Capital social");
  EXPECT_EQ(patrimonio["children"][1]["text"], "20102 - Resultados acumulados");
  // The sub-ledger accounts hang under their groups in the tree…
  for (const auto& [grupo, cuenta] : {std::pair{"1020801", "113100000009"}, std::pair{"5020201", "2111000009"}}) {
    SCOPED_TRACE(grupo);
    auto g = buscar(raices, grupo);
    ASSERT_TRUE(g.contains("children"));
    EXPECT_EQ(g["children"].back()["id"], cuenta);
  }
  // …and only there: the groups still take the postings made to them.
  EXPECT_TRUE(cuentaDeAsientoTx(*b.db(), 1020801));
  EXPECT_TRUE(cuentaDeAsientoTx(*b.db(), 5020201));
  auto gastos = buscar(raices, "40201");
  ASSERT_FALSE(gastos.is_null());
  ASSERT_TRUE(gastos.contains("children"));
  EXPECT_EQ(gastos["children"][0]["id"], "4030102");
  auto corriente = buscar(raices, "102");
  bool iva = false;
  for (const auto& h : corriente["children"]) iva = iva || h["id"] == "1020901";
  EXPECT_TRUE(iva);
  auto caja = buscar(raices, "1020101");
  EXPECT_EQ(caja["text"], "1020101 - Caja principal");
  EXPECT_EQ(caja["level"], 4);
  EXPECT_EQ(caja["type"], "A");
  EXPECT_FALSE(caja.contains("children"));
}

TEST(PantallaPlan, SaveNewSubAccountEditAndRefusals) {
  BaseContable b;
  auto r = b.postar(coaSave, "/account/coa/save", {{"HeadName", " Caja chica 2 "}, {"PHeadCode", "10201"},
                                                    {"IsTransaction", "1"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (nlohmann::json{{"status", 1}, {"msg", "Cuenta guardada"}, {"redirect", "/account/coa"}}));
  auto f = b.db()->queryRow("SELECT * FROM acc_coa WHERE HeadCode = 1020103");
  ASSERT_TRUE(f && *f);
  EXPECT_EQ((**f)["HeadName"].text(), "Caja chica 2");
  EXPECT_EQ((**f)["HeadLevel"].integer(), 4);
  EXPECT_EQ((**f)["HeadType"].text(), "A");
  EXPECT_EQ((**f)["PHeadName"].text(), "Efectivo");
  EXPECT_EQ((**f)["IsTransaction"].integer(), 1);
  EXPECT_EQ((**f)["IsGL"].integer(), 0);
  ASSERT_EQ(b.postar(coaSave, "/account/coa/save", {{"HeadName", "Prepago"}, {"PHeadCode", "10203"}}).status, 200);
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_coa WHERE HeadCode = 1020301 AND IsTransaction = 0"), 1);
  // Editing without "IsActive" deactivates.
  const std::string id = b.texto("SELECT id FROM acc_coa WHERE HeadCode = 1020103");
  ASSERT_EQ(b.postar(coaSave, "/account/coa/save", {{"HeadName", "Caja B"}, {"id", id}}).status, 200);
  EXPECT_EQ(b.texto("SELECT HeadName || '/' || IsActive FROM acc_coa WHERE HeadCode = 1020103"), "Caja B/0");

  const std::int64_t antes = b.cuenta("SELECT COUNT(*) FROM acc_coa");
  struct Caso {
    const char* nombre;
    test::Campos campos;
    std::string error;
  } casos[] = {
      {"sin nombre", {{"HeadName", "  "}, {"PHeadCode", "10201"}}, "El nombre es obligatorio"},
      {"sin padre", {{"HeadName", "X"}}, "Cuenta padre no encontrada"},
      {"padre inexistente", {{"HeadName", "X"}, {"PHeadCode", "777"}}, "Cuenta padre no encontrada"},
      {"padre no numérico", {{"HeadName", "X"}, {"PHeadCode", "10201abc"}}, "Cuenta padre no encontrada"},
      {"nombre largo", {{"HeadName", std::string(101, 'n')}, {"PHeadCode", "10201"}},
       "Nombre de la cuenta: admite a lo sumo 100 caracteres"},
      {"nombre de 1 MB", {{"HeadName", std::string(1 << 20, 'n')}, {"PHeadCode", "10201"}},
       "Nombre de la cuenta: admite a lo sumo 100 caracteres"},
      {"no UTF-8", {{"HeadName", "Caj\xe1"}, {"PHeadCode", "10201"}}, "Nombre de la cuenta: el texto no es UTF-8 válido"},
      {"id no numérico", {{"HeadName", "X"}, {"id", "1 OR 1=1"}}, "Cuenta no encontrada"},
      {"id inexistente", {{"HeadName", "X"}, {"id", "99999"}}, "Cuenta no encontrada"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto x = b.postar(coaSave, "/account/coa/save", c.campos);
    EXPECT_EQ(x.status, 400) << x.body;
    EXPECT_EQ(x.json().value("error", ""), c.error);
  }
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_coa"), antes);
}

TEST(PantallaPlan, DeleteOnlyUnusedDetailAccounts) {
  BaseContable b;
  b.ejecutar("INSERT INTO acc_vaucher (fyear, VNo, Vtype, VDate, COAID, RevCodde, CreateBy, CreateDate) "
             "VALUES (1, 'JV-1', 'JV', '2024-01-01', 1020102, 1020101, 1, '2024-01-01 00:00:00')");
  struct Caso {
    const char* code;
    int status;
    std::string respuesta;
    bool queda;
  } casos[] = {
      {"1020101", 400, "No se puede eliminar: la cuenta tiene movimientos", true},
      {"10201", 400, "No se puede eliminar: la cuenta tiene subcuentas", true},
      // A childless group is kept, and says so.
      {"10203", 409, "No se puede eliminar: es una cuenta de grupo, no de movimiento", true},
      {"1020403", 200, "Cuenta eliminada", false},
      {"1020403", 404, "Cuenta no encontrada", false},
      {"abc", 400, "Cuenta no encontrada", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.code);
    auto r = b.llamar(coaDelete, "POST", "/account/coa/delete/x", "", {{"id", c.code}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(c.status == 200 ? r.json().value("msg", "") : r.json().value("error", ""), c.respuesta);
    if (std::string(c.code) != "abc") {
      EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_coa WHERE HeadCode = ?", {c.code}), c.queda ? 1 : 0);
    }
  }
}

// ---------------------------------------------------------------- posting roles

TEST(RolesDeCuenta, InitialStateAndChecks) {
  BaseContable b;
  auto est = estadoCuentasRol(*b.db());
  ASSERT_TRUE(est.has_value()) << est.error().message();
  ASSERT_EQ(est->size(), 17u);
  std::map<std::string, estadoRolCuenta> por;
  for (const auto& e : *est) por[e.Rol.Clave] = e;
  EXPECT_EQ(por["inventoryCode"].Estado, "invalida");
  EXPECT_EQ(por["inventoryCode"].Motivo,
            "la cuenta 1020401 es de grupo: no admite movimientos, elija una cuenta de detalle");
  EXPECT_EQ(por["costs_of_good_solds"].Estado, "invalida");
  EXPECT_EQ(por["purchase_vat_code"].Estado, "ok");
  EXPECT_EQ(por["purchase_vat_code"].Nombre, "IVA crédito fiscal (compras)");
  EXPECT_EQ(por["vat"].Esperado, "pasivo o activo");
  http::Request r = b.peticion("GET", "/");
  EXPECT_EQ(papelesPendientesDeCuenta(*b.srv, r),
            (std::vector<std::string>{"Inventario de mercancía para la venta", "Costo de ventas"}));

  auto rol = [&](const std::string& clave) {
    for (auto& x : rolesCuenta())
      if (x.Clave == clave) return x;
    return RolCuenta{};
  };
  b.ejecutar("UPDATE acc_coa SET IsActive = 0 WHERE HeadCode = 1020102");
  struct Caso {
    std::int64_t code;
    const char* clave;
    std::string error;
  } casos[] = {
      {0, "cashCode", "sin cuenta asignada"},
      {42, "cashCode", "la cuenta 42 no existe en el plan de cuentas"},
      {1020102, "cashCode", "la cuenta 1020102 está inactiva"},
      {10201, "cashCode", "la cuenta 10201 es de grupo: no admite movimientos, elija una cuenta de detalle"},
      {301, "costs_of_good_solds", "la cuenta 301 es de ingreso y «Costo de ventas» necesita gasto"},
      {1020101, "cashCode", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.code);
    auto st = revisarRolCuenta(*b.db(), c.code, rol(c.clave));
    EXPECT_EQ(st ? std::string() : st.error().message(), c.error);
  }
}

TEST(RolesDeCuenta, LinkingAfterAChartChange) {
  BaseContable b;
  // Inventory: its default account becomes a detail account named without
  // any keyword, and the role is unassigned: it stays pending. Cost of
  // sales points at a group account whose default is a group too: cleared.
  // A broken automatic role whose default fits is linked; a broken manual
  // role is reported and kept.
  b.ejecutar("UPDATE acc_coa SET IsTransaction = 1, HeadName = 'Caja chica' WHERE HeadCode = 1020401");
  b.ejecutar("UPDATE acc_predefine_account SET inventoryCode = 0, supplies_expense_code = 301, salesCode = 999");
  auto v = vincularCuentasEstandar(*b.db());
  ASSERT_FALSE(v.error.has_value());
  EXPECT_EQ(v.vinculadas, (std::vector<std::string>{"Gasto por consumo de suministros"}));
  auto pendiente = [&](const std::string& t) {
    return std::find(v.pendientes.begin(), v.pendientes.end(), t) != v.pendientes.end();
  };
  EXPECT_TRUE(pendiente("Inventario de mercancía para la venta"));
  EXPECT_TRUE(pendiente("Costo de ventas"));
  EXPECT_TRUE(pendiente("Ingresos por ventas"));
  EXPECT_FALSE(pendiente("Caja"));
  EXPECT_EQ(b.cuenta("SELECT inventoryCode FROM acc_predefine_account"), 0);
  EXPECT_EQ(b.cuenta("SELECT costs_of_good_solds FROM acc_predefine_account"), 0);
  EXPECT_EQ(b.cuenta("SELECT salesCode FROM acc_predefine_account"), 999);
  EXPECT_EQ(b.cuenta("SELECT supplies_expense_code FROM acc_predefine_account"), 4021402);
  EXPECT_EQ(b.cuenta("SELECT cashCode FROM acc_predefine_account"), 1020101);
  EXPECT_TRUE(nombreCompatible("Inventario de Mercancías", {"mercanc"}));
  EXPECT_FALSE(nombreCompatible("Caja chica", {"inventario", "inventory", "mercanc"}));
  EXPECT_EQ(sinAcentos("ÁÉÍÓÚÜÑ ñandú"), "aeiouun nandu");
}

}  // namespace
}  // namespace kovra::web
