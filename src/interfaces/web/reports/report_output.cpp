// The outward forms of a report run that are plain text: the JSON object
// the screens and tools read, the CSV file a spreadsheet opens, the value
// text both files share, the download name and the PDF subtitle. Nothing
// here touches the database.
#include "interfaces/web/reports/reports.h"
#include "lib/core/celda_csv.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"

#include <nlohmann/json.hpp>

#include "lib/core/text.h"

namespace kovra::web {
namespace {

nlohmann::json valorJSON(const db::Value& v) {
  const auto& raw = v.raw();
  if (const auto* i = std::get_if<std::int64_t>(&raw)) return *i;
  if (const auto* d = std::get_if<double>(&raw)) return *d;
  if (const auto* t = std::get_if<std::string>(&raw)) return *t;
  if (const auto* b = std::get_if<db::Blob>(&raw)) return std::string(b->begin(), b->end());
  return nullptr;
}

// Whether the UTF-8 text begins with a white-space character (ASCII blanks,
// NEL, no-break space and the Unicode spaces), as spreadsheets trim them.
bool empiezaConEspacio(std::string_view s) {
  if (s.empty()) return false;
  const auto b = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const unsigned c0 = b(0);
  if (c0 == ' ' || (c0 >= '\t' && c0 <= '\r')) return true;
  if (c0 == 0xC2) return b(1) == 0x85 || b(1) == 0xA0;
  if (c0 == 0xE1) return b(1) == 0x9A && b(2) == 0x80;  // U+1680
  if (c0 == 0xE2) {
    if (b(1) == 0x80) return b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF;
    return b(1) == 0x81 && b(2) == 0x9F;  // U+205F
  }
  if (c0 == 0xE3) return b(1) == 0x80 && b(2) == 0x80;  // U+3000
  return false;
}

void campoCSV(std::string& out, std::string_view campo) {
  const bool comillas = !campo.empty() && (campo.find_first_of(",\"\r\n") != std::string_view::npos ||
                                           empiezaConEspacio(campo) || campo == "\\.");
  if (!comillas) {
    out += campo;
    return;
  }
  out += '"';
  for (char c : campo) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void lineaCSV(std::string& out, const std::vector<std::string>& campos) {
  for (std::size_t i = 0; i < campos.size(); ++i) {
    if (i) out += ',';
    campoCSV(out, neutralizarCeldaCSV(campos[i]));
  }
  out += '\n';
}

}  // namespace

std::string formatReportValue(const db::Value& v) {
  const auto& raw = v.raw();
  if (std::holds_alternative<std::monostate>(raw)) return "";
  if (const auto* i = std::get_if<std::int64_t>(&raw)) return std::to_string(*i);
  // Exact halves of the binary value go to the even digit: 0.125 -> 0.12.
  if (const auto* d = std::get_if<double>(&raw)) return fmt::format("{:.2f}", *d);
  if (const auto* t = std::get_if<std::string>(&raw)) return *t;
  const auto& b = std::get<db::Blob>(raw);
  return std::string(b.begin(), b.end());
}

std::string valorParaPersonas(const db::Value& v) {
  if (const auto* d = std::get_if<double>(&v.raw())) return montoVe(*d);
  return formatReportValue(v);
}

// The totals line of CSV and PDF: one cell per header, "TOTALES" first,
// each total under the last returned column of its name.
std::vector<std::string> lineaTotalesInforme(const ReportRun& run, bool personas) {
  std::vector<std::string> celdas(run.Headers.size());
  if (!celdas.empty()) celdas[0] = "TOTALES";
  for (const auto& [clave, valor] : run.Totals) {
    for (std::size_t p = run.Keys.size(); p-- > 0;) {
      if (run.Keys[p] != clave) continue;
      if (p < celdas.size()) celdas[p] = personas ? valorParaPersonas(valor) : formatReportValue(valor);
      break;
    }
  }
  return celdas;
}

nlohmann::json reportRunJSON(const ReportRun& run) {
  nlohmann::json filas = nlohmann::json::array();
  for (const auto& f : run.Rows) {
    nlohmann::json o = nlohmann::json::object();
    for (std::size_t p = 0; p < run.Keys.size() && p < f.size(); ++p) o[run.Keys[p]] = valorJSON(f[p]);
    filas.push_back(std::move(o));
  }
  nlohmann::json totales = nlohmann::json::object();
  for (const auto& [k, v] : run.Totals) totales[k] = valorJSON(v);
  nlohmann::json out = {
      {"title", run.Title},
      {"headers", run.Headers},
      {"keys", run.Keys},
      {"rows", std::move(filas)},
      {"totals", std::move(totales)},
      {"truncated", run.Truncated},
      {"backend", run.Backend},
      {"row_count", run.Rows.size()},
      {"max_rows", run.MaxRows},
      {"warnings", run.Warnings.empty() ? nlohmann::json(nullptr) : nlohmann::json(run.Warnings)},
  };
  if (run.Chart) {
    const auto& c = *run.Chart;
    nlohmann::json ch = {{"type", c.Type}, {"labels", c.Labels}, {"datasets", nlohmann::json::array()}};
    if (!c.Title.empty()) ch["title"] = c.Title;
    if (c.Stacked) ch["stacked"] = true;
    for (const auto& d : c.Datasets) ch["datasets"].push_back({{"label", d.Label}, {"data", d.Data}});
    out["chart_data"] = std::move(ch);
  }
  return out;
}

Result<std::string> ReportCSV(const ReportRun& run) {
  std::string out = "\xEF\xBB\xBF";
  lineaCSV(out, run.Headers);
  std::vector<std::string> campos;
  for (const auto& f : run.Rows) {
    campos.clear();
    for (const auto& v : f) campos.push_back(formatReportValue(v));
    lineaCSV(out, campos);
  }
  if (!run.Totals.empty()) lineaCSV(out, lineaTotalesInforme(run));
  return out;
}

std::string reportSafeFilename(std::string_view titulo) {
  std::string out;
  for (char c : trimView(titulo)) {
    if (c == ' ') out += '_';
    else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      out += c;
  }
  if (out.empty()) return "informe";
  if (out.size() > 80) out.resize(80);
  return out;
}

std::string subtituloDeInforme(const std::map<std::string, std::string>& valores) {
  std::string out;
  for (const auto& [nombre, valor] : valores) {  // a std::map walks names in byte order
    const std::string_view v = trimView(valor);
    if (v.empty()) continue;
    if (!out.empty()) out += " \xC2\xB7 ";
    out += nombre;
    out += ": ";
    // The header is read by a person: a date parameter in dd/mm/aaaa.
    out += esFechaCalendario(v) ? fechaVe(v) : std::string(v);
  }
  return out;
}

}  // namespace kovra::web
