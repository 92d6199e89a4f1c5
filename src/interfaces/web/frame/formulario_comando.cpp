#include "interfaces/web/frame/formulario_comando.h"

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/text.h"
#include "lib/core/utf8.h"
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

namespace {

// One string as the value model's dump writes it (UTF-8 kept, the quote,
// the backslash and control characters escaped, those without a short form
// as \u00xx): the caller has checked the text is UTF-8.
void textoComoElVolcado(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t desde = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + desde, i - desde);
    desde = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.data() + desde, s.size() - desde);
  out += '"';
}

// The value model's own dump: for text that is not UTF-8, whose bytes it
// replaces.
std::string volcadoConReemplazo(const FormularioComando& p) {
  nlohmann::ordered_json form = nlohmann::ordered_json::object();
  for (const auto& [k, vs] : p.Form.map()) form[k] = vs;
  nlohmann::ordered_json j;
  j["Tenant"] = p.Tenant;
  j["UserID"] = p.UserID;
  j["UserLevel"] = p.UserLevel;
  j["CreateBy"] = p.CreateBy;
  j["IP"] = p.IP;
  j["Form"] = std::move(form);
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string formularioComandoJSON(const FormularioComando& p) {
  // Written straight out, with the bytes the value model's dump gives (a
  // save's form has some sixty fields: building the tree and dumping it
  // cost more than the rest of the request's frame).
  const std::string_view cabecera[] = {p.Tenant, p.UserID, p.UserLevel, p.CreateBy, p.IP};
  std::size_t largo = 80;
  for (auto t : cabecera) {
    if (!esUtf8Valido(t)) return volcadoConReemplazo(p);
    largo += t.size();
  }
  for (const auto& [k, vs] : p.Form.map()) {
    if (!esUtf8Valido(k)) return volcadoConReemplazo(p);
    largo += k.size() + 6;
    for (const auto& v : vs) {
      // The frame refuses form text that is not UTF-8 before any handler
      // runs; a caller that builds a form itself gets the dump's
      // replacement characters.
      if (!esUtf8Valido(v)) return volcadoConReemplazo(p);
      largo += v.size() + 3;
    }
  }
  std::string out;
  out.reserve(largo + largo / 8);
  static constexpr const char* kClaves[] = {"{\"Tenant\":", ",\"UserID\":", ",\"UserLevel\":", ",\"CreateBy\":",
                                            ",\"IP\":"};
  for (std::size_t i = 0; i < 5; ++i) {
    out += kClaves[i];
    textoComoElVolcado(out, cabecera[i]);
  }
  out += ",\"Form\":{";
  bool primero = true;
  for (const auto& [k, vs] : p.Form.map()) {
    if (!primero) out += ',';
    primero = false;
    textoComoElVolcado(out, k);
    out += ":[";
    for (std::size_t i = 0; i < vs.size(); ++i) {
      if (i > 0) out += ',';
      textoComoElVolcado(out, vs[i]);
    }
    out += ']';
  }
  out += "}}";
  return out;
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
