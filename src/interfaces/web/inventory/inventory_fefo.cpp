// Lots and expiry. A lot is a quantity of one product with an entry date
// and, for perishable goods, an expiry date; the table stands apart from
// the stock movements (registering or consuming a lot moves no stock). The
// rule this file keeps: goods are handed out first-expired-first-out, and an
// expired lot is listed and alerted — hiding it is how goods get lost — but
// never allocated.
#include "interfaces/web/inventory/lotes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/inventory/comun.h"
#include "interfaces/web/inventory/inventory.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/core/dinero.h"

namespace kovra::web {

namespace {

// The days a lot without a readable expiry date counts as having left.
constexpr std::int64_t kSinCaducidad = 999999;

std::optional<std::chrono::year_month_day> diaDe(std::string_view t) { return leerFechaCalendario(t); }

Lot loteDe(const db::Row& row) {
  Lot l;
  l.ID = row["id"].integer();
  l.ProductID = row["product_id"].integer();
  l.LotCode = row["lot_code"].text();
  l.EntryDate = recortarFecha(row["entry_date"].text());
  l.ExpiryDate = row["expiry_date"].isNull() ? "" : recortarFecha(row["expiry_date"].text());
  l.QtyReceived = row["quantity_received"].real();
  l.QtyAvailable = row["quantity_available"].real();
  l.UnitCost = row["unit_cost"].real();
  l.SupplierID = row["supplier_id"].isNull() ? 0 : row["supplier_id"].integer();
  l.PurchaseID = row["purchase_id"].isNull() ? 0 : row["purchase_id"].integer();
  l.Status = row["status"].text();
  return l;
}

constexpr std::string_view kColumnasLote =
    "id, product_id, lot_code, CAST(entry_date AS CHAR) AS entry_date, CAST(expiry_date AS CHAR) AS expiry_date, "
    "quantity_received, quantity_available, unit_cost, supplier_id, purchase_id, status";

}  // namespace

bool esFechaISO(std::string_view t) { return diaDe(t).has_value(); }

std::string sumarDias(std::string_view fecha, std::int64_t dias) {
  auto ymd = diaDe(fecha);
  if (!ymd) return "";
  const std::chrono::year_month_day r{std::chrono::sys_days{*ymd} + std::chrono::days{dias}};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(r.year()), static_cast<unsigned>(r.month()),
                     static_cast<unsigned>(r.day()));
}

std::string recortarFecha(std::string_view texto) {
  // A date, a date-time with "T" (with or without a zone) or with a space:
  // its first ten characters are the year-month-day; anything else is cut
  // to ten characters as well.
  const std::string t = trim(texto);
  return t.substr(0, std::min<std::size_t>(10, t.size()));
}

std::int64_t DaysLeft(const Lot& l, Momento t) {
  auto ymd = diaDe(l.ExpiryDate);
  if (!ymd) return kSinCaducidad;
  std::tm tm{};
  tm.tm_year = static_cast<int>(ymd->year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd->month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd->day()));
  tm.tm_isdst = -1;
  const std::time_t medianoche = std::mktime(&tm);
  const auto segundos =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::from_time_t(medianoche) - t).count();
  return segundos / 86400;  // truncated toward zero
}

void ordenarFEFO(std::vector<Lot>& lotes, Momento t) {
  std::stable_sort(lotes.begin(), lotes.end(),
                   [t](const Lot& a, const Lot& b) { return DaysLeft(a, t) < DaysLeft(b, t); });
}

RepartoFEFO repartirFEFOEn(const std::vector<Lot>& lotes, std::int64_t producto, Momento t, double cantidad) {
  RepartoFEFO out;
  if (!(cantidad > 0)) return out;
  double q = cantidad;
  for (const Lot& l : lotes) {
    if (!(q > 0)) break;
    if (DaysLeft(l, t) < 0) continue;  // expired goods are never handed out
    const double toma = std::min(q, l.QtyAvailable);
    if (!(toma > 0)) continue;
    out.asignaciones.push_back({l.ID, l.LotCode, toma, l.UnitCost, l.ExpiryDate});
    q -= toma;
  }
  // A remainder below a ten-millionth is the float noise of the sums.
  if (q > 0.0000001) {
    out.error = Error(fmt::format("stock insuficiente: faltan {} unidades del producto {}", montoVe(q), producto));
    out.faltante = q;
  }
  return out;
}

Result<std::int64_t> RegistrarLote(Server& s, const http::Request& r, const LotAlta& a) {
  if (a.ProductID == 0) return fail("el lote necesita un producto");
  const std::string code = trim(a.LotCode);
  if (code.empty()) return fail("el lote necesita un código");
  const std::string entrada = a.EntryDate.empty() ? today(s) : a.EntryDate;
  // The expiry date, when given.
  std::optional<std::string> caduca;
  if (!a.ExpiryDate.empty()) {
    if (!esFechaISO(a.ExpiryDate)) return fail(fmt::format("la fecha de caducidad {} no es una fecha", quote(a.ExpiryDate)));
    caduca = a.ExpiryDate;
  }
  auto db = dbFor(s, r);
  if (!db) return std::unexpected(db.error());
  // One upsert: a second registration of the code adds to the lot.
  db::Args args{a.ProductID, code, entrada};
  args.push_back(caduca ? db::Value(*caduca) : db::Value());
  args.push_back(a.QtyReceived);
  args.push_back(a.QtyReceived);
  args.push_back(a.UnitCost);
  args.push_back(a.SupplierID > 0 ? db::Value(a.SupplierID) : db::Value());
  args.push_back(a.PurchaseID > 0 ? db::Value(a.PurchaseID) : db::Value());
  args.push_back(now(s));
  auto up = db->exec(
      "INSERT INTO product_lot (product_id, lot_code, entry_date, expiry_date, quantity_received, quantity_available, "
      "unit_cost, supplier_id, purchase_id, status, created_at) VALUES (?,?,?,?,?,?,?,?,?,'active',?) "
      "ON DUPLICATE KEY UPDATE "
      "quantity_received = quantity_received + VALUES(quantity_received), "
      "quantity_available = quantity_available + VALUES(quantity_available), "
      "unit_cost = CASE WHEN VALUES(unit_cost) > 0 THEN VALUES(unit_cost) ELSE unit_cost END, "
      "supplier_id = COALESCE(VALUES(supplier_id), supplier_id), "
      "purchase_id = COALESCE(VALUES(purchase_id), purchase_id), "
      "expiry_date = CASE WHEN expiry_date IS NULL OR expiry_date = '' THEN VALUES(expiry_date) ELSE expiry_date "
      "END, "
      "status = 'active'",
      args);
  if (!up) return std::unexpected(up.error().wrapped("no se pudo registrar el lote: "));
  auto id = db->scalar("SELECT id FROM product_lot WHERE product_id = ? AND lot_code = ?", {a.ProductID, code});
  if (!id) return std::unexpected(id.error().wrapped("el lote se escribió pero no se encuentra: "));
  if (!*id) return fail("el lote se escribió pero no se encuentra: sin fila");
  return (*id)->integer();
}

Result<std::vector<Lot>> LotesActivos(Server& s, const http::Request& r, std::int64_t producto) {
  auto db = dbFor(s, r);
  if (!db) return std::unexpected(db.error().wrapped("no se pudieron leer los lotes: "));
  // 1. The lots with stock.
  auto rows = db->query(fmt::format("SELECT {} FROM product_lot WHERE product_id = ? AND quantity_available > 0 AND "
                                    "status IN ('active','expired') ORDER BY CASE WHEN expiry_date IS NULL THEN 1 "
                                    "ELSE 0 END, expiry_date ASC, id ASC",
                                    kColumnasLote),
                        {producto});
  if (!rows) return std::unexpected(rows.error().wrapped("no se pudieron leer los lotes: "));
  std::vector<Lot> out;
  for (const auto& row : *rows) out.push_back(loteDe(row));
  // 2. Mark those expired.
  const Momento t = ahora(s);
  for (Lot& l : out)
    if (DaysLeft(l, t) < 0 && l.Status != "expired") {
      l.Status = "expired";
      if (auto u = db->exec("UPDATE product_lot SET status = 'expired' WHERE id = ?", {l.ID}); !u)
        std::fprintf(stderr, "inventario: no se pudo marcar el lote %lld como vencido: %s\n",
                     static_cast<long long>(l.ID), u.error().message().c_str());
    }
  // 3. First expiring first.
  ordenarFEFO(out, t);
  return out;
}

Result<RepartoFEFO> RepartirFEFO(Server& s, const http::Request& r, std::int64_t producto, Momento t,
                                 double cantidad) {
  if (!(cantidad > 0)) return RepartoFEFO{};
  ASSIGN_OR_RETURN(auto lotes, LotesActivos(s, r, producto));
  return repartirFEFOEn(lotes, producto, t, cantidad);
}

Status ConsumirLote(Server& s, const http::Request& r, std::int64_t loteID, double cantidad) {
  if (!(cantidad > 0)) return {};
  auto db = dbFor(s, r);
  if (!db) return std::unexpected(db.error().wrapped("no se pudo descontar el lote: "));
  // The condition keeps two consumptions from taking the lot below zero.
  auto u = db->exec(
      "UPDATE product_lot SET quantity_available = quantity_available - ? WHERE id = ? AND quantity_available >= ?",
      {cantidad, loteID, cantidad});
  if (!u) return std::unexpected(u.error().wrapped("no se pudo descontar el lote: "));
  if (u->rowsAffected == 0)
    return fail(fmt::format("el lote {} ya no tiene {} unidades disponibles", loteID, montoVe(cantidad)));
  return {};
}

Result<std::vector<AlertaCaducidad>> AlertasCaducidad(Server& s, const http::Request& r, int dias,
                                                      bool incluirVencidos) {
  // The days ahead, 30 by default.
  if (dias <= 0) dias = 30;
  const std::string hoy = today(s);
  const auto hoyYMD = *diaDe(hoy);
  const std::chrono::sys_days hoyDias{hoyYMD};
  const std::string limite = sumarDias(hoy, dias);
  auto db = dbFor(s, r);
  if (!db) return std::unexpected(db.error().wrapped("no se pudieron buscar las alertas: "));
  // Lots expiring by then.
  std::string filtro = "l.quantity_available > 0 AND l.expiry_date IS NOT NULL AND l.expiry_date <> '' AND "
                       "l.expiry_date <= ?";
  db::Args args{limite};
  if (!incluirVencidos) {
    filtro += " AND l.expiry_date >= ?";
    args.push_back(hoy);
  }
  auto rows = db->query(
      "SELECT l.id, l.product_id, IFNULL(p.product_name,'') AS name, l.lot_code, CAST(l.expiry_date AS CHAR) AS "
      "expiry_date, l.quantity_available, l.unit_cost FROM product_lot l LEFT JOIN (SELECT product_id, "
      "MIN(product_name) AS product_name FROM product_information GROUP BY product_id) p ON p.product_id = "
      "CAST(l.product_id AS CHAR) WHERE " +
          filtro + " ORDER BY l.expiry_date ASC, l.id ASC",
      args);
  if (!rows) return std::unexpected(rows.error().wrapped("no se pudieron buscar las alertas: "));
  std::vector<AlertaCaducidad> out;
  for (const auto& row : *rows) {
    const std::string fecha = recortarFecha(row["expiry_date"].text());
    auto ymd = diaDe(fecha);
    if (!ymd) continue;
    AlertaCaducidad a;
    a.LotID = row["id"].integer();
    a.ProductID = row["product_id"].integer();
    a.ProductName = row["name"].text();
    a.LotCode = row["lot_code"].text();
    a.ExpiryDate = fecha;
    a.DaysLeft = (std::chrono::sys_days{*ymd} - hoyDias).count();
    a.Quantity = row["quantity_available"].real();
    a.UnitCost = row["unit_cost"].real();
    a.Valor = a.Quantity * a.UnitCost;
    a.Severidad = a.DaysLeft <= 7 ? "critical" : a.DaysLeft <= 30 ? "warning" : "info";
    out.push_back(std::move(a));
  }
  return out;
}

Result<ValorRiesgo> ValorEnRiesgo(Server& s, const http::Request& r, int dias) {
  ASSIGN_OR_RETURN(auto alertas, AlertasCaducidad(s, r, dias, true));
  ValorRiesgo v;
  v.lotes = static_cast<std::int64_t>(alertas.size());
  for (const auto& a : alertas) {
    v.total += a.Valor;
    if (a.DaysLeft <= 7) v.critico += a.Valor;
  }
  return v;
}

namespace {

nlohmann::json alertaJSON(const AlertaCaducidad& a) {
  return nlohmann::json{{"LotID", a.LotID},         {"ProductID", a.ProductID}, {"ProductName", a.ProductName},
                        {"LotCode", a.LotCode},     {"ExpiryDate", a.ExpiryDate}, {"DaysLeft", a.DaysLeft},
                        {"Quantity", a.Quantity},   {"UnitCost", a.UnitCost},   {"Valor", a.Valor},
                        {"Severidad", a.Severidad}};
}

void inventoryExpiryPage(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "inventory_expiry.html", nlohmann::json{{"Title", "Caducidades"}});
}

void inventoryExpiryData(Server& s, http::Request& r, http::Response& w) {
  const std::int64_t leido = inv::entero(trim(r.formValue("dias"))).value_or(0);
  // A window beyond a hundred years is no window; it is read as the default.
  const int dias = (leido > 0 && leido <= 36500) ? static_cast<int>(leido) : 30;
  auto alertas = AlertasCaducidad(s, r, dias, true);
  if (!alertas) return jsonErrorDe(w, alertas.error());
  auto riesgo = ValorEnRiesgo(s, r, dias);
  if (!riesgo) return jsonErrorDe(w, riesgo.error());
  nlohmann::json data = nlohmann::json::array();
  for (const auto& a : *alertas) data.push_back(alertaJSON(a));
  writeJSON(w, nlohmann::json{{"data", data},
                              {"total", riesgo->total},
                              {"critico", riesgo->critico},
                              {"lotes", riesgo->lotes},
                              {"dias", leido == 0 ? 30 : leido}});
}

void inventoryLotCreate(Server& s, http::Request& r, http::Response& w) {
  // 1. The right to create.
  if (!hasPermission(s, r, "inventory", "create")) return jsonError(w, "No tiene permiso para registrar lotes", 403);
  // 2. Read the form.
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  if (!inv::formularioUtf8(r)) return jsonError(w, "El texto enviado no es UTF-8 válido", 400);
  LotAlta a;
  a.ProductID = inv::entero(trim(r.formValue("product_id"))).value_or(0);
  a.QtyReceived = inv::decimal(trim(r.formValue("quantity"))).value_or(0);
  a.UnitCost = inv::decimal(trim(r.formValue("unit_cost"))).value_or(0);
  if (a.ProductID == 0 || !(a.QtyReceived > 0)) return jsonError(w, "Falta el producto o la cantidad", 400);
  // Limits of what the columns and a real lot can hold.
  if (a.QtyReceived > 1e12 || a.UnitCost < 0 || a.UnitCost > 1e12)
    return jsonError(w, "La cantidad o el costo del lote están fuera de rango", 400);
  // 3. The lot's fields.
  a.LotCode = r.formValue("lot_code");
  a.EntryDate = trim(r.formValue("entry_date"));
  a.ExpiryDate = trim(r.formValue("expiry_date"));
  if (trim(a.LotCode).size() > 64) return jsonError(w, "El código del lote supera los 64 caracteres", 400);
  if (!a.EntryDate.empty() && !esFechaISO(a.EntryDate))
    return jsonError(w, fmt::format("la fecha de entrada {} no es una fecha", quote(a.EntryDate)), 400);
  auto id = RegistrarLote(s, r, a);
  if (!id) return jsonErrorDe(w, id.error(), 400);
  // 4. Answer.
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Lote registrado"}, {"id", *id}});
}

}  // namespace

void registerInventoryExpiryRoutes(Server& s) {
  ruta(s, "GET /inventory/expiry", inventoryExpiryPage);
  ruta(s, "GET /inventory/expiry/data", inventoryExpiryData);
  ruta(s, "POST /inventory/lots", inventoryLotCreate);
}

}  // namespace kovra::web
