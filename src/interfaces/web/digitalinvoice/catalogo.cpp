// The printer catalogue and each company's stored printer settings: at most
// one enabled row per company (activation clears the others in the same
// transaction), secrets sealed at rest and bound to the base address they
// were typed for.
#include "interfaces/web/digitalinvoice/digitalinvoice.h"

#include <nlohmann/json.hpp>

#include "interfaces/web/digitalinvoice/interno.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/core/text.h"
#include "lib/httpclient/httpclient.h"
#include "services/digitalinvoice/secretos.h"
#include "lib/json/json.h"

namespace kovra::web {

const std::vector<diImprenta>& diProveedorCatalogo() {
  static const std::vector<diImprenta> k = {
      {"unidigital", "Unidigital (Corporación Unidigital 1220 C.A.)",
       "Imprenta digital autorizada. Emite con el token que entrega la casa y una serie técnica de su plataforma.",
       "https://unidigital.global/documentacion",
       {{"base_url", "URL base de la API", "url", true, false, "https://api.unidigital.global", ""},
        {"bearer_token", "Bearer Token", "password", true, true, "",
         "Token de autenticación que entrega Unidigital al habilitar la integración."},
        {"serie_id", "Serie Strong ID", "text", true, false, "",
         "Identificador de la serie en la plataforma de Unidigital."},
        {"sucursal_id", "Sucursal ID (opcional)", "text", false, false, "", ""}}},
      {"cgimprenta", "CG Imprenta Digital",
       "Imprenta digital autorizada con API propia: usuario y contraseña de API, token de una hora y números de "
       "control con serie.",
       "https://cgimprenta.digital/documentacion",
       {{"base_url", "URL base de la API", "url", true, false, "https://qa.cgimprenta.digital/api",
         "El host que le entregue CG Imprenta Digital. El de calidad es el ambiente de pruebas."},
        {"user_name", "Usuario de API", "text", true, false, "", ""},
        {"user_password", "Contraseña de API", "password", true, true, "", ""},
        {"numero_serie", "Serie de numeración", "text", true, false, "",
         "La serie asignada a su negocio (por ejemplo «A»). Se valida contra CG en la primera emisión."},
        {"sucursal_id", "Sucursal (opcional)", "text", false, false, "",
         "Si la escribe, CG la imprime debajo de la dirección fiscal de la factura."}}},
      {"thka", "The Factory HKA (TFHKA)",
       "Imprenta digital autorizada con documento electrónico anidado: usuario y clave de API, token de doce horas "
       "y número de control asignado en la emisión. El PDF se archiva en el ERP cuando la imprenta lo entrega.",
       "https://felpruebas.thefactoryhka.com.ve/documentacion",
       {{"base_url", "URL base de la API", "url", true, false, "https://demoemisionv2.thefactoryhka.com.ve",
         "The Factory HKA entrega junto con las credenciales la dirección de su ambiente de demostración y la de "
         "producción."},
        {"user_name", "Usuario de API", "text", true, false, "", ""},
        {"user_password", "Clave de API", "password", true, true, "", ""},
        {"numero_serie", "Serie", "text", false, false, "",
         "La serie del negocio (máximo 20 caracteres). Déjela vacía si no trabaja con series: THKA lo permite."},
        {"sucursal_id", "Sucursal (opcional)", "text", false, false, "",
         "Código de sucursal de hasta 6 caracteres; THKA lo imprime en el documento si se envía."}}},
  };
  return k;
}

const diImprenta* diImprentaDe(std::string_view code) {
  for (const auto& i : diProveedorCatalogo())
    if (i.Code == code) return &i;
  return nullptr;
}

std::string diNombreModo(std::string_view code) {
  if (trim(code).empty()) return "Facturación por impresora fiscal";
  if (const auto* i = diImprentaDe(code)) return i->Nombre;
  return std::string(code);
}

di::Red diRed(const Server& s) {
  di::Red r;
  r.caFile = s.config.OutboundCAFile;
  r.maxRespuesta = kMaxRespuestaImprenta;
  return r;
}

std::string diClaveMaestra(const Server& s) { return trim(s.config.MasterKey); }

std::string* miembroDe(di::ProviderConfig& c, std::string_view campo) {
  if (campo == "base_url") return &c.BaseURL;
  if (campo == "bearer_token") return &c.BearerToken;
  if (campo == "user_name") return &c.UserName;
  if (campo == "user_password") return &c.UserPassword;
  if (campo == "serie_id") return &c.SerieStrongID;
  if (campo == "numero_serie") return &c.NumeroSerie;
  if (campo == "sucursal_id") return &c.SucursalID;
  return nullptr;
}

std::string valorDe(const di::ProviderConfig& c, std::string_view campo) {
  auto* m = miembroDe(const_cast<di::ProviderConfig&>(c), campo);
  return m ? *m : std::string();
}

Combinacion diCombinarConfig(std::string_view code, const std::map<std::string, std::string>& posted,
                             const di::ProviderConfig& stored) {
  Combinacion out{stored, {}};
  const auto* imp = diImprentaDe(code);
  if (!imp) return out;
  out.cfg.Code = imp->Code;
  out.cfg.Name = imp->Nombre;
  auto valor = [&](const std::string& n) {
    auto it = posted.find(n);
    return it == posted.end() ? std::string() : trim(it->second);
  };
  // A stored secret belongs to the address it was typed for: when the
  // address changes, a secret left blank is not carried over.
  const bool urlCambia = trim(valor("base_url")) != trim(stored.BaseURL);
  for (const auto& f : imp->Campos) {
    std::string* m = miembroDe(out.cfg, f.Nombre);
    if (!m) continue;
    const std::string v = valor(f.Nombre);
    if (!f.Secreto) {
      *m = v;
    } else if (!v.empty()) {
      *m = v;
    } else if (urlCambia && !m->empty()) {
      m->clear();
      out.secretosPerdidos.push_back(f.Etiqueta);
    }
  }
  return out;
}

bool diURLAceptable(std::string_view url) {
  // The rule every outbound destination follows: https, plain http only to
  // this machine (a credential never crosses a network in clear), no
  // link-local or cloud-metadata address.
  return httpclient::destinoPermitido(trim(url), true).has_value();
}

Status diValidarConfig(std::string_view code, const di::ProviderConfig& c) {
  const auto* imp = diImprentaDe(code);
  if (!imp) return std::unexpected(validationError(fmt::format("el proveedor «{}» no está en el catálogo", code)));
  std::vector<std::string> faltan;
  for (const auto& f : imp->Campos)
    if (f.Obligatorio && trim(valorDe(c, f.Nombre)).empty()) faltan.push_back(f.Etiqueta);
  if (!faltan.empty())
    return std::unexpected(validationError(fmt::format("a {} le faltan datos: {}", imp->Nombre, join(faltan, ", "))));
  if (!diURLAceptable(c.BaseURL))
    return std::unexpected(validationError(fmt::format(
        "la URL base de {} no es válida: escriba una dirección https completa (http solo hacia este mismo equipo) "
        "(por ejemplo https://api.unidigital.global)",
        imp->Nombre)));
  return {};
}

// ------------------------------------------------------------------ storage

Status diGuardarConfig(Server& s, db::Executor* q, std::string_view empresa, const di::ProviderConfig& c) {
  if (!q) return fail("base no disponible");
  const std::string code = trim(c.Code);
  if (code.empty()) return fail("la configuración no dice a qué imprenta pertenece");
  di::ProviderConfig g = c;
  g.Enabled = false;  // the column alone says which printer is active
  ASSIGN_OR_RETURN(std::string texto, di::configParaGuardar(diClaveMaestra(s), g));
  ASSIGN_OR_RETURN(auto n, q->scalar("SELECT COUNT(*) FROM digital_invoice_config WHERE company_id = ? AND addon_code = ?",
                                     {std::string(empresa), code}));
  auto actualizar = [&]() -> Status {
    TRY_VOID(q->exec("UPDATE digital_invoice_config SET config_json = ?, updated_at = NOW() WHERE company_id = ? AND addon_code = ?",
                     {texto, std::string(empresa), code}));
    return {};
  };
  if (n && (*n).integer() > 0) return actualizar();
  auto ins = q->exec(
      "INSERT INTO digital_invoice_config (company_id, addon_code, config_json, enabled, created_at) VALUES (?, ?, ?, 0, NOW())",
      {std::string(empresa), code, texto});
  if (!ins) {
    if (is(ins.error(), ErrorKind::UniqueViolation)) return actualizar();
    return std::unexpected(ins.error());
  }
  return {};
}

Result<std::string> diProveedorActivoEnBase(db::Executor* q, std::string_view empresa) {
  if (!q) return fail("base no disponible");
  ASSIGN_OR_RETURN(auto v, q->scalar("SELECT addon_code FROM digital_invoice_config WHERE company_id = ? AND enabled = 1 "
                                     "ORDER BY addon_code LIMIT 1",
                                     {std::string(empresa)}));
  return v ? v->text() : std::string();
}

// The settings of one stored row with the secrets opened; a secret that does
// not open (another master key, or an address changed outside this screen)
// reads as not stored, so it must be typed again.
di::ProviderConfig configDeFila(Server& s, std::string_view code, std::string_view json) {
  auto j = kovra::json::parseOrDiscarded(json);
  di::ProviderConfig c = di::configDeJSON(j);
  c.Code = std::string(code);
  const std::string k = diClaveMaestra(s);
  auto abrir = [&](std::string& m) {
    auto v = di::abrirSecreto(k, c.BaseURL, m);
    m = v ? *v : std::string();
  };
  abrir(c.BearerToken);
  abrir(c.UserPassword);
  return c;
}

std::map<std::string, di::ProviderConfig> diConfiguracionesDeEmpresa(Server& s, db::Executor* q,
                                                                     std::string_view empresa) {
  std::map<std::string, di::ProviderConfig> out;
  if (!q) return out;
  auto rows = q->query("SELECT addon_code, config_json FROM digital_invoice_config WHERE company_id = ?",
                       {std::string(empresa)});
  if (!rows) return out;
  for (const auto& r : *rows) {
    const std::string code = r["addon_code"].text();
    auto j = kovra::json::parseOrDiscarded(r["config_json"].text());
    if (j.is_discarded() || !j.is_object()) continue;
    out[code] = configDeFila(s, code, r["config_json"].text());
  }
  return out;
}

Result<std::vector<std::string>> diActivarEnBase(const db::DB& base, std::string_view empresa, std::string_view code) {
  if (!base) return fail("base no disponible");
  // One transaction: two activations at once, or a failure between the
  // clear and the set, never leave a company with two printers or none.
  ASSIGN_OR_RETURN(auto tx, base->begin());
  ASSIGN_OR_RETURN(auto otros, tx.query("SELECT addon_code FROM digital_invoice_config WHERE company_id = ? AND enabled = 1 "
                                        "AND addon_code <> ?",
                                        {std::string(empresa), std::string(code)}));
  std::vector<std::string> nombres;
  for (const auto& r : otros) {
    const std::string c = r["addon_code"].text();
    if (trim(c).empty()) continue;
    const auto* i = diImprentaDe(c);
    nombres.push_back(i ? i->Nombre : c);
  }
  TRY_VOID(tx.exec("UPDATE digital_invoice_config SET enabled = 0 WHERE company_id = ? AND enabled = 1 AND addon_code <> ?",
                   {std::string(empresa), std::string(code)}));
  TRY_VOID(tx.exec("UPDATE digital_invoice_config SET enabled = 1 WHERE company_id = ? AND addon_code = ?",
                   {std::string(empresa), std::string(code)}));
  TRY_VOID(tx.commit());
  return nombres;
}

}  // namespace kovra::web
