// The AI model gateway: the one built-in provider (its row in ai_providers,
// read into `aiProvider`, its API key sealed at rest for the gateway's base
// address) and the chat-completions client that every model call goes
// through. Business data leaves the machine only through this client, only
// to the verified gateway (guardia_dns.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "services/ai/guardia_dns.h"

namespace kovra::ai {

inline constexpr std::string_view kProveedorNombre = "Pralune";
inline constexpr std::string_view kProveedorVendor = "pralune";
inline constexpr std::string_view kProveedorModelo = "PRALUNE";
inline constexpr std::string_view kPromptPorDefecto = "You are a business analyst.";

struct aiProvider {
  std::int64_t ID = 0;
  std::string Name;
  std::string Vendor;
  std::string VendorOrigen;
  std::string VendorLabel;
  std::string BaseURL;
  std::string APIKey;
  std::string Model;
  double Temperature = 0;
  int MaxTokens = 0;
  std::string PromptTemplate;
  bool IsActive = false;
  bool OpCache = false;
};

// Vendor key -> label, vendor key -> default model (one entry each).
const std::map<std::string, std::string, std::less<>>& aiVendorLabels();
std::string aiModelPorDefecto(std::string_view vendor);
// Below 0 or above 2: 0.7; otherwise rounded to two decimals.
double aiNormalizarTemperatura(double t);
bool aiProviderUsable(const aiProvider& p);
// The provider's fixed identity (name, vendor, label, base URL, model).
aiProvider aiProveedorFijo(std::string_view baseURL);

// The built-in row, read anew: the fixed identity over the row's key,
// temperature, budget and prompt. The key is opened with the master key for
// `baseURL`; a key sealed for another address reads as no key (it has to
// be typed again). Nothing when no row can be read.
std::optional<aiProvider> loadPraluneRow(db::Executor& db, std::string_view claveMaestra, std::string_view baseURL);
// Stores the key (sealed for `baseURL`), resets the built-in row to its
// defaults and leaves it the only active row.
[[nodiscard]] Status savePraluneKey(db::Executor& db, std::string_view claveMaestra, std::string_view baseURL,
                                    std::string_view key);
// The sealed form of a key as stored in api_key.
[[nodiscard]] Result<std::string> aiSellarClave(std::string_view claveMaestra, std::string_view baseURL,
                                                std::string_view key);

// ---------------------------------------------------------------- client

struct aiChatToolCall {
  std::string ID;
  std::string Name;
  std::string Arguments;  // the JSON text the model wrote
};

// Where a call goes out: the CA file of outbound HTTPS and the DNS guard
// (null: no guard, tests only).
struct aiRed {
  std::string caFile;
  aiDNSGuard* guardia = nullptr;
};

// The outcome of a model call. The token counts and the model come back
// with a failure too, so that the caller can meter it.
struct aiRespuestaChat {
  std::string Texto;
  std::vector<aiChatToolCall> Llamadas;
  std::int64_t PromptTokens = 0;
  std::int64_t CompletionTokens = 0;
  std::string Modelo;
  std::optional<Error> Fallo;
  bool ok() const { return !Fallo.has_value(); }
};

std::string aiCompletionsEndpoint(std::string_view baseURL);
// Trimmed; "(sin detalle)" when empty; over 400 bytes cut with "…".
std::string aiTrimError(std::string_view t);
// The provider's error text from a reply ("detail" only for the plain call).
std::string aiErrorText(std::string_view cuerpo, const nlohmann::json& reply, bool conDetail);

// One prompt under the provider's system prompt.
aiRespuestaChat callChatCompletion(std::string_view prompt, const aiProvider& p, const aiRed& red);

// One attempt of the call with tools.
struct aiIntento {
  bool Cortado = false;  // stopped for length with neither text nor tool calls
  std::string Razonamiento;
  std::string Rechazo;
  std::string Cuerpo;
};
aiRespuestaChat aiPostChatWithTools(std::string_view model,
                                    const std::vector<std::map<std::string, std::string>>& messages,
                                    std::string_view tools, int budget, const aiProvider& p, const aiRed& red,
                                    aiIntento* intento);
// Messages and an optional tool list (a JSON array text); the answer budget
// grows when a reasoning model spends it all before writing anything.
aiRespuestaChat aiCallChatWithTools(std::string_view model,
                                    const std::vector<std::map<std::string, std::string>>& messages,
                                    std::string_view tools, const aiProvider& p, const aiRed& red);

}  // namespace kovra::ai
