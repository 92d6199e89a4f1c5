#include "interfaces/web/frame/peticion_interna.h"

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/core/text.h"
#include "lib/http/response.h"
#include "lib/json/json.h"

namespace kovra::web {

http::Request peticionInterna(Server& s, std::shared_ptr<const SessionData> sess, const http::Values& form) {
  // 1-2
  http::Request req("POST", "/", form.encode());
  req.headers().set("Content-Type", "application/x-www-form-urlencoded");
  // 3. The session's company, else the active one.
  std::string empresa = sess ? sess->TenantCode : std::string();
  if (empresa.empty()) empresa = activeTenantCode(s);
  // 4. Its database and scope.
  db::DB base = dbForTenant(s, empresa);
  if (!base) base = s.db;
  setScope(req, scope{empresa, base, settingsOfTenant(s, empresa), std::move(sess)});
  return req;
}

RespuestaInterna respuestaDeHandler(Server& s, std::shared_ptr<const SessionData> sess, const http::Values& form,
                                    const http::Handler& handler) {
  // 1-2
  http::ResponseRecorder rec;
  http::Request req = peticionInterna(s, std::move(sess), form);
  handler(req, rec);
  // 3-4
  RespuestaInterna out;
  out.status = rec.status();
  out.text = trim(rec.body());
  auto j = kovra::json::parseOrDiscarded(out.text);
  if (j.is_object()) out.answer = std::move(j);
  return out;
}

std::string mensajeDeError(const std::optional<nlohmann::json>& answer, std::string_view text) {
  auto texto = [&](const char* k) -> std::string {
    if (!answer) return "";
    auto it = answer->find(k);
    if (it == answer->end() || !it->is_string()) return "";
    const std::string v = it->get<std::string>();
    return trim(v).empty() ? "" : v;
  };
  if (auto e = texto("error"); !e.empty()) return e;
  if (auto m = texto("msg"); !m.empty()) return m;
  if (!text.empty()) return std::string(text);
  return "la operación no se pudo completar";
}

}  // namespace kovra::web
