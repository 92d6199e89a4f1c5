#include "services/orchestrator/orquestador.h"

// The invariant this file keeps: every accepted command is applied once, in
// number order, or set aside in quarantine; none is applied twice.
//
// Definitions.
//   number      the command's sequence number within its company.
//   applied     `aplicado_`, the highest number applied (or answered as a
//               duplicate) so far.
//   set aside   a row in orquestador_fallos; the command leaves the queue.
//
// Invariants.
//   1. A command is journalled and flushed before it enters the queue, and
//      the queue holds commands in ascending number order. Numbering and
//      writing happen together under mu_; the flush runs outside mu_ (under
//      flushMu_), and one flush covers every record written before it. A
//      submitter does not flush its own record: the applier takes the
//      records written while it was busy into its next group and one flush
//      covers them all, run by a waiting submitter while the group is
//      applied, or by the applier before its commit (group commit). A
//      failed flush fails every record not yet flushed and gives their
//      numbers back.
//   2. Only the writer applies commands, in number order, head of the queue
//      first; the head leaves the queue only after its commit or after its
//      quarantine row was written. Several queued commands may share one
//      transaction, each under its own savepoint: one refused for good is
//      rolled back alone and its quarantine row written in that transaction,
//      the rest commit together; after any other failure of the group
//      nothing of it commits and they are applied one per transaction. The
//      writer may also start on records still being flushed (a group takes
//      the written ones behind the queue), but commits them only after the
//      flush covered them, and drops them when the flush failed: no command
//      reaches the database before the journal holds it.
//   3. A new number is above every number ever journalled, applied or set
//      aside: at start it is the highest of the journal header, the applied
//      mark and the quarantine, so a lost or replaced journal cannot make a
//      new command be answered from an old one's write record.
//   4. `mu_` is never held while a command is applied or while anybody
//      waits, so the audit mutex taken inside an application is never
//      nested inside it.
//
//   5. While the disk refuses writes (the fault below), nothing waits to be
//      applied later: a new command is refused before it is journalled, and
//      every command journalled when the fault began is refused, told so,
//      and marked refused in the journal, so it is never applied, after a
//      restart either. A refused command leaves no idempotency key: the same
//      form sent again once the disk frees is applied once.
//
//   6. A journal is applied only to the database it was written for: its
//      header names the database's identity (orquestador_identidad) and the
//      database's mark at its last compaction. A journal of another
//      database, one beside a database restored from an archive, or one
//      whose mark the database has not reached (an older copy put back by
//      hand) is set aside whole at start, kept, and none of it applied.
//
//   7. Nobody is told "refused" about a record that a later start may read
//      back: a record whose flush failed is marked refused in the journal
//      and that mark flushed first; when that cannot be done either, the
//      answer says the outcome is unknown (resultadoIncierto).
//
// States: built (journal locked, queue loaded, writer idle), started (writer
// running), stopped (writer joined, journal closed). A stopped orchestrator is
// never started again.
//
// The disk fault (averia.cpp) and the journal's compaction (compactar.cpp)
// each have their own file.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "lib/logger/logger.h"
#include "services/orchestrator/diagnostico.h"

namespace kovra::orchestrator {

namespace {

using Clock = std::chrono::steady_clock;

Error parado() { return Error("orchestrator: el orquestador está parado", ErrorKind::Stopped); }

}  // namespace

Error resultadoIncierto(const Error& disco) {
  // The disk's own words, without the internal prefixes around them.
  const Error* propio = find(disco, ErrorKind::DiscoLleno);
  if (propio == nullptr) propio = find(disco, ErrorKind::EscrituraDisco);
  return Error(fmt::format("No se sabe si la orden quedó guardada: el disco no confirmó su escritura ({}). Vuelva a "
                           "enviarla tal como está: si ya quedó guardada, no se guarda dos veces",
                           (propio != nullptr ? *propio : disco).message()),
               ErrorKind::Busy, 503);
}

Config conValoresPorDefecto(Config c) {
  if (c.MaxPending <= 0) c.MaxPending = 1024;
  if (c.EsperaAlLlenarse <= ms(0)) c.EsperaAlLlenarse = ms(5);
  if (c.EsperaInactiva <= ms(0)) c.EsperaInactiva = ms(250);
  if (c.PausaParaLimpiar <= ms(0)) c.PausaParaLimpiar = ms(30000);
  if (c.CompactarDesde == 0) c.CompactarDesde = 4u << 20;
  if (c.Reintento <= ms(0)) c.Reintento = ms(25);
  if (c.TimeoutAplicar <= ms(0)) c.TimeoutAplicar = ms(15000);
  if (c.MaxIntentos <= 0) c.MaxIntentos = 5;
  if (c.MaxLote <= 0) c.MaxLote = 32;
  return c;
}

Result<std::shared_ptr<Orquestador>> Orquestador::New(db::DB db, const std::string& rutaJournal,
                                                      const std::vector<std::uint8_t>& fieldKey, Aplicador aplicar,
                                                      Config cfg) {
  // 1. What it cannot work without.
  if (!db) return fail("orchestrator: falta la base de datos");
  if (!aplicar) return fail("orchestrator: falta el aplicador");
  // 2. The journal, locked. From here on every failure closes it (the
  //    journal's destructor does).
  ASSIGN_OR_RETURN(auto rev, abrirJournal(rutaJournal, fieldKey));
  // 3. The tables.
  TRY_VOID(crearEsquema(*db));
  // 4. Settings and signals.
  std::shared_ptr<Orquestador> o(new Orquestador());
  o->db_ = std::move(db);
  o->cfg_ = conValoresPorDefecto(cfg);
  o->aplicar_ = std::move(aplicar);
  o->ultima_ = Clock::now();
  // 5. The applied mark.
  auto marca = o->db_->scalar("SELECT correlativo FROM orchestrator_escrituras ORDER BY correlativo DESC LIMIT 1");
  if (!marca) return wrap(marca.error(), "orchestrator: no se pudo leer el correlativo aplicado: ");
  if (*marca && (*marca)->integer() > 0) o->aplicado_ = static_cast<std::uint64_t>((*marca)->integer());
  // 7. The quarantined numbers.
  std::set<std::uint64_t> cuarentena;
  auto filas = o->db_->query("SELECT correlativo FROM orquestador_fallos");
  if (!filas) return wrap(filas.error(), "orchestrator: no se pudo leer la cuarentena: ");
  for (const auto& f : *filas)
    if (f[0].integer() > 0) cuarentena.insert(static_cast<std::uint64_t>(f[0].integer()));
  // The journal belongs to one database (invariant 6): one that is not this
  // database's, or that holds work the database cannot have seen, is set
  // aside whole, kept beside the new one, and none of its commands applied.
  const std::uint64_t conFila = std::max(o->aplicado_, cuarentena.empty() ? 0 : *cuarentena.rbegin());
  ASSIGN_OR_RETURN(const IdentidadBase base, identidadDeLaBase(*o->db_));
  auto version = o->db_->scalar("PRAGMA user_version");
  if (!version) return wrap(version.error(), "orchestrator: no se pudo leer la marca de la base: ");
  const bool desdeRespaldo = *version && (*version)->integer() == db::kMarcaCopiaDeRespaldo;
  std::optional<std::string> motivo;
  if (rev->vinculado() && rev->identidad() != base)
    motivo = "es de otra base de datos: de otra empresa, o de una copia de la base puesta a mano en su lugar";
  else if (desdeRespaldo)
    motivo = "la base de datos se restauró desde un respaldo y sus órdenes son de antes de esa restauración";
  else if (rev->marcaBase() > conFila)
    motivo = fmt::format(
        "la base de datos es más antigua que su diario: tiene órdenes hasta la {} y el diario registra que ya tenía "
        "hasta la {} (una copia anterior de la base puesta a mano en su lugar)",
        conFila, rev->marcaBase());
  const std::uint64_t ultimoAnterior = rev->ultimo();
  if (motivo) {
    ASSIGN_OR_RETURN(const bool conRegistros, rev->tieneRegistros());
    // An empty one holds nothing to apply: it is bound again below.
    if (conRegistros) {
      ASSIGN_OR_RETURN(rev, o->apartarJournal(std::move(rev), rutaJournal, fieldKey, *motivo));
    }
  }
  // A copy restored from an archive is the live database from now on.
  if (desdeRespaldo)
    if (auto r = o->db_->exec("PRAGMA user_version = 0"); !r)
      return wrap(r.error(), "orchestrator: no se pudo quitar la marca de respaldo de la base: ");
  // 6. The last number handed out (invariant 3).
  o->correlativo_ = std::max({rev->ultimo(), ultimoAnterior, o->aplicado_});
  if (!cuarentena.empty()) o->correlativo_ = std::max(o->correlativo_, *cuarentena.rbegin());
  // 8. Read the journal back.
  ASSIGN_OR_RETURN(auto registros, rev->leerPendientes());
  // 9. Queue again what never reached the database.
  for (auto& r : registros) {
    const std::uint64_t n = r.entrada.Correlativo;
    if (cuarentena.contains(n)) continue;
    auto cuenta = o->db_->scalar("SELECT COUNT(*) FROM orchestrator_escrituras WHERE correlativo=?",
                                 {static_cast<std::int64_t>(n)});
    if (!cuenta) return std::unexpected(cuenta.error().withText(fmt::format(
                      "orchestrator: no se pudo comprobar el correlativo {}: {}", n, cuenta.error().message())));
    if (*cuenta && (*cuenta)->integer() > 0) continue;
    o->correlativo_ = std::max(o->correlativo_, n);
    o->pendientes_.push_back(std::move(r));
  }
  // Records are in file order, which is number order; keep invariant 1 even
  // for a hand-edited file.
  std::stable_sort(o->pendientes_.begin(), o->pendientes_.end(), [](const Registro& a, const Registro& b) {
    return a.entrada.Correlativo < b.entrada.Correlativo;
  });
  o->recuperadas_ = o->pendientes_.size();
  // Bound to this database: a journal of another one, set aside or empty,
  // or one written before journals named their database (read back above
  // as it always was), takes its identity and the database's mark.
  if (!rev->vinculado() || motivo) {
    const std::vector<Registro> restantes(o->pendientes_.begin(), o->pendientes_.end());
    if (auto v = rev->vincular(base, conFila, o->correlativo_, restantes); !v) {
      // Left with another database's mark, the journal would set aside
      // this one's commands at the next start: no writes until it binds.
      if (motivo) return std::unexpected(v.error());
      diagnostico("orchestrator: no se pudo vincular el journal a su base: {}\n", v.error().message());
    }
  }
  // 10. The recovery line.
  if (!o->pendientes_.empty())
    diagnostico("orchestrator: recuperadas {} escrituras sin aplicar (hasta el correlativo {})\n",
                o->pendientes_.size(), o->pendientes_.back().entrada.Correlativo);
  o->tamanoSincronizado_ = rev->tamano();
  o->rev_ = std::move(rev);
  return o;
}

Result<IdentidadBase> identidadDeLaBase(db::Pool& db) {
  auto fila = db.scalar("SELECT base FROM orquestador_identidad WHERE id = 1");
  if (!fila) return wrap(fila.error(), "orchestrator: no se pudo leer la identidad de la base: ");
  if (*fila) {
    auto id = identidadDeHex((*fila)->text());
    if (!id)
      return failf("orchestrator: la identidad guardada en la base ({}) no es válida; no se escribe nada",
                   quote((*fila)->text()));
    return *id;
  }
  // Given once, on the database's first start with a journal that names it.
  ASSIGN_OR_RETURN(auto id, identidadNueva());
  if (auto r = db.exec("INSERT INTO orquestador_identidad (id, base, creada_en) VALUES (1, ?, ?)",
                       {identidadEnHex(id), ahoraLocal(db)});
      !r)
    return wrap(r.error(), "orchestrator: no se pudo guardar la identidad de la base: ");
  return id;
}

Result<std::vector<JournalApartado>> journalsApartados(db::Executor& db) {
  std::vector<JournalApartado> out;
  auto filas = db.query("SELECT archivo, motivo, ultimo, apartado_en FROM orquestador_apartados ORDER BY id DESC");
  if (!filas) return std::unexpected(filas.error());
  for (const auto& f : *filas)
    out.push_back({f["archivo"].text(), f["motivo"].text(), static_cast<std::uint64_t>(f["ultimo"].integer()),
                   f["apartado_en"].text()});
  return out;
}

Result<std::unique_ptr<Journal>> Orquestador::apartarJournal(std::unique_ptr<Journal> rev, const std::string& ruta,
                                                             const std::vector<std::uint8_t>& fieldKey,
                                                             const std::string& motivo) {
  namespace fs = std::filesystem;
  // Renamed while still locked, so no other process finds the name free
  // in between; a name already taken gets a number.
  std::string sello = ahoraLocal(*db_);
  for (auto& c : sello) {
    if (c == ' ') c = '_';
    if (c == ':') c = '-';
  }
  std::string destino = ruta + ".apartado-" + sello;
  std::error_code ec;
  for (int k = 2; fs::exists(destino, ec) && k < 1000; ++k) destino = fmt::format("{}.apartado-{}-{}", ruta, sello, k);
  if (::rename(ruta.c_str(), destino.c_str()) != 0)
    return failf("orchestrator: no se pudo apartar el journal {} ({}): {}", ruta, motivo, std::strerror(errno));
  const std::uint64_t ultimo = rev->ultimo();
  rev.reset();
  // The folder entry on disk, so a power cut never brings the old name back.
  const std::string carpeta = fs::path(ruta).parent_path().string();
  if (int dfd = ::open(carpeta.empty() ? "." : carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  ASSIGN_OR_RETURN(auto nuevo, abrirJournal(ruta, fieldKey));
  const std::string archivo = fs::path(destino).filename().string();
  KLOG("diario de escrituras apartado sin aplicar ninguna de sus órdenes: {} ({}; último correlativo {}); se "
       "conserva en {}",
       archivo, motivo, ultimo, destino);
  if (auto r = db_->exec("INSERT INTO orquestador_apartados (archivo, motivo, ultimo, apartado_en) VALUES (?,?,?,?)",
                         {destino, motivo, static_cast<std::int64_t>(ultimo), ahoraLocal(*db_)});
      !r)
    KLOG("no se pudo anotar en la base el diario apartado {}: {}", destino, r.error());
  return nuevo;
}

Orquestador::~Orquestador() { Stop(); }

void Orquestador::Start() {
  std::lock_guard lk(mu_);
  if (parado_ || hilo_.joinable()) return;
  hilo_ = std::thread([this] { escritor(); });
  enMarcha_ = true;
}

void Orquestador::Stop() {
  {
    std::lock_guard lk(mu_);
    if (parado_) return;
    parado_ = true;
    enMarcha_ = false;
  }
  cvEscritor_.notify_all();
  cvEspera_.notify_all();
  // A command being applied finishes (commit or rollback) before the writer
  // leaves; queued commands stay in the journal for the next start.
  if (hilo_.joinable()) hilo_.join();
  // Nor may a submitter still be applying (it stops at the next command).
  std::lock_guard rol(aplicador_);
  // No flush may be running on the file when it closes.
  std::lock_guard fl(flushMu_);
  std::lock_guard lk(mu_);
  // Records written but not yet flushed are flushed now and stay in the
  // journal like every queued command; their submitters see the stop. When
  // that flush fails they are cancelled as any failed flush is.
  if (rev_ && !sinSincronizar_.empty()) {
    auto s = rev_->sincronizar();
    std::optional<Error> err;
    if (!s) {
      std::vector<std::uint64_t> ns;
      for (const auto& v : sinSincronizar_) ns.push_back(v->r.entrada.Correlativo);
      err = rev_->descartarVarios(ns) ? s.error() : resultadoIncierto(s.error());
    }
    for (auto& v : sinSincronizar_) {
      v->hecho = true;
      if (s) pendientes_.push_back(v->r);
      else v->err = err;
    }
    sinSincronizar_.clear();
  }
  if (rev_ && !porCancelar_.empty() && rev_->descartarVarios(porCancelar_)) porCancelar_.clear();
  // A clean stop with nothing left to apply leaves the journal at its
  // header with the database's mark, so that a database put back in its
  // place from an older copy is told apart at the next start.
  if (rev_ && pendientes_.empty() && !averia_ && rev_->tamano() > rev_->inicio()) {
    Status hecho = asentarBase();
    Result<std::uint64_t> marca = hecho ? marcaDeLaBase() : std::unexpected(hecho.error());
    if (marca) hecho = rev_->limpiar(*marca);
    else hecho = std::unexpected(marca.error());
    if (!hecho) diagnostico("orchestrator: no se pudo limpiar el journal al parar: {}\n", hecho.error().message());
  }
  if (rev_) (void)rev_->cerrar();
}

std::uint64_t Orquestador::tamanoJournal() {
  std::lock_guard lk(mu_);
  return rev_ ? rev_->tamano() : 0;
}

std::uint64_t Orquestador::sincronizacionesJournal() {
  std::lock_guard lk(mu_);
  return rev_ ? rev_->sincronizaciones() : 0;
}

bool Orquestador::durableEnJournal(std::uint64_t n) {
  std::lock_guard lk(mu_);
  if (!rev_) return false;
  const auto p = rev_->posicion(n);
  return p && *p < tamanoSincronizado_;
}

Result<Resultado> Orquestador::Submit(const Contexto& ctx, const Entrada& e, bool* enJournal) {
  TRY_VOID(validar(e));
  // A file found damaged while the server runs takes no more writes:
  // refused before the journal, so nothing waits to be applied to it.
  if (auto rehuso = db_->escriturasRehusadas()) return std::unexpected(Error(*rehuso, ErrorKind::BaseDanada));
  std::shared_ptr<EnVuelo> vuelo;
  // Nobody applying (the writer is idle): this thread applies the queue up
  // to its own command, while the writer thread flushes the journal,
  // instead of handing the command over and waiting to be woken with the
  // answer. Invariant 2 holds: whoever holds `aplicador_` is the only one
  // applying, head of the queue first; the commit still waits for the flush
  // (aplicarUna).
  std::unique_lock rol(aplicador_, std::defer_lock);
  bool aplicaAqui = enMarcha_ && rol.try_lock();
  // Invariant 5: while the disk refuses writes, refused before anything is
  // journalled. The applier is waited for (during the fault the writer
  // holds it only for a probe), so the first save after the disk frees is
  // the one that finds out, and goes through.
  bool enAveria;
  {
    std::lock_guard lk(mu_);
    enAveria = averia_.has_value();
  }
  if (enAveria) {
    if (!aplicaAqui && enMarcha_) {
      rol.lock();
      aplicaAqui = true;
    }
    if (auto a = rechazoPorAveria(aplicaAqui)) return std::unexpected(*a);
  }
  if (aplicaAqui) {
    ASSIGN_OR_RETURN(std::uint64_t n, encolar(ctx, e, true, vuelo));
    drenar(n);
    rol.unlock();
    // Flushed by now, unless a stop or a head that only the writer may retry
    // ended the drain first: then here, so that its fate is settled before
    // the answer, as on the other path.
    const Status durable = sincronizarHasta(*vuelo);
    bool quedaTrabajo;
    {
      std::lock_guard lk(mu_);
      // Anything queued behind it, a compaction due or a fault to probe is
      // the writer's (which did not wait for the applier meanwhile); with
      // none, the writer is left asleep until the next record.
      quedaTrabajo = !pendientes_.empty() || !sinSincronizar_.empty() || averia_ || compactacionDebida();
      if (quedaTrabajo) despierta_ = true;
      if (!durable) esperando_.erase(n);
    }
    if (quedaTrabajo) cvEscritor_.notify_one();
    // A failed flush refused it (its number was given back): nothing to wait
    // for.
    if (!durable) return std::unexpected(durable.error());
    if (enJournal) *enJournal = true;
    return esperar(ctx, n, e.Clave, nullptr);
  }
  // The record is made durable by the flush of the group it is applied in
  // (drenar asks a waiting submitter for it, or the applier runs it before
  // its commit), so the records written while the writer is busy share one
  // flush instead of each taking its own as it arrives.
  ASSIGN_OR_RETURN(std::uint64_t n, encolar(ctx, e, false, vuelo));
  auto res = esperar(ctx, n, e.Clave, vuelo.get());
  // Left before its group's flush (its context ended, a stop): flushed now,
  // so whether it was accepted is settled before the answer, as on the
  // path above (the request's audit row goes with it only when it was).
  if (!res) (void)sincronizarHasta(*vuelo);
  if (enJournal) {
    std::lock_guard lk(mu_);
    *enJournal = vuelo->hecho && !vuelo->err;
  }
  return res;
}

Result<std::uint64_t> Orquestador::encolar(const Contexto& ctx, const Entrada& e, bool sinFlush,
                                           std::shared_ptr<EnVuelo>& vuelo) {
  vuelo = std::make_shared<EnVuelo>();
  // The record's text is made before the lock: only its number and queue
  // time wait for it, so submitters do not queue behind each other's
  // encoding.
  auto plantilla = codificarSinNumero(e);
  if (!plantilla) return std::unexpected(plantilla.error().wrapped("orchestrator: no se pudo serializar la entrada: "));
  std::uint64_t n = 0;
  {
    std::unique_lock lk(mu_);
    // Back-pressure is a wait, not a refusal.
    while (pendientes_.size() + sinSincronizar_.size() >= static_cast<std::size_t>(cfg_.MaxPending)) {
      if (parado_) return std::unexpected(parado());
      if (ctx.terminado()) return std::unexpected(ctx.error());
      cvEspera_.wait_for(lk, cfg_.EsperaAlLlenarse);
    }
    if (parado_) return std::unexpected(parado());
    // Numbering and writing happen together under mu_, so the file and the
    // queue keep number order.
    n = ++correlativo_;
    vuelo->r.entrada = e;
    vuelo->r.entrada.Correlativo = n;
    vuelo->r.creadaEn = ahoraLocal(*db_);
    if (auto w = rev_->escribirTexto(n, conNumero(*plantilla, n, vuelo->r.creadaEn)); !w) {
      --correlativo_;  // nothing was queued; the number is given back
      return std::unexpected(w.error());
    }
    sinSincronizar_.push_back(vuelo);
    // The writer takes it into its next group, flushed before that
    // group's commit (see drenar); with `sinFlush` this thread applies it
    // and the writer thread flushes meanwhile. Either way the answer is left
    // for this thread (esperar) rather than read back from the database.
    despierta_ = true;
    if (sinFlush) flushPedido_ = true;
    esperando_.insert(n);
  }
  cvEscritor_.notify_one();
  return n;
}

Status Orquestador::sincronizarHasta(const EnVuelo& v) {
  {
    // Already flushed (the usual case once its command is applied): no
    // waiting behind a flush of later records.
    std::lock_guard lk(mu_);
    if (v.hecho) return v.err ? Status(std::unexpected(*v.err)) : Status{};
  }
  // Whoever takes flushMu_ first flushes for all; the others usually find
  // their record already done.
  std::lock_guard fl(flushMu_);
  std::unique_lock lk(mu_);
  if (!v.hecho && !sinSincronizar_.empty()) {
    // Everything written so far goes in this flush, with the refusal marks
    // an earlier failed flush could not make durable; a helper asked for
    // has nothing left to do.
    ayudaPedida_ = false;
    const std::uint64_t fin = rev_->tamano();
    const std::size_t grupo = sinSincronizar_.size();
    std::vector<std::uint64_t> cancelando;
    if (!porCancelar_.empty() && rev_->marcarDescartes(porCancelar_)) cancelando = porCancelar_;
    lk.unlock();
    auto s = rev_->sincronizar();
    lk.lock();
    if (s) {
      if (!cancelando.empty())
        std::erase_if(porCancelar_, [&](std::uint64_t n) { return std::ranges::find(cancelando, n) != cancelando.end(); });
      tamanoSincronizado_ = fin;
      for (std::size_t i = 0; i < grupo; ++i) {
        auto x = std::move(sinSincronizar_.front());
        sinSincronizar_.pop_front();
        x->hecho = true;
        pendientes_.push_back(std::move(x->r));
      }
      despierta_ = true;
      lk.unlock();
      cvEscritor_.notify_one();
      lk.lock();
    } else {
      // Nothing unflushed can be trusted now: every record still waiting
      // fails. Its bytes may have reached the disk all the same, so before
      // anyone is told "refused" each is cancelled in the journal (its
      // refusal mark, flushed); when that flush fails too, nobody knows
      // whether a later start reads it back, and that is the answer. Their
      // numbers are not used again.
      std::vector<std::uint64_t> ns;
      for (const auto& x : sinSincronizar_) ns.push_back(x->r.entrada.Correlativo);
      const Status cancelada = rev_->descartarVarios(ns);
      const Error err = cancelada ? s.error() : resultadoIncierto(s.error());
      if (!cancelada) porCancelar_.insert(porCancelar_.end(), ns.begin(), ns.end());
      tamanoSincronizado_ = rev_->tamano();
      for (auto& x : sinSincronizar_) {
        x->hecho = true;
        x->err = err;
      }
      sinSincronizar_.clear();
      // A writer that started on one of them rolls it back.
      lk.unlock();
      cvEscritor_.notify_one();
      lk.lock();
    }
  }
  if (v.err) return std::unexpected(*v.err);
  return {};
}

Result<Resultado> Orquestador::esperar(const Contexto& ctx, std::uint64_t n, const std::string& clave,
                                      const EnVuelo* vuelo) {
  const ms paso = 2 * cfg_.EsperaAlLlenarse;
  std::unique_lock lk(mu_);
  esperando_.insert(n);
  struct Salir {
    Orquestador& o;
    std::uint64_t n;
    ~Salir() {  // runs with mu_ held on every way out
      o.esperando_.erase(n);
      o.resueltos_.erase(n);
    }
  } salir{*this, n};
  for (;;) {
    if (vuelo != nullptr && !vuelo->hecho && ayudaPedida_) {
      // The applier took a group with records still to flush: this thread
      // flushes them while it applies, so its commit does not wait a whole
      // flush.
      ayudaPedida_ = false;
      lk.unlock();
      (void)sincronizarHasta(*vuelo);
      lk.lock();
      continue;
    }
    // Its flush failed: never accepted, nothing else to wait for.
    if (vuelo != nullptr && vuelo->hecho && vuelo->err) return std::unexpected(*vuelo->err);
    // A failure is looked at before the applied mark: a command set aside
    // still reports its failure after later commands were applied.
    // Only a transient failure that ran out of tries was tried more than
    // once; a permanent one was refused on its first attempt.
    if (auto it = fallos_.find(n); it != fallos_.end() && (it->second.agotado || it->second.apartar ||
                                                             it->second.intentos >= cfg_.MaxIntentos)) {
      const Fallo& f = it->second;
      if (f.incierto) return std::unexpected(resultadoIncierto(f.err));
      if (!esFalloTransitorio(f.err))
        return std::unexpected(f.err.enContexto(fmt::format("orchestrator: la escritura {} no se pudo aplicar: ", n)));
      return std::unexpected(f.err.enContexto(
          fmt::format("orchestrator: la escritura {} no se pudo aplicar tras {} intentos: ", n, f.intentos)));
    }
    if (auto it = resueltos_.find(n); it != resueltos_.end()) return it->second;
    if (aplicado_ >= n) {
      lk.unlock();
      auto r = resultadoDe(n, clave);
      lk.lock();
      return r;
    }
    if (parado_) return std::unexpected(parado());
    if (ctx.terminado()) return std::unexpected(ctx.error());
    // Woken by the writer; the step bounds how late a context's end is seen.
    cvEspera_.wait_for(lk, paso);
  }
}

void Orquestador::escritor() {
  for (;;) {
    // A submitter applying its own command left the flush to this thread:
    // everything written so far.
    if (flushPedido_.exchange(false)) {
      std::shared_ptr<EnVuelo> ultimo;
      {
        std::lock_guard lk(mu_);
        if (!sinSincronizar_.empty()) ultimo = sinSincronizar_.back();
      }
      if (ultimo) (void)sincronizarHasta(*ultimo);  // its submitter reads the outcome
    }
    // A compaction or the idle clean-up due: the database's log is flushed
    // before the applier is taken, so the flush they make under it (which
    // every save meanwhile waits for) finds little left to write.
    if (tareaDeJournalPendiente()) (void)asentarBase();
    {
      // A submitter applying its own command (the one this thread just
      // flushed for, usually) hands back what is left behind it when it
      // lets go (Submit): waiting here for it would only wake this thread
      // once more a save, to find nothing to do.
      // A compaction or clean-up due waits for the applier, or a stream of
      // submitters would never leave it free.
      std::unique_lock rol(aplicador_, std::try_to_lock);
      if (!rol.owns_lock() && tareaDeJournalPendiente()) rol.lock();
      if (rol.owns_lock()) {
        drenar();
        compactarSiCrecio();
        intentarLimpiar();
      }
    }
    // A drain that ended early (a fault, a head being set aside) leaves
    // records written behind it: flushed here, so they are queued (and
    // refused with the fault) instead of waiting with nobody to flush them.
    {
      std::shared_ptr<EnVuelo> ultimo;
      {
        std::lock_guard lk(mu_);
        if (!sinSincronizar_.empty() && !parado_) ultimo = sinSincronizar_.back();
      }
      if (ultimo) (void)sincronizarHasta(*ultimo);
    }
    std::unique_lock lk(mu_);
    cvEscritor_.wait_for(lk, cfg_.EsperaInactiva, [&] { return despierta_ || parado_; });
    despierta_ = false;
    if (parado_) return;
  }
}

bool Orquestador::pausa(ms d) {
  std::unique_lock lk(mu_);
  return cvEscritor_.wait_for(lk, d, [&] { return parado_; });
}

// Applies the queue in four phases a turn: take the turn (tomarTurno);
// apply a group in one transaction (aplicarGrupo), or set aside again a head
// whose setting aside failed (apartarDeNuevo), or apply the head alone
// (aplicarCabeza, its failure counted and retried or set aside by
// tratarFallo). Each phase answers whether the drain goes on, pauses before
// the same head again, or ends.
void Orquestador::drenar(std::optional<std::uint64_t> hasta) {
  // After a batch failed, its commands are applied one at a time, so the
  // failing one meets the usual retry and quarantine on its own.
  std::size_t deAUno = 0;
  for (;;) {
    if (hasta && resueltasHasta(*hasta)) return;
    Turno t = tomarTurno(deAUno, hasta.has_value());
    if (t.vacio) return;
    Paso p;
    if (!t.lote.empty()) p = aplicarGrupo(t, hasta.has_value(), deAUno);
    else if (t.apartando) p = apartarDeNuevo(t, hasta.has_value(), deAUno);
    else p = aplicarCabeza(t, hasta.has_value(), deAUno);
    if (p == Paso::Salir) return;
    if (p == Paso::Pausar && pausa(cfg_.Reintento)) return;
  }
}

bool Orquestador::resueltasHasta(std::uint64_t hasta) {
  // Commands resolve in number order: once the head is past `hasta` (or
  // nothing is queued or in flight), every command up to it is applied or
  // set aside. A submitter applying its own command before its flush finds
  // it in flight.
  std::lock_guard lk(mu_);
  return pendientes_.empty() ? sinSincronizar_.empty() || sinSincronizar_.front()->r.entrada.Correlativo > hasta
                             : pendientes_.front().entrada.Correlativo > hasta;
}

Orquestador::Turno Orquestador::tomarTurno(std::size_t deAUno, bool hasta) {
  // The head of the queue or, when the queue is empty, the first record
  // still waiting for its flush: its application runs while the flush does
  // and commits only once the flush covered it (aplicarUna), so a command
  // still never reaches the database before the journal.
  Turno t;
  bool pedirAyuda = false;
  {
    std::lock_guard lk(mu_);
    if (parado_) {
      t.vacio = true;
      return t;
    }
    if (!pendientes_.empty()) {
      auto f = fallos_.find(pendientes_.front().entrada.Correlativo);
      if (f != fallos_.end() && f->second.apartar) t.apartando = f->second;
    }
    const std::size_t escritos = pendientes_.size() + sinSincronizar_.size();
    if (t.apartando) {
      t.r = pendientes_.front();
    } else if (deAUno == 0 && escritos > 1 && cfg_.MaxLote > 1) {
      // Several commands written: applied together, one commit. Those still
      // waiting for their flush join the group, and the flush that covers
      // them runs while the group is applied; the commit waits for it
      // (aplicarLote).
      const std::size_t k = std::min(escritos, static_cast<std::size_t>(cfg_.MaxLote));
      t.lote.assign(pendientes_.begin(),
                    pendientes_.begin() + static_cast<std::ptrdiff_t>(std::min(k, pendientes_.size())));
      for (std::size_t i = 0; t.lote.size() < k; ++i) {
        t.ultimoEnVuelo = sinSincronizar_[i];
        t.lote.push_back(t.ultimoEnVuelo->r);
      }
      pedirAyuda = t.ultimoEnVuelo != nullptr;
    } else if (!pendientes_.empty()) {
      t.r = pendientes_.front();
    } else if (!sinSincronizar_.empty()) {
      t.vuelo = sinSincronizar_.front();
      t.r = t.vuelo->r;
      // A submitter applying its own record has the writer thread flush it
      // already.
      pedirAyuda = !hasta;
    } else {
      t.vacio = true;
      return t;
    }
    if (pedirAyuda) ayudaPedida_ = true;
  }
  // A submitter waiting for one of those records flushes them meanwhile.
  if (pedirAyuda) cvEspera_.notify_all();
  return t;
}

Orquestador::Paso Orquestador::aplicarGrupo(const Turno& t, bool hasta, std::size_t& deAUno) {
  auto res = aplicarLote(t.lote, t.ultimoEnVuelo.get());
  if (!res) {
    deAUno = t.lote.size();
    return Paso::Seguir;
  }
  confirmarLote(t.lote, *res);
  // A writer that never finds the queue empty compacts on the way.
  if (!hasta) compactarSiCrecio();
  return Paso::Seguir;
}

Orquestador::Paso Orquestador::apartarDeNuevo(const Turno& t, bool hasta, std::size_t& deAUno) {
  // A head already refused whose setting aside failed: only that is retried;
  // applying it now would save what its submitter was told was not saved.
  // A submitter applying up to its own command leaves that retry to the
  // writer: its submitter (maybe itself) already has the refusal, and it may
  // take as long as the disk stays full.
  if (hasta) return Paso::Salir;
  bool enAveria;
  {
    std::lock_guard lk(mu_);
    enAveria = averia_.has_value();
  }
  // The fault's probe; a failed one ends the drain without a pause, so the
  // writer waits for its tick with the applier free and a submitter may
  // probe meanwhile.
  if (enAveria) return sondearAveria() ? Paso::Seguir : Paso::Salir;
  if (auto q = ponerEnCuarentena(t.apartando->err, t.apartando->intentos, t.r); q) {
    if (deAUno > 0) --deAUno;
    marcarAgotadoYQuitar(t.r.entrada.Correlativo);
    return Paso::Seguir;
  }
  return Paso::Pausar;
}

Orquestador::Paso Orquestador::aplicarCabeza(const Turno& t, bool hasta, std::size_t& deAUno) {
  // Applied without holding mu_.
  auto res = aplicarUna(t.r, t.vuelo.get());
  // Success: on to the next one at once.
  if (res) {
    if (deAUno > 0) --deAUno;
    confirmar(t.r.entrada.Correlativo, *res);
    if (!hasta) compactarSiCrecio();
    return Paso::Seguir;
  }
  // A command taken before its flush counts as failed only once it is
  // durable: when the flush failed it was never accepted (its submitter has
  // the error, its number was given back), and at a stop it stays in the
  // journal for the next start.
  if (t.vuelo) {
    // Flushed here if nobody has started (the submitter may be this very
    // thread, its flush left to a writer thread busy elsewhere).
    (void)sincronizarHasta(*t.vuelo);
    std::lock_guard lk(mu_);
    if (!t.vuelo->hecho || t.vuelo->err) return Paso::Seguir;
  }
  return tratarFallo(t.r, res.error(), hasta, deAUno);
}

Orquestador::Paso Orquestador::tratarFallo(const Registro& r, const Error& err, bool hasta, std::size_t& deAUno) {
  // Counted, and set aside when it is permanent or out of attempts; else
  // the same head again after the pause.
  const std::uint64_t n = r.entrada.Correlativo;
  const bool transitorio = esFalloTransitorio(err);
  const int intentos = registrarFallo(n, err);
  if (transitorio && intentos < cfg_.MaxIntentos) return Paso::Pausar;
  auto q = ponerEnCuarentena(err, intentos, r);
  if (q) {
    if (deAUno > 0) --deAUno;
    marcarAgotadoYQuitar(n);
    return Paso::Seguir;
  }
  // The writer cannot write: the fault begins (invariant 5).
  if (esFalloDeDisco(err) || esFalloDeDisco(q.error())) {
    entrarEnAveria(n, esFalloDeDisco(err) ? err : q.error());
    return Paso::Salir;
  }
  diagnostico("orchestrator: no se pudo apartar la escritura {} ({}); se reintenta: {}\n", n, err.message(),
              q.error().message());
  // Its submitter is told it was refused, so a restart before the
  // quarantine row is written must not apply it: the journal keeps the
  // refusal.
  Status marca;
  {
    std::lock_guard lk(mu_);
    marca = rev_ ? rev_->descartar(n) : Status{};
  }
  if (!marca)
    diagnostico("orchestrator: tampoco se pudo marcar el rechazo de la escritura {} en el journal: {}\n", n,
                marca.error().message());
  {
    std::lock_guard lk(mu_);
    fallos_[n].apartar = true;
    // Without the mark a restart before its quarantine row may apply it:
    // its submitter cannot be told it was refused.
    fallos_[n].incierto = !marca;
  }
  cvEspera_.notify_all();
  return hasta ? Paso::Salir : Paso::Pausar;
}

void Orquestador::confirmarBajoCandado(std::uint64_t n, const SalidaEjecutor& s) {
  if (aplicado_ < n) aplicado_ = n;
  if (esperando_.contains(n)) resueltos_[n] = Resultado{n, s.registroID, s.duplicado, s.salida};
  fallos_.erase(n);
  if (!pendientes_.empty() && pendientes_.front().entrada.Correlativo == n) pendientes_.pop_front();
}

void Orquestador::confirmar(std::uint64_t n, const SalidaEjecutor& s) {
  {
    std::lock_guard lk(mu_);
    confirmarBajoCandado(n, s);
    ultima_ = Clock::now();
  }
  cvEspera_.notify_all();
}

void Orquestador::confirmarLote(const std::vector<Registro>& lote, const std::vector<EnLote>& salidas) {
  // One lock and one wake-up for the whole group: waking every waiter once
  // per command cost the writer a tenth of its time with sixteen of them.
  // In number order, so each one leaves the head of the queue.
  {
    std::lock_guard lk(mu_);
    for (std::size_t i = 0; i < lote.size(); ++i) {
      const std::uint64_t n = lote[i].entrada.Correlativo;
      if (salidas[i].salida) {
        confirmarBajoCandado(n, *salidas[i].salida);
        continue;
      }
      // Refused and set aside with the group's commit: answered alone.
      Fallo& f = fallos_[n];
      f.intentos++;
      f.err = *salidas[i].rechazo;
      f.agotado = true;
      if (!pendientes_.empty() && pendientes_.front().entrada.Correlativo == n) pendientes_.pop_front();
    }
    ultima_ = Clock::now();
  }
  cvEspera_.notify_all();
}

int Orquestador::registrarFallo(std::uint64_t n, const Error& err) {
  int intentos;
  {
    std::lock_guard lk(mu_);
    Fallo& f = fallos_[n];
    f.intentos++;
    f.err = err;
    intentos = f.intentos;
  }
  // A submitter gives up waiting at MaxIntentos attempts, also while a
  // failing quarantine write keeps the command at the head.
  cvEspera_.notify_all();
  return intentos;
}

void Orquestador::marcarAgotadoYQuitar(std::uint64_t n) {
  {
    std::lock_guard lk(mu_);
    fallos_[n].agotado = true;
    if (!pendientes_.empty() && pendientes_.front().entrada.Correlativo == n) pendientes_.pop_front();
  }
  cvEspera_.notify_all();
}

}  // namespace kovra::orchestrator
