// Cost months: calculating a product, closing a month (its traced lines
// summed per product into the snapshot, per unit) and reopening it with a
// written reason, the only trace that frozen history was touched.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/costing/costing.h"
#include "interfaces/web/costing/internos.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/text.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

using nlohmann::ordered_json;

Result<CostEstadoPeriodo> leerEstadoPeriodo(db::Executor& db, std::string_view periodo) {
  CostEstadoPeriodo e;
  e.Periodo = std::string(periodo);
  auto f = db.queryRow(
      "SELECT status, products_closed, closed_by, closed_at, reopened_by, reopened_reason, reopened_at FROM "
      "cost_period_close WHERE period = ?",
      {periodo});
  if (!f)
    return std::unexpected(
        costing::errorDe(f.error(), fmt::format("leer estado de {}: {}", periodo, f.error().message())));
  if (*f) {
    const db::Row& r = **f;
    if (!r["status"].isNull()) e.Status = r["status"].text();
    e.ProductosCerrados = r["products_closed"].integer();
    e.CerradoPor = r["closed_by"].text();
    e.CerradoEl = r["closed_at"].text();
    e.ReabiertoPor = r["reopened_by"].text();
    e.Motivo = r["reopened_reason"].text();
  }
  if (auto n = db.scalar("SELECT COUNT(DISTINCT product_id) FROM cost_component WHERE period = ?", {periodo}); n && *n)
    e.Calculados = (**n).integer();
  if (auto n = db.scalar("SELECT COUNT(*) FROM product_information"); n && *n) e.Productos = (**n).integer();
  return e;
}

Status reabrirPeriodo(db::Executor& db, std::string_view periodo, std::string_view usuario, std::string_view motivo,
                      std::string_view cuando) {
  if (trim(motivo).empty())
    return std::unexpected(
        validationError("explica por qué se reabre el período: es la única huella de que el histórico se tocó"));
  auto x = db.exec(
      "INSERT INTO cost_period_close (period, status, reopened_reason, reopened_by, reopened_at) VALUES (?, "
      "'abierto', ?, ?, ?) ON DUPLICATE KEY UPDATE status = 'abierto', reopened_reason = VALUES(reopened_reason), "
      "reopened_by = VALUES(reopened_by), reopened_at = VALUES(reopened_at)",
      {periodo, motivo, usuario, cuando});
  if (!x)
    return std::unexpected(costing::errorDe(x.error(), fmt::format("reabrir {}: {}", periodo, x.error().message())));
  return {};
}

Result<std::int64_t> cerrarCostoDePeriodo(db::Pool& db, std::string_view periodo, std::string_view usuario,
                                          std::string_view cuando,
                                          const std::function<Status(db::Executor&)>& alCerrar) {
  auto tx = db.begin();
  if (!tx) return std::unexpected(tx.error());
  if (auto d = tx->exec("DELETE FROM cost_snapshot WHERE period = ?", {periodo}); !d)
    return std::unexpected(costing::errorDe(d.error(), "limpiar snapshot de costos: " + d.error().message()));
  // Per unit: each line's share of one unit (lines explaining a sub-product
  // share nothing, their cost being in the parent's material line).
  auto ins = tx->exec(
      "INSERT INTO cost_snapshot (period, product_id, costing_method, material, labor, depreciation, overhead, "
      "customs, final_cost, loss_factor, calc_method, closed_by, closed_at) SELECT c.period, c.product_id, "
      "IFNULL(NULLIF(TRIM(k.costing_method), ''), 'PP'), "
      "SUM(CASE WHEN c.component = 'material' THEN c.unit_amount ELSE 0 END), "
      "SUM(CASE WHEN c.component = 'labor' THEN c.unit_amount ELSE 0 END), "
      "SUM(CASE WHEN c.component = 'depreciation' THEN c.unit_amount ELSE 0 END), "
      "SUM(CASE WHEN c.component = 'overhead' THEN c.unit_amount ELSE 0 END), "
      "SUM(CASE WHEN c.component = 'customs' THEN c.unit_amount ELSE 0 END), "
      "SUM(CASE WHEN c.component IN ('material', 'labor', 'depreciation', 'overhead', 'customs') THEN c.unit_amount "
      "ELSE 0 END), IFNULL(k.loss_factor, 0), 'desglose de cost_component', ?, ? FROM cost_component c LEFT JOIN "
      "product_cost_config k ON k.product_id = c.product_id WHERE c.period = ? GROUP BY c.period, c.product_id, "
      "k.costing_method, k.loss_factor",
      {usuario, cuando, periodo});
  if (!ins)
    return std::unexpected(costing::errorDe(
        ins.error(), fmt::format("congelando el snapshot de {}: {}", periodo, ins.error().message())));
  std::int64_t n = 0;
  if (auto c = tx->scalar("SELECT COUNT(*) FROM cost_snapshot WHERE period = ?", {periodo}); c && *c)
    n = (**c).integer();
  // The claim: only a month not already closed can be closed.
  auto u = tx->exec(
      "UPDATE cost_period_close SET status = 'cerrado', products_closed = ?, closed_by = ?, closed_at = ? WHERE "
      "period = ? AND (status IS NULL OR status <> 'cerrado')",
      {n, usuario, cuando, periodo});
  if (!u) return std::unexpected(u.error());
  if (u->rowsAffected == 0) {
    auto hay = tx->scalar("SELECT COUNT(*) FROM cost_period_close WHERE period = ?", {periodo});
    if (!hay) return std::unexpected(hay.error());
    if (*hay && (**hay).integer() > 0)
      return std::unexpected(validationError(
          fmt::format("el período {} ya está cerrado: no se puede volver a congelar sin reabrirlo", periodo), 409));
    auto i = tx->exec(
        "INSERT INTO cost_period_close (period, status, products_closed, closed_by, closed_at) VALUES (?, 'cerrado', "
        "?, ?, ?)",
        {periodo, n, usuario, cuando});
    if (!i) return std::unexpected(i.error());
  }
  if (alCerrar)
    if (auto st = alCerrar(*tx); !st) return std::unexpected(st.error());
  if (auto st = tx->commit(); !st) return std::unexpected(st.error());
  return n;
}

namespace costing {

namespace {
ordered_json jsonTraza(const CostTrace& t) {
  ordered_json o{{"component", t.Component}, {"regla", t.Regla}, {"tasa", t.Tasa},
                 {"cantidad", t.Cantidad},   {"importe", t.Importe}, {"source", t.Fuente}};
  if (!t.Grade.empty()) o["grade"] = t.Grade;
  o["level"] = t.Level;
  o["path"] = t.Path;
  return o;
}
}  // namespace

ordered_json jsonDesglose(const CostBreakdown& b) {
  ordered_json traces = ordered_json::array();
  for (const auto& t : b.Traces) traces.push_back(jsonTraza(t));
  ordered_json bd{{"product_id", b.ProductID}, {"periodo", b.Periodo}, {"metodo", b.Metodo},
                  {"material", b.Material},    {"labor", b.Labor},     {"depreciation", b.Depreciation},
                  {"overhead", b.Overhead},    {"customs", b.Customs}, {"loss_factor", b.LossFactor},
                  {"final", b.Final},          {"traces", std::move(traces)}};
  if (!b.Advertencias.empty()) bd["warnings"] = b.Advertencias;
  return bd;
}

ordered_json jsonEstado(const CostEstadoPeriodo& e) {
  return ordered_json{{"periodo", e.Periodo},         {"status", e.Status},           {"productos_cerrados", e.ProductosCerrados},
                      {"cerrado_por", e.CerradoPor},  {"cerrado_el", e.CerradoEl},   {"reabierto_por", e.ReabiertoPor},
                      {"motivo", e.Motivo},           {"calculados", e.Calculados},  {"productos", e.Productos}};
}

std::string usuarioDe(Server& s, http::Request& r) {
  auto sess = sessionFromRequest(s, r);
  return sess ? sess->Username : std::string();
}

}  // namespace costing

namespace {
using costing::jsonEstado;
using costing::usuarioDe;

void costCalculate(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  auto periodo = periodoValidado(s, r.formValue("period"));
  if (!periodo) return jsonErrorDe(w, periodo.error(), 400);
  const std::string producto = trim(r.formValue("product_id"));
  if (producto.empty()) return jsonError(w, "falta el producto", 400);
  double cantidad = decimalEstricto(r.formValue("cantidad")).value_or(1);
  if (!(cantidad > 0)) cantidad = 1;
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto b = calcularCostoDeProducto(*base, producto, *periodo, cantidad, now(s));
  if (!b) return jsonErrorDe(w, b.error());
  ordered_json o;
  o["breakdown"] = costing::jsonDesglose(*b);
  o["msg"] = "Costo calculado";
  o["status"] = 1;
  writeJSON(w, o);
}

void costPeriodClose(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  // A blank month would mean the current one: closing or reopening acts on
  // frozen history, so the month is always named.
  if (trimView(r.formValue("period")).empty())
    return jsonError(w, "Indique el período (AAAA-MM) que se va a cerrar.", 400);
  auto periodo = periodoValidado(s, r.formValue("period"));
  if (!periodo) return jsonErrorDe(w, periodo.error(), 400);
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  const std::string usuario = usuarioDe(s, r), cuando = now(s);
  // The month's operating flow is frozen with the close, at this moment.
  auto n = cerrarCostoDePeriodo(*base, *periodo, usuario, cuando, [&](db::Executor& tx) -> Status {
    return s.capas.congelarFlujoTx ? s.capas.congelarFlujoTx(tx, *periodo, usuario, cuando) : Status{};
  });
  if (!n) return jsonErrorDe(w, n.error(), 409);
  ordered_json o;
  o["msg"] = fmt::format("Período {} cerrado con {} producto(s)", *periodo, *n);
  o["n"] = *n;
  o["status"] = 1;
  writeJSON(w, o);
}

void costPeriodReopen(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  // A blank month would mean the current one: closing or reopening acts on
  // frozen history, so the month is always named.
  if (trimView(r.formValue("period")).empty())
    return jsonError(w, "Indique el período (AAAA-MM) que se va a reabrir.", 400);
  auto periodo = periodoValidado(s, r.formValue("period"));
  if (!periodo) return jsonErrorDe(w, periodo.error(), 400);
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  if (auto st = reabrirPeriodo(*base, *periodo, usuarioDe(s, r), r.formValue("motivo"), now(s)); !st)
    return jsonErrorDe(w, st.error(), 400);
  ordered_json o;
  o["msg"] = "Período " + *periodo + " reabierto";
  o["status"] = 1;
  writeJSON(w, o);
}

void costPeriodStatusGet(Server& s, http::Request& r, http::Response& w) {
  auto periodo = periodoValidado(s, r.queryValue("periodo"));
  if (!periodo) return jsonErrorDe(w, periodo.error(), 400);
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto e = leerEstadoPeriodo(*base, *periodo);
  if (!e) return jsonErrorDe(w, e.error(), 500);
  ordered_json o;
  o["estado"] = jsonEstado(*e);
  o["status"] = 1;
  writeJSON(w, o);
}

void costPeriodView(Server& s, http::Request& r, http::Response& w) {
  auto periodo = periodoValidado(s, r.queryValue("periodo"));
  if (!periodo) return jsonErrorDe(w, periodo.error(), 400);
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto e = leerEstadoPeriodo(*base, *periodo);
  if (!e) return jsonErrorDe(w, e.error(), 500);
  PageData d;
  d["Title"] = "Cierre de costos " + *periodo;
  d["Module"] = "cost";
  d["Periodo"] = *periodo;
  d["Estado"] = nlohmann::json::parse(jsonEstado(*e).dump());
  render(s, w, r, "cost_period.html", std::move(d));
}

}  // namespace

namespace costing {
void registerPeriodRoutes(Server& s) {
  ruta(s, "GET /cost/period", costPeriodView);
  ruta(s, "GET /cost/period/status", costPeriodStatusGet);
  ruta(s, "POST /cost/period/close", costPeriodClose);
  ruta(s, "POST /cost/period/reopen", costPeriodReopen);
  ruta(s, "POST /cost/calculate", costCalculate);
}
}  // namespace costing

}  // namespace kovra::web
