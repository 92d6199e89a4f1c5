#include "cmd/server/opciones.h"

#include <gtest/gtest.h>

#include <vector>

namespace kovra::app {
namespace {

TEST(ParsearOpciones, FormsOfTheFourOptions) {
  struct Row {
    const char* name;
    std::vector<std::string_view> args;
    Opciones want;
  };
  const Row rows[] = {
      {"nada", {}, {}},
      {"dos guiones y valor aparte", {"--puerto", "8081"}, {false, false, "8081", "", ""}},
      {"un guión con igual", {"-puerto=9000"}, {false, false, "9000", "", ""}},
      {"igual con valor vacío", {"--puerto="}, {false, false, "", "", ""}},
      {"valor con blancos", {"--puerto", "  "}, {false, false, "  ", "", ""}},
      {"interruptores", {"-migrate", "--tray"}, {true, true, "", "", ""}},
      {"interruptor explícito", {"--migrate=false", "-tray=true"}, {false, true, "", "", ""}},
      {"servicio", {"--servicio", "instalar"}, {false, false, "", "instalar", ""}},
      {"el último gana", {"--puerto=1", "--puerto=2"}, {false, false, "2", "", ""}},
      {"valor que parece opción", {"--servicio", "--tray"}, {false, false, "", "--tray", ""}},
      {"fin en --", {"--", "--bogus"}, {}},
      {"fin en argumento suelto", {"--tray", "suelto", "--bogus"}, {false, true, "", "", ""}},
      {"restaurar", {"--restaurar", "backup/x.zip", "--puerto=1"}, {false, false, "1", "", "backup/x.zip"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = parsearOpciones(r.args);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->migrate, r.want.migrate);
    EXPECT_EQ(got->tray, r.want.tray);
    EXPECT_EQ(got->puerto, r.want.puerto);
    EXPECT_EQ(got->servicio, r.want.servicio);
    EXPECT_EQ(got->restaurar, r.want.restaurar);
  }
}

TEST(ParsearOpciones, RefusesUnknownOptionsAndBadValues) {
  struct Row {
    std::vector<std::string_view> args;
    const char* error;
  };
  const Row rows[] = {
      {{"--bogus"}, "opción desconocida: -bogus"},
      {{"-Puerto", "1"}, "opción desconocida: -Puerto"},
      {{"--migrate", "-x=1"}, "opción desconocida: -x"},
      {{"--puerto"}, "la opción -puerto necesita un valor"},
      {{"--migrate=quizas"}, "valor \"quizas\" no válido para -migrate: se espera true o false"},
      {{"---tray"}, "opción mal escrita: ---tray"},
      {{"--=1"}, "opción mal escrita: --=1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.error);
    auto got = parsearOpciones(r.args);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), r.error);
  }
}

TEST(TextoOpciones, ListsEveryOptionWithItsHelp) {
  std::string t = textoOpciones("kovra2");
  for (const char* s : {"--migrate", "Apply migrations and exit", "--tray",
                        "Minimizar a la bandeja del sistema (Windows)", "--puerto",
                        "Puerto HTTP (por defecto 8080; solo si hay que cambiarlo)", "--servicio",
                        "Administra el servicio del sistema: instalar|desinstalar|iniciar|detener|reiniciar",
                        "--restaurar"}) {
    EXPECT_NE(t.find(s), std::string::npos) << s;
  }
}

}  // namespace
}  // namespace kovra::app
