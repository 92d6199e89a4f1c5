// What the CRM's handler files share and nobody else calls: the audit user
// and the insert that keeps its reply with the page's one-time value.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/unavez.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web::crm {

// The session's user id; "1" without a session or with an empty id.
inline std::string usuarioAuditoria(Server& s, http::Request& r) {
  auto sess = sessionFromRequest(s, r);
  return sess && !sess->UserID.empty() ? sess->UserID : std::string("1");
}

// One insert with the form's one-time value: a resent submission gets the
// first reply and writes nothing. `guardar` returns the new id, `cuerpo`
// builds the reply from it, `despues` runs once the row is committed.
template <typename Guardar, typename Cuerpo, typename Despues>
void insertarUnaVez(Server& s, http::Request& r, http::Response& w, std::string_view prefijo, Guardar guardar,
                    Cuerpo cuerpo, Despues despues) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  const std::string clave = claveUnaVez(prefijo, usuarioAuditoria(s, r), r.form());
  auto tx = base->begin();
  if (!tx) return jsonErrorDe(w, tx.error(), 400);
  if (respondidaAntesTx(*tx, clave, w)) return;
  Result<std::int64_t> id = guardar(*tx);
  if (!id) return jsonErrorDe(w, id.error(), 400);
  confirmarUnaVezTx(*tx, clave, mustJSON(cuerpo(*id)), now(s), w);
  if (w.statusCode() < 300) despues(*id);
}

}  // namespace kovra::web::crm
