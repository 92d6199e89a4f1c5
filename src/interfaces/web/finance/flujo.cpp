// The operating flow of a month: what was sold, what it costs to replace,
// the labour and the ledger expense of the month, the capital standing
// still and the hours worked, and what is left of it all. Rules:
//   1. Gathering never fails: a read that fails counts as zero, so the
//      screen always answers; only the ledger expense says why it is
//      missing, because a profit without expense looks better than it is.
//   2. A month closed in costing keeps its stored figure; the cost close
//      stores it at that moment (`congelarFlujoTx`), and nothing recomputes
//      it until the month is reopened.
//   3. The store of a month replaces its row and its product rows in the
//      caller's transaction, so two computations cannot leave them doubled.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/costing/costing.h"
#include "interfaces/web/finance/finance.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"

namespace kovra::web {

using nlohmann::json;

namespace {

constexpr double kCasiCero = 0.005;

double round4(double x) {
  if (!std::isfinite(x)) return x;
  return std::round(x * 10000) / 10000;
}

// A database value as a number: numbers as they are; text without its
// thousands commas, spaces and no-break spaces, read whole as a decimal.
std::optional<double> valorNumero(const db::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v.raw())) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v.raw())) return *d;
  std::string t;
  if (const auto* s = std::get_if<std::string>(&v.raw()))
    t = *s;
  else if (const auto* b = std::get_if<db::Blob>(&v.raw()))
    t.assign(b->begin(), b->end());
  else
    return std::nullopt;
  std::string limpio;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == ',' || t[i] == ' ' || t[i] == '\t') continue;
    if (static_cast<unsigned char>(t[i]) == 0xC2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0xA0) {
      ++i;
      continue;
    }
    limpio += t[i];
  }
  if (limpio.empty()) return std::nullopt;
  double x = 0;
  auto [p, ec] = std::from_chars(limpio.data(), limpio.data() + limpio.size(), x);
  if (ec != std::errc() || p != limpio.data() + limpio.size() || !std::isfinite(x)) return std::nullopt;
  return x;
}

std::optional<std::int64_t> enteroDe(std::string_view texto) {
  const std::string t = trim(texto);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

double sumaDe(db::Executor& db, std::string_view sql, const db::Args& args) {
  auto v = db.scalar(sql, args);
  return v && *v ? (**v).real() : 0;
}

// 1. Sales: "Ventas (sin IVA)", the figure every screen shows (a margin is
// worked out on sales without VAT).
void flujoVentas(db::Executor& db, std::string_view mes, FlujoResultado& r) {
  auto v = ventasDelPeriodo(db, std::string(mes) + "-01", std::string(mes) + "-31");
  if (!v) return;
  r.Ventas = v->ventas;
  r.Facturas = v->facturas;
}

struct CostoResuelto {
  double costo = 0;
  std::string fuente;
};

// 3. The unit costs: the month's snapshot, then the product record, then
// the average purchase cost, the first above 0.
class Costos {
 public:
  Costos(db::Executor& db, std::string_view mes) {
    if (auto f = db.query("SELECT product_id, IFNULL(final_cost, 0) AS c FROM cost_snapshot WHERE period = ? ORDER BY id",
                          {mes}))
      for (const auto& x : *f) snapshot_[x["product_id"].text()] = x["c"].real();
    if (auto f = db.query("SELECT product_id, cost FROM product_information ORDER BY id"))
      for (const auto& x : *f) {
        const auto c = valorNumero(x["cost"]);
        if (c) ficha_.try_emplace(x["product_id"].text(), *c);
      }
    if (auto f = db.query(
            "SELECT product_id, SUM(IFNULL(total_amount, 0)) AS t, SUM(IFNULL(quantity, 0)) AS q FROM "
            "product_purchase_details WHERE IFNULL(quantity, 0) > 0 GROUP BY product_id"))
      for (const auto& x : *f) {
        const double q = x["q"].real();
        if (q <= 0) continue;
        const double promedio = x["t"].real() / q;
        compra_[x["product_id"].text()] = promedio;
        // The same average by the product's numeric id, for the stock value.
        if (auto id = enteroDe(x["product_id"].text())) {
          auto& [t, qq] = porID_[*id];
          t += x["t"].real();
          qq += q;
        }
      }
  }
  std::optional<CostoResuelto> de(const std::string& producto) const {
    if (auto it = snapshot_.find(producto); it != snapshot_.end() && it->second > 0)
      return CostoResuelto{it->second, "snapshot"};
    if (auto it = ficha_.find(producto); it != ficha_.end() && it->second > 0) return CostoResuelto{it->second, "ficha"};
    if (auto it = compra_.find(producto); it != compra_.end() && it->second > 0)
      return CostoResuelto{it->second, "compra"};
    return std::nullopt;
  }
  double promedioPorID(std::int64_t id) const {
    auto it = porID_.find(id);
    if (it == porID_.end() || it->second.second <= 0) return 0;
    const double p = it->second.first / it->second.second;
    return p > 0 ? p : 0;
  }

 private:
  std::unordered_map<std::string, double> snapshot_, ficha_, compra_;
  std::unordered_map<std::int64_t, std::pair<double, double>> porID_;
};

// 2, 4. The month's product rows and their cost. A line takes the name of
// the first record of its code: a code entered twice must not count its
// sales twice.
std::vector<FlujoProducto> flujoProductos(db::Executor& db, std::string_view mes, const Costos& costos,
                                          FlujoResultado& r) {
  std::vector<FlujoProducto> out;
  auto filas = db.query(
      "SELECT d.product_id AS pid, IFNULL(p.product_name, '') AS nombre, SUM(IFNULL(d.quantity, 0)) AS cantidad, "
      "SUM(IFNULL(d.total_price, 0)) AS ventas FROM invoice_details d JOIN invoice i ON d.invoice_id = "
      "CAST(i.id AS CHAR) LEFT JOIN product_information p ON p.id = (SELECT MIN(x.id) FROM "
      "product_information x WHERE x.product_id = d.product_id) WHERE "
      "IFNULL(i.is_anulled, 0) = 0 AND i.is_draft = 'no' AND SUBSTR(IFNULL(i.date, ''), 1, 7) = ? "
      "GROUP BY d.product_id, IFNULL(p.product_name, '') ORDER BY ventas DESC, pid",
      {mes});
  if (!filas) return out;
  double costo = 0, sinCosto = 0;
  for (const auto& f : *filas) {
    FlujoProducto p;
    p.ProductID = f["pid"].text();
    p.ProductName = f["nombre"].text();
    p.Cantidad = round2(f["cantidad"].real());
    p.Ventas = round2(f["ventas"].real());
    if (auto c = costos.de(p.ProductID)) {
      p.CostoVenta = round2(c->costo * p.Cantidad);
      p.CostSource = c->fuente;
    } else {
      p.SinCosto = 1;
      p.CostSource = "sin costo";
      ++r.SinCosto;
      sinCosto += p.Ventas;
    }
    p.Margen = round2(p.Ventas - p.CostoVenta);
    if (p.Ventas > 0) p.MargenPct = round2(p.Margen / p.Ventas * 100);
    costo += p.CostoVenta;
    out.push_back(std::move(p));
  }
  r.Renglones = r.Productos = static_cast<std::int64_t>(out.size());
  r.CostoVenta = round2(costo);
  r.MontoSinCosto = round2(sinCosto);
  return out;
}

// 5. Timesheet hours at their grade's rate; 6. the lowest rate among the
// active grades.
void flujoManoObra(db::Executor& db, std::string_view mes, FlujoResultado& r) {
  if (auto filas = db.query(
          "SELECT IFNULL(grade, '') AS g, SUM(hours) AS h FROM cost_timesheet WHERE SUBSTR(IFNULL(work_date, ''), 1, "
          "7) = ? GROUP BY IFNULL(grade, '')",
          {mes})) {
    double horas = 0, costo = 0;
    for (const auto& f : *filas) {
      const double h = f["h"].real();
      horas += h;
      costo += calcularTasaHorariaDesdeGrado(db, f["g"].text()) * h;
    }
    r.Horas = round2(horas);
    r.ManoObra = round2(costo);
  }
  auto grados = db.query(
      "SELECT base_salary_annual, overhead_pct, hours_per_year, IFNULL(productivity_factor, 1) AS pf FROM labor_grade "
      "WHERE active = 1 ORDER BY code");
  if (!grados) return;
  double menor = 0;
  for (const auto& f : *grados) {
    const std::int64_t horasAnio = f["hours_per_year"].integer();
    if (horasAnio <= 0) continue;
    const double t = tasaHoraria(f["base_salary_annual"].real(), f["overhead_pct"].real(), horasAnio, f["pf"].real());
    if (t > 0 && (menor == 0 || t < menor)) menor = t;
  }
  r.CostoHoraBase = round2(menor);
}

// 7. The expense posted to the month's leaf expense accounts, cost of sales
// and payroll left out (they are the replacement cost and the labour).
void flujoGastoOperativo(db::Executor& db, std::string_view mes, FlujoResultado& r) {
  auto pre = db.query("SELECT costs_of_good_solds AS cv, salary_code AS sc FROM acc_predefine_account LIMIT 1");
  if (!pre) {
    r.GastoMotivo = "no se pudo leer el costo de ventas y la nómina: " + pre.error().message();
    return;
  }
  db::Args args{mes};
  std::string excluidas;
  if (!pre->empty())
    for (const char* col : {"cv", "sc"}) {
      const db::Value& v = pre->rows.front()[col];
      if (v.isNull() || !(v.real() > 0)) continue;
      excluidas += " AND c.HeadCode <> ?";
      args.emplace_back(static_cast<std::int64_t>(v.integer()));
    }
  auto suma = db.scalar(
      "SELECT IFNULL(SUM(t.Debit), 0) - IFNULL(SUM(t.Credit), 0) FROM acc_transaction t JOIN acc_coa c ON c.HeadCode = "
      "t.COAID WHERE c.HeadType = 'E' AND NOT EXISTS (SELECT 1 FROM acc_coa h WHERE h.PHeadCode = c.HeadCode) AND "
      "IFNULL(CAST(t.IsAppove AS CHAR), '') IN ('1', 'yes', 'Yes', 'Approved', 'approved') AND "
      "SUBSTR(IFNULL(t.VDate, ''), 1, 7) = ?" +
          excluidas,
      args);
  if (!suma) {
    r.GastoMotivo = "no se pudo leer el gasto del período: " + suma.error().message();
    return;
  }
  const double g = *suma ? (**suma).real() : 0;
  r.GastoOperativo = g > 0 ? round2(g) : 0;
}

// 8. Capital at the moment of the computation.
void flujoCapital(db::Executor& db, const Costos& costos, FlujoResultado& r) {
  std::unordered_map<std::int64_t, double> stock;
  if (auto f = db.query(
          "SELECT product_id, SUM(CASE WHEN movement_type IN ('purchase', 'adjustment_add', 'return_customer', "
          "'transfer_in') THEN quantity WHEN movement_type IN ('sale', 'delivery', 'adjustment_remove', "
          "'return_supplier', 'consumo', 'transfer_out') THEN -quantity ELSE 0 END) AS q FROM stock_movement WHERE "
          "IFNULL(is_posted, 1) = 1 GROUP BY product_id"))
    for (const auto& x : *f) stock[x["product_id"].integer()] = x["q"].real();
  if (auto f = db.query(
          "SELECT id, IFNULL(product_id, '') AS pid FROM product_information WHERE IFNULL(item_type, 'venta') = "
          "'venta'")) {
    double valor = 0;
    for (const auto& x : *f) {
      auto it = stock.find(x["id"].integer());
      if (it == stock.end() || !(it->second > 0)) continue;
      const auto c = costos.de(x["pid"].text());
      const double unidad = c ? c->costo : costos.promedioPorID(x["id"].integer());
      if (unidad > 0) valor += it->second * unidad;
    }
    r.Inventario = round2(valor);
  }
  // Owed by the same invoices the sales figure counts: issued ones, marked
  // "no" as every save stores them.
  r.PorCobrar = round2(
      sumaDe(db, "SELECT SUM(bolivares(due_amount, currency_code, exchange_rate)) FROM invoice WHERE "
                 "IFNULL(is_anulled, 0) = 0 AND is_draft = 'no' AND due_amount > 0.005",
             {}));
  r.PorPagar = round2(sumaDe(db, "SELECT SUM(bolivares(due_amount, currency_code, exchange_rate)) FROM product_purchase "
                                 "WHERE due_amount > 0.005",
                             {}) +
                      sumaDe(db,
                             "SELECT SUM(due_amount) FROM accounts_payable WHERE origin = 'servicio' AND due_amount > "
                             "0.005",
                             {}));
}

}  // namespace

std::string periodoAnterior(std::string_view mes) {
  if (mes.size() != 7 || mes[4] != '-') return "";
  auto anio = enteroDe(mes.substr(0, 4));
  auto m = enteroDe(mes.substr(5, 2));
  if (!anio || !m || *m < 1 || *m > 12) return "";
  return *m == 1 ? fmt::format("{:04d}-12", *anio - 1) : fmt::format("{:04d}-{:02d}", *anio, *m - 1);
}

FlujoResultado calcularFlujoPeriodo(FlujoResultado g, double tasa) {
  for (double* v : {&g.Ventas, &g.CostoVenta, &g.ManoObra, &g.GastoOperativo, &g.Inventario, &g.PorCobrar,
                    &g.PorPagar, &g.Horas, &g.CostoHoraBase, &g.MontoSinCosto, &g.Gastos, &g.MargenPctPrevio})
    *v = round2(*v);
  g.MargenBruto = round2(g.Ventas - g.CostoVenta);
  g.MargenBrutoPct = g.Ventas > 0 ? round2(g.MargenBruto / g.Ventas * 100) : 0;
  g.UtilidadOperativa = round2(g.MargenBruto - g.ManoObra - g.GastoOperativo);
  g.UtilidadOperativaPct = g.Ventas > 0 ? round2(g.UtilidadOperativa / g.Ventas * 100) : 0;
  g.CapitalInmovilizado = round2(g.Inventario + g.PorCobrar - g.PorPagar);
  g.Esfuerzo = round2(g.Horas * g.CostoHoraBase);
  const double base = round2(g.Esfuerzo + tasa * g.CapitalInmovilizado / 100);
  g.IndiceGananciaReal = base > 0 ? round4(g.UtilidadOperativa / base) : -1;
  return g;
}

FlujoMes recogerFlujoPeriodo(db::Executor& db, std::string_view mes) {
  FlujoMes m;
  m.r.Periodo = std::string(mes);
  flujoVentas(db, mes, m.r);
  const Costos costos(db, mes);
  m.productos = flujoProductos(db, mes, costos, m.r);
  flujoManoObra(db, mes, m.r);
  flujoGastoOperativo(db, mes, m.r);
  flujoCapital(db, costos, m.r);
  if (const std::string previo = periodoAnterior(mes); !previo.empty())
    m.r.MargenPctPrevio =
        round2(sumaDe(db, "SELECT IFNULL(gross_margin_pct, 0) FROM cost_flow_period WHERE period = ?", {previo}));
  m.r.Gastos = round2(sumaDe(db, "SELECT SUM(amount) FROM expense WHERE SUBSTR(IFNULL(date, ''), 1, 7) = ?", {mes}));
  return m;
}

FlujoParametros flujoParametros(db::Executor& db) {
  FlujoParametros p;
  auto leer = [&](std::string_view clave, double& destino) {
    auto v = db.scalar("SELECT `value` FROM cost_flow_setting WHERE `key` = ?", {clave});
    if (!v || !*v || (**v).isNull()) return;
    const auto x = valorNumero(**v);
    if (x && *x >= 0) destino = *x;
  };
  leer("opportunity_rate_month", p.tasa);
  leer("capital_max_pct", p.tope);
  return p;
}

Status guardarFlujo(db::Executor& db, const FlujoMes& m, std::string_view estado, std::string_view usuario,
                    std::string_view cuando) {
  const FlujoResultado& r = m.r;
  const db::Args valores{r.Periodo,          estado,
                         r.Ventas,           r.CostoVenta,
                         r.MargenBruto,      r.MargenBrutoPct,
                         r.ManoObra,         r.GastoOperativo,
                         r.UtilidadOperativa, r.UtilidadOperativaPct,
                         r.Inventario,       r.PorCobrar,
                         r.PorPagar,         r.CapitalInmovilizado,
                         r.Horas,            r.CostoHoraBase,
                         r.Esfuerzo,         r.IndiceGananciaReal,
                         r.Facturas,         r.Productos,
                         r.Renglones,        r.SinCosto,
                         r.MontoSinCosto,    r.Gastos,
                         r.MargenPctPrevio,  cuando,
                         usuario};
  constexpr std::string_view kInsertar =
      "INSERT INTO cost_flow_period (period, status, sales, cost_of_sales, gross_margin, gross_margin_pct, labor, "
      "operating_expense, operating_profit, operating_profit_pct, inventory_value, receivables, payables, "
      "capital_immobilized, hours, base_hourly_cost, effort_cost, real_gain_index, invoices, products_sold, "
      "lines_sold, lines_without_cost, amount_without_cost, expenses_recorded, prev_gross_margin_pct, calculated_at, "
      "calculated_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  auto up = db.exec(
      std::string(kInsertar) +
          " ON DUPLICATE KEY UPDATE status = VALUES(status), sales = VALUES(sales), cost_of_sales = "
          "VALUES(cost_of_sales), gross_margin = VALUES(gross_margin), gross_margin_pct = VALUES(gross_margin_pct), "
          "labor = VALUES(labor), operating_expense = VALUES(operating_expense), operating_profit = "
          "VALUES(operating_profit), operating_profit_pct = VALUES(operating_profit_pct), inventory_value = "
          "VALUES(inventory_value), receivables = VALUES(receivables), payables = VALUES(payables), "
          "capital_immobilized = VALUES(capital_immobilized), hours = VALUES(hours), base_hourly_cost = "
          "VALUES(base_hourly_cost), effort_cost = VALUES(effort_cost), real_gain_index = VALUES(real_gain_index), "
          "invoices = VALUES(invoices), products_sold = VALUES(products_sold), lines_sold = VALUES(lines_sold), "
          "lines_without_cost = VALUES(lines_without_cost), amount_without_cost = VALUES(amount_without_cost), "
          "expenses_recorded = VALUES(expenses_recorded), prev_gross_margin_pct = VALUES(prev_gross_margin_pct), "
          "calculated_at = VALUES(calculated_at), calculated_by = VALUES(calculated_by)",
      valores);
  if (!up) {
    (void)db.exec("DELETE FROM cost_flow_period WHERE period = ?", {r.Periodo});
    if (auto i = db.exec(kInsertar, valores); !i)
      return std::unexpected(i.error().withText(fmt::format("guardar el flujo de {}: {}", r.Periodo, i.error().message())));
  }
  if (auto d = db.exec("DELETE FROM cost_flow_product WHERE period = ?", {r.Periodo}); !d)
    return std::unexpected(
        d.error().withText(fmt::format("limpiar el detalle del flujo de {}: {}", r.Periodo, d.error().message())));
  for (const auto& p : m.productos) {
    auto i = db.exec(
        "INSERT INTO cost_flow_product (period, product_id, product_name, quantity, sales, cost_of_sales, margin, "
        "margin_pct, cost_source, sin_costo) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {r.Periodo, p.ProductID, p.ProductName, p.Cantidad, p.Ventas, p.CostoVenta, p.Margen, p.MargenPct,
         p.CostSource, p.SinCosto});
    if (!i)
      return std::unexpected(
          i.error().withText(fmt::format("guardar el detalle del flujo de {}: {}", r.Periodo, i.error().message())));
  }
  return {};
}

Result<FlujoResultado> flujoGuardado(db::Executor& db, std::string_view mes) {
  auto f = db.queryRow("SELECT * FROM cost_flow_period WHERE period = ?", {mes});
  if (!f) return std::unexpected(f.error());
  if (!*f) return std::unexpected(Error(fmt::format("no hay flujo guardado de {}", mes), ErrorKind::NotFound));
  const db::Row& x = **f;
  FlujoResultado r;
  r.Periodo = x["period"].text();
  r.Ventas = x["sales"].real();
  r.CostoVenta = x["cost_of_sales"].real();
  r.MargenBruto = x["gross_margin"].real();
  r.MargenBrutoPct = x["gross_margin_pct"].real();
  r.ManoObra = x["labor"].real();
  r.GastoOperativo = x["operating_expense"].real();
  r.UtilidadOperativa = x["operating_profit"].real();
  r.UtilidadOperativaPct = x["operating_profit_pct"].real();
  r.Inventario = x["inventory_value"].real();
  r.PorCobrar = x["receivables"].real();
  r.PorPagar = x["payables"].real();
  r.CapitalInmovilizado = x["capital_immobilized"].real();
  r.Horas = x["hours"].real();
  r.CostoHoraBase = x["base_hourly_cost"].real();
  r.Esfuerzo = x["effort_cost"].real();
  r.IndiceGananciaReal = x["real_gain_index"].real();
  r.Facturas = x["invoices"].integer();
  r.Productos = x["products_sold"].integer();
  r.Renglones = x["lines_sold"].integer();
  r.SinCosto = x["lines_without_cost"].integer();
  r.MontoSinCosto = x["amount_without_cost"].real();
  r.Gastos = x["expenses_recorded"].real();
  r.MargenPctPrevio = x["prev_gross_margin_pct"].real();
  return r;
}

std::vector<FlujoProducto> flujoProductosGuardados(db::Executor& db, std::string_view mes) {
  std::vector<FlujoProducto> out;
  auto filas = db.query(
      "SELECT product_id, IFNULL(product_name, '') AS product_name, quantity, sales, cost_of_sales, margin, margin_pct, "
      "IFNULL(cost_source, '') AS cost_source, sin_costo FROM cost_flow_product WHERE period = ? ORDER BY margin, id",
      {mes});
  if (!filas) return out;
  for (const auto& f : *filas)
    out.push_back(FlujoProducto{f["product_id"].text(), f["product_name"].text(), f["quantity"].real(),
                                f["sales"].real(), f["cost_of_sales"].real(), f["margin"].real(),
                                f["margin_pct"].real(), f["cost_source"].text(),
                                static_cast<int>(f["sin_costo"].integer())});
  return out;
}

namespace {
FlujoMes calcularMes(db::Executor& db, std::string_view mes) {
  FlujoMes m = recogerFlujoPeriodo(db, mes);
  m.r = calcularFlujoPeriodo(std::move(m.r), flujoParametros(db).tasa);
  return m;
}
}  // namespace

Result<FlujoMes> calcularFlujoCompleto(db::Executor& db, std::string_view mes, std::string_view usuario,
                                       std::string_view cuando) {
  auto estado = leerEstadoPeriodo(db, mes);
  if (!estado) return std::unexpected(estado.error());
  const bool cerrado = estado->Status == "cerrado";
  if (cerrado)
    if (auto guardado = flujoGuardado(db, mes)) return FlujoMes{std::move(*guardado), flujoProductosGuardados(db, mes)};
  FlujoMes m = calcularMes(db, mes);
  if (auto st = guardarFlujo(db, m, cerrado ? "congelado" : "abierto", usuario, cuando); !st)
    return std::unexpected(st.error());
  return m;
}

Status congelarFlujoTx(db::Executor& tx, std::string_view mes, std::string_view usuario, std::string_view cuando) {
  return guardarFlujo(tx, calcularMes(tx, mes), "congelado", usuario, cuando);
}

bool flujoEstaCongelado(db::Executor& db, std::string_view mes) {
  auto v = db.scalar("SELECT status FROM cost_period_close WHERE period = ?", {mes});
  return v && *v && !(**v).isNull() && (**v).text() == "cerrado";
}

// ---- Alerts ---------------------------------------------------------------

std::vector<FlujoAlerta> alertasDelFlujo(const std::vector<FlujoProducto>& productos, double tasa, double tope,
                                         const FlujoResultado& r) {
  std::vector<FlujoAlerta> out;
  const std::string periodo = "El flujo del período";
  auto d2 = [](double x) { return fmt::format("{:.2f}", x); };
  const bool hayVentas = r.Ventas > kCasiCero;
  // 1, 2.
  if (r.MargenBruto < -kCasiCero && hayVentas)
    out.push_back({"margen_negativo", "critico", periodo,
                   fmt::format("Se vendió por debajo del costo de reposición: ventas de {} contra un costo de ventas "
                               "de {}. El margen bruto quedó en {} ({:.1f}%).",
                               d2(r.Ventas), d2(r.CostoVenta), d2(r.MargenBruto), r.MargenBrutoPct),
                   r.MargenBruto,
                   json{{"ventas", r.Ventas}, {"costo_ventas", r.CostoVenta}, {"margen_pct", r.MargenBrutoPct}}});
  if (r.MargenBruto >= -kCasiCero && r.MargenBrutoPct < 10 && hayVentas)
    out.push_back({"margen_bajo", "aviso", periodo,
                   fmt::format("El margen bruto es del {:.1f}% ({} sobre ventas de {}): la reposición ya se lleva "
                               "casi todo.",
                               r.MargenBrutoPct, d2(r.MargenBruto), d2(r.Ventas)),
                   r.MargenBruto, json{{"margen_pct", r.MargenBrutoPct}, {"ventas", r.Ventas}}});
  // 3, 4.
  if (hayVentas && r.ManoObra > kCasiCero && r.UtilidadOperativa > -kCasiCero && r.UtilidadOperativa < kCasiCero)
    out.push_back({"utilidad_cero", "critico", periodo,
                   fmt::format("Con ventas de {} y {} de mano de obra, la utilidad operativa quedó en cero. No se "
                               "perdió dinero, pero el capital inmovilizado ({}) y el trabajo de {} horas no rindieron "
                               "nada.",
                               d2(r.Ventas), d2(r.ManoObra), d2(r.CapitalInmovilizado), d2(r.Horas)),
                   r.UtilidadOperativa,
                   json{{"ventas", r.Ventas},
                        {"mano_obra", r.ManoObra},
                        {"capital", r.CapitalInmovilizado},
                        {"horas", r.Horas}}});
  if (r.UtilidadOperativa < -kCasiCero && hayVentas)
    out.push_back({"utilidad_negativa", "critico", periodo,
                   fmt::format("La utilidad operativa es {} sobre ventas de {}: el margen bruto ({}) no cubrió la mano "
                               "de obra ({}).",
                               d2(r.UtilidadOperativa), d2(r.Ventas), d2(r.MargenBruto), d2(r.ManoObra)),
                   r.UtilidadOperativa,
                   json{{"utilidad", r.UtilidadOperativa}, {"margen_bruto", r.MargenBruto}, {"mano_obra", r.ManoObra}}});
  // 5. A falling margin.
  if (r.MargenPctPrevio > 0 && r.MargenBrutoPct < r.MargenPctPrevio - 5 && hayVentas)
    out.push_back({"margen_en_caida", "aviso", periodo,
                   fmt::format("El margen bruto bajó de {:.1f}% a {:.1f}%: la reposición o el descuento de este mes se "
                               "comió la venta.",
                               r.MargenPctPrevio, r.MargenBrutoPct),
                   r.MargenBrutoPct - r.MargenPctPrevio,
                   json{{"anterior", r.MargenPctPrevio}, {"actual", r.MargenBrutoPct}}});
  // 6. Expenses eating the margin.
  if (r.MargenBruto > kCasiCero && r.GastoOperativo >= 80 * r.MargenBruto / 100) {
    const double pct = round2(r.GastoOperativo / r.MargenBruto * 100);
    out.push_back({"gasto_se_comio_el_margen", r.GastoOperativo >= r.MargenBruto ? "critico" : "aviso", periodo,
                   fmt::format("El gasto operativo del mes es {}, el {:.0f}% del margen bruto ({}): con ese ritmo la "
                               "utilidad operativa queda en {}.",
                               d2(r.GastoOperativo), pct, d2(r.MargenBruto), d2(r.UtilidadOperativa)),
                   r.GastoOperativo,
                   json{{"gasto", r.GastoOperativo}, {"margen_bruto", r.MargenBruto}, {"pct_margen", pct}}});
  }
  // 7. Stock holding too much capital.
  if (tope > 0 && hayVentas) {
    const double pct = r.CapitalInmovilizado / r.Ventas * 100;
    if (pct >= tope)
      out.push_back({"capital_inmovilizado", "aviso", periodo,
                     fmt::format("El capital quieto es {}, el {:.1f}% de las ventas del mes (tope {:.1f}%): hay plata "
                                 "propia amarrada a mercancía y a cuentas por cobrar.",
                                 d2(r.CapitalInmovilizado), round2(pct), tope),
                     r.CapitalInmovilizado,
                     json{{"capital", r.CapitalInmovilizado}, {"pct_ventas", round2(pct)}, {"tope", tope}}});
  }
  // 8. A low real-profit index.
  if (r.IndiceGananciaReal >= 0 && r.IndiceGananciaReal < 1)
    out.push_back({"indice_esfuerzo_bajo", r.IndiceGananciaReal < 0.5 ? "critico" : "aviso", periodo,
                   fmt::format("Cada unidad de capital y esfuerzo rindió {:.2f}: la utilidad operativa ({}) no alcanza "
                               "el costo de oportunidad del capital ({}) más el trabajo ({}).",
                               r.IndiceGananciaReal, d2(r.UtilidadOperativa),
                               d2(round2(tasa * r.CapitalInmovilizado / 100)), d2(r.Esfuerzo)),
                   r.IndiceGananciaReal,
                   json{{"indice", r.IndiceGananciaReal}, {"utilidad", r.UtilidadOperativa}, {"esfuerzo", r.Esfuerzo}}});
  // 9. Products sold at a loss.
  for (const auto& p : productos) {
    if (p.SinCosto == 1 || !(p.Margen < -kCasiCero) || !(p.Ventas > kCasiCero)) continue;
    out.push_back({"producto_margen_negativo", "aviso", p.ProductName,
                   fmt::format("{} se vendió por debajo de su costo: {} vendidos de {}, margen {} ({:.1f}%). O se "
                               "compra más caro o se vende más barato: así no queda.",
                               p.ProductName, d2(p.Cantidad), d2(p.Ventas), d2(p.Margen), p.MargenPct),
                   p.Margen,
                   json{{"producto", p.ProductID},
                        {"ventas", p.Ventas},
                        {"costo_ventas", p.CostoVenta},
                        {"margen_pct", p.MargenPct}}});
  }
  // 10. Lines sold without a cost.
  if (r.SinCosto > 0)
    out.push_back({"renglones_sin_costo", "aviso", periodo,
                   fmt::format("{} renglón(es) vendidos por {} no tienen costo en el snapshot del período: el margen "
                               "bruto está calculado con ellos a costo cero.",
                               r.SinCosto, d2(r.MontoSinCosto)),
                   r.MontoSinCosto, json{{"renglones", r.SinCosto}, {"monto", r.MontoSinCosto}}});
  return out;
}

}  // namespace kovra::web
