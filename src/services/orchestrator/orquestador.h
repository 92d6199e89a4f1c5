// The write orchestrator: one per company, it serialises every durable write
// of that company. A submitted command is validated, numbered, journalled
// and flushed, queued, and applied by a single writer in number order,
// exactly once: the commands waiting when the writer takes its turn share
// one immediate transaction (group commit), each under its own savepoint.
#pragma once

#include <string_view>

#include <shared_mutex>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "services/orchestrator/entrada.h"
#include "services/orchestrator/journal.h"

namespace kovra::orchestrator {

using ms = std::chrono::milliseconds;

// Settings of one orchestrator; a value <= 0 takes the default.
struct EjecutorRegistrado {
  Ejecutor simple;
  EjecutorConSalida conSalida;  // set for executors registered with output
};

// The executors of a set of orchestrators, by command name. The web server
// keeps one (Server::ejecutores) and gives it to its orchestrators; filled
// before the first orchestrator is built, then only read.
class Ejecutores {
 public:
  // False (and nothing changed) for a blank name, an empty function or a
  // name already registered.
  bool registrar(const std::string& nombre, Ejecutor fn);
  bool registrarConSalida(const std::string& nombre, EjecutorConSalida fn);
  std::optional<EjecutorRegistrado> buscar(std::string_view nombre) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, EjecutorRegistrado, std::less<>> porNombre_;
};

struct Config {
  // The executors of named commands; unset: the process registry
  // (RegistrarEjecutor), which the orchestrator's own tests use.
  std::shared_ptr<const Ejecutores> ejecutores;
  int MaxPending = 0;          // queue bound; a submit beyond it waits for room (1024)
  ms EsperaAlLlenarse{0};      // step of the wait for room; twice it, a waiting submitter's poll (5 ms)
  ms EsperaInactiva{0};        // writer tick when nothing wakes it (250 ms)
  ms PausaParaLimpiar{0};      // idle time before the journal is compacted (30 s)
  // Journal size past which it is compacted at once, whatever the load (4 MiB).
  std::uint64_t CompactarDesde = 0;
  ms Reintento{0};             // pause before a failed command is tried again (25 ms)
  ms TimeoutAplicar{0};        // limit of one application (15 s)
  int MaxIntentos = 0;         // attempts before a transient failure is set aside (5)
  int MaxLote = 0;             // flushed commands applied together in one transaction (32)
};
Config conValoresPorDefecto(Config c);

class Orquestador {
 public:
  // Opens and locks the journal, creates the orchestrator tables, and loads
  // every journalled command that never reached the database. A journal
  // that is not this database's (see invariant 6 in orquestador.cpp) is set
  // aside instead and a new one takes its place; a journal not yet bound to
  // the database is bound. The writer is not running yet.
  [[nodiscard]] static Result<std::shared_ptr<Orquestador>> New(db::DB db, const std::string& rutaJournal,
                                                                 const std::vector<std::uint8_t>& fieldKey,
                                                                 Aplicador aplicar, Config cfg);
  ~Orquestador();
  Orquestador(const Orquestador&) = delete;
  Orquestador& operator=(const Orquestador&) = delete;

  // Starts the writer task.
  void Start();
  // Stops the writer (a command being applied finishes first) and closes the
  // journal. Commands still queued stay journalled; with none left, the
  // journal is compacted to its header with the database's mark. A second
  // call does nothing.
  void Stop();
  // Validates, journals and queues the command, then waits for its outcome:
  // applied (its result), set aside (the wrapped failure), the orchestrator
  // stopped, or the context ended (the command is still applied later).
  // `enJournal`, when given, is set once the command is durable in the
  // journal: from then on it is applied or set aside, whatever the answer.
  [[nodiscard]] Result<Resultado> Submit(const Contexto& ctx, const Entrada& e, bool* enJournal = nullptr);

  const Config& config() const { return cfg_; }
  // Size in bytes of the journal file as the journal knows it.
  std::uint64_t tamanoJournal();
  // How many flushes the journal's appends took so far, and whether the
  // record of command `n` is covered by one that worked (false too once
  // compacted away): how the flushes are shared, seen from outside.
  std::uint64_t sincronizacionesJournal();
  bool durableEnJournal(std::uint64_t n);
  // Commands read back from the journal at construction.
  std::size_t recuperadas() const { return recuperadas_; }

 private:
  struct Fallo {
    int intentos = 0;
    Error err;
    bool agotado = false;
    // Refused for good, but setting it aside failed (a full disk): its
    // submitter has the failure, so the writer only retries setting it
    // aside and never applies it again.
    bool apartar = false;
    // Its refusal could not be marked in the journal: a restart before it is
    // set aside may apply it, so its submitter hears that the outcome is
    // unknown (resultadoIncierto) instead of a refusal.
    bool incierto = false;
  };
  Orquestador() = default;
  // One command's outcome in a group: applied (its output) or refused for
  // good and set aside in the group's transaction (its error).
  struct EnLote {
    std::optional<SalidaEjecutor> salida;
    std::optional<Error> rechazo;
  };
  // A record written to the journal and waiting for the flush that makes
  // it durable; `hecho` is set (under mu_) by whoever flushed it.
  struct EnVuelo {
    Registro r;
    bool hecho = false;
    std::optional<Error> err;
  };

  // Numbers and writes the record, not yet durable: the flush of the
  // group it is applied in makes it so (group commit). With `sinFlush` the
  // caller is about to apply it and the writer thread is asked to flush
  // meanwhile; `vuelo` receives the record in flight either way.
  [[nodiscard]] Result<std::uint64_t> encolar(const Contexto& ctx, const Entrada& e, bool sinFlush,
                                              std::shared_ptr<EnVuelo>& vuelo);
  // Group commit: one fdatasync makes every record written before it
  // durable. Returns once `v` is flushed, by this thread or another (its
  // error when that flush failed).
  [[nodiscard]] Status sincronizarHasta(const EnVuelo& v);
  // `vuelo`: the command's record when its flush is left to the applier's
  // group (Submit's waiting path); its failed flush is the answer.
  [[nodiscard]] Result<Resultado> esperar(const Contexto& ctx, std::uint64_t n, const std::string& clave,
                                          const EnVuelo* vuelo);
  void escritor();
  // Applies the queue while there is work; with `hasta` set, stops once
  // every command up to that number is resolved. The caller holds
  // `aplicador_`.
  void drenar(std::optional<std::uint64_t> hasta = std::nullopt);
  // The drain's phases (see drenar). `hasta`: a submitter drains up to its
  // own command; `deAUno`: how many commands are still to be applied one
  // per transaction after a group failed.
  struct Turno {
    Registro r;                              // one command: the head, or the first record in flight
    std::shared_ptr<EnVuelo> vuelo;          // set: `r` still waits for its flush
    std::vector<Registro> lote;              // several commands for one transaction
    std::shared_ptr<EnVuelo> ultimoEnVuelo;  // the last of `lote` still waiting for its flush
    std::optional<Fallo> apartando;          // `r` was refused and setting it aside failed
    bool vacio = false;                      // nothing to apply, or stopped
  };
  enum class Paso { Seguir, Pausar, Salir };
  bool resueltasHasta(std::uint64_t hasta);
  Turno tomarTurno(std::size_t deAUno, bool hasta);
  Paso aplicarGrupo(const Turno& t, bool hasta, std::size_t& deAUno);
  Paso apartarDeNuevo(const Turno& t, bool hasta, std::size_t& deAUno);
  Paso aplicarCabeza(const Turno& t, bool hasta, std::size_t& deAUno);
  Paso tratarFallo(const Registro& r, const Error& err, bool hasta, std::size_t& deAUno);
  void confirmar(std::uint64_t n, const SalidaEjecutor& s);
  void confirmarLote(const std::vector<Registro>& lote, const std::vector<EnLote>& salidas);
  void confirmarBajoCandado(std::uint64_t n, const SalidaEjecutor& s);  // mu_ held
  // Both run with `aplicador_` held, so nothing is applied meanwhile.
  void intentarLimpiar();
  void compactarSiCrecio();
  // Whether each of them has work to do now (mu_ held), and either
  // (taking mu_).
  bool compactacionDebida() const;
  bool limpiezaDebida() const;
  bool tareaDeJournalPendiente();
  // Renames the journal aside (kept, never applied), records why in the
  // log and in orquestador_apartados, and opens a new one in its place.
  [[nodiscard]] Result<std::unique_ptr<Journal>> apartarJournal(std::unique_ptr<Journal> rev,
                                                               const std::string& ruta,
                                                               const std::vector<std::uint8_t>& fieldKey,
                                                               const std::string& motivo);
  // Makes every commit so far durable in the database file or its log.
  [[nodiscard]] Status asentarBase();
  // The highest number the database holds a row of (see Journal::limpiar).
  [[nodiscard]] Result<std::uint64_t> marcaDeLaBase();
  int registrarFallo(std::uint64_t n, const Error& err);
  void marcarAgotadoYQuitar(std::uint64_t n);
  // The disk refused command `n` and then setting it aside (`disco` is the
  // disk's error): the fault begins, `n` and every command queued behind it
  // are refused and marked so in the journal, and nothing is applied until
  // a probe writes again.
  void entrarEnAveria(std::uint64_t n, const Error& disco);
  // Refuses every queued command not refused yet, with `disco`; mu_ held.
  // Answers the numbers refused.
  std::vector<std::uint64_t> rechazarEnColaBajoCandado(const Error& disco);
  // The probe, with `aplicador_` held: sets the refused commands aside, head
  // first; the first write that fails ends it with that error and the fault
  // goes on. Once all are set aside the fault is over.
  [[nodiscard]] Status sondearAveria();
  // The refusal of a new command while the fault lasts, or none. With
  // `puedeSondear` (the caller holds `aplicador_`) a probe runs first.
  std::optional<Error> rechazoPorAveria(bool puedeSondear);
  // true when the stop came during the pause.
  bool pausa(ms d);

  // Applying one command (aplicar.cpp).
  // `vuelo` set: the record is not flushed yet; the commit waits for it.
  [[nodiscard]] Result<SalidaEjecutor> aplicarUna(const Registro& r, const EnVuelo* vuelo);
  // Several flushed commands, in order, in one transaction, each under its
  // own savepoint: a command refused for good rolls back alone and is set
  // aside in the same transaction. Any other failure: none of them.
  // `ultimoEnVuelo`: the last record of the group still waiting for its
  // flush; the commit waits for it.
  [[nodiscard]] Result<std::vector<EnLote>> aplicarLote(const std::vector<Registro>& lote,
                                                        const EnVuelo* ultimoEnVuelo);
  // The quarantine row (and the request's audit row) inside `tx`.
  [[nodiscard]] Status apartarEnTx(db::Tx& tx, const Error& err, int intentos, const Registro& r);
  // One command's work inside an open transaction, without the commit.
  [[nodiscard]] Result<SalidaEjecutor> aplicarEnTx(db::Tx& tx, const Registro& r);
  // Makes sure `v` is flushed (flushing it here if nobody has started):
  // its error, or a stop first.
  [[nodiscard]] Status esperarSincronizado(const EnVuelo& v);
  [[nodiscard]] Result<Resultado> resultadoDe(std::uint64_t n, const std::string& clave);
  [[nodiscard]] Status ponerEnCuarentena(const Error& err, int intentos, const Registro& r);

  db::DB db_;
  Config cfg_;
  std::unique_ptr<Journal> rev_;
  Aplicador aplicar_;

  std::mutex mu_;
  std::condition_variable cvEscritor_;  // wakes the writer: submit, stop
  std::condition_variable cvEspera_;    // wakes submitters: outcome, room, stop
  std::deque<Registro> pendientes_;
  // Written but not yet flushed, in number order; the flush leader moves
  // them to `pendientes_` once its fdatasync covered them.
  std::deque<std::shared_ptr<EnVuelo>> sinSincronizar_;
  std::mutex flushMu_;  // one flush at a time; taken before mu_
  // Whoever applies commands holds it: the writer, or a submitter that
  // found it free (it then applies the queue up to its own command on its
  // own thread while the writer thread flushes, saving two thread
  // hand-offs).
  // Taken before mu_, never while holding flushMu_.
  std::mutex aplicador_;
  std::atomic<bool> enMarcha_{false};  // started and not stopped
  // A submitter applying its own command asks the writer thread to flush
  // the journal meanwhile.
  std::atomic<bool> flushPedido_{false};
  // The applier took records still to flush into its group: the first
  // waiting submitter whose record is among them flushes (under mu_).
  bool ayudaPedida_ = false;
  std::uint64_t tamanoSincronizado_ = 0;  // end of the last flushed record
  std::uint64_t aplicado_ = 0;
  std::uint64_t correlativo_ = 0;
  std::chrono::steady_clock::time_point ultima_;
  // After a failed compaction under load, no new try before this time.
  std::chrono::steady_clock::time_point compactarTrasFallo_;
  std::uint64_t tamanoTrasCompactar_ = 0;
  std::map<std::uint64_t, Fallo> fallos_;
  // Numbers with a submitter waiting, and the answers the writer left for
  // them, so a waiter need not read its answer back from the database.
  std::set<std::uint64_t> esperando_;
  std::map<std::uint64_t, Resultado> resueltos_;
  bool parado_ = false;
  bool despierta_ = false;
  // The disk refuses writes (full, or failing writes and syncs): set when a
  // refused command could not be set aside for that reason, cleared by the
  // probe that sets every refused command aside. While it is set, a new
  // command is refused before it is journalled, so nothing waits to be
  // applied when the disk frees; `rechazadasEnAveria_` counts them for the
  // one line that ends the fault.
  std::optional<Error> averia_;
  // Records whose flush failed and whose refusal mark did not reach the
  // disk either: marked again before the next flush (which then makes the
  // marks durable), until they are marked or compacted away.
  std::vector<std::uint64_t> porCancelar_;
  std::uint64_t rechazadasEnAveria_ = 0;
  std::thread hilo_;
  std::size_t recuperadas_ = 0;
};

// The answer to a command whose journal write or flush failed and whose
// cancellation could not be made durable either: a later start may or may
// not read it back and apply it. Of kind Busy with its own status 503 (so
// the person reads this sentence, not the busy database's; "try again"):
// the client sends the same form again, and a command that did get applied
// under its key answers as that one instead of being applied twice. The
// disk's own text goes in its message, never as its cause, so the answer is
// never taken for a refusal.
Error resultadoIncierto(const Error& disco);

// ---- the orchestrator tables -----------------------------------------------

// The earlier application (its number) that answers a record of key `clave`
// queued at `creadaEn` (see claveConCuerpo and claveDeReintento), none when
// the record is to be applied; a caller's key sent before with another body
// is refused (validation, 422). An empty `creadaEn` skips the retry window
// (the answer of a record the writer already found to be a repeat).
[[nodiscard]] Result<std::optional<std::int64_t>> aplicacionPrevia(db::Executor& q, std::string_view clave,
                                                                   std::string_view creadaEn);
// The text the key row of record `correlativo` is stored under.
std::string claveGuardada(std::string_view clave, std::uint64_t correlativo);

// Creates the orchestrator tables and their index when missing.
[[nodiscard]] Status crearEsquema(db::Pool& db);
// The database's identity (orquestador_identidad), given on its first start
// with a journal that names its database.
[[nodiscard]] Result<IdentidadBase> identidadDeLaBase(db::Pool& db);
// A journal set aside at start (renamed beside the new one, none of its
// commands applied): where it is kept, why, its last number and when.
struct JournalApartado {
  std::string archivo;
  std::string motivo;
  std::uint64_t ultimo = 0;
  std::string apartadoEn;
};
// Newest first.
[[nodiscard]] Result<std::vector<JournalApartado>> journalsApartados(db::Executor& db);
// Worth trying again: an error of kind Busy anywhere in its chain (SQLite's
// busy and locked result codes, an application past its time limit).
// Everything else is permanent, whatever its text says.
bool esFalloTransitorio(const Error& e);
// The disk refused it: full (DiscoLleno) or a failed write or sync
// (EscrituraDisco), anywhere in its chain.
bool esFalloDeDisco(const Error& e);

// ---- executors ---------------------------------------------------------------

// The process registry, for orchestrators built without their own
// (Config::ejecutores unset: the orchestrator's own tests). The web server
// registers into its own Ejecutores instead (web/frame/comandos.h).
// Registers the executor of a command name; a blank name or a missing
// function is ignored, a second registration of a name replaces the first.
// Register every executor before the first orchestrator is built, so that
// commands read back from a journal find theirs.
void RegistrarEjecutor(const std::string& nombre, Ejecutor fn);
void RegistrarEjecutorConSalida(const std::string& nombre, EjecutorConSalida fn);
std::optional<EjecutorRegistrado> ejecutorRegistrado(const std::string& nombre);

// The applier of plain inserts that the server gives every orchestrator.
[[nodiscard]] Result<std::int64_t> insertorGenerico(const Contexto& ctx, db::Tx& tx, const Entrada& e);

// ---- the audit row -------------------------------------------------------------

// Writes the audit row of an applied command inside its transaction and
// returns the row's id. Process-wide; without one, commands are applied with
// no audit row and audit id 0.
using EscritorAuditoria =
    std::function<Result<std::int64_t>(db::Tx& tx, const Registro& r, std::int64_t registroID)>;
void setAuditWriter(EscritorAuditoria fn);
// Writes the submitting request's audit row (Entrada::Peticion) inside `tx`.
// Without one, the row is not written.
using EscritorAuditoriaPeticion = std::function<Result<std::int64_t>(db::Tx& tx, const AuditoriaPeticion& p)>;
void setRequestAuditWriter(EscritorAuditoriaPeticion fn);

// The audit chain's row for a command, in the plain hash form: reads the
// previous hash, inserts the row, computes and stores its hash, all inside
// `tx` and while holding `muAuditoria` (the process-wide audit mutex, taken
// after the transaction's write lock).
[[nodiscard]] Result<std::int64_t> escribirAuditoriaTx(db::Tx& tx, const Registro& r, std::int64_t registroID,
                                                      std::mutex& muAuditoria);
// SHA-256, lower-case hex, of "prev|id|user|action|module|table|record|old|new|ip|created".
std::string CalcularHashAuditoria(std::string_view prevHash, std::int64_t id, std::string_view usuario,
                                  std::string_view accion, std::string_view modulo, std::string_view tabla,
                                  std::string_view registroID, std::string_view oldValue,
                                  std::string_view newValue, std::string_view ip, std::string_view creadaEn);

}  // namespace kovra::orchestrator
