#include "interfaces/web/admin/permission_admin.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "interfaces/web/frame/master.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

const std::string kReservado = errRolReservado().message();

// The super administrator 1 works on user 20 (role 3, department 4,
// company "default", two open sessions); user 30 holds the master role.
struct AdminPermisos : ::testing::Test {
  test::BaseTemporal base;
  db::DB db = base.db();
  std::unique_ptr<Server> s = test::servidorDePrueba(db);
  std::string galleta;

  void SetUp() override {
    ASSERT_TRUE(test::aplicarMigraciones(db, {"schema_z_admin_master.sql"}).has_value());
    for (auto sql : {
             "INSERT INTO sec_role (id, type, level) VALUES (1,'Super Admin','master'),(2,'Admin','admin'),"
             "(3,'Manager','manager'),(4,'Employee','employee')",
             "INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('1',1,'t','2026-01-01'),"
             "('20',3,'t','2026-01-01'),('30',1,'t','2026-01-01')",
             "INSERT INTO user_department (user_id, department_id) VALUES ('20',4)",
             "INSERT INTO user_company_access (user_id, tenant_code, role_id) VALUES ('20','default',3)",
         }) {
      auto r = db->exec(sql);
      ASSERT_TRUE(r.has_value()) << r.error().message();
    }
    s->sessions = std::make_shared<SessionStore>();
    s->sessions->SetDB(db);
    for (const char* u : {"1", "20", "20"}) {
      SessionData d;
      d.UserID = u;
      d.UserLevel = std::string(u) == "1" ? "master" : "manager";
      d.ExpiresAt = std::chrono::system_clock::now() + std::chrono::hours(1);
      auto id = s->sessions->Create(d);
      ASSERT_TRUE(id.has_value());
      if (std::string(u) == "1") galleta = "vedero_session=" + *id;
    }
  }

  http::ResponseRecorder llamar(void (*h)(Server&, http::Request&, http::Response&), const char* method,
                                const char* target, std::string form = {}) {
    http::Request r(method, target, std::move(form));
    r.headers().set("Cookie", galleta);
    r.headers().set("Content-Type", "application/x-www-form-urlencoded");
    http::ResponseRecorder w;
    h(*s, r, w);
    return w;
  }
  std::string estado() {
    auto q = [&](const char* sql) {
      auto rows = db->query(sql);
      std::string out;
      if (rows)
        for (const auto& row : *rows) {
          for (const auto& v : row.values()) out += v.text() + ",";
          out += ";";
        }
      return out;
    };
    return q("SELECT user_id, roleid FROM sec_userrole ORDER BY id") + "|" +
           q("SELECT user_id, department_id FROM user_department ORDER BY id") + "|" +
           q("SELECT user_id, tenant_code, role_id FROM user_company_access ORDER BY id");
  }
};

TEST_F(AdminPermisos, RefusedSavesChangeNothing) {
  struct Caso {
    const char* name;
    std::string form;
    int status;
    std::string error;
  };
  const Caso casos[] = {
      {"sin rol", "user_id=20", 400, "missing fields"},
      {"sin usuario", "roleID=3", 400, "missing fields"},
      {"el propio", "user_id=1&roleID=2", 403, "cannot modify own permissions"},
      {"rol maestro", "user_id=20&roleID=1", 403, kReservado},
      {"rol malformado", "user_id=20&roleID=x", 403, R"(rol inválido: "x")"},
      {"usuario maestro", "user_id=30&roleID=2", 403, kReservado},
  };
  std::string antes = estado();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    auto w = llamar(permissionUserSave, "POST", "/permission/user/save", c.form);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(nlohmann::json::parse(w.body(), nullptr, false), nlohmann::json({{"error", c.error}}));
  }
  EXPECT_EQ(estado(), antes);
  EXPECT_TRUE(s->sessions->DeUsuario("20"));
}

TEST_F(AdminPermisos, ASaveReplacesEverythingAndEndsTheUsersSessions) {
  ::testing::internal::CaptureStderr();
  auto w = llamar(permissionUserSave, "POST", "/permission/user/save",
                  "user_id=20&roleID=%202&departments=4,%20x,%20-2%20,7,4&tenants=default,%20B%20,,");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), R"({"saved":true})");
  EXPECT_EQ(estado(), "1,1,;30,1,;20,2,;|20,4,;20,7,;|20,default,2,;20,B,2,;");
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM sec_userrole WHERE user_id = '20' AND createby = '1'"), 1);
  EXPECT_FALSE(s->sessions->DeUsuario("20"));
  EXPECT_TRUE(s->sessions->DeUsuario("1"));
  EXPECT_NE(log.find("permisos: 2 sesión(es) de 20 revocada(s) al cambiar su rol"), std::string::npos) << log;

  auto g = llamar(permissionUserGet, "GET", "/permission/user/20");
  EXPECT_EQ(nlohmann::json::parse(g.body()),
            nlohmann::json::parse(
                R"({"user_id":"20","role_id":2,"level":"admin","departments":[4,7],"tenants":["B","default"]})"));
}

TEST_F(AdminPermisos, AFailedStatementRollsTheWholeSaveBack) {
  ASSERT_TRUE(db->exec("DROP TABLE user_company_access"));
  std::string antes = estado();
  auto w = llamar(permissionUserSave, "POST", "/permission/user/save", "user_id=20&roleID=2&departments=7");
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(w.body().find("saved"), std::string::npos) << w.body();
  EXPECT_EQ(estado(), antes);
  // Nothing was stored, so the user's sessions stay.
  EXPECT_TRUE(s->sessions->DeUsuario("20"));
}

TEST_F(AdminPermisos, AUserWithoutRowsReadsAsAnEmployee) {
  auto w = llamar(permissionUserGet, "GET", "/permission/user/55");
  EXPECT_EQ(w.body(), R"({"departments":null,"level":"employee","role_id":0,"tenants":null,"user_id":"55"})");
  auto vacio = llamar(permissionUserGet, "GET", "/permission/user/");
  EXPECT_EQ(vacio.status(), 400);
  EXPECT_EQ(vacio.body(), R"({"error":"missing user id"})");
}

TEST_F(AdminPermisos, RoleSaves) {
  struct Caso {
    const char* name;
    std::string form;
    int status;
    std::string body;
  };
  const Caso casos[] = {
      {"nivel en mayúscula", "type=x&level=Manager", 400, R"({"error":"invalid level"})"},
      {"nivel maestro", "type=x&level=%20master%20", 403, nlohmann::json({{"error", kReservado}}).dump()},
      {"editar el rol maestro", "id=1&type=x&level=admin", 403, nlohmann::json({{"error", kReservado}}).dump()},
      {"id malformado", "id=abc&type=x&level=admin", 403, nlohmann::json({{"error", R"(rol inválido: "abc")"}}).dump()},
      {"nuevo", "type=Cajero%20nocturno&level=employee", 200, R"({"saved":true})"},
      {"editar", "id=3&type=Gerente&level=manager", 200, R"({"saved":true})"},
      {"id que no existe", "id=99&type=x&level=admin", 200, R"({"saved":true})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    auto w = llamar(permissionRoleSave, "POST", "/permission/role/save", c.form);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.body(), c.body);
  }
  auto l = llamar(permissionRoleList, "GET", "/permission/role/list");
  EXPECT_EQ(l.body(),
            R"([{"id":1,"level":"master","type":"Super Admin"},{"id":2,"level":"admin","type":"Admin"},)"
            R"({"id":3,"level":"manager","type":"Gerente"},{"id":4,"level":"employee","type":"Employee"},)"
            R"({"id":5,"level":"employee","type":"Cajero nocturno"}])");
}

TEST_F(AdminPermisos, TheSeedAddsTheMissingCatalogueOnly) {
  auto w = llamar(permissionSeed, "POST", "/permission/seed");
  EXPECT_EQ(w.body(), R"({"seeded":true})");
  auto rows = db->query("SELECT id, type, level FROM sec_role ORDER BY id");
  ASSERT_TRUE(rows.has_value());
  std::vector<std::string> got;
  for (const auto& r : *rows) got.push_back(r[0].text() + " " + r[1].text() + " " + r[2].text());
  EXPECT_EQ(got, (std::vector<std::string>{"1 Super Admin master", "2 Admin admin", "3 Manager manager",
                                           "4 Employee employee", "5 cajero employee", "6 facturacion employee",
                                           "7 compras employee", "8 rrhh employee", "9 agente_ia employee"}));
}

}  // namespace
}  // namespace kovra::web
