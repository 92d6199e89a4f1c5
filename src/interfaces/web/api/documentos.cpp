// Invoices and stock adjustments through the API, and the in-process call
// that makes adjustments. An invoice is read from the body into the
// invoice's own document and issued by its one contract, the same command
// the page's save submits: it gets the numbers, voucher, stock movements and
// receivable the page would give it. An adjustment is the page's own form
// route run as the key's user, through the same permission layer a page
// submission meets. Either way a key's user can do nothing here that their
// role cannot do on the page.
#include "interfaces/web/api/interno.h"

#include <charconv>
#include <functional>
#include <optional>
#include <set>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/unavez.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/hash.h"
#include "lib/core/text.h"
#include "lib/http/response.h"
#include "lib/http/url.h"
#include "lib/json/json.h"

namespace kovra::web {

namespace {

const apiEndpoint& fila(std::size_t i) { return apiEndpointsFijos()[21 + i]; }

// Every field of these bodies is a JSON string; a number anywhere makes
// the body invalid, so an amount is never read through a binary float.
struct Lector {
  std::string error;
  std::string texto(const nlohmann::json& o, const char* k) {
    auto it = o.find(k);
    if (it == o.end() || it->is_null()) return {};
    if (!it->is_string()) {
      if (error.empty()) error = fmt::format("el campo «{}» debe ser texto", k);
      return {};
    }
    return it->get<std::string>();
  }
  const nlohmann::json* lista(const nlohmann::json& o, const char* k) {
    auto it = o.find(k);
    if (it == o.end() || it->is_null()) return nullptr;
    if (!it->is_array()) {
      if (error.empty()) error = fmt::format("el campo «{}» debe ser una lista", k);
      return nullptr;
    }
    for (const auto& e : *it)
      if (!e.is_object() && error.empty()) error = fmt::format("cada elemento de «{}» debe ser un objeto", k);
    return error.empty() ? &*it : nullptr;
  }
};

bool decodificar(http::Response& w, std::string_view cuerpo, nlohmann::json& out) {
  out = nlohmann::json::parse(cuerpo, nullptr, false);
  std::string error;
  if (out.is_discarded()) error = "el cuerpo no es JSON válido";
  else if (!out.is_object()) error = "se esperaba un objeto JSON";
  if (!error.empty()) {
    jsonError(w, "API: JSON inválido: " + error, 400);
    return false;
  }
  return true;
}

// A typed amount of the body by the one reader of typed numbers; a blank
// one is a figure left out.
struct Montos {
  std::string error;
  std::optional<double> opcional(const std::string& texto, std::string_view clave) {
    if (trim(texto).empty()) return std::nullopt;
    auto x = montoDeFormulario(texto);
    if (!x && error.empty()) error = fmt::format("El monto de {} no es un número válido", clave);
    return x;
  }
  double monto(const std::string& texto, std::string_view clave) { return opcional(texto, clave).value_or(0); }
};

void apiFacturasCrear(Server& s, http::Request& r, http::Response& w) {
  // 1-2.
  if (!apiExigir(s, w, r, fila(2))) return;
  std::string cuerpo;
  nlohmann::json b;
  if (!apiLeerCuerpoYAvisar(w, r, cuerpo) || !decodificar(w, cuerpo, b)) return;
  Lector l;
  Montos m;
  DocumentoFactura d;
  d.customerID = naturalOCero(l.texto(b, "cliente_id"));
  d.rif = l.texto(b, "rif");
  const std::string fecha = l.texto(b, "fecha");
  const std::string tipo = l.texto(b, "tipo_venta");
  d.saleType = tipo.empty() ? "cash" : tipo;
  // Paid and due are the body's own only for a sale type outside the five
  // the invoice works them out for.
  const std::string pagado = l.texto(b, "pagado"), pendiente = l.texto(b, "pendiente");
  if (d.saleType != "cash" && d.saleType != "card" && d.saleType != "credit_sale" && d.saleType != "multi-pay" &&
      d.saleType != "draft") {
    d.paid = m.monto(pagado, "pagado");
    d.due = m.monto(pendiente, "pendiente");
  }
  // A blank figure, like a line's blank VAT or amounts, is left to the
  // invoice, which works it out from the lines as the page's script does
  // (VAT, discounts and shipping included); so is a total of 0.
  for (auto [clave, destino] : {std::pair{"envio", &d.shipping}, std::pair{"descuento_factura", &d.invoiceDiscount},
                                std::pair{"impuesto_total", &d.totalTax}})
    *destino = m.monto(l.texto(b, clave), clave);
  for (auto [clave, destino] : {std::pair{"descuento", &d.totalDiscount}, std::pair{"iva_total", &d.totalVat},
                                std::pair{"total", &d.total}})
    *destino = m.opcional(l.texto(b, clave), clave);
  if (d.total && *d.total == 0) d.total.reset();
  // The invoice's currency by its code; blank is bolívares, and a foreign
  // one is issued at the day's rate, as on the page.
  std::string moneda = l.texto(b, "moneda");
  if (trim(moneda).empty()) moneda = l.texto(b, "currency_code");
  d.moneda = upperAscii(trim(moneda));
  const auto* lineas = l.lista(b, "lineas");
  const auto* pagos = l.lista(b, "pagos");
  std::vector<std::string> productos;
  if (lineas)
    for (const auto& x : *lineas) {
      productos.push_back(l.texto(x, "producto"));
      RenglonDocumento g;
      g.descripcion = l.texto(x, "descripcion");
      for (auto [clave, destino] : {std::pair{"cantidad", &g.cantidad}, std::pair{"precio", &g.precio},
                                    std::pair{"descuento_porc", &g.descuentoPct}})
        *destino = m.monto(l.texto(x, clave), clave);
      for (auto [clave, destino] : {std::pair{"total", &g.total}, std::pair{"descuento", &g.descuento},
                                    std::pair{"iva", &g.iva}, std::pair{"iva_porc", &g.ivaPct}})
        *destino = m.opcional(l.texto(x, clave), clave);
      d.lineas.push_back(std::move(g));
    }
  if (pagos)
    for (const auto& x : *pagos) {
      d.payCodes.push_back(l.texto(x, "metodo"));
      d.payAmounts.push_back(m.monto(l.texto(x, "monto"), "monto"));
    }
  if (!l.error.empty()) return jsonError(w, "API: JSON inválido: " + l.error, 400);
  // 3. At least one line.
  if (!lineas || lineas->empty()) return jsonError(w, "API: la factura necesita al menos una línea", 400);
  if (!m.error.empty()) return jsonError(w, m.error, 400);
  // 4. Each line's product by its code, in line order; payments book the
  // sale as the page's first payment choice does.
  for (std::size_t i = 0; i < productos.size(); ++i) d.lineas[i].producto = apiIdProducto(s, r, productos[i]);
  if (pagos && !pagos->empty()) d.multipay = {"0"};
  // 5. The invoice's contract, as the page's save calls it: checked before
  // the write is queued, then issued by the company's single writer.
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  if (auto v = revisarDocumentoFactura(s, *db, d, trim(fecha).empty() ? today(s) : trim(fecha)); !v)
    return jsonErrorDe(w, v.error(), 400);
  auto id = apiIdentidadDe(r);
  EnvioFactura envio;
  envio.empresa = "default";
  envio.usuario = id ? id->UserID : std::string();
  envio.nivel = id ? id->Level : std::string();
  // The write records the API's fixed placeholder address; the caller's own
  // is in the API's audit row.
  envio.ip = kDireccionInterna;
  envio.fecha = fecha;
  const std::string issuer = envio.usuario.empty() ? std::string("1") : envio.usuario;
  // Without a key of the caller's, the same body sent again by the same
  // user within the retry window is a repeat: the body as sent, so "12,50"
  // and "12.50" are two invoices.
  envio.clave = claveDeDocumento(r, "factura:", issuer,
                                 "factura:" + sha256Hex(fmt::format("{}|{}", envio.usuario, huellaDeCuerpo(r))));
  envio.cancelacion = r.stopToken();
  auto g = guardarFactura(s, *db, d, envio);
  if (!g) return jsonErrorDe(w, g.error());
  apiResponder(w, 200, mustJSON(respuestaDeFactura(g->emitida, g->duplicado)));
}

void apiAjustesCrear(Server& s, http::Request& r, http::Response& w) {
  if (!apiExigir(s, w, r, fila(4))) return;
  std::string cuerpo;
  nlohmann::json b;
  if (!apiLeerCuerpoYAvisar(w, r, cuerpo) || !decodificar(w, cuerpo, b)) return;
  Lector l;
  ValoresFormulario f;
  f["warehouse_id"] = {l.texto(b, "almacen")};
  f["adjustment_date"] = {l.texto(b, "fecha")};
  f["reference"] = {l.texto(b, "referencia")};
  f["note"] = {l.texto(b, "nota")};
  const auto* items = l.lista(b, "items");
  std::vector<std::string> productos;
  if (items)
    for (const auto& x : *items) {
      productos.push_back(l.texto(x, "producto"));
      const std::string tipo = l.texto(x, "tipo");
      f["adjust_type"].push_back(tipo.empty() ? "add" : tipo);
      f["quantity"].push_back(l.texto(x, "cantidad"));
      f["batch_id"].push_back(l.texto(x, "batch_id"));
      f["expiry_date"].push_back(l.texto(x, "expiry_date"));
      f["reason"].push_back(l.texto(x, "razon"));
    }
  if (!l.error.empty()) return jsonError(w, "API: JSON inválido: " + l.error, 400);
  // At least one product.
  if (!items || items->empty()) return jsonError(w, "API: el ajuste necesita al menos un producto", 400);
  for (const auto& p : productos) f["product_id"].push_back(apiIdProducto(s, r, p));
  // Save through the adjustment screen.
  auto res = apiInvocarInterno(s, r, "POST", "/adjustment/save", f);
  apiResponder(w, res.status, res.body);
}

// A list newest first by its row id, `limite` rows a page; "cursor" (the
// "next" of a page) continues after that page's last row. `desde` is the
// statement from FROM on, without WHERE; `id` its row id column.
void lista(Server& s, http::Request& r, http::Response& w, std::size_t fijo, std::string_view columnas,
           std::string_view desde, std::string_view id, std::int64_t limite,
           std::function<void(json::Escritor&, const db::Row&)> fila1) {
  if (!apiExigir(s, w, r, fila(fijo))) return;
  std::optional<std::int64_t> cursor;
  if (!apiCursorEntero(w, r, cursor)) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  ListaAPI l;
  l.sql = fmt::format("SELECT {} AS kovra_id, {} {}{} ORDER BY {} DESC", id, columnas, desde,
                      cursor ? fmt::format(" WHERE {} < ?", id) : std::string(), id);
  if (cursor) l.args.emplace_back(*cursor);
  l.limite = limite;
  l.fila = std::move(fila1);
  l.cursor = [](const db::Row& f) { return std::to_string(f[0].integer()); };
  apiResponderLista(w, *db, l);
}

void apiFacturasLista(Server& s, http::Request& r, http::Response& w) {
  lista(s, r, w, 0,
        "i.id AS id, IFNULL(i.invoice_id,0) AS no, IFNULL(i.customer_id,0) AS cli, "
        "IFNULL(c.customer_name,'') AS cn, IFNULL(i.total_amount,0) AS t, IFNULL(i.paid_amount,0) AS pg, "
        "IFNULL(i.due_amount,0) AS pe, IFNULL(CAST(i.date AS CHAR),'') AS fe, IFNULL(i.is_draft,'') AS bo, "
        "IFNULL(i.status,0) AS st, IFNULL(i.control_no,'') AS cno, IFNULL(i.series,'') AS se, "
        "IFNULL(i.is_anulled,0) AS an",
        "FROM invoice i JOIN customer_information c ON c.customer_id = i.customer_id", "i.id", 200,
        // By place: 0 the cursor's id, 1 id, 2 number, 3 customer id, 4 its
        // name, 5 total, 6 paid, 7 due, 8 date, 9 draft, 10 status, 11 control
        // number, 12 series, 13 annulled.
        [](json::Escritor& e, const db::Row& f) {
          e.objeto().clave("anulada").booleano(f[13].integer() == 1);
          e.clave("borrador").booleano(f[9].text() == "yes").clave("cliente");
          textoDe(e, f[4]);
          e.clave("cliente_id").entero(f[3].integer()).clave("control_no");
          textoDe(e, f[11]);
          e.clave("fecha");
          textoDe(e, f[8]);
          e.clave("id").entero(f[1].integer())
              .clave("invoice_no").entero(f[2].integer())
              .clave("pagado").numero(f[6].real())
              .clave("pendiente").numero(f[7].real())
              .clave("series");
          textoDe(e, f[12]);
          e.clave("status").entero(f[10].integer()).clave("total").numero(f[5].real()).fin();
        });
}

void apiFacturaUna(Server& s, http::Request& r, http::Response& w) {
  if (!apiExigir(s, w, r, fila(1))) return;
  // 1-2.
  const std::string id = apiIdPath(r);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // The match is on the columns' text, as always. A number written the way
  // the database writes it is looked up through the indexes of both columns
  // (an integer column holds no other text of it); any other text can only
  // equal a value stored as that very text, which takes the scan.
  std::int64_t n = 0;
  auto [fin, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  const bool numero = ec == std::errc() && fin == id.data() + id.size() && std::to_string(n) == id;
  auto f = db->queryRow(
      std::string("SELECT id, IFNULL(invoice_id,0) AS no, IFNULL(customer_id,0) AS cli, IFNULL(total_amount,0) AS t, "
                  "IFNULL(paid_amount,0) AS pg, IFNULL(due_amount,0) AS pe, IFNULL(CAST(date AS CHAR),'') AS fe, "
                  "IFNULL(control_no,'') AS cno, IFNULL(series,'') AS se, IFNULL(is_anulled,0) AS an FROM invoice ") +
          (numero ? "WHERE invoice_id = ? OR id = ?" : "WHERE CAST(invoice_id AS CHAR) = ? OR CAST(id AS CHAR) = ?") +
          " ORDER BY id DESC LIMIT 1",
      numero ? db::Args{n, n} : db::Args{id, id});
  if (!f || !*f) return jsonError(w, "API: factura no encontrada", 404);
  const db::Row& x = **f;
  // 3-4. The lines keep the product's code, older rows its internal id:
  // both lead to the code, looked up per line through the code's index or
  // the row id (never a map of the whole catalogue).
  nlohmann::json lineas = nlohmann::json::array();
  (void)db->forEach(
      "SELECT p, d, q, r, t, CASE WHEN EXISTS (SELECT 1 FROM product_information x WHERE x.product_id = p AND "
      "x.product_id <> '') THEN p ELSE IFNULL((SELECT x.product_id FROM product_information x WHERE "
      "x.id = CAST(p AS INTEGER) AND CAST(x.id AS CHAR) = p AND IFNULL(x.product_id,'') <> ''), '') END AS codigo "
      "FROM (SELECT id, IFNULL(CAST(product_id AS CHAR),'') AS p, IFNULL(description,'') AS d, IFNULL(quantity,0) AS q, "
      "IFNULL(rate,0) AS r, IFNULL(total_price,0) AS t FROM invoice_details WHERE invoice_id = ?) ORDER BY id",
      {x["id"].integer()}, [&](const db::Row& l) {
        lineas.push_back({{"producto", l["p"].text()},
                          {"codigo", l["codigo"].text()},
                          {"descripcion", l["d"].text()},
                          {"cantidad", l["q"].real()},
                          {"precio", l["r"].real()},
                          {"total", l["t"].real()}});
        return true;
      });
  // 5. Answer the invoice's figures.
  writeJSON(w, nlohmann::json{{"invoice_id", x["no"].integer()}, {"cliente_id", x["cli"].integer()},
                              {"total", x["t"].real()},          {"pagado", x["pg"].real()},
                              {"pendiente", x["pe"].real()},     {"fecha", x["fe"].text()},
                              {"control_no", x["cno"].text()},   {"series", x["se"].text()},
                              {"anulada", x["an"].integer() == 1}, {"lineas", std::move(lineas)}});
}

void apiAjustesLista(Server& s, http::Request& r, http::Response& w) {
  lista(s, r, w, 3,
        "id, IFNULL(adjustment_no,'') AS n, IFNULL(CAST(date AS CHAR),'') AS f, IFNULL(reference,'') AS re, "
        "IFNULL(note,'') AS no, IFNULL(status,0) AS st",
        "FROM store_adjustment", "id", 200, [](json::Escritor& e, const db::Row& f) {
          e.objeto()
              .clave("ajuste").texto(f["n"].text())
              .clave("fecha").texto(f["f"].text())
              .clave("id").entero(f["id"].integer())
              .clave("nota").texto(f["no"].text())
              .clave("referencia").texto(f["re"].text())
              .clave("status").entero(f["st"].integer())
              .fin();
        });
}

void apiMovimientosLista(Server& s, http::Request& r, http::Response& w) {
  lista(s, r, w, 5,
        "id, IFNULL(CAST(date AS CHAR),'') AS f, IFNULL(movement_type,'') AS t, "
        "IFNULL(CAST(product_id AS CHAR),'') AS p, IFNULL(warehouse_id,'') AS a, IFNULL(quantity,0) AS q, "
        "IFNULL(reference_type,'') AS rt, IFNULL(CAST(reference_id AS CHAR),'') AS ri",
        "FROM stock_movement", "id", 300, [](json::Escritor& e, const db::Row& f) {
          e.objeto()
              .clave("almacen").texto(f["a"].text())
              .clave("cantidad").numero(f["q"].real())
              .clave("fecha").texto(f["f"].text())
              .clave("id").entero(f["id"].integer())
              .clave("producto").texto(f["p"].text())
              .clave("referencia_id").texto(f["ri"].text())
              .clave("referencia_tipo").texto(f["rt"].text())
              .clave("tipo").texto(f["t"].text())
              .fin();
        });
}

}  // namespace

std::string codificarFormulario(const ValoresFormulario& v) {
  std::string out;
  for (const auto& [k, vals] : v)
    for (const auto& x : vals) {
      if (!out.empty()) out += '&';
      out += http::queryEscape(k) + "=" + http::queryEscape(x);
    }
  return out;
}

RespuestaInterna apiInvocarInterno(Server& s, const http::Request& r, std::string_view metodo, std::string_view ruta,
                                   const ValoresFormulario& valores,
                                   const std::map<std::string, std::string>& valoresRuta) {
  // The key's user, as a session that lives only for this call.
  auto id = apiIdentidadDe(r);
  auto sess = std::make_shared<SessionData>();
  if (id) {
    sess->UserID = id->UserID;
    sess->Username = id->Username;
    sess->UserLevel = id->Level;
  }
  sess->TenantCode = "default";
  sess->CSRFToken = "api";
  // A request of its own: the caller's address stays in the API's audit
  // row; the form handler records a fixed documentation-range address. A
  // client's Idempotency-Key becomes the form's one-time value too, so a
  // save keyed per submission is keyed by it.
  const std::string claveDada = trim(r.header(kCabeceraIdempotencia));
  ValoresFormulario conClave;
  const ValoresFormulario* enviar = &valores;
  if (!claveDada.empty()) {
    conClave = valores;
    conClave[std::string(kCampoUnaVez)] = {std::string(kPrefijoUnaVezDeClave) + sha256Hex(claveDada)};
    enviar = &conClave;
  }
  http::Request in(std::string(metodo), ruta, codificarFormulario(*enviar));
  in.headers().set("Content-Type", "application/x-www-form-urlencoded");
  in.headers().set("Accept", "application/json");
  in.headers().set("X-CSRF-Token", "api");
  // The caller's own key of the write goes on to the form's save, which
  // keys the write by it and the key's user instead of by the form.
  if (!claveDada.empty()) in.headers().set(std::string(kCabeceraIdempotencia), claveDada);
  in.setPeer(std::string(kDireccionInterna), 9);
  // The route's values.
  for (const auto& [k, v] : valoresRuta) in.setPathValue(k, v);
  setScope(in, scope{"default", dbFor(s, r), nullptr, sess});
  // The permission layer the page meets, then the multiplexer: a role
  // refused a screen on the page is refused it here.
  http::ResponseRecorder rec;
  permissionMiddleware(s, s.mux.handler())(in, rec);
  // Answer the recorded reply.
  return {rec.status(), rec.body()};
}

void apiResponder(http::Response& w, int status, std::string_view body) {
  w.headers().set("Content-Type", "application/json; charset=utf-8");
  w.writeHeader(status);
  w.write(body);
}

void registerAPIDocumentoRoutes(Server& s) {
  const std::pair<const char*, Manejador> rutas[] = {{"GET /api/v1/facturas", apiFacturasLista},
                                                     {"GET /api/v1/facturas/{id}", apiFacturaUna},
                                                     {"POST /api/v1/facturas", apiFacturasCrear},
                                                     {"POST /api/v1/compras", apiComprasCrear},
                                                     {"GET /api/v1/ajustes", apiAjustesLista},
                                                     {"POST /api/v1/inventario/ajustes", apiAjustesCrear},
                                                     {"GET /api/v1/movimientos", apiMovimientosLista}};
  for (const auto& [patron, h] : rutas)
    ruta(s, patron, apiMiddleware(s, [&s, h = h](http::Request& r, http::Response& w) { h(s, r, w); }));
}

}  // namespace kovra::web
