// What the sales documents around the invoice (quotations, sale orders,
// delivery orders, returns, service invoices, credit and debit notes)
// share: the session they require, the reading of their forms and their
// product lines, the customers their forms offer, the two ends of a save
// answered once per submission, and the transitions of a delivery order.
// Internal to the sales module.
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
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

// The routes that act on a document need a session: false (answered 401
// "Sesión requerida") without one.
bool exigirSesion(Server& s, http::Request& r, http::Response& w);

// The name of the customer `id` (a form shows its chosen customer by it);
// "" when there is none.
std::string nombreDeCliente(db::Executor& q, const std::string& id);

// The refusal of a line asking for more than its warehouse holds, naming
// the product as people know it (its name, then its code) and the figures
// as they read them: "Stock insuficiente para producto Arroz 1 kg
// (EC5U4NOP): disponible 2,00, solicitado 5,00". `idInterno` is the
// product's row id (0 when unknown: the code alone is named).
std::string stockInsuficiente(db::Executor& q, std::int64_t idInterno, std::string_view codigo, double disponible,
                              double solicitado);

// Largest amount or quantity a document line takes; beyond it a typed
// figure is a mistake, not a sale.
inline constexpr double kCifraMaxima = 1e12;
// Most lines one document takes.
inline constexpr std::size_t kMaxLineas = 1000;


// True for a real calendar date written YYYY-MM-DD.
bool esFecha(std::string_view t);
// A posted date: blank gives `siVacia`; anything that is not a date is a
// validation error naming the field.
[[nodiscard]] Result<std::string> fechaDeFormulario(std::string_view campo, std::string_view valor,
                                                    std::string_view siVacia);
// A typed figure of a line: blank gives `siVacia`; text that is not a number,
// or one beyond kCifraMaxima, is a validation error naming the field and the
// line (1-based).
[[nodiscard]] Result<double> cifraDeRenglon(std::string_view campo, std::size_t renglon, std::string_view valor,
                                            double siVacia);
// The `i`-th value of a parallel list, or nullopt when the list is shorter.
std::optional<std::string> enPosicion(const std::vector<std::string>& lista, std::size_t i);

// A product line of an order or a delivery order: the catalogue code read
// as a whole number, and the quantity.
struct LineaProducto {
  std::int64_t producto = 0;
  double qty = 0;
};
// The lines of the parallel lists `product_id` and `quantity`. More than
// kMaxLineas is refused ("<documento> admite a lo sumo N líneas"); a product
// that is not a whole number above 0, or a quantity missing, unreadable or
// not above 0, leaves its line out; a quantity beyond kCifraMaxima is
// refused. With `soloCodigoNumericoEn` ("una orden de entrega") a product
// given in a form other than a number is refused instead of left out.
[[nodiscard]] Result<std::vector<LineaProducto>> lineasDeProductos(const http::Values& form, std::string_view documento,
                                                                  std::string_view soloCodigoNumericoEn = {});

// How a document's save answers a failure to open or commit its write
// transaction: by the error's kind (a busy database is 503), or always 500.
enum class FalloDeEscritura { PorClase, Interno };
// The two ends of a save answered once per submission (frame/unavez.h):
// the write transaction, checked against the reply kept for `clave`; nullopt
// when the submission was answered before (its kept reply is written) or a
// failure was answered.
std::optional<db::Tx> abrirUnaVez(db::Pool& db, std::string_view clave, http::Response& w, FalloDeEscritura fallo);
// Keeps the reply with the document and commits both; false when a failure
// was answered. The caller answers `cuerpo` (responderUnaVez) after what
// follows the commit.
[[nodiscard]] bool confirmarUnaVez(Server& s, db::Tx& tx, std::string_view clave, std::string_view cuerpo,
                                   http::Response& w, FalloDeEscritura fallo);
// A date or date-time column as stored ("2026-03-10", "2026-03-10
// 09:15:00"); empty for NULL.
std::string textoFecha(std::string_view rfc3339OrText);
// A plain-text 404 for a page.
void noEncontrado(http::Response& w, std::string_view mensaje);

// ------------------------------------------------------- delivery orders
// The seven states in chain order and the moves allowed between them.
const std::vector<std::string>& estadosEntrega();
bool transicionEntregaPermitida(std::string_view desde, std::string_view hacia);

// Handlers the tests call directly.
void orderSave(Server& s, http::Request& r, http::Response& w);
void orderConfirm(Server& s, http::Request& r, http::Response& w);
void orderCancel(Server& s, http::Request& r, http::Response& w);
void orderToDelivery(Server& s, http::Request& r, http::Response& w);
void deliveryOrderSave(Server& s, http::Request& r, http::Response& w);
void deliveryOrderUpdateStatus(Server& s, http::Request& r, http::Response& w);
void quotationSave(Server& s, http::Request& r, http::Response& w);
void returnSave(Server& s, http::Request& r, http::Response& w);

}  // namespace kovra::web
