// The administrator's screen "/settings/digital-invoice" and its JSON
// routes: save a printer's settings, test the connection, activate one
// printer (which switches any other off), deactivate it, fall back to the
// fiscal printer, and send rejected documents back to the queue. No answer
// of these routes ever carries a stored secret.
#include "interfaces/web/digitalinvoice/digitalinvoice.h"

#include <nlohmann/json.hpp>

#include "interfaces/web/digitalinvoice/interno.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/text.h"

namespace kovra::web {

using nlohmann::json;

namespace {

// Longest value a settings field takes (addresses, tokens, series).
constexpr std::size_t kLargoCampo = 1024;
constexpr auto kLimitePing = std::chrono::seconds(20);

// Form parsing shared by the posts: a form that cannot be read, text that is
// not UTF-8 or a value over the field size answers 400.
bool leerFormulario(http::Response& w, http::Request& r) {
  if (auto st = r.parseForm(); !st) {
    jsonErrorDe(w, st.error(), 400);
    return false;
  }
  if (!r.badTextField().empty()) {
    jsonError(w, http::badTextMessage(r.badTextField()), 400);
    return false;
  }
  for (const auto& [k, vs] : r.postForm().map())
    for (const auto& v : vs)
      if (v.size() > kLargoCampo) {
        jsonError(w, fmt::format("El campo «{}» es demasiado largo (máximo {} caracteres).", k, kLargoCampo), 400);
        return false;
      }
  return true;
}

// The printer named by the form ("provider_code", else "code").
const diImprenta* imprentaDelFormulario(http::Response& w, http::Request& r) {
  std::string code = trim(r.formValue("provider_code"));
  if (code.empty()) code = trim(r.formValue("code"));
  if (code.empty()) {
    jsonError(w, "Falta la imprenta (provider_code)", 400);
    return nullptr;
  }
  const diImprenta* imp = diImprentaDe(code);
  if (!imp) jsonError(w, "La imprenta «" + code + "» no está en el catálogo", 400);
  return imp;
}

std::map<std::string, std::string> camposDelFormulario(http::Request& r, const diImprenta& imp) {
  std::map<std::string, std::string> out;
  for (const auto& f : imp.Campos) out[f.Nombre] = r.formValue(f.Nombre);
  return out;
}

// The posted settings merged into the stored ones and validated; answers
// 400 itself on failure.
std::optional<di::ProviderConfig> configDelFormulario(Server& s, http::Response& w, http::Request& r,
                                                      const diImprenta& imp, db::Executor* q,
                                                      const std::string& empresa) {
  auto guardadas = diConfiguracionesDeEmpresa(s, q, empresa);
  di::ProviderConfig base;
  if (auto it = guardadas.find(imp.Code); it != guardadas.end()) base = it->second;
  auto comb = diCombinarConfig(imp.Code, camposDelFormulario(r, imp), base);
  if (!comb.secretosPerdidos.empty()) {
    jsonError(w,
              fmt::format("Cambió la URL base de {}: escriba de nuevo {}. Una credencial guardada solo se envía a la "
                          "dirección con la que se guardó.",
                          imp.Nombre, join(comb.secretosPerdidos, ", ")),
              400);
    return std::nullopt;
  }
  if (auto v = diValidarConfig(imp.Code, comb.cfg); !v) {
    jsonErrorDe(w, v.error(), 400);
    return std::nullopt;
  }
  return comb.cfg;
}

std::string activoONada(db::Executor* q, const std::string& empresa) {
  auto a = diProveedorActivoEnBase(q, empresa);
  return a ? *a : std::string();
}

db::Executor* ptr(const db::DB& d) { return d ? d.get() : nullptr; }

// ------------------------------------------------------------------ handlers

void digitalInvoiceSave(Server& s, http::Request& r, http::Response& w) {
  // 1. Only the administrator; the provider from the form.
  if (!exigirDerechoFacturaDigital(s, w, r) || !leerFormulario(w, r)) return;
  const diImprenta* imp = imprentaDelFormulario(w, r);
  if (!imp) return;
  const std::string empresa = tenantOf(s, r);
  db::DB ctl = authDB(s, r);
  // 2-3.
  auto cfg = configDelFormulario(s, w, r, *imp, ptr(ctl), empresa);
  if (!cfg) return;
  // 4. Store the configuration.
  if (auto g = diGuardarConfig(s, ptr(ctl), empresa, *cfg); !g)
    return jsonErrorDe(w, g.error().withText("No se pudo guardar la configuración: " + g.error().message()));
  // 5. The message.
  std::string msg = "Configuración de " + imp->Nombre + " guardada.";
  // 6. An active provider takes the new settings at once.
  if (activoONada(ptr(ctl), empresa) == imp->Code) {
    di::ProviderConfig activa = *cfg;
    activa.Enabled = true;
    if (auto p = di::NuevoProveedorActivo(imp->Code, activa, diRed(s)); p)
      di::RegistrarPorTenant(empresa, std::shared_ptr<di::DigitalInvoiceProvider>(std::move(*p)));
    msg += " La imprenta está activa; para comprobar las credenciales nuevas use «Probar conexión».";
  }
  // 7. Answer.
  writeJSON(w, json{{"status", 1}, {"msg", msg}});
}

void digitalInvoicePing(Server& s, http::Request& r, http::Response& w) {
  if (!exigirDerechoFacturaDigital(s, w, r) || !leerFormulario(w, r)) return;
  const diImprenta* imp = imprentaDelFormulario(w, r);
  if (!imp) return;
  db::DB ctl = authDB(s, r);
  auto cfg = configDelFormulario(s, w, r, *imp, ptr(ctl), tenantOf(s, r));
  if (!cfg) return;
  auto p = di::NuevoProveedorActivo(imp->Code, *cfg, diRed(s));
  if (!p) return writeJSON(w, json{{"ok", false}, {"error", p.error().message()}});
  if (auto ping = (*p)->Ping(di::Contexto::conLimite(kLimitePing)); !ping)
    return writeJSON(w, json{{"ok", false}, {"error", ping.error().message()}});
  writeJSON(w, json{{"ok", true}, {"provider", (*p)->Nombre()}});
}

void digitalInvoiceActivate(Server& s, http::Request& r, http::Response& w) {
  // 1. Only the administrator; the provider from the form.
  if (!exigirDerechoFacturaDigital(s, w, r) || !leerFormulario(w, r)) return;
  const diImprenta* imp = imprentaDelFormulario(w, r);
  if (!imp) return;
  const std::string empresa = tenantOf(s, r);
  db::DB ctl = authDB(s, r);
  // 2. Its stored configuration.
  auto guardadas = diConfiguracionesDeEmpresa(s, ptr(ctl), empresa);
  auto it = guardadas.find(imp->Code);
  if (it == guardadas.end())
    return jsonError(w,
                     "La configuración de " + imp->Nombre +
                         " no está guardada todavía: guárdela y vuelva a activar.",
                     400);
  // 3. It must be complete.
  if (auto v = diValidarConfig(imp->Code, it->second); !v) return jsonErrorDe(w, v.error(), 400);
  // 4. Build the provider.
  di::ProviderConfig cfg = it->second;
  cfg.Enabled = true;
  auto p = di::NuevoProveedorActivo(imp->Code, cfg, diRed(s));
  if (!p) return jsonErrorDe(w, p.error(), 400);
  // 5. It must answer a ping.
  if (auto ping = (*p)->Ping(di::Contexto::conLimite(kLimitePing)); !ping)
    return jsonErrorDe(w, ping.error().withText("No se activó: " + ping.error().message()), 400);
  // 6. Activate it, switching the others off.
  auto apagadas = diActivarEnBase(ctl, empresa, imp->Code);
  if (!apagadas) return jsonErrorDe(w, apagadas.error().withText("No se pudo activar: " + apagadas.error().message()));
  // 7. Register it for the company.
  di::RegistrarPorTenant(empresa, std::shared_ptr<di::DigitalInvoiceProvider>(std::move(*p)));
  // 8. Answer, naming those switched off.
  std::string msg = apagadas->empty()
                        ? "Imprenta activa: " + imp->Nombre + ". Las facturas nuevas se emitirán por ella."
                        : "Imprenta activa: " + imp->Nombre +
                              ". ATENCIÓN: solo puede existir UNA imprenta digital activa por empresa; quedó "
                              "desactivada " +
                              join(*apagadas, ", ") + ".";
  writeJSON(w, json{{"status", 1}, {"deactivated", *apagadas}, {"msg", msg}});
}

void digitalInvoiceDeactivate(Server& s, http::Request& r, http::Response& w) {
  if (!exigirDerechoFacturaDigital(s, w, r) || !leerFormulario(w, r)) return;
  const diImprenta* imp = imprentaDelFormulario(w, r);
  if (!imp) return;
  const std::string empresa = tenantOf(s, r);
  auto ctl = authDB(s, r);
  if (!ctl) return jsonErrorDe(w, ctl.error());
  if (auto u = ctl->exec("UPDATE digital_invoice_config SET enabled = 0 WHERE company_id = ? AND addon_code = ?",
                         {empresa, imp->Code});
      !u)
    return jsonErrorDe(w, u.error().withText("No se pudo desactivar: " + u.error().message()));
  di::DesactivarProveedorPorTenant(empresa, imp->Code);
  const std::string activo = activoONada(ptr(ctl), empresa);
  std::string msg = imp->Nombre + " desactivada. Su configuración queda guardada.";
  if (activo.empty()) msg += " La empresa queda facturando por impresora fiscal hasta que active una imprenta digital.";
  writeJSON(w, json{{"status", 1}, {"msg", msg}, {"mode", diNombreModo(activo)}});
}

void digitalInvoiceFiscal(Server& s, http::Request& r, http::Response& w) {
  if (!exigirDerechoFacturaDigital(s, w, r)) return;
  const std::string empresa = tenantOf(s, r);
  auto ctl = authDB(s, r);
  if (!ctl) return jsonErrorDe(w, ctl.error());
  if (auto u = ctl->exec("UPDATE digital_invoice_config SET enabled = 0 WHERE company_id = ?", {empresa}); !u)
    return jsonErrorDe(w, u.error().withText("No se pudo cambiar el modo: " + u.error().message()));
  for (const auto& i : diProveedorCatalogo()) di::DesactivarProveedorPorTenant(empresa, i.Code);
  writeJSON(w, json{{"status", 1},
                    {"mode", "Facturación por impresora fiscal"},
                    {"msg", "Facturación por impresora fiscal: ninguna imprenta digital queda activa. Las "
                            "configuraciones guardadas se conservan para cuando quiera volver."}});
}

void digitalInvoiceRetry(Server& s, http::Request& r, http::Response& w) {
  if (!exigirDerechoFacturaDigital(s, w, r)) return;
  auto ctl = controlStore(s);
  if (!ctl || !*ctl) return jsonError(w, "La base de control no está disponible", 503);
  // The reconciliation mark stays: a document that may be at the printer
  // is asked about before it is sent again.
  auto u = (*ctl)->exec(
      "UPDATE digital_invoice_log SET status = 'pending', intentos = 0, ultimo_intento = NULL, error_message = NULL "
      "WHERE company_id = ? AND status = 'failed'",
      {tenantOf(s, r)});
  if (!u) return jsonErrorDe(w, u.error().withText("No se pudo devolver los documentos a la cola: " + u.error().message()));
  const auto n = u->rowsAffected;
  const std::string msg = n == 0 ? "No había documentos rechazados que reintentar."
                                 : fmt::format("{} documento(s) volvieron a la cola de emisión; el sistema los "
                                               "reintentará en el próximo ciclo.",
                                               n);
  writeJSON(w, json{{"status", 1}, {"msg", msg}, {"count", n}});
}

std::string serieDe(const di::ProviderConfig& c) {
  for (const auto& v : {c.NumeroSerie, c.SerieStrongID})
    if (!trim(v).empty()) return trim(v);
  return {};
}

void digitalInvoiceData(Server& s, http::Request& r, http::Response& w) {
  if (!exigirDerechoFacturaDigital(s, w, r)) return;
  const std::string empresa = tenantOf(s, r);
  db::DB ctl = authDB(s, r);
  const std::string activo = activoONada(ptr(ctl), empresa);
  auto mapa = diConfiguracionesDeEmpresa(s, ptr(ctl), empresa);
  json configs = json::array(), disponibles = json::array();
  for (const auto& i : diProveedorCatalogo()) {
    auto it = mapa.find(i.Code);
    const bool saved = it != mapa.end();
    configs.push_back(json{{"provider_code", i.Code},
                           {"name", i.Nombre},
                           {"saved", saved},
                           {"enabled", i.Code == activo},
                           {"base_url", saved ? it->second.BaseURL : ""},
                           {"serie", saved ? serieDe(it->second) : ""}});
    json campos = json::array();
    for (const auto& f : i.Campos)
      campos.push_back(
          json{{"name", f.Nombre}, {"label", f.Etiqueta}, {"type", f.Tipo}, {"required", f.Obligatorio}, {"secret", f.Secreto}});
    disponibles.push_back(json{{"code", i.Code},
                               {"name", i.Nombre},
                               {"description", i.Descripcion},
                               {"documentation", i.Documentacion},
                               {"fields", campos}});
  }
  const auto* imp = diImprentaDe(activo);
  writeJSON(w, json{{"company", s.config.DBSQLitePath},
                    {"provider", activo.empty() ? "" : (imp ? imp->Nombre : activo)},
                    {"mode", diNombreModo(activo)},
                    {"configs", configs},
                    {"available", disponibles}});
}

// The screen's view of each catalogue printer: shown values (secrets always
// empty, with whether one is stored) and defaults for a printer never saved.
json vistasDeCatalogo(const std::string& activo, const std::map<std::string, di::ProviderConfig>& mapa) {
  json out = json::array();
  for (const auto& i : diProveedorCatalogo()) {
    auto it = mapa.find(i.Code);
    const bool configurada = it != mapa.end();
    json valores = json::object(), guardados = json::object(), campos = json::array();
    for (const auto& f : i.Campos) {
      const std::string guardado = configurada ? valorDe(it->second, f.Nombre) : std::string();
      if (f.Secreto) {
        guardados[f.Nombre] = !guardado.empty();
        valores[f.Nombre] = "";
      } else {
        valores[f.Nombre] = (guardado.empty() && !configurada) ? f.PorDefecto : guardado;
      }
      campos.push_back(json{{"Nombre", f.Nombre},
                            {"Etiqueta", f.Etiqueta},
                            {"Tipo", f.Tipo},
                            {"Obligatorio", f.Obligatorio},
                            {"Secreto", f.Secreto},
                            {"Ayuda", f.Ayuda},
                            {"Valor", valores[f.Nombre]},
                            {"Guardado", f.Secreto && !guardado.empty()}});
    }
    out.push_back(json{{"Code", i.Code},
                       {"Nombre", i.Nombre},
                       {"Descripcion", i.Descripcion},
                       {"Documentacion", i.Documentacion},
                       {"Campos", campos},
                       {"Activa", i.Code == activo},
                       {"Configurada", configurada},
                       {"Valores", valores},
                       {"Guardados", guardados}});
  }
  return out;
}

void digitalInvoicePage(Server& s, http::Request& r, http::Response& w) {
  if (!exigirDerechoFacturaDigital(s, w, r)) return;
  const std::string empresa = tenantOf(s, r);
  db::DB ctl = authDB(s, r);
  const std::string activo = activoONada(ptr(ctl), empresa);
  auto mapa = diConfiguracionesDeEmpresa(s, ptr(ctl), empresa);
  const auto* imp = diImprentaDe(activo);
  PageData d;
  d["Title"] = "Facturación Digital";
  d["Tenant"] = empresa;
  d["Imprentas"] = vistasDeCatalogo(activo, mapa);
  d["Inicial"] = activo.empty() ? diProveedorCatalogo().front().Code : activo;
  d["ProveedorActivo"] = activo.empty() ? "" : (imp ? imp->Nombre : activo);
  d["ModoDigital"] = !activo.empty();
  db::DB base = dbFor(s, r);
  const ResumenContingencia cont = contingenciaResumen(s, base.get(), empresa);
  json filas = json::array();
  for (const auto& f : cont.filas)
    filas.push_back(json{{"invoice", f.Invoice}, {"date", f.Fecha}, {"ref", f.Referencia}, {"rif", f.RIF},
                         {"total", f.Total}, {"status", f.EstadoDI}, {"control", f.NroControl}});
  d["Contingencia"] = filas;
  d["ContPend"] = cont.pendientes;
  d["ContFall"] = cont.rechazadas;
  const auto [entrega, canal] = diEntregaConfig(base.get());
  d["EntregaActiva"] = entrega;
  d["EntregaCanal"] = canal;
  json correos = json::array();
  if (base)
    for (const auto& c : notify::notifyCanales(*base, true, {}))
      if (c.Kind == "email") correos.push_back(json{{"id", c.ID}, {"name", c.Name}});
  d["CanalesCorreo"] = correos;
  render(s, w, r, "digital_invoice.html", std::move(d));
}

}  // namespace

bool exigirDerechoFacturaDigital(Server& s, http::Response& w, http::Request& r) {
  const auto* dirs = directoriosDeRuta(r.path());
  if (dirs == nullptr) {
    jsonError(w, kSinPermisoModulo, 403);
    return false;
  }
  return exigirPermiso(s, w, r, accionDeRuta(r.method(), r.path()), *dirs);
}

void registerDigitalInvoiceRoutes(Server& s) {
  ruta(s, "GET /settings/digital-invoice", digitalInvoicePage);
  ruta(s, "GET /settings/digital-invoice/data", digitalInvoiceData);
  ruta(s, "POST /settings/digital-invoice/save", digitalInvoiceSave);
  ruta(s, "POST /settings/digital-invoice/activate", digitalInvoiceActivate);
  ruta(s, "POST /settings/digital-invoice/deactivate", digitalInvoiceDeactivate);
  ruta(s, "POST /settings/digital-invoice/fiscal", digitalInvoiceFiscal);
  ruta(s, "POST /settings/digital-invoice/ping", digitalInvoicePing);
  ruta(s, "POST /settings/digital-invoice/retry", digitalInvoiceRetry);
}

}  // namespace kovra::web
