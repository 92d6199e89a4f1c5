// Usage metering. Invariant: recording never makes a model call fail, and
// every call leaves exactly one row with requests = 1.
#include "services/ai/consumo.h"

#include <charconv>
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "services/ai/pasarela.h"

namespace kovra::ai {

namespace {

struct Precio {
  double entrada, salida;  // US dollars per 1000 tokens
};
const std::map<std::string, Precio, std::less<>>& aiModelPrices() {
  static const std::map<std::string, Precio, std::less<>> m{
      {"gpt-4o-mini", {0.15, 0.6}}, {"gpt-4o", {2.5, 10.0}}, {"gpt-4.1-mini", {0.4, 1.6}}, {"gpt-4.1", {2.0, 8.0}}};
  return m;
}

std::string fechaMenosDias(std::string_view hoy, int dias) {
  auto f = leerFechaCalendario(hoy);
  if (!f) return std::string(hoy);
  const auto d = std::chrono::sys_days(*f) - std::chrono::days(dias);
  const std::chrono::year_month_day y(d);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(y.year()), static_cast<unsigned>(y.month()),
                     static_cast<unsigned>(y.day()));
}

}  // namespace

double aiEstimatedCost(std::string_view vendor, std::string_view model, std::int64_t prompt, std::int64_t completion) {
  if (lowerAscii(trim(vendor)) != "openai") return 0;
  auto it = aiModelPrices().find(lowerAscii(trim(model)));
  if (it == aiModelPrices().end()) return 0;
  return it->second.entrada * static_cast<double>(prompt) / 1000 +
         it->second.salida * static_cast<double>(completion) / 1000;
}

std::int64_t aiCompanyIDDeCodigo(std::string_view codigo) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(codigo.data(), codigo.data() + codigo.size(), v, 10);
  if (ec != std::errc() || p != codigo.data() + codigo.size() || v <= 0) return 0;
  return v;
}

void recordAIUsage(db::Executor* db, std::int64_t companyID, const aiUsoLlamada& u, std::string_view fechaHora) {
  // Only with a database and a source.
  if (db == nullptr || u.Source.empty()) return;
  const double costo = aiEstimatedCost(u.Vendor, u.Model, u.PromptTokens, u.CompletionTokens);
  // A failed insert is ignored: metering never fails a model call.
  (void)db->exec(
      "INSERT INTO ai_usage (company_id, provider_id, vendor, model, agent_id, agent_name, source, prompt_tokens, "
      "completion_tokens, total_tokens, requests, estimated_cost_usd, ok, created_at, created_day) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?)",
      {companyID, u.ProviderID, u.Vendor, u.Model, u.AgentID, u.AgentName, u.Source, u.PromptTokens,
       u.CompletionTokens, u.PromptTokens + u.CompletionTokens, costo, u.OK ? 1 : 0, std::string(fechaHora),
       std::string(fechaHora.substr(0, 10))});
}

aiUsageTotals aiUsageTotalsFor(db::Executor* db, int dias, std::string_view hoy) {
  aiUsageTotals t;
  // 1. No database, no totals.
  if (db == nullptr) return t;
  // 2. The window, 30 days by default.
  if (dias < 1) dias = 30;
  const std::string desde = fechaMenosDias(hoy, dias);
  // 3. The totals.
  if (auto r = db->queryRow("SELECT COALESCE(SUM(requests), 0) AS rq, COALESCE(SUM(prompt_tokens), 0) AS pt, "
                            "COALESCE(SUM(completion_tokens), 0) AS ct, COALESCE(SUM(total_tokens), 0) AS tt, "
                            "COALESCE(SUM(estimated_cost_usd), 0) AS c FROM ai_usage WHERE created_day >= ?",
                            {desde});
      r && *r) {
    const db::Row& f = **r;
    t.Requests = f["rq"].integer();
    t.PromptTokens = f["pt"].integer();
    t.CompletionToks = f["ct"].integer();
    t.TotalTokens = f["tt"].integer();
    t.CostUSD = f["c"].real();
  }
  // 4. Per day.
  (void)db->forEach(
      "SELECT created_day, SUM(requests) AS rq, SUM(total_tokens) AS tt, SUM(estimated_cost_usd) AS c FROM ai_usage "
      "WHERE created_day >= ? GROUP BY created_day ORDER BY created_day ASC",
      {desde}, [&](const db::Row& f) {
        t.ByDay.push_back({f["created_day"].text(), f["rq"].integer(), f["tt"].integer(), f["c"].real()});
        return true;
      });
  // 5. Per provider.
  (void)db->forEach(
      "SELECT vendor, SUM(requests) AS rq, SUM(total_tokens) AS tt, SUM(estimated_cost_usd) AS c FROM ai_usage "
      "WHERE created_day >= ? GROUP BY vendor ORDER BY SUM(requests) DESC",
      {desde}, [&](const db::Row& f) {
        aiUsageProvider p{f["vendor"].text(), "", f["rq"].integer(), f["tt"].integer(), f["c"].real()};
        auto it = aiVendorLabels().find(p.Vendor);
        p.Label = it != aiVendorLabels().end() ? it->second : p.Vendor;
        t.ByProvider.push_back(std::move(p));
        return true;
      });
  return t;
}

}  // namespace kovra::ai
