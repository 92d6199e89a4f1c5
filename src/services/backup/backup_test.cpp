#include "services/backup/backup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "services/backup/interno.h"
#include "services/backup/segundo_plano.h"
#include "services/backup/test_util.h"

namespace kovra::backup {
namespace {

using namespace std::chrono_literals;
using test::entradasZip;
using test::modo;
namespace fs = std::filesystem;

// A wall clock the test moves forward instead of waiting hours.
struct RelojFalso {
  std::atomic<long long> adelanto{0};  // seconds
  Clock fn() {
    return [this] { return SystemClock::now() + std::chrono::seconds(adelanto.load()); };
  }
};

template <typename F>
bool esperarQue(F cond, std::chrono::milliseconds max = 10s) {
  const auto fin = std::chrono::steady_clock::now() + max;
  while (std::chrono::steady_clock::now() < fin) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

std::vector<std::string> nombres(const std::string& carpeta, const std::string& regex) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(carpeta, ec))
    if (std::regex_match(e.path().filename().string(), std::regex(regex))) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// One text column of a query against a database file, opened read-only with
// the plain SQLite API (not through our pool).
std::vector<std::string> consultar(const std::string& archivo, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(archivo.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* v = sqlite3_column_text(st, 0);
        out.push_back(v ? reinterpret_cast<const char*>(v) : "");
      }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return out;
}

// Works in `carpeta` until it goes out of scope: the manual archives'
// folder is fixed relative to the working folder.
struct EnCarpeta {
  fs::path antes = fs::current_path();
  explicit EnCarpeta(const std::string& carpeta) { fs::current_path(carpeta); }
  ~EnCarpeta() { fs::current_path(antes); }
};

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The archives here are a few kilobytes, but the disk under the temporary
    // folder is shared with whatever else runs: its free space must not decide
    // these tests. The one that tests the margin sets its own.
    setenv("KOVRA2_RESPALDO_MARGEN_MB", "0", 1);
    fs::create_directories(dir.file("data"));
    base = dir.file("data/empresa.sqlite3");
    auto d = db::OpenSQLite(base);
    ASSERT_TRUE(d) << d.error().message();
    pool = *d;
    ASSERT_TRUE(pool->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, pad BLOB)"));
    ASSERT_TRUE(pool->exec("INSERT INTO t (v, pad) VALUES ('uno', randomblob(100))"));
  }
  void TearDown() override {
    if (pool) pool->close();
  }

  Respaldos respaldos(const std::string& carpeta) {
    Respaldos r;
    r.db = pool;
    r.base = "data/empresa.sqlite3";
    r.carpeta = carpeta;
    r.now = reloj.fn();
    return r;
  }

  test::TempDir dir;
  std::string base;
  db::DB pool;
  RelojFalso reloj;
};

// The archive is made while another thread commits rows without pause: the
// copy inside opens, passes integrity_check, and holds every row committed
// before the archive began, with no gap (one instant of the database).
TEST_F(BackupTest, ArchiveIsAConsistentSnapshotUnderConcurrentWrites) {
  std::atomic<bool> parar{false};
  std::atomic<std::int64_t> confirmadas{1};
  std::thread escritor([&] {
    while (!parar) {
      auto tx = pool->begin();
      if (!tx) continue;
      if (!tx->exec("INSERT INTO t (v, pad) VALUES ('x', randomblob(3000))")) continue;
      if (tx->commit()) ++confirmadas;
    }
  });
  ASSERT_TRUE(esperarQue([&] { return confirmadas > 300; }));
  const std::int64_t antes = confirmadas;
  const std::string carpeta = dir.file("backup");
  ASSERT_TRUE(crearCarpetaPrivada(carpeta));
  const std::string archivo = carpeta + "/default_2026-12-16_031500.zip";
  auto s = writeBackupZip(*pool, "data/empresa.sqlite3", archivo, "default", "2026-12-16_031500");
  parar = true;
  escritor.join();
  ASSERT_TRUE(s) << s.error().message();

  auto e = entradasZip(archivo);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].first, "manifest.txt");
  EXPECT_EQ(e[0].second,
            "Kovra2 backup\ntenant: default\ncreated: 2026-12-16_031500\nbase: data/empresa.sqlite3\n"
            "kind: physical copy (one stand-alone SQLite file, no WAL)\n"
            "uploads: 0 archivos bajo uploads/ (las carpetas de archivos subidos de cada empresa: fotos, logos, "
            "imágenes de productos, documentos recibidos y fiscales)\n"
            "restore: con Kovra2 detenido, ejecute kovra2 --restaurar <este archivo> (o use Restaurar en "
            "Configuración > Base de Datos): guarda aparte la base, su diario de escrituras (data/escrituras/) y "
            "uploads/ actuales en data/antes-de-restaurar_<fecha>/, pone en su lugar la base y uploads/ de este "
            "respaldo y arranca. No ponga esta base a mano junto al diario de escrituras actual: ese diario trae "
            "trabajo de después de este respaldo\n"
            "master key: la pista de auditoría está firmada con la clave de data/master.key, que NO va en este "
            "respaldo; guarde ese archivo junto con los respaldos, en lugar seguro, y colóquelo en data/ al "
            "restaurar (sin él la verificación da la pista de auditoría por alterada)\n");
  EXPECT_EQ(e[1].first, "empresa.sqlite3");

  const std::string copia = dir.file("copia.sqlite3");
  test::escribir(copia, e[1].second);
  EXPECT_EQ(consultar(copia, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(consultar(copia, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
  auto n = consultar(copia, "SELECT COUNT(*) FROM t");
  auto max = consultar(copia, "SELECT MAX(id) FROM t");
  ASSERT_EQ(n.size(), 1u);
  EXPECT_GE(std::stoll(n[0]), antes);
  EXPECT_EQ(n, max);  // ids 1..N: a prefix of the commits, nothing torn

  EXPECT_EQ(modo(archivo), 0600u);
  EXPECT_EQ(modo(carpeta), 0700u);
  EXPECT_TRUE(nombres(carpeta, ".*tmp.*").empty());
}

// Every company's uploaded files go in beside the database, each under
// "uploads/" with its path and bytes; a link (it could point anywhere) and a
// file still being written under a dot name do not.
TEST_F(BackupTest, ArchiveHoldsTheUploadFolders) {
  const std::string subidas = dir.file("uploads");
  const std::string jpeg = std::string("\xff\xd8\xff", 3) + std::string(1, '\0') + "binario";
  fs::create_directories(subidas + "/EMPA/personal");
  fs::create_directories(subidas + "/EMPB/documentos/recibidos");
  test::escribir(subidas + "/EMPA/personal/foto.jpg", jpeg);
  test::escribir(subidas + "/EMPB/documentos/recibidos/factura.xml", "<factura/>");
  test::escribir(subidas + "/EMPB/documentos/.a.pdf.1234.tmp", "a medias");
  test::escribir(dir.file("secreto.txt"), "fuera de uploads");
  fs::create_symlink(dir.file("secreto.txt"), subidas + "/EMPA/enlace.txt");
  const std::string archivo = dir.file("con-subidas.zip");
  ASSERT_TRUE(writeBackupZip(*pool, "data/empresa.sqlite3", archivo, "default", "s", ContenidoRespaldo{subidas, {}}));
  auto e = entradasZip(archivo);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].first, "manifest.txt");
  EXPECT_NE(e[0].second.find("uploads: 2 archivos bajo uploads/"), std::string::npos) << e[0].second;
  EXPECT_EQ(e[1].first, "empresa.sqlite3");
  EXPECT_EQ(e[2], (std::pair<std::string, std::string>{"uploads/EMPA/personal/foto.jpg", jpeg}));
  EXPECT_EQ(e[3], (std::pair<std::string, std::string>{"uploads/EMPB/documentos/recibidos/factura.xml", "<factura/>"}));
  EXPECT_TRUE(verificarZipRespaldo(archivo));
}

// The server's stop cancels an archive being written at whichever step it
// is: the answer says so (kind Stopped) and nothing is left in the folder.
TEST_F(BackupTest, AStopCancelsTheArchiveAndLeavesNothing) {
  const std::string carpeta = dir.file("auto");
  auto r = respaldos(carpeta);
  std::stop_source parar;
  parar.request_stop();
  r.parar = parar.get_token();
  auto no = respaldoAutomatico(r);
  ASSERT_FALSE(no);
  EXPECT_TRUE(is(no.error(), ErrorKind::Stopped)) << no.error().message();
  EXPECT_EQ(no.error().message(), "respaldo cancelado: el servidor se está deteniendo");
  EXPECT_TRUE(nombres(carpeta, ".*").empty());
  auto manual = respaldoManual(*pool, r.base, r.now, carpeta, ContenidoRespaldo{"", parar.get_token()});
  ASSERT_FALSE(manual);
  EXPECT_TRUE(is(manual.error(), ErrorKind::Stopped));
  EXPECT_TRUE(nombres(carpeta, ".*").empty());
  // The hash of a whole archive too.
  ASSERT_TRUE(writeBackupZip(*pool, r.base, dir.file("x.zip"), "default", "s"));
  auto hash = verificarZipRespaldo(dir.file("x.zip"), parar.get_token());
  ASSERT_FALSE(hash);
  EXPECT_TRUE(is(hash.error(), ErrorKind::Stopped));
}

// An archive with no sidecar at all (made before every archive got one) is
// checked at the next pass and described, so it never stays listed
// unverified; a damaged one is described as corrupted.
TEST_F(BackupTest, RevalidationDescribesArchivesThatHaveNoSidecar) {
  const std::string carpeta = dir.file("backup");
  auto r = respaldos(carpeta);
  ASSERT_TRUE(crearCarpetaPrivada(carpeta));
  ASSERT_TRUE(writeBackupZip(*pool, r.base, carpeta + "/default_AUTO_2026-01-01_000000.zip", "default", "s"));
  test::escribir(carpeta + "/default_AUTO_2026-01-02_000000.zip", "no es un zip");
  backupsRevalidar(r, 2);
  auto bueno = leerMetaRespaldo(carpeta, "default_AUTO_2026-01-01_000000.zip");
  ASSERT_TRUE(bueno) << bueno.error().message();
  EXPECT_TRUE(bueno->Verified);
  EXPECT_FALSE(bueno->Corrupted);
  EXPECT_EQ(bueno->SHA256, *verificarZipRespaldo(carpeta + "/default_AUTO_2026-01-01_000000.zip"));
  auto malo = leerMetaRespaldo(carpeta, "default_AUTO_2026-01-02_000000.zip");
  ASSERT_TRUE(malo);
  EXPECT_FALSE(malo->Verified);
  EXPECT_TRUE(malo->Corrupted);
}

// Archives that have no sidecar (put in the folder by hand, or made before
// every archive got one) are all checked in one pass, besides the re-checks
// that fall due; until then, and when their check fails, the status never
// shows one of them as the latest automatic archive.
TEST_F(BackupTest, ArchivesWithoutRecordAreCheckedInOnePassAndNeverShownUntilVerified) {
  EnCarpeta aqui(dir.file(""));
  configs::Config cfg;
  auto r = respaldos("backup");
  auto bueno = respaldoAutomatico(r);
  ASSERT_TRUE(bueno) << bueno.error().message();
  // Five copied in by hand, newer than the verified one; one is not a zip.
  std::vector<std::string> sinFicha;
  for (int i = 1; i <= 5; ++i) {
    sinFicha.push_back(fmt::format("default_AUTO_2027-01-0{}_000000.zip", i));
    if (i == 5) test::escribir("backup/" + sinFicha.back(), "no es un zip");
    else fs::copy_file("backup/" + *bueno, "backup/" + sinFicha.back());
    fs::last_write_time("backup/" + sinFicha.back(), fs::last_write_time("backup/" + *bueno) + std::chrono::minutes(i));
  }
  auto st = estadoRespaldos(cfg);
  ASSERT_TRUE(st.auto_last);
  EXPECT_EQ(st.auto_last->file, *bueno);
  backupsRevalidar(r, 2);
  for (const auto& n : sinFicha) {
    auto m = leerMetaRespaldo("backup", n);
    ASSERT_TRUE(m) << n;
    EXPECT_EQ(m->Verified, n != sinFicha.back()) << n;
  }
  // The newest is the broken one: the newest good one is shown.
  st = estadoRespaldos(cfg);
  ASSERT_TRUE(st.auto_last);
  EXPECT_EQ(st.auto_last->file, sinFicha[3]);
  EXPECT_TRUE(st.auto_last->verified);
}

// A restore keeps everything that was in place (the database with its log,
// the journal folder, the uploads) in one folder and puts the archive's
// database and uploads in its place, with no journal; an archive whose
// entry would land outside the upload folder, or one changed since its
// sidecar was written, is refused with nothing moved.
TEST_F(BackupTest, RestoreKeepsWhatWasInPlaceAndRefusesUnsafeOrChangedArchives) {
  EnCarpeta aqui(dir.file(""));
  fs::create_directories("uploads/EMP1/logo");
  test::escribir("uploads/EMP1/logo/a.png", "logo del respaldo");
  auto hecho = respaldoManual(*pool, "data/empresa.sqlite3", reloj.fn(), "backup",
                              ContenidoRespaldo{"uploads", {}});
  ASSERT_TRUE(hecho) << hecho.error().message();
  // Later work: a row, a journal, another upload.
  ASSERT_TRUE(pool->exec("INSERT INTO t (v) VALUES ('después')"));
  pool->close();
  pool.reset();
  fs::create_directories("data/escrituras");
  test::escribir("data/escrituras/default.journal", "diario posterior");
  test::escribir("uploads/EMP1/logo/b.png", "subido después");
  DestinoRestauracion d;
  d.base = "data/empresa.sqlite3";

  // Refused first, nothing moved: an entry climbing out of uploads/, and an
  // archive whose hash is no longer its sidecar's.
  std::string baseDelRespaldo;
  for (const auto& [nombre, datos] : entradasZip(hecho->path))
    if (nombre == "empresa.sqlite3") baseDelRespaldo = datos;
  const std::string mala = "backup/default_2027-01-01_000000.zip";
  ASSERT_TRUE(test::hacerZip(mala, {{"manifest.txt", "Kovra2 backup\n"},
                                       {"empresa.sqlite3", baseDelRespaldo},
                                       {"uploads/../fuera.txt", "x"}}));
  {
    auto r = restaurarRespaldo(mala, d, SystemClock::now());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("el respaldo trae una ruta no válida: \"uploads/../fuera.txt\""),
              std::string::npos)
        << r.error().message();
    EXPECT_EQ(test::leer("data/escrituras/default.journal"), "diario posterior");
    EXPECT_FALSE(fs::exists("fuera.txt"));
    EXPECT_TRUE(nombres("data", "antes-de-restaurar.*").empty());
    EXPECT_TRUE(nombres("data", ".*restaurando.*").empty());
  }
  {
    auto m = *leerMetaRespaldo("backup", hecho->file);
    m.SHA256 = std::string(64, '0');
    ASSERT_TRUE(escribirMetaRespaldo("backup", hecho->file, m));
    auto r = restaurarRespaldo(hecho->path, d, SystemClock::now());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("cambió desde que se verificó"), std::string::npos) << r.error().message();
    m.SHA256 = *verificarZipRespaldo(hecho->path);
    ASSERT_TRUE(escribirMetaRespaldo("backup", hecho->file, m));
  }

  auto r = restaurarRespaldo(hecho->path, d, SystemClock::now());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->subidas, 1);
  EXPECT_EQ(consultar("data/empresa.sqlite3", "SELECT group_concat(v) FROM t"), std::vector<std::string>{"uno"});
  EXPECT_EQ(consultar("data/empresa.sqlite3", "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_FALSE(fs::exists("data/escrituras"));
  EXPECT_EQ(test::leer("uploads/EMP1/logo/a.png"), "logo del respaldo");
  EXPECT_FALSE(fs::exists("uploads/EMP1/logo/b.png"));
  const fs::path kept = r->apartado;
  EXPECT_EQ(kept.parent_path(), fs::path("data"));
  EXPECT_EQ(test::leer((kept / "escrituras/default.journal").string()), "diario posterior");
  EXPECT_EQ(test::leer((kept / "uploads/EMP1/logo/b.png").string()), "subido después");
  EXPECT_EQ(consultar((kept / "empresa.sqlite3").string(), "SELECT COUNT(*) FROM t"), std::vector<std::string>{"2"});
}

// A damaged database names the newest verified archive (corrupted ones and
// those never verified are passed over), or says there is none.
TEST_F(BackupTest, DamagedDatabaseMessageNamesTheNewestVerifiedArchive) {
  EnCarpeta aqui(dir.file(""));
  configs::Config cfg;
  cfg.DBSQLitePath = "data/empresa.sqlite3";
  const std::string sin = mensajeBaseDanada(cfg, "database disk image is malformed (11)");
  EXPECT_EQ(sin,
            "la base de datos data/empresa.sqlite3 está dañada (database disk image is malformed (11)). No arranque "
            "Kovra2 con ella: guarde aparte una copia de data/empresa.sqlite3 (y de data/empresa.sqlite3-wal y "
            "data/empresa.sqlite3-shm si existen) para revisarla, y no hay ningún respaldo verificado en backup/: "
            "restaure el respaldo más reciente que tenga (con Kovra2 detenido, kovra2 --restaurar <respaldo> "
            "guarda aparte la base dañada, su diario de escrituras y uploads/ en data/antes-de-restaurar_<fecha>/ y "
            "pone en su lugar los del respaldo)");
  auto r = respaldos("backup");
  reloj.adelanto = -7200;
  auto viejo = respaldoAutomatico(r);
  reloj.adelanto = -3600;
  auto nuevo = respaldoAutomatico(r);
  reloj.adelanto = 0;
  auto corrupto = respaldoAutomatico(r);
  ASSERT_TRUE(viejo && nuevo && corrupto);
  auto m = *leerMetaRespaldo("backup", *corrupto);
  m.Corrupted = true;
  m.Verified = false;
  ASSERT_TRUE(escribirMetaRespaldo("backup", *corrupto, m));
  auto u = ultimoRespaldoVerificado(cfg);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->ruta, "backup/" + *nuevo);
  EXPECT_NE(mensajeBaseDanada(cfg, "x").find(fmt::format("y restaure el último respaldo verificado, backup/{} "
                                                         "(verificado el {}): kovra2 --restaurar backup/{} (",
                                                         *nuevo, fechaCorta(u->verificado), *nuevo)),
            std::string::npos);
}

TEST_F(BackupTest, VerificationRefusesArchivesWithoutManifestOrDatabase) {
  const std::string bueno = dir.file("bueno.zip");
  ASSERT_TRUE(writeBackupZip(*pool, "b", bueno, "default", "s"));
  auto h = verificarZipRespaldo(bueno);
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_TRUE(std::regex_match(*h, std::regex("[0-9a-f]{64}"))) << *h;

  struct Caso {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entradas;
  } casos[] = {
      {"sin manifest", {{"empresa.sqlite3", "SQLite format 3"}}},
      {"volcado vacío", {{"manifest.txt", "x"}, {"empresa.sqlite3", ""}}},
      {"sin volcado", {{"manifest.txt", "x"}, {"empresa.sqlite3-wal", "y"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    const std::string p = dir.file(std::string(c.name) + ".zip");
    ASSERT_TRUE(test::hacerZip(p, c.entradas));
    auto r = verificarZipRespaldo(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "zip sin manifest o sin volcado");
  }
  const std::string texto = dir.file("texto.zip");
  test::escribir(texto, "esto no es un zip");
  EXPECT_FALSE(verificarZipRespaldo(texto));
}

// The hash is that of the whole file, read back in steps: an archive larger
// than one step and not a multiple of it, its last bytes included.
TEST_F(BackupTest, HashIsTheWholeArchivesSha256) {
  std::mt19937 azar(7);
  std::string datos(600'001, '\0');
  for (char& c : datos) c = static_cast<char>(azar());
  const std::string p = dir.file("grande.zip");
  ASSERT_TRUE(test::hacerZip(p, {{"manifest.txt", "x"}, {"empresa.sqlite3", datos}}));
  std::ifstream in(p, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(bytes.size(), 2u * (256u << 10));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ASSERT_EQ(EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr), 1);
  std::string esperado;
  for (unsigned i = 0; i < len; ++i) esperado += fmt::format("{:02x}", md[i]);
  auto h = verificarZipRespaldo(p);
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(*h, esperado);
}

// With backups on and an empty folder, the first pass (after the shortened
// first wait) leaves one verified automatic archive and its sidecar; later
// passes within the interval add none.
TEST_F(BackupTest, SchedulerMakesVerifiedArchiveWithSidecar) {
  configs::Config cfg;
  cfg.BackupEnabled = true;
  cfg.BackupIntervalHours = 24;
  cfg.BackupDir = "  " + dir.file("auto") + "  ";
  cfg.DBSQLitePath = "data/empresa.sqlite3";
  BackupScheduler::Options o;
  o.PrimeraEspera = 20ms;
  o.Periodo = 30ms;
  BackupScheduler s(cfg, pool, o);
  s.start();
  const std::string carpeta = dir.file("auto");
  ASSERT_TRUE(esperarQue([&] { return !nombres(carpeta, R"(default_AUTO_.*\.zip\.meta\.json)").empty(); }));
  std::this_thread::sleep_for(120ms);  // a few more passes
  s.stop();

  auto zips = nombres(carpeta, R"(.*\.zip)");
  ASSERT_EQ(zips.size(), 1u);
  EXPECT_TRUE(std::regex_match(zips[0], std::regex(R"(default_AUTO_\d{4}-\d{2}-\d{2}_\d{6}\.zip)"))) << zips[0];
  auto m = leerMetaRespaldo(carpeta, zips[0]);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Tenant, "default");
  EXPECT_EQ(m->Base, "data/empresa.sqlite3");
  EXPECT_EQ(m->File, zips[0]);
  EXPECT_TRUE(m->Verified);
  EXPECT_FALSE(m->Corrupted);
  EXPECT_EQ(m->SizeBytes, static_cast<std::int64_t>(fs::file_size(carpeta + "/" + zips[0])));
  EXPECT_EQ(m->SHA256, *verificarZipRespaldo(carpeta + "/" + zips[0]));
  EXPECT_EQ(modo(carpeta), 0700u);
  EXPECT_EQ(modo(carpeta + "/" + zips[0]), 0600u);

  auto st = estadoRespaldos(cfg);
  EXPECT_EQ(st.dir, carpeta);
  ASSERT_TRUE(st.auto_last);
  EXPECT_EQ(st.auto_last->file, zips[0]);
  EXPECT_TRUE(st.auto_last->conSidecar);
  EXPECT_TRUE(st.auto_last->verified);
}

TEST_F(BackupTest, SchedulerOffStartsNothing) {
  configs::Config cfg;
  cfg.BackupEnabled = false;
  cfg.BackupDir = dir.file("auto");
  BackupScheduler::Options o;
  o.PrimeraEspera = 1ms;
  BackupScheduler s(cfg, pool, o);
  s.start();
  std::this_thread::sleep_for(50ms);
  s.stop();
  EXPECT_FALSE(fs::exists(dir.file("auto")));
}

// A manual archive made now postpones the next automatic one until the
// interval has passed; an interval of 0 hours behaves as 24.
TEST_F(BackupTest, PassWaitsForTheIntervalSinceTheNewestArchive) {
  const std::string carpeta = dir.file("backup");
  auto r = respaldos(carpeta);
  auto manual = respaldoManual(*pool, r.base, r.now, carpeta);
  ASSERT_TRUE(manual) << manual.error().message();
  EXPECT_TRUE(std::regex_match(manual->file, std::regex(R"(default_\d{4}-\d{2}-\d{2}_\d{6}\.zip)")));
  EXPECT_EQ(entradasZip(manual->path).size(), 2u);
  // Verified and described as an automatic archive is.
  auto meta = leerMetaRespaldo(carpeta, manual->file);
  ASSERT_TRUE(meta) << meta.error().message();
  EXPECT_TRUE(meta->Verified);
  EXPECT_EQ(meta->SHA256, *verificarZipRespaldo(manual->path));

  const auto autos = [&] { return nombres(carpeta, R"(default_AUTO_.*\.zip)").size(); };
  backupTick(r, 24);
  EXPECT_EQ(autos(), 0u);
  reloj.adelanto = 23 * 3600;
  backupTick(r, 0);
  EXPECT_EQ(autos(), 0u);
  reloj.adelanto = 24 * 3600 + 5;
  backupTick(r, 0);
  EXPECT_EQ(autos(), 1u);
}

// Re-checks: an archive checked 8 days ago is checked again; one whose hash
// no longer matches its sidecar is marked corrupted, and stays a candidate at
// every later pass. Archives without sidecar (manual ones) do not take the
// two places of a pass even though their names come first.
TEST_F(BackupTest, RevalidationRechecksOldAndChangedArchives) {
  const std::string carpeta = dir.file("backup");
  auto r = respaldos(carpeta);
  reloj.adelanto = -60;
  ASSERT_TRUE(respaldoManual(*pool, r.base, r.now, carpeta));
  reloj.adelanto = -30;
  ASSERT_TRUE(respaldoManual(*pool, r.base, r.now, carpeta));
  reloj.adelanto = 0;
  auto nombre = respaldoAutomatico(r);
  ASSERT_TRUE(nombre) << nombre.error().message();
  ASSERT_LT(nombres(carpeta, R"(default_\d.*\.zip)").front(), *nombre);

  auto m = *leerMetaRespaldo(carpeta, *nombre);
  const auto hace8dias = SystemClock::now() - 8 * 24h;
  m.VerifiedAt = hace8dias;
  ASSERT_TRUE(escribirMetaRespaldo(carpeta, *nombre, m));
  backupsRevalidar(r, 2);
  auto tras = *leerMetaRespaldo(carpeta, *nombre);
  EXPECT_GT(tras.VerifiedAt, hace8dias + 24h);
  EXPECT_TRUE(tras.Verified);
  EXPECT_FALSE(tras.Corrupted);

  // The archive "changed" since its last check, 8 days ago: its sidecar
  // remembers another hash.
  tras.SHA256 = std::string(64, '0');
  tras.VerifiedAt = hace8dias;
  ASSERT_TRUE(escribirMetaRespaldo(carpeta, *nombre, tras));
  backupsRevalidar(r, 2);
  auto corrupto = *leerMetaRespaldo(carpeta, *nombre);
  EXPECT_TRUE(corrupto.Corrupted);
  EXPECT_FALSE(corrupto.Verified);

  reloj.adelanto = 3600;
  backupsRevalidar(r, 2);
  auto otraVez = *leerMetaRespaldo(carpeta, *nombre);
  EXPECT_TRUE(otraVez.Corrupted);
  EXPECT_GT(otraVez.VerifiedAt, corrupto.VerifiedAt + 30min);
}

// A process killed while writing an archive leaves the database copy and the
// zip library's half-written output; the next start removes exactly those,
// in both folders, and never a finished archive or sidecar.
TEST_F(BackupTest, StartRemovesLeftoversOfAnInterruptedArchiveOnly) {
  struct Caso {
    const char* nombre;
    bool resto;
  } casos[] = {
      {"default_AUTO_2026-12-16_031500.zip.copia-tmp", true},
      {"default_AUTO_2026-12-16_031500.zip.copia-tmp-journal", true},
      {"default_2026-12-16_031500.zip.copia-tmp-wal", true},
      {"default_2026-12-16_031500.zip.copia-tmp-shm", true},
      {"default_2026-12-16_031500.zip.Ab3xYz", true},
      {"default_AUTO_2026-12-16_031500.zip.meta.json.tmp", true},
      {"default_AUTO_2026-12-16_031500.zip.parcial", true},
      {"default_2026-12-16_031500.zip.parcial.Ab3xYz", true},
      {"default_2026-12-16_031500.zip.parcial.copia-tmp-journal", true},
      {"default_2026-12-16_031500.zip.parcial.Ab3xY", false},
      {"default_AUTO_2026-12-16_031500.zip", false},
      {"default_AUTO_2026-12-16_031500.zip.meta.json", false},
      {"default_2026-12-16_031500.zip", false},
      {"otra_2026-12-16_031500.zip.copia-tmp", false},
      {"default_2026-12-16_031500.zip.Ab3xY", false},
      {"default_2026-12-16_031500.zip.Ab3x-z", false},
      {"notas.txt", false},
  };
  configs::Config cfg;
  cfg.BackupEnabled = false;
  cfg.BackupDir = dir.file("auto");
  ASSERT_TRUE(crearCarpetaPrivada(cfg.BackupDir));
  for (const auto& c : casos) {
    EXPECT_EQ(esRestoDeRespaldo(c.nombre, "default"), c.resto) << c.nombre;
    test::escribir(cfg.BackupDir + "/" + c.nombre, "x");
  }
  // The sidecar of an archive that never took its name (killed between the
  // two) goes too; another company's stays.
  for (const char* huerfano : {"default_AUTO_2026-12-17_031500.zip.meta.json", "otra_AUTO_2026-12-17_031500.zip.meta.json"})
    test::escribir(cfg.BackupDir + "/" + huerfano, "{}");
  BackupScheduler sched(cfg, pool, {});
  sched.start();
  sched.stop();
  for (const auto& c : casos) EXPECT_EQ(fs::exists(cfg.BackupDir + "/" + c.nombre), !c.resto) << c.nombre;
  EXPECT_FALSE(fs::exists(cfg.BackupDir + "/default_AUTO_2026-12-17_031500.zip.meta.json"));
  EXPECT_TRUE(fs::exists(cfg.BackupDir + "/otra_AUTO_2026-12-17_031500.zip.meta.json"));
}

// The automatic archive measures the disk first: when the copy and the
// archive would leave less than the margin free, nothing is written, the
// reason is kept for the status route, and a later success clears it.
TEST_F(BackupTest, AutomaticArchiveRefusedWhenTheDiskWouldFill) {
  const std::string carpeta = dir.file("auto");
  auto r = respaldos(carpeta);
  std::int64_t libres = 0;
  r.espacioLibre = [&](const std::string&) -> Result<std::int64_t> { return libres; };
  r.margenLibreBytes = 100 << 20;
  const auto base = std::stoll(consultar(dir.file("data/empresa.sqlite3"),
                                         "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()")[0]);
  configs::Config cfg;
  cfg.BackupDir = carpeta;

  libres = r.margenLibreBytes + 2 * base - 1;  // one byte short
  auto no = respaldoAutomatico(r);
  ASSERT_FALSE(no);
  EXPECT_NE(no.error().message().find("espacio insuficiente en " + carpeta), std::string::npos) << no.error().message();
  EXPECT_TRUE(nombres(carpeta, ".*").empty());
  auto st = estadoRespaldos(cfg);
  ASSERT_TRUE(st.auto_error);
  EXPECT_EQ(*st.auto_error, no.error().message());

  libres += 1;
  auto si = respaldoAutomatico(r);
  ASSERT_TRUE(si) << si.error().message();
  EXPECT_FALSE(estadoRespaldos(cfg).auto_error);
}

// With a number of archives to keep, each new automatic archive removes the
// oldest automatic ones beyond it, with their sidecars; manual archives and
// other companies' archives stay.
TEST_F(BackupTest, AutomaticArchivesBeyondTheCountToKeepAreDeleted) {
  const std::string carpeta = dir.file("auto");
  auto r = respaldos(carpeta);
  r.conservar = 2;
  fs::create_directories(carpeta);
  for (const char* otro : {"default_20200101_000000.zip", "otra_AUTO_20200101_000000.zip"})
    std::ofstream(fs::path(carpeta) / otro) << "x";
  std::vector<std::string> hechos;
  for (int i = 0; i < 4; ++i) {
    reloj.adelanto = 10 * (i + 1);
    auto n = respaldoAutomatico(r);
    ASSERT_TRUE(n) << n.error().message();
    hechos.push_back(*n);
  }
  std::vector<std::string> esperados = {"default_20200101_000000.zip", hechos[2], hechos[2] + ".meta.json", hechos[3],
                                        hechos[3] + ".meta.json", "otra_AUTO_20200101_000000.zip"};
  std::sort(esperados.begin(), esperados.end());
  EXPECT_EQ(nombres(carpeta, ".*"), esperados);
}

// The status keeps the kinds apart: a manual archive made after the newest
// automatic one is not reported as the last automatic archive.
TEST_F(BackupTest, StatusKeepsAutomaticAndManualApart) {
  EnCarpeta aqui(dir.file(""));
  auto r = respaldos("backup");
  configs::Config cfg;
  EXPECT_FALSE(estadoRespaldos(cfg).auto_last);
  auto automatico = respaldoAutomatico(r);
  ASSERT_TRUE(automatico) << automatico.error().message();
  reloj.adelanto = 5;
  auto manual = respaldoManual(*pool, r.base, r.now);
  ASSERT_TRUE(manual) << manual.error().message();
  fs::last_write_time("backup/" + manual->file, fs::last_write_time("backup/" + *automatico) + 1min);

  auto st = estadoRespaldos(cfg);
  ASSERT_TRUE(st.auto_last);
  EXPECT_EQ(st.auto_last->file, *automatico);
  EXPECT_TRUE(st.auto_last->verified);
  ASSERT_TRUE(st.manual_last);
  EXPECT_EQ(st.manual_last->file, manual->file);
  EXPECT_TRUE(st.manual_last->conSidecar);
  EXPECT_TRUE(st.manual_last->verified);
}

TEST_F(BackupTest, RunAllReportsCreatedAndFailed) {
  const std::string carpeta = dir.file("backup");
  auto r = respaldos(carpeta);
  auto ok = respaldarTodas(r);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->creados, 1);
  EXPECT_TRUE(ok->fallidos.empty());
  EXPECT_EQ(ok->dir, carpeta);

  pool->close();
  reloj.adelanto = 10;
  auto mal = respaldarTodas(r);
  ASSERT_TRUE(mal);
  EXPECT_EQ(mal->creados, 0);
  ASSERT_EQ(mal->fallidos.size(), 1u);
  EXPECT_TRUE(mal->fallidos[0].starts_with("default: ")) << mal->fallidos[0];
  // A failed archive leaves nothing behind.
  EXPECT_EQ(nombres(carpeta, R"(.*\.zip)").size(), 1u);
  EXPECT_TRUE(nombres(carpeta, ".*tmp.*").empty());
}

TEST_F(BackupTest, ArchiveListMergesFoldersOnce) {
  const std::string b1 = dir.file("backup"), b2 = dir.file("backups");
  fs::create_directories(b1);
  fs::create_directories(b2);
  test::escribir(b1 + "/default_b.zip", "0123456789");
  test::escribir(b1 + "/default_a.zip", "");
  test::escribir(b1 + "/otra_x.zip", "x");
  test::escribir(b1 + "/default_c.txt", "x");
  test::escribir(b2 + "/default_a.zip", std::string(2 * 1048576, 'x'));
  test::escribir(b2 + "/default_z.zip", std::string(1048576, 'x'));
  auto l = listarRespaldosEmpresa({b1, b2, dir.file("no-existe")});
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].file, "default_a.zip");
  EXPECT_EQ(l[0].mb, 0.0);  // the details of the first folder
  EXPECT_EQ(l[1].file, "default_b.zip");
  EXPECT_EQ(l[2].file, "default_z.zip");
  EXPECT_EQ(l[2].mb, 1.0);
  EXPECT_TRUE(std::regex_match(l[2].when, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})"))) << l[2].when;
  EXPECT_TRUE(listarRespaldosEmpresa({dir.file("no-existe")}).empty());
}

TEST_F(BackupTest, DatabaseFacts) {
  ASSERT_TRUE(pool->exec("CREATE TABLE invoice (id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(pool->exec("CREATE TABLE audit_log (id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(pool->exec("INSERT INTO invoice VALUES (1), (2)"));
  ASSERT_TRUE(pool->exec("INSERT INTO audit_log VALUES (1)"));
  auto e = estadoBase(*pool, "data/empresa.sqlite3");
  EXPECT_EQ(e.Base, "data/empresa.sqlite3");
  EXPECT_EQ(e.Server, "SQLite (local)");
  EXPECT_EQ(e.SampleRows, 3);  // 2 invoices + 1 audit row; missing tables add nothing
  EXPECT_EQ(e.Tables, 3);
  EXPECT_EQ(e.Integrity, "ok");
  EXPECT_TRUE(e.Engine.starts_with("SQLite 3.")) << e.Engine;
  EXPECT_GT(e.SizeMB, 0.0);
  EXPECT_NE(e.JournalMode.find("WAL"), std::string::npos) << e.JournalMode;

  auto c = comprobarTablas(*pool);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_TRUE(c->ok);
  EXPECT_EQ(c->msg, "3 tablas comprobadas, 3 correctas. Integridad verificada.");
}

// A stand-in database whose catalogue and checks answer what a case needs.
class BaseFalsa final : public db::Executor {
 public:
  bool catalogoFalla = false;
  std::vector<std::string> tablas;
  std::map<std::string, std::vector<std::string>> checks;  // table -> result rows

  Result<db::ExecResult> exec(std::string_view, const db::Args&) override { return db::ExecResult{}; }
  Result<db::Rows> query(std::string_view sql, const db::Args&) override {
    auto cols = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"x"});
    db::Rows out;
    out.columns = *cols;
    auto fila = [&](std::string v) { out.rows.emplace_back(cols, std::vector<db::Value>{db::Value(std::move(v))}); };
    if (sql.find("sqlite_master") != std::string_view::npos) {
      if (catalogoFalla) return fail("no such table: sqlite_master");
      for (const auto& t : tablas) fila(t);
      return out;
    }
    for (const auto& [t, filas] : checks)
      if (sql == "PRAGMA integrity_check('" + t + "')")
        for (const auto& f : filas) fila(f);
    return out;
  }
  Status forEach(std::string_view, const db::Args&, const std::function<bool(const db::Row&)>&) override {
    return {};
  }
};

// A large file goes whole; a link goes alone, its target untouched (the cut
// before the removal never follows it); a missing one is no error.
TEST(BorrarPorTramos, RemovesLargeFilesAndLinksButNeverCutsWhatALinkPointsTo) {
  const fs::path dir = fs::temp_directory_path() / ("tramos-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto sparse = [](const fs::path& p, std::uintmax_t n) {
    std::ofstream(p).close();
    fs::resize_file(p, n);
  };
  sparse(dir / "grande", (200u << 20) + 123);
  sparse(dir / "destino", 300u << 20);
  fs::create_symlink(dir / "destino", dir / "enlace");
  std::error_code ec;
  EXPECT_TRUE(backup::borrarPorTramos((dir / "grande").string(), ec));
  EXPECT_FALSE(ec);
  EXPECT_FALSE(fs::exists(dir / "grande"));
  EXPECT_TRUE(backup::borrarPorTramos((dir / "enlace").string(), ec));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "enlace")));
  EXPECT_EQ(fs::file_size(dir / "destino"), 300u << 20);
  EXPECT_FALSE(backup::borrarPorTramos((dir / "ninguno").string(), ec));
  EXPECT_FALSE(ec);
  fs::remove_all(dir);
}

// An archive's work runs on a thread of its own below the saves (the disk's
// idle class, nice 10 or more), hands back its result or its exception, and
// leaves the calling thread's priority as it was.
TEST(EnSegundoPlano, RunsBelowTheCallerAndHandsBackItsOutcome) {
  const auto claseDeDisco = [] {
    return static_cast<int>(::syscall(SYS_ioprio_get, 1, static_cast<int>(::syscall(SYS_gettid)))) >> 13;
  };
  const auto nice = [] { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); };
  const int claseAntes = claseDeDisco(), niceAntes = nice();
  const auto yo = std::this_thread::get_id();
  const auto [clase, suNice, otroHilo] = backup::enSegundoPlano(
      [&] { return std::tuple(claseDeDisco(), nice(), std::this_thread::get_id() != yo); });
  EXPECT_EQ(clase, 3);
  EXPECT_GE(suNice, 10);
  EXPECT_TRUE(otroHilo);
  EXPECT_EQ(claseDeDisco(), claseAntes);
  EXPECT_EQ(nice(), niceAntes);
  EXPECT_THROW(backup::enSegundoPlano([]() -> int { throw std::runtime_error("falla"); }), std::runtime_error);
}

// The bucket's arithmetic: a burst spent at once is free, beyond it the
// wait is what the rate needs for the excess, and idle time earns at most
// one burst.
TEST(Cubeta, WaitsForTheExcessAndNeverSavesMoreThanOneBurst) {
  using R = Cubeta::Reloj;
  const R::time_point t0{};
  Cubeta c(1000, 100, t0);  // 1,000 bytes a second, bursts of 100
  struct Paso {
    double en;  // seconds after t0
    std::int64_t bytes;
    double espera;  // seconds
  };
  const Paso pasos[] = {
      {0.0, 100, 0.0},    // the first burst
      {0.0, 50, 0.05},    // 50 over: 50 ms
      {0.05, 0, 0.0},     // the wait paid it back
      {0.10, 50, 0.0},    // 50 earned in 50 ms
      {10.0, 300, 0.2},   // ten idle seconds earn one burst only
      {10.2, 1, 0.001},   // and the debt is paid by the wait, not forgiven
  };
  for (const auto& p : pasos) {
    const auto espera = c.gastar(p.bytes, t0 + std::chrono::duration_cast<R::duration>(std::chrono::duration<double>(p.en)));
    EXPECT_NEAR(std::chrono::duration<double>(espera).count(), p.espera, 1e-6) << "a los " << p.en << " s";
  }
}

// The pace reads the kernel's own count of what the thread writes: 24 MiB
// written by a thread that pauses after each one take at least the time
// the rate asks, beyond the first burst.
TEST(RitmoDeDisco, HoldsTheThreadsWritesToTheRate) {
  if (!fs::exists("/proc/thread-self/io")) GTEST_SKIP() << "sin contadores de E/S por hilo";
  const fs::path ruta = fs::temp_directory_path() / ("ritmo-" + std::to_string(::getpid()));
  constexpr std::int64_t kMiB = 1 << 20, kTotal = 24 * kMiB;
  const std::string bloque(kMiB, 'x');
  // What the kernel counts as written by this thread (none on a file
  // system held in memory).
  const auto escritos = [] {
    std::ifstream io("/proc/thread-self/io");
    std::string clave;
    std::int64_t v = 0;
    while (io >> clave >> v)
      if (clave == "write_bytes:") return v;
    return std::int64_t{0};
  };
  double segundos = 0;
  bool contados = false;
  std::thread([&] {
    const std::int64_t antes = escritos();
    RitmoDeDisco ritmo;
    std::ofstream out(ruta, std::ios::binary);
    const auto t0 = std::chrono::steady_clock::now();
    for (std::int64_t hecho = 0; hecho < kTotal; hecho += kMiB) {
      out.write(bloque.data(), kMiB);
      out.flush();
      ritmo.pausar();
    }
    segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    contados = escritos() - antes >= kTotal / 2;
  }).join();
  fs::remove(ruta);
  if (!contados) GTEST_SKIP() << "la carpeta temporal no cuenta escrituras al disco";
  EXPECT_GE(segundos, static_cast<double>(kTotal - RitmoDeDisco::kRafaga - kMiB) /
                          static_cast<double>(RitmoDeDisco::kBytesPorSegundo));
}

TEST(ComprobarTablas, MessagesNameTheFirstFailingTable) {
  BaseFalsa b;
  b.tablas = {"a", "b", "c", "d"};
  b.checks = {{"a", {"ok"}},
              {"b", {"row 3 missing from index ib", "wrong # of entries in index ib"}},
              {"c", {}},
              {"d", {"ok"}}};
  auto r = comprobarTablas(b);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->msg,
            "4 tablas comprobadas, 2 correctas. PROBLEMAS: 2 con error. La primera es b: row 3 missing from index ib");

  b.tablas = {};
  auto vacia = comprobarTablas(b);
  ASSERT_FALSE(vacia);
  EXPECT_EQ(vacia.error().message(), "Esta base no tiene tablas todavía");
  EXPECT_EQ(vacia.error().status(), 400);

  b.catalogoFalla = true;
  auto sinCatalogo = comprobarTablas(b);
  ASSERT_FALSE(sinCatalogo);
  EXPECT_EQ(sinCatalogo.error().message(), "No se pudo leer el catálogo de tablas: no such table: sqlite_master");
  EXPECT_EQ(sinCatalogo.error().status(), 500);
}

TEST(Tiempos, SidecarTimesRoundTrip) {
  const auto t = SystemClock::from_time_t(1767225600);  // 2026-01-01T00:00:00Z
  EXPECT_EQ(rfc3339(t), "2025-12-31T20:00:00-04:00");
  struct Caso {
    const char* texto;
    bool ok;
  } casos[] = {{"2025-12-31T20:00:00-04:00", true}, {"2026-01-01T00:00:00Z", true},
               {"2026-01-01T00:00:00.123456789Z", true}, {"2026-01-01 00:00:00", false},
               {"2026-02-30T00:00:00Z", false}, {"", false}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    auto p = parseRFC3339(c.texto);
    ASSERT_EQ(p.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(std::chrono::time_point_cast<std::chrono::seconds>(*p), t);
    }
  }
  EXPECT_EQ(selloArchivo(t), "2025-12-31_200000");
}

// A sidecar nested far past the wire limit (the value model's copy and
// comparison recurse per level) is refused with its name and the reason.
TEST(Tiempos, SidecarNestedTooDeepIsRefused) {
  const fs::path carpeta = fs::temp_directory_path() / ("kovra_meta_" + std::to_string(::getpid()));
  fs::create_directories(carpeta);
  {
    std::ofstream f(carpeta / "x.zip.meta.json", std::ios::binary);
    f << R"({"tenant":"default","extra":)" << std::string(200000, '[') << std::string(200000, ']') << "}";
  }
  auto m = leerMetaRespaldo(carpeta.string(), "x.zip");
  fs::remove_all(carpeta);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().message().find("x.zip.meta.json: El JSON anida más de 64 niveles"), std::string::npos)
      << m.error().message();
}

}  // namespace
}  // namespace kovra::backup
