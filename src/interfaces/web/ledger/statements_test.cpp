#include "interfaces/web/ledger/statements.h"

#include <random>

#include <gtest/gtest.h>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/ledger/ledger_test_support.h"

namespace kovra::web {
namespace {

using test::BaseContable;

// One approved double entry straight into the ledger: `debe` debited,
// `haber` credited.
void asiento(BaseContable& b, const std::string& fecha, std::int64_t debe, std::int64_t haber, double monto,
             const std::string& aprobado = "1") {
  b.ejecutar("INSERT INTO acc_transaction (vid, fyear, VNo, Vtype, VDate, COAID, Debit, Credit, RevCodde, IsAppove) "
             "VALUES (0, 1, 'JV-x', 'JV', ?, ?, ?, 0, ?, ?), (0, 1, 'JV-x', 'JV', ?, ?, 0, ?, ?, ?)",
             {fecha, std::to_string(debe), monto, haber, aprobado, fecha, std::to_string(haber), monto, debe, aprobado});
}

TEST(Mayor, OpeningRunningAndClosingBalances) {
  BaseContable b;
  // Cash (asset): before the range debit 500 and credit 200; in range a
  // debit of 100 then a credit of 50. Sales (income) mirrors it.
  asiento(b, "2024-01-05", 1020101, 3010301, 500);
  asiento(b, "2024-01-06", 3010301, 1020101, 200);
  asiento(b, "2024-02-01", 1020101, 3010301, 100);
  asiento(b, "2024-02-02", 3010301, 1020101, 50);
  asiento(b, "2024-02-03", 1020101, 3010301, 999, "0");  // not approved: left out
  auto r = b.llamar(generalLedgerData, "GET", "/account/ledger/data?headcode=1020101&from=2024-02-01&to=2024-12-31");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["opening"], "300.00");
  ASSERT_EQ(j["data"].size(), 2u);
  EXPECT_EQ(j["data"][0]["balance"], 400);
  EXPECT_EQ(j["data"][1]["balance"], 350);
  EXPECT_EQ(j["total_debit"], "100.00");
  EXPECT_EQ(j["total_credit"], "50.00");
  EXPECT_EQ(j["closing"], "350.00");
  // The income account with its mirror figures: credit − debit.
  j = b.llamar(generalLedgerData, "GET", "/account/ledger/data?headcode=3010301&from=2024-02-01&to=2024-12-31").json();
  EXPECT_EQ(j["opening"], "300.00");
  // Nothing in range: closing equals opening, an empty list.
  j = b.llamar(generalLedgerData, "GET", "/account/ledger/data?headcode=1020101&from=2025-01-01&to=2025-12-31").json();
  EXPECT_EQ(j["data"], nlohmann::json::array());
  EXPECT_EQ(j["closing"], j["opening"]);
  struct Caso {
    const char* url;
    std::string error;
  } casos[] = {{"/account/ledger/data", "Seleccione una cuenta"},
               {"/account/ledger/data?headcode=abc", "Cuenta no encontrada"},
               {"/account/ledger/data?headcode=1020101&from=2024-02-30", "fecha inválida en «from»: \"2024-02-30\" (use AAAA-MM-DD)"},
               {"/account/ledger/data?headcode=1020101&to=31/12/2024", "fecha inválida en «to»: \"31/12/2024\" (use AAAA-MM-DD)"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.url);
    auto x = b.llamar(generalLedgerData, "GET", c.url);
    EXPECT_EQ(x.status, 400);
    EXPECT_EQ(x.json().value("error", ""), c.error);
  }
}

TEST(Estados, LeavesOnlyBalancedTotalsAndTheYearsResult) {
  BaseContable b;
  asiento(b, "2024-03-01", 1020101, 3010301, 1000);   // income 1000
  asiento(b, "2024-04-01", 4021401, 1020101, 400);    // expense 400
  asiento(b, "2023-12-01", 1020101, 3010401, 300);    // income of 2023
  asiento(b, "2024-05-01", 301, 1020101, 70);         // 301 is a group: in no statement
  asiento(b, "2024-05-02", 1020101, 2010101, 0.1);    // capital in cents
  asiento(b, "2024-05-03", 1020101, 2010101, 0.2);
  auto c = balanceDeComprobacion(*b.db(), "2024-01-01", "2024-12-31");
  ASSERT_TRUE(c.has_value());
  std::vector<std::int64_t> codigos;
  for (const auto& f : c->filas) codigos.push_back(f.HeadCode);
  EXPECT_EQ(codigos, (std::vector<std::int64_t>{1020101, 2010101, 3010301, 4021401}));
  // The group's leg is left out, so the trial balance shows the difference.
  EXPECT_FALSE(c->cuadrado);
  EXPECT_EQ(c->totalDebito, 1400.3);
  EXPECT_EQ(c->totalCredito, 1470.3);

  auto pyg = estadoDeResultados(*b.db(), "2024-01-01", "2024-06-30");
  ASSERT_TRUE(pyg.has_value());
  EXPECT_EQ(pyg->totalIngresos, 1000);
  EXPECT_EQ(pyg->totalGastos, 400);
  EXPECT_EQ(pyg->utilidad, 600);

  auto bg = calcularBalanceGeneral(*b.db(), "2024-06-30");
  ASSERT_TRUE(bg.has_value());
  ASSERT_FALSE(bg->patrimonio.empty());
  EXPECT_EQ(bg->patrimonio.back().HeadName, "Resultado del ejercicio");
  EXPECT_EQ(bg->patrimonio.back().HeadCode, 0);
  EXPECT_EQ(bg->patrimonio.back().Amount, 600);
  EXPECT_EQ(bg->patrimonio.front().Amount, 0.3);
  // Cash: 1000 − 400 + 300 − 70 + 0.30.
  EXPECT_EQ(bg->totalActivos, 830.3);
}

// What an accountant reads: each side in its current and non-current
// groups, a customer who paid ahead listed as owed (not as a negative
// asset), and the income statement's gross margin before the expenses.
TEST(Estados, GroupsWithSubtotalsAndACustomersCreditAsALiability) {
  BaseContable b;
  for (const auto& [code, cliente] : {std::pair{1131000001, "7"}, std::pair{1131000002, "8"}})
    b.ejecutar("INSERT INTO acc_coa (HeadCode, HeadName, PHeadName, HeadLevel, IsActive, IsTransaction, IsGL, "
               "HeadType, IsBudget, IsDepreciation, DepreciationRate, customer_id, CreateBy, CreateDate, UpdateBy, "
               "UpdateDate) VALUES (?, ?, 'Clientes', 4, 1, 1, 0, 'A', 0, 0, 0, ?, '1', '2024-01-01', '1', "
               "'2024-01-01')",
               {code, fmt::format("{}-Cliente", cliente), cliente});
  asiento(b, "2024-02-01", 1131000001, 3010301, 1000);  // a sale on credit to customer 7
  asiento(b, "2024-02-02", 1020101, 1131000002, 300);   // customer 8 pays 300 ahead
  asiento(b, "2024-02-03", 1010201, 2010101, 500);      // a non-current asset brought as capital
  asiento(b, "2024-02-04", 1020101, 5010101, 2000);     // a long-term loan
  asiento(b, "2024-02-05", 1020401, 5020201, 400);      // goods bought on credit
  asiento(b, "2024-02-06", 4010101, 1020401, 600);      // their cost, sold
  asiento(b, "2024-02-07", 4021401, 1020101, 100);      // an expense paid
  auto bg = calcularBalanceGeneral(*b.db(), "2024-12-31");
  ASSERT_TRUE(bg.has_value());
  auto codigos = [](const std::vector<LineaEstado>& ls) {
    std::vector<std::int64_t> out;
    for (const auto& l : ls) out.push_back(l.HeadCode);
    return out;
  };
  // Current: cash 300 + 2000 − 100 = 2200, goods 400 − 600 = −200, customer
  // 7 owes 1000: 3000. Non-current: 500. Assets 3500.
  EXPECT_EQ(codigos(bg->activoCorriente), (std::vector<std::int64_t>{1020101, 1020401, 1131000001}));
  EXPECT_EQ(codigos(bg->activoNoCorriente), (std::vector<std::int64_t>{1010201}));
  EXPECT_EQ(bg->totalActivoCorriente, 3000);
  EXPECT_EQ(bg->totalActivoNoCorriente, 500);
  EXPECT_EQ(bg->totalActivos, 3500);
  // Current: the supplier 400 and customer 8's 300. Non-current: the loan.
  ASSERT_EQ(codigos(bg->pasivoCorriente), (std::vector<std::int64_t>{5020201, 1131000002}));
  EXPECT_EQ(bg->pasivoCorriente[1].Amount, 300);
  EXPECT_EQ(bg->pasivoCorriente[1].HeadName, "8-Cliente (saldo a favor del cliente)");
  EXPECT_EQ(codigos(bg->pasivoNoCorriente), (std::vector<std::int64_t>{5010101}));
  EXPECT_EQ(bg->totalPasivoCorriente, 700);
  EXPECT_EQ(bg->totalPasivoNoCorriente, 2000);
  EXPECT_EQ(bg->totalPasivos, 2700);
  // Capital 500 and the year's result 1000 − 600 − 100 = 300.
  EXPECT_EQ(bg->totalPatrimonio, 800);
  EXPECT_EQ(bg->totalPasivoPatrimonio, 3500);
  for (const auto& l : bg->activos) EXPECT_NE(l.HeadCode, 1131000002) << "a credit is not a negative asset";

  auto pyg = estadoDeResultados(*b.db(), "2024-01-01", "2024-12-31");
  ASSERT_TRUE(pyg.has_value());
  EXPECT_EQ(codigos(pyg->costoDeVentas), (std::vector<std::int64_t>{4010101}));
  EXPECT_EQ(codigos(pyg->gastosOperativos), (std::vector<std::int64_t>{4021401}));
  EXPECT_EQ(pyg->totalCostoDeVentas, 600);
  EXPECT_EQ(pyg->utilidadBruta, 400);
  EXPECT_EQ(pyg->totalGastosOperativos, 100);
  EXPECT_EQ(pyg->totalGastos, 700);
  EXPECT_EQ(pyg->utilidad, 300);
}

TEST(Estados, EarlierYearsResultIsEquityUntilAClosingVoucherMovesIt) {
  BaseContable b;
  // 2023: income 300, expense 120 → 180 of earlier years on any 2024 date.
  asiento(b, "2023-05-01", 1020101, 3010301, 300);
  asiento(b, "2023-11-30", 4021401, 1020101, 120);
  // 2024: income 1000 → the year's result.
  asiento(b, "2024-03-01", 1020101, 3010301, 1000);
  auto bg = calcularBalanceGeneral(*b.db(), "2024-06-30");
  ASSERT_TRUE(bg.has_value());
  ASSERT_EQ(bg->patrimonio.size(), 2u);
  EXPECT_EQ(bg->patrimonio[0].HeadName, "Resultados de ejercicios anteriores");
  EXPECT_EQ(bg->patrimonio[0].Amount, 180);
  EXPECT_EQ(bg->patrimonio[1].HeadName, "Resultado del ejercicio");
  EXPECT_EQ(bg->patrimonio[1].Amount, 1000);
  EXPECT_EQ(bg->totalActivos, 1180);
  EXPECT_EQ(bg->totalPasivoPatrimonio, 1180);
  // On the last day of 2023 the same figures are that year's own result.
  bg = calcularBalanceGeneral(*b.db(), "2023-12-31");
  ASSERT_TRUE(bg.has_value());
  ASSERT_EQ(bg->patrimonio.size(), 1u);
  EXPECT_EQ(bg->patrimonio[0].HeadName, "Resultado del ejercicio");
  EXPECT_EQ(bg->patrimonio[0].Amount, 180);
  // The closing voucher of 2023 moves income and expense to retained
  // earnings (2010201): the earlier-years line is gone, the total the same.
  asiento(b, "2023-12-31", 3010301, 2010201, 300);
  asiento(b, "2023-12-31", 2010201, 4021401, 120);
  bg = calcularBalanceGeneral(*b.db(), "2024-06-30");
  ASSERT_TRUE(bg.has_value());
  ASSERT_EQ(bg->patrimonio.size(), 2u);
  EXPECT_EQ(bg->patrimonio[0].HeadCode, 2010201);
  EXPECT_EQ(bg->patrimonio[0].Amount, 180);
  EXPECT_EQ(bg->patrimonio[1].HeadName, "Resultado del ejercicio");
  EXPECT_EQ(bg->totalPasivoPatrimonio, 1180);
}

TEST(Estados, NoResultLineWhenIncomeEqualsExpense) {
  BaseContable b;
  asiento(b, "2024-03-01", 1020101, 3010301, 250);
  asiento(b, "2024-03-02", 4021401, 1020101, 250);
  auto bg = calcularBalanceGeneral(*b.db(), "2024-12-31");
  ASSERT_TRUE(bg.has_value());
  EXPECT_TRUE(bg->patrimonio.empty());
}

// A generated company: 100,000 approved vouchers between random leaf
// accounts of every nature, all in one year, amounts in cents. The trial
// balance and the balance sheet balance, and the income statement's result
// is the balance sheet's result of the year.
TEST(Estados, AGeneratedCompanyOf100000VouchersBalances) {
  BaseContable b;
  const std::int64_t hojas[] = {1020101, 1020102, 1020401, 1020801, 2010101, 2010201, 3010301,
                                3010401, 4010101, 4021401, 5020101, 5020201, 5020701};
  std::mt19937 rng(7);
  {
    auto tx = b.db()->begin();
    ASSERT_TRUE(tx.has_value());
    for (int i = 0; i < 100000; ++i) {
      const std::int64_t d = hojas[rng() % 13], c = hojas[rng() % 13];
      const double monto = static_cast<double>(1 + rng() % 1000000) / 100.0;
      const std::string fecha = fmt::format("2024-{:02}-{:02}", 1 + rng() % 12, 1 + rng() % 28);
      ASSERT_TRUE(tx->exec("INSERT INTO acc_transaction (vid, fyear, VNo, Vtype, VDate, COAID, Debit, Credit, RevCodde, "
                           "IsAppove) VALUES (0, 1, ?, 'JV', ?, ?, ?, 0, ?, '1'), (0, 1, ?, 'JV', ?, ?, 0, ?, ?, '1')",
                           {i, fecha, std::to_string(d), monto, c, i, fecha, std::to_string(c), monto, d}));
    }
    ASSERT_TRUE(tx->commit());
  }
  auto c = balanceDeComprobacion(*b.db(), "2024-01-01", "2024-12-31");
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->cuadrado) << c->totalDebito << " vs " << c->totalCredito;
  auto bg = calcularBalanceGeneral(*b.db(), "2024-12-31");
  ASSERT_TRUE(bg.has_value());
  EXPECT_EQ(bg->totalActivos, bg->totalPasivoPatrimonio);
  auto pyg = estadoDeResultados(*b.db(), "2024-01-01", "2024-12-31");
  ASSERT_TRUE(pyg.has_value());
  const double resultado = bg->patrimonio.empty() || bg->patrimonio.back().HeadCode != 0 ? 0 : bg->patrimonio.back().Amount;
  EXPECT_EQ(pyg->utilidad, resultado);
}

// Vouchers between random leaf accounts of every nature spread over four
// years, without any closing voucher: on every date the balance sheet
// balances, and its result lines add up to income less expense from the
// beginning of the books, recomputed here from the raw amounts.
TEST(Estados, BalancesOnEveryDateAcrossYearsWithoutClosingVouchers) {
  BaseContable b;
  const std::int64_t hojas[] = {1020101, 1020102, 2010101, 2010201, 3010301, 3010401, 4010101, 4021401, 5020101};
  std::mt19937 rng(11);
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t, double>> hechos;
  for (int i = 0; i < 600; ++i) {
    const std::int64_t d = hojas[rng() % 9], c = hojas[rng() % 9];
    const double monto = static_cast<double>(1 + rng() % 100000) / 100.0;
    const std::string fecha = fmt::format("{}-{:02}-{:02}", 2021 + rng() % 4, 1 + rng() % 12, 1 + rng() % 28);
    asiento(b, fecha, d, c, monto);
    hechos.emplace_back(fecha, d, c, monto);
  }
  auto naturaleza = [](std::int64_t code) {
    const std::string t = std::to_string(code);
    return t[0] == '3' ? 'I' : t[0] == '4' ? 'E' : '-';
  };
  for (const char* fecha : {"2021-06-30", "2022-01-01", "2022-12-31", "2023-07-15", "2024-12-31", "2026-01-01"}) {
    SCOPED_TRACE(fecha);
    double esperado = 0;  // income less expense up to the date, in cents
    for (const auto& [f, d, c, m] : hechos) {
      if (f > fecha) continue;
      if (naturaleza(c) == 'I') esperado += m;
      if (naturaleza(d) == 'I') esperado -= m;
      if (naturaleza(d) == 'E') esperado -= m;
      if (naturaleza(c) == 'E') esperado += m;
    }
    auto bg = calcularBalanceGeneral(*b.db(), fecha);
    ASSERT_TRUE(bg.has_value());
    EXPECT_NEAR(bg->totalActivos, bg->totalPasivoPatrimonio, 0.005);
    double resultados = 0;
    for (const auto& l : bg->patrimonio)
      if (l.HeadCode == 0) resultados += l.Amount;
    EXPECT_NEAR(resultados, esperado, 0.015);
  }
}

// The statements read whole months from the monthly sums and the days of a
// cut month from the ledger, and the trial balance reaches its rows through
// the accounts that moved; summing every ledger row must give the same
// figures to the cent. A generated ledger over four years with pending
// vouchers, vouchers approved later, reversals (some in the same month,
// cancelling an account to zero), deletions, a row moved to another month
// and rows with a time after the date; compared on month ends, mid-month
// days, year ends and ranges that cut months at either end or both.
TEST(Estados, MonthlySumsGiveTheLedgerFiguresOnEveryDate) {
  BaseContable b;
  const std::int64_t hojas[] = {1020101, 1020102, 1020401, 2010101, 2010201, 2010202, 3010301,
                                3010401, 4010101, 4021401, 5020101, 5020201};
  std::mt19937 rng(23);
  auto fechaAzar = [&] {
    return fmt::format("{}-{:02}-{:02}", 2021 + rng() % 4, 1 + rng() % 12, 1 + rng() % 28);
  };
  for (int i = 0; i < 1500; ++i) {
    const std::int64_t d = hojas[rng() % 12], c = hojas[rng() % 12];
    const double monto = static_cast<double>(1 + rng() % 5000000) / 100.0;
    std::string fecha = fechaAzar();
    if (i % 17 == 0) fecha += " 15:30:00";
    const int clase = static_cast<int>(rng() % 10);
    asiento(b, fecha, d, c, monto, clase == 0 ? "0" : "1");  // one in ten stays pending
    if (clase == 1) asiento(b, fecha, c, d, monto);           // reversed the same day
    if (clase == 2) asiento(b, fechaAzar(), c, d, monto);     // reversed some other day
  }
  // An account whose only movement, a voucher and its reversal, nets to
  // zero: it still shows, with zero.
  asiento(b, "2023-05-10", 40203, 1020101, 80);
  asiento(b, "2023-05-20", 1020101, 40203, 80);
  // An account whose only approved rows were deleted: it shows nowhere,
  // though its month keeps a zero sum.
  asiento(b, "2022-08-09", 30102, 1020102, 45.5);
  b.ejecutar("DELETE FROM acc_transaction WHERE COAID = '30102' OR (COAID = '1020102' AND Credit = 45.5)");
  // Pending vouchers approved later, and rows moved to another month.
  b.ejecutar("UPDATE acc_transaction SET IsAppove = 'Approved' WHERE IsAppove = '0' AND ID % 3 = 0");
  b.ejecutar("UPDATE acc_transaction SET VDate = '2024-02-29' WHERE ID % 41 = 0 AND COAID NOT IN ('40203', '30102')");

  auto igual = [](const std::vector<LineaEstado>& a, const std::vector<LineaEstado>& c) {
    ASSERT_EQ(a.size(), c.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].HeadCode, c[i].HeadCode);
      EXPECT_EQ(a[i].HeadName, c[i].HeadName);
      EXPECT_EQ(a[i].Amount, c[i].Amount) << a[i].HeadCode;
    }
  };
  std::vector<std::string> fechas = {"2020-12-31", "2021-01-01", "2022-02-28", "2024-02-29", "2026-06-15"};
  for (int anio = 2021; anio <= 2024; ++anio)
    for (int mes = 1; mes <= 12; ++mes) {
      static constexpr int fin[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      fechas.push_back(fmt::format("{}-{:02}-{:02}", anio, mes, fin[mes - 1]));
      fechas.push_back(fmt::format("{}-{:02}-{:02}", anio, mes, 1 + (anio * mes) % 27));
    }
  bool conAnteriores = false, conCero = false;
  for (const auto& fecha : fechas) {
    SCOPED_TRACE(fecha);
    auto rapido = calcularBalanceGeneral(*b.db(), fecha);
    auto libro = calcularBalanceGeneral(*b.db(), fecha, Origen::Libro);
    ASSERT_TRUE(rapido.has_value() && libro.has_value());
    igual(rapido->activos, libro->activos);
    igual(rapido->pasivos, libro->pasivos);
    igual(rapido->patrimonio, libro->patrimonio);
    EXPECT_EQ(rapido->totalActivos, libro->totalActivos);
    EXPECT_EQ(rapido->totalPasivoPatrimonio, libro->totalPasivoPatrimonio);
    for (const auto& l : libro->patrimonio) conAnteriores |= l.HeadName == "Resultados de ejercicios anteriores";
  }
  const std::pair<const char*, const char*> rangos[] = {
      {"2021-01-01", "2024-12-31"}, {"2022-01-01", "2022-12-31"}, {"2022-03-15", "2023-09-10"},
      {"2023-05-01", "2023-05-31"}, {"2023-05-02", "2023-05-30"}, {"2023-05-10", "2023-05-20"},
      {"2022-12-31", "2023-01-01"}, {"2021-06-01", "2021-06-14"}, {"2021-06-16", "2021-06-30"},
      {"2024-02-29", "2024-02-29"}, {"2023-07-01", "2023-06-30"}, {"2000-01-01", "2030-12-31"}};
  for (const auto& [desde, hasta] : rangos) {
    SCOPED_TRACE(fmt::format("{} .. {}", desde, hasta));
    auto rapido = estadoDeResultados(*b.db(), desde, hasta);
    auto libro = estadoDeResultados(*b.db(), desde, hasta, Origen::Libro);
    ASSERT_TRUE(rapido.has_value() && libro.has_value());
    igual(rapido->ingresos, libro->ingresos);
    igual(rapido->gastos, libro->gastos);
    EXPECT_EQ(rapido->utilidad, libro->utilidad);
    auto comprobacion = balanceDeComprobacion(*b.db(), desde, hasta);
    auto comprobacionLibro = balanceDeComprobacion(*b.db(), desde, hasta, Origen::Libro);
    ASSERT_TRUE(comprobacion.has_value() && comprobacionLibro.has_value());
    ASSERT_EQ(comprobacion->filas.size(), comprobacionLibro->filas.size());
    for (std::size_t i = 0; i < comprobacion->filas.size(); ++i) {
      EXPECT_EQ(comprobacion->filas[i].HeadCode, comprobacionLibro->filas[i].HeadCode);
      EXPECT_EQ(comprobacion->filas[i].Debit, comprobacionLibro->filas[i].Debit);
      EXPECT_EQ(comprobacion->filas[i].Credit, comprobacionLibro->filas[i].Credit);
    }
    EXPECT_EQ(comprobacion->totalDebito, comprobacionLibro->totalDebito);
    EXPECT_EQ(comprobacion->totalCredito, comprobacionLibro->totalCredito);
    for (const auto& l : libro->gastos) conCero |= l.HeadCode == 40203 && l.Amount == 0;
  }
  // The fixture reached the cases it is meant for.
  EXPECT_TRUE(conAnteriores);
  EXPECT_TRUE(conCero);
}

}  // namespace
}  // namespace kovra::web
