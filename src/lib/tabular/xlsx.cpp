// The XLSX reader: the workbook's parts read out of the zip under size caps,
// the shared texts, the styles' number formats (so a cell reads as Excel
// shows it), and the sheet streamed row by row into the cleaner.
#include "lib/tabular/lectura.h"
#include "lib/tabular/tabular.h"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <pugixml.hpp>

#include "lib/core/text.h"
#include "lib/core/utf8.h"

namespace kovra::tabular {

namespace {

// Decompressed size caps of the parts of a workbook. A real catalogue of
// 20000 rows stays far below them; a zip bomb stops at the cap.
constexpr std::size_t kMaxHojaXML = 64u << 20;
constexpr std::size_t kMaxTextosXML = 32u << 20;
constexpr std::size_t kMaxParteMenor = 4u << 20;
// The most entries of the shared-text table and the most row elements of a
// sheet (blank or not). Both far above a legitimate 20000-row catalogue,
// both low enough that their bookkeeping stays small.
constexpr std::size_t kMaxTextosCompartidos = 1'000'000;
constexpr std::size_t kMaxElementosFila = 100'000;
// Column positions as Excel numbers them (A … XFD), and the most cells the
// rows may hold once the gaps before a cell are filled with empty ones.
constexpr std::size_t kMaxColumnas = 16384;
constexpr std::size_t kMaxCeldas = 4'000'000;

// ---------------------------------------------------------------- XML stream

std::string_view nombreLocal(std::string_view n) {
  auto p = n.find(':');
  return p == std::string_view::npos ? n : n.substr(p + 1);
}

// Appends the text with the five named entities and numeric references
// decoded. A reference it cannot read is kept as written.
void decodificarXML(std::string_view s, std::string& out) {
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      auto p = s.find('&', i);
      if (p == std::string_view::npos) p = s.size();
      out.append(s.substr(i, p - i));
      i = p;
      continue;
    }
    auto fin = s.find(';', i);
    if (fin == std::string_view::npos || fin - i > 12) {
      out += '&';
      ++i;
      continue;
    }
    std::string_view ent = s.substr(i + 1, fin - i - 1);
    if (ent == "amp") out += '&';
    else if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else if (ent.size() > 1 && ent[0] == '#') {
      std::uint32_t cp = 0;
      const bool hex = ent[1] == 'x' || ent[1] == 'X';
      std::string_view num = ent.substr(hex ? 2 : 1);
      auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), cp, hex ? 16 : 10);
      if (ec != std::errc() || p != num.data() + num.size() || cp == 0 || cp > 0x10FFFF ||
          (cp >= 0xD800 && cp <= 0xDFFF)) {
        out.append(s.substr(i, fin - i + 1));
      } else {
        agregarUtf8(out, cp);
      }
    } else {
      out.append(s.substr(i, fin - i + 1));
    }
    i = fin + 1;
  }
}

// One tag or text run of a streamed XML part.
struct Evento {
  enum Tipo { Inicio, Fin, Texto } tipo = Texto;
  std::string_view nombre;  // local name of a tag
  std::string_view atributos;
  bool vacio = false;       // <tag/>
  std::string_view texto;   // raw text (entities not decoded)
};

// A pull reader over a whole XML text. It knows only what spreadsheet parts
// use: tags, attributes, text, comments, processing instructions and CDATA.
// A document type declaration (the door to entity expansion) is refused.
class LectorXML {
 public:
  explicit LectorXML(std::string_view x) : x_(x) {}
  // Next event; nullopt at the end. An error for malformed input.
  [[nodiscard]] Result<std::optional<Evento>> siguiente() {
    while (i_ < x_.size()) {
      if (x_[i_] != '<') {
        auto p = x_.find('<', i_);
        if (p == std::string_view::npos) p = x_.size();
        Evento e;
        e.texto = x_.substr(i_, p - i_);
        i_ = p;
        return e;
      }
      std::string_view resto = x_.substr(i_);
      if (resto.starts_with("<?")) {
        TRY_VOID(saltarHasta("?>"));
        continue;
      }
      if (resto.starts_with("<!--")) {
        TRY_VOID(saltarHasta("-->"));
        continue;
      }
      if (resto.starts_with("<![CDATA[")) {
        auto p = x_.find("]]>", i_ + 9);
        if (p == std::string_view::npos) return fail("XML sin cierre de CDATA");
        Evento e;
        e.texto = x_.substr(i_ + 9, p - i_ - 9);
        cdata_ = true;
        i_ = p + 3;
        return e;
      }
      if (resto.starts_with("<!")) return fail("XML con declaración de tipo de documento");
      auto p = x_.find('>', i_);
      if (p == std::string_view::npos) return fail("XML con una etiqueta sin cerrar");
      std::string_view tag = x_.substr(i_ + 1, p - i_ - 1);
      i_ = p + 1;
      Evento e;
      if (!tag.empty() && tag[0] == '/') {
        e.tipo = Evento::Fin;
        e.nombre = nombreLocal(trimView(tag.substr(1)));
        return e;
      }
      e.tipo = Evento::Inicio;
      if (!tag.empty() && tag.back() == '/') {
        e.vacio = true;
        tag.remove_suffix(1);
      }
      auto fin = tag.find_first_of(" \t\r\n");
      e.nombre = nombreLocal(tag.substr(0, fin));
      e.atributos = fin == std::string_view::npos ? std::string_view{} : tag.substr(fin);
      return e;
    }
    return std::optional<Evento>{};
  }
  // Whether the last text event was a CDATA section (not to be decoded).
  bool fueCDATA() {
    bool c = cdata_;
    cdata_ = false;
    return c;
  }

 private:
  Status saltarHasta(std::string_view fin) {
    auto p = x_.find(fin, i_);
    if (p == std::string_view::npos) return fail("XML mal formado");
    i_ = p + fin.size();
    return {};
  }
  std::string_view x_;
  std::size_t i_ = 0;
  bool cdata_ = false;
};

// The raw value of attribute `nombre` (matched by local name) in an
// attribute text; nullopt when absent.
std::optional<std::string_view> atributo(std::string_view attrs, std::string_view nombre) {
  std::size_t i = 0;
  while (i < attrs.size()) {
    while (i < attrs.size() && (attrs[i] == ' ' || attrs[i] == '\t' || attrs[i] == '\r' || attrs[i] == '\n')) ++i;
    auto eq = attrs.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view n = trimView(attrs.substr(i, eq - i));
    std::size_t q = eq + 1;
    while (q < attrs.size() && attrs[q] == ' ') ++q;
    if (q >= attrs.size() || (attrs[q] != '"' && attrs[q] != '\'')) return std::nullopt;
    auto cierre = attrs.find(attrs[q], q + 1);
    if (cierre == std::string_view::npos) return std::nullopt;
    if (nombreLocal(n) == nombre) return attrs.substr(q + 1, cierre - q - 1);
    i = cierre + 1;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- XLSX parts

struct Zip {
  zip_t* z = nullptr;
  ~Zip() {
    if (z) zip_discard(z);
  }
};

// The decompressed bytes of a part, read through `tope`; nullopt when the
// part is missing.
Result<std::optional<std::string>> leerParte(zip_t* z, std::string nombre, std::size_t tope) {
  if (!nombre.empty() && nombre[0] == '/') nombre.erase(0, 1);
  zip_int64_t idx = zip_name_locate(z, nombre.c_str(), ZIP_FL_NOCASE);
  if (idx < 0) return std::optional<std::string>{};
  zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(idx), 0);
  if (!f) return failf("no se pudo abrir {}: {}", nombre, zip_strerror(z));
  std::string out;
  char buf[65536];
  while (true) {
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      std::string msg = zip_file_strerror(f);
      zip_fclose(f);
      return failf("no se pudo descomprimir {}: {}", nombre, msg);
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > tope) {
      zip_fclose(f);
      return failf("{} supera {} MB descomprimido", nombre, tope >> 20);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  zip_fclose(f);
  return std::optional<std::string>(std::move(out));
}

// The shared texts, packed in one buffer: entry k is
// pool[inicio[k], inicio[k+1]).
struct TextosCompartidos {
  std::string pool;
  std::vector<std::uint32_t> inicio{0};
  std::size_t size() const { return inicio.size() - 1; }
  std::string_view at(std::size_t k) const {
    return std::string_view(pool).substr(inicio[k], inicio[k + 1] - inicio[k]);
  }
};

Result<TextosCompartidos> leerTextos(std::string_view xml) {
  TextosCompartidos t;
  LectorXML lx(xml);
  bool enSI = false, enT = false;
  int enRPh = 0;
  while (true) {
    ASSIGN_OR_RETURN(auto e, lx.siguiente());
    if (!e) break;
    if (e->tipo == Evento::Inicio) {
      if (e->nombre == "si") {
        enSI = !e->vacio;
        if (e->vacio) {
          if (t.size() >= kMaxTextosCompartidos) return fail("la tabla de textos del Excel es demasiado grande");
          t.inicio.push_back(static_cast<std::uint32_t>(t.pool.size()));
        }
      } else if (e->nombre == "t") {
        enT = !e->vacio;
      } else if (e->nombre == "rPh" && !e->vacio) {
        ++enRPh;
      }
    } else if (e->tipo == Evento::Fin) {
      if (e->nombre == "si" && enSI) {
        if (t.size() >= kMaxTextosCompartidos) return fail("la tabla de textos del Excel es demasiado grande");
        t.inicio.push_back(static_cast<std::uint32_t>(t.pool.size()));
        enSI = false;
      } else if (e->nombre == "t") {
        enT = false;
      } else if (e->nombre == "rPh" && enRPh > 0) {
        --enRPh;
      }
    } else if (enSI && enT && enRPh == 0) {
      if (lx.fueCDATA()) t.pool.append(e->texto);
      else decodificarXML(e->texto, t.pool);
    }
  }
  return t;
}

// ---------------------------------------------------------------- number formats

// Civil date from days since 1970-01-01.
void civil(std::int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

// The number as Excel's "General" shows a stored value: whole numbers in
// full (barcodes and codes typed as numbers keep every digit), others with
// at most 15 significant digits, so binary noise such as 1234.5600000000001
// reads 1234.56.
std::string numeroGeneral(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e17) return fmt::format("{:.0f}", v);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  std::string s = buf;
  if (s.find('e') != std::string::npos) s = fmt::format("{}", v);
  return s;
}

std::string agruparMiles(std::string entero) {
  std::string signo;
  if (!entero.empty() && entero[0] == '-') {
    signo = "-";
    entero.erase(0, 1);
  }
  std::string out;
  int k = 0;
  for (auto it = entero.rbegin(); it != entero.rend(); ++it) {
    if (k && k % 3 == 0) out.insert(out.begin(), ',');
    out.insert(out.begin(), *it);
    ++k;
  }
  return signo + out;
}

// A number format code reduced to what decides the text: its first
// section, without quoted literals, escapes and bracketed parts.
std::string codigoLimpio(std::string_view code, bool& transcurrido) {
  std::string out;
  transcurrido = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == ';') break;
    if (c == '"') {
      auto p = code.find('"', i + 1);
      i = p == std::string_view::npos ? code.size() : p;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      auto p = code.find(']', i);
      std::string_view dentro = code.substr(i + 1, (p == std::string_view::npos ? code.size() : p) - i - 1);
      if (!dentro.empty() && (dentro[0] == 'h' || dentro[0] == 'H' || dentro[0] == 'm' || dentro[0] == 's'))
        transcurrido = true;
      i = p == std::string_view::npos ? code.size() : p;
    } else {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

std::string formatearNumero(double v, std::string_view code, bool fecha1904) {
  bool transcurrido = false;
  std::string c = codigoLimpio(code, transcurrido);
  if (c.empty() || c == "general" || c == "@") return numeroGeneral(v);
  const bool tieneDigitos = c.find_first_of("0#?") != std::string::npos;
  const bool fecha = c.find_first_of("yd") != std::string::npos || (c.find('m') != std::string::npos && !tieneDigitos);
  const bool hora = transcurrido || c.find_first_of("hs") != std::string::npos;
  if ((fecha || hora) && c.find('e') == std::string::npos) {
    if (!std::isfinite(v) || v < 0 || v > 2958466) return numeroGeneral(v);
    double dias = std::floor(v);
    std::int64_t segundos = std::llround((v - dias) * 86400.0);
    if (segundos >= 86400) {
      dias += 1;
      segundos -= 86400;
    }
    std::int64_t desde1970;
    if (fecha1904) desde1970 = static_cast<std::int64_t>(dias) - 24107;
    else if (dias >= 61) desde1970 = static_cast<std::int64_t>(dias) - 25569;
    else desde1970 = static_cast<std::int64_t>(dias) - 25568;
    int y;
    unsigned m, d;
    civil(desde1970, y, m, d);
    std::string fechaTxt = fmt::format("{:04}-{:02}-{:02}", y, m, d);
    std::string horaTxt = fmt::format("{:02}:{:02}:{:02}", segundos / 3600, segundos / 60 % 60, segundos % 60);
    if (fecha && hora) return fechaTxt + " " + horaTxt;
    return fecha ? fechaTxt : horaTxt;
  }
  if (!tieneDigitos || !std::isfinite(v)) return numeroGeneral(v);
  const bool porcentaje = c.find('%') != std::string::npos;
  const bool cientifico = c.find("e+") != std::string::npos || c.find("e-") != std::string::npos;
  if (c.find('/') != std::string::npos) return numeroGeneral(v);
  auto punto = c.find('.');
  int decimales = 0;
  if (punto != std::string::npos)
    for (std::size_t i = punto + 1; i < c.size() && (c[i] == '0' || c[i] == '#' || c[i] == '?'); ++i) ++decimales;
  if (porcentaje) v *= 100;
  std::string txt;
  if (cientifico) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*E", decimales, v);
    txt = buf;
  } else {
    txt = fmt::format("{:.{}f}", v, decimales);
    const std::string_view parteEntera = std::string_view(c).substr(0, punto);
    if (parteEntera.find(',') != std::string_view::npos && parteEntera.find_first_of("0#?") != std::string_view::npos) {
      auto p = txt.find('.');
      txt = agruparMiles(txt.substr(0, p)) + (p == std::string::npos ? "" : txt.substr(p));
    }
    if (txt == "-0" || (txt.starts_with("-0.") && txt.find_first_not_of("0.", 1) == std::string::npos)) txt.erase(0, 1);
  }
  if (porcentaje) txt += '%';
  return txt;
}

std::string formatoIncorporado(int id) {
  switch (id) {
    case 0: return "General";
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 12: return "# ?/?";
    case 13: return "# ?\?/?\?";
    case 14: case 15: case 16: case 17: return "yyyy-mm-dd";
    case 18: case 19: case 20: case 21: case 45: case 46: case 47: return "hh:mm:ss";
    case 22: return "yyyy-mm-dd hh:mm";
    case 37: case 38: return "#,##0";
    case 39: case 40: return "#,##0.00";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default: return "General";
  }
}

// The number format of each cell style (index of cellXfs).
Result<std::vector<std::string>> leerEstilos(std::string_view xml) {
  std::vector<std::string> out;
  if (xml.empty()) return out;
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default & ~pugi::parse_doctype))
    return fail("styles.xml no es XML válido");
  auto raiz = doc.document_element();
  std::map<int, std::string> propios;
  for (auto nf : raiz.child("numFmts").children("numFmt"))
    propios[nf.attribute("numFmtId").as_int()] = nf.attribute("formatCode").as_string();
  for (auto xf : raiz.child("cellXfs").children("xf")) {
    int id = xf.attribute("numFmtId").as_int();
    auto it = propios.find(id);
    out.push_back(it != propios.end() ? it->second : formatoIncorporado(id));
  }
  return out;
}

// "BC12" → 54 (zero-based column); nullopt without letters.
std::optional<std::size_t> columnaDeRef(std::string_view ref) {
  std::size_t col = 0, i = 0;
  while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
    col = col * 26 + static_cast<std::size_t>(std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    if (col > kMaxColumnas) return kMaxColumnas;
    ++i;
  }
  if (i == 0) return std::nullopt;
  return col - 1;
}

struct Libro {
  TextosCompartidos textos;
  std::vector<std::string> estilos;
  bool fecha1904 = false;
};

// Streams the rows of a sheet into the cleaner.
Status leerHoja(std::string_view xml, const Libro& libro, Limpiador& limpio) {
  LectorXML lx(xml);
  std::vector<std::string> fila;
  bool enFila = false, enCelda = false, enV = false, enT = false, enIS = false;
  int enRPh = 0;
  std::size_t elementosFila = 0, celdas = 0, siguienteCol = 0, col = 0;
  std::string tipo, estilo, valor;
  auto cerrarCelda = [&]() -> Status {
    std::string texto;
    if (tipo == "s") {
      std::size_t k = 0;
      auto [p, ec] = std::from_chars(valor.data(), valor.data() + valor.size(), k);
      if (ec != std::errc() || k >= libro.textos.size()) return fail("índice de texto compartido inválido");
      texto = libro.textos.at(k);
    } else if (tipo == "inlineStr" || tipo == "str" || tipo == "e" || tipo == "d") {
      texto = valor;
    } else if (tipo == "b") {
      texto = valor == "1" ? "TRUE" : valor == "0" ? "FALSE" : valor;
    } else if (!valor.empty()) {
      double v = 0;
      auto t = trimView(valor);
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (ec != std::errc() || p != t.data() + t.size()) {
        texto = valor;
      } else {
        std::size_t e = 0;
        auto [pe, ece] = std::from_chars(estilo.data(), estilo.data() + estilo.size(), e);
        std::string_view code = (!estilo.empty() && ece == std::errc() && e < libro.estilos.size())
                                    ? std::string_view(libro.estilos[e])
                                    : std::string_view("General");
        texto = formatearNumero(v, code, libro.fecha1904);
      }
    }
    if (col >= kMaxColumnas) return fail("el Excel tiene celdas más allá de la última columna");
    if (col >= fila.size()) {
      celdas += col + 1 - fila.size();
      if (celdas > kMaxCeldas) return fail("la hoja tiene demasiadas celdas");
      fila.resize(col + 1);
    }
    fila[col] = std::move(texto);
    siguienteCol = col + 1;
    enCelda = false;
    return {};
  };
  while (true) {
    ASSIGN_OR_RETURN(auto e, lx.siguiente());
    if (!e) break;
    if (e->tipo == Evento::Inicio) {
      if (e->nombre == "row") {
        if (++elementosFila > kMaxElementosFila) return std::unexpected(Limpiador::errorFilas());
        fila.clear();
        siguienteCol = 0;
        enFila = !e->vacio;
        if (e->vacio) TRY_VOID(limpio.agregar({}));
      } else if (e->nombre == "c" && enFila) {
        auto ref = atributo(e->atributos, "r");
        std::optional<std::size_t> c = ref ? columnaDeRef(*ref) : std::nullopt;
        col = c ? *c : siguienteCol;
        tipo = std::string(atributo(e->atributos, "t").value_or("n"));
        estilo = std::string(atributo(e->atributos, "s").value_or(""));
        valor.clear();
        enCelda = true;
        if (e->vacio) TRY_VOID(cerrarCelda());
      } else if (enCelda && e->nombre == "v" && !e->vacio) {
        enV = true;
      } else if (enCelda && e->nombre == "is" && !e->vacio) {
        enIS = true;
      } else if (enIS && e->nombre == "t" && !e->vacio) {
        enT = true;
      } else if (enIS && e->nombre == "rPh" && !e->vacio) {
        ++enRPh;
      }
    } else if (e->tipo == Evento::Fin) {
      if (e->nombre == "row" && enFila) {
        enFila = false;
        // A workbook's texts are UTF-8 by definition; one that is not would
        // store broken names.
        for (const auto& celda : fila)
          if (!esUtf8Valido(celda)) return fail("la hoja tiene texto que no es UTF-8");
        TRY_VOID(limpio.agregar(std::move(fila)));
        fila = {};
      } else if (e->nombre == "c" && enCelda) {
        TRY_VOID(cerrarCelda());
      } else if (e->nombre == "v") {
        enV = false;
      } else if (e->nombre == "is") {
        enIS = false;
      } else if (e->nombre == "t") {
        enT = false;
      } else if (e->nombre == "rPh" && enRPh > 0) {
        --enRPh;
      }
    } else if (enCelda && (enV || (enIS && enT && enRPh == 0))) {
      if (lx.fueCDATA()) valor.append(e->texto);
      else decodificarXML(e->texto, valor);
      if (valor.size() > kMaxHojaXML) return fail("celda demasiado grande");
    }
  }
  return {};
}

// Resolves a relationship target against the folder of its source part.
std::string resolverDestino(std::string_view destino) {
  if (!destino.empty() && destino[0] == '/') return std::string(destino.substr(1));
  std::string d(destino);
  while (d.starts_with("./")) d.erase(0, 2);
  if (d.starts_with("../")) return d.substr(3);
  return "xl/" + d;
}

}  // namespace

Result<Filas> leerXLSX(std::string_view datos) {
  // 1. Open the workbook from the bytes.
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(datos.data(), datos.size(), 0, &ze);
  if (!src) {
    std::string m = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return failf("no se pudo abrir el Excel: {}", m);
  }
  Zip zip;
  zip.z = zip_open_from_source(src, ZIP_RDONLY, &ze);
  if (!zip.z) {
    std::string m = zip_error_strerror(&ze);
    zip_source_free(src);
    zip_error_fini(&ze);
    return failf("no se pudo abrir el Excel: {}", m);
  }
  zip_error_fini(&ze);
  auto abrir = [](const Error& e) { return std::unexpected(e.wrapped("no se pudo abrir el Excel: ")); };
  auto hojaError = [](const Error& e) { return std::unexpected(e.wrapped("no se pudo leer la primera hoja: ")); };

  // 2. The sheets in workbook order, and the part of the first one.
  auto wb = leerParte(zip.z, "xl/workbook.xml", kMaxParteMenor);
  if (!wb) return abrir(wb.error());
  if (!*wb) return fail("no se pudo abrir el Excel: falta xl/workbook.xml");
  pugi::xml_document docWB;
  if (!docWB.load_buffer((*wb)->data(), (*wb)->size(), pugi::parse_default & ~pugi::parse_doctype))
    return fail("no se pudo abrir el Excel: xl/workbook.xml no es XML válido");
  Libro libro;
  auto raiz = docWB.document_element();
  for (auto n : raiz.children()) {
    if (nombreLocal(n.name()) != "workbookPr") continue;
    std::string v = n.attribute("date1904").as_string();
    libro.fecha1904 = v == "1" || v == "true";
  }
  std::string idPrimera;
  bool hayHojas = false;
  for (auto n : raiz.children()) {
    if (nombreLocal(n.name()) != "sheets") continue;
    for (auto h : n.children()) {
      if (nombreLocal(h.name()) != "sheet") continue;
      hayHojas = true;
      for (auto a : h.attributes())
        if (nombreLocal(a.name()) == "id") idPrimera = a.value();
      break;
    }
  }
  if (!hayHojas) return fail("el Excel no tiene hojas");
  std::string parteHoja = "xl/worksheets/sheet1.xml", parteTextos = "xl/sharedStrings.xml",
              parteEstilos = "xl/styles.xml";
  auto rels = leerParte(zip.z, "xl/_rels/workbook.xml.rels", kMaxParteMenor);
  if (!rels) return abrir(rels.error());
  if (*rels) {
    pugi::xml_document docR;
    if (docR.load_buffer((*rels)->data(), (*rels)->size(), pugi::parse_default & ~pugi::parse_doctype)) {
      for (auto r : docR.document_element().children()) {
        std::string_view tipoRel = r.attribute("Type").as_string();
        std::string destino = resolverDestino(r.attribute("Target").as_string());
        if (!idPrimera.empty() && idPrimera == r.attribute("Id").as_string()) parteHoja = destino;
        if (tipoRel.ends_with("/sharedStrings")) parteTextos = destino;
        if (tipoRel.ends_with("/styles")) parteEstilos = destino;
      }
    }
  }

  // 3. The shared texts and the cell styles, then the rows of the first sheet.
  auto textos = leerParte(zip.z, parteTextos, kMaxTextosXML);
  if (!textos) return hojaError(textos.error());
  if (*textos) {
    auto t = leerTextos(**textos);
    if (!t) return hojaError(t.error());
    libro.textos = std::move(*t);
  }
  auto estilos = leerParte(zip.z, parteEstilos, kMaxParteMenor);
  if (!estilos) return hojaError(estilos.error());
  if (*estilos) {
    auto e = leerEstilos(**estilos);
    if (!e) return hojaError(e.error());
    libro.estilos = std::move(*e);
  }
  auto hoja = leerParte(zip.z, parteHoja, kMaxHojaXML);
  if (!hoja) return hojaError(hoja.error());
  if (!*hoja) return fail("no se pudo leer la primera hoja: falta " + parteHoja);
  // 4. Cleaning and the row limit run while the sheet streams.
  Limpiador limpio;
  if (auto st = leerHoja(**hoja, libro, limpio); !st) {
    if (esTopeFilas(st.error())) return std::unexpected(st.error());
    return hojaError(st.error());
  }
  return limpio.tomar();
}

}  // namespace kovra::tabular
