// The legal knowledge base. Dates are year-month-day texts, compared as
// text (which orders them correctly).
#include "services/ai/normativa.h"

#include <set>

#include "infrastructure/persistence/migrate.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"

namespace kovra::ai {

const std::map<std::string, std::string, std::less<>>& legalTopics() {
  static const std::map<std::string, std::string, std::less<>> m{
      {"iva", "Impuesto al Valor Agregado"},
      {"islr", "Impuesto sobre la Renta"},
      {"retencion_iva", "Retención del IVA (art. 11)"},
      {"retencion_islr", "Retención del ISLR"},
      {"nomina", "Régimen laboral y de nómina"},
      {"contabilidad", "Normas contables"},
      {"libros", "Libros y documentos obligatorios"},
      {"providencia", "Providencias y otros actos"},
  };
  return m;
}

Status EnsureLegalSchema(const db::DB& db) {
  auto st = db::AplicarEsquema(
      db, {"CREATE TABLE IF NOT EXISTS ai_legal_rule (id INTEGER PRIMARY KEY AUTOINCREMENT, topic VARCHAR(60) NOT NULL, "
           "title VARCHAR(255) NOT NULL, citation VARCHAR(191) NOT NULL DEFAULT '', summary TEXT NOT NULL, "
           "effective_from VARCHAR(32) NOT NULL, effective_to VARCHAR(32) NOT NULL DEFAULT '', "
           "verified INTEGER NOT NULL DEFAULT 0, status INTEGER NOT NULL DEFAULT 1, "
           "created_at VARCHAR(32) NOT NULL DEFAULT '')",
           "CREATE INDEX idx_ai_legal_topic ON ai_legal_rule(topic, effective_from)"});
  if (!st) return wrap(st.error(), "esquema legal: ");
  return {};
}

Result<std::vector<LegalRule>> LoadLegalRules(db::Executor& db, std::string_view topic, std::string_view fecha) {
  // 1. The rules in force.
  std::string sql =
      "SELECT id, topic, title, citation, summary, effective_from, effective_to, verified FROM ai_legal_rule "
      "WHERE status = 1 AND effective_from <= ? AND (effective_to IS NULL OR effective_to = '' OR effective_to >= ?)";
  db::Args args{std::string(fecha), std::string(fecha)};
  if (!topic.empty()) {
    sql += " AND topic = ?";
    args.emplace_back(std::string(topic));
  }
  sql += " ORDER BY topic ASC, effective_from DESC";
  // 2-3. Of the versions of one rule in force, the first met (latest start).
  std::vector<LegalRule> out;
  std::set<std::string> vistas;
  TRY_VOID(db.forEach(sql, args, [&](const db::Row& r) {
    LegalRule l;
    l.ID = r["id"].integer();
    l.Topic = r["topic"].text();
    l.Title = r["title"].text();
    l.Citation = r["citation"].text();
    l.Summary = r["summary"].text();
    l.EffectiveFrom = r["effective_from"].text();
    l.EffectiveTo = r["effective_to"].text();
    l.Verified = r["verified"].integer() == 1;
    if (vistas.insert(l.Topic + "|" + l.Title).second) out.push_back(std::move(l));
    return true;
  }));
  return out;
}

Result<std::string> LegalSummaryFor(db::Executor& db, std::string_view topic, std::string_view fecha) {
  // 1. The rules at the date.
  ASSIGN_OR_RETURN(auto reglas, LoadLegalRules(db, topic, fecha));
  // 2-4.
  std::string out = "NORMATIVA VIGENTE AL " + std::string(fecha) + "\n";
  out += "(cargada por el administrador de la empresa; si un tema no aparece, significa que NO hay norma cargada y "
         "debes decirlo en vez de suponerla)\n";
  out += std::string(60, '=') + "\n";
  // 5. None loaded.
  if (reglas.empty()) {
    out += "\nNo hay normas cargadas para el tema '" + (topic.empty() ? std::string("ninguno") : std::string(topic)) +
           "'.\n";
    out += "Dilo así en la respuesta: no dispones de la norma vigente y no debes inventar una cifra.\n";
    return out;
  }
  // 6. Grouped by topic.
  std::string temaPrevio;
  bool primero = true;
  for (const auto& r : reglas) {
    if (primero || r.Topic != temaPrevio) {
      auto it = legalTopics().find(r.Topic);
      out += "\n## " + (it != legalTopics().end() ? it->second : r.Topic) + "\n";
    }
    primero = false;
    temaPrevio = r.Topic;
    out += "\n- " + r.Title;
    if (!r.Citation.empty()) out += " (" + r.Citation + ")";
    out += "\n  Vigencia: " + r.EffectiveFrom + " → " + (r.EffectiveTo.empty() ? std::string("vigente") : r.EffectiveTo);
    if (!r.Verified) out += "\n  AVISO: esta norma NO ha sido validada por el administrador de la empresa.";
    if (!r.Summary.empty()) out += "\n  " + r.Summary;
  }
  // 7. Answer.
  return out;
}

std::int64_t LegalUnverifiedCount(db::Executor& db, std::string_view fecha) {
  auto v = db.scalar(
      "SELECT COUNT(*) FROM ai_legal_rule WHERE status = 1 AND verified = 0 AND effective_from <= ? AND "
      "(effective_to IS NULL OR effective_to = '' OR effective_to >= ?)",
      {std::string(fecha), std::string(fecha)});
  if (!v || !*v || (**v).isNull()) return 0;
  return (**v).integer();
}

Result<std::int64_t> SaveLegalRule(db::Executor& db, LegalRule& rule, std::string_view ahora) {
  // Topic and title, required.
  rule.Title = trim(rule.Title);
  if (rule.Topic.empty() || rule.Title.empty()) return std::unexpected(validationError("tema y título son obligatorios"));
  // A valid start date.
  if (rule.EffectiveFrom.size() != 10 || !esFechaCalendario(rule.EffectiveFrom))
    return std::unexpected(validationError("la fecha de vigencia debe tener el formato AAAA-MM-DD"));
  if (!rule.EffectiveTo.empty()) {
    if (rule.EffectiveTo.size() != 10 || !esFechaCalendario(rule.EffectiveTo))
      return std::unexpected(validationError("la fecha de fin, si se indica, debe tener el formato AAAA-MM-DD"));
    if (rule.EffectiveTo < rule.EffectiveFrom)
      return std::unexpected(validationError("la fecha de fin no puede ser anterior a la de inicio"));
  }
  // Update a stored rule.
  if (rule.ID > 0) {
    TRY_VOID(db.exec("UPDATE ai_legal_rule SET topic = ?, title = ?, citation = ?, summary = ?, effective_from = ?, "
                     "effective_to = ?, verified = ?, status = 1 WHERE id = ?",
                     {rule.Topic, rule.Title, rule.Citation, rule.Summary, rule.EffectiveFrom, rule.EffectiveTo,
                      rule.Verified ? 1 : 0, rule.ID}));
    return rule.ID;
  }
  ASSIGN_OR_RETURN(auto r, db.exec("INSERT INTO ai_legal_rule (topic, title, citation, summary, effective_from, "
                                   "effective_to, verified, status, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?)",
                                   {rule.Topic, rule.Title, rule.Citation, rule.Summary, rule.EffectiveFrom,
                                    rule.EffectiveTo, rule.Verified ? 1 : 0, std::string(ahora)}));
  return r.lastInsertId;
}

}  // namespace kovra::ai
