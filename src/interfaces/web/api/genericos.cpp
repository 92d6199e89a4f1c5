// The generic resources: further records of the system reached through
// the pages' own list, save and delete routes, one table row each. A call
// checks the key and the role, turns the JSON body into the form the page
// posts, and runs the route in process as the key's user (the same
// permission layer and handler a page meets). Routes that the pages keep
// for the super administrator stay his here too.
#include "interfaces/web/api/interno.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/tabla.h"
#include "interfaces/web/import/import.h"
#include "lib/core/hash.h"
#include "lib/core/text.h"
#include "lib/http/url.h"
#include "lib/json/json.h"

namespace kovra::web {

namespace {

using D = std::vector<std::string>;
using C = std::vector<std::pair<std::string, std::string>>;

const std::vector<apiRecurso> kRecursos = {
    {"cotizaciones", "/quotation/list/data", "GET", "/quotation/save", "", "/quotation/delete/{id}", "", "", 15,
     D{"quotation"}, "Facturación", "Cotizaciones (la API acepta product_id[], qty[], rate[], discount[]).",
     {{"lineas", C{{"producto", "product_id"}, {"cantidad", "qty"}, {"precio", "rate"}, {"descuento", "discount"}}}}},
    {"notas_credito", "/creditnote/list/data", "GET", "/creditnote/save", "", "", "", "", 1,
     D{"new_invoice", "manage_invoice"}, "Facturación", "Notas de crédito (renglones con product_id[], qty[], rate[]).",
     {{"lineas", C{{"producto", "item_id"}, {"cantidad", "item_qty"}, {"precio", "item_rate"},
                   {"descripcion", "item_desc"}, {"iva", "item_vat"}}}}},
    {"notas_debito", "/debitnote/list/data", "GET", "/debitnote/save", "", "", "", "", 1,
     D{"new_invoice", "manage_invoice"}, "Facturación", "Notas de débito (renglones con product_id[], qty[], rate[]).",
     {{"lineas", C{{"descripcion", "item_desc"}, {"cantidad", "item_qty"}, {"precio", "item_rate"}, {"iva", "item_vat"}}}}},
    {"devoluciones", "/return/list/data", "POST", "/return/customer/save", "", "", "", "", 7, D{"return"},
     "Facturación", "Devoluciones de clientes.", {}},
    {"servicios", "/service/list/data", "GET", "/service/save", "", "/service/delete/{id}", "", "", 13, D{"service"},
     "Facturación", "Servicios facturables.", {}},
    {"ordenes_entrega", "", "", "/delivery_order/save", "", "/delivery_order/delete/{id}", "", "", 15,
     D{"delivery_order"}, "Facturación", "Órdenes de entrega.", {}},
    {"compras", "/purchase/list/data", "POST", "/purchase/save", "", "/purchase/delete/{id}", "", "", 5,
     D{"purchase", "manage_purchase"}, "Compras", "Compras (renglones con product_id[], quantity[], rate[]).",
     {{"lineas", C{{"producto", "product_id"}, {"cantidad", "product_quantity"}, {"precio", "product_rate"}}}}, true},
    {"consumos", "", "", "/consumption/save", "", "/consumption/delete/{id}", "", "", 6, D{"consumption", "stock"},
     "Inventario", "Consumo interno de suministros.", {}},
    {"cobros", "/cartera/list/data", "POST", "/cartera/save", "", "/cartera/delete/{id}", "", "", 9,
     D{"customer_ledger"}, "Cartera", "Cobros registrados a facturas.", {}},
    {"pagos", "/pagar/list/data", "POST", "/pagar/save", "", "/pagar/delete/{id}", "", "", 5, D{"supplier_payment"},
     "Cartera", "Pagos a proveedores y cuentas por pagar.", {}},
    {"empleados", "/hr/employee/list/data", "GET", "/hr/employee/save", "", "", "", "", 12, D{"hr"},
     "Recursos Humanos", "Empleados.", {}},
    {"nominas", "/hr/payroll/list/data", "GET", "/payroll/run/save", "", "", "", "", 12, D{"payroll"},
     "Recursos Humanos", "Nóminas y corridas.", {}},
    {"conceptos_rrhh", "", "", "/hr/conceptos/save", "", "", "", "", 12, D{"hr"}, "Recursos Humanos",
     "Conceptos de nómina.", {}},
    {"ausencias", "", "", "/hr/leave/save", "", "", "", "", 12, D{"hr"}, "Recursos Humanos", "Vacaciones y ausencias.",
     {}},
    {"contactos", "/crm/contact/list/data", "GET", "/crm/contact/save", "", "", "", "", 12, D{"crm"}, "CRM",
     "Contactos.", {}},
    {"oportunidades", "", "", "/crm/opportunity/save", "", "", "", "", 12, D{"crm"}, "CRM", "Oportunidades.", {}},
    {"actividades", "", "", "/crm/activity/save", "", "", "", "", 12, D{"crm"}, "CRM", "Actividades.", {}},
    {"segmentos", "", "", "/crm/remarketing/segment/save", "", "/crm/remarketing/segment/delete/{id}", "", "", 12,
     D{"crm"}, "CRM", "Segmentos de remarketing.", {}},
    {"campanas", "", "", "/crm/remarketing/campaign/save", "", "", "", "", 12, D{"crm"}, "CRM",
     "Campañas de remarketing.", {}},
    {"plantillas", "", "", "/crm/remarketing/template/save", "", "/crm/remarketing/template/delete/{id}", "", "", 12,
     D{"crm"}, "CRM", "Plantillas de remarketing.", {}},
    {"usuarios", "/user/list/data", "GET", "/user/save", "", "/user/delete/{id}", "", "", 14, D{"user"},
     "Usuarios y roles", "Usuarios del sistema.", {}},
    {"roles", "/role/list/data", "GET", "/role/save", "", "/role/delete/{id}", "", "", 14, D{"role"},
     "Usuarios y roles", "Roles y niveles.", {}},
    {"permisos_usuarios", "", "", "/permission/user/save", "", "", "", "", 14, D{"permission"}, "Usuarios y roles",
     "Módulos asignados a un usuario.", {}},
    {"permisos_roles", "", "", "/permission/role/save", "", "", "", "", 14, D{"permission"}, "Usuarios y roles",
     "Matriz de permisos por rol.", {}},
    {"categorias", "", "", "/product/category/save", "", "/product/category/delete/{id}", "", "", 3, D{"category"},
     "Catálogos base", "Categorías de productos.", {}},
    {"unidades", "", "", "/product/unit/save", "", "/product/unit/delete/{id}", "", "", 3, D{"unit"},
     "Catálogos base", "Unidades de medida.", {}},
    {"listas_precio", "/price_list/data", "POST", "/price_list/save", "", "/price_list/delete/{id}", "", "", 3,
     D{"price_list"}, "Catálogos base", "Listas de precio.", {}},
    {"precios_producto", "", "", "/product_price/save", "", "", "", "", 3, D{"price_list"}, "Catálogos base",
     "Precio de producto por lista.", {}},
    {"descuentos", "", "", "/product_price/discount/save", "", "/product_price/discount/delete/{id}", "", "", 3,
     D{"price_list"}, "Catálogos base", "Descuentos por lista.", {}},
    {"clases_cliente", "", "", "/customer/class/save", "", "/customer/class/delete/{id}", "", "", 2, D{"customer"},
     "Catálogos base", "Clasificación de clientes.", {}},
    {"plan_cuentas", "", "", "/account/coa/save", "", "/account/coa/delete/{id}", "", "", 9, D{"coa"},
     "Contabilidad y banco", "Cuentas del plan.", {}},
    {"comprobantes", "", "", "/account/voucher/save", "", "/account/voucher/delete/{id}", "", "vno", 9, D{"vouchers"},
     "Contabilidad y banco", "Comprobantes contables.", {}},
    {"cuentas_bancarias", "/bank/list/data", "POST", "/bank/save", "", "/bank/delete/{id}", "", "", 10, D{"bank"},
     "Contabilidad y banco", "Cuentas bancarias.", {}},
    {"movimientos_bancarios", "", "", "/bank/transaction/save", "", "", "", "", 10, D{"bank"}, "Contabilidad y banco",
     "Movimientos bancarios.", {}},
    {"ajustes_fiscales", "", "", "/settings/fiscal/save", "", "", "", "", 11, D{"fiscal"}, "Configuración",
     "Ajustes fiscales (SENIAT).", {}},
    {"series_fiscales", "", "", "/settings/fiscal/series/save", "", "", "", "", 11, D{"fiscal"}, "Configuración",
     "Series fiscales.", {}},
    {"retenciones_iva", "", "", "/reports/vat-retention/save", "", "", "", "", 11, D{"vat_retention"}, "Configuración",
     "Retenciones de IVA.", {}},
    {"retenciones_islr", "", "", "/reports/islr-retention/save", "", "", "", "", 11, D{"islr_retention"},
     "Configuración", "Retenciones de ISLR.", {}},
    {"tasa_bcv", "", "", "/settings/exchange-rate/save", "", "", "", "", 14, D{"setting"}, "Configuración", "Tasa BCV.",
     {}},
    {"canales_aviso", "", "", "/settings/notify/save", "", "/settings/notify/delete/{id}", "", "", 14, D{"setting"},
     "Configuración", "Canales de aviso.", {}},
    {"cuentas_por_rol", "", "", "/settings/accounts/save", "", "", "", "", 14, D{"setting"}, "Configuración",
     "Cuentas por defecto del ERP.", {}},
    {"ajustes_digital", "", "", "/settings/digital-invoice/save", "", "", "", "", 14, D{"setting"}, "Configuración",
     "Ajustes de facturación digital.", {}},
    {"agentes_ia", "", "", "/ai/agents/save", "", "/ai/agents/delete/{id}", "", "", 18, D{"ai_agents"}, "IA",
     "Agentes de IA.", {}},
    {"tareas_ia", "", "", "/ai/tasks/save", "", "/ai/tasks/delete/{id}", "", "", 18, D{"ai_tasks"}, "IA",
     "Tareas de agentes.", {}},
    {"informes_personalizados", "", "", "/reports/custom/save", "", "/reports/custom/delete/{id}", "", "", 8,
     D{"reports"}, "IA", "Informes personalizados.", {}},
    {"modulos", "/module/list/data", "GET", "", "", "", "", "", 14, D{"module"}, "Configuración", "Módulos instalados.",
     {}},
};

std::string metodoDe(const std::string& m) { return m.empty() ? "POST" : m; }

// Answers 403 and returns false when the internal route is the super
// administrator's and the key's user is not.
bool guardiaMaestro(http::Response& w, const http::Request& r, std::string_view ruta) {
  if (!isMasterRoute(ruta)) return true;
  auto id = apiIdentidadDe(r);
  if (id && id->Level == "master") return true;
  jsonError(w, kSoloSuperAdmin, 403);
  return false;
}

// 1-2 of every generic call: the key holds `accion` on the resource's
// module, and `ruta` is not the super administrator's alone unless the key's
// user is. Answers the refusal and returns false otherwise.
bool puedeLlamar(Server& s, http::Response& w, http::Request& r, const apiRecurso& x, const char* accion,
                 std::string_view ruta) {
  const apiEndpoint e{"", "", x.Modulo, accion, apiDirectoriosDeRuta(std::string(ruta), x.Directorios), x.Seccion,
                      x.Descripcion};
  return apiExigir(s, w, r, e) && guardiaMaestro(w, r, ruta);
}


// What marks a row in a cursor: the first 16 hex digits of the SHA-256 of
// its JSON.
std::string marcaDeFila(const nlohmann::json& fila) {
  auto t = json::tryEncode(fila);
  return sha256Hex(t ? *t : fila.dump()).substr(0, 16);
}

// A generic list's cursor: the position of the next row and the mark of
// the row before it ("<position>.<mark>").
struct CursorGenerico {
  std::int64_t posicion = 0;
  std::string marca;
};

std::optional<CursorGenerico> leerCursorGenerico(std::string_view c) {
  const auto punto = c.find('.');
  if (punto == std::string_view::npos || punto == 0 || c.front() == '0' || c.size() - punto - 1 != 16)
    return std::nullopt;
  CursorGenerico out;
  auto [p, ec] = std::from_chars(c.data(), c.data() + punto, out.posicion);
  if (ec != std::errc() || p != c.data() + punto || out.posicion <= 0) return std::nullopt;
  out.marca = std::string(c.substr(punto + 1));
  for (char ch : out.marca)
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return std::nullopt;
  return out;
}

// The list written again with the encoder the routes answer with, ending
// as the route's own body ended.
std::string codificarComoLaRuta(const nlohmann::json& cuerpo, std::string_view original) {
  auto t = json::tryEncode(cuerpo);
  if (!t) return std::string(original);
  std::string out = std::move(*t);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  if (original.ends_with('\n')) out += '\n';
  return out;
}

// One call of the resource's list route with these paging values.
RespuestaInterna llamarLista(Server& s, http::Request& r, const apiRecurso& x, ValoresFormulario v) {
  const std::string metodo = metodoDe(x.ListaMetodo);
  return metodo == "GET" ? apiInvocarInterno(s, r, "GET", x.ListaRuta + "?" + codificarFormulario(v), {})
                         : apiInvocarInterno(s, r, metodo, x.ListaRuta, v);
}

void apiListaGenerica(Server& s, http::Request& r, http::Response& w, const apiRecurso& x) {
  // 1-2.
  if (!puedeLlamar(s, w, r, x, "read", x.ListaRuta)) return;
  // 3-4.
  ValoresFormulario v;
  for (const auto& [k, vals] : r.query().map())
    if (k != "cursor") v[k] = vals;
  for (const auto& [k, def] : {std::pair{"draw", "1"}, {"start", "0"}, {"length", "100"}})
    if (v[k].empty() || v[k].front().empty()) {
      if (v[k].empty()) v[k].push_back(def);
      else v[k].front() = def;
    }
  std::optional<CursorGenerico> cursor;
  if (r.query().has("cursor") && !(cursor = leerCursorGenerico(r.queryValue("cursor")))) return apiCursorInvalido(w);
  // Read as the page routes read them.
  const std::int64_t largo = largoDeTabla(v["length"].front());
  const std::int64_t inicio = std::max<std::int64_t>(0, enteroDeTexto(v["start"].front()));
  // 5. A page is read with the rows around it: one more after it says
  // whether the list goes on, and on a page by cursor up to `holgura` rows
  // before and after the expected place let the row the cursor marks be
  // found when rows were added or removed in front of it meanwhile.
  std::int64_t desde = inicio, pedidas = std::min(largo + 1, kLargoMaximoTabla), esperada = -1, holgura = 0;
  if (cursor) {
    holgura = std::max<std::int64_t>(0, std::min(largo, (kLargoMaximoTabla - largo - 2) / 2));
    desde = std::max<std::int64_t>(0, cursor->posicion - 1 - holgura);
    esperada = cursor->posicion - 1 - desde;
    pedidas = std::min(kLargoMaximoTabla, esperada + 1 + holgura + largo + 1);
  }
  v["start"] = {std::to_string(desde)};
  v["length"] = {std::to_string(pedidas)};
  RespuestaInterna res = llamarLista(s, r, x, v);
  // 6. What is not a list object of rows passes as the route gave it.
  const std::string normal = apiNormalizarLista(res.body);
  auto cuerpo = nlohmann::json::parse(normal, nullptr, false);
  if (res.status != 200 || cuerpo.is_discarded() || !cuerpo.is_object() || !cuerpo.contains("data") ||
      !cuerpo["data"].is_array())
    return apiResponder(w, res.status, normal);
  auto& filas = cuerpo["data"];
  // A list the route answers whole (it does not page) goes whole, as before.
  if (!cuerpo.contains("draw")) {
    if (cursor) return apiCursorInvalido(w);
    cuerpo["next"] = nullptr;
    return apiResponder(w, res.status, codificarComoLaRuta(cuerpo, normal));
  }
  std::int64_t primera = inicio - desde;
  if (cursor) {
    // The marked row nearest the place it was left at.
    primera = -1;
    const auto n = static_cast<std::int64_t>(filas.size());
    for (std::int64_t d = 0; primera < 0 && d <= std::max(esperada, n - esperada); ++d)
      for (std::int64_t i : {esperada - d, esperada + d})
        if (primera < 0 && i >= 0 && i < n && marcaDeFila(filas[static_cast<std::size_t>(i)]) == cursor->marca)
          primera = i + 1;
    if (primera < 0) return apiCursorInvalido(w);
  }
  nlohmann::json pagina = nlohmann::json::array();
  const auto n = static_cast<std::int64_t>(filas.size());
  for (std::int64_t i = primera; i < n && i < primera + largo; ++i) pagina.push_back(filas[static_cast<std::size_t>(i)]);
  const std::int64_t ultima = primera + static_cast<std::int64_t>(pagina.size());
  // Past the last row read: more when the route's own count says so (a
  // page of the whole 1000 rows has no row after it to tell).
  const bool hayMas = !pagina.empty() &&
                      (ultima < n || (n == kLargoMaximoTabla && cuerpo.value("recordsFiltered", std::int64_t{0}) > desde + ultima));
  cuerpo["next"] = hayMas ? nlohmann::json(std::to_string(desde + ultima) + "." + marcaDeFila(pagina.back()))
                          : nlohmann::json(nullptr);
  filas = std::move(pagina);
  apiResponder(w, res.status, codificarComoLaRuta(cuerpo, normal));
}

void apiGuardarGenerica(Server& s, http::Request& r, http::Response& w, const apiRecurso& x) {
  // 1-2. Creating and updating are one right here, as on the page's form.
  if (!puedeLlamar(s, w, r, x, "create", x.GuardarRuta)) return;
  // 3. Read the body.
  std::string cuerpo;
  if (!apiLeerCuerpoYAvisar(w, r, cuerpo)) return;
  // 4. Its values, with the expansions.
  auto v = apiValoresDesdeJSON(cuerpo, x.Expansores);
  if (!v) return jsonErrorDe(w, v.error().withText("API: JSON inválido: " + v.error().message()), 400);
  // 5-6.
  auto res = apiInvocarInterno(s, r, metodoDe(x.GuardarMetodo), x.GuardarRuta, *v);
  apiResponder(w, res.status, res.body);
}

void apiEliminarGenerica(Server& s, http::Request& r, http::Response& w, const apiRecurso& x) {
  // 1-2.
  if (!puedeLlamar(s, w, r, x, "delete", x.EliminarRuta)) return;
  // 3-4. One escaped segment: a "/", "?" or "#" in the id cannot move the
  // call to another route.
  const std::string id = r.pathValue("id");
  std::string ruta = x.EliminarRuta;
  if (auto k = ruta.find("{id}"); k != std::string::npos) ruta.replace(k, 4, http::pathEscape(id));
  // 5-6.
  auto res = apiInvocarInterno(s, r, metodoDe(x.EliminarMetodo), ruta, {},
                               {{x.ClaveRuta.empty() ? "id" : x.ClaveRuta, id}});
  apiResponder(w, res.status, res.body);
}

}  // namespace

const std::vector<apiRecurso>& apiRecursos() { return kRecursos; }

std::string apiNormalizarLista(std::string_view body) {
  auto v = nlohmann::json::parse(body, nullptr, false);
  if (v.is_discarded() || !v.is_array()) return std::string(body);
  const auto n = v.size();
  auto t = json::tryEncode(nlohmann::json{{"total", n}, {"data", std::move(v)}});
  if (!t) return std::string(body);
  std::string out = *t;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void apiTextos(const nlohmann::json& v, std::vector<std::string>& out) {
  if (v.is_null()) return;
  if (v.is_boolean()) out.push_back(v.get<bool>() ? "1" : "0");
  // Every number passes through a 64-bit float, as the pages' scripts do.
  else if (v.is_number()) out.push_back(numeroImportTexto(v.get<double>()));
  else if (v.is_string()) out.push_back(v.get<std::string>());
  else if (v.is_array())
    for (const auto& e : v) apiTextos(e, out);
  else out.push_back(v.dump());
}

Result<ValoresFormulario> apiValoresDesdeJSON(std::string_view body, const std::vector<apiExpansion>& exp) {
  // 1. Parse the body as one object.
  // The same Spanish texts as the catalogue writes' decoder.
  nlohmann::json o = nlohmann::json::parse(body, nullptr, false);
  if (o.is_discarded()) return fail("el cuerpo no es JSON válido");
  if (o.is_null()) o = nlohmann::json::object();
  if (!o.is_object()) return fail("se esperaba un objeto JSON");
  // 2. Each member as a form value.
  ValoresFormulario v;
  for (const auto& [k, val] : o.items()) {
    const apiExpansion* e = nullptr;
    for (const auto& x : exp)
      if (x.Clave == k) e = &x;
    if (!e) {
      apiTextos(val, v[k]);
      continue;
    }
    if (!val.is_array()) continue;
    for (const auto& linea : val) {
      if (!linea.is_object()) continue;
      for (const auto& [clave, campo] : e->Campos)
        if (auto it = linea.find(clave); it != linea.end()) apiTextos(*it, v[campo]);
    }
  }
  // A field whose values were all null is not sent.
  std::erase_if(v, [](const auto& p) { return p.second.empty(); });
  return v;
}

void registerAPIGenerica(Server& s) {
  for (const auto& x : apiRecursos()) {
    auto con = [&s, x](void (*h)(Server&, http::Request&, http::Response&, const apiRecurso&)) {
      return apiMiddleware(s, [&s, x, h](http::Request& r, http::Response& w) { h(s, r, w, x); });
    };
    if (!x.ListaRuta.empty()) ruta(s, "GET /api/v1/" + x.Nombre, con(apiListaGenerica));
    if (!x.GuardarRuta.empty() && !x.GuardarPropio) ruta(s, "POST /api/v1/" + x.Nombre, con(apiGuardarGenerica));
    if (!x.EliminarRuta.empty()) ruta(s, "DELETE /api/v1/" + x.Nombre + "/{id}", con(apiEliminarGenerica));
  }
}

}  // namespace kovra::web
