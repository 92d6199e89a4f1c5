// A small program the orchestrator's process tests run as a child:
//   rafaga <carpeta> <acuses> <hilos>  submits commands from many threads
//        forever, appending "<number> <key>" to <acuses> for every command
//        acknowledged; the test kills it.
//   recuperar <carpeta>  builds the orchestrator (which prints its recovery
//        line), waits until everything read back is applied, and stops.
//   candado <carpeta>  reads the database and tries to build the orchestrator
//        while another process holds the journal.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lib/core/text.h"
#include "services/orchestrator/empresas.h"
#include "services/orchestrator/orquestador.h"

using namespace kovra;
using namespace kovra::orchestrator;

namespace {

db::DB abrir(const std::string& carpeta) {
  auto d = db::OpenSQLite(carpeta + "/empresa.sqlite3");
  if (!d) {
    std::fprintf(stderr, "%s\n", d.error().message().c_str());
    std::exit(2);
  }
  (void)(*d)->exec("CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY AUTOINCREMENT, clave TEXT, n INTEGER)");
  return *d;
}

// Slow enough that commands pile up in the queue behind the writer.
void registrar() {
  RegistrarEjecutor("prueba.item", [](const Contexto&, db::Tx& tx, const Entrada& e) -> Result<std::int64_t> {
    ASSIGN_OR_RETURN(auto r, tx.exec("INSERT INTO items (clave, n) VALUES (?, 1)", {e.Clave}));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return r.lastInsertId;
  });
}

Entrada comando(const std::string& clave) {
  Entrada e;
  e.Empresa = "default";
  e.Clave = clave;
  e.Modulo = "pruebas";
  e.Accion = "create";
  e.Tabla = "items";
  e.Metodo = "prueba.item";
  e.Parametros = "{}";
  return e;
}

std::shared_ptr<Orquestador> construir(const db::DB& db, const std::string& carpeta) {
  // ORQ_HIJO_COMPACTAR_DESDE: a small journal size that makes the burst
  // compact its journal again and again while it runs.
  Config cfg;
  if (const char* v = std::getenv("ORQ_HIJO_COMPACTAR_DESDE")) cfg.CompactarDesde = static_cast<std::uint64_t>(enteroInicial(v).valor);
  auto o = Orquestador::New(db, journalDir(carpeta + "/empresa.sqlite3") + "/default.journal", {}, insertorGenerico,
                            cfg);
  if (!o) {
    std::printf("%s\n", o.error().message().c_str());
    std::fflush(stdout);
    std::exit(3);
  }
  return *o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string modo = argv[1], carpeta = argv[2];
  registrar();
  auto db = abrir(carpeta);
  if (modo == "rafaga" && argc >= 5) {
    int acuses = ::open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int hilos = static_cast<int>(enteroInicial(argv[4]).valor);
    auto o = construir(db, carpeta);
    o->Start();
    std::vector<std::thread> ts;
    for (int h = 0; h < hilos; ++h)
      ts.emplace_back([&, h] {
        for (long i = 0;; ++i) {
          const std::string clave = fmt::format("p{}-h{}-{}", ::getpid(), h, i);
          auto r = o->Submit({}, comando(clave));
          if (!r) continue;
          const std::string linea = fmt::format("{} {}\n", r->Correlativo, clave);
          (void)!::write(acuses, linea.data(), linea.size());
        }
      });
    for (auto& t : ts) t.join();
    return 0;
  }
  if (modo == "recuperar") {
    auto o = construir(db, carpeta);
    o->Start();
    // Applied in number order: once this one is in, everything read back is.
    auto r = o->Submit({}, comando(fmt::format("marca-{}", ::getpid())));
    o->Stop();
    if (!r) {
      std::printf("%s\n", r.error().message().c_str());
      return 1;
    }
    return 0;
  }
  if (modo == "candado") {
    auto n = db->scalar("SELECT COUNT(*) FROM items");
    std::printf("lectura: %lld\n", n && *n ? static_cast<long long>((*n)->integer()) : -1LL);
    std::fflush(stdout);
    Orquestadores os(db, journalDir(carpeta + "/empresa.sqlite3"), [] { return "default"; });
    auto r = os.Escribir({}, comando("desde-el-segundo"));
    std::printf("%s\n", r ? "escrito" : r.error().message().c_str());
    return r ? 1 : 0;
  }
  return 2;
}
