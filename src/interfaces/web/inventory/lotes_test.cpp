#include "interfaces/web/inventory/lotes.h"
#include "lib/core/dinero.h"

#include <ctime>

#include <gtest/gtest.h>

namespace kovra::web {
namespace {

// Local noon of a date: the moment the worked cases are read at.
Momento mediodia(int y, int m, int d) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

Lot lote(std::int64_t id, const char* code, const char* caduca, double disponible, double costo = 1) {
  Lot l;
  l.ID = id;
  l.ProductID = 7;
  l.LotCode = code;
  l.ExpiryDate = caduca;
  l.QtyAvailable = disponible;
  l.UnitCost = costo;
  l.Status = "active";
  return l;
}

TEST(Lotes, DaysLeftCountsWholeDaysToTheStartOfTheExpiryDate) {
  const Momento t = mediodia(2026, 3, 10);
  struct Caso {
    const char* caduca;
    std::int64_t dias;
  } casos[] = {
      {"2026-03-10", 0},       // expires today: half a day to its midnight, truncated
      {"2026-03-11", 0},       // half a day left
      {"2026-03-12", 1},       // a day and a half
      {"2026-03-09", -1},      // a day and a half ago
      {"2026-04-10", 30},      //
      {"", 999999},            // no expiry
      {"31/12/2026", 999999},  // not a year-month-day date
      {"2026-02-30", 999999},  // no such day
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caduca);
    EXPECT_EQ(DaysLeft(lote(1, "L", c.caduca, 1), t), c.dias);
  }
}

// FEFO allocation on worked shelves: the lot that expires first gives first,
// expired lots never give, a lot without expiry gives last, and a shortage
// answers what was allocated, the error and the quantity missing.
TEST(Lotes, FEFOAllocationTable) {
  const Momento t = mediodia(2026, 3, 10);
  struct Tramo {
    const char* lote;
    double cantidad;
  };
  struct Caso {
    const char* nombre;
    std::vector<Lot> lotes;
    double pedido;
    std::vector<Tramo> tramos;
    double faltante;
  } casos[] = {
      {"lote parcial y el siguiente",
       {lote(1, "L10", "2026-05-01", 10), lote(2, "L5", "2026-04-01", 5)},
       12,
       {{"L5", 5}, {"L10", 7}},
       0},
      {"no alcanza: lo que hay y el faltante",
       {lote(1, "L10", "2026-05-01", 10), lote(2, "L5", "2026-04-01", 5)},
       20,
       {{"L5", 5}, {"L10", 10}},
       5},
      {"el vencido no se entrega aunque venza primero",
       {lote(1, "VENCIDO", "2026-03-01", 50), lote(2, "BUENO", "2026-06-01", 4)},
       3,
       {{"BUENO", 3}},
       0},
      {"solo vencidos: nada que entregar",
       {lote(1, "VENCIDO", "2026-03-09", 50)},
       2,
       {},
       2},
      {"el que vence hoy todavía se entrega",
       {lote(1, "HOY", "2026-03-10", 1), lote(2, "LUEGO", "2026-03-20", 9)},
       2,
       {{"HOY", 1}, {"LUEGO", 1}},
       0},
      {"sin caducidad va al final",
       {lote(1, "SIN", "", 100), lote(2, "TARDE", "2027-01-01", 1), lote(3, "PRONTO", "2026-04-01", 1)},
       3,
       {{"PRONTO", 1}, {"TARDE", 1}, {"SIN", 1}},
       0},
      {"lote vacío se salta", {lote(1, "VACIO", "2026-04-01", 0), lote(2, "LLENO", "2026-05-01", 2)}, 2, {{"LLENO", 2}}, 0},
      {"pedido cero", {lote(1, "L", "2026-04-01", 2)}, 0, {}, 0},
      // 0.1 + 0.2 units over two lots meet a request of 0.3: float noise is no shortage.
      {"decimales exactos", {lote(1, "A", "2026-04-01", 0.1), lote(2, "B", "2026-05-01", 0.2)}, 0.3, {{"A", 0.1}, {"B", 0.2}}, 0},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ordenarFEFO(c.lotes, t);
    RepartoFEFO r = repartirFEFOEn(c.lotes, 7, t, c.pedido);
    ASSERT_EQ(r.asignaciones.size(), c.tramos.size());
    for (std::size_t i = 0; i < c.tramos.size(); ++i) {
      EXPECT_EQ(r.asignaciones[i].LotCode, c.tramos[i].lote);
      EXPECT_NEAR(r.asignaciones[i].Cantidad, c.tramos[i].cantidad, 1e-12);
    }
    EXPECT_NEAR(r.faltante, c.faltante, 1e-12);
    if (c.faltante > 0) {
      ASSERT_TRUE(r.error.has_value());
      EXPECT_EQ(r.error->message(), fmt::format("stock insuficiente: faltan {} unidades del producto 7", montoVe(c.faltante)));
    } else {
      EXPECT_FALSE(r.error.has_value());
    }
  }
}

TEST(Lotes, SumarDiasIsCalendarArithmetic) {
  EXPECT_EQ(sumarDias("2024-02-28", 1), "2024-02-29");
  EXPECT_EQ(sumarDias("2026-03-01", -1), "2026-02-28");
  EXPECT_EQ(sumarDias("2026-01-15", -90), "2025-10-17");
  EXPECT_EQ(sumarDias("2026-12-31", 30), "2027-01-30");
  EXPECT_EQ(sumarDias("15/01/2026", 1), "");
}

TEST(Lotes, RecortarFechaKeepsTheYearMonthDay) {
  for (auto [in, out] : std::vector<std::pair<const char*, const char*>>{{"2026-03-10", "2026-03-10"},
                                                                       {" 2026-03-10T00:00:00Z ", "2026-03-10"},
                                                                       {"2026-03-10 08:15:00", "2026-03-10"},
                                                                       {"", ""},
                                                                       {"ayer", "ayer"}}) {
    SCOPED_TRACE(in);
    EXPECT_EQ(recortarFecha(in), out);
  }
}

// The reorder rule on worked policies: lead time L, cushion C, demand d and
// stock h give the point (L + C) × d and the quantity
// max((L + C + 7) × d − h, 0), at least the minimum, rounded up to the pack.
TEST(Reposicion, ReorderPointAndQuantityWithPackSizes) {
  struct Caso {
    const char* nombre;
    std::int64_t L, C;
    double minimo, pack, d, h;
    bool sugiere;
    double punto, cantidad;
    const char* urgencia;
  } casos[] = {
      // (3+2)×4 = 20 ≥ 15; (3+2+7)×4 − 15 = 33 → 3 packs of 12 = 36; cover 3.75 in (3, 5].
      {"caja de doce", 3, 2, 0, 12, 4, 15, true, 20, 36, "warning"},
      {"sin caja", 3, 2, 0, 1, 4, 15, true, 20, 33, "warning"},
      {"por encima del punto", 3, 2, 0, 12, 4, 25, false, 20, 0, ""},
      {"justo en el punto", 3, 2, 0, 1, 4, 20, true, 20, 28, "warning"},
      {"sin existencias es crítico", 3, 2, 0, 12, 4, 0, true, 20, 48, "critical"},
      {"cobertura dentro del plazo es crítico", 3, 2, 0, 1, 4, 12, true, 20, 36, "critical"},
      {"mínimo de pedido", 3, 2, 50, 1, 4, 15, true, 20, 50, "warning"},
      {"mínimo redondeado a la caja", 3, 2, 50, 12, 4, 15, true, 20, 60, "warning"},
      // A pack size below 1 never rounds.
      {"caja fraccionaria", 3, 2, 0, 0.5, 4, 15, true, 20, 33, "warning"},
      // No sales: point 0, the minimum rounded to the pack, critical without stock.
      {"sin historial ni stock", 3, 2, 5, 4, 0, 0, true, 0, 8, "critical"},
      {"sin historial con stock", 3, 2, 5, 4, 0, 3, false, 0, 0, ""},
      // Lead time 0 counts as one day: (1+0)×2 = 2; (1+0+7)×2 − 1 = 15.
      {"plazo cero cuenta un día", 0, 0, 0, 1, 2, 1, true, 2, 15, "critical"},
      // (1+1+7)×0.4 = 3.6000000000000005 → packs of 1.2: exactly 3, not 4.
      {"caja decimal sin ruido", 1, 1, 0, 1.2, 0.4, 0, true, 0.8, 3.6, "critical"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    PoliticaReorden p;
    p.ProductID = 9;
    p.LeadTimeDays = c.L;
    p.SafetyDays = c.C;
    p.MinOrderQty = c.minimo;
    p.PackSize = c.pack;
    auto g = sugerenciaPara(p, c.d, c.h, 2.5);
    ASSERT_EQ(g.has_value(), c.sugiere);
    if (!g) continue;
    EXPECT_NEAR(g->reorder_point, c.punto, 1e-9);
    EXPECT_NEAR(g->suggested_qty, c.cantidad, 1e-9);
    EXPECT_NEAR(g->estimated_cost, c.cantidad * 2.5, 1e-9);
    EXPECT_EQ(g->urgencia, c.urgencia);
    EXPECT_EQ(g->sin_historial, !(c.d > 0));
    EXPECT_EQ(g->dias_de_cobertura.has_value(), c.d > 0);
  }
}

TEST(Reposicion, SuggestionsOrderByUrgencyThenCover) {
  auto sug = [](std::int64_t id, const char* u, std::optional<double> cobertura) {
    SugerenciaReorden g;
    g.product_id = id;
    g.urgencia = u;
    g.dias_de_cobertura = cobertura;
    return g;
  };
  std::vector<SugerenciaReorden> v = {sug(1, "info", 9),     sug(2, "critical", std::nullopt), sug(3, "warning", 4),
                                      sug(4, "critical", 2), sug(5, "critical", 0.5),           sug(6, "warning", 4)};
  ordenarSugerencias(v);
  std::vector<std::int64_t> orden;
  for (const auto& g : v) orden.push_back(g.product_id);
  EXPECT_EQ(orden, (std::vector<std::int64_t>{5, 4, 2, 3, 6, 1}));
}

TEST(ConteoCiclico, ABCClassesByRunningShareOfInvoicedValue) {
  // Shares: 50 % → A, 80 % → A, 95 % → B, 100 % → C; value 0 has no class.
  auto clases = clasificarABC({{1, 30}, {2, 50}, {3, 15}, {4, 5}, {5, 0}});
  ASSERT_EQ(clases.size(), 4u);
  EXPECT_EQ(clases[0], (std::pair<std::int64_t, char>{2, 'A'}));
  EXPECT_EQ(clases[1], (std::pair<std::int64_t, char>{1, 'A'}));
  EXPECT_EQ(clases[2], (std::pair<std::int64_t, char>{3, 'B'}));
  EXPECT_EQ(clases[3], (std::pair<std::int64_t, char>{4, 'C'}));
  // One product holding more than 80 % alone is B (above 95 %: C).
  EXPECT_EQ(clasificarABC({{1, 90}, {2, 10}})[0].second, 'B');
  EXPECT_EQ(clasificarABC({{1, 96}, {2, 4}})[0].second, 'C');
  EXPECT_TRUE(clasificarABC({{1, 0}}).empty());
}

TEST(ConteoCiclico, ScopeCheck) {
  struct Caso {
    const char* ambito;
    const char* valor;
    const char* error;  // nullptr: valid
  } casos[] = {
      {"full", "", nullptr},
      {"category", " 4 ", nullptr},
      {"category", "  ", "indique el valor del ámbito category"},
      {"supplier", "", "indique el valor del ámbito supplier"},
      {"abc", " a ", nullptr},
      {"abc", "D", "la clasificación ABC debe ser A, B o C"},
      {"location", "X", "ámbito de conteo no válido: location"},
      {"", "", "ámbito de conteo no válido: "},
      {"FULL", "", "ámbito de conteo no válido: FULL"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.ambito) + "/" + c.valor);
    auto st = validarAmbito(c.ambito, c.valor);
    if (!c.error) {
      EXPECT_TRUE(st.has_value());
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace kovra::web
