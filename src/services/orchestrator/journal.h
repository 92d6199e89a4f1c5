// The write journal of one company: every accepted command is appended here
// and flushed to disk before it is queued, so a command that was accepted
// survives a crash and is applied at the next start. An exclusive lock on the
// file's first byte keeps a second server process off the same data folder.
#pragma once

#include <cstdint>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "lib/core/error.h"
#include "services/orchestrator/entrada.h"

namespace kovra::orchestrator {

// The header: 48 bytes in the current form (version 2); a journal written
// before it (version 1) has 32 and no database identity, and is read as it
// was and rewritten in the current form once its orchestrator binds it.
inline constexpr std::size_t kTamCabecera = 48;
inline constexpr std::size_t kTamCabeceraV1 = 32;
// Largest JSON text of one record.
inline constexpr std::size_t kMaxRegistro = 8388608;

// The exclusive lock on byte 0 of an open journal; released when destroyed.
class CandadoJournal {
 public:
  explicit CandadoJournal(int fd) : fd_(fd) {}
  ~CandadoJournal() { liberar(); }
  CandadoJournal(const CandadoJournal&) = delete;
  CandadoJournal& operator=(const CandadoJournal&) = delete;
  void liberar();

 private:
  int fd_;
};

// Takes the lock at once or fails; never waits.
[[nodiscard]] Result<std::unique_ptr<CandadoJournal>> tomarCandado(int fd);

// The identity of the database a journal belongs to: 16 random bytes the
// database keeps (orquestador_identidad); all zeros in a journal not yet
// bound to one.
using IdentidadBase = std::array<std::uint8_t, 16>;
std::string identidadEnHex(const IdentidadBase& id);
std::optional<IdentidadBase> identidadDeHex(std::string_view hex);
[[nodiscard]] Result<IdentidadBase> identidadNueva();

// An open, locked journal. It has no lock of its own for threads: its
// orchestrator serialises every call.
class Journal {
 public:
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Appends one record (its number must be above `ultimo()`) and flushes
  // it to disk. On failure nothing in memory changes.
  [[nodiscard]] Status anadir(const Registro& r);
  // The two halves of an append, for callers that share one flush among
  // several records: `escribir` writes the record after the last one and
  // moves `ultimo()`/`tamano()` past it; `sincronizar` flushes everything
  // written. Records whose flush failed stay where they are (their numbers
  // are never used again) and are cancelled with the refusal mark below.
  [[nodiscard]] Status escribir(const Registro& r);
  // The same with the record's text already made (codificarRegistro's, for
  // command `n`).
  [[nodiscard]] Status escribirTexto(std::uint64_t n, std::string_view texto);
  [[nodiscard]] Status sincronizar();
  // Marks the record of command `n` as refused, in place and flushed, so a
  // later start never reads it back: a refusal its submitter was told of
  // stays a refusal even when its quarantine row could not be written. The
  // mark overwrites bytes the file already has, so a full disk allows it.
  [[nodiscard]] Status descartar(std::uint64_t n);
  // The same for several records with one flush; a number no longer in the
  // file (compacted away) needs no mark. On failure the marks may or may not
  // have reached the disk.
  [[nodiscard]] Status descartarVarios(const std::vector<std::uint64_t>& ns);
  // The marks alone, without the flush: the next flush of the journal
  // makes them durable together with what it covers.
  [[nodiscard]] Status marcarDescartes(const std::vector<std::uint64_t>& ns);
  // Every readable record in file order, less those marked as refused. A
  // torn tail is cut from the file;
  // an enciphered record that fails authentication stops the reading with
  // an error and the file is left as it is.
  [[nodiscard]] Result<std::vector<Registro>> leerPendientes();
  // Compacts the file back to its header; the last number is kept, and
  // `marcaBase` is recorded as the highest number the database holds a row
  // of (durable: its log was flushed first), so a database put back from an
  // older copy is told apart from its journal at the next start.
  [[nodiscard]] Status limpiar(std::uint64_t marcaBase);
  // Compacts the file down to `restantes` (in number order, each written
  // before), while appends go on: a new file with the header and those
  // records is written and flushed beside the journal, locked, and renamed
  // over it, so a crash at any point leaves one whole journal, the old or
  // the new. Every record of `restantes` is flushed when it returns; those
  // left out are never read back. On failure the journal is as it was.
  // A journal of the first version is rewritten this way too, in the
  // current form, whatever `restantes` holds.
  [[nodiscard]] Status compactar(const std::vector<Registro>& restantes, std::uint64_t marcaBase);
  // Binds the journal to the database `id` whose durable mark is
  // `marcaBase`, raising the last number to `ultimoMinimo` when it is below
  // it: the header is rewritten in place and flushed (a journal of the first
  // version is rewritten whole, keeping `restantes`).
  [[nodiscard]] Status vincular(const IdentidadBase& id, std::uint64_t marcaBase, std::uint64_t ultimoMinimo,
                                const std::vector<Registro>& restantes);
  // True when something follows the header: a record, whole or torn.
  // Reads only.
  [[nodiscard]] Result<bool> tieneRegistros() const;
  // Releases the lock and closes the file. Safe to call twice.
  Status cerrar();

  // Where the record of command `n` starts, when it is in the file.
  std::optional<std::uint64_t> posicion(std::uint64_t n) const {
    auto it = posiciones_.find(n);
    return it == posiciones_.end() ? std::nullopt : std::optional<std::uint64_t>(it->second);
  }
  std::uint64_t ultimo() const { return ultimo_; }
  const IdentidadBase& identidad() const { return identidad_; }
  bool vinculado() const { return identidad_ != IdentidadBase{}; }
  // The database's mark recorded at the last compaction (0: none).
  std::uint64_t marcaBase() const { return marca_; }
  std::uint32_t version() const { return version_; }
  std::uint64_t tamano() const { return tamano_; }
  // Where the records start: the header's size.
  std::uint64_t inicio() const { return inicio_; }
  bool cifrado() const { return cifrado_; }
  const std::string& ruta() const { return ruta_; }
  // Flushes of appended records (sincronizar) since it was opened: how
  // its callers share them.
  std::uint64_t sincronizaciones() const { return sincronizaciones_; }

 private:
  friend Result<std::unique_ptr<Journal>> abrirJournal(const std::string&, const std::vector<std::uint8_t>&);
  Journal() = default;
  Status leerCabecera();
  // Flushes the folder after a compaction renamed the file, until it works.
  [[nodiscard]] Status sincronizarCarpeta();
  [[nodiscard]] Result<std::vector<std::uint8_t>> bytesDe(const Registro& r) const;
  [[nodiscard]] Result<std::vector<std::uint8_t>> bytesDeTexto(std::string_view texto) const;
  // The current header (version 2) from the fields below.
  std::vector<std::uint8_t> cabecera() const;
  // Writes `restantes` after a new header into a file beside the journal
  // and renames it over it (see compactar).
  [[nodiscard]] Status reescribir(const std::vector<Registro>& restantes);

  std::string ruta_;
  int fd_ = -1;
  bool cifrado_ = false;
  std::vector<std::uint8_t> clave_;  // AES-256 key; empty in clear
  std::uint64_t ultimo_ = 0;
  std::uint32_t version_ = 2;
  std::uint64_t inicio_ = kTamCabecera;  // where the records start
  std::uint64_t marca_ = 0;
  IdentidadBase identidad_{};
  std::uint64_t tamano_ = 0;    // end of the last good record
  std::uint64_t asignado_ = 0;  // end of the file: records, then zeros
  bool leido_ = false;          // the end of the records is known
  // Where each record since the last compaction starts, by number.
  std::map<std::uint64_t, std::uint64_t> posiciones_;
  std::unique_ptr<CandadoJournal> candado_;
  long corteDePrueba_ = 0;  // see journal.cpp: crash tests only
  long anadidos_ = 0;
  bool carpetaPendiente_ = false;  // a compaction's rename not yet flushed
  // Atomic: the orchestrator flushes outside the lock its readers take.
  std::atomic<std::uint64_t> sincronizaciones_{0};
};

// The last number a journal file's header names, read without opening it
// as a journal (no lock, nothing written); none when the file is missing,
// empty or not a journal.
std::optional<std::uint64_t> ultimoDelJournal(const std::string& ruta);

// Opens (creating when missing) and locks the journal at `ruta`. An empty
// `fieldKey` means records in clear.
[[nodiscard]] Result<std::unique_ptr<Journal>> abrirJournal(const std::string& ruta,
                                                             const std::vector<std::uint8_t>& fieldKey);

// The journal's cipher (AES-256-GCM) for other short secrets kept at rest,
// such as a provider's stored credential: the key is the SHA-256 of
// `proposito` and `material` (the process's master key), so each use has
// its own key. The sealed form is nonce (12 bytes), ciphertext, tag (16).
[[nodiscard]] Result<std::string> sellarTexto(std::string_view material, std::string_view proposito,
                                              std::string_view texto);
// The text, or nullopt when the key is another or the bytes were altered.
std::optional<std::string> abrirSellado(std::string_view material, std::string_view proposito,
                                        std::string_view sellado);

// Base64 (standard alphabet, padded) and back; nullopt for text that is not.
std::string base64(std::string_view bytes);
std::optional<std::string> desdeBase64(std::string_view texto);

// A credential kept at rest together with the one destination it may be
// sent to (a server, an address), so that changing the destination needs
// the credential typed again. Stored form: kPrefijoSellado followed by the
// Base64 of the sealed destination, a NUL and the credential.
inline constexpr std::string_view kPrefijoSellado = "enc:v1:";
struct Sobre {
  std::string destino, secreto;
};
// An empty credential stays empty.
[[nodiscard]] Result<std::string> sellarSobre(std::string_view material, std::string_view proposito,
                                              std::string_view destino, std::string_view secreto);
// `guardado` starts with kPrefijoSellado. Errors: a seal that does not open
// with this key, and one that opens to something else than an envelope.
[[nodiscard]] Result<Sobre> abrirSobre(std::string_view material, std::string_view proposito,
                                       std::string_view guardado);

}  // namespace kovra::orchestrator
