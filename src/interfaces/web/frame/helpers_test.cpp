#include "interfaces/web/frame/helpers.h"

#include <chrono>
#include <ctime>
#include <set>

#include <gtest/gtest.h>

#include <limits>

#include "interfaces/web/frame/bootstrap.h"
#include "interfaces/web/frame/middleware.h"
#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

TEST(ParseMoney, ReadsTheFormsAmounts) {
  struct Caso {
    const char* in;
    double want;
  };
  const Caso casos[] = {
      {"1,234.56", 1234.56},
      // The Venezuelan form reads the same (it read 1.23456 once).
      {"1.234,56", 1234.56},
      {"12,5", 12.5},
      {"   ", 0},
      {"", 0},
      // What is no number is no amount (it read 12.5 once).
      {"12.5abc", 0},
      {"abc", 0},
      {" -3.5 ", -3.5},
      {".", 0},
      {"1e400", std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.in);
    EXPECT_DOUBLE_EQ(parseMoney(c.in), c.want);
  }
}

TEST(LeerMonto, RefusesWhatIsNoAmount) {
  EXPECT_DOUBLE_EQ(*leerMonto("precio", "1.392,00"), 1392);
  EXPECT_DOUBLE_EQ(*leerMonto("precio", " "), 0);
  auto mal = leerMonto("precio", "12abc");
  ASSERT_FALSE(mal);
  EXPECT_EQ(mal.error().status(), 400);
  EXPECT_EQ(mal.error().message(), "El campo «precio» no es un monto válido: «12abc»");
}

TEST(EnteroDeTexto, WholeDecimalIntegersOrZero) {
  for (const auto& [texto, valor] : std::vector<std::pair<std::string, std::int64_t>>{
           {"15", 15}, {" 15 ", 15}, {"+3", 3}, {"-2", -2}, {"", 0}, {"abc", 0}, {"12x", 0}, {"1.5", 0},
           {"99999999999999999999", 0}}) {
    SCOPED_TRACE(texto);
    EXPECT_EQ(enteroDeTexto(texto), valor);
  }
}

TEST(FormatosDeFecha, TimeOnTwelveHourClockAndDateRunTogether) {
  struct Caso {
    const char* in;
    const char* want;
  };
  const Caso horas[] = {
      {"2024-03-15 14:05:09", "02.05.09 p.m."},
      {"00:30:00", "12.30.00 a.m."},
      {"12:00:00", "12.00.00 p.m."},
      {"11:59:59", "11.59.59 a.m."},
      {"14:05", "14:05"},
      {"  xx:10:20 ", "12.10.20 a.m."},
  };
  for (const auto& c : horas) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(formatTimeHHMMSSAmPm(c.in), c.want);
  }
  const Caso fechas[] = {
      {"2024-03-15", "15032024"},
      {" 2024-03-15 ", "15032024"},
      {"15/03/2024", "15/03/2024"},
      {"2024-03", "2024-03"},
  };
  for (const auto& c : fechas) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(formatDateDDMMAAAA(c.in), c.want);
  }
}

TEST(FormatosDeFecha, LocalTextsUseTheCompanyTimeZone) {
  // 2024-03-15 18:05:09 UTC is 14:05:09 in Caracas (UTC-4), as the tests pin.
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 2;
  tm.tm_mday = 15;
  tm.tm_hour = 18;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  auto t = std::chrono::system_clock::from_time_t(timegm(&tm));
  EXPECT_EQ(fechaLocal(t), "2024-03-15");
  EXPECT_EQ(fechaHoraLocal(t), "2024-03-15 14:05:09");
  EXPECT_EQ(horaLocal(t), "14:05:09");
}

TEST(CodigosAleatorios, LengthAndAlphabet) {
  EXPECT_EQ(generator(0), "");
  EXPECT_EQ(generator(-3), "");
  std::set<char> vistos;
  for (int i = 0; i < 200; ++i) {
    auto g = generator(12);
    ASSERT_EQ(g.size(), 12u);
    for (char c : g) {
      ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << g;
      vistos.insert(c);
    }
  }
  // 2400 draws over 36 symbols: every symbol shows up.
  EXPECT_EQ(vistos.size(), 36u);
  auto h = randomHex(32);
  EXPECT_EQ(h.size(), 64u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(randomHex(32), h);
}

TEST(SlugifyTenant, CompanyCodeFromName) {
  struct Caso {
    const char* in;
    const char* want;
  };
  const Caso casos[] = {
      {"  Mi Empresa, C.A. ", "mi_empresa_ca"},
      {"Ñu", "empresa"},
      {"A-B", "a_b"},
      {"ab", "empresa"},
      {"Café 2024", "caf_2024"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(slugifyTenant(c.in), c.want);
  }
}

TEST(ReglaDeContrasena, LengthThenLetterAndDigit) {
  struct Caso {
    const char* in;
    const char* error;  // nullptr: accepted
  };
  const char* kLargo = "La contraseña debe tener al menos 8 caracteres";
  const char* kMezcla = "La contraseña debe combinar al menos una letra y un número";
  const Caso casos[] = {
      {"abcdefgh", kMezcla},
      {"12345678", kMezcla},
      {"abcdefg1", nullptr},
      {"ab1", kLargo},
      // Seven ASCII characters and an accented letter: eight code points.
      {"abcdef1\xC3\xA9", nullptr},
      // Six ASCII characters and an accented letter: seven code points,
      // although eight bytes.
      {"abcde1\xC3\xA9", kLargo},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" "1", kMezcla},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.in);
    auto st = validatePasswordStrength(c.in);
    if (c.error == nullptr) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

TEST(DuracionTexto, WrittenAsTheLogShowsIt) {
  using namespace std::chrono;
  EXPECT_EQ(duracionTexto(microseconds(734200)), "734.2ms");
  EXPECT_EQ(duracionTexto(milliseconds(1530)), "1.53s");
  EXPECT_EQ(duracionTexto(milliseconds(501)), "501ms");
  EXPECT_EQ(duracionTexto(milliseconds(90500)), "1m30.5s");
  EXPECT_EQ(duracionTexto(seconds(3600)), "1h0m0s");
  EXPECT_EQ(duracionTexto(nanoseconds(1500)), "1.5µs");
}

TEST(NumerosDeDocumento, OnlyTheFixedTablesAndTheNumberAfterTheDash) {
  test::BaseTemporal base;
  auto& db = *base.db();
  ASSERT_TRUE(db.exec("CREATE TABLE acc_vaucher (id INTEGER PRIMARY KEY, VNo TEXT, Vtype TEXT)"));
  struct Caso {
    const char* tipo;
    const char* guardado;  // nullptr: no row of that type
    std::int64_t want;
  };
  const Caso casos[] = {
      {"ASI", "ASI-17", 17}, {"X", "17", 17}, {"AB", "A-B-3", 0}, {"NULO", nullptr, 0}, {"VACIO", "", 0},
  };
  for (const auto& c : casos) {
    if (c.guardado != nullptr) {
      ASSERT_TRUE(db.exec("INSERT INTO acc_vaucher (VNo, Vtype) VALUES (?,?)", {c.guardado, c.tipo}));
    }
  }
  // An older row of the same type does not count: the newest one decides.
  ASSERT_TRUE(db.exec("INSERT INTO acc_vaucher (id, VNo, Vtype) VALUES (0, 'ASI-99', 'ASI')"));
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tipo);
    EXPECT_EQ(getMaxFieldNumber(db, "acc_vaucher", "Vtype", c.tipo, "VNo"), c.want);
  }
  // Names outside the fixed lists never reach the statement.
  EXPECT_EQ(getMaxFieldNumber(db, "users", "Vtype", "ASI", "VNo"), 0);
  EXPECT_EQ(getMaxFieldNumber(db, "acc_vaucher", "Vtype; DROP TABLE users", "ASI", "VNo"), 0);
}

TEST(AnioFiscal, OpenYearCoveringTodayElseOne) {
  test::BaseTemporal base;
  auto& db = *base.db();
  EXPECT_EQ(financialYear(db), 1);
  ASSERT_TRUE(db.exec("INSERT INTO financial_year (id, yearName, startDate, endDate, status) VALUES "
                      "(5, '2000', '2000-01-01', '2000-12-31', 1)"));
  EXPECT_EQ(financialYear(db), 1);
  ensureCurrentFinancialYear(db);
  auto id = financialYear(db);
  EXPECT_GT(id, 5);
  ASSERT_TRUE(db.exec("UPDATE financial_year SET status = 0 WHERE id = ?", {id}));
  EXPECT_EQ(financialYear(db), 1);
}

}  // namespace
}  // namespace kovra::web
