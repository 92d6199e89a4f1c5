// What the API's own files share and no other module may call: what a
// route reads from its request (the key, the identity, the record id) and
// its permission check, the body reader and decoder of the catalogue
// writes, the idempotency key, the orchestrated write, and the in-process
// call of a page's form route.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/web/api/api.h"
#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "lib/json/json.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "services/orchestrator/entrada.h"

namespace kovra::web {

// The key offered: "Authorization: Bearer <key>" (scheme in any case), else
// the X-API-Key header; empty when neither.
std::string extraerAPIToken(const http::Request& r);
// The identity the middleware left in the request's context, or null.
std::shared_ptr<const apiIdentidad> apiIdentidadDe(const http::Request& r);
// The record id of a route: its "{id}" value, else the path's last segment.
std::string apiIdPath(const http::Request& r);
// The endpoint's check for the request's identity: true, or the refusal
// written (401 without identity, 403 without the right) and false.
bool apiExigir(Server& s, http::Response& w, const http::Request& r, const apiEndpoint& e);
bool apiAutorizado(Server& s, http::Response& w, const http::Request& r, const apiIdentidad& id, int modulo,
                   std::string_view accion, const std::vector<std::string>& directorios);

using RegistroAPI = std::map<std::string, std::string>;
// Form values: a field name with its values in order.
using ValoresFormulario = std::map<std::string, std::vector<std::string>>;

// The body through the 1 MiB limit; false after answering 400.
bool apiLeerCuerpoYAvisar(http::Response& w, const http::Request& r, std::string& out);
// Decodes an object whose listed members (matched ignoring case) must be
// JSON strings; other members are ignored. False after answering 400.
bool apiCuerpo(http::Response& w, std::string_view cuerpo, const std::vector<std::string_view>& miembros,
               RegistroAPI& reg);
// The key of a write: the caller's Idempotency-Key with its user and the
// body's fingerprint (the same key and body are answered once, the same key
// with another body refused with 422); without one, a key of its own, so an
// update or a delete is applied every time it is sent and a create naming
// an existing code meets its 409.
std::string apiClaveIdempotencia(const http::Request& r);
// Whether the writer already holds an answer for `clave` (a caller's key
// sent again): such a write goes straight to the writer, which answers it
// as the first time, past the checks that the first write itself changed.
// A key used with another body counts as held (the writer refuses it).
bool apiClaveConocida(Server& s, const http::Request& r, const std::string& clave);
// Submits the batch as the key's user.
[[nodiscard]] Result<orchestrator::Resultado> apiEscribir(Server& s, http::Request& r, const std::string& clave,
                                                          std::vector<orchestrator::Operacion> ops,
                                                          std::string_view accion, std::string_view tabla);
// The answer of a write, with "duplicado": true beside its members when the
// orchestrator found its key applied before (a repeat writes nothing).
nlohmann::json conMarcaDeRepeticion(nlohmann::json respuesta, const orchestrator::Resultado& r);
// The stored values overridden by every sent value that is not blank.
RegistroAPI fusionarNoVacios(const RegistroAPI& base, const RegistroAPI& nuevos);
// Whether `tabla`.`columna` holds `valor` (a failed read counts as no).
// Both names are fixed by the caller, never taken from the request.
bool apiExisteFila(Server& s, const http::Request& r, std::string_view tabla, std::string_view columna,
                   const std::string& valor);

// What the invoice and adjustment forms read as "product_id": the product's
// code, when a product matches the text by code or by internal id (the code
// first), else the trimmed text itself. The forms key lines, costs and
// stock by the code, so an internal id sent on would make another invoice.
std::string apiIdProducto(Server& s, const http::Request& r, std::string_view valor);

// A form route run in process as the key's user: the same permission
// layer and handler a page submission meets, on a request of its own.
struct RespuestaInterna {
  int status = 200;
  std::string body;
};
// The address a write made through the API records as its client's: one
// fixed placeholder of the documentation range (the caller's own address is
// in the API's audit row).
inline constexpr std::string_view kDireccionInterna = "192.0.2.1";
RespuestaInterna apiInvocarInterno(Server& s, const http::Request& r, std::string_view metodo,
                                   std::string_view ruta, const ValoresFormulario& valores,
                                   const std::map<std::string, std::string>& valoresRuta = {});
void apiResponder(http::Response& w, int status, std::string_view body);
// Form encoding, keys in sorted order and repeated keys in their order.
std::string codificarFormulario(const ValoresFormulario& v);

// One page of an API list, written as its rows are read:
// {"data": [rows], "next": a cursor or null, "total": the rows in "data"}.
// `sql` is the list's statement in its order without its LIMIT, `args` its
// values (the cursor's condition included); at most `limite` rows are
// written, and "next" is `cursor` of the last one when another row follows
// (null when the list ends there). `fila` writes one row as an object, its
// keys in sorted order (the bytes of the value model's object). A failed
// read answers 500 with `prefijoError` and the database's message.
struct ListaAPI {
  std::string sql;
  db::Args args;
  std::int64_t limite = 0;
  std::function<void(json::Escritor&, const db::Row&)> fila;
  std::function<std::string(const db::Row&)> cursor;
  std::string prefijoError = "API: error de base: ";
};
void apiResponderLista(http::Response& w, db::Executor& q, const ListaAPI& l);
// A column's value as a JSON text, written without copying it when the
// database gave a text (a list writes some twelve per row).
inline void textoDe(json::Escritor& e, const db::Value& v) {
  if (const auto* t = std::get_if<std::string>(&v.raw()))
    e.texto(*t);
  else
    e.texto(v.text());
}
// The "cursor" value a client sends back, read for a list ordered by an
// integer key: the key (a positive decimal integer), nullopt when absent;
// false after answering 400 "API: cursor inválido" for anything else.
bool apiCursorEntero(http::Response& w, const http::Request& r, std::optional<std::int64_t>& out);
// Answers 400 "API: cursor inválido": a cursor this list cannot continue from.
void apiCursorInvalido(http::Response& w);
// The same for a list ordered by a text column and then by an integer key:
// the cursor is the text in hexadecimal ("-" for NULL, which sorts first),
// a point and the key; `condicion` is what keeps the rows after it, with
// its values.
struct CursorTexto {
  bool nulo = false;
  std::string texto;
  std::int64_t clave = 0;
  // " AND …" for the list whose order is `columna`, `id`.
  std::string condicion(std::string_view columna, std::string_view id) const;
  db::Args valores() const;
};
bool apiCursorTexto(http::Response& w, const http::Request& r, std::optional<CursorTexto>& out);
std::string apiCursorDeTexto(const db::Value& texto, std::int64_t clave);

// Route groups of each file.
void registerAPIClienteRoutes(Server& s);
void registerAPIAlmacenRoutes(Server& s);
void registerAPIDocumentoRoutes(Server& s);
// POST /api/v1/compras (compras.cpp): the body read into the purchase's
// document and recorded by its contract.
void apiComprasCrear(Server& s, http::Request& r, http::Response& w);

// A list body answered as a bare JSON array becomes {"total", "data"};
// anything else passes unchanged.
std::string apiNormalizarLista(std::string_view body);
// A save body (one JSON object; null counts as empty) as form fields; the
// resource's expansions turn a list of line objects into parallel fields.
[[nodiscard]] Result<ValoresFormulario> apiValoresDesdeJSON(std::string_view body,
                                                            const std::vector<apiExpansion>& exp);

}  // namespace kovra::web
