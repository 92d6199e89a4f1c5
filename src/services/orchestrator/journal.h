// The write journal of one company: every accepted command is appended here
// and flushed to disk before it is queued, so a command that was accepted
// survives a crash and is applied at the next start. An exclusive lock on the
// file's first byte keeps a second server process off the same data folder.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "lib/core/error.h"
#include "services/orchestrator/entrada.h"

namespace kovra::orchestrator {

inline constexpr std::size_t kTamCabecera = 32;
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
  // written; `deshacer` takes the journal back to an earlier end when the
  // flush failed (the bytes beyond it are overwritten by the next record).
  [[nodiscard]] Status escribir(const Registro& r);
  [[nodiscard]] Status sincronizar();
  void deshacer(std::uint64_t tamano, std::uint64_t ultimo);
  // Marks the record of command `n` as refused, in place and flushed, so a
  // later start never reads it back: a refusal its submitter was told of
  // stays a refusal even when its quarantine row could not be written. The
  // mark overwrites bytes the file already has, so a full disk allows it.
  [[nodiscard]] Status descartar(std::uint64_t n);
  // Every readable record in file order, less those marked as refused. A
  // torn tail is cut from the file;
  // an enciphered record that fails authentication stops the reading with
  // an error and the file is left as it is.
  [[nodiscard]] Result<std::vector<Registro>> leerPendientes();
  // Compacts the file back to its header; the last number is kept.
  [[nodiscard]] Status limpiar();
  // Compacts the file down to `restantes` (in number order, each written
  // before), while appends go on: a new file with the header and those
  // records is written and flushed beside the journal, locked, and renamed
  // over it, so a crash at any point leaves one whole journal, the old or
  // the new. Every record of `restantes` is flushed when it returns; those
  // left out are never read back. On failure the journal is as it was.
  [[nodiscard]] Status compactar(const std::vector<Registro>& restantes);
  // Releases the lock and closes the file. Safe to call twice.
  Status cerrar();

  // Where the record of command `n` starts, when it is in the file.
  std::optional<std::uint64_t> posicion(std::uint64_t n) const {
    auto it = posiciones_.find(n);
    return it == posiciones_.end() ? std::nullopt : std::optional<std::uint64_t>(it->second);
  }
  std::uint64_t ultimo() const { return ultimo_; }
  std::uint64_t tamano() const { return tamano_; }
  bool cifrado() const { return cifrado_; }
  const std::string& ruta() const { return ruta_; }

 private:
  friend Result<std::unique_ptr<Journal>> abrirJournal(const std::string&, const std::vector<std::uint8_t>&);
  Journal() = default;
  Status leerCabecera();
  // Flushes the folder after a compaction renamed the file, until it works.
  [[nodiscard]] Status sincronizarCarpeta();
  [[nodiscard]] Result<std::vector<std::uint8_t>> bytesDe(const Registro& r) const;

  std::string ruta_;
  int fd_ = -1;
  bool cifrado_ = false;
  std::vector<std::uint8_t> clave_;  // AES-256 key; empty in clear
  std::uint64_t ultimo_ = 0;
  std::uint64_t tamano_ = 0;    // end of the last good record
  std::uint64_t asignado_ = 0;  // end of the file: records, then zeros
  bool leido_ = false;          // the end of the records is known
  // Where each record since the last compaction starts, by number.
  std::map<std::uint64_t, std::uint64_t> posiciones_;
  std::unique_ptr<CandadoJournal> candado_;
  long corteDePrueba_ = 0;  // see journal.cpp: crash tests only
  long anadidos_ = 0;
  bool carpetaPendiente_ = false;  // a compaction's rename not yet flushed
};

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
