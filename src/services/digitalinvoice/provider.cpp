#include "services/digitalinvoice/provider.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include <fmt/chrono.h>
#include <nlohmann/json.hpp>

#include "lib/core/text.h"
#include "services/digitalinvoice/cgimprenta.h"
#include "services/digitalinvoice/comun.h"
#include "services/digitalinvoice/thka.h"
#include "services/digitalinvoice/unidigital.h"

namespace kovra::digitalinvoice {

using nlohmann::json;

std::chrono::milliseconds Contexto::restante(std::chrono::milliseconds tope) const {
  if (limite == std::chrono::steady_clock::time_point::max()) return tope;
  const auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
  if (queda.count() <= 0) return std::chrono::milliseconds(0);
  return std::min(queda, tope);
}

json configAJSON(const ProviderConfig& c) {
  return json{{"code", c.Code},
              {"name", c.Name},
              {"enabled", c.Enabled},
              {"base_url", c.BaseURL},
              {"bearer_token", c.BearerToken},
              {"user_name", c.UserName},
              {"user_password", c.UserPassword},
              {"serie_id", c.SerieStrongID},
              {"numero_serie", c.NumeroSerie},
              {"sucursal_id", c.SucursalID}};
}

ProviderConfig configDeJSON(const json& j) {
  ProviderConfig c;
  if (!j.is_object()) return c;
  c.Code = textoCI(j, "code");
  c.Name = textoCI(j, "name");
  c.Enabled = flagCI(j, "enabled");
  c.BaseURL = textoCI(j, "base_url");
  c.BearerToken = textoCI(j, "bearer_token");
  c.UserName = textoCI(j, "user_name");
  c.UserPassword = textoCI(j, "user_password");
  c.SerieStrongID = textoCI(j, "serie_id");
  c.NumeroSerie = textoCI(j, "numero_serie");
  c.SucursalID = textoCI(j, "sucursal_id");
  return c;
}

std::string rfc3339(Instante t) {
  if (t == Instante{}) return "0001-01-01T00:00:00Z";
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(t)));
}

// A refusal is recognisable after any wrap by its validation kind; shown to
// a person (a failed connection test at activation) it is a refusal of what
// they asked, answered 400.
Error rechazo(std::string mensaje) { return validationError(std::move(mensaje)); }
bool esRechazo(const Error& e) { return is(e, ErrorKind::Validation); }

Result<std::unique_ptr<DigitalInvoiceProvider>> NuevoProveedorActivo(std::string_view code, const ProviderConfig& cfg,
                                                                      const Red& red) {
  if (code == "unidigital") return nuevoUnidigital(cfg, red);
  if (code == "thka") {
    if (trim(cfg.BaseURL).empty()) return fail("falta la URL base de The Factory HKA");
    return nuevoThka(cfg, red);
  }
  if (code == "cgimprenta") {
    if (trim(cfg.BaseURL).empty()) return fail("falta la URL base de CG Imprenta Digital");
    return nuevoCGImprenta(cfg, red);
  }
  return failf("proveedor de facturación digital no soportado: {}", code);
}

// ------------------------------------------------------------------ registry

namespace {

struct Registro {
  std::shared_mutex mu;
  std::map<std::string, std::shared_ptr<DigitalInvoiceProvider>, std::less<>> mapa;
};
Registro& registro() {
  static Registro r;
  return r;
}

}  // namespace

void RegistrarPorTenant(const std::string& empresa, std::shared_ptr<DigitalInvoiceProvider> p) {
  std::unique_lock lk(registro().mu);
  registro().mapa[empresa] = std::move(p);
}

void DesactivarProveedorPorTenant(const std::string& empresa, std::string_view codigo) {
  std::unique_lock lk(registro().mu);
  auto it = registro().mapa.find(empresa);
  if (it != registro().mapa.end() && it->second && it->second->Codigo() == codigo) registro().mapa.erase(it);
}

std::string codigoRegistrado(const std::string& empresa) {
  std::shared_lock lk(registro().mu);
  auto it = registro().mapa.find(empresa);
  return (it != registro().mapa.end() && it->second) ? it->second->Codigo() : std::string();
}

// ------------------------------------------------------------------ client

HTTPClient::HTTPClient(std::string baseURL, std::string bearerToken, Red red, std::chrono::milliseconds limite)
    : baseURL_(std::move(baseURL)), bearerToken_(std::move(bearerToken)), red_(std::move(red)), limite_(limite) {}

Result<RespuestaHTTP> HTTPClient::Do(const Contexto& ctx, std::string_view metodo, std::string_view path,
                                     const json* cuerpo) const {
  // 1. The body as text.
  std::optional<std::string> bytes;
  if (cuerpo) {
    try {
      bytes = cuerpo->dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const std::exception& e) {
      return std::unexpected(Error(e.what()).wrapped("error marshalizando body: "));
    }
  }
  // 2-6. Plain concatenation (the printers' paths begin with "/"), the JSON
  // headers and the token; the reply whatever its status.
  auto res = intercambio(ctx, red_, red_.maxRespuesta, baseURL_, metodo, path, bytes ? &*bytes : nullptr,
                         bearerToken_, limite_);
  if (!res) return wrap(res.error(), "error en request: ");
  return res;
}

// ------------------------------------------------------------------ replies

const json* campoCI(const json& obj, std::string_view clave) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(std::string(clave)); it != obj.end()) return &*it;
  const std::string buscada = lowerAscii(clave);
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (lowerAscii(it.key()) == buscada) return &it.value();
  return nullptr;
}

std::string textoCI(const json& obj, std::string_view clave) {
  const json* v = campoCI(obj, clave);
  return (v && v->is_string()) ? v->get<std::string>() : std::string();
}

double numeroCI(const json& obj, std::string_view clave) {
  const json* v = campoCI(obj, clave);
  return (v && v->is_number()) ? v->get<double>() : 0;
}

bool flagCI(const json& obj, std::string_view clave) {
  const json* v = campoCI(obj, clave);
  return v && v->is_boolean() && v->get<bool>();
}

}  // namespace kovra::digitalinvoice
