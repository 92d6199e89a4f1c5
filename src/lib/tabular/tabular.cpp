// Catalogue files: the CSV reader (the XLSX one is xlsx.cpp), the text folding and the
// template writers.
//
// Reading, in phases:
//   1. the size limit, on the bytes as uploaded;
//   2. the format: XLSX by extension or zip signature, else CSV;
//   3. parsing into rows, each row handed at once to the cleaner;
//   4. the cleaner removes byte-order marks, trims the header cells, drops
//      blank rows and stops the read as soon as the kept rows pass the limit,
//      so a file of blank or excess rows never piles up in memory.
#include "lib/tabular/tabular.h"
#include "lib/tabular/lectura.h"
#include "lib/core/celda_csv.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <utf8proc.h>

#include "lib/core/text.h"
#include "lib/core/utf8.h"

namespace kovra::tabular {

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

Error errorTope() { return Error("el archivo supera el tope de filas", ErrorKind::Validation, 400); }

// ---------------------------------------------------------------- UTF-8

// Decodes the code point at s[i]; advances i. Invalid bytes read as U+FFFD
// one byte at a time (the readers check validity first where it matters).
char32_t siguienteCP(std::string_view s, std::size_t& i) {
  const auto c = caracterUtf8(s.substr(i));
  if (!c) {
    ++i;
    return 0xFFFD;
  }
  i += c->largo;
  return c->cp;
}

// Unicode white space, as people's spreadsheets carry it (the no-break
// space of copied web text included).
bool esEspacio(char32_t c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view recortar(std::string_view s) {
  std::size_t ini = 0;
  while (ini < s.size()) {
    std::size_t j = ini;
    if (!esEspacio(siguienteCP(s, j))) break;
    ini = j;
  }
  std::size_t fin = s.size();
  while (fin > ini) {
    // Step back to the start of the last code point.
    std::size_t k = fin - 1;
    while (k > ini && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    std::size_t j = k;
    if (!esEspacio(siguienteCP(s, j)) || j != fin) break;
    fin = k;
  }
  return s.substr(ini, fin - ini);
}

void quitarBOM(std::string& s) {
  for (auto p = s.find(kBOM); p != std::string::npos; p = s.find(kBOM, p)) s.erase(p, kBOM.size());
}

char32_t quitarAcento(char32_t c) {
  if (c >= 0xE0 && c <= 0xE4) return 'a';
  if (c == 0xE7) return 'c';
  if (c >= 0xE8 && c <= 0xEB) return 'e';
  if (c >= 0xEC && c <= 0xEF) return 'i';
  if (c == 0xF1) return 'n';
  if (c >= 0xF2 && c <= 0xF6) return 'o';
  if (c >= 0xF9 && c <= 0xFC) return 'u';
  return c;
}

bool letraODigito(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------- cleaning

}  // namespace

Status Limpiador::agregar(std::vector<std::string> fila) {
  bool blanca = true;
  for (auto& celda : fila) {
    quitarBOM(celda);
    if (primera_) celda = std::string(recortar(celda));
    if (!recortar(celda).empty()) blanca = false;
  }
  primera_ = false;
  if (blanca) return {};
  filas_.push_back(std::move(fila));
  if (filas_.size() > kMaxFilasDatos + 1) return std::unexpected(errorFilas());
  return {};
}

Error Limpiador::errorFilas() {
  return errTopeFilas().withText(fmt::format("{} ({} máximo)", errTopeFilas().message(), kMaxFilasDatos));
}

namespace {

// ---------------------------------------------------------------- CSV

bool espacioInicial(char c, char sep) {
  return c != sep && (c == ' ' || c == '\t' || c == '\v' || c == '\f');
}

Result<Filas> leerCSV(std::string_view d) {
  // Text that is not UTF-8 (a spreadsheet saved as "CSV" in a Windows code
  // page) would store broken names; it is refused with the line to look at.
  if (!esUtf8Valido(d)) {
    std::size_t linea = 1;
    for (std::size_t i = 0; i < d.size();) {
      const auto c = caracterUtf8(d.substr(i));
      if (!c) break;
      if (c->cp == '\n') ++linea;
      i += c->largo;
    }
    return failf("no se pudo leer el CSV: línea {}: el texto no es UTF-8; guarde el archivo como «CSV UTF-8»",
                 linea);
  }
  // A byte-order mark opens the files of spreadsheet programs (and ours);
  // left in front of the first cell it would hide that cell's opening quote.
  if (d.starts_with(kBOM)) d.remove_prefix(kBOM.size());
  std::string_view primera = d.substr(0, d.find('\n'));
  const char sep = detectarSeparador(primera);
  Limpiador limpio;
  const std::size_t n = d.size();
  std::size_t i = 0;
  while (i < n) {
    // Empty lines are no records.
    if (d[i] == '\n') {
      ++i;
      continue;
    }
    if (d[i] == '\r' && i + 1 < n && d[i + 1] == '\n') {
      i += 2;
      continue;
    }
    std::vector<std::string> fila;
    bool finRegistro = false;
    while (!finRegistro) {
      while (i < n && espacioInicial(d[i], sep)) ++i;
      std::string campo;
      if (i < n && d[i] == '"') {
        ++i;
        while (true) {
          if (i >= n) {
            finRegistro = true;
            break;
          }
          char c = d[i];
          if (c == '"') {
            if (i + 1 < n && d[i + 1] == '"') {
              campo += '"';
              i += 2;
            } else if (i + 1 >= n) {
              ++i;
              finRegistro = true;
              break;
            } else if (d[i + 1] == sep) {
              i += 2;
              break;
            } else if (d[i + 1] == '\n') {
              i += 2;
              finRegistro = true;
              break;
            } else if (d[i + 1] == '\r' && i + 2 < n && d[i + 2] == '\n') {
              i += 3;
              finRegistro = true;
              break;
            } else if (d[i + 1] == '\r' && i + 2 == n) {
              i += 2;
              finRegistro = true;
              break;
            } else {
              // A lone quote inside a quoted field is kept as it is.
              campo += '"';
              ++i;
            }
          } else if (c == '\r' && i + 1 < n && d[i + 1] == '\n') {
            campo += '\n';
            i += 2;
          } else {
            campo += c;
            ++i;
          }
        }
      } else {
        std::size_t ini = i;
        while (i < n && d[i] != sep && d[i] != '\n') ++i;
        std::size_t fin = i;
        if (i >= n || d[i] == '\n') {
          if (fin > ini && d[fin - 1] == '\r') --fin;
          finRegistro = true;
        }
        campo.assign(d.substr(ini, fin - ini));
        if (i < n) ++i;
      }
      // A cell written as text so that no spreadsheet runs it is read back
      // as that text.
      fila.push_back(leerCeldaNeutralizada(campo));
    }
    TRY_VOID(limpio.agregar(std::move(fila)));
  }
  return limpio.tomar();
}

std::string extension(std::string_view nombre) {
  auto p = nombre.rfind('.');
  return p == std::string_view::npos ? std::string() : std::string(nombre.substr(p));
}

}  // namespace

const Error& errTopeFilas() {
  static const Error e = errorTope();
  return e;
}

bool esTopeFilas(const Error& e) {
  for (const Error* x = &e; x; x = x->cause())
    if (x->message() == errTopeFilas().message()) return true;
  return false;
}

Result<Filas> Leer(std::string_view datos, std::string_view nombre) {
  // 1-2.
  if (datos.size() > kMaxBytesArchivo) return failf("el archivo supera los {} MB", kMaxMB);
  // 3-5.
  const bool xlsx = lowerAscii(extension(nombre)) == ".xlsx" ||
                    (datos.size() >= 4 && datos.substr(0, 4) == std::string_view("PK\x03\x04", 4));
  return xlsx ? leerXLSX(datos) : leerCSV(datos);
}

std::string aUTF8(std::string_view texto) {
  std::string out;
  for (std::size_t i = 0; i < texto.size();) {
    if (const auto c = caracterUtf8(texto.substr(i))) {
      out.append(texto.substr(i, c->largo));
      i += c->largo;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

char detectarSeparador(std::string_view linea) {
  while (!linea.empty() && (linea.back() == '\r' || linea.back() == '\n')) linea.remove_suffix(1);
  char mejor = ',';
  std::size_t cuenta = 0;
  for (char c : {'\t', ';', ','}) {
    auto n = static_cast<std::size_t>(std::count(linea.begin(), linea.end(), c));
    if (n > cuenta) {
      cuenta = n;
      mejor = c;
    }
  }
  return mejor;
}

std::string NormalizarTexto(std::string_view texto) {
  std::string s(texto);
  quitarBOM(s);
  std::string_view t = recortar(s);
  std::string out;
  bool blanco = false;
  for (std::size_t i = 0; i < t.size();) {
    char32_t c = siguienteCP(t, i);
    c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
    c = quitarAcento(c);
    if (letraODigito(c)) {
      agregarUtf8(out, c);
      blanco = false;
    } else if (!blanco) {
      out += ' ';
      blanco = true;
    }
  }
  return std::string(recortar(out));
}

Status EscribirCSV(std::string& destino, const Filas& filas) {
  destino.append(kBOM);
  for (const auto& fila : filas) {
    for (std::size_t k = 0; k < fila.size(); ++k) {
      if (k) destino += ';';
      const std::string f = neutralizarCeldaCSV(fila[k]);
      bool comillas = f == "\\." || f.find_first_of(";\"\r\n") != std::string::npos;
      if (!comillas && !f.empty()) {
        std::size_t j = 0;
        comillas = esEspacio(siguienteCP(f, j));
      }
      if (!comillas) {
        destino += f;
        continue;
      }
      destino += '"';
      for (char c : f) {
        if (c == '"') destino += '"';
        destino += c;
      }
      destino += '"';
    }
    destino += '\n';
  }
  return {};
}

Status EscribirPlantillaXLSX(std::string& destino, const std::vector<HojaPlantilla>& hojas) {
  if (hojas.empty()) return fail("sin hojas que escribir");
  // The writer works on a file; a private temporary file holds the
  // workbook until it is copied out.
  std::string ruta = (std::filesystem::temp_directory_path() / "kovra-plantilla-XXXXXX").string();
  int fd = ::mkstemp(ruta.data());
  if (fd < 0) return fail("no se pudo crear el archivo temporal de la plantilla", ErrorKind::Io);
  ::close(fd);
  struct Borrar {
    std::string r;
    ~Borrar() { std::remove(r.c_str()); }
  } borrar{ruta};
  lxw_workbook_options opciones{};
  opciones.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(ruta.c_str(), &opciones);
  if (!wb) return fail("no se pudo crear el libro de la plantilla");
  for (const auto& h : hojas) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, h.Nombre.c_str());
    if (!ws) {
      workbook_close(wb);
      return failf("no se pudo crear la hoja {}", h.Nombre);
    }
    for (std::size_t i = 0; i < h.Filas.size(); ++i)
      for (std::size_t k = 0; k < h.Filas[i].size(); ++k) {
        lxw_error e = worksheet_write_string(ws, static_cast<lxw_row_t>(i), static_cast<lxw_col_t>(k),
                                             h.Filas[i][k].c_str(), nullptr);
        if (e != LXW_NO_ERROR) {
          workbook_close(wb);
          return failf("{}", lxw_strerror(e));
        }
      }
  }
  if (lxw_error e = workbook_close(wb); e != LXW_NO_ERROR) return failf("{}", lxw_strerror(e));
  std::ifstream in(ruta, std::ios::binary);
  if (!in) return fail("no se pudo leer la plantilla escrita", ErrorKind::Io);
  destino.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return {};
}

}  // namespace kovra::tabular
