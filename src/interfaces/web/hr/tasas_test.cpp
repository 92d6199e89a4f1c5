#include "interfaces/web/hr/hr.h"

#include <gtest/gtest.h>

#include "interfaces/web/hr/hr_test_support.h"

namespace kovra::web {
namespace {

class Tasas : public ::testing::Test {
 protected:
  void tasa(const std::string& code, double pct, const std::string& desde, const char* hasta, int verificada,
            const std::string& cita = "Ley", const std::string& aplica = "employer") {
    b.ejecutar("INSERT INTO tax_rate_table (concept_code, label, rate_pct, base_kind, applies_to, effective_from, "
               "effective_to, legal_citation, verified, status) VALUES (?, ?, ?, 'salary', ?, ?, ?, ?, ?, 1)",
               {code, code, pct, aplica, desde, hasta ? db::Value(hasta) : db::Value(), cita, verificada});
  }
  std::string codigos(const std::vector<TaxRate>& v) {
    std::string out;
    for (const auto& t : v) out += (out.empty() ? "" : ",") + t.Code;
    return out;
  }
  test::BaseRRHH b;
};

// Which row of each code is in force, and which are unverified, on a day.
TEST_F(Tasas, TheLatestStartInForceAppliesAndItsFlagDecides) {
  tasa("FAOV", 1, "2026-01-01", nullptr, 1);
  tasa("FAOV", 2, "2026-07-01", nullptr, 0);
  tasa("INCEPS", 1, "2026-01-01", "2026-06-30", 1);
  tasa("BPSI", 0.5, "2027-01-01", nullptr, 0);
  struct Caso {
    const char* dia;
    double faov;
    bool inceps;
    const char* sinVerificar;
  } casos[] = {
      {"2025-12-31", -1, false, ""},
      {"2026-03-01", 1, true, ""},
      {"2026-06-30", 1, true, ""},         // the end day is still in force
      {"2026-07-01", 2, false, "FAOV"},    // the new FAOV row takes over, unverified
      {"2027-01-15", 2, false, "BPSI,FAOV"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.dia);
    auto t = cargarTasas(*b.db(), c.dia);
    ASSERT_TRUE(t.has_value());
    if (c.faov < 0) {
      EXPECT_EQ(t->count("FAOV"), 0u);
    } else {
      ASSERT_EQ(t->count("FAOV"), 1u);
      EXPECT_EQ(t->at("FAOV").RatePct, c.faov);
    }
    EXPECT_EQ(t->count("INCEPS"), c.inceps ? 1u : 0u);
    auto sv = tasasSinVerificar(*b.db(), c.dia);
    ASSERT_TRUE(sv.has_value());
    EXPECT_EQ(codigos(*sv), c.sinVerificar);
  }
}

// A start day written with a time is the same day: in force from it, and
// the same fingerprint as the bare date.
TEST_F(Tasas, TheFingerprintDoesNotDependOnHowTheStartDayWasWritten) {
  tasa("FAOV", 1, "2026-01-01", nullptr, 0);
  auto a = cargarTasas(*b.db(), "2026-01-01");
  ASSERT_TRUE(a.has_value());
  ASSERT_EQ(a->count("FAOV"), 1u);
  EXPECT_EQ(a->at("FAOV").EffectiveFrom, "2026-01-01T00:00:00Z");
  const std::string huella = rateVersion(*a);
  b.ejecutar("UPDATE tax_rate_table SET effective_from = '2026-01-01 00:00:00'");
  auto c = cargarTasas(*b.db(), "2026-01-01");
  ASSERT_TRUE(c.has_value());
  ASSERT_EQ(c->count("FAOV"), 1u);
  EXPECT_EQ(rateVersion(*c), huella);
  // Verifying does not change it either.
  b.ejecutar("UPDATE tax_rate_table SET verified = 1");
  EXPECT_EQ(rateVersion(*cargarTasas(*b.db(), "2026-01-01")), huella);
}

// Only the newest bracket table in force applies: the 2025 table left
// without an end day does not mix with the 2026 one.
TEST_F(Tasas, OnlyTheNewestBracketSetApplies) {
  auto tramo = [&](double desde, const char* hasta, double pct, const char* inicio, const char* tipo = "tipo1") {
    b.ejecutar("INSERT INTO islr_bracket (bracket_type, from_ut, to_ut, pct, effective_from, status) "
               "VALUES (?, ?, ?, ?, ?, 1)",
               {tipo, desde, hasta ? db::Value(std::stod(hasta)) : db::Value(), pct, inicio});
  };
  tramo(0, "1000", 6, "2025-01-01");
  tramo(1000, nullptr, 9, "2025-01-01");
  tramo(0, "800", 5, "2026-01-01");
  tramo(800, nullptr, 10, "2026-01-01");
  tramo(0, nullptr, 50, "2026-01-01", "tipo2");
  auto en2025 = cargarTramosISLR(*b.db(), "tipo1", "2025-06-01");
  ASSERT_TRUE(en2025.has_value());
  ASSERT_EQ(en2025->size(), 2u);
  EXPECT_EQ((*en2025)[0].Pct, 6);
  auto en2026 = cargarTramosISLR(*b.db(), "tipo1", "2026-06-01");
  ASSERT_TRUE(en2026.has_value());
  ASSERT_EQ(en2026->size(), 2u);
  EXPECT_EQ((*en2026)[0].Pct, 5);
  EXPECT_EQ((*en2026)[0].ToUT, 800);
  EXPECT_EQ((*en2026)[1].ToUT, 0);  // open top bracket
  EXPECT_EQ((*en2026)[1].Pct, 10);
  EXPECT_TRUE(cargarTramosISLR(*b.db(), "tipo1", "2024-12-31")->empty());
}

// Two starts in a year leave one set; a start in a new year adds seven
// unverified rates (the worker's shares of the housing fund and of the
// unemployment regime among them) that take over from last year's verified
// ones.
TEST_F(Tasas, TheSeedAddsOneUnverifiedSetPerYear) {
  SeedHR(*b.db(), 2026);
  SeedHR(*b.db(), 2026);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_payroll_concept"), 12);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM tax_rate_table"), 7);
  // The social security's base is capped at five minimum wages, the
  // employment regime's at ten.
  EXPECT_EQ(b.texto("SELECT GROUP_CONCAT(concept_code || '=' || base_cap_sm, ',') FROM (SELECT * FROM tax_rate_table "
                    "WHERE base_cap_sm > 0 ORDER BY concept_code)"),
            "IVSS_EMPLOYER=5,IVSS_WORKER=5,RPE_WORKER=10");
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_department WHERE code = 'GEN'"), 1);
  b.ejecutar("UPDATE tax_rate_table SET verified = 1");
  EXPECT_EQ(codigos(*tasasSinVerificar(*b.db(), "2026-12-31")), "");
  SeedHR(*b.db(), 2027);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM tax_rate_table"), 14);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_payroll_concept"), 12);
  EXPECT_EQ(codigos(*tasasSinVerificar(*b.db(), "2027-01-15")),
            "BPSI,FAOV,FAOV_WORKER,INCEPS,IVSS_EMPLOYER,IVSS_WORKER,RPE_WORKER");
  EXPECT_EQ(codigos(*tasasSinVerificar(*b.db(), "2026-12-31")), "");
  // A rate corrected during the year starts the next one with its
  // corrected figures, unverified.
  TaxRate inces{"INCEPS", "", 2, "salary", "", "2027-03-01", "Ley del INCES, art. 14"};
  ASSERT_TRUE(nuevaTasaTx(*b.db(), inces).has_value());
  SeedHR(*b.db(), 2028);
  EXPECT_EQ(b.texto("SELECT rate_pct || '|' || legal_citation || '|' || verified FROM tax_rate_table WHERE "
                    "concept_code = 'INCEPS' AND effective_from = '2028-01-01'"),
            "2|Ley del INCES, art. 14|0");
  EXPECT_EQ(b.texto("SELECT rate_pct FROM tax_rate_table WHERE concept_code = 'FAOV' AND effective_from = '2028-01-01'"),
            "1");
}

}  // namespace
}  // namespace kovra::web
