// Form reading shared by the sales documents around the invoice.
#include "interfaces/web/sales/documentos.h"

#include <cmath>

#include <fmt/format.h>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/unavez.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"

namespace kovra::web {

bool exigirSesion(Server& s, http::Request& r, http::Response& w) {
  if (sessionFromRequest(s, r)) return true;
  jsonError(w, "Sesión requerida", 401);
  return false;
}

std::string nombreDeCliente(db::Executor& q, const std::string& id) {
  auto n = q.scalar("SELECT customer_name FROM customer_information WHERE customer_id = ?", {id});
  return n && *n ? (*n)->text() : std::string();
}

Result<std::vector<LineaProducto>> lineasDeProductos(const http::Values& form, std::string_view documento,
                                                     std::string_view soloCodigoNumericoEn) {
  const auto& pids = form.all("product_id");
  if (pids.size() > kMaxLineas)
    return std::unexpected(validationError(fmt::format("{} admite a lo sumo {} líneas", documento, kMaxLineas)));
  std::vector<LineaProducto> out;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    LineaProducto l{enteroDeTexto(pids[i]), 0};
    // Lines name products by their numeric code: a product given in another
    // form would be dropped while the document still answers saved.
    if (const std::string dado = trim(pids[i]); !soloCodigoNumericoEn.empty() && !dado.empty() && l.producto <= 0)
      return std::unexpected(validationError(fmt::format(
          "Línea {}: el producto «{}» no tiene un código numérico y no puede ir en {}", i + 1, dado, soloCodigoNumericoEn)));
    if (auto v = enPosicion(form.all("quantity"), i))
      if (auto x = montoDeFormulario(*v)) l.qty = *x;
    if (l.producto <= 0 || !(l.qty > 0)) continue;
    if (l.qty > kCifraMaxima)
      return std::unexpected(validationError(fmt::format("La cantidad de la línea {} está fuera de rango", i + 1)));
    out.push_back(l);
  }
  return out;
}

std::optional<db::Tx> abrirUnaVez(db::Pool& db, std::string_view clave, http::Response& w, FalloDeEscritura fallo) {
  auto tx = db.begin();
  if (!tx) {
    if (fallo == FalloDeEscritura::PorClase) {
      jsonErrorDe(w, tx.error());
    } else {
      jsonErrorDe(w, tx.error());
    }
    return std::nullopt;
  }
  if (auto previa = respuestaUnaVezTx(*tx, clave); !previa) {
    jsonErrorDe(w, previa.error());
    return std::nullopt;
  } else if (*previa) {
    responderRepetida(w, **previa);
    return std::nullopt;
  }
  return std::move(*tx);
}

bool confirmarUnaVez(Server& s, db::Tx& tx, std::string_view clave, std::string_view cuerpo, http::Response& w,
                     FalloDeEscritura fallo) {
  if (auto k = recordarUnaVezTx(tx, clave, cuerpo, now(s)); !k) {
    jsonErrorDe(w, k.error());
    return false;
  }
  // On disk before the answer: these saves do not go through the journal.
  if (auto c = tx.commitAsentado(); !c) {
    if (fallo == FalloDeEscritura::PorClase) {
      jsonErrorDe(w, c.error());
    } else {
      jsonErrorDe(w, c.error());
    }
    return false;
  }
  return true;
}

bool esFecha(std::string_view t) { return esFechaCalendario(t); }

Result<std::string> fechaDeFormulario(std::string_view campo, std::string_view valor, std::string_view siVacia) {
  const std::string t = trim(valor);
  if (t.empty()) return std::string(siVacia);
  if (!esFecha(t)) return std::unexpected(validationError(fmt::format("La fecha «{}» no es válida (use AAAA-MM-DD)", campo)));
  return t;
}

Result<double> cifraDeRenglon(std::string_view campo, std::size_t renglon, std::string_view valor, double siVacia) {
  if (trimView(valor).empty()) return siVacia;
  auto x = montoDeFormulario(valor);
  if (!x || std::fabs(*x) > kCifraMaxima)
    return std::unexpected(
        validationError(fmt::format("El valor de «{}» en el renglón {} no es una cifra válida", campo, renglon)));
  return *x;
}

std::optional<std::string> enPosicion(const std::vector<std::string>& lista, std::size_t i) {
  if (i < lista.size()) return lista[i];
  return std::nullopt;
}

std::string textoFecha(std::string_view v) {
  std::string t(v);
  if (t.size() >= 20 && t[10] == 'T' && t.back() == 'Z') {
    std::string hora = t.substr(11, 8);
    return hora == "00:00:00" ? t.substr(0, 10) : t.substr(0, 10) + " " + hora;
  }
  return t;
}

void noEncontrado(http::Response& w, std::string_view mensaje) { textoError(w, mensaje, 404); }

const std::vector<std::string>& estadosEntrega() {
  static const std::vector<std::string> e = {"draft",   "confirmed", "picking",  "packed",
                                             "shipped", "delivered", "cancelled"};
  return e;
}

// Each working state moves one step along the chain or is cancelled; the
// two final states move nowhere. A state outside the seven moves nowhere.
bool transicionEntregaPermitida(std::string_view desde, std::string_view hacia) {
  static const std::pair<std::string_view, std::string_view> kPasos[] = {
      {"draft", "confirmed"}, {"confirmed", "picking"}, {"picking", "packed"},
      {"packed", "shipped"},  {"shipped", "delivered"},
  };
  if (desde == "delivered" || desde == "cancelled") return false;
  bool conocido = false;
  for (const auto& e : estadosEntrega()) conocido = conocido || e == desde;
  if (!conocido) return false;
  if (hacia == "cancelled") return true;
  for (const auto& [a, b] : kPasos)
    if (a == desde && b == hacia) return true;
  return false;
}

std::string textoClienteInexistente(std::int64_t clienteID) {
  return fmt::format("Cliente inválido: el cliente {} no existe.", clienteID);
}

std::string textoProductoInexistente(std::string_view codigo) {
  return fmt::format("Producto inválido: el producto «{}» no existe en el catálogo.", codigo);
}

std::string textoFacturaInexistente(std::int64_t numero) {
  return fmt::format("La factura #{} no existe o no es de ese cliente.", numero);
}

std::string textoCantidadNoPositiva(std::size_t renglon, std::string_view producto) {
  return fmt::format("La cantidad del renglón {} ({}) debe ser mayor que cero", renglon, producto);
}

std::string stockInsuficiente(db::Executor& q, std::int64_t idInterno, std::string_view codigo, double disponible,
                              double solicitado) {
  std::string nombre;
  if (idInterno > 0)
    if (auto n = q.scalar("SELECT product_name FROM product_information WHERE id = ?", {idInterno});
        n && *n && !(*n)->isNull())
      nombre = trim((*n)->text());
  const std::string producto = nombre.empty() ? std::string(codigo)
                               : codigo.empty() || nombre == codigo ? nombre
                                                                    : fmt::format("{} ({})", nombre, codigo);
  return fmt::format("Stock insuficiente para producto {}: disponible {}, solicitado {}", producto,
                     montoVe(disponible), montoVe(solicitado));
}

}  // namespace kovra::web
