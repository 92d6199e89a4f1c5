#include "interfaces/web/sales/customer_class.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "interfaces/web/sales/parties_test_support.h"

namespace kovra::web {
namespace {

using test::Campos;

class Clases : public ::testing::Test {
 protected:
  test::BasePartes b;
  // A manager whose role grants the customer screen's actions given
  // (create, read, update, delete as 1 or 0): the classes belong to it.
  std::shared_ptr<const SessionData> gerente(int crear, int borrar) {
    b.ejecutar("INSERT OR IGNORE INTO sec_role (id, type, level) VALUES (30, 'ventas', 'manager')");
    b.ejecutar("INSERT OR IGNORE INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('30', 30, 't', 't')");
    b.ejecutar("INSERT OR IGNORE INTO sub_module (id, mid, name, directory, status) "
               "VALUES (90, 2, 'manage_customer', 'manage_customer', 1)");
    b.ejecutar("DELETE FROM role_permission WHERE role_id = 30");
    b.ejecutar(fmt::format("INSERT INTO role_permission (fk_module_id, role_id, \"create\", \"read\", \"update\", "
                           "\"delete\") SELECT id, 30, {}, 1, 0, {} FROM sub_module WHERE directory = 'manage_customer'",
                           crear, borrar));
    return b.sesion("30", "manager");
  }
};

TEST_F(Clases, SaveStoresTheFourValuesAsTheFormGivesThem) {
  struct Caso {
    std::string nombre;
    Campos campos;
    int status;
    std::string guardado;  // label|description|sort_order|status of the newest row; empty: refused
    std::string error;
  } casos[] = {
      {"estado vacío es activo", {{"label", " Mayorista "}, {"description", " d "}, {"sort_order", "3"}, {"status", "  "}},
       200, "Mayorista|d|3|active", ""},
      {"estado con blancos tal cual", {{"label", "VIP"}, {"status", " inactive "}}, 200, "VIP||0| inactive ", ""},
      {"orden ilegible es 0", {{"label", "Detal"}, {"sort_order", "abc"}}, 200, "Detal||0|active", ""},
      {"etiqueta de blancos", {{"label", "   "}}, 400, "", "Etiqueta requerida"},
      {"sin campos", {}, 400, "", "Etiqueta requerida"},
      {"etiqueta no UTF-8", {{"label", test::textoNoUTF8()}}, 400, "", "El campo «label» no es texto UTF-8 válido"},
      {"descripción de 1 MB", {{"label", "x"}, {"description", test::unMega()}}, 400, "",
       "El campo «description» admite como máximo 1000 caracteres"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto antes = b.huella();
    auto r = b.postar(customerClassSave, "/customer/class/save", c.campos);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.error.empty()) {
      EXPECT_EQ(r.json(), (nlohmann::json{{"status", 1}, {"msg", "Clasificación guardada"}}));
      EXPECT_EQ(b.texto("SELECT label || '|' || description || '|' || sort_order || '|' || status FROM customer_class "
                        "ORDER BY id DESC LIMIT 1"),
                c.guardado);
    } else {
      EXPECT_EQ(r.json(), (nlohmann::json{{"error", c.error}}));
      EXPECT_EQ(b.huella(), antes);
    }
  }
  // With an id the class is updated.
  auto r = b.postar(customerClassSave, "/customer/class/save", {{"id", "1"}, {"label", "Mayor"}, {"sort_order", "9"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(b.texto("SELECT label || '|' || sort_order FROM customer_class WHERE id = 1"), "Mayor|9");
}

TEST_F(Clases, SaveAndDeleteAskTheCustomerScreensOwnRights) {
  // Without the customer screen's create, the save is refused; with it, done.
  auto sinCrear = gerente(0, 1);
  auto r = b.postar(customerClassSave, "/customer/class/save", {{"label", "x"}}, {}, sinCrear);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.json(), (nlohmann::json{{"error", "Sin permisos"}}));
  auto conCrear = gerente(1, 0);
  r = b.postar(customerClassSave, "/customer/class/save", {{"label", "x"}}, {}, conCrear);
  EXPECT_EQ(r.status, 200) << r.body;
  const std::string id = b.texto("SELECT id FROM customer_class WHERE label = 'x'");
  // Deleting asks the screen's delete.
  r = b.postar(customerClassDelete, "/customer/class/delete/" + id, {}, {{"id", id}}, conCrear);
  EXPECT_EQ(r.status, 403);
  auto conBorrar = gerente(0, 1);
  r = b.postar(customerClassDelete, "/customer/class/delete/" + id, {}, {{"id", id}}, conBorrar);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (nlohmann::json{{"status", 1}, {"msg", "Clasificación eliminada"}}));
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM customer_class WHERE label = 'x'"), 0);
  // Deleting what does not exist says so.
  r = b.postar(customerClassDelete, "/customer/class/delete/77", {}, {{"id", "77"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json(), (nlohmann::json{{"error", "Clasificación no encontrada"}}));
  EXPECT_EQ(b.postar(customerClassDelete, "/customer/class/delete/1", {}, {{"id", "1"}}, b.sesion("41", "employee")).status,
            403);
}

TEST_F(Clases, DataShowsTheFirstHundredBySortOrderAndCountsAll) {
  for (int i = 150; i > 0; --i)
    b.ejecutar("INSERT INTO customer_class (label, description, sort_order, status) VALUES (?, ?, ?, 'active')",
               {fmt::format("Clase {}", i), i % 2 ? "impar" : "par", i});
  auto j = b.obtener(customerClassData, "/customer/class/data?draw=4&start=50&length=5").json();
  EXPECT_EQ(j["draw"], 4);
  EXPECT_EQ(j["recordsTotal"], 150);
  EXPECT_EQ(j["recordsFiltered"], 150);
  ASSERT_EQ(j["data"].size(), 100u);
  EXPECT_EQ(j["data"][0]["sort_order"], 1);
  EXPECT_EQ(j["data"][99]["label"], "Clase 100");
  j = b.obtener(customerClassData, "/customer/class/data?search%5Bvalue%5D=impar").json();
  EXPECT_EQ(j["recordsFiltered"], 75);
  EXPECT_EQ(j["recordsTotal"], 150);
}

}  // namespace
}  // namespace kovra::web
