// Till login, validation, logout and supervisor authorisation. A till
// session is a row of pos_sessions keyed by the SHA-256 of its token; it is
// usable while active, not revoked, before its expiry (local time of the
// server's clock on both sides of the comparison) and while the API key it
// was opened with is still active, so a revoked key ends its tills' sessions
// on their next call.
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/login.h"
#include "interfaces/web/frame/passwords.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/pos/comun.h"
#include "interfaces/web/pos/pos.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

constexpr std::string_view kDemasiadosIntentosPOS = "Demasiados intentos. Espere unos minutos.";

// What a till may send in a text field; longer texts are refused before
// any lookup (no stored value is that long).
constexpr std::size_t kMaxCampo = 255;

void handlePOSLogin(Server& s, http::Request& r, http::Response& w) {
  // Read the body.
  if (r.method() != "POST") return jsonError(w, "Method not allowed", 405);
  auto body = objetoJSON(r);
  if (!body) return jsonError(w, "Datos inválidos", 400);
  CamposJSON c{*body};
  const std::string username = c.texto("username"), password = c.texto("password"),
                    terminalSent = c.texto("terminal_id"), apiKey = c.texto("api_key"), tenantBody = c.texto("tenant");
  if (c.malo) return jsonError(w, "Datos inválidos", 400);
  for (const auto* v : {&username, &password, &terminalSent, &apiKey, &tenantBody})
    if (v->size() > kMaxCampo) return jsonError(w, "Datos inválidos", 400);
  // Refuse too many attempts.
  const std::string ip = clientIP(&r);
  const std::string keyIP = "pos:ip:" + ip, keyUser = "pos:user:" + lowerAscii(trim(username));
  auto& lim = rateLimiter(s);
  if (lim.checkRateLimit(keyIP) || lim.checkRateLimit(keyUser)) return jsonError(w, kDemasiadosIntentosPOS, 429);
  // The company.
  std::string tenant = posTenantCode(s, r);
  if (!trim(tenantBody).empty()) tenant = slugifyTenant(tenantBody);
  if (auto h = trim(r.header("X-POS-Tenant")); !h.empty() && slugifyTenant(h) != tenant)
    return jsonError(w, "La empresa declarada no coincide con la empresa de la petición", 403);
  // Its database and the control database.
  db::DB base = dbForTenant(s, tenant);
  if (!base) return jsonError(w, "Empresa POS no disponible", 503);
  auto control = controlStore(s);
  if (!control || !*control) return jsonError(w, "Servicio de identidad no disponible", 503);
  // The till's API key.
  auto key = base->queryRow(
      "SELECT k.id, k.branch_id, b.name AS branch_name, k.terminal_id FROM api_keys k "
      "JOIN branches b ON b.id = k.branch_id WHERE k.api_key = ? AND k.is_active = 1",
      {pos::huellaSecreto(apiKey)});
  if (apiKey.empty() || !key || !*key) return jsonError(w, "API key inválida", 401);
  const std::int64_t keyID = (**key)["id"].integer(), branchID = (**key)["branch_id"].integer();
  const std::string branchName = (**key)["branch_name"].text();
  // The terminal, bound to the key.
  const std::string terminal = trim(terminalSent);
  if (terminal.empty()) return jsonError(w, "terminal_id requerido", 400);
  if (terminal.size() > 50) return jsonError(w, "terminal_id inválido", 400);
  // A key serves one till: a key bound to another terminal is refused.
  if (!(**key)["terminal_id"].isNull() && (**key)["terminal_id"].text() != terminal)
    return jsonError(w, "La API key pertenece a otro terminal", 403);
  auto user = (*control)->queryRow(
      "SELECT l.user_id, l.username, l.password, u.first_name, u.last_name FROM user_login l "
      "JOIN users u ON u.user_id = l.user_id AND u.status = 1 WHERE l.username = ? AND l.status = 1 "
      "ORDER BY l.id LIMIT 1",
      {username});
  if (!user) return jsonErrorDe(w, user.error(), 500);
  if (!*user) return jsonError(w, kCredencialesInvalidas, 401);
  const auto& u = **user;
  const std::string userID = u["user_id"].text(), storedName = u["username"].text();
  // Check the password.
  auto v = verificarPassword(u["password"].text(), password);
  if (!v.valido) {
    lim.recordFailedAttempt(keyIP);
    lim.recordFailedAttempt(keyUser);
    return jsonError(w, kCredencialesInvalidas, 401);
  }
  if (v.reescribir)
    if (auto st = reescribirPassword(**control, userID, storedName, password); !st)
      KLOG("AVISO: no se pudo actualizar la contraseña POS de {} a bcrypt: {}", storedName, st.error().message());
  // Clear the attempts.
  lim.resetAttempts(keyIP);
  lim.resetAttempts(keyUser);
  // The user needs access to the till.
  auto dep = base->scalar("SELECT COUNT(*) FROM user_department WHERE user_id = ? AND department_id = 4", {userID});
  if (!dep) return jsonError(w, "No se pudo comprobar el acceso al punto de venta", 500);
  if (!*dep || (**dep).integer() == 0) return jsonError(w, "Sin acceso a punto de venta", 403);
  // A new token.
  const std::string token = pos::generatePOSToken();
  if (token.empty()) return jsonError(w, "No se pudo generar una sesión segura", 500);
  // When it starts and expires.
  const auto t = ahora(s);
  const std::string cuando = fechaHoraLocal(t), expira = fechaHoraLocal(t + std::chrono::hours(12));
  // The key is bound to this terminal if it was not yet, and the session
  // is inserted only while the key is still active, with the same branch and
  // terminal, in the same transaction.
  {
    auto tx = base->begin();
    if (!tx) return jsonErrorDe(w, tx.error().withText("Error creando sesión: " + tx.error().message()));
    auto bind = tx->exec("UPDATE api_keys SET terminal_id = ? WHERE id = ? AND terminal_id IS NULL", {terminal, keyID});
    if (!bind) {
      if (db::esViolacionUnica(bind.error()))
        return jsonError(w, "El terminal ya está asociado a otra API key", 409);
      return jsonErrorDe(w, bind.error().withText("Error creando sesión: " + bind.error().message()));
    }
    auto ins = tx->exec(
        "INSERT INTO pos_sessions (token, user_id, terminal_id, branch_id, api_key_id, login_time, expires_at, "
        "is_active, revoked, created_at) SELECT ?, ?, ?, ?, ?, ?, ?, 1, 0, ? FROM DUAL WHERE EXISTS (SELECT 1 FROM "
        "api_keys WHERE id = ? AND is_active = 1 AND branch_id = ? AND terminal_id = ?)",
        {pos::huellaSecreto(token), mustAtoi(userID), terminal, branchID, keyID, cuando, expira, cuando, keyID,
         branchID, terminal});
    if (!ins) return jsonErrorDe(w, ins.error().withText("Error creando sesión: " + ins.error().message()));
    if (ins->rowsAffected != 1) return jsonError(w, "API key revocada durante el inicio de sesión", 401);
    (void)eventoPOS(*tx, terminal, branchID, userID, "login", "Login POS: " + storedName, cuando);
    if (auto st = tx->commit(); !st) return jsonErrorDe(w, st.error().withText("Error creando sesión: " + st.error().message()));
  }
  // Answer with the user's name.
  const std::string first = trim(u["first_name"].text()), last = trim(u["last_name"].text());
  std::string full = trim(first + " " + last);
  if (full.empty()) full = storedName;
  nlohmann::json out;
  out["token"] = token;
  out["expires_at"] = rfc3339Local(expira);
  out["user_id"] = mustAtoi(userID);
  out["username"] = storedName;
  out["fullname"] = full;
  out["first_name"] = u["first_name"].text();
  out["last_name"] = u["last_name"].text();
  out["level"] = nivelParaPOS(**control, userID);
  out["branch_id"] = branchID;
  out["branch_name"] = branchName;
  out["tenant"] = tenant;
  writeJSON(w, out);
}

void handlePOSValidate(Server& s, http::Request& r, http::Response& w) {
  // The token, required.
  const std::string token = trim(r.header("X-POS-Token"));
  if (token.empty()) return jsonError(w, "Token requerido en X-POS-Token", 401);
  db::DB base = posDBFor(s, r);
  if (!base) return jsonError(w, "Empresa POS no disponible", 503);
  // A usable session.
  auto ses = sesionUsable(s, *base, token);
  if (!ses) return jsonErrorDe(w, ses.error(), 500);
  if (!*ses) return jsonError(w, "Token inválido o expirado", 401);
  // The control database.
  auto control = controlStore(s);
  if (!control || !*control) return jsonError(w, "Servicio de identidad no disponible", 503);
  auto activo = usuarioActivo(**control, (*ses)->userID);
  if (!activo) return jsonError(w, "No se pudo comprobar el usuario POS", 500);
  if (!*activo) {
    revocarSesion(*base, (*ses)->id);
    return jsonError(w, "Usuario POS inactivo", 401);
  }
  // The user's name.
  std::string first, last;
  if (auto n = (*control)->queryRow("SELECT first_name, last_name FROM users WHERE user_id = ?", {(*ses)->userID});
      n && *n) {
    first = (**n)["first_name"].text();
    last = (**n)["last_name"].text();
  }
  nlohmann::json out;
  out["valid"] = true;
  out["user_id"] = (*ses)->userID;
  out["first_name"] = first;
  out["last_name"] = last;
  out["level"] = nivelParaPOS(**control, std::to_string(mustAtoi((*ses)->userID)));
  out["terminal_id"] = (*ses)->terminal;
  out["branch_id"] = (*ses)->branch;
  out["expires_at"] = rfc3339Local((*ses)->expiresAt);
  writeJSON(w, out);
}

void handlePOSLogout(Server& s, http::Request& r, http::Response& w) {
  // 1. The token, required.
  const std::string token = trim(r.header("X-POS-Token"));
  if (token.empty()) return jsonError(w, "Token requerido", 401);
  db::DB base = posDBFor(s, r);
  if (!base) return jsonError(w, "Empresa POS no disponible", 503);
  // 2. Its active session.
  auto row = base->queryRow(
      "SELECT id, user_id, terminal_id FROM pos_sessions WHERE token = ? AND is_active = 1 AND "
      "COALESCE(revoked, 0) = 0",
      {pos::huellaSecreto(token)});
  if (row && *row) {
    const std::string cuando = now(s);
    auto up = base->exec(
        "UPDATE pos_sessions SET is_active = 0, revoked = 1, logout_time = ? WHERE id = ? AND is_active = 1",
        {cuando, (**row)["id"].integer()});
    if (!up) return jsonError(w, "No se pudo cerrar la sesión POS", 500);
    if (up->rowsAffected == 1)
      (void)eventoPOS(*base, (**row)["terminal_id"].text(), std::nullopt, (**row)["user_id"].text(), "logout",
                      "Logout POS", cuando);
  }
  // 3. Answer.
  writeJSON(w, nlohmann::json{{"status", "logged_out"}});
}

void handlePOSAutorizaSupervisor(Server& s, http::Request& r, http::Response& w) {
  // 1. Read the body.
  if (r.method() != "POST") return jsonError(w, "Method not allowed", 405);
  auto body = objetoJSON(r);
  if (!body) return jsonError(w, "Datos inválidos", 400);
  CamposJSON c{*body};
  const std::string barcode = c.texto("barcode"), password = c.texto("password"), reason = c.texto("reason"),
                    authType = c.texto("auth_type");
  if (c.malo) return jsonError(w, "Datos inválidos", 400);
  if (barcode.size() > 100 || password.size() > kMaxCampo || reason.size() > 1000 || authType.size() > 30)
    return jsonError(w, "Datos inválidos", 400);
  // 2. Refuse too many attempts from the address.
  const std::string keyIP = "pos:sup:ip:" + clientIP(&r);
  auto& lim = rateLimiter(s);
  if (lim.checkRateLimit(keyIP)) return jsonError(w, kDemasiadosIntentosPOS, 429);
  // 3. Code and password, required.
  if (barcode.empty()) return jsonError(w, "Código de barra del supervisor requerido", 401);
  if (password.empty()) return jsonError(w, "Contraseña del supervisor requerida", 401);
  // 4. The databases.
  db::DB base = posDBFor(s, r);
  if (!base) return jsonError(w, "Empresa POS no disponible", 503);
  auto control = controlStore(s);
  if (!control || !*control) return jsonError(w, "Servicio de identidad no disponible", 503);
  // 5. Refuse too many attempts with the code.
  const std::string keyCode = "pos:sup:code:" + lowerAscii(trim(barcode));
  if (lim.checkRateLimit(keyCode)) return jsonError(w, "Demasiados intentos con este carnet. Espere unos minutos.", 429);
  const auto fallo = [&](std::string_view msg) {
    lim.recordFailedAttempt(keyIP);
    lim.recordFailedAttempt(keyCode);
    jsonError(w, msg, 401);
  };
  // 6. The supervisor.
  auto sup = (*control)->queryRow(
      "SELECT u.user_id, l.username, l.password, u.first_name, u.last_name FROM users u "
      "JOIN user_login l ON l.user_id = u.user_id AND l.status = 1 "
      "WHERE u.status = 1 AND (u.employee_code = ? OR u.barcode = ?) ORDER BY u.id LIMIT 1",
      {barcode, barcode});
  if (!sup || !*sup) return fallo("Código de supervisor no válido");
  const auto& f = **sup;
  const std::string supID = f["user_id"].text();
  // 7. A supervisor's level.
  const std::string nivel = nivelParaPOS(**control, supID);
  if (nivel != "admin" && nivel != "manager" && nivel != "master") return fallo("El código no pertenece a un supervisor");
  // 8. Check the password.
  auto v = verificarPassword(f["password"].text(), password);
  if (!v.valido) return fallo("Contraseña de supervisor incorrecta");
  if (v.reescribir)
    if (auto st = reescribirPassword(**control, supID, f["username"].text(), password); !st)
      KLOG("AVISO: no se pudo subir a bcrypt la clave del supervisor {}: {}", mustAtoi(supID), st.error().message());
  // 9. Clear the attempts and record the authorisation.
  lim.resetAttempts(keyIP);
  lim.resetAttempts(keyCode);
  const std::string motivo = trim(reason).empty() ? authType : std::string(trim(reason));
  (void)base->exec(
      "INSERT INTO pos_supervisor_auth (session_id, supervisor_id, auth_type, auth_time, reason, barcode) "
      "VALUES (0, ?, ?, ?, ?, ?)",
      {supID, authType, now(s), motivo, barcode});
  // 10. Answer.
  nlohmann::json out;
  out["authorized"] = true;
  out["supervisor_id"] = mustAtoi(supID);
  out["supervisor_name"] = f["first_name"].text() + " " + f["last_name"].text();
  writeJSON(w, out);
}

}  // namespace

void posAPICheckout(Server& s, http::Request& r, http::Response& w);
void posAPIProducts(Server& s, http::Request& r, http::Response& w);
void posAPIShiftStatus(Server& s, http::Request& r, http::Response& w);
void posAPIShiftOpen(Server& s, http::Request& r, http::Response& w);
void posAPIShiftClose(Server& s, http::Request& r, http::Response& w);
void posAPIRecipt(Server& s, http::Request& r, http::Response& w);
void posAPIInvoice(Server& s, http::Request& r, http::Response& w);

void registerPOSAPIRoutes(Server& s) {
  estadoPOS(s);
  // Login and supervisor check the method themselves (405 for any other);
  // validation and logout answer every method.
  ruta(s, "/api/pos/auth/login", handlePOSLogin);
  ruta(s, "/api/pos/auth/validate", handlePOSValidate);
  ruta(s, "/api/pos/auth/logout", handlePOSLogout);
  ruta(s, "/api/pos/auth/supervisor", handlePOSAutorizaSupervisor);
  rutaConGuardia(s, "POST /api/pos/checkout", posAPICheckout);
  rutaConGuardia(s, "GET /api/pos/catalog", posAPIProducts);
  rutaConGuardia(s, "POST /api/pos/shift/open", posAPIShiftOpen);
  rutaConGuardia(s, "POST /api/pos/shift/close", posAPIShiftClose);
  rutaConGuardia(s, "GET /api/pos/shift/status", posAPIShiftStatus);
  rutaConGuardia(s, "GET /api/pos/receipt/{invoice_id}", posAPIRecipt);
  rutaConGuardia(s, "GET /api/pos/invoice/{invoice_id}", posAPIInvoice);
}

}  // namespace kovra::web
