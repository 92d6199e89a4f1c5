#include "interfaces/web/frame/unavez.h"

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "lib/http/response.h"
#include "lib/core/fecha.h"
#include "lib/http/url.h"
#include "services/orchestrator/entrada.h"

#include <nlohmann/json.hpp>

namespace kovra::web {

namespace {

std::string conPrefijo(std::string_view prefijo, std::string_view datos) {
  std::string clave(prefijo);
  clave += ':';
  clave += sha256Hex(datos);
  return clave;
}

// The form as posted without its one-time value.
std::string formularioSinUnaVez(const http::Values& form) {
  http::Values sin = form;
  sin.del(std::string(kCampoUnaVez));
  return sin.encode();
}

// The keys of one family kept with `marca`: those that begin with family +
// marca (keys compare byte by byte).
std::pair<std::string, std::string> rangoDeFamilia(std::string_view familia, std::string_view marca) {
  std::string desde(familia);
  desde += marca;
  std::string hasta = desde;
  hasta.back() = static_cast<char>(hasta.back() + 1);
  return {std::move(desde), std::move(hasta)};
}

}  // namespace

std::string claveUnaVez(std::string_view prefijo, std::string_view userID, const http::Values& form) {
  const std::string unaVez = form.get(kCampoUnaVez);
  if (unaVez.empty()) return {};
  std::string datos(userID);
  datos += '|';
  // A value the API's in-process call made of its client's Idempotency-Key
  // names the write with the body beside it: the same key and body are the
  // same write, the same key with another body is refused.
  if (unaVez.starts_with(kPrefijoUnaVezDeClave)) {
    datos += http::queryEscape(unaVez);
    return orchestrator::claveConCuerpo(conPrefijo(prefijo, datos), sha256Hex(formularioSinUnaVez(form)));
  }
  datos += form.encode();
  return conPrefijo(prefijo, datos);
}

std::string claveUnaVezDeDocumento(std::string_view prefijo, std::string_view userID, const http::Values& form) {
  if (std::string k = claveUnaVez(prefijo, userID, form); !k.empty()) return k;
  std::string datos(userID);
  datos += '|';
  datos += form.encode();
  return orchestrator::claveDeReintento(conPrefijo(prefijo, datos));
}

Result<std::optional<std::string>> respuestaUnaVezTx(db::Executor& tx, std::string_view clave) {
  if (clave.empty()) return std::optional<std::string>{};
  if (clave.ends_with(orchestrator::kMarcaReintento)) {
    // Nothing names the submission: the newest reply kept for the same
    // user and form answers it only inside the retry window.
    const std::string_view familia = clave.substr(0, clave.size() - orchestrator::kMarcaReintento.size());
    auto [desde, hasta] = rangoDeFamilia(familia, std::string(orchestrator::kMarcaReintento) + ":");
    auto fila = tx.queryRow("SELECT respuesta, created_at FROM form_submission WHERE clave >= ? AND clave < ? "
                            "ORDER BY created_at DESC LIMIT 1",
                            {desde, hasta});
    if (!fila) return std::unexpected(fila.error());
    if (!*fila) return std::optional<std::string>{};
    const auto ahora = segundosDeHoraLocal(orchestrator::ahoraLocal(tx));
    const auto entonces = segundosDeHoraLocal((**fila)["created_at"].text());
    if (ahora && entonces && *ahora - *entonces > orchestrator::kVentanaReintento.count())
      return std::optional<std::string>{};
    return std::optional<std::string>{(**fila)["respuesta"].text()};
  }
  if (auto p = clave.rfind(orchestrator::kMarcaCuerpo); p != std::string_view::npos) {
    // A caller's key: its own body answers; another body is refused.
    auto [desde, hasta] = rangoDeFamilia(clave.substr(0, p), orchestrator::kMarcaCuerpo);
    auto filas = tx.query("SELECT clave, respuesta FROM form_submission WHERE clave >= ? AND clave < ?", {desde, hasta});
    if (!filas) return std::unexpected(filas.error());
    for (const auto& f : *filas)
      if (f["clave"].text() == clave) return std::optional<std::string>{f["respuesta"].text()};
    if (!filas->empty())
      return std::unexpected(validationError(std::string(orchestrator::kClaveUsadaConOtroCuerpo), 422));
    return std::optional<std::string>{};
  }
  auto fila = tx.queryRow("SELECT respuesta FROM form_submission WHERE clave = ?", {std::string(clave)});
  if (!fila) return std::unexpected(fila.error());
  if (!*fila) return std::optional<std::string>{};
  return std::optional<std::string>{(**fila)["respuesta"].text()};
}

Status recordarUnaVezTx(db::Executor& tx, std::string_view clave, std::string_view respuesta, std::string_view ahora) {
  if (clave.empty()) return {};
  std::string guardada(clave);
  // Every reply of a retry key is kept under a row of its own, so a
  // document sent again after the window is kept beside the first.
  if (clave.ends_with(orchestrator::kMarcaReintento)) guardada += ":" + std::string(ahora) + ":" + randomHex(8);
  auto r = tx.exec("INSERT INTO form_submission (clave, respuesta, created_at) VALUES (?, ?, ?)",
                   {guardada, std::string(respuesta), std::string(ahora)});
  if (!r) return std::unexpected(r.error());
  return {};
}

void responderUnaVez(http::Response& w, std::string_view respuesta) {
  w.setHeader("Content-Type", "application/json");
  w.write(respuesta);
}

std::string conMarcaDuplicado(std::string_view respuesta) {
  auto j = nlohmann::ordered_json::parse(respuesta, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::string(respuesta);
  j["duplicado"] = true;
  return mustJSON(j);
}

void responderRepetida(http::Response& w, std::string_view respuesta) {
  responderUnaVez(w, conMarcaDuplicado(respuesta));
}

bool respondidaAntesTx(db::Executor& tx, std::string_view clave, http::Response& w) {
  auto previa = respuestaUnaVezTx(tx, clave);
  if (!previa) {
    jsonErrorDe(w, previa.error());
    return true;
  }
  if (!*previa) return false;
  responderRepetida(w, **previa);
  return true;
}

void confirmarUnaVezTx(db::Tx& tx, std::string_view clave, std::string_view cuerpo, std::string_view ahora,
                       http::Response& w) {
  if (auto k = recordarUnaVezTx(tx, clave, cuerpo, ahora); !k) return jsonErrorDe(w, k.error());
  // On disk before the answer: these saves do not go through the journal.
  if (auto c = tx.commitAsentado(); !c) return jsonErrorDe(w, c.error());
  responderUnaVez(w, cuerpo);
}

}  // namespace kovra::web
