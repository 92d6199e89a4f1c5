#include "interfaces/web/frame/formulario_comando.h"

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/text.h"
#include "lib/json/json.h"

namespace kovra::web {

FormularioComando formularioDeSolicitud(Server& s, http::Request& r) {
  return formularioDeSolicitud(s, r, sessionFromRequest(s, r).get(), r.form());
}

FormularioComando formularioDeSolicitud(Server& s, const http::Request& r, const SessionData* sess,
                                        http::Values form) {
  FormularioComando p;
  p.Form = std::move(form);
  p.Tenant = tenantOf(s, r);
  p.UserID = sess && !sess->UserID.empty() ? sess->UserID : "1";
  if (sess) {
    p.UserLevel = sess->UserLevel;
    p.CreateBy = sess->Username;
  }
  p.IP = clientIP(&r);
  return p;
}

std::string formularioComandoJSON(const FormularioComando& p) {
  nlohmann::ordered_json form = nlohmann::ordered_json::object();
  for (const auto& [k, vs] : p.Form.map()) form[k] = vs;
  nlohmann::ordered_json j;
  j["Tenant"] = p.Tenant;
  j["UserID"] = p.UserID;
  j["UserLevel"] = p.UserLevel;
  j["CreateBy"] = p.CreateBy;
  j["IP"] = p.IP;
  j["Form"] = std::move(form);
  // The frame refuses form text that is not UTF-8 before any handler runs;
  // replacing keeps the dump total for callers that build forms themselves.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<FormularioComando> leerFormularioComando(std::string_view json, std::string_view que) {
  const std::string prefijo = "parámetros " + std::string(que);
  // Read back from the journal: the wire's nesting limit applies.
  auto leido = kovra::json::parse(json);
  if (!leido) return std::unexpected(Error(prefijo + ": " + leido.error().message()));
  const nlohmann::json& j = *leido;
  if (!j.is_object()) return std::unexpected(Error(prefijo + ": no es un objeto JSON"));
  FormularioComando p;
  const auto texto = [&](const char* k) {
    auto it = j.find(k);
    return (it != j.end() && it->is_string()) ? it->get<std::string>() : std::string();
  };
  p.Tenant = texto("Tenant");
  p.UserID = texto("UserID");
  p.UserLevel = texto("UserLevel");
  p.CreateBy = texto("CreateBy");
  p.IP = texto("IP");
  auto f = j.find("Form");
  if (f != j.end() && f->is_object())
    for (const auto& [k, vs] : f->items()) {
      if (!vs.is_array()) return std::unexpected(Error(prefijo + ": el valor de " + k + " no es una lista"));
      for (const auto& v : vs)
        if (v.is_string()) p.Form.add(k, v.get<std::string>());
    }
  return p;
}

std::string mensajeJSONError(std::string_view body) {
  auto j = kovra::json::parseOrDiscarded(body);
  if (j.is_object()) {
    auto it = j.find("error");
    if (it != j.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  }
  return trim(body);
}

}  // namespace kovra::web
