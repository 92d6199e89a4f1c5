#include "services/orchestrator/empresas.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>

#include "infrastructure/persistence/test_support.h"

namespace kovra::orchestrator {
namespace {

namespace fs = std::filesystem;

class Empresas : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp.file("data"));
    auto d = db::OpenSQLite(tmp.file("data/empresa.sqlite3"));
    ASSERT_TRUE(d) << d.error().message();
    db = *d;
    ASSERT_TRUE(db->exec("CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, clave TEXT)"));
    SetFieldKey({});
  }
  void TearDown() override { SetFieldKey({}); }

  static Entrada item(std::string clave) {
    Entrada e;
    e.Clave = clave;
    e.Modulo = "addon/memo";
    e.IP = "127.0.0.1 (canal addon)";
    e.Accion = "nota.crear";
    e.Tabla = "items";
    e.Columnas = {"clave"};
    e.Valores = {clave};
    return e;
  }

  db::test::TempDir tmp;
  db::DB db;
};

TEST_F(Empresas, CarpetaDeJournalsJuntoALaBaseDeDatos) {
  EXPECT_EQ(journalDir("data/empresa.sqlite3"), "data/escrituras");
  EXPECT_EQ(journalDir("empresa.sqlite3"), "./escrituras");
}

TEST_F(Empresas, EmpresaVaciaVaAlJournalDeLaActivaYSeAnunciaEnElLog) {
  for (bool cifrado : {false, true}) {
    SCOPED_TRACE(cifrado ? "cifrado" : "en claro");
    SetFieldKey(cifrado ? std::vector<std::uint8_t>{1, 2, 3} : std::vector<std::uint8_t>{});
    const std::string activa = cifrado ? "sucursal" : "default";
    Orquestadores os(db, journalDir(db->path()), [&] { return activa; });
    testing::internal::CaptureStderr();
    auto r = os.Escribir({}, item(activa + "-1"));
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error().message();
    const std::string ruta = tmp.file("data/escrituras/" + activa + ".journal");
    EXPECT_TRUE(fs::exists(ruta));
    EXPECT_EQ(fs::status(tmp.file("data/escrituras")).permissions() & fs::perms::all, fs::perms(0700));
    const std::string esperado =
        cifrado ? "orquestador de escrituras activo para sucursal (journal CIFRADO en " + ruta + ")"
                : "orquestador de escrituras activo para default (journal en claro: sin FieldKey, " + ruta + ")";
    EXPECT_NE(log.find(esperado), std::string::npos) << log;
  }
}

TEST_F(Empresas, UnCodigoDeEmpresaNoSaleDeLaCarpetaDeJournals) {
  Orquestadores os(db, journalDir(db->path()), [] { return "default"; });
  for (const char* codigo : {"../fuera", "a/b", "..", "a\\b"}) {
    SCOPED_TRACE(codigo);
    auto r = os.startOrchestrator(codigo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "orchestrator: código de empresa no válido para el journal: " + quote(codigo));
  }
  EXPECT_FALSE(fs::exists(tmp.file("data/fuera.journal")));
  EXPECT_TRUE(os.startOrchestrator("sucursal-2"));
}

TEST_F(Empresas, PrimerasEscriturasSimultaneasConstruyenUnSoloOrquestador) {
  Orquestadores os(db, journalDir(db->path()), [] { return "default"; });
  std::vector<std::future<Result<std::shared_ptr<Orquestador>>>> fs_;
  for (int i = 0; i < 8; ++i)
    fs_.push_back(std::async(std::launch::async, [&] { return os.startOrchestrator("default"); }));
  std::set<Orquestador*> distintos;
  for (auto& f : fs_) {
    auto r = f.get();
    ASSERT_TRUE(r) << r.error().message();
    distintos.insert(r->get());
  }
  EXPECT_EQ(distintos.size(), 1u);
}

TEST_F(Empresas, RechazoDelEjecutorLlegaAlManejadorConSuEstadoYMensaje) {
  RegistrarEjecutor("prueba.empresas.rechazo", [](const Contexto&, db::Tx&, const Entrada&) -> Result<std::int64_t> {
    return std::unexpected(validationError("El ajuste A-7 ya fue revertido", 409));
  });
  Orquestadores os(db, journalDir(db->path()), [] { return "default"; });
  Entrada e;
  e.Clave = "revertir:7";
  e.Modulo = "inventario";
  e.Accion = "revert";
  e.Tabla = "store_adjustment";
  auto r = os.escribirComando({}, "prueba.empresas.rechazo", R"({"id":7})", e);
  ASSERT_FALSE(r);
  const Error* v = find(r.error(), ErrorKind::Validation);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->status(), 409);
  EXPECT_EQ(v->message(), "El ajuste A-7 ya fue revertido");

  // Parameters that are not JSON are refused before anything is journalled.
  auto p = os.escribirComando({}, "inventario.ajuste", "{roto", e);
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().message().starts_with("no se pudieron serializar los parámetros de inventario.ajuste: "))
      << p.error().message();
}

TEST_F(Empresas, TrasPararSeConstruyeUnoNuevoYElJournalBloqueadoFallaCadaVez) {
  Orquestadores os(db, journalDir(db->path()), [] { return "default"; });
  ASSERT_TRUE(os.Escribir({}, item("a")));
  // A second set of orchestrators (as a second server would have) cannot
  // take the company's journal while the first holds it, and retries on
  // every write.
  Orquestadores otro(db, journalDir(db->path()), [] { return "default"; });
  for (int i = 0; i < 2; ++i) {
    auto r = otro.Escribir({}, item("b"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("ya lo tiene otra instancia del servidor"), std::string::npos);
  }
  os.stopOrchestrators();
  auto r = otro.Escribir({}, item("b"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Correlativo, 2u);
}

}  // namespace
}  // namespace kovra::orchestrator
