// Reading the agents and the idempotency helpers.
#include "services/ai/agentes.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include "lib/core/text.h"
#include "services/ai/catalogo.h"

namespace kovra::ai {

std::vector<aiAgent> loadAIAgentsEn(db::Executor& db) {
  std::vector<aiAgent> out;
  auto st = db.forEach(
      "SELECT a.id, a.name, a.user_id, a.provider_id, a.model_override, a.role_id, r.type AS role_name, "
      "a.operator_enabled, a.max_steps, a.max_rows, a.enabled, a.created_by, a.created_at, a.department, "
      "a.config_prompt, a.config_prompt_at FROM ai_agent a LEFT JOIN sec_role r ON r.id = a.role_id "
      "ORDER BY a.id DESC",
      {}, [&](const db::Row& r) {
        aiAgent a;
        a.ID = r["id"].integer();
        a.Name = r["name"].text();
        a.UserID = r["user_id"].text();
        a.ProviderID = r["provider_id"].integer();
        a.ModelOverride = r["model_override"].text();
        a.RoleID = r["role_id"].integer();
        a.RoleName = r["role_name"].text();
        a.OperatorEnabled = static_cast<int>(r["operator_enabled"].integer());
        a.MaxSteps = static_cast<int>(r["max_steps"].integer());
        a.MaxRows = static_cast<int>(r["max_rows"].integer());
        a.Enabled = static_cast<int>(r["enabled"].integer());
        a.CreatedBy = r["created_by"].text();
        a.CreatedAt = r["created_at"].text();
        a.Department = r["department"].text();
        a.ConfigPrompt = r["config_prompt"].text();
        a.ConfigPromptAt = r["config_prompt_at"].text();
        out.push_back(std::move(a));
        return true;
      });
  if (!st) return {};
  return out;
}

std::string aiDeptDelAgente(const aiAgent& a) {
  const std::string d = lowerAscii(trim(a.Department));
  if (aiDeptEsValido(d)) return d;
  return aiDeptDeRolNombre(a.RoleName);
}

Result<std::string> aiRandomSecret(int n) {
  if (n < 0) n = 0;
  std::string bytes(static_cast<std::size_t>(n), '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), n) != 1)
    return fail("no se pudo obtener un valor aleatorio seguro");
  return hexLower(bytes);
}

std::string aiSlug(std::string_view nombre) {
  const std::string t = lowerAscii(trim(nombre));
  // Letters and digits, one hyphen between words.
  std::string out;
  bool previoAlnum = false;
  for (unsigned char c : t) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
      previoAlnum = true;
    } else {
      if (previoAlnum) out += '-';
      previoAlnum = false;
    }
  }
  // No hyphen at either end.
  while (!out.empty() && out.back() == '-') out.pop_back();
  while (!out.empty() && out.front() == '-') out.erase(out.begin());
  if (out.empty()) out = "ia";
  if (out.size() > 30) out.resize(30);
  return out;
}

std::string aiHashKey(std::string_view texto) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(texto.data()), texto.size(), md);
  return hexLower(md, sizeof md);
}

bool aiEsClaveDuplicada(const Error* e) {
  if (!e) return false;
  const std::string low = lowerAscii(e->message());
  for (const char* m : {"duplicate entry", "duplicate key", "errno 1062", "unique constraint failed"})
    if (low.find(m) != std::string::npos) return true;
  return false;
}

}  // namespace kovra::ai
