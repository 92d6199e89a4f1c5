// The report side of the AI agents: the run of a saved template for the
// agents' query_report tool, and the drafting of a template by the model
// (one prompt with the schema map, one correction with the real failure,
// a preview, a save with role access) with its streaming routes.
//
// Invariants:
//  1. An agent's run of a template passes the same SQL frontier as a
//     person's, under the agent's department, and never more rows than the
//     engine's ceiling.
//  2. A drafted statement runs only after the SQL guard accepted it; a
//     refused one is answered with the guard's text and never run.
//  3. Drafting stores nothing: the draft lives in the browser until the save
//     stores the template and its roles in one transaction.
#include <charconv>
#include <cmath>
#include <functional>

#include <nlohmann/json.hpp>

#include "interfaces/web/ai/ai.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/reports/interno.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/json/json.h"
#include "lib/logger/logger.h"
#include "interfaces/web/reports/reports.h"
#include "lib/core/text.h"
#include "services/ai/guardia_sql.h"

namespace kovra::web {

using nlohmann::json;

namespace {

// A parameter value as text: texts as they are, true or false, whole
// numbers exactly, other numbers in their shortest form (exponent form from
// a million up or below 0.0001), lists and objects as their JSON.
std::string valorDeParametro(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) return {};
    const double a = std::fabs(d);
    char buf[64];
    const auto formato = (a != 0 && (a >= 1e6 || a < 1e-4)) ? std::chars_format::scientific : std::chars_format::fixed;
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, formato);
    return ec == std::errc() ? std::string(buf, p) : std::string();
  }
  if (v.is_null()) return {};
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<std::string> informeParaIA(Server& s, const SessionData& sess, const json& args, std::string_view dept) {
  const auto plantillas = loadReportTemplates(s, &sess);
  const std::string nombre = aiStrParam(args, "template");
  // No name: the list of templates.
  if (nombre.empty()) {
    nlohmann::ordered_json v;
    json nombres = json::array();
    for (const auto& t : plantillas) nombres.push_back(t.Name);
    v["templates"] = nombres;
    v["hint"] = plantillas.empty() ? "No hay informes definidos. Propón uno con report.save_template."
                                   : R"(Elige uno con {"template":"nombre","params":{...}})";
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  // The template by name.
  const reportTemplate* elegida = nullptr;
  for (const auto& t : plantillas)
    if (lowerAscii(t.Name) == lowerAscii(nombre)) {
      elegida = &t;
      break;
    }
  if (!elegida || trim(elegida->Definition).empty()) return std::unexpected(validationError("no existe el informe '" + nombre + "'"));
  auto def = leerDefinicionInforme(elegida->Definition);
  if (!def) return std::unexpected(validationError("la plantilla está dañada: " + def.error().message()));
  // The parameters' values.
  std::map<std::string, std::string> valores;
  if (args.is_object())
    if (auto it = args.find("params"); it != args.end() && it->is_object())
      for (auto p = it->begin(); p != it->end(); ++p) valores[p.key()] = valorDeParametro(p.value());
  // The row limit, bounded.
  int limite = def->MaxRows <= 0 ? kReportMaxRowsDefault
                                 : static_cast<int>(std::min<std::int64_t>(def->MaxRows, kReportMaxRowsLimit));
  // Check the SQL for the department.
  auto sql = ai::validarSQLInformes(def->SQL, dept, limite);
  if (!sql) return std::unexpected(validationError(sql.error().message()));
  def->SQL = *sql;
  def->MaxRows = limite;
  auto run = RunReportDefinition(s, dbForSession(s, &sess), &sess, *def, valores);
  if (!run) return std::unexpected(validationError(run.error().message()));
  return reportRunJSON(*run).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

void instalarInformesParaIA(Server& s) {
  s.capas.informeParaIA = informeParaIA;
  // The same access rule as the templates page and the run.
  s.capas.plantillasParaIA = [](Server& srv, const SessionData& sess) -> Result<std::string> {
    json out = json::array();
    for (const auto& t : loadReportTemplates(srv, &sess))
      out.push_back(json{{"id", t.ID}, {"name", t.Name}, {"description", t.Description}});
    return mustJSON(out);
  };
}

// ---------------------------------------------------------------- drafting: pure parts

std::string aiLimpiarJSON(std::string_view texto) {
  std::string t = trim(texto);
  if (!t.starts_with("```")) return t;
  if (t.starts_with("```json")) t.erase(0, 7);
  else t.erase(0, 3);
  if (t.ends_with("```")) t.erase(t.size() - 3);
  return trim(t);
}

std::optional<std::string> aiExtraerDefinicion(std::string_view texto) {
  for (std::size_t inicio = texto.find('{'); inicio != std::string_view::npos;
       inicio = texto.find('{', inicio + 1)) {
    int prof = 0;
    bool enTexto = false, escape = false;
    for (std::size_t i = inicio; i < texto.size(); ++i) {
      const char c = texto[i];
      if (enTexto) {
        if (escape) escape = false;
        else if (c == '\\') escape = true;
        else if (c == '"') enTexto = false;
        continue;
      }
      if (c == '"') enTexto = true;
      else if (c == '{') ++prof;
      else if (c == '}' && --prof == 0) {
        const std::string tramo(texto.substr(inicio, i - inicio + 1));
        json v = kovra::json::parseOrDiscarded(tramo);
        if (v.is_object())
          if (auto it = v.find("sql"); it != v.end() && it->is_string() && !trim(it->get<std::string>()).empty())
            return tramo;
        break;
      }
    }
  }
  return std::nullopt;
}

Result<reportDefShape> iaRespuestaADefinicion(std::string_view respuesta) {
  auto d = leerDefinicionAntigua(aiLimpiarJSON(respuesta));
  if (!d) {
    auto tramo = aiExtraerDefinicion(respuesta);
    if (!tramo) return fail("la respuesta no es el objeto JSON del contrato: " + d.error().message());
    d = leerDefinicionAntigua(*tramo);
    if (!d) return fail("el JSON extraído no decodifica como definición: " + d.error().message());
  }
  if (trim(d->SQL).empty() || d->Columns.empty()) return fail("la definición recibida no trae «sql» o «columns»");
  return d;
}

std::string definicionAntiguaJSON(const reportDefShape& d) {
  nlohmann::ordered_json j;
  j["title"] = d.Title;
  j["sql"] = d.SQL;
  j["columns"] = nlohmann::ordered_json::array();
  for (const auto& c : d.Columns) j["columns"].push_back({{"key", c.Key}, {"label", c.Label}});
  j["totals"] = d.Totals;
  if (d.Chart) {
    nlohmann::ordered_json c;
    c["type"] = d.Chart->Type;
    c["x_key"] = d.Chart->XKey;
    c["y_key"] = d.Chart->YKey;
    c["y_label"] = d.Chart->YLabel;
    c["title"] = d.Chart->Title;
    if (d.Chart->Stacked) c["stacked"] = true;
    if (d.Chart->ShowLegend) c["show_legend"] = true;
    j["chart"] = std::move(c);
  }
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string iaSQLPrevioExtrae(std::string_view crudo) {
  json v = kovra::json::parseOrDiscarded(crudo);
  if (v.is_string()) v = kovra::json::parseOrDiscarded(v.get<std::string>());
  if (!v.is_object()) return {};
  auto it = v.find("sql");
  if (it == v.end() || !it->is_string()) return {};
  return trim(it->get<std::string>());
}

std::pair<std::string, std::string> iaPromptInforme(std::string_view pedido, std::string_view esquema,
                                                    std::string_view sqlPrevio) {
  std::string sistema =
      "Eres el diseñador de informes del sistema, su agente de TI: escribes la definición JSON completa de un "
      "informe de negocio a medida. Este contrato de respuesta es OBLIGATORIO:\n"
      "1. Responde solo con un objeto JSON, sin markdown, sin vallado de código y sin texto fuera de él, con "
      "exactamente los miembros \"title\" (nombre corto), \"sql\" (un SELECT), \"columns\" (lista de {\"key\", "
      "\"label\"}) y \"totals\" (lista de claves).\n"
      "2. \"sql\" es un único SELECT de solo lectura sobre tablas y columnas del esquema dado, con los JOIN tal como "
      "los documenta el esquema.\n"
      "3. Cada \"key\" de columns es exactamente el alias dado con AS en el SELECT (o el nombre de la columna cuando "
      "no tiene alias): el motor suma los totales por esa clave.\n"
      "4. Cada total es una clave declarada en \"columns\"; un total de una clave que el SELECT no devuelve se "
      "rechaza.\n"
      "5. Las fechas usan :desde y :hasta y ningún otro parámetro con nombre: cualquier otro rompe el SQL.\n"
      "6. Si la solicitud ajusta un SQL previo, cámbialo y conserva lo que estaba bien.\n"
      "7. \"chart\" es opcional: cuando el informe tiene al menos una columna categórica (fechas, nombres, "
      "períodos) y una numérica, propón un gráfico con \"type\" (line, bar, pie o doughnut), \"x_key\", \"y_key\", "
      "\"y_label\" y \"title\"; ambas claves deben ser claves declaradas en columns porque el gráfico lee las mismas "
      "filas. Omite \"chart\" cuando no aplica (una sola fila, todo texto). El gráfico se dibuja en pantalla y no se "
      "imprime en el PDF.";
  std::string usuario = "SOLICITUD DEL USUARIO:\n" + std::string(pedido) + "\n\n";
  if (!trim(sqlPrevio).empty())
    usuario += "SQL PREVIO DEL INFORME (ajústalo según lo pedido; si ya cumple la solicitud, repítelo igual):\n" +
               std::string(sqlPrevio) + "\n\n";
  usuario +=
      "ESQUEMA COMPLETO DE LA BASE DE DATOS\n"
      "Este es el mapa del esquema en JSON: la estructura de cada tabla, los tipos de campo, los comentarios "
      "documentados, los JOIN y las descripciones de negocio. Estúdialo completo antes de decidir.\n" +
      std::string(esquema) + "\n\n" +
      "Entrega la definición completa ÚNICAMENTE como el objeto JSON del contrato. Donde el esquema no muestre algo, "
      "decide con lo que hay en lugar de preguntar.\n\n";
  return {std::move(sistema), std::move(usuario)};
}

namespace {

// ---------------------------------------------------------------- drafting: on the server

using Progreso = std::function<void(const std::string&)>;

std::string cortarCaracteres(std::string_view t, std::size_t n) {
  std::size_t i = 0, cuenta = 0;
  while (i < t.size() && cuenta < n) {
    ++i;
    while (i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) ++i;
    ++cuenta;
  }
  if (i >= t.size()) return std::string(t);
  return std::string(t.substr(0, i)) + " …(truncado)…";
}

std::string unirAdvertencias(const std::vector<std::string>& w) {
  std::string out;
  for (const auto& x : w) out += (out.empty() ? "" : "; ") + x;
  return out;
}

Result<reportResult> executeDefinitionPreview(Server& s, const SessionData* sess, std::string_view definicion) {
  return executeReportDefinition(s, sess, definicion, aiFirstOfMonth(s), today(s), 0);
}

Result<std::pair<reportResult, reportDefShape>> previewDefinitionFromJSON(Server& s, const SessionData* sess,
                                                                          std::string_view definicion) {
  auto d = leerDefinicionAntigua(definicion);
  if (!d) return fail("la definición no es JSON válido: " + d.error().message());
  if (auto v = validarDefinicionInforme(s, sess, definicion, ""); !v)
    return fail("la definición no pasa el guardián: " + v.error().message());
  auto r = executeDefinitionPreview(s, sess, definicion);
  if (!r) return fail("la definición no pasa la prueba de ejecución: " + r.error().message());
  return std::pair{std::move(*r), std::move(*d)};
}

struct Borrador {
  std::string Titulo;
  reportResult Resultado;
  std::string Definicion;
};

Result<Borrador> iaGenerarInforme(Server& s, const SessionData* sess, std::string_view pedido,
                                  std::string_view sqlPrevio, const Progreso& progreso) {
  auto avisar = [&](const std::string& t) {
    if (progreso) progreso(t);
  };
  // A session, required.
  if (!sess) return fail("sesión no iniciada");
  // Tell the user what is being prepared.
  avisar("Preparando el esquema completo de la base (cache del MCP)...");
  auto agente = aiDefaultITAgent(s, sess);
  if (!agente) return fail("no hay agentes IA activos. crea uno en Agentes IA");
  auto proveedor = aiProviderForAgent(s, sess, *agente);
  if (!proveedor) return fail("no hay proveedor de IA activo con API key: actívalo en Configuración IA");
  // Its model, or the default.
  std::string modelo = trim(proveedor->Model);
  if (modelo.empty()) modelo = ai::aiModelPorDefecto(proveedor->Vendor);
  // The schema.
  const std::string esquema = aiEsquemaGlobalCompact(s, sess);
  KLOG("[AI report] esquema {} bytes; solicitud: {}", esquema.size(), cortarCaracteres(pedido, 120));
  auto [sistema, usuario] = iaPromptInforme(pedido, esquema, sqlPrevio);
  std::vector<std::map<std::string, std::string>> mensajes = {{{"role", "system"}, {"content", sistema}},
                                                              {{"role", "user"}, {"content", usuario}}};
  const ai::aiRed red = aiRedDe(s);
  db::DB base = dbForSession(s, sess);
  auto llamar = [&]() {
    ai::aiRespuestaChat r = ai::aiCallChatWithTools(modelo, mensajes, "", *proveedor, red);
    ai::aiUsoLlamada u;
    u.ProviderID = proveedor->ID;
    u.Vendor = proveedor->Vendor;
    u.Model = r.Modelo;
    u.AgentID = agente->ID;
    u.AgentName = agente->Name;
    u.Source = "informe";
    u.PromptTokens = r.PromptTokens;
    u.CompletionTokens = r.CompletionTokens;
    u.OK = r.ok();
    recordAIUsage(s, base.get(), u);
    return r;
  };
  // Ask the model.
  avisar("Consultando a la IA (un solo prompt: reglas + solicitud + esquema completo)...");
  ai::aiRespuestaChat primera = llamar();
  if (!primera.ok()) return fail("no se pudo consultar a la IA: " + primera.Fallo->message());
  // Turn its answer into a definition and try it.
  std::string falla, definicion;
  std::optional<reportResult> prueba;
  if (auto d = iaRespuestaADefinicion(primera.Texto); !d) {
    falla = "el modelo no entregó el objeto JSON del contrato: " + d.error().message();
    KLOG("[AI report] la respuesta no es el JSON del contrato");
  } else {
    definicion = definicionAntiguaJSON(*d);
    auto p = previewDefinitionFromJSON(s, sess, definicion);
    if (!p) {
      falla = "la definición no pasa el guardián o la prueba de ejecución: " + p.error().message();
      KLOG("[AI report] la prueba falló: {}", cortarCaracteres(p.error().message(), 200));
    } else if (!p->first.Warnings.empty()) {
      falla = "la definición ejecuta pero incumple el contrato de totales: " + unirAdvertencias(p->first.Warnings);
      KLOG("[AI report] advertencias: {}", cortarCaracteres(falla, 200));
      prueba = std::move(p->first);
    } else {
      prueba = std::move(p->first);
    }
  }
  if (!falla.empty()) {
    avisar("La definición no pasó la prueba. Corrección única con el error real...");
    KLOG("[AI report] corrección: {}", cortarCaracteres(falla, 200));
    mensajes.push_back({{"role", "assistant"}, {"content", primera.Texto}});
    mensajes.push_back({{"role", "user"},
                        {"content", "TU DEFINICIÓN ANTERIOR FALLÓ.\n\nDEFINICIÓN QUE ENTREGASTE:\n" +
                                        cortarCaracteres(definicion, 8000) + "\n\nEL FALLO QUE DEVOLVIÓ EL MOTOR:\n" +
                                        cortarCaracteres(falla, 600) +
                                        "\n\nCorrígela respetando el contrato y entrega ÚNICAMENTE el objeto JSON "
                                        "corregido, sin markdown ni texto fuera del objeto."}});
    ai::aiRespuestaChat segunda = llamar();
    if (!segunda.ok()) return fail("la corrección tampoco se pudo consultar: " + segunda.Fallo->message());
    auto d = iaRespuestaADefinicion(segunda.Texto);
    if (!d) return fail("la corrección tampoco entregó el objeto JSON del contrato: " + d.error().message());
    definicion = definicionAntiguaJSON(*d);
    auto p = previewDefinitionFromJSON(s, sess, definicion);
    if (!p) return fail("el informe falló también con la corrección: " + p.error().message());
    prueba = std::move(p->first);
  }
  // The draft.
  avisar("Vista previa lista.");
  auto leida = leerDefinicionAntigua(definicion);
  Borrador b;
  b.Titulo = leida ? trim(leida->Title) : std::string();
  b.Resultado = std::move(*prueba);
  b.Definicion = std::move(definicion);
  KLOG("[AI report] listo: {} ({} columnas, {} filas)", b.Titulo, leida ? leida->Columns.size() : 0,
       b.Resultado.Rows.size());
  return b;
}

json valorCelda(const db::Value& v) {
  const auto& raw = v.raw();
  if (auto* i = std::get_if<std::int64_t>(&raw)) return *i;
  if (auto* d = std::get_if<double>(&raw)) return *d;
  if (auto* t = std::get_if<std::string>(&raw)) return *t;
  return nullptr;
}

json respuestaBorrador(const Borrador& b, const std::string* pedido) {
  json preview{{"title", b.Resultado.Title}, {"headers", b.Resultado.Headers}};
  json filas = json::array();
  for (const auto& f : b.Resultado.Rows) {
    json fila = json::array();
    for (const auto& v : f) fila.push_back(valorCelda(v));
    filas.push_back(std::move(fila));
  }
  preview["rows"] = std::move(filas);
  json totales = json::object();
  for (const auto& [k, v] : b.Resultado.Totals) totales[k] = valorCelda(v);
  preview["totals"] = std::move(totales);
  preview["warnings"] = b.Resultado.Warnings.empty() ? json(nullptr) : json(b.Resultado.Warnings);
  if (b.Resultado.Chart) {
    ReportRun soloGrafico;
    soloGrafico.Chart = b.Resultado.Chart;
    preview["chart_data"] = reportRunJSON(soloGrafico)["chart_data"];
  }
  json out{{"status", 1}, {"definition", b.Definicion}, {"title", b.Titulo}, {"description", b.Titulo},
           {"preview", std::move(preview)}};
  if (pedido) out["request"] = *pedido;
  return out;
}

// The body read for the drafting routes: at most 1 MiB, then decoded; a cut
// body does not decode.
json cuerpoJSON(const http::Request& r) {
  constexpr std::size_t kLimite = 1048576;
  const std::string& b = r.body();
  return kovra::json::parseOrDiscarded(std::string_view(b).substr(0, std::min(b.size(), kLimite)));
}

std::string textoDe(const json& v, const char* clave) {
  if (!v.is_object()) return {};
  auto it = v.find(clave);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What the preview and refine routes ask for, or the refusal (message, status).
struct Pedido {
  std::string texto;     // what the drafting is asked
  std::string original;  // the request as sent
  std::string sqlPrevio;
  std::string error;
};

Pedido leerPedido(const http::Request& r, bool ajuste, bool corto) {
  Pedido p;
  const json b = cuerpoJSON(r);
  p.original = textoDe(b, "request");
  if (trim(p.original).empty()) {
    p.error = ajuste ? "Describe el ajuste que necesitas" : "Describe el informe que necesitas";
    return p;
  }
  if (!ajuste) {
    p.texto = p.original;
    return p;
  }
  const json def = b.contains("definition") ? b["definition"] : json();
  const std::string crudo = def.is_null() ? std::string() : def.dump(-1, ' ', false, json::error_handler_t::replace);
  if (def.is_null() || (def.is_string() && trim(def.get<std::string>()).empty()) || (def.is_object() && def.empty())) {
    p.error = corto ? "Debes generar primero el borrador"
                    : "Debes generar primero el borrador (falta la definición previa)";
    return p;
  }
  // The previous definition as received: the object's text, or the text the
  // string holds.
  const std::string previa = def.is_string() ? def.get<std::string>() : crudo;
  p.texto = "Ajusta el informe según este feedback del usuario: «" + p.original +
            "».\n\nDEFINICIÓN PREVIA (JSON, solo contexto; el SQL exacto va aparte):\n" + previa;
  p.sqlPrevio = iaSQLPrevioExtrae(crudo);
  return p;
}

void borrador(Server& s, http::Request& r, http::Response& w, bool ajuste) {
  Pedido p = leerPedido(r, ajuste, false);
  if (!p.error.empty()) return jsonError(w, p.error, 400);
  const auto sess = sessionFromRequest(s, r);
  auto b = iaGenerarInforme(s, sess.get(), p.texto, p.sqlPrevio, {});
  if (!b) return jsonErrorDe(w, b.error(), 502);
  writeJSON(w, respuestaBorrador(*b, ajuste ? nullptr : &p.original));
}

void aiSSE(http::Response& w, std::string_view evento, std::string_view datos) {
  (void)w.write(fmt::format("event: {}\ndata: {}\n\n", evento, datos));
  // A long draft keeps its own stream alive past the server's write limit.
  w.extendWriteDeadline(std::chrono::seconds(1200));
  (void)w.flush();
}

void borradorEnVivo(Server& s, http::Request& r, http::Response& w, bool ajuste) {
  Pedido p = leerPedido(r, ajuste, true);
  if (!p.error.empty()) return textoError(w, p.error, 400);
  const auto sess = sessionFromRequest(s, r);
  w.setHeader("Content-Type", "text/event-stream");
  w.setHeader("Cache-Control", "no-cache");
  w.setHeader("Connection", "keep-alive");
  w.setHeader("X-Accel-Buffering", "no");
  w.writeHeader(200);
  (void)w.flush();
  auto b = iaGenerarInforme(s, sess.get(), p.texto, p.sqlPrevio, [&w](const std::string& t) { aiSSE(w, "progreso", t); });
  if (!b) {
    aiSSE(w, "error", json{{"status", 0}, {"error", b.error().message()}}.dump(-1, ' ', false, json::error_handler_t::replace));
    return;
  }
  aiSSE(w, "listo", respuestaBorrador(*b, ajuste ? nullptr : &p.original).dump(-1, ' ', false, json::error_handler_t::replace));
}

void reportTemplateAIPreview(Server& s, http::Request& r, http::Response& w) { borrador(s, r, w, false); }
void reportTemplateAIRefine(Server& s, http::Request& r, http::Response& w) { borrador(s, r, w, true); }
void reportTemplateAIPreviewStream(Server& s, http::Request& r, http::Response& w) { borradorEnVivo(s, r, w, false); }
void reportTemplateAIRefineStream(Server& s, http::Request& r, http::Response& w) { borradorEnVivo(s, r, w, true); }

void reportTemplateAISave(Server& s, http::Request& r, http::Response& w) {
  // 1. Read the body.
  const json b = cuerpoJSON(r);
  if (!b.is_object()) return jsonError(w, "JSON inválido", 400);
  for (const char* k : {"name", "description", "definition"})
    if (b.contains(k) && !b[k].is_null() && !b[k].is_string())
      return jsonError(w, fmt::format("{} debe ser un texto", k), 400);
  const std::string nombre = trim(textoDe(b, "name")), definicion = trim(textoDe(b, "definition"));
  const std::string descripcion = textoDe(b, "description");
  std::vector<std::int64_t> roles;
  if (b.contains("role_ids") && !b["role_ids"].is_null()) {
    if (!b["role_ids"].is_array()) return jsonError(w, "role_ids debe ser una lista de identificadores de rol", 400);
    for (const auto& x : b["role_ids"]) {
      if (!x.is_number_integer() || x.get<std::int64_t>() < 1)
        return jsonError(w, "role_ids debe ser una lista de identificadores de rol", 400);
      roles.push_back(x.get<std::int64_t>());
    }
  }
  // 2. Name and definition, required and bounded.
  if (nombre.empty() || definicion.empty()) return jsonError(w, "Nombre y definition son obligatorios", 400);
  if (nombre.size() > 120) return jsonError(w, "El nombre del informe no puede superar 120 caracteres", 400);
  if (descripcion.size() > 250) return jsonError(w, "La descripción no puede superar 250 caracteres", 400);
  const auto sess = sessionFromRequest(s, r);
  // 3. The guard first: a statement it refuses is never run.
  if (auto v = validarDefinicionInforme(s, sess.get(), definicion, ""); !v) return jsonErrorDe(w, rechazoDeInforme(v.error()), 400);
  // 4. Try the definition.
  auto prueba = executeDefinitionPreview(s, sess.get(), definicion);
  if (!prueba) return jsonErrorDe(w, prueba.error().withText("la definición falló al ejecutar: " + prueba.error().message()), 400);
  if (!prueba->Warnings.empty())
    return jsonError(w, "la definición tiene warnings: " + unirAdvertencias(prueba->Warnings), 400);
  // 5-6. The template and its roles in one transaction.
  const std::string creador = "ia:" + (sess && !sess->UserID.empty() ? sess->UserID : std::string("1"));
  auto id = insertarInforme(s, dbFor(s, r), sess.get(), nombre, descripcion, definicion, creador, roles);
  if (!id) return jsonErrorDe(w, id.error());
  // 7. Answer with the new template.
  writeJSON(w, json{{"status", 1}, {"id", *id}, {"redirect", fmt::format("/reports/custom/edit/{}", *id)}});
}

void reportTemplateAIHelp(Server& s, http::Request& r, http::Response& w) {
  const json b = cuerpoJSON(r);
  const std::string pedido = textoDe(b, "request");
  if (trim(pedido).empty()) return jsonError(w, "Describe el informe que necesitas", 400);
  const auto sess = sessionFromRequest(s, r);
  auto agente = aiDefaultITAgent(s, sess.get());
  if (!agente) return jsonError(w, "No hay agentes IA activos. Crea uno en Agentes IA.", 503);
  aiTask t;
  t.Name = "Ayuda de diseño de informe";
  t.AgentID = agente->ID;
  t.Instructions = pedido;
  t.RespuestaJSON = true;
  t.HerramientasExcluidas = {"report.save_template"};
  std::vector<aiStep> pasos;
  ai::aiRunJournal j;
  j.agentID = agente->ID;
  j.scope = "adhoc:" + now(s);
  auto informe = aiRunLoop(s, sess.get(), *agente, t, pasos, j);
  if (!informe) return jsonErrorDe(w, informe.error(), 502);
  writeJSON(w, json{{"status", 1}, {"report", *informe}});
}

}  // namespace

void registerAIReportDraftRoutes(Server& s) {
  ruta(s, "POST /reports/custom/ai-preview", reportTemplateAIPreview);
  ruta(s, "POST /reports/custom/ai-preview-stream", reportTemplateAIPreviewStream);
  ruta(s, "POST /reports/custom/ai-refine", reportTemplateAIRefine);
  ruta(s, "POST /reports/custom/ai-refine-stream", reportTemplateAIRefineStream);
  ruta(s, "POST /reports/custom/ai-save", reportTemplateAISave);
  ruta(s, "POST /reports/custom/ai-help", reportTemplateAIHelp);
}

}  // namespace kovra::web
