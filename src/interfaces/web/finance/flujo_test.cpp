// The operating flow through its services: the month arithmetic and the
// alert thresholds on tables of cases; a property test in which random
// months of invoices, purchases, payments, stock, hours and postings are
// gathered and every measure is compared with a recomputation made here from
// the generated documents; and the life of a stored month: rewritten while
// open, kept once closed, frozen afresh by the cost close.
#include "interfaces/web/finance/finance.h"

#include <map>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "interfaces/web/costing/costing.h"
#include "interfaces/web/frame/test_support.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"

namespace kovra::web {
namespace {

TEST(FlujoAritmetica, MesAnteriorEIndice) {
  const std::pair<const char*, const char*> meses[] = {
      {"2026-01", "2025-12"}, {"2026-10", "2026-09"}, {"0001-01", "0000-12"}, {"2026-13", ""},
      {"202603", ""},         {"abcd-05", ""},        {"2026-00", ""},        {"2026-3", ""},
  };
  for (const auto& [mes, previo] : meses) EXPECT_EQ(periodoAnterior(mes), previo) << mes;

  struct Caso {
    double ventas, costo, manoObra, gasto, inventario, cobrar, pagar, horas, hora, tasa;
    double margenPct, utilidad, capital, indice;
  } casos[] = {
      // 50 over a base of 120 (effort 100 + 5% of 400); −30 over the same.
      {200, 100, 30, 20, 400, 0, 0, 10, 10, 5, 50, 50, 400, 0.4167},
      {200, 100, 110, 20, 400, 0, 0, 10, 10, 5, 50, -30, 400, -0.25},
      // No sales: percentages 0, the index still has a base.
      {0, 0, 0, 0, 100, 0, 0, 0, 0, 5, 0, 0, 100, 0},
      // Payables above the rest: the capital charge cancels the effort.
      {100, 50, 0, 0, 0, 0, 200, 1, 10, 5, 50, 50, -200, -1},
      // Nothing at all: no base.
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, -1},
  };
  for (const auto& c : casos) {
    FlujoResultado g;
    g.Ventas = c.ventas;
    g.CostoVenta = c.costo;
    g.ManoObra = c.manoObra;
    g.GastoOperativo = c.gasto;
    g.Inventario = c.inventario;
    g.PorCobrar = c.cobrar;
    g.PorPagar = c.pagar;
    g.Horas = c.horas;
    g.CostoHoraBase = c.hora;
    const FlujoResultado r = calcularFlujoPeriodo(g, c.tasa);
    SCOPED_TRACE(c.ventas);
    EXPECT_DOUBLE_EQ(r.MargenBrutoPct, c.margenPct);
    EXPECT_DOUBLE_EQ(r.UtilidadOperativa, c.utilidad);
    EXPECT_DOUBLE_EQ(r.CapitalInmovilizado, c.capital);
    EXPECT_DOUBLE_EQ(r.IndiceGananciaReal, c.indice);
    if (c.ventas == 0) {
      EXPECT_EQ(r.UtilidadOperativaPct, 0);
    }
  }
}

// The kinds and severities drawn from one month.
std::vector<std::string> tipos(const std::vector<FlujoAlerta>& l) {
  std::vector<std::string> out;
  for (const auto& a : l) out.push_back(a.Kind + ":" + a.Severity);
  return out;
}

FlujoResultado mes(double ventas, double margen, double pct) {
  FlujoResultado r;
  r.Periodo = "2026-03";
  r.Ventas = ventas;
  r.MargenBruto = margen;
  r.MargenBrutoPct = pct;
  r.UtilidadOperativa = margen;
  r.IndiceGananciaReal = -1;
  return r;
}

TEST(FlujoAlertas, UmbralesDeCadaTipo) {
  using V = std::vector<std::string>;
  struct Caso {
    const char* nombre;
    std::function<void(FlujoResultado&)> ajuste;
    double tope;
    V esperado;
  } casos[] = {
      {"margen de 10 justo", [](FlujoResultado&) {}, 30, {}},
      {"margen de 9.99", [](FlujoResultado& r) { r.MargenBrutoPct = 9.99; }, 30, {"margen_bajo:aviso"}},
      {"margen negativo",
       [](FlujoResultado& r) { r.MargenBruto = r.UtilidadOperativa = -5; r.MargenBrutoPct = -0.5; }, 30,
       {"margen_negativo:critico", "utilidad_negativa:critico"}},
      {"caída de 5 justos", [](FlujoResultado& r) { r.MargenPctPrevio = 15; }, 30, {}},
      {"caída de 5.01", [](FlujoResultado& r) { r.MargenPctPrevio = 15.01; }, 30, {"margen_en_caida:aviso"}},
      {"gasto del 80 %", [](FlujoResultado& r) { r.GastoOperativo = 80; r.UtilidadOperativa = 20; }, 30,
       {"gasto_se_comio_el_margen:aviso"}},
      {"gasto igual al margen",
       [](FlujoResultado& r) { r.GastoOperativo = 100; r.UtilidadOperativa = 0; r.ManoObra = 0; }, 30,
       {"gasto_se_comio_el_margen:critico"}},
      {"utilidad en cero con mano de obra",
       [](FlujoResultado& r) { r.ManoObra = 100; r.UtilidadOperativa = 0.004; }, 30, {"utilidad_cero:critico"}},
      {"utilidad negativa", [](FlujoResultado& r) { r.ManoObra = 130; r.UtilidadOperativa = -30; }, 30,
       {"utilidad_negativa:critico"}},
      {"capital igual al tope", [](FlujoResultado& r) { r.CapitalInmovilizado = 300; }, 30,
       {"capital_inmovilizado:aviso"}},
      {"tope 0 apaga el capital", [](FlujoResultado& r) { r.CapitalInmovilizado = 1e6; }, 0, {}},
      {"índice 1", [](FlujoResultado& r) { r.IndiceGananciaReal = 1; }, 30, {}},
      {"índice 0.5", [](FlujoResultado& r) { r.IndiceGananciaReal = 0.5; }, 30, {"indice_esfuerzo_bajo:aviso"}},
      {"índice 0.4999", [](FlujoResultado& r) { r.IndiceGananciaReal = 0.4999; }, 30,
       {"indice_esfuerzo_bajo:critico"}},
      {"índice 0", [](FlujoResultado& r) { r.IndiceGananciaReal = 0; }, 30, {"indice_esfuerzo_bajo:critico"}},
      {"sin ventas: solo índice, gasto y sin costo",
       [](FlujoResultado& r) {
         r.Ventas = 0;
         r.MargenBrutoPct = 0;
         r.MargenPctPrevio = 40;
         r.CapitalInmovilizado = 500;
         r.IndiceGananciaReal = 0;
         r.SinCosto = 2;
         r.MontoSinCosto = 7;
       },
       30, {"indice_esfuerzo_bajo:critico", "renglones_sin_costo:aviso"}},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    FlujoResultado r = mes(1000, 100, 10);
    c.ajuste(r);
    EXPECT_EQ(tipos(alertasDelFlujo({}, 5, c.tope, r)), c.esperado);
  }
  // The amounts and reasons that carry figures.
  FlujoResultado r = mes(1000, 249.9, 24.99);
  r.MargenPctPrevio = 30;
  auto l = alertasDelFlujo({}, 5, 30, r);
  ASSERT_EQ(tipos(l), (V{"margen_en_caida:aviso"}));
  EXPECT_NEAR(l[0].Amount, -5.01, 1e-9);
  EXPECT_EQ(l[0].Motivo,
            "El margen bruto bajó de 30.0% a 25.0%: la reposición o el descuento de este mes se comió la venta.");
}

TEST(FlujoAlertas, ProductosEnPerdidaTrasLasDelMesYAntesDeLosSinCosto) {
  FlujoResultado r = mes(300, 100, 33.33);
  r.SinCosto = 1;
  r.MontoSinCosto = 50;
  r.IndiceGananciaReal = 0.7;
  const std::vector<FlujoProducto> productos = {
      {"P1", "Pan", 2, 100, 130, -30, -30, "ficha", 0},
      {"P2", "", 1, 50, 60, -10, -20, "compra", 0},
      {"P3", "Sal", 1, 50, 0, 50, 100, "sin costo", 1},
      {"P4", "Vino", 1, 100, 100.004, -0.004, 0, "snapshot", 0},  // within half a cent
  };
  auto l = alertasDelFlujo(productos, 5, 30, r);
  ASSERT_EQ(tipos(l), (std::vector<std::string>{"indice_esfuerzo_bajo:aviso", "producto_margen_negativo:aviso",
                                                "producto_margen_negativo:aviso", "renglones_sin_costo:aviso"}));
  EXPECT_EQ(l[1].Party, "Pan");
  EXPECT_EQ(l[1].Metrics["producto"], "P1");
  EXPECT_EQ(l[2].Party, "");
  EXPECT_EQ(l[2].Motivo.rfind(" se vendió por debajo de su costo: 1.00 vendidos de 50.00, margen -10.00 (-20.0%).", 0),
            0u);
  EXPECT_EQ(l[3].Motivo,
            "1 renglón(es) vendidos por 50.00 no tienen costo en el snapshot del período: el margen bruto está "
            "calculado con ellos a costo cero.");
  EXPECT_EQ(l[3].Metrics["renglones"], 1);
}

class Flujo : public ::testing::Test, public test::BaseTemporal {
 protected:
  Flujo() {
    auto run = test::aplicarMigraciones(db(), [](std::string_view n) { return n != "schema.sql"; });
    EXPECT_TRUE(run.has_value());
  }
};

// One generated month and the figures worked out from its documents.
struct Esperado {
  double ventas = 0, costo = 0, sinCostoMonto = 0, horas = 0, manoObra = 0, horaBase = 0, gasto = 0;
  double inventario = 0, cobrar = 0, pagar = 0;
  std::int64_t facturas = 0, productos = 0, sinCosto = 0;
  std::map<std::string, std::pair<double, std::string>> porProducto;  // sales, source
};

// One random month written into the company, phase by phase, and the
// figures worked out from its documents as they are written. The phases
// draw from one generator in a fixed order, so a round is the same month
// every time.
struct MesAlAzar {
  test::BaseTemporal& base;
  std::mt19937& azar;
  const std::string M = "2026-05";
  Esperado e;
  std::map<std::string, std::int64_t> idDe;
  std::map<std::string, std::string> nombre;
  std::map<std::string, double> ficha, snapshot, compraT, compraQ;
  std::map<std::int64_t, std::string> tipoItem;

  MesAlAzar(test::BaseTemporal& b, std::mt19937& a) : base(b), azar(a) {}
  int entre(int a, int b) { return a + static_cast<int>(azar() % static_cast<unsigned>(b - a + 1)); }

  void vaciar() {
    for (const char* t : {"invoice", "invoice_details", "product_information", "cost_snapshot", "product_purchase",
                          "product_purchase_details", "accounts_payable", "stock_movement", "cost_timesheet",
                          "acc_transaction"})
      base.ejecutar(fmt::format("DELETE FROM {}", t));
  }

  void productos() {
    // Products 1..8; "PX" is sold but has no record.
    for (int i = 1; i <= 8; ++i) {
      const std::string pid = fmt::format("P{}", i);
      idDe[pid] = i;
      nombre[pid] = fmt::format("Producto {}", i);
      const int clase = entre(0, 3);
      db::Value costo = clase == 0 ? db::Value(0) : db::Value(entre(1, 90000) / 100.0);
      if (clase == 3) costo = db::Value(fmt::format("1,{:03d}.50", entre(0, 999)));  // text with a comma
      ficha[pid] = clase == 0 ? 0 : clase == 3 ? std::stod(costo.text().substr(0, 1) + costo.text().substr(2)) : costo.real();
      const int item = entre(0, 4);
      tipoItem[i] = item == 1 ? "servicio" : "venta";
      base.ejecutar("INSERT INTO product_information (id, product_id, product_name, cost, item_type) VALUES (?, ?, ?, ?, ?)",
                    {i, pid, nombre[pid], costo, tipoItem[i]});
      if (entre(0, 2) == 0) {
        const double sc = entre(0, 1) ? entre(1, 5000) / 100.0 : 0;
        base.ejecutar("INSERT INTO cost_snapshot (period, product_id, final_cost) VALUES (?, ?, ?)", {M, pid, sc});
        snapshot[pid] = sc;
      }
      base.ejecutar("INSERT INTO cost_snapshot (period, product_id, final_cost) VALUES ('2026-04', ?, 999)", {pid});
    }
  }

  void compras() {
    // Purchases: lines by product code and, for the stock value, by the
    // product's numeric id; a line without quantity counts for nothing.
    double pagar = 0;
    for (int i = 1; i <= 25; ++i) {
      const double due = entre(0, 3) ? entre(0, 20000) / 100.0 : 0.004;
      base.ejecutar(
          "INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, due_amount, "
          "purchase_date, status, payment_type) VALUES (?, 'C', 1, 0, 0, ?, '2026-05-02', 1, 1)",
          {i, due});
      if (due > 0.005) pagar += due;
      // Products 5 to 8 are bought only under their numeric id.
      const std::string pid = entre(0, 1) ? fmt::format("P{}", entre(1, 4)) : fmt::format("{}", entre(1, 8));
      const int q = entre(0, 5) ? entre(1, 40) : 0;
      const double t = entre(100, 900000) / 100.0;
      base.ejecutar("INSERT INTO product_purchase_details (purchase_id, product_id, quantity, total_amount) VALUES (?, ?, ?, ?)",
                    {i, pid, q, t});
      if (q > 0) {
        compraT[pid] += t;
        compraQ[pid] += q;
      }
    }
    for (int i = 0; i < 6; ++i) {
      const bool servicio = entre(0, 1);
      const double due = entre(0, 50000) / 100.0;
      base.ejecutar(
          "INSERT INTO accounts_payable (supplier_id, concept, origin, amount, paid_amount, due_amount, created_by, "
          "created_at) VALUES ('1', 'x', ?, ?, 0, ?, '1', '2026-05-01 10:00:00')",
          {servicio ? "servicio" : "compra", due, due});
      if (servicio && due > 0.005) pagar += due;
    }
    e.pagar = round2(pagar);
  }

  // A product's unit cost and where it came from, in the order the month's
  // figures look for it.
  std::pair<double, std::string> resuelto(const std::string& pid) {
    if (snapshot.count(pid) && snapshot[pid] > 0) return {snapshot[pid], "snapshot"};
    if (ficha.count(pid) && ficha[pid] > 0) return {ficha[pid], "ficha"};
    if (compraQ.count(pid) && compraT[pid] / compraQ[pid] > 0) return {compraT[pid] / compraQ[pid], "compra"};
    return {0, "sin costo"};
  }

  void facturas() {
    // Invoices of the month and around it.
    std::map<std::string, std::pair<double, double>> lineas;  // quantity, sales
    const char* borradores[] = {"no", "yes", " YES ", "Yes", nullptr};
    double ventas = 0, cobrar = 0;
    std::int64_t detalle = 0;
    const int facturas = entre(20, 50);
    for (int i = 1; i <= facturas; ++i) {
      const bool delMes = entre(0, 4) != 0;
      const std::string fecha = delMes ? fmt::format("{}-{:02d}", M, entre(1, 31)) : "2026-06-01";
      const int anul = entre(0, 6) == 0 ? 1 : 0;
      const char* borrador = borradores[entre(0, 4)];
      const double usd = entre(0, 1) ? entre(1, 300) : 0;
      const int claseTasa = entre(0, 2);
      const db::Value tasa = claseTasa == 0 ? db::Value() : claseTasa == 1 ? db::Value(0) : db::Value(entre(100, 5000) / 100.0);
      const double total = entre(100, 200000) / 100.0, due = entre(0, 2) ? entre(0, 50000) / 100.0 : 0;
      // As the save writes them: the row id is not the invoice's number, and
      // the lines name the row id. A bolívar invoice (its dollar figure is
      // only informative) of a total without VAT: its sales are its total.
      base.ejecutar(
          "INSERT INTO invoice (id, invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, "
          "sales_by, invoice_details, status, payment_type, is_anulled, is_draft, total_amount_usd, exchange_rate) "
          "VALUES (?, ?, ?, 1, ?, ?, 0, ?, '1', '', 1, 1, ?, ?, ?, ?)",
          {i, 1000 + i, 1000 + i, fecha, total, due, anul, borrador ? db::Value(borrador) : db::Value(), usd, tasa});
      // Sales and owed read one mark, as the saves store it: an issued
      // invoice is "no" (any other mark, or none, is not issued); a bolívar
      // invoice owes its own figure.
      const std::string b = borrador ? borrador : "";
      const bool emitida = borrador && b == "no";
      if (!anul && emitida && due > 0.005) cobrar += due;
      if (delMes && !anul && emitida) {
        ventas += total;
        ++e.facturas;
      }
      const int renglones = entre(1, 3);
      for (int k = 0; k < renglones; ++k) {
        const std::string pid = entre(0, 9) ? fmt::format("P{}", entre(1, 8)) : "PX";
        const double q = entre(1, 1000) / 100.0, t = entre(0, 100000) / 100.0;
        base.ejecutar(
            "INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, quantity, total_price, status) "
            "VALUES (?, ?, ?, ?, ?, 1)",
            {++detalle, std::to_string(i), pid, q, t});
        if (delMes && !anul && emitida) {
          lineas[pid].first += q;
          lineas[pid].second += t;
        }
      }
    }
    e.ventas = round2(ventas);
    e.cobrar = round2(cobrar);
    double costo = 0, sinCosto = 0;
    for (const auto& [pid, ql] : lineas) {
      const double q = round2(ql.first), v = round2(ql.second);
      auto [c, fuente] = resuelto(pid);
      if (fuente == "sin costo") {
        ++e.sinCosto;
        sinCosto += v;
      } else {
        costo += round2(c * q);
      }
      e.porProducto[pid] = {v, fuente};
    }
    e.productos = static_cast<std::int64_t>(lineas.size());
    e.costo = round2(costo);
    e.sinCostoMonto = round2(sinCosto);
  }

  void movimientos() {
    // Stock: what comes in, what goes out, and what is neither or not posted.
    const std::pair<const char*, int> movimientos[] = {
        {"purchase", 1},  {"adjustment_add", 1}, {"return_customer", 1}, {"transfer_in", 1},   {"sale", -1},
        {"delivery", -1}, {"adjustment_remove", -1}, {"return_supplier", -1}, {"consumo", -1}, {"transfer_out", -1},
        {"reserva", 0},
    };
    std::map<std::int64_t, double> stock;
    for (int i = 0; i < 60; ++i) {
      const auto& [tipo, signo] = movimientos[entre(0, 10)];
      const std::int64_t id = entre(1, 8);
      const double q = entre(1, 50);
      const int posted = entre(0, 5) ? 1 : 0;
      base.ejecutar(
          "INSERT INTO stock_movement (movement_type, product_id, quantity, reference_type, reference_id, date, is_posted, "
          "posted_at, created_at) VALUES (?, ?, ?, 'x', 1, '2026-05-01', ?, '2026-05-01', '2026-05-01')",
          {tipo, id, q, posted});
      if (posted) stock[id] += signo * q;
    }
    double inventario = 0;
    for (const auto& [pid, id] : idDe) {
      if (tipoItem[id] != "venta" || !(stock[id] > 0)) continue;
      auto [c, fuente] = resuelto(pid);
      if (fuente == "sin costo") {
        const std::string num = std::to_string(id);
        c = compraQ.count(num) ? compraT[num] / compraQ[num] : 0;
      }
      if (c > 0) inventario += stock[id] * c;
    }
    e.inventario = round2(inventario);
  }

  void horas() {
    // Hours by grade; the grades' rates, one inactive.
    std::map<std::string, double> tasa;
    double menor = 0;
    for (const char* g : {"maestro", "ayudante", "supervisor"}) {
      const double salario = entre(0, 4) ? entre(10000, 90000) : 0;
      const double carga = entre(0, 50), prod = entre(0, 3) ? entre(50, 150) / 100.0 : 0;
      const int horasAnio = entre(0, 5) ? 2080 : 0, activo = entre(0, 4) ? 1 : 0;
      base.ejecutar(
          "UPDATE labor_grade SET base_salary_annual = ?, overhead_pct = ?, hours_per_year = ?, productivity_factor = ?, "
          "active = ? WHERE code = ?",
          {salario, carga, horasAnio, prod, activo, g});
      tasa[g] = tasaHoraria(salario, carga, horasAnio, prod);
      if (activo && tasa[g] > 0 && (menor == 0 || tasa[g] < menor)) menor = tasa[g];
    }
    e.horaBase = round2(menor);
    double horas = 0, manoObra = 0;
    for (int i = 0; i < 15; ++i) {
      const char* grados[] = {"maestro", "ayudante", "supervisor", "nadie"};
      const std::string g = grados[entre(0, 3)];
      const bool delMes = entre(0, 3) != 0;
      const double h = entre(25, 1000) / 100.0;
      base.ejecutar("INSERT INTO cost_timesheet (employee_id, work_date, hours, grade) VALUES (1, ?, ?, ?)",
                    {delMes ? M + "-10" : "2026-04-30", h, g});
      if (!delMes) continue;
      horas += h;
      manoObra += (tasa.count(g) ? tasa[g] : 0) * h;
    }
    e.horas = round2(horas);
    e.manoObra = round2(manoObra);
  }

  void asientos() {
    // Postings: leaf expense accounts count when approved; cost of sales,
    // payroll, a parent account and other months do not.
    double gasto = 0;
    const char* aprobaciones[] = {"1", "yes", "Approved", "0", "no"};
    for (int i = 0; i < 20; ++i) {
      const char* cuentas[] = {"40203", "40204", "4010101", "4020501", "402"};
      const std::string cuenta = cuentas[entre(0, 4)];
      const std::string ap = aprobaciones[entre(0, 4)];
      const bool delMes = entre(0, 4) != 0;
      const double debe = entre(0, 1) ? entre(1, 50000) / 100.0 : 0, haber = entre(0, 3) ? 0 : entre(1, 20000) / 100.0;
      base.ejecutar("INSERT INTO acc_transaction (VNo, VDate, COAID, Debit, Credit, IsAppove) VALUES ('V', ?, ?, ?, ?, ?)",
                    {delMes ? M + "-20" : "2026-07-01", cuenta, debe, haber, ap});
      if (delMes && (cuenta == "40203" || cuenta == "40204") && (ap == "1" || ap == "yes" || ap == "Approved"))
        gasto += debe - haber;
    }
    e.gasto = gasto > 0 ? round2(gasto) : 0;
  }

  void comprobar(const FlujoMes& m) {
    const FlujoResultado& r = m.r;
    EXPECT_NEAR(r.Ventas, e.ventas, 1e-9);
    EXPECT_EQ(r.Facturas, e.facturas);
    EXPECT_NEAR(r.CostoVenta, e.costo, 1e-9);
    EXPECT_NEAR(r.MontoSinCosto, e.sinCostoMonto, 1e-9);
    EXPECT_EQ(r.SinCosto, e.sinCosto);
    EXPECT_EQ(r.Productos, e.productos);
    EXPECT_NEAR(r.Horas, e.horas, 1e-9);
    EXPECT_NEAR(r.ManoObra, e.manoObra, 1e-9);
    EXPECT_NEAR(r.CostoHoraBase, e.horaBase, 1e-9);
    EXPECT_NEAR(r.GastoOperativo, e.gasto, 1e-9);
    EXPECT_EQ(r.GastoMotivo, "");
    EXPECT_NEAR(r.Inventario, e.inventario, 1e-9);
    EXPECT_NEAR(r.PorCobrar, e.cobrar, 1e-9);
    EXPECT_NEAR(r.PorPagar, e.pagar, 1e-9);
    ASSERT_EQ(m.productos.size(), e.porProducto.size());
    for (std::size_t i = 0; i < m.productos.size(); ++i) {
      const auto& p = m.productos[i];
      SCOPED_TRACE(p.ProductID);
      EXPECT_NEAR(p.Ventas, e.porProducto[p.ProductID].first, 1e-9);
      EXPECT_EQ(p.CostSource, e.porProducto[p.ProductID].second);
      EXPECT_EQ(p.ProductName, p.ProductID == "PX" ? "" : nombre[p.ProductID]);
      if (i) {
        EXPECT_GE(m.productos[i - 1].Ventas, p.Ventas);
      }
    }
  }
};

TEST_F(Flujo, LasMedidasDeUnMesAlAzarCuadranConSusDocumentos) {
  std::mt19937 azar(20260318);
  for (int ronda = 0; ronda < 6; ++ronda) {
    SCOPED_TRACE(ronda);
    MesAlAzar mes(*this, azar);
    mes.vaciar();
    mes.productos();
    mes.compras();
    mes.facturas();
    mes.movimientos();
    mes.horas();
    mes.asientos();
    mes.comprobar(recogerFlujoPeriodo(*db(), mes.M));
    if (HasFatalFailure()) return;
  }
}

TEST_F(Flujo, UnMesCerradoGuardaSuFotoYElCierreLaToma) {
  const std::string M = "2026-05";
  auto factura = [&](int id, double total) {
    ejecutar(
        "INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, "
        "invoice_details, status, payment_type) VALUES (?, ?, 1, ?, ?, ?, 0, '1', '', 1, 1)",
        {id, id, M + "-10", total, total});
  };
  auto ventas = [&] { return real("SELECT sales FROM cost_flow_period WHERE period = ?", {M}); };
  factura(1, 100);
  // Open: each computation rewrites the month.
  auto a = calcularFlujoCompleto(*db(), M, "ana", "2026-05-10 10:00:00");
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(texto("SELECT status FROM cost_flow_period WHERE period = ?", {M}), "abierto");
  factura(2, 50);
  ASSERT_TRUE(calcularFlujoCompleto(*db(), M, "ana", "2026-05-11 10:00:00").has_value());
  EXPECT_EQ(ventas(), 150);
  EXPECT_EQ(entero("SELECT COUNT(*) FROM cost_flow_period"), 1);

  // Closed in costing: the close freezes the month as it is at that moment.
  factura(3, 25);
  auto cierre = cerrarCostoDePeriodo(*db(), M, "luis", "2026-06-01 08:00:00", [&](db::Executor& tx) {
    return congelarFlujoTx(tx, M, "luis", "2026-06-01 08:00:00");
  });
  ASSERT_TRUE(cierre.has_value()) << cierre.error().message();
  EXPECT_EQ(texto("SELECT status || '|' || sales || '|' || calculated_by FROM cost_flow_period WHERE period = ?", {M}),
            "congelado|175|luis");
  EXPECT_TRUE(flujoEstaCongelado(*db(), M));
  // Later documents do not move it.
  factura(4, 1000);
  auto b = calcularFlujoCompleto(*db(), M, "ana", "2026-06-02 10:00:00");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->r.Ventas, 175);
  EXPECT_EQ(ventas(), 175);
  // Reopened: computed again.
  ASSERT_TRUE(reabrirPeriodo(*db(), M, "luis", "factura tardía", "2026-06-03 10:00:00").has_value());
  EXPECT_FALSE(flujoEstaCongelado(*db(), M));
  auto c = calcularFlujoCompleto(*db(), M, "ana", "2026-06-03 11:00:00");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->r.Ventas, 1175);

  // A close whose freezing fails is undone whole.
  ejecutar("DROP TABLE cost_flow_product");
  auto otro = cerrarCostoDePeriodo(*db(), "2026-07", "luis", "2026-08-01 08:00:00", [&](db::Executor& tx) {
    return congelarFlujoTx(tx, "2026-07", "luis", "2026-08-01 08:00:00");
  });
  ASSERT_FALSE(otro.has_value());
  EXPECT_EQ(otro.error().message().rfind("limpiar el detalle del flujo de 2026-07: ", 0), 0u) << otro.error().message();
  EXPECT_FALSE(flujoEstaCongelado(*db(), "2026-07"));
  EXPECT_EQ(entero("SELECT COUNT(*) FROM cost_flow_period WHERE period = '2026-07'"), 0);
}

TEST_F(Flujo, UnCodigoRepetidoNoDuplicaLasVentas) {
  ejecutar("INSERT INTO product_information (id, product_id, product_name, cost) VALUES (1, 'P1', 'Pan', 2), (2, 'P1', "
           "'Pan viejo', 3)");
  ejecutar(
      "INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, "
      "invoice_details, status, payment_type) VALUES (1, 1, 1, '2026-05-02', 30, 30, 0, '1', '', 1, 1)");
  ejecutar(
      "INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, quantity, total_price, status) VALUES "
      "('a', '1', 'P1', 3, 30, 1)");
  const FlujoMes m = recogerFlujoPeriodo(*db(), "2026-05");
  ASSERT_EQ(m.productos.size(), 1u);
  EXPECT_EQ(m.productos[0].ProductName, "Pan");
  EXPECT_EQ(m.productos[0].Ventas, 30);
  EXPECT_EQ(m.productos[0].CostoVenta, 6);
  EXPECT_EQ(m.r.CostoVenta, 6);
}

TEST_F(Flujo, UnGastoIlegibleSeDiceYNoSeResta) {
  // A posting whose other column is empty still counts; more credits than
  // debits is no expense, not a negative one.
  ejecutar(
      "INSERT INTO acc_transaction (VNo, VDate, COAID, Debit, Credit, IsAppove) VALUES ('V', '2026-05-02', '40203', 20, "
      "NULL, '1'), ('V', '2026-06-02', '40204', NULL, 5, '1'), ('V', '2026-06-03', '40203', 1, NULL, '1')");
  EXPECT_EQ(recogerFlujoPeriodo(*db(), "2026-05").r.GastoOperativo, 20);
  EXPECT_EQ(recogerFlujoPeriodo(*db(), "2026-06").r.GastoOperativo, 0);
  ejecutar("DROP TABLE acc_transaction");
  const FlujoMes m = recogerFlujoPeriodo(*db(), "2026-05");
  EXPECT_EQ(m.r.GastoOperativo, 0);
  EXPECT_EQ(m.r.GastoMotivo.rfind("no se pudo leer el gasto del período: ", 0), 0u) << m.r.GastoMotivo;
  ejecutar("UPDATE cost_flow_setting SET `value` = -1 WHERE `key` = 'opportunity_rate_month'");
  ejecutar("UPDATE cost_flow_setting SET `value` = 12.5 WHERE `key` = 'capital_max_pct'");
  const FlujoParametros p = flujoParametros(*db());
  EXPECT_EQ(p.tasa, 5);
  EXPECT_EQ(p.tope, 12.5);
}

}  // namespace
}  // namespace kovra::web
