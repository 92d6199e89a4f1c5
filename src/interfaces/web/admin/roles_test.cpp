#include "interfaces/web/admin/roles.h"

#include <gtest/gtest.h>

#include "interfaces/web/admin/admin_test_support.h"
#include "interfaces/web/frame/caches.h"
#include "interfaces/web/frame/master.h"

namespace kovra::web {
namespace {

using test::Campos;

class Roles : public ::testing::Test {
 protected:
  test::BaseAdmin b;
  std::string matriz(int role) {
    return b.texto(fmt::format("SELECT GROUP_CONCAT(fk_module_id || ':' || `create` || `read` || `update` || `delete`, "
                               "' ') FROM (SELECT * FROM role_permission WHERE role_id = {} ORDER BY id)",
                               role));
  }
};

TEST_F(Roles, SaveStoresOnlyTheThreeOrdinaryLevelsAndRefusesTheReservedOne) {
  const std::string reservado = errRolReservado().message();
  struct Caso {
    std::string nombre;
    Campos campos;
    int status;
    std::string error;      // empty: saved
    std::string guardado;   // "type/level" of the newest role
  } casos[] = {
      {"Master en mayúscula", {{"type", "x"}, {"level", "Master"}}, 403, reservado, ""},
      {"master con blancos", {{"type", "x"}, {"level", " master "}}, 403, reservado, ""},
      {"sin nombre", {{"type", "  "}, {"level", "admin"}}, 400, "El nombre es obligatorio", ""},
      {"supervisor", {{"type", "Sup"}, {"level", "supervisor"}}, 200, "", "Sup/employee"},
      {"Manager en mayúscula", {{"type", "M"}, {"level", "Manager"}}, 200, "", "M/employee"},
      {"sin nivel", {{"type", "E"}}, 200, "", "E/employee"},
      {"manager", {{"type", " Gerencia "}, {"level", "manager"}}, 200, "", "Gerencia/manager"},
      {"editar el rol reservado", {{"id", "1"}, {"type", "x"}, {"level", "admin"}}, 403, reservado, ""},
      {"editar un rol que no existe", {{"id", "77"}, {"type", "x"}, {"level", "admin"}}, 404, "Rol no encontrado", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto antes = b.contar("SELECT COUNT(*) FROM sec_role");
    auto r = b.postar(roleSave, "/role/save", c.campos);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.error.empty()) {
      EXPECT_EQ(r.json()["msg"], "Rol guardado");
      EXPECT_EQ(b.texto("SELECT type || '/' || level FROM sec_role ORDER BY id DESC LIMIT 1"), c.guardado);
    } else {
      EXPECT_EQ(r.json(), (nlohmann::json{{"error", c.error}}));
      EXPECT_EQ(b.contar("SELECT COUNT(*) FROM sec_role"), antes);
    }
  }
  EXPECT_EQ(b.texto("SELECT type || '/' || level FROM sec_role WHERE id = 1"), "super_admin/master");

  // A system role may be renamed and given another level.
  auto r = b.postar(roleSave, "/role/save", {{"id", "3"}, {"type", "Jefes"}, {"level", "admin"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(b.texto("SELECT type || '/' || level FROM sec_role WHERE id = 3"), "Jefes/admin");
}

// A session keeps the level it was opened with, so a role whose level
// changes ends its users' sessions; a rename alone keeps them.
TEST_F(Roles, ChangingARolesLevelEndsItsUsersSessions) {
  b.crearUsuario("5", "luis", 2, 1, 3);
  b.crearUsuario("6", "eva", 2, 1, 4);
  auto abrir = [&](const std::string& id, const std::string& u) {
    SessionData d;
    d.UserID = id;
    d.Username = u;
    d.UserLevel = "admin";
    d.ExpiresAt = std::chrono::system_clock::now() + std::chrono::hours(1);
    return *b.store->Create(d);
  };
  b.ejecutar("UPDATE sec_role SET level = 'admin' WHERE id = 3");
  const std::string luis = abrir("5", "luis"), eva = abrir("6", "eva");
  ASSERT_EQ(b.postar(roleSave, "/role/save", {{"id", "3"}, {"type", "Otro nombre"}, {"level", "admin"}}).status, 200);
  EXPECT_NE(b.store->Get(luis), nullptr);
  ASSERT_EQ(b.postar(roleSave, "/role/save", {{"id", "3"}, {"type", "Otro nombre"}, {"level", "employee"}}).status, 200);
  EXPECT_EQ(b.store->Get(luis), nullptr);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM web_sessions WHERE user_id = '5'"), 0);
  EXPECT_NE(b.store->Get(eva), nullptr);
}

TEST_F(Roles, DeleteRefusesTheReservedRoleARoleInUseASystemRoleAndAnUnknownOne) {
  b.crearUsuario("5", "eva", 2, 1, 3);
  b.ejecutar("INSERT INTO sec_role (id, type, level) VALUES (10, 'libre', 'employee')");
  struct Caso {
    std::string id;
    int status;
    std::string error;
  } casos[] = {
      {"1", 403, errRolReservado().message()},
      {"3", 400, "No se puede eliminar: el rol tiene 1 usuarios asignados"},
      {"4", 400, "No se puede eliminar un rol del sistema"},
      {"55", 404, "Rol no encontrado"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.id);
    auto r = b.postar(roleDelete, "/role/delete/" + c.id, {}, nullptr, {{"id", c.id}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.json(), (nlohmann::json{{"error", c.error}}));
  }
  auto r = b.postar(roleDelete, "/role/delete/10", {}, nullptr, {{"id", "10"}});
  EXPECT_EQ(r.json(), (nlohmann::json{{"status", 1}, {"msg", "Rol eliminado"}, {"redirect", "/role/list"}}));
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM sec_role"), 4);
}

TEST_F(Roles, ListDataCountsUsersAndMarksSystemAndReservedRoles) {
  b.crearUsuario("5", "eva", 2, 1, 3);
  b.crearUsuario("6", "leo", 2, 1, 3);
  auto lista = b.llamar(roleListData, "GET", "/role/list/data", "", b.master()).json();
  ASSERT_TRUE(lista.is_array()) << lista;
  ASSERT_EQ(lista.size(), 4u);
  EXPECT_EQ(lista[0], (nlohmann::json{{"id", 1}, {"type", "super_admin"}, {"level", "master"}, {"users", 1},
                                      {"system", true}, {"reservado", true}}));
  EXPECT_EQ(lista[2]["users"], 2);
  EXPECT_EQ(lista[2]["reservado"], false);
}

TEST_F(Roles, TheMatrixSaveStoresExactlyTheTickedFlagsAndEmptiesThePermissionCache) {
  b.crearUsuario("5", "eva", 2, 1, 3);
  b.ejecutar("INSERT INTO role_permission (fk_module_id, role_id, `create`, `read`, `update`, `delete`) "
             "VALUES (26, 3, 1, 1, 1, 1)");
  // The cached map of a user of the role sees the old grant.
  http::Request req = requestForSession(*b.srv, b.sesion("5", "eva", "manager"));
  auto sess = b.sesion("5", "eva", "manager");
  EXPECT_TRUE(permissionMap(*b.srv, req, sess.get()).contains("users"));

  // Sub-module 1: create only; 25: nothing ticked (every box sent as 0);
  // 26: read and delete. A value other than exactly "1" is not a tick.
  auto r = b.postar(rolePermissionsSave, "/role/permissions",
                    {{"role_id", "3"},
                     {"sub_module_id", "1"}, {"create_1", "1"}, {"read_1", "0"}, {"update_1", "on"}, {"delete_1", "0"},
                     {"sub_module_id", "25"}, {"create_25", "0"}, {"read_25", "0"}, {"update_25", "0"},
                     {"delete_25", "0"},
                     {"sub_module_id", "26"}, {"create_26", "0"}, {"read_26", "1"}, {"update_26", "0"},
                     {"delete_26", "1"},
                     {"action", "save"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["msg"], "Permisos guardados");
  EXPECT_EQ(matriz(3), "1:1000 26:0101");
  EXPECT_FALSE(permissionMap(*b.srv, req, sess.get()).contains("setting"));
  EXPECT_TRUE(permissionMap(*b.srv, req, sess.get()).contains("new_invoice"));

  // Nothing ticked: the role is left without any row.
  r = b.postar(rolePermissionsSave, "/role/permissions",
               {{"role_id", "3"}, {"sub_module_id", "26"}, {"read_26", "0"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM role_permission WHERE role_id = 3"), 0);
  EXPECT_FALSE(permissionMap(*b.srv, req, sess.get()).contains("new_invoice"));
}

TEST_F(Roles, AFailedMatrixSaveLeavesThePreviousMatrixWhole) {
  b.ejecutar("INSERT INTO role_permission (fk_module_id, role_id, `create`, `read`, `update`, `delete`) "
             "VALUES (26, 3, 0, 1, 0, 0)");
  // The database refuses a row for sub-module 99, after sub-module 1 went in.
  b.ejecutar("CREATE TRIGGER rechaza99 BEFORE INSERT ON role_permission WHEN NEW.fk_module_id = 99 "
             "BEGIN SELECT RAISE(ABORT, 'rechazado'); END");
  auto r = b.postar(rolePermissionsSave, "/role/permissions",
                    {{"role_id", "3"}, {"sub_module_id", "1"}, {"read_1", "1"}, {"sub_module_id", "99"},
                     {"read_99", "1"}});
  // The database's own refusal reaches the user as its readable text.
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json(), (nlohmann::json{{"error", "rechazado"}}));
  EXPECT_EQ(matriz(3), "26:0100");
}

TEST_F(Roles, TheMatrixSaveRefusesTheReservedRoleAndMalformedIds) {
  b.ejecutar("INSERT INTO role_permission (fk_module_id, role_id, `create`, `read`, `update`, `delete`) "
             "VALUES (26, 1, 1, 1, 1, 1)");
  struct Caso {
    std::string roleID;
    int status;
    std::string error;
  } casos[] = {
      {"", 400, "Rol inválido"},
      {"1", 403, errRolReservado().message()},
      {"abc", 403, "rol inválido: \"abc\""},
      {"0", 403, "rol inválido: \"0\""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.roleID);
    auto r = b.postar(rolePermissionsSave, "/role/permissions", {{"role_id", c.roleID}, {"sub_module_id", "26"}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.json(), (nlohmann::json{{"error", c.error}}));
  }
  EXPECT_EQ(matriz(1), "26:1111");
}

// A stored role's rights on a screen now reach that screen's acts: the
// migration lists, per role below the administrator level, the acts its
// rights reach (an employee's the reading ones only; an administrator had
// them all), and the start writes one audit row per role, once.
TEST_F(Roles, TheRolesThatReachTheirScreensActsAreToldInTheAuditLogOnce) {
  b.ejecutar("INSERT INTO role_permission (fk_module_id, role_id, `create`, `read`, `update`, `delete`) VALUES "
             "(25, 3, 1, 1, 0, 0), (25, 4, 0, 1, 0, 0), (25, 2, 1, 1, 1, 1), (26, 3, 1, 1, 1, 1)");
  auto run = test::aplicarMigraciones(b.db(), {"schema_z_audit_blocks.sql", "v0320_admin_actos_de_pantalla.sql"});
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(b.texto("SELECT GROUP_CONCAT(role_id || ':' || acto, ' | ') FROM (SELECT * FROM admin_actos_ganados "
                    "ORDER BY role_id, acto)"),
            "3:consultar la tasa del BCV | 3:registrar la tasa del día | 3:ver la facturación digital | "
            "4:consultar la tasa del BCV | 4:ver la facturación digital");
  // Without the audit log nothing is marked told; with it, once.
  b.ejecutar("ALTER TABLE audit_log RENAME TO audit_log_aparte");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auditarActosGanados(*b.srv);
  EXPECT_EQ(b.texto("SELECT COUNT(*) FROM admin_actos_ganados WHERE auditado = 0"), "5");
  b.ejecutar("ALTER TABLE audit_log_aparte RENAME TO audit_log");
  auditarActosGanados(*b.srv);
  auditarActosGanados(*b.srv);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(b.texto("SELECT GROUP_CONCAT(record_id || '=' || new_value, ' | ') FROM (SELECT * FROM audit_log "
                    "WHERE action = 'derechos_por_pantalla' AND table_name = 'role_permission' ORDER BY id)"),
            R"(3={"actos_ganados":["consultar la tasa del BCV","registrar la tasa del día","ver la facturación digital"],"rol":"gerente"} | )"
            R"(4={"actos_ganados":["consultar la tasa del BCV","ver la facturación digital"],"rol":"empleado"})");
  EXPECT_EQ(b.texto("SELECT COUNT(*) FROM admin_actos_ganados WHERE auditado = 0"), "0");
}

}  // namespace
}  // namespace kovra::web
