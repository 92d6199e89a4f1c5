// Test fixture of the administration screens: a fresh database with the base
// schema, membership and session tables, the user photo column and the
// delete protection of users; four roles (1 master, 2 admin, 3 manager,
// 4 employee; 1 to 4 are system roles), three active sub-modules, the super
// administrator "1" (login "admin", linked to "default" by user id), a
// session store over the table, and a working folder of its own (uploads
// are written relative to it).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/protection.h"
#include "interfaces/web/frame/passwords.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/test_support.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "lib/http/url.h"

namespace kovra::web::test {

// One file part of a multipart body.
struct Parte {
  std::string campo, nombreArchivo, datos;
};
inline constexpr std::string_view kLimite = "XkovraLimiteX";
inline std::string multipart(const Campos& campos, const std::vector<Parte>& archivos) {
  std::string b;
  for (const auto& [k, v] : campos)
    b += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", kLimite, k, v);
  for (const auto& p : archivos)
    b += fmt::format(
        "--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n{}\r\n",
        kLimite, p.campo, p.nombreArchivo, p.datos);
  b += fmt::format("--{}--\r\n", kLimite);
  return b;
}

// The first bytes of real image files, enough for the signature checks.
inline const std::string kPNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
inline const std::string kJPEG = std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11);

class BaseAdmin : public BaseTemporal {
 public:
  BaseAdmin() {
    auto run = aplicarMigraciones(db(), {"schema_z_admin_master.sql", "schema_z_user_photo.sql"});
    EXPECT_TRUE(run.has_value());
    // The delete protection of users: refuses the delete of a user who still
    // has live sessions.
    for (const auto& st : db::SentenciasProteccion("sqlite"))
      if (st.find("CREATE TRIGGER trg_protege_usuario_tiene_sesiones") != std::string::npos) ejecutar(st);
    // The agent tables, as the AI module has them (only what is read here).
    ejecutar("CREATE TABLE ai_providers (id INTEGER PRIMARY KEY, is_active INTEGER)");
    ejecutar(
        "CREATE TABLE ai_agent (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, user_id TEXT, provider_id INTEGER, "
        "model_override TEXT, role_id INTEGER, operator_enabled INTEGER, max_steps INTEGER, max_rows INTEGER, "
        "enabled INTEGER, created_by TEXT, department TEXT, config_prompt TEXT, config_prompt_at TEXT)");
    ejecutar(
        "INSERT INTO sec_role (id, type, level, is_system) VALUES (1,'super_admin','master',1),"
        "(2,'admin_empresa','admin',1),(3,'gerente','manager',1),(4,'empleado','employee',1)");
    ejecutar(
        "INSERT INTO sub_module (id, mid, name, directory, status) VALUES (25,14,'setting','setting',1),"
        "(26,14,'users','users',1),(1,1,'new_invoice','new_invoice',1),(99,1,'inactive','inactive',0)");
    // Like the installed administrator, linked by user id only: it is not
    // one of the company's administrators that the delete rule counts.
    crearUsuario("1", "admin", 1, 1, 1, false);
    ejecutar("INSERT INTO user_company_access (user_id, tenant_code, role_id) VALUES ('1', 'default', 1)");

    srv = servidorDePrueba(db());
    store = std::make_shared<SessionStore>();
    store->SetDB(db());
    srv->sessions = store;

    cwdAnterior = std::filesystem::current_path();
    std::filesystem::current_path(dir());
  }
  ~BaseAdmin() {
    std::error_code ec;
    std::filesystem::current_path(cwdAnterior, ec);
  }


  // A person, its login (password "Clave123"), its role (0: none) and, when
  // asked, its link to the company "default" by login name.
  void crearUsuario(const std::string& id, const std::string& username, int userType, int status, int roleID,
                    bool miembro = true) {
    static const std::string hash = *hashPassword("Clave123");
    ejecutar("INSERT INTO users (user_id, first_name, last_name, status) VALUES (?, ?, '', 1)", {id, "N" + id});
    ejecutar("INSERT INTO user_login (user_id, username, password, user_type, status) VALUES (?,?,?,?,?)",
             {id, username, hash, userType, status});
    if (roleID > 0)
      ejecutar("INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES (?,?,'t','2026-01-01')",
               {id, roleID});
    if (miembro) ejecutar("INSERT INTO tenant_users (tenant_code, username, status) VALUES ('default', ?, 1)", {username});
  }

  std::shared_ptr<const SessionData> sesion(const std::string& userID, const std::string& username,
                                            const std::string& level) {
    auto s = std::make_shared<SessionData>();
    s->UserID = userID;
    s->Username = username;
    s->UserLevel = level;
    s->TenantCode = "default";
    return s;
  }
  std::shared_ptr<const SessionData> master() { return sesion("1", "admin", "master"); }

  // Calls a handler as the router would, with the company scope and the
  // session attached.
  Respuesta llamar(Manejador h, const std::string& method, const std::string& target, std::string body,
                   std::shared_ptr<const SessionData> sess, const std::map<std::string, std::string>& valores = {},
                   std::string contentType = "application/x-www-form-urlencoded") {
    http::Request r(method, target, std::move(body));
    if (!contentType.empty()) r.headers().set("Content-Type", contentType);
    for (const auto& [k, v] : valores) r.setPathValue(k, v);
    setScope(r, scope{"default", db(), nullptr, std::move(sess)});
    http::ResponseRecorder w;
    h(*srv, r, w);
    return {w.status(), w.body(), w.headers().get("Content-Type")};
  }
  Respuesta postar(Manejador h, const std::string& target, const Campos& campos,
                   std::shared_ptr<const SessionData> sess = nullptr,
                   const std::map<std::string, std::string>& valores = {}) {
    return llamar(h, "POST", target, formulario(campos), sess ? sess : master(), valores);
  }
  Respuesta postarMultipart(Manejador h, const std::string& target, const Campos& campos,
                            const std::vector<Parte>& archivos, std::shared_ptr<const SessionData> sess = nullptr) {
    return llamar(h, "POST", target, multipart(campos, archivos), sess ? sess : master(), {},
                  fmt::format("multipart/form-data; boundary={}", kLimite));
  }

  // Files under the working folder's "uploads", relative paths.
  std::vector<std::string> archivosSubidos() {
    std::vector<std::string> out;
    std::error_code ec;
    if (!std::filesystem::exists("uploads")) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator("uploads", ec))
      if (e.is_regular_file()) out.push_back(e.path().generic_string());
    return out;
  }

  std::unique_ptr<Server> srv;
  std::shared_ptr<SessionStore> store;

 private:
  std::filesystem::path cwdAnterior;
};

}  // namespace kovra::web::test
