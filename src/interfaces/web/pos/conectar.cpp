// The till pairing wizard (/pos/connect, master users only by the frame's
// permission layer): it shows the address the tills reach this server at,
// lists the tills already paired, and pairs a new one by issuing an API key
// in a branch found or created by name, handing the till its configuration
// file (.env).
//
// Keys are kept only as their digest (as every till key of the system), so
// the file that carries a key can be given only when the key is issued: the
// save answers it with the key, and the page saves it as ".env". A later
// download of a paired till's file carries every setting but the key; a
// lost key is replaced by a new one from the till administration.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/middleware.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/pos/comun.h"
#include "interfaces/web/pos/pos.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::web {

using pos::slugSucursal;

std::string ipLAN() {
  ifaddrs* lista = nullptr;
  if (getifaddrs(&lista) != 0) return "127.0.0.1";
  std::string elegida;
  for (ifaddrs* i = lista; i != nullptr && elegida.empty(); i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    char buf[INET6_ADDRSTRLEN] = {};
    std::string ip;
    if (i->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf);
      ip = buf;
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* a6 = &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr;
      if (!IN6_IS_ADDR_V4MAPPED(a6)) continue;
      inet_ntop(AF_INET, &a6->s6_addr[12], buf, sizeof buf);
      ip = buf;
    } else {
      continue;
    }
    if (ip.starts_with("127.")) continue;
    if (isLAN(ip)) elegida = ip;
  }
  freeifaddrs(lista);
  return elegida.empty() ? std::string("127.0.0.1") : elegida;
}

namespace {

std::string posServerURL(Server& s) {
  std::string puerto = trim(s.config.ServerPort);
  if (puerto.empty()) puerto = "8080";
  return "http://" + ipLAN() + ":" + puerto;
}

Result<std::pair<std::int64_t, std::string>> asegurarSucursal(db::Executor& q, std::string_view nombreDado) {
  std::string nombre = trim(nombreDado);
  if (nombre.empty()) nombre = "Casa central";
  const std::string code = slugSucursal(nombre);
  ASSIGN_OR_RETURN(auto f, q.scalar("SELECT id FROM branches WHERE name = ? ORDER BY id LIMIT 1", {nombre}));
  if (f) return std::pair{f->integer(), nombre};
  ASSIGN_OR_RETURN(f, q.scalar("SELECT id FROM branches WHERE code = ? ORDER BY id LIMIT 1", {code}));
  if (f) return std::pair{f->integer(), nombre};
  ASSIGN_OR_RETURN(auto ins, q.exec("INSERT INTO branches (company_id, code, name, is_active) VALUES (1, ?, ?, 1)",
                                    {code, nombre}));
  return std::pair{ins.lastInsertId, nombre};
}

// The configuration file of a till. Without `clave` (a later download: keys
// are kept only as their digest) the file says so where the key would go,
// instead of carrying an empty key the till would fail with.
std::string archivoEnv(Server& s, std::string_view nombre, std::string_view clave, std::int64_t branch,
                       std::string_view branchName) {
  const std::string lineaClave =
      clave.empty()
          ? std::string("# POS_API_KEY: la clave de la caja solo se muestra una vez, en el archivo que se descarga al\n"
                        "# crearla. Copie aquí la línea POS_API_KEY=... de ese archivo o genere una clave nueva para\n"
                        "# esta caja en la administración de cajas; sin ella la caja no podrá conectarse.\n")
          : fmt::format("POS_API_KEY={}\n", clave);
  return fmt::format(
      "# Configuración generada por Kovra2 para la caja {}.\n"
      "# Copiá este archivo como .env junto al ejecutable del POS.\n"
      "POS_TENANT=default\n"
      "POS_TERMINAL_ID={}\n"
      "POS_SERVER_URL={}\n"
      "{}"
      "POS_BRANCH_ID={}\n"
      "POS_BRANCH_NAME={}\n"
      "POS_OFFLINE_ALLOWED=true\n"
      "POS_SYNC_INTERVAL=30\n"
      "POS_FISCAL_ENABLED=false\n",
      nombre, slugSucursal(nombre), posServerURL(s), lineaClave, branch, branchName);
}

// A text a line of the file carries: valid UTF-8, at most 100 characters,
// one line (a line break would add a setting of its own to the file).
Status textoDeUnaLinea(std::string_view campo, std::string_view t) {
  TRY_VOID(textoDeFormulario(campo, t, 100));
  if (t.find_first_of("\r\n") != std::string_view::npos)
    return std::unexpected(validationError(fmt::format("El campo {} no puede tener saltos de línea", campo), 400));
  return {};
}

void posConnectForm(Server& s, http::Request& r, http::Response& w) {
  nlohmann::json cajas = nlohmann::json::array();
  auto filas = baseRequerida(s, r)->query(
      "SELECT k.id, k.branch_id, COALESCE(b.name, '') AS branch_name, k.key_hint, k.name, "
      "CAST(k.last_used_at AS TEXT) AS last_used_at, CAST(k.created_at AS TEXT) AS created_at, k.is_active "
      "FROM api_keys k LEFT JOIN branches b ON b.id = k.branch_id ORDER BY k.id");
  if (filas)
    for (const auto& f : *filas)
      cajas.push_back({{"ID", f["id"].integer()},
                       {"BranchID", f["branch_id"].integer()},
                       {"BranchName", f["branch_name"].text()},
                       {"APIKey", f["key_hint"].text()},
                       {"Name", f["name"].text()},
                       {"LastUsed", f["last_used_at"].isNull() ? std::string() : f["last_used_at"].text()},
                       {"CreatedAt", f["created_at"].isNull() ? std::string() : f["created_at"].text()},
                       {"Activa", f["is_active"].integer() == 1}});
  render(s, w, r, "pos_connect.html",
         nlohmann::json{{"Title", "Conectar cajas"}, {"Cajas", cajas}, {"ServerURL", posServerURL(s)}});
}

void posConnectSave(Server& s, http::Request& r, http::Response& w) {
  // 1. Read the form.
  if (auto st = r.parseForm(); !st) return jsonError(w, "Formulario inválido", 400);
  // 2. The till's name, required.
  const std::string nombre = trim(r.formValue("name"));
  if (nombre.empty()) return jsonError(w, "El nombre de la caja es obligatorio", 400);
  std::string sucursal = trim(r.formValue("branch_name"));
  if (auto st = textoDeUnaLinea("name", nombre); !st) return jsonErrorDe(w, st.error(), 400);
  if (auto st = textoDeUnaLinea("branch_name", sucursal); !st) return jsonErrorDe(w, st.error(), 400);
  // The till's terminal id is the slug of its name, and a terminal id
  // names one till: its sales are told apart by terminal and sale id, so
  // two tills under one id would have the second one's sales answered as
  // the first one's. A name whose slug another till already has is refused.
  const std::string terminal = slugSucursal(nombre);
  {
    auto otras = baseRequerida(s, r)->query("SELECT name, terminal_id FROM api_keys");
    if (!otras) return jsonErrorDe(w, otras.error(), 500);
    for (const auto& f : *otras)
      if (slugSucursal(f["name"].text()) == terminal || (!f["terminal_id"].isNull() && f["terminal_id"].text() == terminal))
        return jsonError(w, fmt::format("Ya hay una caja con el identificador {}: use otro nombre", terminal), 409);
  }
  // 4 The key first: without one nothing is written.
  const std::string clave = pos::generateAPIKey();
  if (clave.empty()) return jsonError(w, "No se pudo generar la clave de la caja", 500);
  // 5. Who creates it.
  auto sess = sessionFromRequest(s, r);
  db::Value creador;
  if (sess)
    if (auto n = mustAtoi(sess->UserID); n > 0) creador = n;
  // 3, 6 Branch and key together.
  auto tx = baseRequerida(s, r).begin();
  if (!tx) return jsonErrorDe(w, tx.error(), 500);
  auto suc = asegurarSucursal(*tx, sucursal);
  if (!suc) return jsonErrorDe(w, suc.error().withText("No se pudo preparar la sucursal: " + suc.error().message()));
  auto ins = tx->exec(
      "INSERT INTO api_keys (branch_id, api_key, key_hint, name, description, is_active, created_by) VALUES (?, ?, "
      "?, ?, 'Caja conectada desde el asistente', 1, ?)",
      {suc->first, pos::huellaSecreto(clave), pos::pistaDeClave(clave), nombre, creador});
  if (!ins) return jsonErrorDe(w, ins.error().withText("No se pudo crear la clave: " + ins.error().message()));
  if (auto st = tx->commit(); !st) return jsonErrorDe(w, st.error().withText("No se pudo crear la clave: " + st.error().message()));
  KLOG("caja {} conectada desde el asistente en la sucursal {}", quote(nombre), suc->first);
  // 7. Answer with the key, shown once.
  nlohmann::ordered_json out;
  out["status"] = "success";
  out["id"] = ins->lastInsertId;
  out["api_key"] = clave;
  out["branch"] = suc->second;
  out["server"] = posServerURL(s);
  out["msg"] = "Caja creada. Descarga el archivo de configuración para el POS.";
  out["redirect"] = "/pos/connect";
  out["env"] = archivoEnv(s, nombre, clave, suc->first, suc->second);
  writeJSON(w, out);
}

void posConnectEnv(Server& s, http::Request& r, http::Response& w) {
  // 1. The till's id.
  const std::int64_t id = mustAtoi(r.pathValue("id"));
  if (id <= 0 || trim(r.pathValue("id")) != std::to_string(id)) return jsonError(w, "Caja inválida", 400);
  // 2. The till and its branch.
  auto f = baseRequerida(s, r)->queryRow(
      "SELECT k.name, k.branch_id, COALESCE(b.name, '') AS branch_name FROM api_keys k LEFT JOIN branches b ON "
      "b.id = k.branch_id WHERE k.id = ?",
      {id});
  if (!f) return jsonErrorDe(w, f.error(), 500);
  if (!*f) return jsonError(w, "No se encontró la caja", 404);
  // 3, 4 Every setting but the key, which is not kept in the clear.
  w.headers().set("Content-Type", "text/plain; charset=utf-8");
  ponerDisposicion(w, ".env");
  (void)w.write(archivoEnv(s, (**f)["name"].text(), "", (**f)["branch_id"].integer(), (**f)["branch_name"].text()));
}

}  // namespace

void registerPOSConnectRoutes(Server& s) {
  ruta(s, "GET /pos/connect", posConnectForm);
  ruta(s, "POST /pos/connect/save", posConnectSave);
  ruta(s, "GET /pos/connect/env/{id}", posConnectEnv);
}

}  // namespace kovra::web
