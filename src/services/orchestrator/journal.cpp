#include "services/orchestrator/journal.h"

// Design notes.
//
// Layout. A 48-byte header, then records back to back:
//   header  0..7  magic "ERPJRNL\x01"      8..11 version (2, little-endian)
//          12     cipher flag (bit 0)      16..23 last number ever appended
//          24..31 the database's mark at the last compaction: the highest
//                 number it held a row of, flushed to its disk
//          32..47 the identity of the database the journal belongs to
//                 (zeros: not bound yet)
//   Version 1 is the first 32 bytes alone; records then start at 32.
//   record  4-byte length L of the JSON text, then the JSON text in clear, or
//           a 12-byte nonce, L bytes of AES-256-GCM ciphertext and a 16-byte tag.
//
// Invariants.
//   1. `tamano_` is the end of the last good record; every append writes there.
//   2. The header's last number only grows; compaction rewrites it unchanged.
//   3. A record is acknowledged (its append returns) only after fdatasync has
//      covered both the record and the header word.
//   4. A journal is never converted between clear and enciphered.
//
// After a failed write: the header word may already name a number whose
// record never made it; numbering simply continues above it. Partial record
// bytes lie beyond `tamano_`, are overwritten by the next append and, after a
// crash, are cut as a torn tail when read back.
//
// After a failed flush the record was written whole and may be on the disk
// all the same (the kernel writes dirty pages back by itself): it stays in
// place, and the high bit of its length word marks it refused; only once
// that mark is flushed is it a refusal (descartarVarios). Its number is not
// used again.
//
// Space ahead of the records is written with zeros in steps of
// kPasoAsignacion, so that an append overwrites bytes already in the file:
// the flush then has no file size to record and costs one write to disk
// instead of two. A zero length word is where reading stops, so the zeros
// read as the end of the journal and are cut off when it is read back.
//
// Reading back stops at the first record that cannot be a whole record (a
// zero or oversized length, a body running past the end of the file, clear
// JSON that does not decode, an enciphered body that is all zeros because the
// file grew but the data never reached the disk) and cuts the file there.
// An enciphered record that is whole but fails authentication is different:
// that is a wrong field key or real damage, and cutting it would silently
// throw away commands that were acknowledged, so the reading fails instead
// and the file is left untouched for an operator to look at.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <tuple>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "lib/core/text.h"

namespace kovra::orchestrator {

namespace {

constexpr unsigned char kMagic[8] = {'E', 'R', 'P', 'J', 'R', 'N', 'L', 0x01};
constexpr std::uint32_t kVersion = 2;
constexpr std::uint32_t kVersionV1 = 1;
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
// The high bit of a record's length word marks it refused for good (lengths
// stay far below it: kMaxRegistro).
constexpr std::uint32_t kMarcaDescarte = 0x80000000u;
// Zeros written ahead of the records at a time.
constexpr std::uint64_t kPasoAsignacion = 1 << 20;
// Enters every cipher key; changing it makes every enciphered journal
// unreadable. 21 ASCII characters and a zero byte.
constexpr char kEtiquetaClave[22] = "kovra2-journal-key-v1";
static_assert(sizeof(kEtiquetaClave) == 22);

// A full disk and an I/O error keep their own kinds, so that the save that
// hit them is answered with what happened to the disk.
Error errnoError() {
  const int e = errno;
  if (e == ENOSPC || e == EIO) return errorDeDisco(e, "el journal no guardó la orden", std::strerror(e));
  return errorDeDisco(e, std::strerror(e));
}

std::unexpected<Error> conCausa(std::string_view prefijo, const Error& causa) {
  return std::unexpected(causa.wrapped(prefijo));
}

void ponerU32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void ponerU64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t leerU32(const unsigned char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint64_t leerU64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Whole positioned write; a short write is retried, an error reported.
Status escribirEn(int fd, const void* datos, std::size_t n, std::uint64_t pos) {
  auto* p = static_cast<const unsigned char*>(datos);
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(pos));
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errnoError());
    }
    p += w;
    n -= static_cast<std::size_t>(w);
    pos += static_cast<std::uint64_t>(w);
  }
  return {};
}

Status leerEn(int fd, void* datos, std::size_t n, std::uint64_t pos) {
  auto* p = static_cast<unsigned char*>(datos);
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, static_cast<off_t>(pos));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errnoError());
    }
    if (r == 0) return fail("EOF inesperado", ErrorKind::Io);
    p += r;
    n -= static_cast<std::size_t>(r);
    pos += static_cast<std::uint64_t>(r);
  }
  return {};
}

Status escribirCeros(int fd, std::uint64_t desde, std::uint64_t hasta) {
  static const std::vector<unsigned char> ceros(64 * 1024, 0);
  while (desde < hasta) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(ceros.size(), hasta - desde));
    TRY_VOID(escribirEn(fd, ceros.data(), n, desde));
    desde += n;
  }
  return {};
}

Status sincronizarFd(int fd) {
  if (::fdatasync(fd) != 0) return std::unexpected(errnoError());
  return {};
}

std::vector<std::uint8_t> derivarClave(const std::vector<std::uint8_t>& fieldKey) {
  std::vector<std::uint8_t> material(kEtiquetaClave, kEtiquetaClave + sizeof(kEtiquetaClave));
  material.insert(material.end(), fieldKey.begin(), fieldKey.end());
  std::vector<std::uint8_t> clave(SHA256_DIGEST_LENGTH);
  SHA256(material.data(), material.size(), clave.data());
  OPENSSL_cleanse(material.data(), material.size());
  return clave;
}

struct CtxCifrado {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  ~CtxCifrado() { EVP_CIPHER_CTX_free(c); }
};

Result<std::vector<std::uint8_t>> cifrar(const std::vector<std::uint8_t>& clave, std::string_view texto,
                                         const unsigned char* nonce) {
  CtxCifrado ctx;
  std::vector<std::uint8_t> out(texto.size() + kTag);
  int n = 0;
  if (!ctx.c || EVP_EncryptInit_ex(ctx.c, EVP_aes_256_gcm(), nullptr, clave.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.c, out.data(), &n, reinterpret_cast<const unsigned char*>(texto.data()),
                        static_cast<int>(texto.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.c, out.data() + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_GET_TAG, kTag, out.data() + texto.size()) != 1)
    return fail("AES-256-GCM no cifró el registro");
  return out;
}

// nullopt when authentication fails.
std::optional<std::string> descifrar(const std::vector<std::uint8_t>& clave, const unsigned char* nonce,
                                     const unsigned char* cifrado, std::size_t n, const unsigned char* tag) {
  CtxCifrado ctx;
  std::string out(n, '\0');
  int k = 0;
  if (!ctx.c || EVP_DecryptInit_ex(ctx.c, EVP_aes_256_gcm(), nullptr, clave.data(), nonce) != 1) return std::nullopt;
  if (n > 0 && EVP_DecryptUpdate(ctx.c, reinterpret_cast<unsigned char*>(out.data()), &k, cifrado,
                                 static_cast<int>(n)) != 1)
    return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_TAG, kTag, const_cast<unsigned char*>(tag)) != 1)
    return std::nullopt;
  int fin = 0;
  if (EVP_DecryptFinal_ex(ctx.c, reinterpret_cast<unsigned char*>(out.data()) + k, &fin) != 1) return std::nullopt;
  return out;
}

// Crash tests set this variable to N: the Nth append of the process kills
// the process after writing its bytes and before flushing them.
long leerCorteDePrueba() {
  const char* v = std::getenv("KOVRA_PRUEBA_JOURNAL_CORTE");
  return v ? enteroInicial(v).valor : 0;
}

}  // namespace

std::string identidadEnHex(const IdentidadBase& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(id.size() * 2);
  for (auto b : id) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::optional<IdentidadBase> identidadDeHex(std::string_view hex) {
  IdentidadBase id{};
  if (hex.size() != id.size() * 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < id.size(); ++i) {
    const int a = nibble(hex[2 * i]), b = nibble(hex[2 * i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    id[i] = static_cast<std::uint8_t>(a * 16 + b);
  }
  if (id == IdentidadBase{}) return std::nullopt;
  return id;
}

Result<IdentidadBase> identidadNueva() {
  IdentidadBase id{};
  while (id == IdentidadBase{})
    if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1)
      return fail("orchestrator: no se pudo generar la identidad de la base");
  return id;
}

void CandadoJournal::liberar() {
  if (fd_ < 0) return;
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  (void)::fcntl(fd_, F_OFD_SETLK, &fl);
  fd_ = -1;
}

Result<std::unique_ptr<CandadoJournal>> tomarCandado(int fd) {
  // An open-file-description lock: it conflicts with every other open of the
  // file, in this process too, and dies with the descriptor.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) return std::unexpected(errnoError());
  return std::make_unique<CandadoJournal>(fd);
}

std::optional<std::uint64_t> ultimoDelJournal(const std::string& ruta) {
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  unsigned char cab[kTamCabeceraV1];
  const bool leida = leerEn(fd, cab, sizeof cab, 0).has_value();
  ::close(fd);
  if (!leida || std::memcmp(cab, kMagic, 8) != 0) return std::nullopt;
  return leerU64(cab + 16);
}

Result<std::unique_ptr<Journal>> abrirJournal(const std::string& ruta, const std::vector<std::uint8_t>& fieldKey) {
  namespace fs = std::filesystem;
  // The parent folder.
  fs::path padre = fs::path(ruta).parent_path();
  if (!padre.empty()) {
    std::error_code ec;
    if (!fs::exists(padre, ec)) {
      fs::create_directories(padre, ec);
      if (ec) return conCausa("orchestrator: no se pudo crear el directorio del journal: ", Error(ec.message()));
      fs::permissions(padre, fs::perms(0755), ec);
    }
  }
  std::unique_ptr<Journal> j(new Journal());
  j->ruta_ = ruta;
  j->corteDePrueba_ = leerCorteDePrueba();
  // The cipher.
  if (!fieldKey.empty()) {
    j->clave_ = derivarClave(fieldKey);
    j->cifrado_ = true;
  }
  // An existing file is one that can be examined and is not empty.
  struct stat st {};
  bool existe = ::stat(ruta.c_str(), &st) == 0 && st.st_size > 0;
  int fd = ::open(ruta.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return conCausa("orchestrator: no se pudo abrir el journal: ", errnoError());
  j->fd_ = fd;
  // The instance lock.
  auto candado = tomarCandado(fd);
  if (!candado) {
    (void)j->cerrar();
    return std::unexpected(candado.error().withText(
        fmt::format("orchestrator: el journal ya lo tiene otra instancia del servidor ({}); no se arranca "
                    "una segunda sobre el mismo DataPath",
                    candado.error().message())));
  }
  j->candado_ = std::move(*candado);
  // What a compaction cut short left beside it is not a journal.
  ::unlink((ruta + ".nuevo").c_str());
  if (existe) {
    // Check the header of an existing file.
    if (auto h = j->leerCabecera(); !h) {
      (void)j->cerrar();
      return std::unexpected(h.error());
    }
    return j;
  }
  // A new file gets its header, bound to no database yet.
  const auto cab = j->cabecera();
  if (auto w = escribirEn(fd, cab.data(), cab.size(), 0); !w) {
    (void)j->cerrar();
    return conCausa("orchestrator: no se pudo escribir la cabecera: ", w.error());
  }
  j->ultimo_ = 0;
  j->tamano_ = j->asignado_ = kTamCabecera;
  j->leido_ = true;
  if (auto s = sincronizarFd(fd); !s) {
    (void)j->cerrar();
    return conCausa("orchestrator: no se pudo sincronizar la cabecera: ", s.error());
  }
  return j;
}

std::vector<std::uint8_t> Journal::cabecera() const {
  std::vector<std::uint8_t> cab(kTamCabecera, 0);
  std::memcpy(cab.data(), kMagic, 8);
  ponerU32(cab.data() + 8, kVersion);
  cab[12] = cifrado_ ? 1 : 0;
  ponerU64(cab.data() + 16, ultimo_);
  ponerU64(cab.data() + 24, marca_);
  std::memcpy(cab.data() + 32, identidad_.data(), identidad_.size());
  return cab;
}

Status Journal::leerCabecera() {
  unsigned char cab[kTamCabecera] = {};
  if (auto r = leerEn(fd_, cab, kTamCabeceraV1, 0); !r)
    return conCausa("orchestrator: cabecera del journal ilegible: ", r.error());
  if (std::memcmp(cab, kMagic, 8) != 0)
    return fail("orchestrator: el archivo no es un journal del orquestador (magic incorrecto); no se toca");
  const std::uint32_t v = leerU32(cab + 8);
  if (v != kVersion && v != kVersionV1)
    return failf("orchestrator: versión de journal {}, se esperaba {}", v, kVersion);
  version_ = v;
  inicio_ = v == kVersion ? kTamCabecera : kTamCabeceraV1;
  if (v == kVersion)
    if (auto r = leerEn(fd_, cab + kTamCabeceraV1, kTamCabecera - kTamCabeceraV1, kTamCabeceraV1); !r)
      return conCausa("orchestrator: cabecera del journal ilegible: ", r.error());
  bool flag = (leerU32(cab + 12) & 1) != 0;
  if (flag && !cifrado_) return fail("orchestrator: el journal está cifrado y este binario no trae FieldKey");
  if (!flag && cifrado_)
    return fail("orchestrator: hay FieldKey pero el journal se creó en claro; no se reescribe a ciegas");
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return conCausa("orchestrator: no se pudo medir el journal: ", errnoError());
  if (st.st_size < static_cast<off_t>(inicio_))
    return fail("orchestrator: journal truncado por debajo de la cabecera");
  ultimo_ = leerU64(cab + 16);
  marca_ = leerU64(cab + 24);
  std::memcpy(identidad_.data(), cab + 32, identidad_.size());
  tamano_ = asignado_ = static_cast<std::uint64_t>(st.st_size);
  return {};
}

Result<std::vector<std::uint8_t>> Journal::bytesDe(const Registro& r) const {
  // Encode it.
  auto texto = codificarRegistro(r);
  if (!texto) return conCausa("orchestrator: no se pudo serializar la entrada: ", texto.error());
  return bytesDeTexto(*texto);
}

Result<std::vector<std::uint8_t>> Journal::bytesDeTexto(std::string_view texto) const {
  // Bound it.
  if (texto.size() > kMaxRegistro)
    return failf("orchestrator: entrada de {} bytes excede el máximo ({})", texto.size(), kMaxRegistro);
  // Length word, then the text or its cipher.
  std::vector<std::uint8_t> bytes(4);
  ponerU32(bytes.data(), static_cast<std::uint32_t>(texto.size()));
  if (cifrado_) {
    unsigned char nonce[kNonce];
    if (RAND_bytes(nonce, kNonce) != 1)
      return conCausa("orchestrator: no se pudo generar el nonce: ", Error("RAND_bytes falló"));
    auto c = cifrar(clave_, texto, nonce);
    if (!c) return conCausa("orchestrator: no se pudo serializar la entrada: ", c.error());
    bytes.insert(bytes.end(), nonce, nonce + kNonce);
    bytes.insert(bytes.end(), c->begin(), c->end());
  } else {
    bytes.insert(bytes.end(), texto.begin(), texto.end());
  }
  return bytes;
}

Status Journal::escribir(const Registro& r) {
  auto texto = codificarRegistro(r);
  if (!texto) return conCausa("orchestrator: no se pudo serializar la entrada: ", texto.error());
  return escribirTexto(r.entrada.Correlativo, *texto);
}

Status Journal::escribirTexto(std::uint64_t n, std::string_view texto) {
  if (fd_ < 0) return fail("orchestrator: el journal está cerrado", ErrorKind::Stopped);
  // Defensive: an existing file's records end where reading back finds
  // them, not at the end of the file.
  if (!leido_) return fail("orchestrator: el journal se escribe solo después de leerlo");
  // 1. Numbers only grow.
  if (n <= ultimo_) return failf("orchestrator: el correlativo {} no avanza (actual {})", n, ultimo_);
  // 2-4. The record bytes.
  ASSIGN_OR_RETURN(auto bytes, bytesDeTexto(texto));
  // 5. The header word first: after a crash it may name a missing record,
  //    never the reverse.
  unsigned char palabra[8];
  ponerU64(palabra, n);
  if (auto w = escribirEn(fd_, palabra, 8, 16); !w)
    return conCausa("orchestrator: no se pudo actualizar el correlativo: ", w.error());
  // 6. The record at the end of the last good one, inside space already
  //    written with zeros.
  if (tamano_ + bytes.size() > asignado_) {
    const std::uint64_t fin = (tamano_ + bytes.size() + kPasoAsignacion - 1) / kPasoAsignacion * kPasoAsignacion;
    if (auto w = escribirCeros(fd_, asignado_, fin); !w)
      return conCausa("orchestrator: no se pudo escribir en el journal: ", w.error());
    asignado_ = fin;
  }
  if (auto w = escribirEn(fd_, bytes.data(), bytes.size(), tamano_); !w)
    return conCausa("orchestrator: no se pudo escribir en el journal: ", w.error());
  if (corteDePrueba_ > 0 && ++anadidos_ == corteDePrueba_) ::raise(SIGKILL);
  ultimo_ = n;
  posiciones_[n] = tamano_;
  tamano_ += bytes.size();
  return {};
}

Status Journal::sincronizar() {
  if (fd_ < 0) return fail("orchestrator: el journal está cerrado", ErrorKind::Stopped);
  // 7. One flush covers the records and the header word.
  ++sincronizaciones_;
  if (auto s = sincronizarFd(fd_); !s)
    return conCausa("orchestrator: no se pudo sincronizar el journal: ", s.error());
  TRY_VOID(sincronizarCarpeta());
  return {};
}

Status Journal::anadir(const Registro& r) {
  TRY_VOID(escribir(r));
  // 8. Only a flushed record is accepted; one whose flush failed is marked
  //    refused (see descartarVarios) so that no later start reads it back.
  if (auto s = sincronizar(); !s) {
    (void)descartarVarios({r.entrada.Correlativo});
    return s;
  }
  return {};
}

Result<std::vector<Registro>> Journal::leerPendientes() {
  std::vector<Registro> out;
  if (fd_ < 0) return fail("orchestrator: el journal está cerrado", ErrorKind::Stopped);
  std::uint64_t pos = inicio_;
  while (pos < tamano_) {
    // The length word.
    unsigned char lw[4];
    if (pos + 4 > tamano_ || !leerEn(fd_, lw, 4, pos)) break;
    std::uint32_t L = leerU32(lw);
    const bool descartado = (L & kMarcaDescarte) != 0;
    L &= ~kMarcaDescarte;
    if (L == 0 || L > kMaxRegistro) break;
    // A body running past the end is a torn record.
    std::uint64_t cuerpo = cifrado_ ? std::uint64_t{L} + kNonce + kTag : L;
    if (pos + 4 + cuerpo > tamano_) break;
    // The body.
    std::vector<unsigned char> b(cuerpo);
    if (!leerEn(fd_, b.data(), b.size(), pos + 4)) break;
    std::string texto;
    if (cifrado_) {
      // A body that is all zeros was never written: a torn tail.
      if (std::all_of(b.begin(), b.end(), [](unsigned char c) { return c == 0; })) break;
      auto claro = descifrar(clave_, b.data(), b.data() + kNonce, L, b.data() + kNonce + L);
      if (!claro)
        return failf(
            "orchestrator: el registro del journal en la posición {} no se pudo descifrar (FieldKey distinta "
            "o registro dañado); no se recorta ni se aplica nada: revise {}",
            pos, ruta_);
      texto = std::move(*claro);
    } else {
      texto.assign(reinterpret_cast<const char*>(b.data()), b.size());
    }
    auto r = decodificarRegistro(texto);
    if (!r) break;
    // Keep it, unless it was refused for good.
    posiciones_[r->entrada.Correlativo] = pos;
    if (!descartado) out.push_back(std::move(*r));
    pos += 4 + cuerpo;
  }
  if (pos < tamano_) {
    if (::ftruncate(fd_, static_cast<off_t>(pos)) != 0)
      return conCausa("orchestrator: no se pudo truncar el journal a la mitad de un registro: ", errnoError());
    tamano_ = asignado_ = pos;
  }
  leido_ = true;
  return out;
}

Status Journal::marcarDescartes(const std::vector<std::uint64_t>& ns) {
  if (fd_ < 0) return fail("orchestrator: el journal está cerrado", ErrorKind::Stopped);
  for (std::uint64_t n : ns) {
    auto it = posiciones_.find(n);
    if (it == posiciones_.end()) continue;  // no longer in the file: nothing to read back
    unsigned char lw[4];
    if (auto r = leerEn(fd_, lw, 4, it->second); !r)
      return conCausa("orchestrator: no se pudo leer el registro a descartar: ", r.error());
    ponerU32(lw, leerU32(lw) | kMarcaDescarte);
    if (auto w = escribirEn(fd_, lw, 4, it->second); !w)
      return conCausa("orchestrator: no se pudo marcar el registro como rechazado: ", w.error());
  }
  return {};
}

Status Journal::descartarVarios(const std::vector<std::uint64_t>& ns) {
  TRY_VOID(marcarDescartes(ns));
  if (auto s = sincronizarFd(fd_); !s) return conCausa("orchestrator: no se pudo sincronizar el rechazo: ", s.error());
  return {};
}

Status Journal::descartar(std::uint64_t n) {
  if (fd_ < 0) return fail("orchestrator: el journal está cerrado", ErrorKind::Stopped);
  if (!posiciones_.contains(n)) return failf("orchestrator: el registro {} no está en el journal", n);
  return descartarVarios({n});
}

Status Journal::limpiar(std::uint64_t marcaBase) {
  if (fd_ < 0) return fail("orchestrator: el journal está cerrado", ErrorKind::Stopped);
  // A journal of the first version takes the current header by a rewrite:
  // written in place, the longer header would cover its first record.
  if (version_ != kVersion) {
    const auto marca = marca_;
    marca_ = marcaBase;
    if (auto s = reescribir({}); !s) {
      marca_ = marca;
      return s;
    }
    return {};
  }
  if (auto s = sincronizarFd(fd_); !s)
    return conCausa("orchestrator: no se pudo sincronizar antes de limpiar: ", s.error());
  const auto marca = marca_;
  marca_ = marcaBase;
  const auto cab = cabecera();
  if (auto w = escribirEn(fd_, cab.data(), cab.size(), 0); !w) {
    marca_ = marca;
    return conCausa("orchestrator: no se pudo reescribir la cabecera: ", w.error());
  }
  if (::ftruncate(fd_, static_cast<off_t>(kTamCabecera)) != 0)
    return conCausa("orchestrator: no se pudo recortar el journal limpio: ", errnoError());
  if (auto s = sincronizarFd(fd_); !s)
    return conCausa("orchestrator: no se pudo sincronizar el journal limpio: ", s.error());
  tamano_ = asignado_ = kTamCabecera;
  posiciones_.clear();
  return {};
}

Status Journal::compactar(const std::vector<Registro>& restantes, std::uint64_t marcaBase) {
  if (fd_ < 0) return fail("orchestrator: el journal está cerrado", ErrorKind::Stopped);
  if (!leido_) return fail("orchestrator: el journal se compacta solo después de leerlo");
  if (restantes.empty() && version_ == kVersion) return limpiar(marcaBase);
  const auto marca = marca_;
  marca_ = marcaBase;
  auto s = reescribir(restantes);
  if (!s) marca_ = marca;
  return s;
}

Status Journal::vincular(const IdentidadBase& id, std::uint64_t marcaBase, std::uint64_t ultimoMinimo,
                         const std::vector<Registro>& restantes) {
  if (fd_ < 0) return fail("orchestrator: el journal está cerrado", ErrorKind::Stopped);
  if (!leido_) return fail("orchestrator: el journal se vincula solo después de leerlo");
  const auto antes = std::tuple(identidad_, marca_, ultimo_);
  identidad_ = id;
  marca_ = marcaBase;
  ultimo_ = std::max(ultimo_, ultimoMinimo);
  auto deshacerEnMemoria = [&] { std::tie(identidad_, marca_, ultimo_) = antes; };
  if (version_ != kVersion) {
    auto s = reescribir(restantes);
    if (!s) deshacerEnMemoria();
    return s;
  }
  const auto cab = cabecera();
  if (auto w = escribirEn(fd_, cab.data(), cab.size(), 0); !w) {
    deshacerEnMemoria();
    return conCausa("orchestrator: no se pudo reescribir la cabecera: ", w.error());
  }
  if (auto s = sincronizarFd(fd_); !s) {
    deshacerEnMemoria();
    return conCausa("orchestrator: no se pudo sincronizar la cabecera: ", s.error());
  }
  return {};
}

Result<bool> Journal::tieneRegistros() const {
  if (fd_ < 0) return fail("orchestrator: el journal está cerrado", ErrorKind::Stopped);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return conCausa("orchestrator: no se pudo medir el journal: ", errnoError());
  const auto tam = static_cast<std::uint64_t>(st.st_size);
  if (tam < inicio_ + 4) return tam > inicio_;
  unsigned char lw[4];
  if (auto r = leerEn(fd_, lw, 4, inicio_); !r) return std::unexpected(r.error());
  // The zeros written ahead of the records are the end; a refused record
  // still counts: it is part of what the journal holds.
  return leerU32(lw) != 0;
}

Status Journal::reescribir(const std::vector<Registro>& restantes) {
  // 1. The new file's bytes: the header with the last number, then the
  //    records still needed, re-encoded (an enciphered one gets a new nonce).
  auto buf = cabecera();
  std::map<std::uint64_t, std::uint64_t> posiciones;
  for (const auto& r : restantes) {
    if (r.entrada.Correlativo > ultimo_)
      return failf("orchestrator: el registro {} no está en el journal", r.entrada.Correlativo);
    ASSIGN_OR_RETURN(auto bytes, bytesDe(r));
    posiciones[r.entrada.Correlativo] = buf.size();
    buf.insert(buf.end(), bytes.begin(), bytes.end());
  }
  // 2. Written and flushed beside the journal; a leftover of an earlier
  //    attempt is overwritten.
  const std::string nueva = ruta_ + ".nuevo";
  int fd = ::open(nueva.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return conCausa("orchestrator: no se pudo crear el journal compactado: ", errnoError());
  auto abandonar = [&](std::string_view que, const Error& e) {
    ::close(fd);
    ::unlink(nueva.c_str());
    return conCausa(que, e);
  };
  if (auto w = escribirEn(fd, buf.data(), buf.size(), 0); !w)
    return abandonar("orchestrator: no se pudo escribir el journal compactado: ", w.error());
  if (auto s = sincronizarFd(fd); !s)
    return abandonar("orchestrator: no se pudo sincronizar el journal compactado: ", s.error());
  // 3. Locked before it takes the journal's name, so another process that
  //    opens the name never finds it free.
  auto candado = tomarCandado(fd);
  if (!candado) return abandonar("orchestrator: no se pudo bloquear el journal compactado: ", candado.error());
  if (::rename(nueva.c_str(), ruta_.c_str()) != 0) {
    const Error e = errnoError();
    (*candado)->liberar();
    return abandonar("orchestrator: no se pudo reemplazar el journal: ", e);
  }
  // 4. From here the name is the new file's. Its folder entry must reach
  //    the disk before anything appended to the new file is acknowledged
  //    (after a power cut the old file, without those appends, would come
  //    back): when this flush fails, every later flush tries it again first.
  if (candado_) candado_->liberar();
  ::close(fd_);
  fd_ = fd;
  candado_ = std::move(*candado);
  version_ = kVersion;
  inicio_ = kTamCabecera;
  tamano_ = asignado_ = buf.size();
  posiciones_ = std::move(posiciones);
  carpetaPendiente_ = true;
  (void)sincronizarCarpeta();
  return {};
}

Status Journal::sincronizarCarpeta() {
  if (!carpetaPendiente_) return {};
  const std::string carpeta = std::filesystem::path(ruta_).parent_path().string();
  int dfd = ::open(carpeta.empty() ? "." : carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return conCausa("orchestrator: no se pudo abrir la carpeta del journal: ", errnoError());
  const bool ok = ::fsync(dfd) == 0;
  const Error e = ok ? Error("") : errnoError();
  ::close(dfd);
  if (!ok) return conCausa("orchestrator: no se pudo sincronizar la carpeta del journal: ", e);
  carpetaPendiente_ = false;
  return {};
}

Status Journal::cerrar() {
  if (candado_) {
    candado_->liberar();
    candado_.reset();
  }
  if (fd_ >= 0) {
    int r = ::close(fd_);
    fd_ = -1;
    if (r != 0) return std::unexpected(errnoError());
  }
  return {};
}

Journal::~Journal() {
  if (!clave_.empty()) OPENSSL_cleanse(clave_.data(), clave_.size());
  (void)cerrar();
}

namespace {

std::vector<std::uint8_t> claveDeProposito(std::string_view material, std::string_view proposito) {
  std::vector<std::uint8_t> m(proposito.begin(), proposito.end());
  m.push_back(0);
  m.insert(m.end(), material.begin(), material.end());
  std::vector<std::uint8_t> clave(SHA256_DIGEST_LENGTH);
  SHA256(m.data(), m.size(), clave.data());
  OPENSSL_cleanse(m.data(), m.size());
  return clave;
}

}  // namespace

Result<std::string> sellarTexto(std::string_view material, std::string_view proposito, std::string_view texto) {
  auto clave = claveDeProposito(material, proposito);
  unsigned char nonce[kNonce];
  if (RAND_bytes(nonce, kNonce) != 1) return fail("no se pudo generar el nonce del cifrado");
  auto c = cifrar(clave, std::string(texto), nonce);
  OPENSSL_cleanse(clave.data(), clave.size());
  if (!c) return std::unexpected(c.error());
  std::string out(reinterpret_cast<const char*>(nonce), kNonce);
  out.append(reinterpret_cast<const char*>(c->data()), c->size());
  return out;
}

std::optional<std::string> abrirSellado(std::string_view material, std::string_view proposito,
                                        std::string_view sellado) {
  if (sellado.size() < kNonce + kTag) return std::nullopt;
  auto clave = claveDeProposito(material, proposito);
  const auto* b = reinterpret_cast<const unsigned char*>(sellado.data());
  const std::size_t n = sellado.size() - kNonce - kTag;
  auto claro = descifrar(clave, b, b + kNonce, n, b + kNonce + n);
  OPENSSL_cleanse(clave.data(), clave.size());
  return claro;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

std::optional<std::string> desdeBase64(std::string_view texto) {
  if (texto.size() % 4 != 0) return std::nullopt;
  std::string out(texto.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(texto.data()), static_cast<int>(texto.size()));
  if (n < 0) return std::nullopt;
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (texto.ends_with("==")) len -= 2;
  else if (texto.ends_with("=")) len -= 1;
  out.resize(len);
  return out;
}

Result<std::string> sellarSobre(std::string_view material, std::string_view proposito, std::string_view destino,
                                std::string_view secreto) {
  if (secreto.empty()) return std::string();
  // A destination never holds NUL, so the first one ends it.
  std::string sobre(destino);
  sobre.push_back('\0');
  sobre.append(secreto);
  ASSIGN_OR_RETURN(auto sellado, sellarTexto(material, proposito, sobre));
  OPENSSL_cleanse(sobre.data(), sobre.size());
  return std::string(kPrefijoSellado) + base64(sellado);
}

Result<Sobre> abrirSobre(std::string_view material, std::string_view proposito, std::string_view guardado) {
  std::optional<std::string> claro;
  if (guardado.starts_with(kPrefijoSellado)) {
    if (auto bytes = desdeBase64(guardado.substr(kPrefijoSellado.size()))) claro = abrirSellado(material, proposito, *bytes);
  }
  if (!claro) return fail("la credencial guardada no se puede descifrar con la clave maestra de este servidor: vuelva a escribirla");
  const auto nul = claro->find('\0');
  if (nul == std::string::npos) return fail("la credencial guardada está dañada: vuelva a escribirla");
  return Sobre{claro->substr(0, nul), claro->substr(nul + 1)};
}

}  // namespace kovra::orchestrator
