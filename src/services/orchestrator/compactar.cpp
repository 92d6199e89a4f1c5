// The journal kept short: compacted when it grows under load, cleaned to its
// header when the writer is idle; both only once every command they drop is
// durable in the database.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "services/orchestrator/diagnostico.h"
#include "services/orchestrator/orquestador.h"

namespace kovra::orchestrator {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

Status Orquestador::asentarBase() {
  // Commits run with synchronous=NORMAL: they reach the database's log, which
  // is flushed only when a checkpoint starts. A journal record may go only
  // once its command is on disk, so the log is flushed here; what a
  // checkpoint already copied into the database file was flushed by it
  // before the log could start over.
  const std::string wal = db_->path() + "-wal";
  int fd = ::open(wal.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};  // no log: everything is in the database file
    return failf("orchestrator: no se pudo abrir el registro de la base: {}", std::strerror(errno));
  }
  const int rc = ::fdatasync(fd);
  const int e = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(errorDeDisco(e, fmt::format("orchestrator: no se pudo asentar la base: {}",
                                                                    std::strerror(e))));
  return {};
}

bool Orquestador::compactacionDebida() const {
  // Twice what the last compaction left, at least: a queue longer than the
  // threshold is not rewritten after every command.
  return !parado_ && rev_ && rev_->tamano() >= std::max(cfg_.CompactarDesde, 2 * tamanoTrasCompactar_) &&
         Clock::now() >= compactarTrasFallo_;
}

bool Orquestador::limpiezaDebida() const {
  return pendientes_.empty() && sinSincronizar_.empty() && !parado_ && rev_ &&
         Clock::now() - ultima_ >= cfg_.PausaParaLimpiar && rev_->tamano() > rev_->inicio();
}

bool Orquestador::tareaDeJournalPendiente() {
  std::lock_guard lk(mu_);
  return compactacionDebida() || limpiezaDebida();
}

void Orquestador::compactarSiCrecio() {
  {
    std::lock_guard lk(mu_);
    if (!compactacionDebida()) return;
  }
  // 1. Every command applied so far is made durable in the database. The
  //    caller holds `aplicador_`, so none is applied until the rewrite ends.
  auto fallo = [&](const Error& e) {
    compactarTrasFallo_ = Clock::now() + std::chrono::seconds(1);
    diagnostico("orchestrator: no se pudo compactar el journal: {}\n", e.message());
  };
  if (auto s = asentarBase(); !s) {
    std::lock_guard lk(mu_);
    return fallo(s.error());
  }
  auto marca = marcaDeLaBase();
  if (!marca) {
    std::lock_guard lk(mu_);
    return fallo(marca.error());
  }
  // 2. The journal is rewritten with what is still to apply: the queue and
  //    the records waiting for their flush. No flush may run meanwhile
  //    (submitters keep writing records: they wait for flushMu_ after).
  std::lock_guard fl(flushMu_);
  std::lock_guard lk(mu_);
  if (parado_ || !rev_) return;
  std::vector<Registro> restantes;
  restantes.reserve(pendientes_.size() + sinSincronizar_.size());
  for (const auto& r : pendientes_) {
    // Refused and told so, with its quarantine row still to write: left
    // out, it is never read back, as the refusal mark would have it.
    auto f = fallos_.find(r.entrada.Correlativo);
    if (f != fallos_.end() && f->second.apartar) continue;
    restantes.push_back(r);
  }
  for (const auto& v : sinSincronizar_) restantes.push_back(v->r);
  if (auto s = rev_->compactar(restantes, *marca); !s) return fallo(s.error());
  // Records left out need no refusal mark any more.
  porCancelar_.clear();
  // The records waiting for a flush are now in the new file and their
  // flush still comes (it also covers the folder entry): a failed one
  // takes the journal back to where the first of them starts there.
  tamanoSincronizado_ = tamanoTrasCompactar_ = rev_->tamano();
  if (!sinSincronizar_.empty())
    if (auto p = rev_->posicion(sinSincronizar_.front()->r.entrada.Correlativo)) tamanoSincronizado_ = *p;
}

void Orquestador::intentarLimpiar() {
  auto vacio = [&] { return limpiezaDebida(); };
  {
    // Once compacted, the file stays at its header until the next command;
    // later idle passes leave it alone.
    std::lock_guard lk(mu_);
    if (!vacio()) return;
  }
  // Nothing is applied while the caller holds `aplicador_`: the commands of
  // the file are durable in the database before their records go, and the
  // header records how far the database got.
  if (auto s = asentarBase(); !s) {
    diagnostico("orchestrator: no se pudo limpiar el journal: {}\n", s.error().message());
    return;
  }
  auto marca = marcaDeLaBase();
  if (!marca) {
    diagnostico("orchestrator: no se pudo limpiar el journal: {}\n", marca.error().message());
    return;
  }
  // Compaction must not meet a flush in progress; when one is running there
  // is work anyway, and a later pass tries again.
  std::unique_lock fl(flushMu_, std::try_to_lock);
  if (!fl.owns_lock()) return;
  // The idle test and the compaction happen under mu_ together, so no
  // append can fall between them.
  std::lock_guard lk(mu_);
  if (!vacio()) return;
  if (auto s = rev_->limpiar(*marca); s) {
    tamanoSincronizado_ = rev_->tamano();
    porCancelar_.clear();
    diagnostico("orchestrator: journal limpiado (correlativo conservado: {})\n", rev_->ultimo());
  } else {
    diagnostico("orchestrator: no se pudo limpiar el journal: {}\n", s.error().message());
  }
}

Result<std::uint64_t> Orquestador::marcaDeLaBase() {
  // The highest number the database holds a row of: applied (its write
  // record) or set aside (its quarantine row). A repeat answered from an
  // earlier key leaves no row, so the applied mark in memory may be above it.
  auto v = db_->scalar(
      "SELECT MAX(m) FROM (SELECT MAX(correlativo) AS m FROM orchestrator_escrituras UNION ALL "
      "SELECT MAX(correlativo) FROM orquestador_fallos)");
  if (!v) return wrap(v.error(), "orchestrator: no se pudo leer la marca de la base: ");
  return (*v && (*v)->integer() > 0) ? static_cast<std::uint64_t>((*v)->integer()) : 0;
}

}  // namespace kovra::orchestrator
