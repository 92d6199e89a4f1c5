#include "interfaces/web/admin/users.h"

#include <gtest/gtest.h>

#include "interfaces/web/admin/admin_test_support.h"
#include "interfaces/web/frame/bootstrap.h"
#include "interfaces/web/frame/master.h"

namespace kovra::web {
namespace {

using test::Campos;

class Usuarios : public ::testing::Test {
 protected:
  test::BaseAdmin b;

  test::Respuesta guardar(const Campos& campos) { return b.postar(userSave, "/user/save", campos); }
  test::Respuesta borrar(const std::string& id, std::shared_ptr<const SessionData> sess = nullptr) {
    return b.postar(userDelete, "/user/delete/" + id, {}, sess, {{"id", id}});
  }
  std::int64_t contar(const std::string& sql) { return b.contar(sql); }
  // A live session of the user in the store (and its table row).
  std::string abrirSesion(const std::string& id, const std::string& username) {
    SessionData d;
    d.UserID = id;
    d.Username = username;
    d.ExpiresAt = std::chrono::system_clock::now() + std::chrono::hours(1);
    return *b.store->Create(d);
  }
};

TEST(LeerEntero, ReadsASignedWholeNumberMakingUpTheWholeText) {
  struct Caso {
    std::string_view texto;
    std::optional<std::int64_t> valor;
  } casos[] = {{"3", 3}, {"+3", 3}, {"-2", -2}, {" 3", std::nullopt}, {"3 ", std::nullopt},
               {"abc", std::nullopt}, {"", std::nullopt}, {"1.5", std::nullopt}, {"99999999999999999999", std::nullopt}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(leerEntero(c.texto), c.valor);
  }
}

TEST_F(Usuarios, ANewUserGetsItsRowNumberAsIdABcryptLoginTheCompanyLinksAndItsRole) {
  auto r = guardar({{"first_name", "  Ana "}, {"last_name", "Pérez"}, {"phone", "0412"}, {"username", " ana "},
                    {"password", "secreta1"}, {"user_type", "3"}, {"role_id", "3"}, {"action", "save_exit"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (nlohmann::json{{"status", 1}, {"msg", "Usuario guardado"}, {"redirect", "/user/list"}}));

  // The administrator holds row 1, so Ana is "2".
  EXPECT_EQ(b.texto("SELECT user_id FROM users WHERE first_name = 'Ana'"), "2");
  EXPECT_EQ(b.texto("SELECT status FROM users WHERE user_id = '2'"), "1");
  EXPECT_EQ(b.texto("SELECT username || '/' || user_type || '/' || status FROM user_login WHERE user_id = '2'"),
            "ana/3/1");
  EXPECT_TRUE(bcryptMatches(b.texto("SELECT password FROM user_login WHERE user_id = '2'"), "secreta1"));
  EXPECT_EQ(contar("SELECT COUNT(*) FROM tenant_users WHERE tenant_code = 'default' AND username = 'ana' "
                   "AND role_id = 3 AND status = 1"),
            1);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM user_company_access WHERE user_id = '2' AND tenant_code = 'default'"), 1);
  EXPECT_EQ(b.texto("SELECT roleid || '/' || createby FROM sec_userrole WHERE user_id = '2'"), "3/system");

  // The list shows her beside the super administrator, who is marked.
  auto lista = b.llamar(userListData, "GET", "/user/list/data", "", b.master()).json();
  ASSERT_EQ(lista["data"].size(), 2u) << lista;
  EXPECT_EQ(lista["data"][0]["super"], true);
  EXPECT_EQ(lista["data"][1], (nlohmann::json{{"id", "2"}, {"name", "Ana Pérez"}, {"phone", "0412"},
                                              {"username", "ana"}, {"level", "employee"}, {"status", 1},
                                              {"super", false}}));
}

TEST_F(Usuarios, RefusedSavesAnswerTheirMessageAndWriteNothing) {
  const std::string kReglaClave = validatePasswordStrength("p").error().message();
  const std::string kReglaMezcla = validatePasswordStrength("solamenteletras").error().message();
  b.crearUsuario("7", "pedro", 2, 0, 3);               // an inactive login
  b.crearUsuario("8", "ajeno", 2, 1, 3, false);        // not in the company
  b.crearUsuario("9", "otroadmin", 1, 1, 2);           // the company's only administrator
  const std::string reservado = errRolReservado().message();
  struct Caso {
    std::string nombre;
    Campos campos;
    int status;
    std::string error;
  } casos[] = {
      {"sin nombre", {{"first_name", " "}, {"username", "x"}, {"password", "p"}}, 400,
       "Nombre y usuario son obligatorios"},
      {"rol maestro", {{"first_name", "X"}, {"username", "x"}, {"password", "p"}, {"role_id", "1"}}, 403, reservado},
      {"rol no numérico", {{"first_name", "X"}, {"username", "x"}, {"password", "p"}, {"role_id", "abc"}}, 403,
       "rol inválido: \"abc\""},
      {"rol inexistente", {{"first_name", "X"}, {"username", "x"}, {"password", "p"}, {"role_id", "42"}}, 403,
       "el rol 42 no existe en el catálogo"},
      {"sin contraseña", {{"first_name", "X"}, {"username", "x"}}, 400, "La contraseña es obligatoria"},
      {"login repetido aunque inactivo", {{"first_name", "X"}, {"username", "pedro"}, {"password", "secreta1"}}, 400,
       "El usuario ya existe"},
      // The administrator's form keeps the rule the user's own change keeps.
      {"contraseña de un carácter", {{"first_name", "X"}, {"username", "x"}, {"password", "p"}}, 400,
       kReglaClave},
      {"contraseña sin dígito al editar",
       {{"user_id", "7"}, {"first_name", "Cambiado"}, {"username", "pedro"}, {"password", "solamenteletras"}}, 400,
       kReglaMezcla},
      {"agente sin rol", {{"first_name", "X"}, {"username", "x"}, {"is_agent", "1"}, {"agent_role_id", " 3"}}, 400,
       "Un usuario agente necesita un rol de seguridad"},
      {"editar al super", {{"user_id", "1"}, {"first_name", "X"}, {"username", "admin"}}, 403,
       "El super administrador no se edita desde el panel: su credencial se restablece con el binario en modo "
       "--setup."},
      {"editar a otro de fuera", {{"user_id", "8"}, {"first_name", "X"}, {"username", "ajeno"}}, 403,
       "Ese usuario no pertenece a la empresa activa"},
      {"marcar agente sin fila de agente",
       {{"user_id", "7"}, {"first_name", "Cambiado"}, {"username", "pedro"}, {"is_agent", "1"}, {"agent_role_id", "3"}},
       500, "este usuario no tiene un agente asociado: créalo desde la pantalla de agentes"},
      {"degradar al último administrador", {{"user_id", "9"}, {"first_name", "Cambiado"}, {"username", "otroadmin"},
                                            {"user_type", "2"}},
       400, "Debe existir al menos un administrador en la empresa"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = guardar(c.campos);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.json(), (nlohmann::json{{"error", c.error}}));
    EXPECT_EQ(contar("SELECT COUNT(*) FROM users"), 4);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM users WHERE first_name = 'Cambiado'"), 0);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM user_login WHERE user_type <> 1 AND user_id = '9'"), 0);
  }
}

TEST_F(Usuarios, EditingKeepsLoginAndRoleUnlessChosenAndEndsTheUsersSessions) {
  b.crearUsuario("5", "luis", 2, 1, 3);
  const std::string hashAntes = b.texto("SELECT password FROM user_login WHERE user_id = '5'");
  std::string sid = abrirSesion("5", "luis");

  // Empty role and password: both kept; a level that is not a number is 0;
  // a changed login name is ignored.
  auto r = guardar({{"user_id", "5"}, {"first_name", "Luis"}, {"last_name", "Gómez"}, {"username", "otro"},
                    {"user_type", "abc"}, {"role_id", ""}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(b.texto("SELECT username || '/' || user_type FROM user_login WHERE user_id = '5'"), "luis/0");
  EXPECT_EQ(b.texto("SELECT password FROM user_login WHERE user_id = '5'"), hashAntes);
  EXPECT_EQ(b.texto("SELECT last_name FROM users WHERE user_id = '5'"), "Gómez");
  EXPECT_EQ(b.texto("SELECT GROUP_CONCAT(roleid) FROM sec_userrole WHERE user_id = '5'"), "3");
  EXPECT_EQ(b.store->Get(sid), nullptr);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM web_sessions WHERE user_id = '5'"), 0);

  // A chosen role replaces every role row with one; a password is rehashed.
  b.ejecutar("INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('5', 2, 't', '2026-01-01')");
  r = guardar({{"user_id", "5"}, {"first_name", "Luis"}, {"username", "luis"}, {"role_id", "4"}, {"password", "nueva123"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(b.texto("SELECT GROUP_CONCAT(roleid) FROM sec_userrole WHERE user_id = '5'"), "4");
  EXPECT_TRUE(bcryptMatches(b.texto("SELECT password FROM user_login WHERE user_id = '5'"), "nueva123"));
}

TEST_F(Usuarios, AnAgentUserGetsARandomPasswordADisabledLoginAndItsAgentRow) {
  b.ejecutar("INSERT INTO ai_providers (id, is_active) VALUES (4, 0), (6, 1), (9, 1)");
  auto r = guardar({{"first_name", "Bot"}, {"username", "bot"}, {"is_agent", "1"}, {"agent_role_id", "4"},
                    {"agent_department", " CXC "}, {"agent_config_prompt", "  "}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(b.texto("SELECT status FROM user_login WHERE username = 'bot'"), "0");
  EXPECT_EQ(b.texto("SELECT length(password) > 50 FROM user_login WHERE username = 'bot'"), "1");
  EXPECT_EQ(b.texto("SELECT name || '/' || user_id || '/' || provider_id || '/' || role_id || '/' || department || '/' "
                    "|| created_by || '/' || enabled || '/' || max_steps || '/' || max_rows || '/' || "
                    "IFNULL(config_prompt, 'NULL') FROM ai_agent"),
            "Bot/2/6/4/cxc/1/1/8/200/NULL");

  // An unknown department or no active provider: nothing of the user stays.
  r = guardar({{"first_name", "Bot2"}, {"username", "bot2"}, {"is_agent", "1"}, {"agent_role_id", "4"},
               {"agent_department", "ventas"}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.json()["error"], "departamento desconocido: ventas");
  b.ejecutar("UPDATE ai_providers SET is_active = 0");
  r = guardar({{"first_name", "Bot3"}, {"username", "bot3"}, {"is_agent", "1"}, {"agent_role_id", "4"}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.json()["error"], "no hay ningún proveedor de IA activo: configúralo antes de crear el agente");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM user_login WHERE username IN ('bot2','bot3')"), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM users"), 2);

  // Without the AI subsystem's tables the box is refused in words, not
  // with the database's own error.
  b.ejecutar("DROP TABLE ai_agent");
  r = guardar({{"first_name", "Bot4"}, {"username", "bot4"}, {"is_agent", "1"}, {"agent_role_id", "4"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"],
            "Los usuarios agente necesitan el módulo de inteligencia artificial, que aún no está instalado en este "
            "sistema. Guarde el usuario sin marcar la casilla de agente.");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM users"), 2);
}

TEST_F(Usuarios, DeleteRefusals) {
  b.crearUsuario("5", "jefa", 1, 1, 2);   // the company's only administrator
  b.crearUsuario("6", "ajeno", 2, 1, 3, false);
  struct Caso {
    std::string nombre, id;
    std::shared_ptr<const SessionData> sess;
    int status;
    std::string error;
  } casos[] = {
      {"a sí mismo", "5", b.sesion("5", "jefa", "admin"), 400, "No puede eliminar su propio usuario"},
      {"al super", "1", b.sesion("9", "otro", "master"), 403,
       "El super administrador no se elimina desde el panel: se administra con el binario en modo --setup."},
      {"de otra empresa", "6", nullptr, 403, "Ese usuario no pertenece a la empresa activa"},
      {"al único administrador", "5", nullptr, 400, "Debe existir al menos un administrador en la empresa"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = borrar(c.id, c.sess);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.json(), (nlohmann::json{{"error", c.error}}));
  }
  EXPECT_EQ(contar("SELECT COUNT(*) FROM users"), 3);
}

TEST_F(Usuarios, DeletingAUserWithALiveSessionRemovesEverythingAndEndsTheSession) {
  ASSERT_EQ(contar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'trg_protege_usuario_tiene_sesiones'"), 1);
  b.crearUsuario("5", "eva", 3, 1, 4);
  std::string sid = abrirSesion("5", "eva");
  auto r = borrar("5");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (nlohmann::json{{"status", 1}, {"msg", "Eliminado"}, {"redirect", "/user/list"}}));
  for (const char* sql : {"SELECT COUNT(*) FROM users WHERE user_id = '5'",
                          "SELECT COUNT(*) FROM user_login WHERE user_id = '5'",
                          "SELECT COUNT(*) FROM sec_userrole WHERE user_id = '5'",
                          "SELECT COUNT(*) FROM tenant_users WHERE username = 'eva'",
                          "SELECT COUNT(*) FROM web_sessions WHERE user_id = '5'"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(contar(sql), 0);
  }
  EXPECT_EQ(b.store->Get(sid), nullptr);
}

TEST_F(Usuarios, DeletingAUserOfTwoCompaniesOnlyRemovesThisCompanysAccess) {
  b.crearUsuario("5", "eva", 3, 1, 4);
  b.ejecutar("INSERT INTO user_company_access (user_id, tenant_code) VALUES ('5', 'sucursal'), ('5', 'acme')");
  auto r = borrar("5");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (nlohmann::json{{"status", 1},
                                      {"msg", "Se le quitó el acceso a esta empresa; sigue perteneciendo a acme, "
                                              "sucursal"}}));
  EXPECT_EQ(contar("SELECT COUNT(*) FROM users WHERE user_id = '5'"), 1);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM sec_userrole WHERE user_id = '5'"), 1);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM tenant_users WHERE username = 'eva'"), 0);
}

}  // namespace
}  // namespace kovra::web
