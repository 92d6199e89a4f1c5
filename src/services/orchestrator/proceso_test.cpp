// Crash and second-instance tests: the orchestrator runs in a child process
// (orquestador_hijo) that is killed or competes for the journal.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "infrastructure/persistence/test_support.h"
#include "services/orchestrator/empresas.h"

extern char** environ;

namespace kovra::orchestrator {
namespace {

using namespace std::chrono_literals;

// Starts the child with `args`, its standard output into `salida`, extra
// environment `env`.
pid_t lanzar(const std::vector<std::string>& args, const std::string& salida, const std::vector<std::string>& env = {}) {
  std::vector<std::string> todos = {KOVRA_ORQUESTADOR_HIJO};
  todos.insert(todos.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : todos) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> entorno(env);
  for (char** e = environ; *e; ++e) entorno.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : entorno) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, salida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int esperarFin(pid_t pid) {
  int st = 0;
  ::waitpid(pid, &st, 0);
  return st;
}

std::string leer(const std::string& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::size_t lineas(const std::string& p) {
  std::ifstream f(p);
  std::size_t n = 0;
  for (std::string l; std::getline(f, l);) ++n;
  return n;
}

// Kills the burst once at least `minimo` commands were acknowledged (or the
// child died on its own), restarts, and checks every acknowledged command
// was applied exactly once.
// `maxJournal`, when set, bounds the journal's size at the kill.
void rafagaMatarYRecuperar(const std::vector<std::string>& env, bool seMataSolo, std::size_t minimo = 200,
                           std::uintmax_t maxJournal = 0) {
  db::test::TempDir tmp;
  const std::string carpeta = tmp.path().string();
  const std::string acuses = tmp.file("acuses.txt");
  pid_t hijo = lanzar({"rafaga", carpeta, acuses, "16"}, tmp.file("rafaga.out"), env);
  const auto limite = std::chrono::steady_clock::now() + 60s;
  int st = 0;
  bool termino = false;
  while (std::chrono::steady_clock::now() < limite) {
    if (::waitpid(hijo, &st, WNOHANG) == hijo) {
      termino = true;
      break;
    }
    if (!seMataSolo && lineas(acuses) >= minimo) break;
    std::this_thread::sleep_for(5ms);
  }
  if (!termino) {
    ::kill(hijo, SIGKILL);
    st = esperarFin(hijo);
  }
  ASSERT_TRUE(WIFSIGNALED(st));
  EXPECT_EQ(WTERMSIG(st), SIGKILL);
  if (maxJournal > 0) {
    // Its records, less the zeros written ahead of them.
    std::string j = leer(journalDir(carpeta + "/empresa.sqlite3") + "/default.journal");
    while (!j.empty() && j.back() == '\0') j.pop_back();
    EXPECT_LT(j.size(), maxJournal);
  }

  // The acknowledged commands, read before the restart.
  std::map<std::string, std::uint64_t> acusados;
  {
    std::ifstream f(acuses);
    std::uint64_t n;
    std::string clave;
    while (f >> n >> clave) acusados[clave] = n;
  }
  ASSERT_FALSE(acusados.empty());

  // How many commands the database held at the kill: the restart applies
  // the rest of the journal and says so only when there is a rest (a kill
  // just after the writer caught up, or after a rewrite of the journal,
  // leaves none).
  auto aplicadas = [&]() -> std::int64_t {
    auto d = db::OpenSQLite(carpeta + "/empresa.sqlite3");
    if (!d) return -1;
    auto c = (*d)->scalar("SELECT COUNT(*) FROM orchestrator_escrituras");
    return c && *c ? (*c)->integer() : -1;
  };
  const std::int64_t antes = aplicadas();
  ASSERT_GE(antes, 0);

  const std::string salida = tmp.file("recuperar.out");
  int r = esperarFin(lanzar({"recuperar", carpeta}, salida));
  ASSERT_TRUE(WIFEXITED(r) && WEXITSTATUS(r) == 0) << leer(salida);
  // Less the marker command the restarted process writes itself.
  const std::int64_t recuperadas = aplicadas() - antes - 1;
  const std::string linea = fmt::format("orchestrator: recuperadas {} escrituras", recuperadas);
  if (recuperadas > 0)
    EXPECT_NE(leer(salida).find(linea), std::string::npos) << leer(salida);
  else
    EXPECT_EQ(leer(salida).find("orchestrator: recuperadas "), std::string::npos) << leer(salida);

  auto d = db::OpenSQLite(carpeta + "/empresa.sqlite3");
  ASSERT_TRUE(d);
  // None twice.
  auto dobles = (*d)->query("SELECT clave, COUNT(*) FROM items GROUP BY clave HAVING COUNT(*) > 1");
  ASSERT_TRUE(dobles);
  EXPECT_TRUE(dobles->empty()) << dobles->rows[0][0].text();
  // Every acknowledged one, once, under its acknowledged number.
  std::size_t faltan = 0;
  for (const auto& [clave, n] : acusados) {
    auto c = (*d)->scalar("SELECT COUNT(*) FROM orchestrator_escrituras e JOIN items i ON i.clave = e.clave "
                          "WHERE e.clave=? AND e.correlativo=?",
                          {clave, static_cast<std::int64_t>(n)});
    if (!c || !*c || (*c)->integer() != 1) ++faltan;
  }
  EXPECT_EQ(faltan, 0u) << "de " << acusados.size() << " acusados";
}

TEST(Proceso, MuerteEnPlenaRafagaNoPierdeNiDuplicaLoAcusado) { rafagaMatarYRecuperar({}, false); }

TEST(Proceso, MuerteEntreEscribirYSincronizarElJournal) {
  // The 150th append kills its own process after writing and before the
  // flush: that command was never acknowledged, every earlier one was.
  rafagaMatarYRecuperar({"KOVRA_PRUEBA_JOURNAL_CORTE=150"}, true);
}

TEST(Proceso, MuerteEnPlenaRafagaQueCompactaElJournal) {
  // The journal is rewritten every few KiB while commands keep coming, so
  // the kill may land before, during or after a rewrite. Some 2,000
  // acknowledged commands would leave about half a MiB uncompacted.
  rafagaMatarYRecuperar({"ORQ_HIJO_COMPACTAR_DESDE=4096"}, false, 2000, 64 * 1024);
}

TEST(Proceso, SegundoProcesoNoConstruyeSuOrquestadorPeroLee) {
  db::test::TempDir tmp;
  const std::string carpeta = tmp.path().string();
  auto d = db::OpenSQLite(carpeta + "/empresa.sqlite3");
  ASSERT_TRUE(d);
  ASSERT_TRUE((*d)->exec("CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, clave TEXT, n INTEGER)"));
  ASSERT_TRUE((*d)->exec("INSERT INTO items (clave) VALUES ('x')"));
  Orquestadores os(*d, journalDir(carpeta + "/empresa.sqlite3"), [] { return "default"; });
  ASSERT_TRUE(os.startOrchestrator("default"));

  const std::string salida = tmp.file("candado.out");
  int st = esperarFin(lanzar({"candado", carpeta}, salida));
  const std::string texto = leer(salida);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << texto;
  EXPECT_NE(texto.find("lectura: 1\n"), std::string::npos) << texto;
  EXPECT_NE(texto.find("orchestrator: el journal ya lo tiene otra instancia del servidor ("), std::string::npos)
      << texto;
  EXPECT_NE(texto.find("); no se arranca una segunda sobre el mismo DataPath"), std::string::npos) << texto;
}

}  // namespace
}  // namespace kovra::orchestrator
