// The payroll run's writes go through the company's single writer: the HR
// pages' "Calcular corrida", "Publicar" and "Cancelar" and the run service
// submit a typed command ("rrhh.corrida.calcular", "rrhh.corrida.publicar",
// "rrhh.corrida.cancelar") and wait for it. The orchestrator journals and
// syncs each command before it runs it, replays it after a crash and answers
// a repeated key with the first answer, so a run acknowledged is on disk and
// a double click publishes once. The executors call the one contract of
// hr.h inside the command's transaction; the parameters carry who acts and
// the server's time of the request, so a replay writes what the first run
// would have written.
#include "interfaces/web/hr/hr_interno.h"

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/unavez.h"
#include "interfaces/web/hr/hr.h"
#include "lib/core/hash.h"
#include "lib/core/text.h"
#include "lib/json/json.h"

namespace kovra::web {

using nlohmann::json;

namespace {

// The parameters as the journal keeps them, read back with the wire
// parser's depth limit; a member missing or of another type is unreadable.
Result<json> leerParametros(const orchestrator::Entrada& e, std::initializer_list<const char*> textos,
                            std::initializer_list<const char*> enteros) {
  json p = kovra::json::parseOrDiscarded(e.Parametros);
  const Error ilegible("parámetros de la corrida de nómina ilegibles");
  if (!p.is_object()) return std::unexpected(ilegible);
  for (const char* k : textos)
    if (!p.contains(k) || !p[k].is_string()) return std::unexpected(ilegible);
  for (const char* k : enteros)
    if (!p.contains(k) || !p[k].is_number_integer()) return std::unexpected(ilegible);
  return p;
}

// The computed run as the command keeps it, for a repeat.
json corridaCalculadaJSON(const CorridaCalculada& c) {
  return json{{"run_id", c.ID},
              {"employee_count", c.Empleados},
              {"total_gross", c.Bruto},
              {"total_deductions", c.Deducciones},
              {"total_net", c.Neto},
              {"total_employer", c.Patronal},
              {"tax_rate_version", c.Huella},
              {"unverified_rates", tasasSinVerificarJSON(c.SinVerificar)}};
}

// A kept reply read back (a repeat, kept by this build or an earlier one):
// the run the first computation wrote, `id`.
CorridaCalculada corridaCalculadaDe(std::string_view salida, std::int64_t id) {
  const json j = kovra::json::parseOrDiscarded(salida);
  CorridaCalculada c;
  c.ID = id;
  if (!j.is_object()) return c;
  auto num = [&](const char* k) { return j.contains(k) && j[k].is_number() ? j[k].get<double>() : 0.0; };
  auto texto = [](const json& o, const char* k) {
    return o.contains(k) && o[k].is_string() ? o[k].get<std::string>() : std::string();
  };
  c.Empleados = static_cast<std::int64_t>(num("employee_count"));
  c.Bruto = num("total_gross");
  c.Deducciones = num("total_deductions");
  c.Neto = num("total_net");
  c.Patronal = num("total_employer");
  c.Huella = texto(j, "tax_rate_version");
  if (j.contains("unverified_rates") && j["unverified_rates"].is_array())
    for (const auto& t : j["unverified_rates"]) {
      if (!t.is_object()) continue;
      TaxRate r;
      r.Code = texto(t, "code");
      r.Label = texto(t, "label");
      r.RatePct = t.contains("rate_pct") && t["rate_pct"].is_number() ? t["rate_pct"].get<double>() : 0.0;
      r.LegalCitation = texto(t, "legal_citation");
      c.SinVerificar.push_back(std::move(r));
    }
  return c;
}

Result<orchestrator::SalidaEjecutor> ejecutarCalcular(db::Tx& tx, const orchestrator::Entrada& e) {
  ASSIGN_OR_RETURN(const json p, leerParametros(e, {"desde", "hasta", "frecuencia", "usuario", "ahora"}, {}));
  PedidoCorrida pd;
  pd.Desde = p["desde"].get<std::string>();
  pd.Hasta = p["hasta"].get<std::string>();
  pd.Frecuencia = p["frecuencia"].get<std::string>();
  pd.Usuario = p["usuario"].get<std::string>();
  pd.Ahora = p["ahora"].get<std::string>();
  if (p.contains("empleados") && p["empleados"].is_array())
    for (const auto& id : p["empleados"])
      if (id.is_number_integer()) pd.Empleados.push_back(id.get<std::int64_t>());
  ASSIGN_OR_RETURN(CorridaCalculada c, calcularCorridaTx(tx, pd));
  std::string salida = corridaCalculadaJSON(c).dump();
  const std::int64_t id = c.ID;
  devolver(e, std::move(c));
  return orchestrator::SalidaEjecutor{id, std::move(salida)};
}

Result<orchestrator::SalidaEjecutor> ejecutarPublicar(db::Tx& tx, const orchestrator::Entrada& e) {
  ASSIGN_OR_RETURN(const json p, leerParametros(e, {"usuario", "ahora"}, {"id"}));
  PublicacionCorrida pub;
  pub.Usuario = p["usuario"].get<std::string>();
  pub.Ahora = p["ahora"].get<std::string>();
  if (p.contains("banco") && p["banco"].is_string()) pub.Banco = p["banco"].get<std::string>();
  const std::int64_t id = p["id"].get<std::int64_t>();
  TRY_VOID(publicarCorridaTx(tx, id, pub));
  return orchestrator::SalidaEjecutor{id, json{{"run_id", id}, {"banco", pub.Banco}}.dump()};
}

Result<orchestrator::SalidaEjecutor> ejecutarCancelar(db::Tx& tx, const orchestrator::Entrada& e) {
  ASSIGN_OR_RETURN(const json p, leerParametros(e, {"usuario"}, {"id"}));
  const std::int64_t id = p["id"].get<std::int64_t>();
  TRY_VOID(cancelarCorridaTx(tx, id, p["usuario"].get<std::string>()));
  return orchestrator::SalidaEjecutor{id, json{{"run_id", id}}.dump()};
}

}  // namespace

json tasasSinVerificarJSON(const std::vector<TaxRate>& tasas) {
  json sv = json::array();
  for (const auto& t : tasas)
    sv.push_back({{"code", t.Code}, {"label", t.Label}, {"rate_pct", t.RatePct}, {"legal_citation", t.LegalCitation}});
  return sv;
}

std::string claveDeNomina(Server& s, http::Request& r, std::string_view prefijo, std::string_view estado) {
  auto sess = sessionFromRequest(s, r);
  const std::string usuario = sess ? sess->UserID : std::string();
  // 1. The caller's Idempotency-Key (an API client).
  if (auto k = claveDeIdempotencia(r, fmt::format("{}.idem:", prefijo), usuario)) return *k;
  // 2. The page's one-time value: a retried submission is the same one.
  if (auto k = claveUnaVez(prefijo, usuario, r.form()); !k.empty()) return k;
  // 3. A run's state before the act: two clicks on the same draft are one
  //    publication, a second one after a cancel is a new act.
  if (!estado.empty()) return fmt::format("{}:{}", prefijo, sha256Hex(fmt::format("{}|{}", usuario, estado)));
  // 4. Otherwise every submission is its own.
  return fmt::format("{}:{}", prefijo, randomHex(16));
}

Result<orchestrator::Resultado> escribirNomina(Server& s, http::Request& r, std::string_view comando,
                                               const json& params, std::string clave, std::string_view accion,
                                               std::string registro, std::any envio) {
  auto sc = scopeOf(r);
  orchestrator::Entrada e;
  e.Empresa = (sc && !sc->tenant.empty()) ? sc->tenant : "default";
  e.Tabla = "hr_payroll_run";
  e.Modulo = "rrhh";
  e.Accion = std::string(accion);
  e.RegistroID = std::move(registro);
  e.Clave = std::move(clave);
  e.Usuario = usuarioHR(s, r);
  e.IP = clientIP(&r);
  e.Leido = std::move(envio);
  return escribirComando(s, orchestrator::Contexto{std::nullopt, r.stopToken()}, comando, params.dump(),
                         std::move(e));
}

Result<CorridaCalculada> calcularPorComando(Server& s, http::Request& r, const PedidoCorrida& p) {
  json params{{"desde", p.Desde}, {"hasta", p.Hasta},     {"frecuencia", p.Frecuencia},
              {"usuario", p.Usuario}, {"ahora", p.Ahora}, {"empleados", p.Empleados}};
  const auto devuelto = std::make_shared<const Devuelto<CorridaCalculada>>();
  ASSIGN_OR_RETURN(const auto res, escribirNomina(s, r, "rrhh.corrida.calcular", params,
                                                  claveDeNomina(s, r, "rrhh.corrida.calcular"), "create", {}, devuelto));
  if (const CorridaCalculada* c = devuelto->tras(res)) return *c;
  return corridaCalculadaDe(res.Salida, res.RegistroID);
}

void registerHRCommands(Server& s) {
  comandoConSalida(s, "rrhh.corrida.calcular",
                   [](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
                     return ejecutarCalcular(tx, e);
                   });
  comandoConSalida(s, "rrhh.corrida.publicar",
                   [](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
                     return ejecutarPublicar(tx, e);
                   });
  comandoConSalida(s, "rrhh.corrida.cancelar",
                   [](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
                     return ejecutarCancelar(tx, e);
                   });
}

}  // namespace kovra::web
