// The report engine. Invariant: the text a user or a template supplies runs
// only through the read-only frontier (validarSQLInformes, then the guarded
// runner), under the department of whoever runs it; parameter values enter
// the statement only as literals this file builds (dates checked, enums from
// their option list, numbers re-printed, text with its quotes doubled).
//
// A run, in phases:
//  1. validate the definition;
//  2. bind each parameter to its literal, check that the SQL uses it and
//     put the literals in;
//  3. the frontier, with the session's department and the row cap;
//  4. read the rows, summing every numeric cell in the same pass;
//  5. totals rounded to cents, then the chart; problems with either are
//     warnings, never a failed run.
#include "interfaces/web/reports/reports.h"

#include <cctype>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/ai/ai.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/json/json.h"
#include "services/ai/consulta_segura.h"
#include "services/ai/guardia_sql.h"

namespace kovra::web {
namespace {

// Longest parameter value accepted, in bytes.
constexpr std::size_t kLargoMaximoValor = 200;

bool enBlanco(std::string_view s) { return trimView(s).empty(); }

bool esLetraDigitoOGuion(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string comillasSQL(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// ---- reading the JSON of a definition

// The member of `obj` whose name matches `clave` (lower case): an exact
// match first, else the first that matches without regard to case.
const nlohmann::json* miembro(const nlohmann::json& obj, std::string_view clave) {
  if (auto it = obj.find(std::string(clave)); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (lowerAscii(it.key()) == clave) return &*it;
  return nullptr;
}

Error tipoErroneo(std::string_view ruta, std::string_view esperado) {
  return validationError(fmt::format("{}: se esperaba {}", ruta, esperado));
}

Status leerTexto(const nlohmann::json& obj, std::string_view clave, std::string_view ruta, std::string& out) {
  const auto* v = miembro(obj, clave);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return std::unexpected(tipoErroneo(ruta, "un texto"));
  out = v->get<std::string>();
  return {};
}

Status leerBool(const nlohmann::json& obj, std::string_view clave, std::string_view ruta, bool& out) {
  const auto* v = miembro(obj, clave);
  if (!v || v->is_null()) return {};
  if (!v->is_boolean()) return std::unexpected(tipoErroneo(ruta, "true o false"));
  out = v->get<bool>();
  return {};
}

Status leerTextos(const nlohmann::json& obj, std::string_view clave, std::string_view ruta,
                  std::vector<std::string>& out) {
  const auto* v = miembro(obj, clave);
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return std::unexpected(tipoErroneo(ruta, "una lista de textos"));
  for (const auto& e : *v) {
    if (e.is_null()) {
      out.emplace_back();
      continue;
    }
    if (!e.is_string()) return std::unexpected(tipoErroneo(ruta, "una lista de textos"));
    out.push_back(e.get<std::string>());
  }
  return {};
}

// Objects inside lists: null reads as an empty record.
Result<std::vector<const nlohmann::json*>> leerObjetos(const nlohmann::json& obj, std::string_view clave,
                                                       std::string_view ruta) {
  std::vector<const nlohmann::json*> out;
  const auto* v = miembro(obj, clave);
  if (!v || v->is_null()) return out;
  if (!v->is_array()) return std::unexpected(tipoErroneo(ruta, "una lista"));
  for (const auto& e : *v) {
    if (!e.is_null() && !e.is_object()) return std::unexpected(tipoErroneo(ruta, "una lista de objetos"));
    out.push_back(&e);
  }
  return out;
}

const nlohmann::json& objetoVacio() {
  static const nlohmann::json vacio = nlohmann::json::object();
  return vacio;
}

// ---- numbers typed by users

// A decimal number as people type it: optional sign, digits, an optional
// point and an optional exponent. Words (inf, nan), hexadecimal and digit
// separators are not numbers here.
std::optional<double> leerDecimal(std::string_view t) {
  if (t.empty()) return std::nullopt;
  std::size_t i = 0;
  if (t[0] == '+' || t[0] == '-') i = 1;
  bool digitos = false, punto = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      digitos = true;
    } else if (c == '.' && !punto) {
      punto = true;
    } else {
      break;
    }
  }
  if (!digitos) return std::nullopt;
  if (i < t.size()) {
    if (t[i] != 'e' && t[i] != 'E') return std::nullopt;
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= t.size()) return std::nullopt;
    for (; i < t.size(); ++i)
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
  }
  std::string_view cuerpo = t;
  if (!cuerpo.empty() && cuerpo[0] == '+') cuerpo.remove_prefix(1);
  double d = 0;
  const auto [fin, ec] = std::from_chars(cuerpo.data(), cuerpo.data() + cuerpo.size(), d);
  if (ec != std::errc() || fin != cuerpo.data() + cuerpo.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// Plain decimal notation, no exponent, the fewest digits that read back.
std::string decimalSimple(double d) {
  if (d == 0) return "0";  // also -0
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// A real as a label: the shortest digits that read back, in exponent form
// ("1e+21", "1e-05") below 1e-4 and from 1e21 up.
std::string etiquetaReal(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string sci(buf, r.ptr);
  const auto e = sci.find('e');
  const int exp = static_cast<int>(enteroInicial(std::string_view(sci).substr(e + 1)).valor);
  if (exp < -4 || exp >= 21) {
    std::string mant = sci.substr(0, e);
    std::string ex = sci.substr(e + 1);  // "+21", "-05"
    const char signo = ex[0];
    std::string digitos = ex.substr(1);
    while (digitos.size() > 2 && digitos[0] == '0') digitos.erase(0, 1);
    if (digitos.size() < 2) digitos.insert(0, "0");
    return mant + "e" + signo + digitos;
  }
  return decimalSimple(d);
}

std::string etiquetaDe(const db::Value& v) {
  const auto& raw = v.raw();
  if (std::holds_alternative<std::monostate>(raw)) return "<nil>";
  if (const auto* i = std::get_if<std::int64_t>(&raw)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&raw)) return etiquetaReal(*d);
  if (const auto* t = std::get_if<std::string>(&raw)) return *t;
  const auto& b = std::get<db::Blob>(raw);
  return std::string(b.begin(), b.end());
}

// Byte strings become text as they are read.
db::Value comoTexto(const db::Value& v) {
  if (const auto* b = std::get_if<db::Blob>(&v.raw())) return db::Value(std::string(b->begin(), b->end()));
  return v;
}

// Whether `sql` holds ":name" (a longer name starting with it counts).
bool usaParametro(std::string_view sql, std::string_view nombre) {
  return sql.find(fmt::format(":{}", nombre)) != std::string_view::npos;
}

// The "columns" both definition shapes share; the older shape has no
// "type", so a type of the wrong kind there is never refused.
Result<std::vector<ReportColumn>> leerColumnas(const nlohmann::json& j, bool conTipo) {
  std::vector<ReportColumn> out;
  ASSIGN_OR_RETURN(auto columnas, leerObjetos(j, "columns", "columns"));
  for (const auto* c : columnas) {
    const auto& o = c->is_null() ? objetoVacio() : *c;
    ReportColumn col;
    TRY_VOID(leerTexto(o, "key", "columns.key", col.Key));
    TRY_VOID(leerTexto(o, "label", "columns.label", col.Label));
    if (conTipo) TRY_VOID(leerTexto(o, "type", "columns.type", col.Type));
    out.push_back(std::move(col));
  }
  return out;
}

// The "chart" both definition shapes share; none when absent or null.
Result<std::optional<ReportChart>> leerGrafico(const nlohmann::json& j) {
  const auto* c = miembro(j, "chart");
  if (!c || c->is_null()) return std::optional<ReportChart>{};
  if (!c->is_object()) return std::unexpected(tipoErroneo("chart", "un objeto"));
  ReportChart ch;
  TRY_VOID(leerTexto(*c, "type", "chart.type", ch.Type));
  TRY_VOID(leerTexto(*c, "x_key", "chart.x_key", ch.XKey));
  TRY_VOID(leerTexto(*c, "y_key", "chart.y_key", ch.YKey));
  TRY_VOID(leerTexto(*c, "y_label", "chart.y_label", ch.YLabel));
  TRY_VOID(leerTexto(*c, "title", "chart.title", ch.Title));
  TRY_VOID(leerBool(*c, "stacked", "chart.stacked", ch.Stacked));
  TRY_VOID(leerBool(*c, "show_legend", "chart.show_legend", ch.ShowLegend));
  return std::optional<ReportChart>{std::move(ch)};
}

}  // namespace

// ---------------------------------------------------------------- definitions

void declararFechasDelInforme(ReportDefinition& d, std::string_view hoy) {
  const auto declarado = [&](std::string_view n) {
    for (const auto& p : d.Params)
      if (p.Name == n) return true;
    return false;
  };
  const auto usa = [&](std::string_view n) {
    // ":desde" followed by a letter, digit or underscore is another name.
    for (std::size_t i = d.SQL.find(n); i != std::string::npos; i = d.SQL.find(n, i + 1)) {
      const std::size_t fin = i + n.size();
      const char c = fin < d.SQL.size() ? d.SQL[fin] : ' ';
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return true;
    }
    return false;
  };
  // Each date the statement uses (a declared parameter must be used).
  if (usa(":desde") && !declarado("desde"))
    d.Params.push_back(ReportParam{"desde", "Desde", "date", std::string(hoy.substr(0, 8)) + "01", {}, true});
  if (usa(":hasta") && !declarado("hasta"))
    d.Params.push_back(ReportParam{"hasta", "Hasta", "date", std::string(hoy), {}, true});
}

Result<ReportDefinition> leerDefinicionInforme(std::string_view texto) {
  ASSIGN_OR_RETURN(const nlohmann::json j, json::parse(texto));
  if (!j.is_object()) return std::unexpected(validationError("la definición debe ser un objeto JSON"));
  ReportDefinition d;
  TRY_VOID(leerTexto(j, "title", "title", d.Title));
  TRY_VOID(leerTexto(j, "sql", "sql", d.SQL));
  TRY_VOID(leerTexto(j, "format", "format", d.FormatHint));
  TRY_VOID(leerTextos(j, "totals", "totals", d.Totals));
  ASSIGN_OR_RETURN(d.Columns, leerColumnas(j, true));
  ASSIGN_OR_RETURN(d.Chart, leerGrafico(j));
  ASSIGN_OR_RETURN(auto params, leerObjetos(j, "params", "params"));
  for (const auto* p : params) {
    const auto& o = p->is_null() ? objetoVacio() : *p;
    ReportParam rp;
    TRY_VOID(leerTexto(o, "name", "params.name", rp.Name));
    TRY_VOID(leerTexto(o, "label", "params.label", rp.Label));
    TRY_VOID(leerTexto(o, "type", "params.type", rp.Type));
    TRY_VOID(leerTexto(o, "default", "params.default", rp.Default));
    TRY_VOID(leerTextos(o, "options", "params.options", rp.Options));
    TRY_VOID(leerBool(o, "required", "params.required", rp.Required));
    d.Params.push_back(std::move(rp));
  }
  if (const auto* m = miembro(j, "max_rows"); m && !m->is_null()) {
    if (m->is_number_integer()) {
      d.MaxRows = m->is_number_unsigned() && m->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)
                      ? INT64_MAX
                      : m->get<std::int64_t>();
    } else if (m->is_number_float() && std::trunc(m->get<double>()) == m->get<double>() &&
               std::fabs(m->get<double>()) < 9e18) {
      d.MaxRows = static_cast<std::int64_t>(m->get<double>());
    } else {
      return std::unexpected(tipoErroneo("max_rows", "un número entero"));
    }
  }
  return d;
}

Result<reportDefShape> leerDefinicionAntigua(std::string_view texto) {
  ASSIGN_OR_RETURN(const nlohmann::json j, json::parse(texto));
  if (!j.is_object()) return std::unexpected(validationError("la definición debe ser un objeto JSON"));
  reportDefShape d;
  TRY_VOID(leerTexto(j, "title", "title", d.Title));
  TRY_VOID(leerTexto(j, "sql", "sql", d.SQL));
  TRY_VOID(leerTextos(j, "totals", "totals", d.Totals));
  ASSIGN_OR_RETURN(d.Columns, leerColumnas(j, false));
  ASSIGN_OR_RETURN(d.Chart, leerGrafico(j));
  return d;
}

std::vector<std::string> reportDefShape::ClavesDeclaradas() const {
  std::vector<std::string> out;
  for (const auto& c : Columns) out.push_back(c.Key);
  return out;
}

nlohmann::json definicionInformeJSON(const ReportDefinition& d) {
  nlohmann::json j = nlohmann::json::object();
  j["title"] = d.Title;
  j["sql"] = d.SQL;
  j["columns"] = nlohmann::json::array();
  for (const auto& c : d.Columns) {
    nlohmann::json o = {{"key", c.Key}, {"label", c.Label}};
    if (!c.Type.empty()) o["type"] = c.Type;
    j["columns"].push_back(std::move(o));
  }
  j["totals"] = d.Totals.empty() ? nlohmann::json(nullptr) : nlohmann::json(d.Totals);
  if (d.Chart) {
    const auto& c = *d.Chart;
    nlohmann::json o = {{"type", c.Type}, {"x_key", c.XKey}, {"y_key", c.YKey}, {"y_label", c.YLabel},
                        {"title", c.Title}};
    if (c.Stacked) o["stacked"] = true;
    if (c.ShowLegend) o["show_legend"] = true;
    j["chart"] = std::move(o);
  }
  if (!d.Params.empty()) {
    j["params"] = nlohmann::json::array();
    for (const auto& p : d.Params) {
      nlohmann::json o = {{"name", p.Name}, {"label", p.Label}, {"type", p.Type}};
      if (!p.Default.empty()) o["default"] = p.Default;
      if (!p.Options.empty()) o["options"] = p.Options;
      if (p.Required) o["required"] = true;
      j["params"].push_back(std::move(o));
    }
  }
  if (d.MaxRows != 0) j["max_rows"] = d.MaxRows;
  if (!d.FormatHint.empty()) j["format"] = d.FormatHint;
  return j;
}

Status ReportDefinition::Validate() const {
  // 1.
  if (Chart) {
    const auto& c = *Chart;
    if (c.Type != "line" && c.Type != "bar" && c.Type != "pie" && c.Type != "doughnut")
      return fail(fmt::format("chart.type debe ser line, bar, pie o doughnut (recibido: {})", quote(c.Type)),
                  ErrorKind::Validation);
    if (enBlanco(c.XKey) || enBlanco(c.YKey))
      return fail("chart.x_key y chart.y_key son obligatorios cuando se define chart", ErrorKind::Validation);
    const auto declarada = [&](const std::string& k) {
      return std::any_of(Columns.begin(), Columns.end(), [&](const ReportColumn& col) { return col.Key == k; });
    };
    if (!declarada(c.XKey))
      return fail(fmt::format("chart.x_key {} no coincide con ninguna key declarada en columns", quote(c.XKey)),
                  ErrorKind::Validation);
    if (!declarada(c.YKey))
      return fail(fmt::format("chart.y_key {} no coincide con ninguna key declarada en columns", quote(c.YKey)),
                  ErrorKind::Validation);
  }
  // 2.
  if (enBlanco(SQL)) return fail("definition.sql es obligatorio", ErrorKind::Validation);
  // 3.
  if (Columns.empty()) return fail("definition.columns debe tener al menos una columna", ErrorKind::Validation);
  // 4.
  for (const auto& c : Columns)
    if (enBlanco(c.Key)) return fail("cada columna necesita un key", ErrorKind::Validation);
  // 5.
  if (MaxRows < 0) return fail("max_rows no puede ser negativo", ErrorKind::Validation);
  if (MaxRows > kReportMaxRowsLimit)
    return fail(fmt::format("max_rows no puede superar {}", kReportMaxRowsLimit), ErrorKind::Validation);
  // 6. Each parameter named once.
  std::set<std::string> vistos;
  for (const auto& p : Params) {
    if (enBlanco(p.Name)) return fail("cada parámetro necesita un name", ErrorKind::Validation);
    if (!vistos.insert(p.Name).second)
      return fail(fmt::format("parámetro duplicado: {}", p.Name), ErrorKind::Validation);
    if (p.Type != "date" && p.Type != "number" && p.Type != "text" && p.Type != "enum")
      return fail(fmt::format("parámetro {}: tipo desconocido {} (use date, number, text o enum)", p.Name,
                              quote(p.Type)),
                  ErrorKind::Validation);
    if (p.Type == "enum" && p.Options.empty())
      return fail(fmt::format("parámetro {}: un enum necesita su lista de opciones", p.Name), ErrorKind::Validation);
  }
  return {};
}

int ReportDefinition::EffectiveMaxRows() const {
  if (MaxRows <= 0) return kReportMaxRowsDefault;
  if (MaxRows > kReportMaxRowsLimit) return kReportMaxRowsLimit;
  return static_cast<int>(MaxRows);
}

std::vector<std::string> ReportDefinition::ClavesDeclaradas() const {
  std::vector<std::string> out;
  out.reserve(Columns.size());
  for (const auto& c : Columns) out.push_back(c.Key);
  return out;
}

// ---------------------------------------------------------------- parameters

Result<std::string> reportLiteral(std::string_view valor, const ReportParam& p) {
  // 1.
  if (valor.size() > kLargoMaximoValor)
    return fail(fmt::format("el valor del parámetro '{}' es demasiado largo", p.Name), ErrorKind::Validation);
  // 2.
  if (valor.empty()) {
    if (p.Required) return fail(fmt::format("el parámetro '{}' es obligatorio", p.Name), ErrorKind::Validation);
    return std::string("NULL");
  }
  // 3.
  if (p.Type == "date") {
    if (valor.size() != 10 || !leerFechaCalendario(valor))
      return fail(fmt::format("el parámetro '{}' debe ser una fecha AAAA-MM-DD", p.Name), ErrorKind::Validation);
    return fmt::format("'{}'", valor);
  }
  // 4.
  if (p.Type == "enum") {
    if (std::find(p.Options.begin(), p.Options.end(), valor) == p.Options.end())
      return fail(fmt::format("el valor '{}' no está entre las opciones de '{}'", valor, p.Name),
                  ErrorKind::Validation);
    return comillasSQL(valor);
  }
  // 5.
  if (p.Type == "number") {
    std::string sinComas;
    for (char c : valor)
      if (c != ',') sinComas += c;
    const auto d = leerDecimal(sinComas);
    if (!d) return fail(fmt::format("el parámetro '{}' debe ser numérico", p.Name), ErrorKind::Validation);
    return decimalSimple(*d);
  }
  // 6. Quote the value.
  return comillasSQL(valor);
}

std::string sustituirParametros(std::string_view sql, const std::map<std::string, std::string>& literales) {
  std::string out;
  out.reserve(sql.size());
  for (std::size_t i = 0; i < sql.size();) {
    if (sql[i] != ':') {
      out += sql[i++];
      continue;
    }
    const std::string_view resto = sql.substr(i + 1);
    const std::pair<const std::string, std::string>* mejor = nullptr;
    for (const auto& par : literales) {
      const auto& n = par.first;
      if (n.empty() || !resto.starts_with(n)) continue;
      if (n.size() < resto.size() && esLetraDigitoOGuion(resto[n.size()])) continue;
      if (!mejor || n.size() > mejor->first.size()) mejor = &par;
    }
    if (!mejor) {
      out += ':';
      ++i;
      continue;
    }
    out += mejor->second;
    i += 1 + mejor->first.size();
  }
  return out;
}

std::string replaceParam(std::string_view sql, std::string_view nombre, std::string_view literal) {
  return sustituirParametros(sql, {{std::string(nombre), std::string(literal)}});
}

// ---------------------------------------------------------------- numbers

std::optional<double> cadenaANumero(std::string_view texto) {
  const std::string_view t = trimView(texto);
  std::string limpio;
  limpio.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == ',' || t[i] == ' ') continue;
    if (static_cast<unsigned char>(t[i]) == 0xC2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0xA0) {
      ++i;
      continue;
    }
    limpio += t[i];
  }
  return leerDecimal(limpio);
}

std::optional<double> valorNumerico(const db::Value& v) {
  const auto& raw = v.raw();
  if (const auto* i = std::get_if<std::int64_t>(&raw)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&raw)) return *d;
  if (const auto* t = std::get_if<std::string>(&raw)) return cadenaANumero(*t);
  if (const auto* b = std::get_if<db::Blob>(&raw))
    return cadenaANumero(std::string_view(reinterpret_cast<const char*>(b->data()), b->size()));
  return std::nullopt;
}

// ---------------------------------------------------------------- chart

Result<ReportRunChart> buildReportChart(const ReportChart& c, const std::vector<ReportColumn>& declaradas,
                                        const std::vector<std::string>& devueltas,
                                        const std::vector<std::vector<db::Value>>& filas) {
  const auto posicion = [&](const std::string& clave) -> long {
    for (std::size_t i = devueltas.size(); i-- > 0;)
      if (devueltas[i] == clave) return static_cast<long>(i);
    for (std::size_t i = 0; i < declaradas.size(); ++i)
      if (declaradas[i].Key == clave) return static_cast<long>(i);
    return -1;
  };
  const auto rotulo = [&](const std::string& clave) -> std::string {
    for (const auto& d : declaradas)
      if (d.Key == clave && !trim(d.Label).empty()) return d.Label;
    return clave;
  };
  // 1-2.
  const long x = posicion(c.XKey), y = posicion(c.YKey);
  if (x < 0 || y < 0) return fail("no se encontraron las columnas del gráfico en el resultado");
  // 3.
  ReportRunChart out;
  out.Type = c.Type;
  out.Title = c.Title;
  out.Stacked = c.Stacked;
  ReportRunChartDataset ds;
  ds.Label = c.YLabel.empty() ? rotulo(c.YKey) : c.YLabel;
  const auto necesarias = static_cast<std::size_t>(std::max(x, y)) + 1;
  for (const auto& f : filas) {
    if (f.size() < necesarias) continue;
    out.Labels.push_back(etiquetaDe(f[static_cast<std::size_t>(x)]));
    ds.Data.push_back(valorNumerico(f[static_cast<std::size_t>(y)]).value_or(0));
  }
  // 4.
  out.Datasets.push_back(std::move(ds));
  return out;
}

// ---------------------------------------------------------------- running

Result<ReportRun> RunReportDefinition(Server& s, const db::DB& base, const SessionData* sess,
                                      const ReportDefinition& def, const std::map<std::string, std::string>& valores) {
  TRY_VOID(def.Validate());
  // Binding: the typed value trimmed, else the default as stored.
  std::map<std::string, std::string> literales;
  for (const auto& p : def.Params) {
    std::string valor;
    if (auto it = valores.find(p.Name); it != valores.end()) valor = trim(it->second);
    if (valor.empty()) valor = p.Default;
    ASSIGN_OR_RETURN(std::string lit, reportLiteral(valor, p));
    literales[p.Name] = std::move(lit);
  }
  for (const auto& p : def.Params)
    if (!usaParametro(def.SQL, p.Name))
      return fail(fmt::format("el parámetro '{}' está declarado pero no se usa en la consulta", p.Name),
                  ErrorKind::Validation);
  const std::string sql = sustituirParametros(def.SQL, literales);
  // The frontier gives the statement to run, its limit forced.
  const std::string dept = aiDeptDelEjecutor(s, sess);
  const int tope = def.EffectiveMaxRows();
  ASSIGN_OR_RETURN(const std::string sentencia, ai::validarSQLInformes(sql, dept, tope));
  if (!base) return fail("error de SQL: base no disponible");

  ReportRun run;
  run.Title = def.Title;
  run.Backend = "sqlite";
  run.MaxRows = tope;
  run.Params = literales;
  for (const auto& c : def.Columns) run.Headers.push_back(c.Label.empty() ? c.Key : c.Label);
  const std::vector<std::string> declaradas = def.ClavesDeclaradas();

  // Rows are read and summed in one pass: every numeric cell adds
  // to the sum of its declared key and, where the query names the column
  // otherwise, to the sum under the query's name too.
  std::map<std::string, double> sumas;
  std::vector<std::string> columnas;
  const auto sumar = [&](const std::string& clave, double v) { sumas[clave] += v; };
  ai::LimitesConsulta limites;
  limites.filas = std::min(tope, ai::kMaxFilasSQL);
  auto leido = ai::recorrerConsultaSegura(
      base, sentencia, {}, aiAlcanceDeSesion(s, sess, dept), limites,
      [&](const db::Row& fila) {
        std::vector<db::Value> valoresFila;
        valoresFila.reserve(fila.size());
        for (std::size_t j = 0; j < fila.size(); ++j) {
          valoresFila.push_back(comoTexto(fila[j]));
          const auto n = valorNumerico(valoresFila.back());
          if (!n) continue;
          const bool hayDeclarada = j < declaradas.size();
          if (hayDeclarada && !declaradas[j].empty()) sumar(declaradas[j], *n);
          const std::string& nombre = fila.columns()[j];
          if (!nombre.empty() && (!hayDeclarada || nombre != declaradas[j])) sumar(nombre, *n);
        }
        run.Rows.push_back(std::move(valoresFila));
        return true;
      },
      nullptr, &columnas);
  if (!leido) {
    // A table refusal is the frontier's own message; the rest is the
    // database's complaint about the statement.
    if (ai::esRechazoTablas(leido.error())) return std::unexpected(leido.error());
    return std::unexpected(leido.error().wrapped("error de SQL: "));
  }
  // The columns, and whether rows were cut.
  run.Keys = columnas;
  run.Truncated = static_cast<int>(run.Rows.size()) >= tope;
  // Warn when the columns differ from the definition.
  if (declaradas.size() != run.Keys.size())
    run.Warnings.push_back(
        fmt::format("la definición declara {} columnas pero la consulta devuelve {}: no se han calculado los totales",
                    declaradas.size(), run.Keys.size()));
  // Each total is rounded once, here, to cents.
  for (const auto& clave : def.Totals) {
    if (auto it = sumas.find(clave); it != sumas.end()) {
      run.Totals[clave] = db::Value(round2(it->second));
      continue;
    }
    const bool conocida = std::find(declaradas.begin(), declaradas.end(), clave) != declaradas.end() ||
                          std::find(run.Keys.begin(), run.Keys.end(), clave) != run.Keys.end();
    if (!conocida)
      run.Warnings.push_back(fmt::format(
          "no se pudo calcular el total de la columna {}: no aparece en el resultado de la consulta", quote(clave)));
    else if (!run.Rows.empty())
      run.Warnings.push_back(fmt::format(
          "no se pudo calcular el total de la columna {}: existe en el resultado pero ninguno de sus valores es "
          "numérico",
          quote(clave)));
    else
      run.Totals[clave] = db::Value(0);
  }
  if (def.Chart) {
    auto ch = buildReportChart(*def.Chart, def.Columns, run.Keys, run.Rows);
    if (!ch) run.Warnings.push_back(fmt::format("no se pudo generar el gráfico: {}", ch.error().message()));
    else run.Chart = std::move(*ch);
  }
  return run;
}

}  // namespace kovra::web
