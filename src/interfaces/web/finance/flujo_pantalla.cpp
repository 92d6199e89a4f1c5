// The operating-flow screen: one month in a single reading, the alerts
// drawn from its figures and the products that leave or lose the most
// margin. The server formats every figure; the page script only paints
// them, so a person and an agent read the same numbers. A month closed in
// costing shows its frozen figures and cannot be recalculated.
#include <fmt/format.h>

#include "lib/core/dinero.h"

#include "infrastructure/persistence/db.h"
#include "interfaces/web/costing/costing.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/csrf.h"
#include "interfaces/web/finance/finance.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

using nlohmann::json;

namespace {

// The screen's figures as people read them: 1.234,56, and a percent with
// one decimal, "12,5".
std::string d2(double x) { return montoVe(x); }
std::string d1(double x) {
  std::string t = fmt::format("{:.1f}", x);
  if (auto p = t.find('.'); p != std::string::npos) t[p] = ',';
  return t == "-0,0" ? "0,0" : t;
}

std::string usuarioDe(Server& s, http::Request& r) {
  auto sess = sessionFromRequest(s, r);
  return sess ? sess->Username : std::string();
}

}  // namespace

json flujoResumenParaPantalla(const FlujoResultado& f) {
  return json{{"periodo", f.Periodo},
              {"ventas", d2(f.Ventas)},
              {"costo_ventas", d2(f.CostoVenta)},
              {"margen_bruto", d2(f.MargenBruto)},
              {"margen_bruto_pct", d1(f.MargenBrutoPct)},
              {"mano_obra", d2(f.ManoObra)},
              {"gasto_operativo", d2(f.GastoOperativo)},
              {"gasto_motivo", f.GastoMotivo},
              {"utilidad", d2(f.UtilidadOperativa)},
              {"utilidad_pct", d1(f.UtilidadOperativaPct)},
              {"inventario", d2(f.Inventario)},
              {"por_cobrar", d2(f.PorCobrar)},
              {"por_pagar", d2(f.PorPagar)},
              {"capital", d2(f.CapitalInmovilizado)},
              {"horas", d2(f.Horas)},
              {"costo_hora", d2(f.CostoHoraBase)},
              {"esfuerzo", d2(f.Esfuerzo)},
              {"indice_txt", f.IndiceGananciaReal >= 0 ? d2(f.IndiceGananciaReal) : "sin base"},
              {"facturas", f.Facturas},
              {"productos", f.Productos},
              {"renglones", f.Renglones},
              {"sin_costo", f.SinCosto},
              {"monto_sin_costo", d2(f.MontoSinCosto)},
              {"gastos", d2(f.Gastos)},
              {"margen_previo", d1(f.MargenPctPrevio)}};
}

nlohmann::ordered_json flujoAlertasJSON(const std::vector<FlujoAlerta>& alertas) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& a : alertas)
    out.push_back(nlohmann::ordered_json{{"kind", a.Kind},
                                         {"kind_label", finEtiquetaKind(a.Kind)},
                                         {"severity", a.Severity},
                                         {"party", a.Party},
                                         {"motivo", a.Motivo},
                                         {"amount", d2(a.Amount)},
                                         {"status", "abierta"}});
  return out;
}

nlohmann::ordered_json flujoProductosJSON(const std::vector<FlujoProducto>& productos) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& p : productos)
    out.push_back(nlohmann::ordered_json{{"product_id", p.ProductID},
                                         {"product_name", p.ProductName},
                                         {"cantidad", p.Cantidad},
                                         {"ventas", p.Ventas},
                                         {"costo_ventas", p.CostoVenta},
                                         {"margen", p.Margen},
                                         {"margen_pct", p.MargenPct},
                                         {"cost_source", p.CostSource},
                                         {"sin_costo", p.SinCosto}});
  return out;
}

namespace {

void renderFlujo(Server& s, http::Request& r, http::Response& w, const std::string& mes) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  // One transaction: a cost close cannot slip between reading the month's
  // state and storing its figures.
  auto tx = base->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  auto m = calcularFlujoCompleto(*tx, mes, usuarioDe(s, r), now(s));
  if (!m) return jsonErrorDe(w, m.error());
  if (auto c = tx->commit(); !c) return jsonErrorDe(w, c.error());
  const FlujoParametros p = flujoParametros(*base);
  PageData d;
  d["Title"] = "Flujo operativo " + mes;
  d["Module"] = "cost";
  d["Periodo"] = mes;
  d["Resumen"] = flujoResumenParaPantalla(m->r);
  d["AlertasJSON"] = json::parse(flujoAlertasJSON(alertasDelFlujo(m->productos, p.tasa, p.tope, m->r)).dump());
  d["ProductosJSON"] = json::parse(flujoProductosJSON(m->productos).dump());
  d["TasaOportunidad"] = fmt::format("{}", p.tasa);
  d["TopeCapital"] = fmt::format("{}", p.tope);
  d["Congelado"] = flujoEstaCongelado(*base, mes);
  render(s, w, r, "cost_flow.html", std::move(d));
}

void costFlowView(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {"cost_flow"})) return;
  auto periodo = periodoValidado(s, r.queryValue("periodo"));
  if (!periodo) return jsonErrorDe(w, periodo.error(), 400);
  renderFlujo(s, r, w, *periodo);
}

void costFlowEscanear(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {"cost_flow"})) return;
  if (!guardiasDeFormulario(s, r, w)) return;
  auto periodo = periodoValidado(s, r.formValue("periodo"));
  if (!periodo) return jsonErrorDe(w, periodo.error(), 400);
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  if (flujoEstaCongelado(*base, *periodo))
    return jsonError(
        w, fmt::format("el período {} está cerrado: reábralo en Cierre de costos para recalcular su flujo", *periodo),
        409);
  auto e = financeEscanearEn(*base, "ope", usuarioDe(s, r), true, ahora(s), {*periodo});
  if (!e) return jsonErrorDe(w, e.error());
  json out = std::move(*e);
  out["alertas"] = finAlertas(*base, "ope", false, 100);
  out["periodo"] = *periodo;
  out["status"] = 1;
  writeJSON(w, out);
}

}  // namespace

void registerCostFlowRoutes(Server& s) {
  ruta(s, "GET /cost/flujo", costFlowView);
  ruta(s, "POST /cost/flujo/escanear", costFlowEscanear);
  s.capas.congelarFlujoTx = [](db::Executor& tx, std::string_view periodo, std::string_view usuario,
                               std::string_view cuando) { return congelarFlujoTx(tx, periodo, usuario, cuando); };
}

}  // namespace kovra::web
