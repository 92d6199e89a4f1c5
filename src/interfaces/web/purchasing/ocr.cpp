// Supplier-invoice OCR. The program is outside the system and optional: it
// is started only when the switch is on, with exactly the argument vector
// below (never through a shell), at most kCorridasOCR at a time, and killed
// when it outlives its time limit. Every failure inside a reading is an
// answer with status "error" or "unavailable", not a refusal.
#include "interfaces/web/purchasing/ocr.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <re2/re2.h>

#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/purchasing/purchase_inbox_extract.h"
#include "lib/core/text.h"

extern char** environ;

namespace kovra::web {

namespace {

constexpr std::string_view kSoloImagenes =
    "El OCR solo procesa imágenes (jpg/jpeg/png/webp/tif/tiff/bmp/gif). Los PDF/XML cargan en digital_invoice; "
    "este motor no los lee.";
constexpr std::string_view kDesactivado = "OCR desactivado: el superusuario debe fijar ENABLE_OCR=1";

const RE2& reRIF() {
  static const RE2 re(R"((?i)\b([JGVE])[-\s]?(\d{8,9})[-\s]?(\d)\b)");
  return re;
}
// A total may be written with thousands groups ("1.234,56"), which the
// plain form would cut at the first group.
const RE2& reTotal() {
  static const RE2 re(R"((?i)(total)[^0-9\n]{0,20}((?:\d{1,3}(?:[.,]\d{3})+|\d{1,12})(?:[,.]\d{1,2})?))");
  return re;
}
const RE2& reFecha() {
  static const RE2 re(R"((\b\d{1,2}[/\-]\d{1,2}[/\-]\d{2,4}\b|\b\d{4}[/\-]\d{1,2}[/\-]\d{1,2}\b))");
  return re;
}
const RE2& reNumero() {
  static const RE2 re(
      R"((?i)factura[ \t]*(?:n[°º*o]?\.?|nro\.?|n[uú]mero|#)?[ \t]*(?:de[ \t]+factura)?[ \t]*[:#]?[ \t]*(\d[\d-]{2,19}))");
  return re;
}
const RE2& reNumeroAntes() {
  static const RE2 re(R"((?i)(?:n[°º*o]?\.?|nro\.?|n[uú]mero)[ \t]*de[ \t]*factura[ \t]*[:#]?[ \t]*(\d[\d-]{2,19}))");
  return re;
}
const RE2& reControl() {
  static const RE2 re(R"((?i)control[ \t]*(?:n[°º*o]?\.?|nro\.?|n[uú]mero)?[ \t]*[:#]?[ \t]*(\d[\d-]{2,19}))");
  return re;
}

std::string primerGrupo(std::string_view text, const RE2& re) {
  std::string g;
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re, &g) ? g : std::string();
}

std::string comillado(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Go's reading of the table: tab-separated fields under CSV quoting rules.
bool leerTabla(std::string_view s, std::vector<std::vector<std::string>>& filas) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\n') {
      ++i;
      continue;
    }
    std::vector<std::string> campos;
    for (;;) {
      std::string campo;
      if (i < s.size() && s[i] == '"') {
        ++i;
        for (;;) {
          if (i >= s.size()) return false;
          if (s[i] == '"') {
            if (i + 1 < s.size() && s[i + 1] == '"') {
              campo += '"';
              i += 2;
              continue;
            }
            ++i;
            if (i < s.size() && s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            if (i < s.size() && s[i] != '\t' && s[i] != '\n') return false;
            break;
          }
          campo += s[i++];
        }
      } else {
        while (i < s.size() && s[i] != '\t' && s[i] != '\n') {
          if (s[i] == '"') return false;
          campo += s[i++];
        }
        if (!campo.empty() && campo.back() == '\r' && (i >= s.size() || s[i] == '\n')) campo.pop_back();
      }
      campos.push_back(std::move(campo));
      if (i < s.size() && s[i] == '\t') {
        ++i;
        continue;
      }
      if (i < s.size() && s[i] == '\n') ++i;
      break;
    }
    filas.push_back(std::move(campos));
  }
  return true;
}

std::string errnoTexto() { return std::strerror(errno); }

}  // namespace

ConfigOCR configOCR(const Server& s) {
  ConfigOCR c{s.config.OCREnabled, s.config.TesseractBin, s.config.OcrLang};
  if (!c.enabled)
    if (const char* v = std::getenv("ENABLE_OCR"); v && std::string_view(v) == "1") c.enabled = true;
  if (c.bin.empty())
    if (const char* v = std::getenv("TESSERACT_BIN")) c.bin = v;
  if (c.lang.empty())
    if (const char* v = std::getenv("OCR_LANG")) c.lang = v;
  return c;
}

nlohmann::ordered_json ocrResultJSON(const OCRResult& r) {
  return {{"text", r.Text},
          {"confidence", r.Confidence},
          {"rif_found", r.RIFFound},
          {"total_found", r.TotalFound},
          {"date_found", r.DateFound},
          {"supplier_name", r.SupplierName},
          {"status", r.Status},
          {"raw_format", r.RawFormat},
          {"engine", r.Engine}};
}

std::string detectFormat(std::string_view fileName) {
  const std::string n = lowerAscii(fileName);
  for (const char* e : {".jpg", ".jpeg", ".png", ".webp", ".tif", ".tiff", ".bmp", ".gif"})
    if (n.ends_with(e)) return "image";
  return "unsupported";
}

TextoOCR ocrParseTSV(std::string_view tsv) {
  TextoOCR out;
  std::vector<std::vector<std::string>> filas;
  if (!leerTabla(tsv, filas)) return out;
  double suma = 0;
  int n = 0;
  std::string lineaAnterior;
  for (const auto& f : filas) {
    if (f.size() < 12 || f[0] != "5") continue;
    const std::string conf = trim(f[10]), palabra = trim(f[11]);
    double c = 0;
    try {
      std::size_t usado = 0;
      c = std::stod(conf, &usado);
      if (usado != conf.size()) continue;
    } catch (...) {
      continue;
    }
    if (c < 0 || palabra.empty()) continue;
    // Page, block, paragraph and line: the words of one line stay on one
    // line, so the labels ("Proveedor:", "Total") keep their own values.
    const std::string linea = f[1] + "/" + f[2] + "/" + f[3] + "/" + f[4];
    if (n > 0) out.text += linea == lineaAnterior ? " " : "\n";
    out.text += palabra;
    lineaAnterior = linea;
    suma += c;
    ++n;
  }
  out.confidence = n > 0 ? suma / n : 0;
  return out;
}

std::string extractRIF(std::string_view text) {
  std::string letra, digitos, control;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), reRIF(), &letra, &digitos, &control)) return "";
  return upperAscii(letra) + "-" + digitos + "-" + control;
}

std::string extractDate(std::string_view text) {
  return trim(primerGrupo(text, reFecha()));
}

std::string extractTotal(std::string_view text) {
  // The first "total" not preceded by a letter or "-": "SUBTOTAL" and
  // "Sub-Total" are not what the invoice totals.
  re2::StringPiece entrada(text.data(), text.size());
  re2::StringPiece palabra, monto;
  while (RE2::FindAndConsume(&entrada, reTotal(), &palabra, &monto)) {
    const std::size_t pos = static_cast<std::size_t>(palabra.data() - text.data());
    const char antes = pos > 0 ? text[pos - 1] : ' ';
    const bool letra = (antes >= 'a' && antes <= 'z') || (antes >= 'A' && antes <= 'Z') || antes == '-';
    if (!letra) return std::string(monto.data(), monto.size());
  }
  return "";
}

std::string extractNumeroFactura(std::string_view text) {
  std::string n = primerGrupo(text, reNumeroAntes());
  return n.empty() ? primerGrupo(text, reNumero()) : n;
}

std::string extractControl(std::string_view text) { return primerGrupo(text, reControl()); }

std::string extractSupplier(std::string_view text) {
  std::size_t ini = 0;
  while (ini <= text.size()) {
    auto fin = text.find('\n', ini);
    if (fin == std::string_view::npos) fin = text.size();
    const std::string_view linea = text.substr(ini, fin - ini);
    const std::string l = lowerAscii(linea);
    if (l.find("proveedor") != std::string::npos || l.find("razon social") != std::string::npos ||
        l.find("razón social") != std::string::npos || l.find("razÓn social") != std::string::npos) {
      const auto dos = linea.find(':');
      if (dos != std::string_view::npos) {
        const std::string nombre = trim(linea.substr(dos + 1));
        if (!nombre.empty()) return nombre;
      } else if (l.starts_with("proveedor")) {
        const auto b = linea.find_first_of(" \t", 1);
        if (b != std::string_view::npos) return trim(linea.substr(b));
      }
    }
    if (fin >= text.size()) break;
    ini = fin + 1;
  }
  return "";
}

std::string resolverPrograma(std::string_view bin) {
  const std::string b = trim(bin);
  if (b.empty()) return "";
  auto ejecutable = [](const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (b.find('/') != std::string::npos) return ejecutable(b) ? b : "";
  const char* path = std::getenv("PATH");
  std::string_view ps = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!ps.empty()) {
    const auto c = ps.find(':');
    std::string dir(ps.substr(0, c));
    ps = c == std::string_view::npos ? std::string_view() : ps.substr(c + 1);
    if (dir.empty()) continue;  // the current folder is never searched
    const std::string p = dir + "/" + b;
    if (ejecutable(p)) return p;
  }
  return "";
}

namespace {

// The program's run: its standard output and error, and how it ended.
struct Corrida {
  std::string salida, error;
  std::string fallo;  // start failure, time limit or exit status; "" when it ended with 0
  bool arranco = false;
};

Corrida correrPrograma(const std::string& programa, const std::vector<std::string>& args,
                       std::chrono::seconds limite) {
  Corrida c;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    c.fallo = errnoTexto();
    return c;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    c.fallo = errnoTexto();
    ::close(out[0]);
    ::close(out[1]);
    return c;
  }
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&acciones, out[1], 1);
  posix_spawn_file_actions_adddup2(&acciones, err[1], 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // One thread per run: the bound on runs is then a bound on CPUs.
  std::vector<std::string> entorno;
  for (char** e = environ; e && *e; ++e)
    if (!std::string_view(*e).starts_with("OMP_THREAD_LIMIT=")) entorno.emplace_back(*e);
  entorno.emplace_back("OMP_THREAD_LIMIT=1");
  std::vector<char*> envp;
  for (auto& e : entorno) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, programa.c_str(), &acciones, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&acciones);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    c.fallo = std::strerror(rc);
    ::close(out[0]);
    ::close(err[0]);
    return c;
  }
  c.arranco = true;
  const auto tope = std::chrono::steady_clock::now() + limite;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int abiertos = 2;
  bool vencido = false;
  char buf[65536];
  while (abiertos > 0) {
    const auto quedan =
        std::chrono::duration_cast<std::chrono::milliseconds>(tope - std::chrono::steady_clock::now()).count();
    if (quedan <= 0) {
      vencido = true;
      break;
    }
    const int n = ::poll(fds, 2, static_cast<int>(quedan));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t leidos = ::read(fds[k].fd, buf, sizeof buf);
      if (leidos > 0) {
        // The word table of one page is small; a runaway output is cut.
        std::string& destino = k == 0 ? c.salida : c.error;
        if (destino.size() < (16u << 20)) destino.append(buf, static_cast<std::size_t>(leidos));
      } else if (leidos == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --abiertos;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  if (vencido) ::kill(pid, SIGKILL);
  int estado = 0;
  while (::waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
  }
  if (vencido)
    c.fallo = fmt::format("no terminó en {} segundos y se detuvo", limite.count());
  else if (WIFEXITED(estado) && WEXITSTATUS(estado) != 0)
    c.fallo = fmt::format("exit status {}", WEXITSTATUS(estado));
  else if (WIFSIGNALED(estado))
    c.fallo = fmt::format("signal: {}", strsignal(WTERMSIG(estado)));
  return c;
}

// The temporary copy of the image, removed however the reading ends.
struct ArchivoTemporal {
  std::string ruta;
  ~ArchivoTemporal() {
    if (!ruta.empty()) ::unlink(ruta.c_str());
  }
};

}  // namespace

void prepararOCR(Server& s) {
  if (!s.ocr) s.ocr = std::make_shared<CorridasOCR>();
}

CorridasOCR& corridasOCR(Server& s) { return *s.ocr; }

OCRResult ocrProcessImage(CorridasOCR& corridas, std::string_view image, std::string_view format,
                          std::string_view bin, std::string_view lang, std::chrono::seconds limite) {
  // The result.
  OCRResult r;
  r.RawFormat = std::string(format);
  r.Status = "ok";
  // Neither a name nor a type that says "image" is taken at its word: the
  // first bytes must be an image's before the program sees the file.
  if (format != "image" || tipoImagenPorFirma(image).empty()) {
    r.Status = "error";
    r.Text = std::string(kSoloImagenes);
    return r;
  }
  const std::string programa = resolverPrograma(bin);
  if (programa.empty()) {
    r.Status = "unavailable";
    r.Text = fmt::format(
        "Tesseract no está disponible en el servidor (binario {} no encontrado): instale tesseract-ocr y su paquete "
        "de idioma {}, o fije TESSERACT_BIN.",
        comillado(bin), lang);
    return r;
  }
  r.Engine = programa;
  // A temporary file for the image.
  std::error_code ec;
  const auto tmpDir = std::filesystem::temp_directory_path(ec);
  std::string plantilla = (ec ? std::string("/tmp") : tmpDir.string()) + "/kovra-ocr-XXXXXXXXXX.png";
  const int fd = ::mkostemps(plantilla.data(), 4, O_CLOEXEC);
  if (fd < 0) {
    r.Status = "error";
    r.Text = "No se pudo preparar el archivo temporal para el OCR: " + errnoTexto();
    return r;
  }
  ArchivoTemporal tmp{plantilla};
  // Write it whole.
  for (std::size_t off = 0; off < image.size();) {
    const ssize_t n = ::write(fd, image.data() + off, image.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string why = errnoTexto();
      ::close(fd);
      r.Status = "error";
      r.Text = "No se pudo copiar la imagen para el OCR: " + why;
      return r;
    }
    off += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    r.Status = "error";
    r.Text = "No se pudo guardar la imagen para el OCR: " + errnoTexto();
    return r;
  }
  // At most kCorridasOCR programs at a time; a reading that cannot get a
  // turn within the time limit is not started.
  if (!corridas.libres.try_acquire_for(limite)) {
    r.Status = "error";
    r.Text = "El OCR está ocupado con otras lecturas: intente de nuevo en unos segundos.";
    return r;
  }
  Corrida c = correrPrograma(programa,
                             {programa, tmp.ruta, "stdout", "-l", std::string(lang), "--psm", "4", "-c",
                              "preserve_interword_spaces=1", "tsv"},
                             limite);
  corridas.libres.release();
  if (!c.arranco) {
    r.Status = "error";
    r.Text = "No se pudo iniciar Tesseract: " + c.fallo;
    return r;
  }
  const TextoOCR t = ocrParseTSV(c.salida);
  if (c.fallo.empty() || !t.text.empty()) {
    r.Text = t.text;
    r.Confidence = t.confidence;
    r.RIFFound = extractRIF(t.text);
    r.TotalFound = extractTotal(t.text);
    r.DateFound = extractDate(t.text);
    r.SupplierName = extractSupplier(t.text);
    r.NumeroFound = extractNumeroFactura(t.text);
    r.ControlFound = extractControl(t.text);
    if (r.Confidence < 30) r.Status = "low_confidence";
    return r;
  }
  // A failed run names its cause.
  r.Status = "error";
  r.Text = fmt::format(
      "Tesseract terminó con error: {} (stderr: {}). Verificar que el idioma {} esté instalado (tesseract-ocr-{}).",
      c.fallo, trim(c.error), comillado(lang), lang);
  return r;
}

namespace {

void ocrProcess(Server& s, http::Request& r, http::Response& w) {
  const ConfigOCR cfg = configOCR(s);
  // Only when enabled.
  if (!cfg.enabled) return jsonError(w, kDesactivado, 403);
  if (!r.isMultipart() || !r.parseMultipartForm(http::kDefaultMultipartMemory))
    return jsonError(w, "Formulario inválido: se espera multipart con la imagen de la factura", 400);
  // The image.
  const http::UploadedFile* f = nullptr;
  for (const auto& u : r.files())
    if (!u.fileName.empty() || !u.data.empty()) {
      f = &u;
      break;
    }
  if (!f) return jsonError(w, "No se recibió archivo de factura", 400);
  // A photo of a page is a few MB; more is refused before it is copied.
  if (f->data.size() > kMaxImagenOCR)
    return jsonError(w, fmt::format("El archivo pesa más de {} MB.", kMaxImagenOCR >> 20), 400);
  // Run the OCR.
  const OCRResult res = ocrProcessImage(corridasOCR(s), f->data, detectFormat(f->fileName), cfg.bin, cfg.lang);
  writeJSON(w, nlohmann::ordered_json{
                   {"success", res.Status == "ok" || res.Status == "low_confidence"},
                   {"result", ocrResultJSON(res)},
                   {"message", fmt::format("OCR completado: estado={}, confianza={:.1f}%", res.Status, res.Confidence)}});
}

void ocrStatus(Server& s, http::Request&, http::Response& w) {
  const ConfigOCR cfg = configOCR(s);
  const std::string ruta = resolverPrograma(cfg.bin);
  writeJSON(w, nlohmann::ordered_json{{"enabled", cfg.enabled},
                                      {"engine_available", !ruta.empty()},
                                      {"engine_path", ruta},
                                      {"binary", cfg.bin},
                                      {"lang", cfg.lang}});
}

void ocrTest(Server& s, http::Request&, http::Response& w) {
  if (!configOCR(s).enabled) return jsonError(w, kDesactivado, 403);
  const std::string muestra =
      "FACTURA ELECTRÓNICA\nPROVEEDOR: Empresa X C.A.\nRIF: J-12345678-9\nFecha: 15/01/2025\nTOTAL Bs. 150,00\n";
  OCRResult res;
  res.Text = muestra;
  res.Confidence = 85.5;
  res.RIFFound = extractRIF(muestra);
  res.TotalFound = extractTotal(muestra);
  res.DateFound = extractDate(muestra);
  res.SupplierName = extractSupplier(muestra);
  res.Status = "ok";
  res.RawFormat = "test";
  res.Engine = "simulado";
  const bool todo =
      !res.RIFFound.empty() && !res.TotalFound.empty() && !res.DateFound.empty() && !res.SupplierName.empty();
  writeJSON(w, nlohmann::ordered_json{{"success", todo},
                                      {"result", ocrResultJSON(res)},
                                      {"message", "Muestra de OCR (modo prueba): extractor verificado con datos simulados"}});
}

}  // namespace

void registerOCRRoutes(Server& s) {
  prepararOCR(s);
  ruta(s, "POST /ocr/process", ocrProcess);
  ruta(s, "GET /ocr/status", ocrStatus);
  ruta(s, "GET /ocr/test", ocrTest);
}

}  // namespace kovra::web
