// What the files of the digital-invoice module share among themselves; not
// part of its contract (digitalinvoice.h).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/web/digitalinvoice/digitalinvoice.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

// A printer's JSON reply is a few kilobytes; a fiscal PDF, inline or
// downloaded, a few hundred. Anything larger is refused, never read whole
// (each printer caps its replies lower where it can).
inline constexpr std::size_t kMaxRespuestaImprenta = 24u << 20;

inline std::string join(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

std::string* miembroDe(di::ProviderConfig& c, std::string_view campo);
std::string valorDe(const di::ProviderConfig& c, std::string_view campo);

// The posted values merged into the stored settings: non-secret fields
// always take the posted value; a blank secret keeps the stored one unless
// the base address changed, in which case it is dropped and its label
// listed in `secretosPerdidos`.
struct Combinacion {
  di::ProviderConfig cfg;
  std::vector<std::string> secretosPerdidos;
};
Combinacion diCombinarConfig(std::string_view code, const std::map<std::string, std::string>& posted,
                             const di::ProviderConfig& stored);
// https with a host, or http only to this machine.
bool diURLAceptable(std::string_view url);
// Validation errors carry status 400.
[[nodiscard]] Status diValidarConfig(std::string_view code, const di::ProviderConfig& c);
[[nodiscard]] Status diGuardarConfig(Server& s, db::Executor* q, std::string_view empresa, const di::ProviderConfig& c);
di::ProviderConfig configDeFila(Server& s, std::string_view code, std::string_view json);
// Enables `code` and disables the company's other printers in one
// transaction; the names of those switched off.
[[nodiscard]] Result<std::vector<std::string>> diActivarEnBase(const db::DB& base, std::string_view empresa,
                                                               std::string_view code);

// The company id the upload folders are keyed by ("1" when there is no
// active company row) and its numeric form.
std::string companyIDArchivo(db::Executor& q);
std::int64_t claveNumerica(const std::string& t);

// true when the session holds, on the settings screen, the right the
// route's act asks for (reading the screen, updating its settings);
// otherwise it answers the refusal of exigirPermiso and gives false.
bool exigirDerechoFacturaDigital(Server& s, http::Response& w, http::Request& r);

// POST /settings/digital-invoice/delivery/save (entrega.cpp).
void registerDigitalDeliveryRoutes(Server& s);

}  // namespace kovra::web
