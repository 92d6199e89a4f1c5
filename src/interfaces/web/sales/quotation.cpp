// Quotations: a priced offer to a customer, with product and service lines
// each carrying IVA at a fixed 16 %. A quotation posts nothing, moves no
// stock, reserves nothing and is never turned into another document.
//
// The header totals always agree with the stored lines: a posted line adds
// to them only when it is kept (it names a product or service and its
// quantity is above 0), and on an edit so does every stored line that the
// post leaves alone. Each line's amount and IVA are rounded to cents, and the
// totals are the sums of those rounded figures. An edit keeps
// each stored line it does not name: a posted line with its `line_id`
// (`service_line_id`) replaces that stored line, a `drop_line_id`
// (`drop_service_line_id`) removes one, and the rest stay as they were.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/settings.h"
#include "interfaces/web/frame/tabla.h"
#include "interfaces/web/frame/unavez.h"
#include "interfaces/web/frame/usuarios.h"
#include "interfaces/web/sales/documentos.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

using json = nlohmann::json;

constexpr double kIVA = 0.16;

struct LineaProducto {
  std::int64_t lineID = 0;  // the stored line it replaces; 0 for a new one
  std::string productID;
  double qty = 1, rate = 0, discount = 0;
};
struct LineaServicio {
  std::int64_t lineID = 0;
  std::string serviceID;
  double qty = 1, charge = 0;
};

struct Cotizacion {
  std::string quotationID, quotNo, customerID, fecha, vence, descripcion, user;
  int fijo = 0, dinamico = 0;
  std::vector<LineaProducto> productos;
  std::vector<LineaServicio> servicios;
  std::vector<std::int64_t> quitarProductos, quitarServicios;
};

Result<std::int64_t> idDeRenglon(std::string_view campo, std::size_t i, std::string_view v) {
  const std::string t = trim(v);
  if (t.empty()) return 0;
  const auto id = enteroDeTexto(t);
  if (id <= 0) return rechazo(fmt::format("El identificador «{}» del renglón {} no es válido", campo, i + 1));
  return id;
}

Result<std::vector<std::int64_t>> idsAQuitar(const http::Values& form, std::string_view campo) {
  std::vector<std::int64_t> out;
  const auto& l = form.all(campo);
  if (l.size() > kMaxLineas) return rechazo("Demasiados renglones para quitar");
  for (std::size_t i = 0; i < l.size(); ++i) {
    ASSIGN_OR_RETURN(auto id, idDeRenglon(campo, i, l[i]));
    if (id > 0) out.push_back(id);
  }
  return out;
}

// Everything the form alone decides, checked before the write transaction
// opens. Blank figures take the defaults (quantity 1, price 0); text that is
// no number is refused rather than read as 0. A form still being filled in
// (`enCurso`, the figures' look-up) need not name its customer or a line yet.
Result<Cotizacion> leerCotizacion(Server& s, http::Request& r, bool enCurso = false) {
  if (auto p = r.parseForm(); !p) return rechazo("Formulario inválido");
  const auto& form = r.form();
  Cotizacion q;
  q.user = usuarioActuante(s, r);
  q.quotationID = trim(form.get("quotation_id"));
  q.quotNo = trim(form.get("quot_no"));
  q.customerID = form.get("customer_id");
  q.descripcion = form.get("quot_description");
  for (auto [campo, valor, max] : {std::tuple{"quotation_id", &q.quotationID, 30}, {"quot_no", &q.quotNo, 50},
                                   {"customer_id", &q.customerID, 30}, {"quot_description", &q.descripcion, 5000}})
    if (auto st = textoDeFormulario(campo, *valor, static_cast<std::size_t>(max)); !st) return std::unexpected(st.error());
  ASSIGN_OR_RETURN(q.fecha, fechaDeFormulario("quotdate", form.get("quotdate"), today(s)));
  ASSIGN_OR_RETURN(q.vence, fechaDeFormulario("expire_date", form.get("expire_date"), ""));
  q.fijo = form.get("is_fixed") == "1" ? 1 : 0;
  q.dinamico = form.get("is_dynamic") == "1" ? 1 : 0;

  const auto& pids = form.all("product_id");
  const auto& sids = form.all("service_id");
  if (pids.size() > kMaxLineas || sids.size() > kMaxLineas)
    return rechazo(fmt::format("Una cotización admite a lo sumo {} renglones de cada clase", kMaxLineas));
  // Every value of every line list is checked, also those beyond the last
  // product or service: a figure that is not one is refused, never dropped.
  for (const char* campo : {"qty", "rate", "discount", "service_qty", "service_charge"}) {
    const auto& l = form.all(campo);
    if (l.size() > kMaxLineas) return rechazo(fmt::format("Demasiados valores de «{}»", campo));
    for (std::size_t i = 0; i < l.size(); ++i) {
      auto x = cifraDeRenglon(campo, i + 1, l[i], 0);
      if (!x) return std::unexpected(x.error());
    }
  }
  for (const char* campo : {"line_id", "service_line_id"}) {
    const auto& l = form.all(campo);
    if (l.size() > kMaxLineas) return rechazo(fmt::format("Demasiados valores de «{}»", campo));
    for (std::size_t i = 0; i < l.size(); ++i) {
      auto x = idDeRenglon(campo, i, l[i]);
      if (!x) return std::unexpected(x.error());
    }
  }
  for (std::size_t i = 0; i < pids.size(); ++i) {
    LineaProducto l;
    l.productID = trim(pids[i]);
    if (auto st = textoDeFormulario("product_id", l.productID, 100); !st) return std::unexpected(st.error());
    if (auto v = enPosicion(form.all("qty"), i)) {
      ASSIGN_OR_RETURN(l.qty, cifraDeRenglon("qty", i + 1, *v, 1));
    }
    if (auto v = enPosicion(form.all("rate"), i)) {
      ASSIGN_OR_RETURN(l.rate, cifraDeRenglon("rate", i + 1, *v, 0));
    }
    if (auto v = enPosicion(form.all("discount"), i)) {
      ASSIGN_OR_RETURN(l.discount, cifraDeRenglon("discount", i + 1, *v, 0));
    }
    if (auto v = enPosicion(form.all("line_id"), i)) {
      ASSIGN_OR_RETURN(l.lineID, idDeRenglon("line_id", i, *v));
    }
    q.productos.push_back(std::move(l));
  }
  for (std::size_t j = 0; j < sids.size(); ++j) {
    LineaServicio l;
    l.serviceID = trim(sids[j]);
    if (auto st = textoDeFormulario("service_id", l.serviceID, 20); !st) return std::unexpected(st.error());
    if (auto v = enPosicion(form.all("service_qty"), j)) {
      ASSIGN_OR_RETURN(l.qty, cifraDeRenglon("service_qty", j + 1, *v, 1));
    }
    if (auto v = enPosicion(form.all("service_charge"), j)) {
      ASSIGN_OR_RETURN(l.charge, cifraDeRenglon("service_charge", j + 1, *v, 0));
    }
    if (auto v = enPosicion(form.all("service_line_id"), j)) {
      ASSIGN_OR_RETURN(l.lineID, idDeRenglon("service_line_id", j, *v));
    }
    q.servicios.push_back(std::move(l));
  }
  ASSIGN_OR_RETURN(q.quitarProductos, idsAQuitar(form, "drop_line_id"));
  ASSIGN_OR_RETURN(q.quitarServicios, idsAQuitar(form, "drop_service_line_id"));
  if (q.quotationID.empty() && (!q.quitarProductos.empty() || !q.quitarServicios.empty()))
    return rechazo("Una cotización nueva no tiene renglones que quitar");
  // An empty form is no quotation: it names its customer, and a new one
  // quotes at least one product or service (an edit may keep its lines).
  if (q.quotationID.empty() && !enCurso) {
    if (trimView(q.customerID).empty()) return rechazo("Elija el cliente de la cotización (campo «customer_id»)");
    bool alguno = false;
    for (const auto& l : q.productos) alguno = alguno || (!l.productID.empty() && l.qty > 0);
    for (const auto& l : q.servicios) alguno = alguno || (!l.serviceID.empty() && l.qty > 0);
    if (!alguno) return rechazo("La cotización necesita al menos un renglón con producto o servicio y su cantidad");
  }
  return q;
}

struct Totales {
  double item = 0, itemDiscount = 0, itemVat = 0, service = 0, serviceVat = 0;
};

// A posted line's figures as stored: its amount and IVA rounded to cents,
// the discount apart (it does not lower the amount IVA is computed on).
// `guardada`: it names its product (service) and its quantity is above 0;
// only such a line is stored and counts in the totals.
struct CifrasDeRenglon {
  bool guardada = false;
  double amount = 0, discount = 0, vat = 0;
};
CifrasDeRenglon cifrasDeProducto(const LineaProducto& l) {
  if (l.productID.empty() || !(l.qty > 0)) return {};
  const double amount = round2(l.qty * l.rate);
  return {true, amount, round2(l.discount), round2(amount * kIVA)};
}
CifrasDeRenglon cifrasDeServicio(const LineaServicio& l) {
  if (l.serviceID.empty() || !(l.qty > 0)) return {};
  const double amount = round2(l.qty * l.charge);
  return {true, amount, 0, round2(amount * kIVA)};
}

// The number after "QUOT-" of a quotation's number, 0 when it does
// not follow that pattern.
std::int64_t numeroDeCotizacion(std::string_view quotNo) {
  constexpr std::string_view kPrefijo = "QUOT-";
  if (!quotNo.starts_with(kPrefijo)) return 0;
  std::string_view rest = quotNo.substr(kPrefijo.size());
  std::size_t n = 0;
  while (n < rest.size() && n < 18 && rest[n] >= '0' && rest[n] <= '9') ++n;
  return n == 0 ? 0 : enteroDeTexto(rest.substr(0, n));
}

// The lines of an edit: a stored line named by a posted line or a drop is
// deleted (the posted version is inserted below; only when `borrar`, the
// figures' look-up deletes nothing); the others stay and count in the
// totals. A named line that is not this quotation's is refused.
Status repartirLineasGuardadas(db::Executor& tx, const Cotizacion& q, Totales& t, bool borrar = true) {
  struct Tabla {
    const char* sql;
    const char* borrar;
    std::vector<std::int64_t> nombradas;
    bool productos;
  };
  Tabla tablas[] = {
      {"SELECT id, total_price, discount, vat_amnt FROM quot_products_used WHERE quot_id = ?",
       "DELETE FROM quot_products_used WHERE id = ? AND quot_id = ?", q.quitarProductos, true},
      {"SELECT id, total AS total_price, 0 AS discount, vat_amnt FROM quotation_service_used WHERE quot_id = ?",
       "DELETE FROM quotation_service_used WHERE id = ? AND quot_id = ?", q.quitarServicios, false},
  };
  for (const auto& l : q.productos)
    if (l.lineID > 0) tablas[0].nombradas.push_back(l.lineID);
  for (const auto& l : q.servicios)
    if (l.lineID > 0) tablas[1].nombradas.push_back(l.lineID);
  for (auto& tb : tablas) {
    ASSIGN_OR_RETURN(auto filas, tx.query(tb.sql, {q.quotationID}));
    for (auto id : tb.nombradas) {
      bool esta = false;
      for (const auto& f : filas) esta = esta || f["id"].integer() == id;
      if (!esta) return rechazo(fmt::format("El renglón {} no pertenece a esta cotización", id));
    }
    for (const auto& f : filas) {
      const auto id = f["id"].integer();
      bool nombrada = false;
      for (auto n : tb.nombradas) nombrada = nombrada || n == id;
      if (nombrada) {
        if (borrar) {
          ASSIGN_OR_RETURN(auto d, tx.exec(tb.borrar, {id, q.quotationID}));
          (void)d;
        }
        continue;
      }
      if (tb.productos) {
        t.item += f["total_price"].real();
        t.itemDiscount += f["discount"].real();
        t.itemVat += f["vat_amnt"].real();
      } else {
        t.service += f["total_price"].real();
        t.serviceVat += f["vat_amnt"].real();
      }
    }
  }
  return {};
}

// The save, in this order:
//   1. the form is read and checked (before anything is opened);
//   2. one write transaction; every failure below rolls it all back;
//   3. a new quotation gets its identifier; an edit sorts its stored lines
//      (kept, replaced or dropped) and must name an existing quotation;
//   4. product lines, 5. service lines: every posted line counts in the
//      totals; it is stored when it names a product (service) and its
//      quantity is above 0;
//   6. the number of a new quotation: the form's, else the next of the
//      counter "quotation", above every stored "QUOT-" number;
//   7. the header is inserted or updated; 8. commit.
void quotationSaveImpl(Server& s, http::Request& r, http::Response& w) {
  // 1
  auto leida = leerCotizacion(s, r);
  if (!leida) return jsonErrorDe(w, leida.error());
  Cotizacion q = std::move(*leida);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 2 The same submission sent again is answered with its first reply.
  const std::string clave = claveUnaVez("cotizacion", q.user, r.form());
  auto tx = abrirUnaVez(*db, clave, w, FalloDeEscritura::PorClase);
  if (!tx) return;
  Totales t;
  // 3
  const bool nueva = q.quotationID.empty();
  if (nueva) {
    q.quotationID = generator(12);
  } else {
    auto existe = tx->scalar("SELECT id FROM quotation WHERE quotation_id = ? ORDER BY id LIMIT 1", {q.quotationID});
    if (!existe) return jsonErrorDe(w, existe.error());
    if (!*existe) return jsonError(w, "Cotización no encontrada", 404);
    if (auto st = repartirLineasGuardadas(*tx, q, t); !st) return jsonErrorDe(w, st.error());
  }
  // 4 The discount does not lower the amount IVA is computed on.
  for (const auto& l : q.productos) {
    const auto [guardada, amount, discount, vat] = cifrasDeProducto(l);
    if (!guardada) continue;
    t.item += amount;
    t.itemDiscount += discount;
    t.itemVat += vat;
    auto ins = tx->exec(
        "INSERT INTO quot_products_used (quot_id, product_id, description, used_qty, rate, total_price, discount, "
        "vat_amnt, tax) VALUES (?, ?, '', ?, ?, ?, ?, ?, 0)",
        {q.quotationID, l.productID, l.qty, l.rate, amount, discount, vat});
    if (!ins) return jsonErrorDe(w, ins.error());
  }
  // 5
  for (const auto& l : q.servicios) {
    const auto [guardada, amount, discount, vat] = cifrasDeServicio(l);
    if (!guardada) continue;
    const auto sid = enteroDeTexto(l.serviceID);
    if (sid <= 0) return jsonError(w, fmt::format("El servicio «{}» no es válido", l.serviceID), 400);
    t.service += amount;
    t.serviceVat += vat;
    auto ins = tx->exec(
        "INSERT INTO quotation_service_used (quot_id, service_id, qty, charge, vat_amnt, total) VALUES (?, ?, ?, ?, ?, ?)",
        {q.quotationID, sid, l.qty, l.charge, vat, amount});
    if (!ins) return jsonErrorDe(w, ins.error());
  }
  for (double* x : {&t.item, &t.itemDiscount, &t.itemVat, &t.service, &t.serviceVat}) *x = round2(*x);
  if (nueva) {
    // 6
    // The counter never hands out a number already taken, typed ones
    // included: it starts above the highest "QUOT-" number stored.
    if (q.quotNo.empty()) {
      auto nos = tx->query("SELECT quot_no FROM quotation WHERE quot_no LIKE 'QUOT-%'");
      if (!nos) return jsonErrorDe(w, nos.error());
      std::int64_t piso = 0;
      for (const auto& f : *nos) piso = std::max(piso, numeroDeCotizacion(f["quot_no"].text()));
      auto n = reservarConsecutivoTx(*tx, "quotation", piso);
      if (!n) return jsonErrorDe(w, n.error());
      q.quotNo = "QUOT-" + std::to_string(*n);
    }
    // 7
    auto ins = tx->exec(
        "INSERT INTO quotation (quotation_id, quot_no, quot_description, customer_id, quotdate, expire_date, "
        "item_total_amount, item_total_dicount, item_total_vat, item_total_tax, service_total_amount, "
        "service_total_discount, service_total_vat, service_total_tax, quot_dis_item, quot_dis_service, is_fixed, "
        "is_dynamic, create_by, create_date, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, 0, ?, 0, 0, 0, ?, ?, ?, ?, "
        "1)",
        {q.quotationID, q.quotNo, q.descripcion, q.customerID, q.fecha, q.vence, t.item, t.itemDiscount, t.itemVat,
         t.service, t.serviceVat, q.fijo, q.dinamico, q.user, today(s)});
    if (!ins) {
      if (is(ins.error(), ErrorKind::UniqueViolation))
        return jsonError(w, fmt::format("Ya existe una cotización con el número {}", q.quotNo), 409);
      return jsonErrorDe(w, ins.error());
    }
  } else {
    auto up = tx->exec(
        "UPDATE quotation SET quot_description = ?, customer_id = ?, quotdate = ?, expire_date = ?, "
        "item_total_amount = ?, item_total_dicount = ?, item_total_vat = ?, item_total_tax = 0, "
        "service_total_amount = ?, service_total_discount = 0, service_total_vat = ?, service_total_tax = 0, "
        "is_fixed = ?, is_dynamic = ?, update_by = ?, update_date = ? WHERE quotation_id = ?",
        {q.descripcion, q.customerID, q.fecha, q.vence, t.item, t.itemDiscount, t.itemVat, t.service, t.serviceVat,
         q.fijo, q.dinamico, q.user, today(s), q.quotationID});
    if (!up) return jsonErrorDe(w, up.error());
  }
  // 8
  const std::string cuerpo = mustJSON(json{{"status", 1},
                                           {"msg", "Cotización guardada"},
                                           {"id", q.quotationID},
                                           {"redirect", saveRedirect(r, "/quotation/list")}});
  if (!confirmarUnaVez(s, *tx, clave, cuerpo, w, FalloDeEscritura::PorClase)) return;
  responderUnaVez(w, cuerpo);
}

// POST /quotation/cifras: the figures the quotation on the form would be
// saved with, by the save's own reading and working: each posted line's
// amount, discount and IVA as stored (0 for a line the save does not keep),
// the header totals (an edit's stored lines it leaves alone included) and
// the grand total the details page shows (products plus services). What the
// save would refuse in the form is refused with the same words and status.
void quotationCifras(Server& s, http::Request& r, http::Response& w) {
  auto leida = leerCotizacion(s, r, true);
  if (!leida) return jsonErrorDe(w, leida.error());
  const Cotizacion& q = *leida;
  // The form always carries its line being typed; one without any line
  // list is no quotation form.
  if (r.form().all("product_id").empty() && r.form().all("service_id").empty())
    return jsonError(w, "La cotización necesita al menos un renglón con producto o servicio y su cantidad", 400);
  Totales t;
  if (!q.quotationID.empty()) {
    auto db = dbFor(s, r);
    if (!db) return jsonErrorDe(w, db.error());
    auto existe = db->scalar("SELECT id FROM quotation WHERE quotation_id = ? ORDER BY id LIMIT 1", {q.quotationID});
    if (!existe) return jsonErrorDe(w, existe.error());
    if (!*existe) return jsonError(w, "Cotización no encontrada", 404);
    if (auto st = repartirLineasGuardadas(*db, q, t, false); !st) return jsonErrorDe(w, st.error());
  }
  json productos = json::array(), servicios = json::array();
  for (const auto& l : q.productos) {
    const auto c = cifrasDeProducto(l);
    t.item += c.amount;
    t.itemDiscount += c.discount;
    t.itemVat += c.vat;
    productos.push_back({{"total", c.amount}, {"descuento", c.discount}, {"iva", c.vat}});
  }
  for (const auto& l : q.servicios) {
    const auto c = cifrasDeServicio(l);
    if (c.guardada && enteroDeTexto(l.serviceID) <= 0)
      return jsonError(w, fmt::format("El servicio «{}» no es válido", l.serviceID), 400);
    t.service += c.amount;
    t.serviceVat += c.vat;
    servicios.push_back({{"total", c.amount}, {"iva", c.vat}});
  }
  for (double* x : {&t.item, &t.itemDiscount, &t.itemVat, &t.service, &t.serviceVat}) *x = round2(*x);
  writeJSON(w, json{{"status", 1},
                    {"productos", productos},
                    {"servicios", servicios},
                    {"item_total", t.item},
                    {"item_discount", t.itemDiscount},
                    {"item_vat", t.itemVat},
                    {"service_total", t.service},
                    {"service_vat", t.serviceVat},
                    {"grand_total", round2(t.item + t.service)}});
}

void quotationList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "quotation_list.html", json{{"Title", "Cotizaciones"}});
}

void quotationListData(Server& s, http::Request& r, http::Response& w) {
  const ParametrosTabla p = leerParametrosTabla(r);
  if (auto st = textoDeFormulario("search[value]", p.search, 255); !st) return jsonErrorDe(w, st.error());
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  const auto [where, filtro] = buscarEnColumnas(p.search, {"q.quot_no", "c.customer_name"});
  auto pg = leerPaginaTabla(
      *db, p,
      {"quotation",
       "q.quotation_id, q.quot_no, c.customer_name, q.quotdate, q.expire_date, q.item_total_amount, "
       "q.item_total_dicount, q.item_total_vat, q.status, q.cust_show, IFNULL(q.create_by, '') AS create_by",
       " FROM quotation q LEFT JOIN customer_information c ON CAST(c.customer_id AS CHAR) = q.customer_id", where,
       "q.id DESC", filtro});
  if (!pg) return jsonErrorDe(w, pg.error());
  json data = json::array();
  const auto nombres = nombresDeUsuarios(s, r);
  for (const auto& f : pg->filas)
    data.push_back({{"id", f["quotation_id"].text()},
                    {"user", nombreDe(nombres, f["create_by"].text())},
                    {"quot_no", f["quot_no"].text()},
                    {"customer", f["customer_name"].isNull() ? "" : f["customer_name"].text()},
                    {"date", textoFecha(f["quotdate"].text())},
                    {"expire", f["expire_date"].isNull() ? "" : textoFecha(f["expire_date"].text())},
                    {"amount", f["item_total_amount"].real()},
                    {"discount", f["item_total_dicount"].real()},
                    {"vat", f["item_total_vat"].real()},
                    {"status", f["status"].integer()},
                    {"show", f["cust_show"].isNull() ? 0 : f["cust_show"].integer()}});
  responderTabla(w, p, *pg, std::move(data));
}

std::optional<db::Row> leerCabecera(Server& s, http::Request& r, const std::string& id) {
  db::DB db = dbFor(s, r);
  if (!db) return std::nullopt;
  auto f = db->queryRow("SELECT * FROM quotation WHERE quotation_id = ? ORDER BY id LIMIT 1", {id});
  if (!f || !*f) return std::nullopt;
  return **f;
}

json totalesDe(const db::Row& q) {
  return json{{"item_total", q["item_total_amount"].real()},   {"item_discount", q["item_total_dicount"].real()},
              {"item_vat", q["item_total_vat"].real()},        {"item_tax", q["item_total_tax"].real()},
              {"service_total", q["service_total_amount"].real()}, {"service_discount", q["service_total_discount"].real()},
              {"service_vat", q["service_total_vat"].real()},  {"service_tax", q["service_total_tax"].real()}};
}

// A quantity or price as a plain decimal without exponent: 2, 10.5, 1500000.
std::string cifraSimple(double x) {
  std::string t = fmt::format("{:.4f}", x);
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t == "-0" ? "0" : t;
}

void quotationForm(Server& s, http::Request& r, http::Response& w) {
  // The form carries only its own rows (the customer and the products of
  // its lines); the others are looked up as the person types.
  json d{{"Title", "Nueva Cotización"}, {"Lines", json::array()}, {"Today", today(s)}, {"CustomerID", ""},
         {"CName", ""}};
  db::DB db = dbFor(s, r);
  const std::string id = r.pathValue("id");
  if (!id.empty()) {
    auto q = leerCabecera(s, r, id);
    if (!q) return noEncontrado(w, "Cotización no encontrada");
    const auto& f = *q;
    d["Title"] = "Editar Cotización #" + id;
    d["CustomerID"] = f["customer_id"].text();
    json Q = totalesDe(f);
    Q["id"] = f["quotation_id"].text();
    Q["quot_no"] = f["quot_no"].text();
    Q["description"] = f["quot_description"].text();
    Q["customer_id"] = f["customer_id"].text();
    Q["date"] = textoFecha(f["quotdate"].text());
    Q["expire"] = f["expire_date"].isNull() ? "" : textoFecha(f["expire_date"].text());
    Q["status"] = f["status"].integer();
    Q["is_fixed"] = f["is_fixed"].integer();
    Q["is_dynamic"] = f["is_dynamic"].integer();
    d["Q"] = std::move(Q);
    // The stored lines come back into the form with their ids, so an edit
    // re-posts them instead of losing them.
    if (db)
      if (auto ls = db->query("SELECT u.id, u.product_id, u.used_qty, u.rate, u.discount, IFNULL((SELECT "
                              "p.product_name || CASE WHEN IFNULL(p.product_model, '') <> '' THEN ' (' || "
                              "p.product_model || ')' ELSE '' END FROM product_information p WHERE p.product_id = "
                              "u.product_id ORDER BY p.id LIMIT 1), '') AS nombre FROM quot_products_used u "
                              "WHERE u.quot_id = ? ORDER BY u.id",
                              {id}))
        for (const auto& l : *ls)
          d["Lines"].push_back({{"line_id", l["id"].integer()},
                                {"product_id", l["product_id"].text()},
                                {"product_name", l["nombre"].text()},
                                {"qty", cifraSimple(l["used_qty"].real())},
                                {"rate", dosDecimales(l["rate"].real())},
                                {"discount", dosDecimales(l["discount"].real())}});
  }
  if (db && !d["CustomerID"].get<std::string>().empty()) d["CName"] = nombreDeCliente(*db, d["CustomerID"].get<std::string>());
  render(s, w, r, "quotation_form.html", std::move(d));
}

void quotationDelete(Server& s, http::Request& r, http::Response& w) {
  const std::string id = r.pathValue("id");
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // The header and its lines go together: a half-deleted quotation would
  // leave lines no screen can reach.
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  auto d = tx->exec("DELETE FROM quotation WHERE quotation_id = ?", {id});
  if (!d) return jsonErrorDe(w, d.error());
  if (d->rowsAffected == 0) return jsonError(w, "Cotización no encontrada", 404);
  for (const char* sql : {"DELETE FROM quot_products_used WHERE quot_id = ?",
                          "DELETE FROM quotation_service_used WHERE quot_id = ?"})
    if (auto x = tx->exec(sql, {id}); !x) return jsonErrorDe(w, x.error());
  if (auto c = tx->commit(); !c) return jsonErrorDe(w, c.error());
  writeJSON(w, json{{"status", 1}, {"msg", "Eliminada"}, {"redirect", saveRedirect(r, "/quotation/list")}});
}

json cabeceraDeDetalle(const db::Row& f, const std::string& cliente) {
  return json{{"QNo", f["quot_no"].text()},
              {"Description", f["quot_description"].text()},
              {"Customer", cliente},
              {"Date", textoFecha(f["quotdate"].text())},
              {"Expire", f["expire_date"].isNull() ? "" : textoFecha(f["expire_date"].text())},
              {"ItemTotal", f["item_total_amount"].real()},
              {"ItemDiscount", f["item_total_dicount"].real()},
              {"ItemVat", f["item_total_vat"].real()},
              {"ItemTax", f["item_total_tax"].real()},
              {"ServTotal", f["service_total_amount"].real()},
              {"ServDiscount", f["service_total_discount"].real()},
              {"ServVat", f["service_total_vat"].real()},
              {"ServTax", f["service_total_tax"].real()},
              {"GrandTotal", f["item_total_amount"].real() + f["service_total_amount"].real()}};
}

std::string nombreCliente(db::Executor& db, const std::string& customerID) {
  auto c = db.scalar("SELECT customer_name FROM customer_information WHERE CAST(customer_id AS CHAR) = ?", {customerID});
  return (c && *c && !(*c)->isNull()) ? (*c)->text() : "";
}

void quotationDetails(Server& s, http::Request& r, http::Response& w) {
  const std::string id = r.pathValue("id");
  auto q = leerCabecera(s, r, id);
  db::DB db = dbFor(s, r);
  if (!q || !db) return noEncontrado(w, "Cotización no encontrada");
  const auto& f = *q;
  json d = cabeceraDeDetalle(f, nombreCliente(*db, f["customer_id"].text()));
  d["Title"] = "Cotización #" + id;
  d["QuotationID"] = id;
  d["Status"] = f["status"].integer();
  d["Show"] = f["cust_show"].isNull() ? 0 : f["cust_show"].integer();
  auto st = settingsFor(s, r);
  d["Currency"] = st ? st->Currency : "Bs.";
  d["ProductsUsed"] = json::array();
  d["ServicesUsed"] = json::array();
  if (auto ls = db->query("SELECT u.used_qty, u.rate, u.total_price, u.discount, u.vat_amnt, u.tax, p.product_name, "
                          "p.product_model FROM quot_products_used u LEFT JOIN product_information p "
                          "ON p.product_id = u.product_id WHERE u.quot_id = ? ORDER BY u.id",
                          {id}))
    for (const auto& l : *ls)
      d["ProductsUsed"].push_back({{"product", l["product_name"].isNull() ? "" : l["product_name"].text()},
                                   {"model", l["product_model"].isNull() ? "" : l["product_model"].text()},
                                   {"qty", cifraSimple(l["used_qty"].real())},
                                   {"rate", cifraSimple(l["rate"].real())},
                                   {"total", l["total_price"].real()},
                                   {"discount", l["discount"].real()},
                                   {"vat", l["vat_amnt"].real()},
                                   {"tax", l["tax"].real()}});
  if (auto ls = db->query("SELECT u.qty, u.charge, u.vat_amnt, u.total, s.service_name FROM quotation_service_used u "
                          "LEFT JOIN product_service s ON s.service_id = u.service_id WHERE u.quot_id = ? ORDER BY u.id",
                          {id}))
    for (const auto& l : *ls)
      d["ServicesUsed"].push_back({{"service", l["service_name"].isNull() ? "" : l["service_name"].text()},
                                   {"qty", cifraSimple(l["qty"].real())},
                                   {"charge", cifraSimple(l["charge"].real())},
                                   {"vat", l["vat_amnt"].real()},
                                   {"total", l["total"].real()}});
  render(s, w, r, "quotation_details.html", std::move(d));
}

void quotationPrint(Server& s, http::Request& r, http::Response& w) {
  const std::string id = r.pathValue("id");
  auto q = leerCabecera(s, r, id);
  db::DB db = dbFor(s, r);
  if (!q || !db) return noEncontrado(w, "Cotización no encontrada");
  renderStandalone(s, r, w, "quotation_print.html", cabeceraDeDetalle(*q, nombreCliente(*db, (*q)["customer_id"].text())));
}

}  // namespace

void quotationSave(Server& s, http::Request& r, http::Response& w) { quotationSaveImpl(s, r, w); }

void registerQuotationRoutes(Server& s) {
  ruta(s, "GET /quotation/list", quotationList);
  ruta(s, "GET /quotation/list/data", quotationListData);
  ruta(s, "GET /quotation/new", quotationForm);
  ruta(s, "GET /quotation/edit/{id}", quotationForm);
  ruta(s, "POST /quotation/save", quotationSave);
  ruta(s, "POST /quotation/cifras", quotationCifras);
  ruta(s, "POST /quotation/delete/{id}", quotationDelete);
  ruta(s, "GET /quotation/details/{id}", quotationDetails);
  ruta(s, "GET /quotation/print/{id}", quotationPrint);
}

}  // namespace kovra::web
