#include "services/backup/volcado.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "services/backup/test_util.h"

namespace kovra::backup {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs a shell command line; answers its exit status and standard output.
std::pair<int, std::string> correr(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {-1, out};
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// Feeds a dump to the sqlite3 tool; fails the test on any error output.
void reponer(const std::string& dump, const std::string& nueva) {
  auto [rc, err] = correr("sqlite3 '" + nueva + "' < '" + dump + "' 2>&1");
  ASSERT_EQ(rc, 0) << err;
  ASSERT_EQ(err, "");
}

std::string dumpDeSqlite(const std::string& base) {
  auto [rc, out] = correr("sqlite3 '" + base + "' .dump");
  EXPECT_EQ(rc, 0);
  return out;
}

class VolcadoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = dir.file("empresa.sqlite3");
    auto d = db::OpenSQLite(base);
    ASSERT_TRUE(d) << d.error().message();
    pool = *d;
  }
  void TearDown() override {
    if (pool) pool->close();
  }
  Clock fijo() {
    return [] { return SystemClock::from_time_t(1769861109); };  // 2026-01-31 08:05:09 in Caracas
  }

  test::TempDir dir;
  std::string base;
  db::DB pool;
};

// The dump re-creates the database: the sqlite3 tool's own dump of the
// original and of the replayed copy are identical (schema, every value with
// its type, AUTOINCREMENT counters, indexes, triggers, views). The trigger
// would add rows if it fired during the replay.
TEST_F(VolcadoTest, ReplayRecreatesTheDatabase) {
  for (const char* sql : {
           "CREATE TABLE cliente (id INTEGER PRIMARY KEY AUTOINCREMENT, nombre TEXT NOT NULL, alta DATETIME, "
           "saldo REAL, foto BLOB, nota)",
           "CREATE TABLE factura (id INTEGER PRIMARY KEY, cliente_id INT REFERENCES cliente(id), "
           "total DECIMAL(12,2), emitida DATE)",
           "CREATE TABLE bitacora (n INTEGER PRIMARY KEY, texto TEXT)",
           "CREATE TABLE `raro``nombre` (`a b` TEXT, \"c\"\"d\" INT)",
           "CREATE INDEX idx_factura_cliente ON factura (cliente_id)",
           "CREATE TRIGGER trg_factura AFTER INSERT ON factura BEGIN "
           "INSERT INTO bitacora (texto) VALUES ('factura ' || NEW.id); END",
           "CREATE VIEW v_saldos AS SELECT nombre, saldo FROM cliente",
       })
    ASSERT_TRUE(pool->exec(sql)) << sql;

  db::Blob foto = {0, 1, 2, 0x1a, '\'', '\\', 255};
  struct Cliente {
    db::Value nombre, alta, saldo, foto, nota;
  } clientes[] = {
      {"5'10", "2026-01-31 08:05:09", 12.5, foto, 7},
      {"línea\nnueva\r\nfin", nullptr, 100.0, nullptr, "7"},
      {"barra \\ y \"comillas\"", "2026-02-01", 0.1, db::Blob{}, 1.0 / 3.0},
      {"borrado", nullptr, -0.0, nullptr, nullptr},
      {"grande", nullptr, 1e300, nullptr, std::int64_t{9007199254740993}},
  };
  for (const auto& c : clientes)
    ASSERT_TRUE(pool->exec("INSERT INTO cliente (nombre, alta, saldo, foto, nota) VALUES (?, ?, ?, ?, ?)",
                           {c.nombre, c.alta, c.saldo, c.foto, c.nota}));
  ASSERT_TRUE(pool->exec("DELETE FROM cliente WHERE nombre = 'borrado'"));  // the counter stays at 5
  ASSERT_TRUE(pool->exec("INSERT INTO factura (cliente_id, total, emitida) VALUES (1, 116.0, '2026-01-31'), "
                         "(2, 58.25, '2026-02-01')"));
  ASSERT_TRUE(pool->exec("INSERT INTO `raro``nombre` VALUES ('x', 1)"));

  auto hecho = volcarSQL(*pool, "default", "default", fijo(), dir.file("data/backup"));
  ASSERT_TRUE(hecho) << hecho.error().message();
  const std::string archivo = dir.file("data/backup/" + hecho->file);
  const std::string texto = test::leer(archivo);
  EXPECT_TRUE(texto.starts_with("-- Kovra backup 2026-01-31 08:05:09 empresa default\n")) << texto.substr(0, 80);
  EXPECT_NE(texto.find("\n-- Table cliente\n"), std::string::npos);
  EXPECT_NE(texto.find("INSERT INTO `cliente` (`id`,`nombre`,`alta`,`saldo`,`foto`,`nota`) VALUES "
                       "(1,'5''10','2026-01-31 08:05:09',12.5,X'0001021A275CFF',7);\n"),
            std::string::npos)
      << texto;

  const std::string nueva = dir.file("nueva.sqlite3");
  reponer(archivo, nueva);
  EXPECT_EQ(dumpDeSqlite(nueva), dumpDeSqlite(base));
}

// The dump is one read transaction: rows written in pairs by a concurrent
// writer come back in pairs.
TEST_F(VolcadoTest, DumpIsOneSnapshotWhileOthersWrite) {
  ASSERT_TRUE(pool->exec("CREATE TABLE a (id INTEGER PRIMARY KEY, v TEXT)"));
  ASSERT_TRUE(pool->exec("CREATE TABLE b (id INTEGER PRIMARY KEY, v TEXT)"));
  std::atomic<bool> parar{false};
  std::atomic<int> pares{0};
  std::thread escritor([&] {
    while (!parar) {
      auto tx = pool->begin();
      if (!tx) continue;
      if (!tx->exec("INSERT INTO a (v) VALUES (hex(randomblob(200)))")) continue;
      if (!tx->exec("INSERT INTO b (v) VALUES (hex(randomblob(200)))")) continue;
      if (tx->commit()) ++pares;
    }
  });
  while (pares < 200) std::this_thread::sleep_for(1ms);
  const std::string dump = dir.file("d.sql");
  {
    std::ofstream out(dump);
    auto s = escribirVolcado(*pool, out, "default", SystemClock::now());
    ASSERT_TRUE(s) << s.error().message();
  }
  parar = true;
  escritor.join();
  const std::string nueva = dir.file("nueva.sqlite3");
  reponer(dump, nueva);
  auto [rc, out] = correr("sqlite3 '" + nueva + "' 'SELECT (SELECT COUNT(*) FROM a) || \"/\" || (SELECT COUNT(*) FROM b)'");
  ASSERT_EQ(rc, 0);
  const auto barra = out.find('/');
  ASSERT_NE(barra, std::string::npos) << out;
  EXPECT_EQ(std::stoi(out.substr(0, barra)), std::stoi(out.substr(barra + 1)));
  EXPECT_GE(std::stoi(out.substr(0, barra)), 200);
}

TEST_F(VolcadoTest, FilesArePrivateNamedAndNeverPartial) {
  ASSERT_TRUE(pool->exec("CREATE TABLE t (x)"));
  const std::string carpeta = dir.file("data/backup");
  auto uno = volcarSQL(*pool, "Mi Empresa", "mi_empresa", fijo(), carpeta);
  auto dos = volcarSQL(*pool, "Mi Empresa", "mi_empresa", fijo(), carpeta);
  ASSERT_TRUE(uno && dos);
  EXPECT_EQ(uno->file, "backup_mi_empresa_2026-01-31_08-05-09.sql");
  EXPECT_EQ(uno->path, "/data/backup/backup_mi_empresa_2026-01-31_08-05-09.sql");
  // The same second does not overwrite the first dump.
  EXPECT_EQ(dos->file, "backup_mi_empresa_2026-01-31_08-05-09_2.sql");
  EXPECT_TRUE(test::leer(carpeta + "/" + uno->file).starts_with("-- Kovra backup 2026-01-31 08:05:09 empresa Mi Empresa\n"));
  EXPECT_EQ(test::modo(carpeta), 0700u);
  EXPECT_EQ(test::modo(carpeta + "/" + uno->file), 0600u);

  pool->close();
  auto mal = volcarSQL(*pool, "default", "default", fijo(), carpeta);
  ASSERT_FALSE(mal);
  EXPECT_EQ(mal.error().status(), 500);
  std::vector<std::string> quedan;
  for (const auto& e : fs::directory_iterator(carpeta)) quedan.push_back(e.path().filename().string());
  EXPECT_EQ(quedan.size(), 2u);
}

TEST_F(VolcadoTest, ListingAndDownloadNames) {
  const std::string carpeta = dir.file("data/backup");
  fs::create_directories(carpeta + "/carpeta.sql");
  test::escribir(carpeta + "/b.sql", "bb");
  test::escribir(carpeta + "/a.sql", "a");
  test::escribir(carpeta + "/x.SQL", "x");
  test::escribir(carpeta + "/notas.txt", "x");
  test::escribir(dir.file("data/secreto.sql"), "x");

  auto l = listarVolcados(carpeta);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].Name, "a.sql");
  EXPECT_EQ(l[1].Name, "b.sql");
  EXPECT_EQ(l[1].Size, 2);
  EXPECT_TRUE(std::regex_match(l[0].Date, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})"))) << l[0].Date;
  EXPECT_TRUE(listarVolcados(dir.file("no-existe")).empty());

  struct Caso {
    const char* nombre;
    int status;  // 0: served
    const char* msg;
  } casos[] = {
      {"a.sql", 0, ""},
      {"x.SQL", 0, ""},
      {"notas.txt", 0, ""},
      {"a..b", 400, "archivo inválido"},
      {"../secreto.sql", 400, "archivo inválido"},
      {"sub/a.sql", 400, "archivo inválido"},
      {"sub\\a.sql", 400, "archivo inválido"},
      {"no.sql", 404, "backup no encontrado"},
      {"carpeta.sql", 404, "backup no encontrado"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = rutaVolcado(c.nombre, carpeta);
    if (c.status == 0) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, carpeta + "/" + c.nombre);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().status(), c.status);
      EXPECT_EQ(r.error().message(), c.msg);
    }
  }
}

}  // namespace
}  // namespace kovra::backup
