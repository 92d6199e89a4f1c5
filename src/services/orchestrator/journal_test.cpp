#include "services/orchestrator/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "infrastructure/persistence/test_support.h"

namespace kovra::orchestrator {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
const Bytes kClave = {'s', 'e', 'c', 'r', 'e', 't', 'o'};

Registro reg(std::uint64_t n, std::string tabla = "product") {
  Registro r;
  r.entrada.Correlativo = n;
  r.entrada.Empresa = "default";
  r.entrada.Clave = "k" + std::to_string(n);
  r.entrada.Modulo = "m";
  r.entrada.Accion = "create";
  r.entrada.Tabla = std::move(tabla);
  r.entrada.Columnas = {"name"};
  r.entrada.Valores = {"producto secreto"};
  r.creadaEn = "2026-01-01 00:00:00";
  return r;
}

std::string leerArchivo(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
void escribirArchivo(const std::string& p, const std::string& b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << b;
}

std::vector<std::uint64_t> numeros(const std::vector<Registro>& rs) {
  std::vector<std::uint64_t> out;
  for (const auto& r : rs) out.push_back(r.entrada.Correlativo);
  return out;
}

// Opens, appends `ns` in order and closes; returns the file offsets where
// each record starts.
std::vector<std::uint64_t> escribir(const std::string& ruta, const Bytes& clave, std::vector<std::uint64_t> ns) {
  auto j = abrirJournal(ruta, clave);
  EXPECT_TRUE(j) << j.error().message();
  std::vector<std::uint64_t> inicios;
  for (auto n : ns) {
    inicios.push_back((*j)->tamano());
    EXPECT_TRUE((*j)->anadir(reg(n)));
  }
  return inicios;
}

TEST(Journal, CabeceraNuevaYLecturaEnAmbosModos) {
  for (const Bytes& clave : {Bytes{}, kClave}) {
    SCOPED_TRACE(clave.empty() ? "en claro" : "cifrado");
    db::test::TempDir tmp;
    const auto ruta = tmp.file("sub/default.journal");  // the folder is created
    escribir(ruta, clave, {1, 2, 3});
    const std::string b = leerArchivo(ruta);
    ASSERT_GE(b.size(), kTamCabecera);
    EXPECT_EQ(b.substr(0, 8), std::string("ERPJRNL\x01", 8));
    EXPECT_EQ(b[8], 2);                      // version, little-endian
    EXPECT_EQ(b[12], clave.empty() ? 0 : 1);  // cipher flag
    EXPECT_EQ(b[16], 3);                     // last number
    EXPECT_EQ(b.substr(24, 24), std::string(24, '\0'));  // no database mark nor identity yet
    // Enciphered records do not show their text; clear ones do.
    EXPECT_EQ(b.find("producto secreto") != std::string::npos, clave.empty());
    EXPECT_EQ(fs::status(ruta).permissions() & fs::perms::all, fs::perms(0600));

    auto j = abrirJournal(ruta, clave);
    ASSERT_TRUE(j) << j.error().message();
    EXPECT_EQ((*j)->ultimo(), 3u);
    auto rs = (*j)->leerPendientes();
    ASSERT_TRUE(rs) << rs.error().message();
    EXPECT_EQ(numeros(*rs), (std::vector<std::uint64_t>{1, 2, 3}));
    // The zeros written ahead of the records read as the end and are cut.
    EXPECT_GT(b.size(), (*j)->tamano());
    EXPECT_EQ(fs::file_size(ruta), (*j)->tamano());
    ASSERT_TRUE((*j)->anadir(reg(4)));
    (void)(*j)->cerrar();
    auto k = abrirJournal(ruta, clave);
    ASSERT_TRUE(k);
    EXPECT_EQ(numeros(*(*k)->leerPendientes()), (std::vector<std::uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ((*rs)[1].entrada.Valores[0], Valor("producto secreto"));
  }
}

TEST(Journal, AperturasRechazadasDejanElArchivoIntacto) {
  struct Caso {
    const char* nombre;
    Bytes claveAlEscribir;
    Bytes claveAlAbrir;
    std::string contenido;  // empty: what the first key wrote
    std::string error;
  };
  const Caso casos[] = {
      {"cifrado abierto sin clave", kClave, {}, "",
       "orchestrator: el journal está cifrado y este binario no trae FieldKey"},
      {"en claro abierto con clave", {}, kClave, "",
       "orchestrator: hay FieldKey pero el journal se creó en claro; no se reescribe a ciegas"},
      {"magic incorrecto", {}, {}, std::string(40, 'x'),
       "orchestrator: el archivo no es un journal del orquestador (magic incorrecto); no se toca"},
      {"versión 3", {}, {}, std::string("ERPJRNL\x01\x03", 9) + std::string(39, '\0'),
       "orchestrator: versión de journal 3, se esperaba 2"},
      {"cabecera actual cortada", {}, {}, std::string("ERPJRNL\x01\x02", 9) + std::string(31, '\0'),
       "orchestrator: cabecera del journal ilegible: EOF inesperado"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    db::test::TempDir tmp;
    const auto ruta = tmp.file("j.journal");
    if (c.contenido.empty()) escribir(ruta, c.claveAlEscribir, {1});
    else escribirArchivo(ruta, c.contenido);
    const std::string antes = leerArchivo(ruta);
    auto j = abrirJournal(ruta, c.claveAlAbrir);
    ASSERT_FALSE(j);
    EXPECT_EQ(j.error().message(), c.error);
    EXPECT_EQ(leerArchivo(ruta), antes);
    // The failed open left no lock behind.
    EXPECT_TRUE(abrirJournal(ruta, c.claveAlEscribir) || !c.contenido.empty());
  }
}

TEST(Journal, ArchivoVacioRecibeCabeceraNueva) {
  db::test::TempDir tmp;
  const auto ruta = tmp.file("j.journal");
  escribirArchivo(ruta, "");
  auto j = abrirJournal(ruta, {});
  ASSERT_TRUE(j) << j.error().message();
  EXPECT_EQ((*j)->ultimo(), 0u);
  EXPECT_EQ(fs::file_size(ruta), kTamCabecera);
}

TEST(Journal, ColaRotaSeCortaConTodoLoQueSigue) {
  // Three records at offsets a, b, c. Each row damages the file after the
  // second record's start in its own way; reading keeps record 1 only and
  // cuts the file at b, dropping the good record 3 with it.
  struct Caso {
    const char* nombre;
    Bytes clave;
    std::function<void(std::string&, std::uint64_t b, std::uint64_t c)> danar;
    std::size_t quedan;
  };
  const Caso casos[] = {
      {"longitud 0", {}, [](std::string& s, auto b, auto) { s.replace(b, 4, std::string(4, '\0')); }, 1},
      {"longitud sobre el tope", {},
       [](std::string& s, auto b, auto) { s.replace(b, 4, std::string("\x01\x00\x80\x00", 4)); }, 1},
      {"JSON dañado en claro", {}, [](std::string& s, auto b, auto) { s[b + 4] = '#'; }, 1},
      {"registro final a medias", {}, [](std::string& s, auto, auto c) { s.resize(c + 10); }, 2},
      {"registro cifrado final a medias", kClave, [](std::string& s, auto, auto c) { s.resize(c + 20); }, 2},
      {"registro cifrado final en ceros", kClave,
       [](std::string& s, auto, auto c) { std::fill(s.begin() + static_cast<long>(c) + 4, s.end(), '\0'); }, 2},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    db::test::TempDir tmp;
    const auto ruta = tmp.file("j.journal");
    auto ini = escribir(ruta, c.clave, {1, 2, 3});
    std::string b = leerArchivo(ruta);
    c.danar(b, ini[1], ini[2]);
    escribirArchivo(ruta, b);

    auto j = abrirJournal(ruta, c.clave);
    ASSERT_TRUE(j) << j.error().message();
    auto rs = (*j)->leerPendientes();
    ASSERT_TRUE(rs) << rs.error().message();
    EXPECT_EQ(rs->size(), c.quedan);
    EXPECT_EQ(fs::file_size(ruta), ini[c.quedan]);
    // The header keeps its last number; numbering continues above it.
    EXPECT_EQ((*j)->ultimo(), 3u);
    EXPECT_TRUE((*j)->anadir(reg(4)));
  }
}

TEST(Journal, RegistroCifradoQueNoAutenticaDetieneLaLecturaSinCortar) {
  // One flipped byte inside record 2 of 3, and the same file opened with
  // another key: either way nothing is cut and nothing is returned, so no
  // acknowledged command is silently thrown away.
  for (bool otraClave : {false, true}) {
    SCOPED_TRACE(otraClave ? "otra clave" : "byte dañado");
    db::test::TempDir tmp;
    const auto ruta = tmp.file("j.journal");
    auto ini = escribir(ruta, kClave, {1, 2, 3});
    std::string b = leerArchivo(ruta);
    if (!otraClave) b[ini[1] + 20] ^= 0x01;
    escribirArchivo(ruta, b);
    auto j = abrirJournal(ruta, otraClave ? Bytes{'o', 't', 'r', 'a'} : kClave);
    ASSERT_TRUE(j);
    auto rs = (*j)->leerPendientes();
    ASSERT_FALSE(rs);
    EXPECT_NE(rs.error().message().find("no se pudo descifrar"), std::string::npos) << rs.error().message();
    EXPECT_EQ(leerArchivo(ruta), b);
  }
}

TEST(Journal, NumerosQueNoAvanzanYTamanoMaximo) {
  db::test::TempDir tmp;
  auto j = abrirJournal(tmp.file("j.journal"), {});
  ASSERT_TRUE(j);
  ASSERT_TRUE((*j)->anadir(reg(5)));
  auto r = (*j)->anadir(reg(5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "orchestrator: el correlativo 5 no avanza (actual 5)");

  // A record whose JSON is exactly the limit fits; one byte more does not.
  auto base = codificarRegistro(reg(6, ""));
  ASSERT_TRUE(base);
  const std::size_t relleno = kMaxRegistro - base->size();
  auto justo = reg(6, std::string(relleno, 'a'));
  ASSERT_EQ(codificarRegistro(justo)->size(), kMaxRegistro);
  auto grande = reg(6, std::string(relleno + 1, 'a'));
  auto e = (*j)->anadir(grande);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "orchestrator: entrada de 8388609 bytes excede el máximo (8388608)");
  const auto tamAntes = (*j)->tamano();
  EXPECT_TRUE((*j)->anadir(justo));
  EXPECT_EQ((*j)->tamano(), tamAntes + 4 + kMaxRegistro);
}

TEST(Journal, RegistroDescartadoNoSeLeeYElNumeroNoSeReusa) {
  for (const Bytes& clave : {Bytes{}, kClave}) {
    SCOPED_TRACE(clave.empty() ? "en claro" : "cifrado");
    db::test::TempDir tmp;
    const std::string ruta = tmp.file("j.journal");
    {
      auto j = abrirJournal(ruta, clave);
      ASSERT_TRUE(j) << j.error().message();
      ASSERT_TRUE((*j)->leerPendientes());
      for (std::uint64_t n = 1; n <= 3; ++n) ASSERT_TRUE((*j)->anadir(reg(n)));
      ASSERT_TRUE((*j)->descartar(2));
      EXPECT_FALSE((*j)->descartar(9));
    }
    auto j = abrirJournal(ruta, clave);
    ASSERT_TRUE(j) << j.error().message();
    auto leidos = (*j)->leerPendientes();
    ASSERT_TRUE(leidos) << leidos.error().message();
    ASSERT_EQ(leidos->size(), 2u);
    EXPECT_EQ((*leidos)[0].entrada.Correlativo, 1u);
    EXPECT_EQ((*leidos)[1].entrada.Correlativo, 3u);
    EXPECT_EQ((*j)->ultimo(), 3u);
    // A record read back can be refused too, and the file keeps growing
    // after the marked one.
    ASSERT_TRUE((*j)->descartar(3));
    ASSERT_TRUE((*j)->anadir(reg(4)));
  }
}

TEST(Journal, CompactarDejaLaCabeceraYConservaElNumero) {
  db::test::TempDir tmp;
  const auto ruta = tmp.file("j.journal");
  for (const Bytes& clave : {Bytes{}, kClave}) {
    fs::remove(ruta);
    auto j = abrirJournal(ruta, clave);
    ASSERT_TRUE(j);
    ASSERT_TRUE((*j)->anadir(reg(1)));
    ASSERT_TRUE((*j)->anadir(reg(2)));
    ASSERT_TRUE((*j)->limpiar(2));
    EXPECT_EQ(fs::file_size(ruta), kTamCabecera);
    EXPECT_FALSE((*j)->anadir(reg(2)));
    ASSERT_TRUE((*j)->anadir(reg(3)));
    (void)(*j)->cerrar();
    auto k = abrirJournal(ruta, clave);
    ASSERT_TRUE(k);
    EXPECT_EQ((*k)->ultimo(), 3u);
    EXPECT_EQ((*k)->marcaBase(), 2u);
    EXPECT_EQ(numeros(*(*k)->leerPendientes()), (std::vector<std::uint64_t>{3}));
  }
}

// Compacting down to the records still needed, while the journal stays
// open: the rest is never read back, the kept ones can still be refused,
// appends go on after them, the lock follows the new file and a leftover
// of a compaction cut short is not taken for the journal.
TEST(Journal, CompactarConservaSoloLosRestantes) {
  db::test::TempDir tmp;
  const auto ruta = tmp.file("j.journal");
  for (const Bytes& clave : {Bytes{}, kClave}) {
    fs::remove(ruta);
    auto j = abrirJournal(ruta, clave);
    ASSERT_TRUE(j);
    ASSERT_TRUE((*j)->leerPendientes());
    for (std::uint64_t n = 1; n <= 6; ++n) ASSERT_TRUE((*j)->anadir(reg(n)));
    const auto antes = (*j)->tamano();
    ASSERT_TRUE((*j)->compactar({reg(4), reg(5), reg(6)}, 3));
    EXPECT_LT((*j)->tamano(), antes);
    EXPECT_EQ(fs::file_size(ruta), (*j)->tamano());
    EXPECT_FALSE(fs::exists(ruta + ".nuevo"));
    EXPECT_FALSE(abrirJournal(ruta, clave));  // still locked, now the new file
    // A record not in the file cannot be kept.
    EXPECT_FALSE((*j)->compactar({reg(9)}, 3));
    ASSERT_TRUE((*j)->descartar(5));
    EXPECT_FALSE((*j)->anadir(reg(6)));
    ASSERT_TRUE((*j)->anadir(reg(7)));
    (void)(*j)->cerrar();
    escribirArchivo(ruta + ".nuevo", "resto de una compactación");
    auto k = abrirJournal(ruta, clave);
    ASSERT_TRUE(k);
    EXPECT_FALSE(fs::exists(ruta + ".nuevo"));
    EXPECT_EQ((*k)->ultimo(), 7u);
    EXPECT_EQ(numeros(*(*k)->leerPendientes()), (std::vector<std::uint64_t>{4, 6, 7}));
    // Nothing left: back to the header, the number kept.
    EXPECT_EQ((*k)->marcaBase(), 3u);
    ASSERT_TRUE((*k)->compactar({}, 7));
    EXPECT_EQ(fs::file_size(ruta), kTamCabecera);
    EXPECT_EQ((*k)->ultimo(), 7u);
  }
}

// A journal written before journals named their database (the 32-byte
// header of version 1) is read back as it always was; binding it to a
// database rewrites it in the current form with the records still needed,
// and a current journal is bound in place. The identity, the database's
// mark and a raised last number survive a reopening.
TEST(Journal, VersionUnoSeLeeYAlVincularSeReescribe) {
  for (const Bytes& clave : {Bytes{}, kClave}) {
    SCOPED_TRACE(clave.empty() ? "en claro" : "cifrado");
    db::test::TempDir tmp;
    const auto ruta = tmp.file("j.journal");
    escribir(ruta, clave, {1, 2, 3});
    // The same records behind a version-1 header: the current header's
    // 16 extra bytes taken out and the version set back.
    std::string b = leerArchivo(ruta);
    b[8] = 1;
    b.erase(kTamCabeceraV1, kTamCabecera - kTamCabeceraV1);
    escribirArchivo(ruta, b);
    IdentidadBase id{};
    id[0] = 7, id[15] = 9;
    {
      auto j = abrirJournal(ruta, clave);
      ASSERT_TRUE(j) << j.error().message();
      EXPECT_EQ((*j)->version(), 1u);
      EXPECT_FALSE((*j)->vinculado());
      auto rs = (*j)->leerPendientes();
      ASSERT_TRUE(rs) << rs.error().message();
      EXPECT_EQ(numeros(*rs), (std::vector<std::uint64_t>{1, 2, 3}));
      ASSERT_TRUE((*j)->vincular(id, 1, 2, {reg(2), reg(3)}));
      EXPECT_EQ((*j)->version(), 2u);
      ASSERT_TRUE((*j)->anadir(reg(4)));
    }
    {
      auto j = abrirJournal(ruta, clave);
      ASSERT_TRUE(j) << j.error().message();
      EXPECT_EQ((*j)->version(), 2u);
      EXPECT_EQ((*j)->identidad(), id);
      EXPECT_EQ((*j)->marcaBase(), 1u);
      EXPECT_EQ(numeros(*(*j)->leerPendientes()), (std::vector<std::uint64_t>{2, 3, 4}));
      // In place: the records stay where they are; the last number only grows.
      id[1] = 5;
      ASSERT_TRUE((*j)->vincular(id, 4, 10, {}));
    }
    auto j = abrirJournal(ruta, clave);
    ASSERT_TRUE(j) << j.error().message();
    EXPECT_EQ((*j)->identidad(), id);
    EXPECT_EQ((*j)->marcaBase(), 4u);
    EXPECT_EQ((*j)->ultimo(), 10u);
    EXPECT_TRUE(*(*j)->tieneRegistros());
    EXPECT_EQ(numeros(*(*j)->leerPendientes()), (std::vector<std::uint64_t>{2, 3, 4}));
    ASSERT_TRUE((*j)->limpiar(4));
    EXPECT_FALSE(*(*j)->tieneRegistros());
  }
}

TEST(Journal, SegundaAperturaNoObtieneElCandado) {
  db::test::TempDir tmp;
  const auto ruta = tmp.file("j.journal");
  auto a = abrirJournal(ruta, {});
  ASSERT_TRUE(a);
  auto b = abrirJournal(ruta, {});
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().message().starts_with("orchestrator: el journal ya lo tiene otra instancia del servidor ("))
      << b.error().message();
  EXPECT_TRUE(b.error().message().ends_with("); no se arranca una segunda sobre el mismo DataPath"));
  (void)(*a)->cerrar();
  EXPECT_TRUE(abrirJournal(ruta, {}));
}

}  // namespace
}  // namespace kovra::orchestrator
