#include "services/orchestrator/orquestador.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/migrate.h"
#include "infrastructure/persistence/test_support.h"

namespace kovra::orchestrator {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An executor that inserts the "clave" of its parameters into items.
Result<std::int64_t> insertarDesdeParametros(db::Tx& tx, const Entrada& e);

// A company database holding one business table, and an orchestrator on it
// with short timings.
class Orq : public ::testing::Test {
 protected:
  using Bytes = std::vector<std::uint8_t>;
  void SetUp() override {
    auto d = db::OpenSQLite(tmp.file("empresa.sqlite3"));
    ASSERT_TRUE(d) << d.error().message();
    db = *d;
    ASSERT_TRUE(db->exec("CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, clave TEXT, n INTEGER)"));
    cfg.EsperaInactiva = 20ms;
    cfg.Reintento = 1ms;
  }
  void TearDown() override {
    if (o) o->Stop();
  }

  Result<std::shared_ptr<Orquestador>> construir(Bytes clave = {}) {
    return Orquestador::New(db, journal(), clave, insertorGenerico, cfg);
  }
  void arrancar(Bytes clave = {}) {
    auto r = construir(clave);
    ASSERT_TRUE(r) << r.error().message();
    o = *r;
    o->Start();
  }
  std::string journal() const { return tmp.file("escrituras/default.journal"); }
  void arrancarEn(const std::string& ruta) {
    auto r = Orquestador::New(db, ruta, {}, insertorGenerico, cfg);
    ASSERT_TRUE(r) << r.error().message();
    o = *r;
    o->Start();
  }

  static Entrada insertItem(const std::string& clave, int n = 1) {
    Entrada e;
    e.Empresa = "default";
    e.Clave = clave;
    e.Modulo = "pruebas";
    e.Accion = "create";
    e.Tabla = "items";
    e.Columnas = {"clave", "n"};
    e.Valores = {clave, n};
    return e;
  }
  static Entrada comando(const std::string& metodo, const std::string& clave) {
    Entrada e;
    e.Empresa = "default";
    e.Clave = clave;
    e.Modulo = "pruebas";
    e.Accion = "create";
    e.Tabla = "items";
    e.Metodo = metodo;
    e.Parametros = R"({"clave":")" + clave + R"("})";
    return e;
  }
  // Starts with a disk the test frees (UPDATE ctl SET lleno = 0): while it
  // is full, "prueba.segun_disco" fails with the disk's error and so does
  // the quarantine row of any refused command.
  void discoLleno() {
    RegistrarEjecutor("prueba.segun_disco", [](const Contexto&, db::Tx& tx, const Entrada& e) -> Result<std::int64_t> {
      ASSIGN_OR_RETURN(auto lleno, tx.scalar("SELECT lleno FROM ctl"));
      if (lleno && (*lleno).integer() == 1) return fail("database or disk is full", ErrorKind::DiscoLleno);
      return insertarDesdeParametros(tx, e);
    });
    ASSERT_TRUE(db->exec("CREATE TABLE IF NOT EXISTS ctl (lleno INTEGER)"));
    ASSERT_TRUE(db->exec("DELETE FROM ctl"));
    ASSERT_TRUE(db->exec("INSERT INTO ctl VALUES (1)"));
    arrancar();
    ASSERT_TRUE(db->exec("CREATE TRIGGER IF NOT EXISTS sin_sitio BEFORE INSERT ON orquestador_fallos "
                         "WHEN (SELECT lleno FROM ctl) = 1 BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));
  }
  std::int64_t contar(const std::string& sql, const db::Args& args = {}) {
    auto v = db->scalar(sql, args);
    EXPECT_TRUE(v) << v.error().message();
    return v && *v ? (*v)->integer() : -1;
  }

  db::test::TempDir tmp;
  db::DB db;
  Config cfg;
  std::shared_ptr<Orquestador> o;
};

// An executor that inserts the "clave" of its parameters into items.
Result<std::int64_t> insertarDesdeParametros(db::Tx& tx, const Entrada& e) {
  auto p = nlohmann::json::parse(e.Parametros);
  ASSIGN_OR_RETURN(auto r, tx.exec("INSERT INTO items (clave, n) VALUES (?, 1)", {p["clave"].get<std::string>()}));
  return r.lastInsertId;
}

TEST_F(Orq, RechazoDeValidacionYOrquestadorParadoNoEscribenEnElJournal) {
  arrancar();
  Entrada mala = insertItem("k");
  mala.Modulo = "";
  auto r = o->Submit({}, mala);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "orchestrator: la escritura necesita módulo (es lo que queda registrado)");
  EXPECT_EQ(fs::file_size(journal()), kTamCabecera);

  o->Stop();
  auto p = o->Submit({}, insertItem("k"));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "orchestrator: el orquestador está parado");
  EXPECT_EQ(fs::file_size(journal()), kTamCabecera);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM items"), 0);
}

TEST_F(Orq, LaMismaClaveContestaElPrimerResultadoYEscribeUnaVez) {
  RegistrarEjecutorConSalida("prueba.con_salida", [](const Contexto&, db::Tx& tx, const Entrada& e)
                                                     -> Result<SalidaEjecutor> {
    ASSIGN_OR_RETURN(auto id, insertarDesdeParametros(tx, e));
    return SalidaEjecutor{id, R"({"id":)" + std::to_string(id) + "}"};
  });
  RegistrarEjecutor("prueba.sin_salida", [](const Contexto&, db::Tx& tx, const Entrada& e) {
    return insertarDesdeParametros(tx, e);
  });
  arrancar();

  auto a = o->Submit({}, comando("prueba.con_salida", "dup"));
  auto b = o->Submit({}, comando("prueba.con_salida", "dup"));
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(a->Correlativo, 1u);
  EXPECT_EQ(b->Correlativo, 2u);  // its own number, the first one's answer
  EXPECT_EQ(b->RegistroID, a->RegistroID);
  EXPECT_EQ(b->Salida, a->Salida);
  EXPECT_EQ(a->Salida, R"({"id":1})");
  EXPECT_TRUE(b->Duplicado);  // answered as a repeat
  EXPECT_FALSE(a->Duplicado);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM items"), 1);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM orchestrator_escrituras"), 1);  // the duplicate leaves no write record

  // Output is stored only for executors that return one.
  auto c = o->Submit({}, comando("prueba.sin_salida", "otra"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Salida, "");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM orquestador_salidas"), 1);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM orquestador_salidas WHERE correlativo=1"), 1);

  // The write record carries what the command said about itself.
  auto fila = db->queryRow("SELECT clave, tabla, modulo, accion, registro_id, creada_en FROM orchestrator_escrituras "
                           "WHERE correlativo=3");
  ASSERT_TRUE(fila && *fila);
  EXPECT_EQ((**fila)["clave"].text(), "otra");
  EXPECT_EQ((**fila)["registro_id"].integer(), c->RegistroID);
  EXPECT_EQ((**fila)["creada_en"].text().size(), 19u);
}

TEST_F(Orq, CadaFormaDeClaveContestaLaRepeticionQueLeToca) {
  RegistrarEjecutor("prueba.forma_clave", [](const Contexto&, db::Tx& tx, const Entrada& e) {
    return insertarDesdeParametros(tx, e);
  });
  arrancar();
  auto enviar = [&](const std::string& clave) { return o->Submit({}, comando("prueba.forma_clave", clave)); };
  // A caller's key: the same body answers, another body is refused whole.
  auto a = enviar(claveConCuerpo("api:k1", "cuerpo-a"));
  auto b = enviar(claveConCuerpo("api:k1", "cuerpo-a"));
  auto c = enviar(claveConCuerpo("api:k1", "cuerpo-b"));
  ASSERT_TRUE(a && b) << (a ? b.error().message() : a.error().message());
  EXPECT_TRUE(b->Duplicado);
  EXPECT_EQ(b->RegistroID, a->RegistroID);
  ASSERT_FALSE(c);
  const Error* v = find(c.error(), ErrorKind::Validation);
  ASSERT_NE(v, nullptr) << c.error().message();
  EXPECT_EQ(v->status(), 422);
  EXPECT_EQ(v->message(), kClaveUsadaConOtroCuerpo);
  // Another key with the same body is another write.
  auto d = enviar(claveConCuerpo("api:k2", "cuerpo-a"));
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->Duplicado);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM items"), 2);

  // A retry key: a repeat within the window of the newest write stored
  // under it, judged by that row's stored time; after it, a new write.
  auto r1 = enviar(claveDeReintento("factura:x"));
  auto r2 = enviar(claveDeReintento("factura:x"));
  ASSERT_TRUE(r1 && r2);
  EXPECT_TRUE(r2->Duplicado);
  ASSERT_TRUE(db->exec("UPDATE orchestrator_claves SET creada_en = datetime(creada_en, '-121 seconds') "
                       "WHERE clave LIKE 'factura:x%'"));
  auto r3 = enviar(claveDeReintento("factura:x"));
  auto r4 = enviar(claveDeReintento("factura:x"));
  ASSERT_TRUE(r3 && r4);
  EXPECT_FALSE(r3->Duplicado);
  EXPECT_NE(r3->RegistroID, r1->RegistroID);
  EXPECT_TRUE(r4->Duplicado);
  EXPECT_EQ(r4->RegistroID, r3->RegistroID);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM orchestrator_claves WHERE clave LIKE 'factura:x#reintento:%'"), 2);

  // A row stored before keys carried their form, under the bare text: a
  // retry key of that text still meets it by its time.
  ASSERT_TRUE(db->exec("INSERT INTO orchestrator_claves (clave, correlativo, tabla, modulo, creada_en) "
                       "SELECT 'factura:vieja', correlativo, tabla, modulo, datetime('now', 'localtime', '-1 day') "
                       "FROM orchestrator_claves WHERE correlativo = 1"));
  auto vieja = enviar(claveDeReintento("factura:vieja"));
  ASSERT_TRUE(vieja);
  EXPECT_FALSE(vieja->Duplicado);
  // A plain key answers for good.
  auto p1 = enviar("pagina:unavez");
  ASSERT_TRUE(db->exec("UPDATE orchestrator_claves SET creada_en = '2001-01-01 00:00:00' WHERE clave = 'pagina:unavez'"));
  auto p2 = enviar("pagina:unavez");
  ASSERT_TRUE(p1 && p2);
  EXPECT_TRUE(p2->Duplicado);
}

TEST_F(Orq, UnOcupadoDentroDeUnInsertDelContratoSeReintentaYNoSeAparta) {
  // The contracts wrap a failed step as a refusal of their own; a busy
  // database inside keeps its kind through that wrap, so the writer tries
  // again instead of setting the command aside for good.
  static std::atomic<int> llamadas{0};
  llamadas = 0;
  RegistrarEjecutor("prueba.insert_ocupado", [](const Contexto&, db::Tx& tx, const Entrada& e) -> Result<std::int64_t> {
    if (++llamadas <= 2) {
      const Error ins("database is locked (5) (SQLITE_BUSY)", ErrorKind::Busy);
      return std::unexpected(rechazoPor(ins, "No se pudo guardar el renglón: ", 500));
    }
    return insertarDesdeParametros(tx, e);
  });
  arrancar();
  auto r = o->Submit({}, comando("prueba.insert_ocupado", "ocupado"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(llamadas.load(), 3);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM items"), 1);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM orquestador_fallos"), 0);
}

TEST_F(Orq, FalloTransitorioCuatroVecesYLuegoExitoSeAplicaUnaVez) {
  static std::atomic<int> llamadas{0};
  llamadas = 0;
  RegistrarEjecutor("prueba.ocupado4", [](const Contexto&, db::Tx& tx, const Entrada& e) -> Result<std::int64_t> {
    if (++llamadas <= 4) return fail("database is locked (5) (SQLITE_BUSY)", ErrorKind::Busy);
    return insertarDesdeParametros(tx, e);
  });
  arrancar();
  auto r = o->Submit({}, comando("prueba.ocupado4", "t"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(llamadas.load(), 5);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM items"), 1);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM orquestador_fallos"), 0);
}

TEST(Clasificacion, SoloLoOcupadoSeReintentaSeaCualSeaElTexto) {
  // Busy is the one kind worth another try, also under wrappers; every other
  // kind is permanent, even when its words speak of locks or timeouts.
  const ErrorKind kTodas[] = {ErrorKind::Generic,   ErrorKind::Validation, ErrorKind::PeriodoCerrado,
                              ErrorKind::UniqueViolation, ErrorKind::Integrity, ErrorKind::Busy,
                              ErrorKind::NotFound,  ErrorKind::Forbidden,  ErrorKind::Stopped,
                              ErrorKind::Io};
  for (ErrorKind k : kTodas) {
    for (const char* texto : {"database is locked (5) (SQLITE_BUSY)", "timeout del bloqueo de inventario", "sin más"}) {
      SCOPED_TRACE(fmt::format("kind {} «{}»", static_cast<int>(k), texto));
      const Error e(texto, k);
      const bool esperado = k == ErrorKind::Busy;
      EXPECT_EQ(esFalloTransitorio(e), esperado);
      EXPECT_EQ(esFalloTransitorio(e.wrapped("orchestrator: aplicando: ")), esperado);
    }
  }
  EXPECT_FALSE(esFalloTransitorio(Error()));
}

TEST_F(Orq, FallosQueSeApartanEnCuarentenaSinDetenerLosQueSiguen) {
  // Each row: an executor that fails its own way, the class and attempts of
  // its quarantine row, and what its submitter can still recognise.
  RegistrarEjecutor("prueba.rechazo409", [](const Contexto&, db::Tx& tx, const Entrada& e) -> Result<std::int64_t> {
    // Rows written before the refusal are rolled back with it.
    TRY_VOID(insertarDesdeParametros(tx, e));
    return std::unexpected(validationError("No hay existencia suficiente", 409));
  });
  RegistrarEjecutor("prueba.siempre_ocupado", [](const Contexto&, db::Tx&, const Entrada&) -> Result<std::int64_t> {
    return fail("database is locked", ErrorKind::Busy);
  });
  RegistrarEjecutor("prueba.bloque", [](const Contexto&, db::Tx&, const Entrada&) -> Result<std::int64_t> {
    // A refusal whose words sound like a lock or a timeout is still a refusal.
    return std::unexpected(validationError("el block de numeración fiscal está agotado: timeout del bloqueo", 409));
  });
  RegistrarEjecutor("prueba.lento", [](const Contexto& ctx, db::Tx&, const Entrada&) -> Result<std::int64_t> {
    std::this_thread::sleep_for(150ms);
    (void)ctx;
    return 1;
  });
  struct Caso {
    const char* metodo;
    const char* clase;
    int intentos;
    std::string error;  // the quarantine row's error text
    int status;         // of a wrapped validation error, 0 for none
  };
  const Caso casos[] = {
      {"prueba.rechazo409", "permanente", 1, "No hay existencia suficiente", 409},
      {"prueba.no_existe", "permanente", 1, "orchestrator: no hay ejecutor para el método \"prueba.no_existe\"", 0},
      {"prueba.siempre_ocupado", "transitorio", 5, "database is locked", 0},
      {"prueba.bloque", "permanente", 1, "el block de numeración fiscal está agotado: timeout del bloqueo", 409},
      {"prueba.lento", "transitorio", 5, "context deadline exceeded: venció el plazo de la espera", 0},
  };
  cfg.TimeoutAplicar = 100ms;
  arrancar();
  std::uint64_t siguiente = 1;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.metodo);
    const std::uint64_t n = siguiente;
    const auto antes = o->tamanoJournal();
    auto fallida = std::async(std::launch::async, [&] { return o->Submit({}, comando(c.metodo, c.metodo)); });
    // Commands submitted behind it still get applied.
    while (o->tamanoJournal() == antes) std::this_thread::sleep_for(1ms);
    auto detras = o->Submit({}, insertItem(std::string("detras-") + c.metodo));
    siguiente += 2;
    auto r = fallida.get();
    ASSERT_FALSE(r);
    // Only a transient failure that ran out of tries says how many it had.
    EXPECT_EQ(r.error().message(),
              c.intentos > 1 ? fmt::format("orchestrator: la escritura {} no se pudo aplicar tras 5 intentos: {}", n, c.error)
                             : fmt::format("orchestrator: la escritura {} no se pudo aplicar: {}", n, c.error));
    const Error* v = find(r.error(), ErrorKind::Validation);
    EXPECT_EQ(v ? v->status() : 0, c.status);
    if (v) {
      EXPECT_EQ(v->message(), c.error);
    }
    ASSERT_TRUE(detras) << detras.error().message();

    auto fila = db->queryRow("SELECT clase, intentos, error, entrada, clave FROM orquestador_fallos WHERE correlativo=?",
                             {static_cast<std::int64_t>(n)});
    ASSERT_TRUE(fila && *fila);
    EXPECT_EQ((**fila)["clase"].text(), c.clase);
    EXPECT_EQ((**fila)["intentos"].integer(), c.intentos);
    EXPECT_EQ((**fila)["error"].text(), c.error);
    EXPECT_NE((**fila)["entrada"].text().find(std::string("\"mt\":\"") + c.metodo + "\""), std::string::npos);
  }
  // Nothing of a command set aside remains but its quarantine row.
  EXPECT_EQ(contar("SELECT COUNT(*) FROM items WHERE clave LIKE 'prueba.%'"), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM orchestrator_claves WHERE clave LIKE 'prueba.%'"), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM items WHERE clave LIKE 'detras-%'"), 5);
}

TEST_F(Orq, UnRechazoQueNoSePuedeApartarSeContestaAunqueSuRemitenteLoAplique) {
  // A full disk refuses the command and also its quarantine row. Its
  // submitter must still be told at once, whichever thread applied it: the
  // writer, or the submitter itself (the usual winner when the machine is
  // busy and the writer wakes late). Busy threads make the second likely.
  RegistrarEjecutor("prueba.disco_lleno", [](const Contexto&, db::Tx&, const Entrada&) -> Result<std::int64_t> {
    return fail("database or disk is full", ErrorKind::DiscoLleno);
  });
  ASSERT_TRUE(db->exec("CREATE TABLE ctl (lleno INTEGER)"));
  ASSERT_TRUE(db->exec("INSERT INTO ctl VALUES (0)"));
  arrancar();
  ASSERT_TRUE(db->exec("CREATE TRIGGER sin_sitio BEFORE INSERT ON orquestador_fallos "
                       "WHEN (SELECT lleno FROM ctl) = 1 BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));
  std::atomic<bool> fin{false};
  std::vector<std::thread> carga;
  for (unsigned i = 0; i < 2 * std::max(2u, std::thread::hardware_concurrency()); ++i)
    carga.emplace_back([&] {
      while (!fin) {
      }
    });
  int sinRespuesta = 0;
  for (int i = 0; i < 40 && sinRespuesta == 0; ++i) {
    ASSERT_TRUE(db->exec("UPDATE ctl SET lleno = 1"));
    auto r = std::async(std::launch::async,
                        [&, i] { return o->Submit({}, comando("prueba.disco_lleno", "lleno-" + std::to_string(i))); });
    if (r.wait_for(3s) != std::future_status::ready) ++sinRespuesta;
    // The disk frees: the refusal is set aside, and nothing is applied.
    ASSERT_TRUE(db->exec("UPDATE ctl SET lleno = 0"));
    auto res = r.get();
    ASSERT_FALSE(res);
    EXPECT_TRUE(is(res.error(), ErrorKind::DiscoLleno)) << res.error().message();
    const std::string clave = "lleno-" + std::to_string(i);
    for (int espera = 0; espera < 5000 && contar("SELECT COUNT(*) FROM orquestador_fallos WHERE clave=?", {clave}) == 0;
         ++espera)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(contar("SELECT COUNT(*) FROM orquestador_fallos WHERE clave=?", {clave}), 1);
  }
  fin = true;
  for (auto& t : carga) t.join();
  EXPECT_EQ(sinRespuesta, 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM orchestrator_claves WHERE clave LIKE 'lleno-%'"), 0);
}

TEST_F(Orq, UnRechazoSinFilaDeCuarentenaNoSeAplicaAlReiniciar) {
  // The disk is full: the command is refused and so is its quarantine row.
  // The server stops before the disk frees. At the next start the disk has
  // room and the command would now succeed; its submitter was told it was
  // not saved, so it must stay unsaved.
  discoLleno();
  auto r = o->Submit({}, comando("prueba.segun_disco", "rechazada"));
  ASSERT_FALSE(r);
  o->Stop();
  o.reset();
  ASSERT_TRUE(db->exec("UPDATE ctl SET lleno = 0"));
  arrancar();
  EXPECT_EQ(o->recuperadas(), 0u);
  // Later commands still get new numbers and are applied.
  auto despues = o->Submit({}, comando("prueba.segun_disco", "despues"));
  ASSERT_TRUE(despues) << despues.error().message();
  EXPECT_EQ(despues->Correlativo, 2u);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM items WHERE clave='rechazada'"), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM items WHERE clave='despues'"), 1);
}

TEST_F(Orq, MientrasElDiscoNoEscribeCadaOrdenNuevaSeRechazaAlInstanteSinJournal) {
  // The disk refuses a command and its quarantine row: the writer cannot
  // write. Every command after it is refused at once with the disk's error,
  // before it is journalled (no number used, no key), and the first one
  // after the disk frees is applied at once, as is a refused one sent again.
  discoLleno();
  auto primera = o->Submit({}, comando("prueba.segun_disco", "primera"));
  ASSERT_FALSE(primera);
  EXPECT_TRUE(is(primera.error(), ErrorKind::DiscoLleno));
  const auto tam = o->tamanoJournal();
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = o->Submit({}, comando("prueba.segun_disco", "nueva-" + std::to_string(i)));
    ASSERT_FALSE(r);
    EXPECT_TRUE(is(r.error(), ErrorKind::DiscoLleno)) << r.error().message();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(o->tamanoJournal(), tam) << "nada se escribió en el journal";
  }
  ASSERT_TRUE(db->exec("UPDATE ctl SET lleno = 0"));
  auto despues = o->Submit({}, comando("prueba.segun_disco", "despues"));
  ASSERT_TRUE(despues) << despues.error().message();
  EXPECT_EQ(despues->Correlativo, 2u) << "los rechazos no gastaron números";
  auto otraVez = o->Submit({}, comando("prueba.segun_disco", "nueva-0"));
  ASSERT_TRUE(otraVez) << otraVez.error().message();
  EXPECT_EQ(contar("SELECT COUNT(*) FROM items WHERE clave IN ('despues', 'nueva-0')"), 2);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM items WHERE clave = 'primera' OR clave LIKE 'nueva-%' AND clave <> 'nueva-0'"),
            0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM orquestador_fallos WHERE clave = 'primera'"), 1);
}

TEST_F(Orq, RemitentesConcurrentesSeAplicanUnaVezEnOrdenDeNumero) {
  // Concurrent submitters share journal flushes; every command must still
  // get its own number and be applied once, in number order.
  arrancar();
  constexpr int kHilos = 16, kPorHilo = 25;
  std::vector<std::future<std::vector<std::pair<std::uint64_t, std::string>>>> hilos;
  for (int h = 0; h < kHilos; ++h)
    hilos.push_back(std::async(std::launch::async, [&, h] {
      std::vector<std::pair<std::uint64_t, std::string>> out;
      for (int i = 0; i < kPorHilo; ++i) {
        const std::string clave = fmt::format("h{}-{}", h, i);
        auto r = o->Submit({}, insertItem(clave));
        EXPECT_TRUE(r) << r.error().message();
        if (r) out.emplace_back(r->Correlativo, clave);
      }
      return out;
    }));
  std::map<std::uint64_t, std::string> porNumero;
  for (auto& h : hilos)
    for (auto& [n, clave] : h.get()) EXPECT_TRUE(porNumero.emplace(n, clave).second) << "número repetido " << n;
  ASSERT_EQ(porNumero.size(), std::size_t{kHilos * kPorHilo});
  auto filas = db->query("SELECT clave FROM items ORDER BY id");
  ASSERT_TRUE(filas);
  std::vector<std::string> aplicadas, esperadas;
  for (const auto& f : *filas) aplicadas.push_back(f[0].text());
  for (const auto& [n, clave] : porNumero) esperadas.push_back(clave);
  EXPECT_EQ(aplicadas, esperadas);
}

// A disk whose flushes take 20 ms while set, for the test below: every
// fdatasync of this program goes through here.
std::atomic<bool> discoLento{false};

}  // namespace
}  // namespace kovra::orchestrator

extern "C" int fdatasync(int fd) {
  using Fn = int (*)(int);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fdatasync"));
  if (kovra::orchestrator::discoLento) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return real(fd);
}

namespace kovra::orchestrator {
namespace {

TEST_F(Orq, QuienesEsperanAlEscritorCompartenUnaSincronizacionYNingunoSeContestaAntes) {
  // The writer is busy (each command takes a millisecond) and the
  // submitters arrive spread out, as requests do after their parsing: the
  // records written meanwhile must share the flush of the group they are
  // applied in, and no answer may come before its record is durable, also
  // when the disk's flush takes longer than applying the group.
  RegistrarEjecutor("prueba.lenta", [](const Contexto&, db::Tx& tx, const Entrada& e) -> Result<std::int64_t> {
    std::this_thread::sleep_for(1ms);
    return insertarDesdeParametros(tx, e);
  });
  arrancar();
  for (const bool lento : {false, true}) {
  SCOPED_TRACE(lento ? "disco lento" : "disco rápido");
  discoLento = lento;
  constexpr int kHilos = 16, kPorHilo = 12;
  const std::uint64_t antes = o->sincronizacionesJournal();
  std::atomic<int> contestadasSinJournal{0};
  std::vector<std::thread> hilos;
  for (int h = 0; h < kHilos; ++h)
    hilos.emplace_back([&, h] {
      for (int i = 0; i < kPorHilo; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(150 * ((h + i) % 8)));
        auto r = o->Submit({}, comando("prueba.lenta", fmt::format("{}h{}-{}", lento ? "l" : "r", h, i)));
        EXPECT_TRUE(r) << r.error().message();
        if (r && !o->durableEnJournal(r->Correlativo)) ++contestadasSinJournal;
      }
    });
  for (auto& t : hilos) t.join();
  EXPECT_EQ(contestadasSinJournal.load(), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM items WHERE clave LIKE ?", {lento ? "l%" : "r%"}), kHilos * kPorHilo);
  const std::uint64_t syncs = o->sincronizacionesJournal() - antes;
  // One flush per group, about: a quarter of the commands is far above it
  // and far below one flush per arrival.
  EXPECT_LE(syncs, std::uint64_t{kHilos * kPorHilo / 4}) << syncs << " sincronizaciones";
  }
  discoLento = false;
}

TEST_F(Orq, LoQueQuedaTrasQuienAplicaLaSuyaVuelveAlEscritorSinEsperarSuTic) {
  // A submitter applies its own command (the writer idle); another arrives
  // meanwhile and queues behind it. The writer does not wait for the applier
  // while the first applies: the first hands the queue back as it lets go.
  // With the writer's idle tick an hour long, a lost hand-back would leave
  // the second waiting for that hour.
  cfg.EsperaInactiva = std::chrono::hours(1);
  static std::atomic<bool> soltar{false};
  static std::atomic<bool> dentro{false};
  soltar = false;
  dentro = false;
  RegistrarEjecutor("prueba.retenida", [](const Contexto&, db::Tx& tx, const Entrada& e) -> Result<std::int64_t> {
    if (e.Clave.starts_with("primera")) {
      dentro = true;
      while (!soltar) std::this_thread::sleep_for(1ms);
    }
    return insertarDesdeParametros(tx, e);
  });
  arrancar();
  for (int ronda = 0; ronda < 3; ++ronda) {
    SCOPED_TRACE(ronda);
    soltar = false;
    dentro = false;
    ASSERT_TRUE(db->exec("DELETE FROM items"));
    std::this_thread::sleep_for(20ms);  // the writer asleep, the applier free
    auto primera = std::async(std::launch::async, [&] {
      return o->Submit({}, comando("prueba.retenida", fmt::format("primera{}", ronda)));
    });
    while (!dentro) std::this_thread::sleep_for(1ms);
    auto segunda = std::async(std::launch::async, [&] {
      return o->Submit({}, comando("prueba.retenida", fmt::format("segunda{}", ronda)));
    });
    std::this_thread::sleep_for(30ms);  // queued behind, the writer woken and back asleep
    soltar = true;
    ASSERT_EQ(primera.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(segunda.wait_for(5s), std::future_status::ready) << "la segunda esperó al tic del escritor";
    auto r1 = primera.get();
    auto r2 = segunda.get();
    ASSERT_TRUE(r1) << r1.error().message();
    ASSERT_TRUE(r2) << r2.error().message();
    EXPECT_LT(r1->Correlativo, r2->Correlativo);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM items"), 2);
  }
}

TEST_F(Orq, QuienDejaDeEsperarAntesDelGrupoSabeSiSuOrdenQuedoEnElJournal) {
  // The writer is inside a long command when a submitter's time runs out:
  // its record, still waiting for the flush of the next group, is flushed
  // before it is answered, so "accepted" (and with it the request's audit
  // row) is settled, and the command is applied once later.
  RegistrarEjecutor("prueba.larga", [](const Contexto&, db::Tx& tx, const Entrada& e) -> Result<std::int64_t> {
    std::this_thread::sleep_for(300ms);
    return insertarDesdeParametros(tx, e);
  });
  arrancar();
  auto larga = std::async(std::launch::async, [&] { return o->Submit({}, comando("prueba.larga", "larga")); });
  std::this_thread::sleep_for(50ms);
  bool enJournal = false;
  auto corta = o->Submit(Contexto::conPlazo(20ms), insertItem("corta"), &enJournal);
  ASSERT_FALSE(corta);
  EXPECT_TRUE(enJournal);
  ASSERT_TRUE(larga.get());
  for (int i = 0; i < 200 && contar("SELECT COUNT(*) FROM items WHERE clave = 'corta'") == 0; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM items WHERE clave = 'corta'"), 1);
}

TEST_F(Orq, ReinicioRecuperaLoPendienteEnOrdenYNoReusaNumeros) {
  // Built but not started: submits are journalled and their waits time out.
  auto r = construir();
  ASSERT_TRUE(r);
  o = *r;
  for (int i = 1; i <= 3; ++i) {
    auto s = o->Submit(Contexto::conPlazo(5ms), insertItem("pend-" + std::to_string(i), i));
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find("deadline"), std::string::npos);
  }
  o->Stop();

  testing::internal::CaptureStdout();
  arrancar();
  const std::string salida = testing::internal::GetCapturedStdout();
  EXPECT_NE(salida.find("orchestrator: recuperadas 3 escrituras sin aplicar (hasta el correlativo 3)\n"),
            std::string::npos)
      << salida;
  auto nuevo = o->Submit({}, insertItem("nuevo", 4));
  ASSERT_TRUE(nuevo);
  EXPECT_EQ(nuevo->Correlativo, 4u);
  // Applied in number order, before the new one.
  auto filas = db->query("SELECT clave FROM items ORDER BY id");
  ASSERT_TRUE(filas);
  std::vector<std::string> orden;
  for (const auto& f : *filas) orden.push_back(f[0].text());
  EXPECT_EQ(orden, (std::vector<std::string>{"pend-1", "pend-2", "pend-3", "nuevo"}));
  // A late retry of a timed-out submit answers with that application.
  auto otra = o->Submit({}, insertItem("pend-2"));
  ASSERT_TRUE(otra);
  EXPECT_EQ(otra->RegistroID, 2);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM items"), 4);
}

// A journal belongs to the database it was written for. Beside a database
// that is not its own, one put back from an archive, or one older than what
// the journal records the database had, its commands are none of them
// applied: the file is kept aside under another name, named in the log and
// in orquestador_apartados, and numbering goes on above its last number. A
// journal written before journals named their database replays once, as
// it always did, and is then bound to it.
TEST_F(Orq, UnJournalQueNoEsDeEstaBaseSeApartaSinAplicarNinguna) {
  struct Caso {
    const char* nombre;
    bool otraBase = false, desdeRespaldo = false, sinVincular = false;
    std::uint64_t marca = 0;
    const char* motivo;  // empty: applied as it always was
    bool versionUno = false;
  };
  const Caso casos[] = {
      {"de otra empresa", true, false, false, 0, "es de otra base de datos", false},
      {"base restaurada desde un respaldo", false, true, false, 0, "se restauró desde un respaldo", false},
      {"base más antigua que su diario", false, false, false, 5,
       "tiene órdenes hasta la 0 y el diario registra que ya tenía hasta la 5", false},
      {"diario de antes de nombrar su base", false, false, true, 0, "", false},
      {"diario de la primera versión, de 32 bytes de cabecera", false, false, true, 0, "", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    db::test::TempDir otro;
    auto d = db::OpenSQLite(otro.file("empresa.sqlite3"));
    ASSERT_TRUE(d);
    db = *d;
    ASSERT_TRUE(db->exec("CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, clave TEXT, n INTEGER)"));
    ASSERT_TRUE(crearEsquema(*db));
    auto propia = identidadDeLaBase(*db);
    ASSERT_TRUE(propia) << propia.error().message();
    if (c.desdeRespaldo) {
      ASSERT_TRUE(db->exec(fmt::format("PRAGMA user_version = {}", db::kMarcaCopiaDeRespaldo)));
    }
    const std::string ruta = otro.file("escrituras/default.journal");
    {
      auto j = abrirJournal(ruta, {});
      ASSERT_TRUE(j);
      IdentidadBase ajena = *propia;
      ajena[0] ^= 0xff;
      if (!c.sinVincular) {
        ASSERT_TRUE((*j)->vincular(c.otraBase ? ajena : *propia, c.marca, 0, {}));
      }
      for (std::uint64_t n = c.marca + 1; n <= c.marca + 2; ++n) {
        Registro r;
        r.entrada = insertItem("ajena-" + std::to_string(n));
        r.entrada.Correlativo = n;
        r.creadaEn = "2026-01-01 00:00:00";
        ASSERT_TRUE((*j)->anadir(r));
      }
    }
    if (c.versionUno) {
      // The same records behind the first version's header.
      std::ifstream f(ruta, std::ios::binary);
      std::string b{std::istreambuf_iterator<char>(f), {}};
      f.close();
      b[8] = 1;
      b.erase(kTamCabeceraV1, kTamCabecera - kTamCabeceraV1);
      std::ofstream(ruta, std::ios::binary | std::ios::trunc) << b;
    }
    testing::internal::CaptureStderr();  // the log, with no log file open
    auto r = Orquestador::New(db, ruta, {}, insertorGenerico, cfg);
    const std::string salida = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error().message();
    o = *r;
    o->Start();
    auto nuevo = o->Submit({}, insertItem("nueva"));
    ASSERT_TRUE(nuevo) << nuevo.error().message();
    EXPECT_EQ(nuevo->Correlativo, c.marca + 3);
    std::vector<fs::path> apartados;
    for (const auto& e : fs::directory_iterator(otro.file("escrituras")))
      if (e.path().filename().string().starts_with("default.journal.apartado-")) apartados.push_back(e.path());
    if (*c.motivo == '\0') {
      EXPECT_EQ(contar("SELECT COUNT(*) FROM items"), 3);
      EXPECT_TRUE(apartados.empty());
    } else {
      EXPECT_EQ(contar("SELECT COUNT(*) FROM items WHERE clave LIKE 'ajena-%'"), 0);
      EXPECT_EQ(contar("SELECT COUNT(*) FROM items"), 1);
      ASSERT_EQ(apartados.size(), 1u);
      EXPECT_NE(salida.find("diario de escrituras apartado sin aplicar ninguna de sus órdenes: " +
                            apartados[0].filename().string()),
                std::string::npos)
          << salida;
      auto lista = journalsApartados(*db);
      ASSERT_TRUE(lista);
      ASSERT_EQ(lista->size(), 1u);
      EXPECT_EQ((*lista)[0].archivo, apartados[0].string());
      EXPECT_NE((*lista)[0].motivo.find(c.motivo), std::string::npos) << (*lista)[0].motivo;
      EXPECT_EQ((*lista)[0].ultimo, c.marca + 2);
      // Kept as it was: its records are still readable there.
      auto guardado = abrirJournal(apartados[0].string(), {});
      ASSERT_TRUE(guardado);
      EXPECT_EQ((*guardado)->leerPendientes()->size(), 2u);
    }
    EXPECT_EQ(contar("PRAGMA user_version"), 0);
    o->Stop();
    o.reset();
    // Bound to this database now: a second start applies nothing more and
    // sets nothing else aside.
    auto j = abrirJournal(ruta, {});
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)->identidad(), *propia);
    (void)(*j)->cerrar();
    arrancarEn(ruta);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM orquestador_apartados"), *c.motivo == '\0' ? 0 : 1);
    o->Stop();
    o.reset();
  }
}

// The submitting request's audit row rides in the journal: a command applied
// only after a restart still writes it, once, ahead of its own rows; a
// resent command that writes nothing else still writes its request's row.
TEST_F(Orq, LaFilaDeLaPeticionViajaEnElJournalYSeEscribeUnaVez) {
  ASSERT_TRUE(db->exec("CREATE TABLE peticiones (id INTEGER PRIMARY KEY AUTOINCREMENT, usuario TEXT, creada TEXT,"
                       " items_antes INTEGER)"));
  struct Quitar {
    ~Quitar() { setRequestAuditWriter(nullptr); }
  } quitar;
  setRequestAuditWriter([](db::Tx& tx, const AuditoriaPeticion& p) -> Result<std::int64_t> {
    ASSIGN_OR_RETURN(auto er, tx.exec("INSERT INTO peticiones (usuario, creada, items_antes) VALUES (?, ?, "
                                      "(SELECT COUNT(*) FROM items))",
                                      {p.Usuario, p.CreadaEn}));
    return er.lastInsertId;
  });
  auto conPeticion = [](Entrada e, const char* usuario) {
    e.Peticion = {usuario, "10.0.0.5", "create", "pruebas", "/items/save", "2026-01-02 03:04:05"};
    return e;
  };
  auto r = construir();
  ASSERT_TRUE(r);
  o = *r;
  ASSERT_FALSE(o->Submit(Contexto::conPlazo(5ms), conPeticion(insertItem("p-1", 1), "ana")));
  o->Stop();
  EXPECT_EQ(contar("SELECT COUNT(*) FROM peticiones"), 0);
  arrancar();
  ASSERT_TRUE(o->Submit({}, conPeticion(insertItem("p-2", 2), "luis")));
  ASSERT_TRUE(o->Submit({}, conPeticion(insertItem("p-2", 2), "eva")));
  auto filas = db->query("SELECT usuario || ' ' || creada || ' ' || items_antes FROM peticiones ORDER BY id");
  ASSERT_TRUE(filas);
  std::vector<std::string> vistas;
  for (const auto& f : *filas) vistas.push_back(f[0].text());
  EXPECT_EQ(vistas, (std::vector<std::string>{"ana 2026-01-02 03:04:05 0", "luis 2026-01-02 03:04:05 1",
                                              "eva 2026-01-02 03:04:05 2"}));
  EXPECT_EQ(contar("SELECT COUNT(*) FROM items"), 2);
}

TEST_F(Orq, UnFalloDentroDeUnLoteNoDejaNadaAMediasNiDuplicaLosDemas) {
  // Commands waiting together are applied in one transaction; one that
  // fails there is rolled back alone and set aside with nothing of it left,
  // the others applied once each, in number order, also after a restart. A
  // key repeated inside the batch is answered with the first application.
  RegistrarEjecutor("prueba.inserta", [](const Contexto&, db::Tx& tx, const Entrada& e) -> Result<std::int64_t> {
    return insertarDesdeParametros(tx, e);
  });
  RegistrarEjecutor("prueba.rechazo_lote", [](const Contexto&, db::Tx& tx, const Entrada& e) -> Result<std::int64_t> {
    TRY_VOID(insertarDesdeParametros(tx, e));
    return std::unexpected(validationError("No hay existencia suficiente", 409));
  });
  auto r = construir();
  ASSERT_TRUE(r);
  o = *r;
  const std::vector<Entrada> cola = {comando("prueba.inserta", "a"), comando("prueba.inserta", "b"),
                                     comando("prueba.rechazo_lote", "x"), comando("prueba.inserta", "c"),
                                     comando("prueba.inserta", "b"), comando("prueba.inserta", "d")};
  for (const auto& e : cola) ASSERT_FALSE(o->Submit(Contexto::conPlazo(5ms), e));
  o->Stop();
  arrancar();
  auto ultimo = o->Submit({}, comando("prueba.inserta", "e"));
  ASSERT_TRUE(ultimo) << ultimo.error().message();
  EXPECT_EQ(ultimo->Correlativo, 7u);
  auto filas = db->query("SELECT clave FROM items ORDER BY id");
  ASSERT_TRUE(filas);
  std::vector<std::string> orden;
  for (const auto& f : *filas) orden.push_back(f[0].text());
  EXPECT_EQ(orden, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(contar("SELECT COUNT(*) FROM orchestrator_escrituras"), 5);
  EXPECT_EQ(contar("SELECT correlativo FROM orquestador_fallos"), 3);
  // The repeated key answers with the first application of "b".
  auto repetida = o->Submit({}, comando("prueba.inserta", "b"));
  ASSERT_TRUE(repetida);
  EXPECT_EQ(repetida->RegistroID, 2);
}

// Commands queued while the writer is not running yet, one submitter each
// and in this order; the writer then finds them all waiting and applies
// them as one group. The futures hold each submitter's answer.
std::vector<std::future<Result<Resultado>>> encolarGrupo(Orquestador& o, const std::vector<Entrada>& grupo) {
  std::vector<std::future<Result<Resultado>>> out;
  for (const auto& e : grupo) {
    const auto antes = o.tamanoJournal();
    out.push_back(std::async(std::launch::async, [&o, e] { return o.Submit({}, e); }));
    while (o.tamanoJournal() == antes) std::this_thread::sleep_for(1ms);
  }
  return out;
}

TEST_F(Orq, EnUnGrupoLaOrdenRechazadaSeDeshaceSolaSinGastarNumero) {
  // Each command takes the next number of a gap-free series, as a fiscal
  // document does; a refused one took its number before refusing. In the
  // group it rolls back alone (its number with it) and is answered alone;
  // the others commit together, keep consecutive numbers and are applied
  // once: nobody's work is done twice.
  static std::atomic<int> llamadas{0};
  llamadas = 0;
  auto numerar = [](db::Tx& tx, const Entrada& e, bool rechazar) -> Result<std::int64_t> {
    ++llamadas;
    TRY_VOID(tx.exec("UPDATE serie SET ultimo = ultimo + 1"));
    ASSIGN_OR_RETURN(auto n, tx.scalar("SELECT ultimo FROM serie"));
    auto p = nlohmann::json::parse(e.Parametros);
    ASSIGN_OR_RETURN(auto r, tx.exec("INSERT INTO items (clave, n) VALUES (?, ?)",
                                     {p["clave"].get<std::string>(), n->integer()}));
    if (rechazar) return std::unexpected(validationError("No hay existencia suficiente", 409));
    return r.lastInsertId;
  };
  RegistrarEjecutor("prueba.numera", [numerar](const Contexto&, db::Tx& tx, const Entrada& e) {
    return numerar(tx, e, false);
  });
  RegistrarEjecutor("prueba.numera_y_rechaza", [numerar](const Contexto&, db::Tx& tx, const Entrada& e) {
    return numerar(tx, e, true);
  });
  ASSERT_TRUE(db->exec("CREATE TABLE serie (ultimo INTEGER)"));
  ASSERT_TRUE(db->exec("INSERT INTO serie VALUES (0)"));
  auto r = construir();
  ASSERT_TRUE(r) << r.error().message();
  o = *r;
  auto respuestas = encolarGrupo(*o, {comando("prueba.numera", "a"), comando("prueba.numera", "b"),
                                      comando("prueba.numera_y_rechaza", "x"), comando("prueba.numera", "c"),
                                      comando("prueba.numera_y_rechaza", "y"), comando("prueba.numera", "d")});
  o->Start();
  std::vector<std::string> contestadas;
  for (auto& f : respuestas) {
    auto res = f.get();
    contestadas.push_back(res ? "aplicada" : res.error().message());
  }
  const std::string rechazo = "orchestrator: la escritura {} no se pudo aplicar: No hay existencia suficiente";
  EXPECT_EQ(contestadas, (std::vector<std::string>{"aplicada", "aplicada", fmt::format(fmt::runtime(rechazo), 3),
                                                   "aplicada", fmt::format(fmt::runtime(rechazo), 5), "aplicada"}));
  EXPECT_EQ(llamadas.load(), 6);
  auto filas = db->query("SELECT clave, n FROM items ORDER BY id");
  ASSERT_TRUE(filas);
  std::vector<std::string> numeradas;
  for (const auto& f : *filas) numeradas.push_back(f[0].text() + f[1].text());
  EXPECT_EQ(numeradas, (std::vector<std::string>{"a1", "b2", "c3", "d4"}));
  EXPECT_EQ(contar("SELECT ultimo FROM serie"), 4);
  auto apartadas = db->scalar("SELECT group_concat(correlativo) FROM (SELECT correlativo FROM orquestador_fallos "
                              "ORDER BY correlativo)");
  ASSERT_TRUE(apartadas && *apartadas);
  EXPECT_EQ((*apartadas)->text(), "3,5");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM orchestrator_escrituras"), 4);
}

TEST_F(Orq, UnCommitDeGrupoFallidoNoConfirmaANinguna) {
  // The group's commit fails (a deferred check, as a disk that refuses the
  // commit would): no command is answered as applied by it. Each is then
  // applied alone, so a command that only fails at commit refuses only
  // itself; when every one fails at its commit, every one is answered as
  // failed and nothing of any is stored.
  RegistrarEjecutor("prueba.inserta", [](const Contexto&, db::Tx& tx, const Entrada& e) -> Result<std::int64_t> {
    return insertarDesdeParametros(tx, e);
  });
  RegistrarEjecutor("prueba.huerfana", [](const Contexto&, db::Tx& tx, const Entrada& e) -> Result<std::int64_t> {
    TRY_VOID(tx.exec("INSERT INTO hija (padre) VALUES (999)"));
    return insertarDesdeParametros(tx, e);
  });
  ASSERT_TRUE(db->exec("CREATE TABLE padre (id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(db->exec("CREATE TABLE hija (padre INTEGER REFERENCES padre(id) DEFERRABLE INITIALLY DEFERRED)"));
  struct Caso {
    std::vector<std::string> metodos;
    std::vector<bool> aplicadas;
  };
  const Caso casos[] = {
      {{"prueba.inserta", "prueba.huerfana", "prueba.inserta"}, {true, false, true}},
      {{"prueba.huerfana", "prueba.huerfana", "prueba.huerfana"}, {false, false, false}},
  };
  int k = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(k);
    if (o) o->Stop();
    auto r = construir();
    ASSERT_TRUE(r) << r.error().message();
    o = *r;
    std::vector<Entrada> grupo;
    std::vector<std::string> claves;
    for (const auto& m : c.metodos) {
      claves.push_back(fmt::format("k{}-{}", k, grupo.size()));
      grupo.push_back(comando(m, claves.back()));
    }
    auto respuestas = encolarGrupo(*o, grupo);
    o->Start();
    for (std::size_t i = 0; i < respuestas.size(); ++i) {
      auto res = respuestas[i].get();
      EXPECT_EQ(res.has_value(), c.aplicadas[i]) << i << (res ? "" : ": " + res.error().message());
      if (!res) {
        EXPECT_NE(res.error().message().find("FOREIGN KEY constraint failed"), std::string::npos);
      }
      EXPECT_EQ(contar("SELECT COUNT(*) FROM items WHERE clave = ?", {claves[i]}), c.aplicadas[i] ? 1 : 0);
      EXPECT_EQ(contar("SELECT COUNT(*) FROM orchestrator_claves WHERE clave = ?", {claves[i]}),
                c.aplicadas[i] ? 1 : 0);
    }
    ++k;
  }
  EXPECT_EQ(contar("SELECT COUNT(*) FROM hija"), 0);
}

TEST_F(Orq, JournalPerdidoNoHaceQueUnNumeroNuevoSeaContestadoConUnoViejo) {
  RegistrarEjecutor("prueba.rechazo", [](const Contexto&, db::Tx&, const Entrada&) -> Result<std::int64_t> {
    return std::unexpected(validationError("no", 400));
  });
  arrancar();
  ASSERT_TRUE(o->Submit({}, insertItem("a")));
  ASSERT_TRUE(o->Submit({}, insertItem("b")));
  ASSERT_FALSE(o->Submit({}, comando("prueba.rechazo", "c")));  // number 3, quarantined
  o->Stop();
  fs::remove(journal());

  arrancar();
  auto r = o->Submit({}, insertItem("d"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Correlativo, 4u);
  EXPECT_EQ(r->RegistroID, 3);  // the row of "d", not of an earlier command
  EXPECT_EQ(contar("SELECT COUNT(*) FROM items WHERE clave='d'"), 1);
}

TEST_F(Orq, ElJournalQuedaEnSuCabeceraTrasLaPausaInactiva) {
  cfg.PausaParaLimpiar = 100ms;
  arrancar();
  ASSERT_TRUE(o->Submit({}, insertItem("a")));
  EXPECT_GT(fs::file_size(journal()), kTamCabecera);
  const auto limite = std::chrono::steady_clock::now() + 5s;
  while (fs::file_size(journal()) != kTamCabecera && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(fs::file_size(journal()), kTamCabecera);
  // The kept number goes on.
  auto b = o->Submit({}, insertItem("b"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Correlativo, 2u);
}

TEST_F(Orq, BajoCargaSinPausaElJournalSeCompactaYNadaSePierdeNiDuplica) {
  // Never idle long enough for the quiet-period compaction: the size alone
  // must keep the journal small, and a restart finds nothing to redo.
  cfg.PausaParaLimpiar = std::chrono::hours(1);
  cfg.CompactarDesde = 2048;
  arrancar();
  constexpr int kHilos = 8, kPorHilo = 50;
  std::atomic<std::uintmax_t> mayor{0};
  std::vector<std::future<void>> hilos;
  for (int h = 0; h < kHilos; ++h)
    hilos.push_back(std::async(std::launch::async, [&, h] {
      for (int i = 0; i < kPorHilo; ++i) {
        auto r = o->Submit({}, insertItem(fmt::format("h{}-{}", h, i)));
        EXPECT_TRUE(r) << r.error().message();
        std::uintmax_t t = o->tamanoJournal(), m = mayor;
        while (t > m && !mayor.compare_exchange_weak(m, t)) {
        }
      }
    }));
  for (auto& h : hilos) h.get();
  // Uncompacted, 400 records take some 100 KiB.
  EXPECT_LT(mayor.load(), 16u * 1024);
  o->Stop();
  o.reset();
  arrancar();
  EXPECT_EQ(o->recuperadas(), 0u);
  auto r = o->Submit({}, insertItem("despues"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Correlativo, std::uint64_t{kHilos * kPorHilo + 1});
  EXPECT_EQ(contar("SELECT COUNT(*) FROM items"), kHilos * kPorHilo + 1);
  EXPECT_EQ(contar("SELECT COUNT(DISTINCT clave) FROM items"), kHilos * kPorHilo + 1);
}

TEST_F(Orq, ColaLlenaConContextoCanceladoNoEscribeNada) {
  cfg.MaxPending = 1;
  auto r = construir();
  ASSERT_TRUE(r);
  o = *r;  // not started: the first command stays queued
  ASSERT_FALSE(o->Submit(Contexto::conPlazo(1ms), insertItem("a")));
  const auto tam = fs::file_size(journal());
  std::stop_source cancelar;
  auto espera = std::async(std::launch::async, [&] {
    return o->Submit(Contexto{std::nullopt, cancelar.get_token()}, insertItem("b"));
  });
  std::this_thread::sleep_for(30ms);
  cancelar.request_stop();
  auto s = espera.get();
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("context canceled"), std::string::npos);
  EXPECT_EQ(fs::file_size(journal()), tam);
}

TEST_F(Orq, LotesResuelvenReferencias) {
  ASSERT_TRUE(db->exec("CREATE TABLE customer (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT)"));
  ASSERT_TRUE(db->exec("CREATE TABLE acc_coa (id INTEGER PRIMARY KEY AUTOINCREMENT, HeadCode TEXT, HeadLevel INTEGER,"
                       " customer_id INTEGER, amount REAL)"));
  ASSERT_TRUE(db->exec("INSERT INTO acc_coa (HeadCode, HeadLevel) VALUES ('1131000007', 4), ('1131000099', 3),"
                       " ('2131000500', 4)"));
  arrancar();
  auto lote = [](std::string clave, std::vector<Operacion> ops) {
    Entrada e;
    e.Empresa = "default";
    e.Clave = std::move(clave);
    e.Modulo = "api";
    e.Accion = "create";
    e.Tabla = "customer";
    e.Operaciones = std::move(ops);
    return e;
  };
  auto ins = [](std::string tabla, std::vector<std::string> cols, std::vector<Valor> vals) {
    Operacion o;
    o.Tipo = "insert";
    o.Tabla = std::move(tabla);
    o.Columnas = std::move(cols);
    o.Valores = std::move(vals);
    return o;
  };
  Operacion hc;
  hc.Tipo = "headcode";
  hc.Tabla = "acc_coa";
  hc.Valores = {"113100", "1131000001"};

  // Customer, then the next level-4 code after 1131000007 (the level-3 code
  // 1131000099 does not count), then the account pointing back to both.
  auto r = o->Submit({}, lote("l1", {ins("customer", {"name"}, {"Ana"}), hc,
                                     ins("acc_coa", {"HeadCode", "HeadLevel", "customer_id", "amount"},
                                         {Referencia{"headcode"}, 4, Referencia{"ultimo"}, 5.0})}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->RegistroID, 1);  // the customer's id, the first insert
  auto cuenta = db->queryRow("SELECT HeadCode, customer_id FROM acc_coa WHERE customer_id IS NOT NULL");
  ASSERT_TRUE(cuenta && *cuenta);
  EXPECT_EQ((**cuenta)["HeadCode"].text(), "1131000008");
  EXPECT_EQ((**cuenta)["customer_id"].integer(), 1);

  // With no level-4 code under the prefix, the seed itself.
  Operacion hc2 = hc;
  hc2.Valores = {"114100", "1141000001"};
  ASSERT_TRUE(o->Submit({}, lote("l2", {hc2, ins("acc_coa", {"HeadCode", "HeadLevel"}, {Referencia{"headcode"}, 4})})));
  EXPECT_EQ(contar("SELECT COUNT(*) FROM acc_coa WHERE HeadCode='1141000001'"), 1);

  // An update's key value is the record id, before or after an insert.
  Operacion upd;
  upd.Tipo = "update";
  upd.Tabla = "customer";
  upd.Columnas = {"name"};
  upd.Valores = {"Ana María"};
  upd.IDColumna = "id";
  upd.IDValor = 5.0;  // a float without fraction, as JSON hands numbers back
  auto u1 = o->Submit({}, lote("l3", {upd, ins("customer", {"name"}, {"Beto"})}));
  auto u2 = o->Submit({}, lote("l4", {ins("customer", {"name"}, {"Caro"}), upd}));
  ASSERT_TRUE(u1 && u2);
  EXPECT_EQ(u1->RegistroID, 5);
  EXPECT_EQ(u2->RegistroID, 5);

  // A sql step publishes a value for later steps.
  Operacion pub;
  pub.Tipo = "sql";
  pub.Consulta = "UPDATE customer SET name = name || '!' WHERE id = ? RETURNING name";
  pub.Valores = {1};
  pub.Publica = "nombre";
  auto p = o->Submit({}, lote("l5", {pub, ins("items", {"clave"}, {Referencia{"nombre"}})}));
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(contar("SELECT COUNT(*) FROM items WHERE clave='Ana!'"), 1);

  // Asking for "ultimo" before any insert fails and leaves nothing.
  const auto antes = contar("SELECT COUNT(*) FROM customer");
  auto f = o->Submit({}, lote("l6", {ins("items", {"n"}, {Referencia{"ultimo"}}), ins("customer", {"name"}, {"X"})}));
  ASSERT_FALSE(f);
  EXPECT_NE(f.error().message().find("orquestador: se pidió el último id antes de crear nada"), std::string::npos);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM customer"), antes);
}

TEST_F(Orq, UnUpdateSqlNoTomaElIdDeUnInsertAjeno) {
  // The pooled connection's last insert id belongs to an earlier statement;
  // an update must not report it as the batch's record id.
  ASSERT_TRUE(db->exec("INSERT INTO items (clave) VALUES ('x'), ('y'), ('z')"));
  arrancar();
  Operacion s;
  s.Tipo = "sql";
  s.Consulta = "UPDATE items SET n = 9 WHERE clave = ?";
  s.Valores = {"y"};
  Entrada e = insertItem("u");
  e.Columnas.clear();
  e.Valores.clear();
  e.Operaciones = {s};
  auto r = o->Submit({}, e);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->RegistroID, 0);
}

TEST_F(Orq, FilaDeAuditoriaDentroDeLaTransaccion) {
  ASSERT_TRUE(db->exec("CREATE TABLE audit_log (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL,"
                       " action TEXT NOT NULL, module TEXT NOT NULL, table_name TEXT, record_id TEXT, old_value TEXT,"
                       " new_value TEXT, ip_address TEXT, created_at TEXT NOT NULL, prev_hash TEXT NOT NULL DEFAULT '',"
                       " record_hash TEXT NOT NULL DEFAULT '')"));
  static std::mutex muAuditoria;
  static std::atomic<bool> fallar;
  fallar = false;
  struct Quitar {
    ~Quitar() { setAuditWriter(nullptr); }
  } quitar;
  setAuditWriter([](db::Tx& tx, const Registro& r, std::int64_t id) -> Result<std::int64_t> {
    if (fallar) return fail("disco lleno");
    return escribirAuditoriaTx(tx, r, id, muAuditoria);
  });
  arrancar();
  Entrada e = insertItem("a");
  e.NewValue = R"({"n":1})";
  auto r = o->Submit({}, e);
  ASSERT_TRUE(r) << r.error().message();
  Entrada e2 = insertItem("b");
  e2.Usuario = "7";
  e2.IP = "10.0.0.5";
  e2.RegistroID = "B-1";
  ASSERT_TRUE(o->Submit({}, e2));

  auto filas = db->query("SELECT * FROM audit_log ORDER BY id");
  ASSERT_TRUE(filas);
  ASSERT_EQ(filas->size(), 2u);
  const auto& f1 = filas->rows[0];
  const auto& f2 = filas->rows[1];
  EXPECT_EQ(f1["prev_hash"].text(), "GENESIS");
  EXPECT_EQ(f1["user_id"].text(), "system");
  EXPECT_EQ(f1["ip_address"].text(), "127.0.0.1");
  EXPECT_EQ(f1["record_id"].text(), std::to_string(r->RegistroID));
  EXPECT_EQ(f1["new_value"].text(), R"({"n":1})");
  EXPECT_EQ(f1["record_hash"].text(),
            CalcularHashAuditoria("GENESIS", 1, "system", "create", "pruebas", "items", "1", "", R"({"n":1})",
                                  "127.0.0.1", f1["created_at"].text()));
  EXPECT_EQ(f2["prev_hash"].text(), f1["record_hash"].text());
  EXPECT_EQ(f2["record_id"].text(), "B-1");
  EXPECT_EQ(f2["user_id"].text(), "7");
  EXPECT_EQ(contar("SELECT audit_id FROM orchestrator_escrituras WHERE correlativo=2"), 2);

  // Without its audit row the command does not go in.
  fallar = true;
  auto sin = o->Submit({}, insertItem("c"));
  ASSERT_FALSE(sin);
  EXPECT_NE(sin.error().message().find("orchestrator: sin rastro no entra la escritura (correlativo 3): disco lleno"),
            std::string::npos);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM items WHERE clave='c'"), 0);
}

TEST_F(Orq, CuarentenaGuardaLaEntradaEnClaroConJournalCifrado) {
  arrancar(Bytes{'k', 'e', 'y'});
  auto r = o->Submit({}, comando("prueba.inexistente", "secreto-del-cliente"));
  ASSERT_FALSE(r);
  // The journal is enciphered: the command's text is not in it.
  std::ifstream f(journal(), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(f), {}};
  EXPECT_GT(bytes.size(), kTamCabecera);
  EXPECT_EQ(bytes.find("secreto-del-cliente"), std::string::npos);
  auto entrada = db->scalar("SELECT entrada FROM orquestador_fallos");
  ASSERT_TRUE(entrada && *entrada);
  EXPECT_NE((*entrada)->text().find("secreto-del-cliente"), std::string::npos);
  // After a restart the quarantined command is neither applied nor renumbered.
  o->Stop();
  arrancar(Bytes{'k', 'e', 'y'});
  EXPECT_EQ(o->recuperadas(), 0u);
  auto s = o->Submit({}, insertItem("x"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Correlativo, 2u);
}

TEST_F(Orq, LaMigracionYElOrquestadorCreanLasMismasTablasEnCualquierOrden) {
  std::ifstream f(KOVRA_MIGRACION_SISTEMA);
  const std::string sql{std::istreambuf_iterator<char>(f), {}};
  ASSERT_FALSE(sql.empty());
  db::MigrationSource fuente = [&]() -> Result<std::vector<db::migFile>> {
    return std::vector<db::migFile>{db::migFile("schema_reconstruido_10_system.sql", sql)};
  };
  auto columnas = [&](const char* tabla) {
    std::vector<std::string> out;
    auto filas = db->query(std::string("SELECT name FROM pragma_table_info('") + tabla + "') ORDER BY cid");
    if (filas)
      for (const auto& r : *filas) out.push_back(r[0].text());
    return out;
  };
  // The migration first, then the orchestrator on the same tables.
  auto m = db::runMigrations(db, fuente, [](std::string_view) {});
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->warnings, 0);
  const auto claves = columnas("orchestrator_claves"), escrituras = columnas("orchestrator_escrituras");
  arrancar();
  ASSERT_TRUE(o->Submit({}, insertItem("a")));
  ASSERT_TRUE(o->Submit({}, insertItem("a")));
  EXPECT_EQ(contar("SELECT COUNT(*) FROM items"), 1);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM sqlite_master WHERE name='idx_orch_escrituras_aplicada'"), 1);

  // The orchestrator's own statements give the same columns on a fresh
  // database, and the migration then runs over them cleanly.
  auto otra = db::OpenSQLite(tmp.file("otra.sqlite3"));
  ASSERT_TRUE(otra);
  ASSERT_TRUE(crearEsquema(**otra));
  std::swap(db, *otra);
  EXPECT_EQ(columnas("orchestrator_claves"), claves);
  EXPECT_EQ(columnas("orchestrator_escrituras"), escrituras);
  auto m2 = db::runMigrations(db, fuente, [](std::string_view) {});
  std::swap(db, *otra);
  ASSERT_TRUE(m2) << m2.error().message();
  EXPECT_EQ(m2->warnings, 0);
}

}  // namespace
}  // namespace kovra::orchestrator
