// The operation-template cache. Invariants:
//   1. a template's key depends only on the tool and the normalised values
//      of its category fields, never on the varying amounts or dates;
//   2. each agent keeps at most 50 templates, the least recently used going
//      first;
//   3. a template needs human review until it has been used more than five
//      times; nothing the cache does ever changes a tool's answer.
#include "services/ai/plantillas.h"

#include <openssl/sha.h>

#include <algorithm>
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "lib/core/text.h"
#include "lib/json/json.h"

namespace kovra::ai {

using nlohmann::json;

namespace {

constexpr int kMaxPlantillasPorAgente = 50;

const std::set<std::string, std::less<>>& variables() {
  static const std::set<std::string, std::less<>> s{
      "amount", "monto",       "debit", "credit",      "quantity",    "rate",        "price",   "total",   "date",
      "fecha",  "ref",         "reference", "referenceNo", "note",     "narration",   "description", "customer_id",
      "supplier_id", "product_id", "coa_id", "tax",    "vat",         "balance",     "unit_price", "discount"};
  return s;
}

void recogerVariables(const json& v, std::set<std::string>& out) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (aiOpEsVariable(it.key())) out.insert(it.key());
      recogerVariables(it.value(), out);
    }
  } else if (v.is_array()) {
    for (const auto& x : v) recogerVariables(x, out);
  }
}

std::string numeroCorto(double d) {
  // Shortest digits; the exponent form below 1e-4 and from 1e6 on, with a
  // two-digit exponent: 1000000 → "1e+06", 2.5 → "2.5".
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  const auto e = sci.find('e');
  int exp = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  if (exp < -4 || exp >= 6) return sci;
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace

const std::map<std::string, std::vector<std::string>, std::less<>>& aiOpCategoryFields() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> m{
      {"account.propose_transaction", {"vtype"}}, {"account.post_voucher", {"vtype"}}, {"voucher.create", {"vtype"}},
      {"invoice.propose", {"doctype"}},           {"invoice.create_draft", {"doctype"}}, {"payment.record", {"method"}},
      {"payment.create", {"method"}},             {"customer.upsert", {"kind"}},       {"supplier.upsert", {"kind"}}};
  return m;
}

bool aiOpEsVariable(std::string_view nombre) { return variables().count(nombre) > 0; }

std::string aiOpTextoPlano(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return numeroCorto(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_null()) return "<nil>";
  return v.dump();
}

std::string aiOpCacheKey(std::string_view tool, const json& args) {
  // A tool without categories keys by its name.
  auto it = aiOpCategoryFields().find(tool);
  if (it == aiOpCategoryFields().end()) return std::string(tool);
  // The category fields given.
  std::vector<std::string> partes;
  if (args.is_object())
    for (const auto& campo : it->second)
      if (args.contains(campo)) partes.push_back(campo + "=" + lowerAscii(trim(aiOpTextoPlano(args[campo]))));
  // None given: the tool's name.
  if (partes.empty()) return std::string(tool);
  std::sort(partes.begin(), partes.end());
  std::string unidas;
  for (const auto& p : partes) unidas += (unidas.empty() ? "" : "|") + p;
  const std::string base = std::string(tool) + "::" + unidas;
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(base.data()), base.size(), md);
  return std::string(tool) + "::" + hexLower(md, 8);
}

std::pair<json, std::vector<std::string>> aiOpPatternFromArgs(std::string_view, const json& args) {
  std::set<std::string> vars;
  recogerVariables(args, vars);
  return {args, std::vector<std::string>(vars.begin(), vars.end())};
}

bool aiOpTemplateGet(db::Executor* db, std::int64_t agentID, std::string_view operation, std::string_view key,
                     aiOpTemplate* out) {
  if (db == nullptr || key.empty()) return false;
  auto r = db->queryRow(
      "SELECT id, company_id, agent_id, operation, template_key, pattern, var_schema, usos, needs_human, creado_en, "
      "last_usado_en FROM ai_op_template WHERE agent_id = ? AND operation = ? AND template_key = ? LIMIT 1",
      {agentID, std::string(operation), std::string(key)});
  if (!r || !*r) return false;
  const db::Row& f = **r;
  aiOpTemplate t;
  t.ID = f["id"].integer();
  t.CompanyID = f["company_id"].integer();
  t.AgentID = f["agent_id"].integer();
  t.Operation = f["operation"].text();
  t.TemplateKey = f["template_key"].text();
  auto p = kovra::json::parseOrDiscarded(f["pattern"].text());
  t.Pattern = p.is_object() ? p : json::object();
  auto v = kovra::json::parseOrDiscarded(f["var_schema"].text());
  if (v.is_array())
    for (const auto& x : v)
      if (x.is_string()) t.VarSchema.push_back(x.get<std::string>());
  t.Usos = f["usos"].integer();
  t.NeedsHuman = f["needs_human"].integer() == 1;
  t.CreadoEn = f["creado_en"].text();
  t.LastUsado = f["last_usado_en"].text();
  if (out) *out = std::move(t);
  return true;
}

void aiOpTemplateTouch(db::Executor* db, std::int64_t id) {
  if (db == nullptr) return;
  (void)db->exec("UPDATE ai_op_template SET usos = usos + 1, last_usado_en = NOW() WHERE id = ?", {id});
}

void aiOpTemplatePut(db::Executor* db, const aiOpTemplate& t) {
  if (db == nullptr || t.TemplateKey.empty()) return;
  json vars = json::array();
  for (const auto& v : t.VarSchema) vars.push_back(v);
  // An existing template of the same agent, tool and key is refreshed: its
  // pattern follows the latest call and it loses its review mark once used
  // more than five times; its use count and dates stay.
  auto st = db->exec(
      "INSERT INTO ai_op_template (company_id, agent_id, operation, template_key, pattern, var_schema, usos, "
      "needs_human, creado_en, last_usado_en) VALUES (?, ?, ?, ?, ?, ?, 1, ?, NOW(), NOW()) "
      "ON CONFLICT (agent_id, operation, template_key) DO UPDATE SET pattern = excluded.pattern, "
      "var_schema = excluded.var_schema, "
      "needs_human = CASE WHEN ai_op_template.usos > 5 THEN 0 ELSE ai_op_template.needs_human END",
      {t.CompanyID, t.AgentID, t.Operation, t.TemplateKey, kovra::json::encode(t.Pattern), kovra::json::encode(vars),
       t.NeedsHuman ? 1 : 0});
  if (st) aiOpTemplateLRUEvict(db, t.AgentID);
}

void aiOpTemplateLRUEvict(db::Executor* db, std::int64_t agentID) {
  if (db == nullptr) return;
  (void)db->exec(
      "DELETE FROM ai_op_template WHERE agent_id = ? AND id NOT IN (SELECT id FROM ai_op_template WHERE agent_id = ? "
      "ORDER BY last_usado_en DESC, id DESC LIMIT ?)",
      {agentID, agentID, kMaxPlantillasPorAgente});
}

std::vector<aiOpTemplate> aiOpTemplateListForAgent(db::Executor* db, std::int64_t agentID) {
  std::vector<aiOpTemplate> out;
  if (db == nullptr) return out;
  std::vector<std::tuple<std::string, std::string>> claves;
  (void)db->forEach(
      "SELECT operation, template_key FROM ai_op_template WHERE agent_id = ? "
      "ORDER BY usos DESC, last_usado_en DESC, id DESC",
      {agentID}, [&](const db::Row& f) {
        claves.emplace_back(f["operation"].text(), f["template_key"].text());
        return true;
      });
  for (const auto& [op, key] : claves) {
    aiOpTemplate t;
    if (aiOpTemplateGet(db, agentID, op, key, &t)) out.push_back(std::move(t));
  }
  return out;
}

std::string aiOpTemplatePromptFragment(const std::vector<aiOpTemplate>& ts) {
  if (ts.empty()) return {};
  // 1-2.
  std::string out =
      "\n\nPLANTILLAS DE OPERACIÓN ESTABLECIDAS POR USTED (reutilícelas; no las razone de nuevo):\n"
      "Para estas operaciones usted ya estableció la estructura correcta. COPIE el pattern de la plantilla "
      "correspondiente y sustituya solo las variables indicadas. Si la categoría del request no está en esta lista, "
      "razone normalmente y se creará una nueva plantilla.\n\n";
  // 3. One line per template.
  for (const auto& t : ts) {
    std::string vars;
    for (const auto& v : t.VarSchema) vars += (vars.empty() ? "" : ", ") + v;
    if (vars.empty()) vars = "los campos que varíen según el request";
    out += fmt::format("- {} ({}): pattern={} | variables={} | usos={}{}\n", t.Operation, t.TemplateKey,
                       kovra::json::encode(t.Pattern), vars, t.Usos,
                       t.NeedsHuman ? " [REVISIÓN HUMANA OBLIGATORIA]" : "");
  }
  return out;
}

void aiOpTemplateCaptureEn(db::Executor* db, std::int64_t companyID, std::int64_t agentID, std::string_view tool,
                           const json& args) {
  if (!aiOpCategoryFields().count(tool)) return;
  // The call's key.
  const std::string key = aiOpCacheKey(tool, args);
  if (key == tool) return;
  // The pattern of the call.
  auto [pattern, vars] = aiOpPatternFromArgs(tool, args);
  if (!pattern.is_object() || pattern.empty()) return;
  // A template already kept.
  aiOpTemplate existente;
  const bool habia = aiOpTemplateGet(db, agentID, tool, key, &existente);
  aiOpTemplate t;
  t.CompanyID = companyID;
  t.AgentID = agentID;
  t.Operation = std::string(tool);
  t.TemplateKey = key;
  t.Pattern = std::move(pattern);
  t.VarSchema = std::move(vars);
  t.NeedsHuman = !habia;
  aiOpTemplatePut(db, t);
  // Touch the one already kept.
  if (habia && existente.ID > 0) aiOpTemplateTouch(db, existente.ID);
}

}  // namespace kovra::ai
