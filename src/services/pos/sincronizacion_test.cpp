#include "services/pos/sincronizacion.h"

#include <gtest/gtest.h>

namespace kovra::pos {
namespace {

TEST(ContingenciaRef, ReferenceAndOfflineNumber) {
  struct Caso {
    const char *terminal, *fiscal, *local, *ref;
    std::int64_t numero;
  };
  const Caso casos[] = {
      {"caja-01 ", "F-000123", "9", "CONT-CAJA01-F000123", 123},
      {"***", "", "77", "CONT-POS-77", 0},
      {"SUCURSAL-NORTE-CAJA-07", "00-00000042", "1", "CONT-CAJA07-00000042", 42},
      {"T1", "", "", "CONT-T1-0", 0},
      // Fourteen digits: their full value as the offline number.
      {"T1", "12345678901234", "1", "CONT-T1-78901234", 12345678901234},
      {"T1", "9999999999999999999999999", "1", "CONT-T1-99999999", INT64_MAX},
  };
  for (const auto& c : casos) {
    auto r = ContingenciaRef(c.terminal, c.fiscal, c.local);
    EXPECT_EQ(r.referencia, c.ref) << c.terminal << " " << c.fiscal;
    EXPECT_LE(r.referencia.size(), 20u);
    EXPECT_EQ(r.numero, c.numero) << c.fiscal;
  }
  EXPECT_EQ(digitosDeNumero(" F-000123 "), 123);
  EXPECT_EQ(digitosDeNumero("123456789012"), 123456789012);
  EXPECT_EQ(digitosDeNumero("12345678901234"), 0);  // more than 12 digits
  EXPECT_EQ(digitosDeNumero("sin"), 0);
  EXPECT_EQ(firstNonEmpty({"  ", " P1 ", "P2"}), "P1");
  EXPECT_EQ(firstNonEmpty({"", " "}), "");
}

TEST(FechasDeCaja, SaleDateAndShiftTimes) {
  // The sale's date-time in the offset the till wrote.
  EXPECT_EQ(fechaDeTerminal("2024-05-01T23:30:00-04:00").value_or("-"), "2024-05-01 23:30:00");
  EXPECT_EQ(fechaDeTerminal("2024-05-01T23:30:00.123Z").value_or("-"), "2024-05-01 23:30:00");
  EXPECT_EQ(fechaDeTerminal("2024-05-01 08:00:00").value_or("-"), "2024-05-01 08:00:00");
  for (const char* malo : {"2024-05-01", "ayer", "2024-05-01T23:30:00", "2024-05-01T23:30:00+4", "2024-13-01 00:00:00",
                          "0000-05-01 08:00:00", "1899-12-31 08:00:00", "2023-02-29 08:00:00"})
    EXPECT_FALSE(fechaDeTerminal(malo)) << malo;

  // Shift times as instants: zoneless forms are UTC.
  const std::time_t medianoche = 1714521600;  // 2024-05-01T00:00:00Z
  EXPECT_EQ(posParseTime("2024-05-01").value_or(0), medianoche);
  EXPECT_EQ(posParseTime("2024-05-01 00:00:00").value_or(0), medianoche);
  EXPECT_EQ(posParseTime(" 2024-05-01T00:00:00 ").value_or(0), medianoche);
  EXPECT_EQ(posParseTime("2024-04-30T20:00:00-04:00").value_or(0), medianoche);
  EXPECT_EQ(posParseTime("2024-05-01T00:00:00.5Z").value_or(0), medianoche);
  for (const char* malo : {"", "  ", "01/05/2024", "2024-05-01T25:00:00Z", "2024-05-01 00:00:00Z", "2024-05-01T00:00",
                          "0000-01-01", "2024-02-30"})
    EXPECT_FALSE(posParseTime(malo)) << malo;
}

TEST(NombresDeCaja, SlugsAndWarehouseKeys) {
  const std::pair<const char*, const char*> slugs[] = {
      {"Casa central", "casa-central"},   {"  Sucursal Ñandú  ", "sucursal-nandu"}, {"Caja  1", "caja--1"},
      {"ÁÉÍÓÚÜ ñ", "aeiouu-n"},           {"-Caja_2-", "caja-2"},                   {"***", "sucursal"},
      {"Caja #3 (piso 2)", "caja-3-piso-2"}, {"Café € 5", "cafe--5"},
  };
  for (const auto& [de, a] : slugs) EXPECT_EQ(slugSucursal(de), a) << de;

  EXPECT_EQ(posCashWarehouse("  T1 "), "T1");
  EXPECT_EQ(posCashWarehouse(" "), "POS");
  EXPECT_EQ(posCashWarehouse(std::string(30, 'x')), std::string(30, 'x'));
  const std::string largo(31, 'y');
  const std::string clave = posCashWarehouse(largo);
  ASSERT_EQ(clave.size(), 30u);
  EXPECT_EQ(clave.substr(0, 24), std::string(23, 'y') + "-");
  EXPECT_EQ(clave.substr(24).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(posCashWarehouse(largo), clave);
  EXPECT_NE(posCashWarehouse(std::string(31, 'z')).substr(24), clave.substr(24));
}

}  // namespace
}  // namespace kovra::pos
