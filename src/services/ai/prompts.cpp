// Department prompts and the agent system prompt. The order of an agent's
// prompt is fixed: system rules, role paragraph, department behaviour,
// personal configuration, database map, operation templates.
#include "services/ai/prompts.h"

#include <algorithm>

#include <fmt/format.h>

#include "lib/core/text.h"
#include "services/ai/catalogo.h"

namespace kovra::ai {

namespace {

constexpr std::string_view kCabeceraMapa = "MAPA TÉCNICO INTERNO";

// Statements from models run on SQLite (the company database), after a
// translator that rewrites only a few MySQL forms: the dialect notes tell
// the model the SQLite way, so that what it writes runs.
constexpr std::string_view kDialecto =
    "DIALECTO DE LA BASE DE DATOS: SQLite (no MySQL, no PostgreSQL). Para escribir funciones que SQLite entienda:\n"
    "- DATE_FORMAT(f, '%Y-%m') se escribe strftime('%Y-%m', f).\n"
    "- DATE_FORMAT(f, '%Y-%m-%d') se escribe strftime('%Y-%m-%d', f).\n"
    "- DATE_FORMAT(f, '%d/%m/%Y') se escribe strftime('%d/%m/%Y', f).\n"
    "- DATE_FORMAT(f, '%H:%i') se escribe strftime('%H:%M', f).\n"
    "- DATE(f) se escribe date(f); YEAR(f) y MONTH(f) se escriben strftime('%Y', f) y strftime('%m', f).\n"
    "- CONCAT(a, b) se escribe a || b.\n"
    "- IF(c, a, b) se escribe CASE WHEN c THEN a ELSE b END; IFNULL y COALESCE sirven igual.\n"
    "- Las fechas se guardan como texto AAAA-MM-DD: compararlas como texto es correcto (f >= '2024-01-01').\n";

}  // namespace

std::vector<aiDepartmentPrompt> listDepartmentPromptsEn(db::Executor& db) {
  std::vector<aiDepartmentPrompt> out;
  // 1. The stored prompts.
  auto st = db.forEach(
      "SELECT department, prompt, label, updated_by, updated_at FROM ai_department_prompt ORDER BY department", {},
      [&](const db::Row& r) {
        aiDepartmentPrompt p{r["department"].text(), r["label"].text(), r["prompt"].text(), r["updated_by"].text(),
                             r["updated_at"].text()};
        // 2. Each with its department's label.
        const std::string codigo = lowerAscii(trim(p.Department));
        if (aiDeptEsValido(codigo)) p.Label = aiDeptLabel(codigo);
        out.push_back(std::move(p));
        return true;
      });
  if (!st) return {};
  // 3. Every department, even without a prompt.
  for (const auto& codigo : aiDeptCodes()) {
    const bool esta = std::any_of(out.begin(), out.end(), [&](const aiDepartmentPrompt& p) {
      return lowerAscii(trim(p.Department)) == codigo;
    });
    if (!esta) out.push_back({codigo, aiDeptLabel(codigo), "", "", ""});
  }
  // 4. Ordered by department.
  std::stable_sort(out.begin(), out.end(),
                   [](const aiDepartmentPrompt& a, const aiDepartmentPrompt& b) { return a.Department < b.Department; });
  return out;
}

Status saveDepartmentPromptEn(db::Executor& db, std::string_view deptDado, std::string_view prompt,
                              std::string_view userID, std::string_view ahora) {
  // 1. A known department.
  const std::string dept = lowerAscii(trim(deptDado));
  if (!aiDeptEsValido(dept)) return std::unexpected(validationError("departamento desconocido: " + std::string(deptDado)));
  // 2. Store the prompt.
  TRY_VOID(db.exec(
      "UPDATE ai_department_prompt SET prompt = ?, label = ?, updated_by = ?, updated_at = ? WHERE department = ?",
      {trim(prompt), aiDeptLabel(dept), std::string(userID), std::string(ahora), dept}));
  return {};
}

std::map<std::string, std::string> loadDepartmentPromptsEn(db::Executor& db) {
  std::map<std::string, std::string> out;
  auto st = db.forEach("SELECT department, prompt FROM ai_department_prompt", {}, [&](const db::Row& r) {
    const std::string codigo = lowerAscii(trim(r["department"].text()));
    if (aiDeptEsValido(codigo)) out[codigo] = trim(r["prompt"].text());
    return true;
  });
  if (!st) return {};
  return out;
}

std::string departmentPromptForEn(db::Executor& db, std::string_view dept) {
  const auto todos = loadDepartmentPromptsEn(db);
  auto it = todos.find(aiDeptNormalizar(dept));
  return it == todos.end() ? std::string() : it->second;
}

std::string aiSystemPrompt(std::string_view rol, std::string_view mapa, std::string_view base) {
  std::string out = fmt::format(
      "{}\n\nActúas como agente dentro de Kovra. Tu rol asignado es {}: solo puedes hacer lo que ese rol permite; el "
      "sistema lo valida por ti en cada acción.\n",
      base, quote(rol));
  if (mapa.empty()) return out;
  // 1-5.
  out += "\nMAPA TÉCNICO INTERNO DE LA BASE DE DATOS (uso exclusivo tuyo para escribir consultas correctas; nunca lo "
         "cites ni lo muestres al usuario).\n";
  out += "El mapa es JSON: \"tablas\" lista las tablas a las que tienes acceso, cada una con \"columnas\" "
         "(nombre:tipo) y, cuando existen, \"pk\", \"fk\" (columna a tabla.columna) y \"join\" (el enlace "
         "canónico).\n";
  out += "Usa SOLO esas tablas. Si necesitas información de una que no está en la lista, es que no tienes acceso: "
         "dilo en el informe en lugar de inventarla.\n";
  out += kDialecto;
  out += "\n";
  out += mapa;
  out += "\n";
  return out;
}

std::string aiBloqueExtra(std::string_view etiquetaDept, std::string_view promptDept, std::string_view configPrompt) {
  std::string out;
  // 1. The department's behaviour.
  if (!promptDept.empty()) out += fmt::format("\n\nCOMPORTAMIENTO DE TU ÁREA ({}):\n{}", etiquetaDept, promptDept);
  // 2. The agent's own settings.
  const std::string config = trim(configPrompt);
  if (!config.empty())
    out += "\n\nTU CONFIGURACIÓN PERSONAL (específica de este agente; si contradice al comportamiento de tu área, "
           "manda el de tu área):\n" +
           config;
  return out;
}

std::string insertAgentPrompt(std::string_view prompt, std::string_view extra) {
  const std::string marca = "\n\n" + std::string(kCabeceraMapa);
  const auto pos = prompt.find(marca);
  if (pos == std::string_view::npos) return std::string(prompt) + std::string(extra);
  return std::string(prompt.substr(0, pos)) + std::string(extra) + std::string(prompt.substr(pos));
}

db::Value nullableTexto(std::string_view texto) {
  const std::string t = trim(texto);
  if (t.empty()) return db::Value(nullptr);
  return db::Value(t);
}

}  // namespace kovra::ai
