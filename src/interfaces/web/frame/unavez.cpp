#include "interfaces/web/frame/unavez.h"

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "lib/http/response.h"
#include "lib/http/url.h"

#include <nlohmann/json.hpp>

namespace kovra::web {

std::string claveUnaVez(std::string_view prefijo, std::string_view userID, const http::Values& form) {
  const std::string unaVez = form.get(kCampoUnaVez);
  if (unaVez.empty()) return {};
  std::string datos(userID);
  datos += '|';
  // A value the API's in-process call made of its client's Idempotency-Key
  // names the write alone: the same key is the same write, whatever body
  // comes with it.
  datos += unaVez.starts_with(kPrefijoUnaVezDeClave) ? http::queryEscape(unaVez) : form.encode();
  std::string clave(prefijo);
  clave += ':';
  clave += sha256Hex(datos);
  return clave;
}

Result<std::optional<std::string>> respuestaUnaVezTx(db::Executor& tx, std::string_view clave) {
  if (clave.empty()) return std::optional<std::string>{};
  auto fila = tx.queryRow("SELECT respuesta FROM form_submission WHERE clave = ?", {std::string(clave)});
  if (!fila) return std::unexpected(fila.error());
  if (!*fila) return std::optional<std::string>{};
  return std::optional<std::string>{(**fila)["respuesta"].text()};
}

Status recordarUnaVezTx(db::Executor& tx, std::string_view clave, std::string_view respuesta, std::string_view ahora) {
  if (clave.empty()) return {};
  auto r = tx.exec("INSERT INTO form_submission (clave, respuesta, created_at) VALUES (?, ?, ?)",
                   {std::string(clave), std::string(respuesta), std::string(ahora)});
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
