// Reading supplier documents. The XML reader is tolerant on purpose: files
// come from many issuers' programs, so an end tag that closes an outer
// element closes the inner ones too, and an unknown entity is kept as
// written; what cannot be read further stops the reading, and what was read
// before stays.
#include "interfaces/web/purchasing/purchase_inbox_extract.h"

#include <algorithm>
#include <charconv>

#include "interfaces/web/purchasing/purchasing.h"
#include "lib/core/text.h"
#include "lib/core/utf8.h"
#include "lib/json/json.h"

namespace kovra::web {

nlohmann::json lineaJSON(const extractoLinea& l) {
  return {{"descripcion", l.Descripcion}, {"cantidad", l.Cantidad}, {"precio", l.Precio}, {"total", l.Total}};
}

std::vector<extractoLinea> lineasDeJSON(std::string_view text) {
  std::vector<extractoLinea> out;
  if (trim(text).empty()) return out;
  auto j = kovra::json::parseOrDiscarded(text);
  if (!j.is_array()) return out;
  for (const auto& e : j) {
    if (!e.is_object()) continue;
    extractoLinea l;
    if (auto it = e.find("descripcion"); it != e.end() && it->is_string()) l.Descripcion = it->get<std::string>();
    auto num = [&](const char* k) {
      auto it = e.find(k);
      return (it != e.end() && it->is_number()) ? it->get<double>() : 0.0;
    };
    l.Cantidad = num("cantidad");
    l.Precio = num("precio");
    l.Total = num("total");
    out.push_back(std::move(l));
  }
  return out;
}

void extractoDocumento::leido(std::string_view item) {
  if (std::find(Leidos.begin(), Leidos.end(), item) == Leidos.end()) Leidos.emplace_back(item);
}

void extractoDocumento::faltanPorLeer() {
  auto falta = [&](bool cond, std::string_view item) {
    if (cond && std::find(Faltan.begin(), Faltan.end(), item) == Faltan.end()) Faltan.emplace_back(item);
  };
  falta(RIF.empty(), "RIF del proveedor");
  falta(Proveedor.empty(), "razón social");
  falta(Numero.empty(), "número de factura");
  falta(Control.empty(), "número de control");
  falta(Fecha.empty(), "fecha");
  falta(Total == 0, "total");
  falta(Lineas.empty(), "renglones de productos");
}

std::string inboxFormato(std::string_view fileName, std::string_view contentType) {
  const std::string n = lowerAscii(trim(fileName)), t = lowerAscii(trim(contentType));
  if (n.ends_with(".xml") || t.find("xml") != std::string::npos) return "xml";
  if (n.ends_with(".pdf") || t.find("pdf") != std::string::npos) return "pdf";
  for (const char* e : {".jpg", ".jpeg", ".png", ".webp"})
    if (n.ends_with(e)) return "imagen";
  if (t.find("image/") != std::string::npos) return "imagen";
  return "";
}

std::string inboxExt(std::string_view fileName) {
  const std::string n = trim(fileName);
  const auto dot = n.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 >= n.size()) return "";
  return lowerAscii(n.substr(dot));
}

std::string normalizaXML(std::string_view name) {
  std::string s = lowerAscii(trim(name));
  static const std::pair<std::string_view, std::string_view> kTildes[] = {
      {"á", "a"}, {"é", "e"}, {"í", "i"}, {"ó", "o"}, {"ú", "u"}, {"ü", "u"}, {"ñ", "n"},
      {"Á", "a"}, {"É", "e"}, {"Í", "i"}, {"Ó", "o"}, {"Ú", "u"}, {"Ü", "u"}, {"Ñ", "n"}};
  for (const auto& [de, a] : kTildes)
    for (std::size_t p = s.find(de); p != std::string::npos; p = s.find(de, p + a.size())) s.replace(p, de.size(), a);
  return s;
}

bool inboxNombreDice(std::string_view name, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (name.find(w) != std::string_view::npos) return true;
  return false;
}

std::string inboxTipoDocumento(std::string_view text) {
  const std::string n = normalizaXML(text);
  if (n.find("nota") != std::string::npos && n.find("entrega") != std::string::npos) return "nota_entrega";
  if (n.find("orden") != std::string::npos) return "orden";
  return "factura";
}

namespace {

bool leerDecimal(std::string_view t, double& v) {
  if (t.empty()) return false;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && p == t.data() + t.size();
}

}  // namespace

double inboxDinero(std::string_view text) {
  const std::string t = trim(text);
  if (t.empty()) return 0;
  std::string k;
  for (char c : t)
    if ((c >= '0' && c <= '9') || c == '.' || c == ',' || c == '-') k += c;
  if (k.empty()) return 0;
  double v = 0;
  const auto sep = k.find_last_of(".,");
  if (sep == std::string::npos) return leerDecimal(k, v) ? v : 0;
  std::string antes;
  for (std::size_t i = 0; i < sep; ++i)
    if (k[i] != '.' && k[i] != ',') antes += k[i];
  const std::string numero = antes + "." + k.substr(sep + 1);
  return leerDecimal(numero, v) ? v : 0;
}

std::string inboxFecha(std::string_view text) {
  const std::string t = trim(text);
  if (t.size() < 10) return t;
  if (t[4] == '-' && t[7] == '-') return t.substr(0, 10);
  if ((t[2] == '/' || t[2] == '-') && (t[5] == '/' || t[5] == '-'))
    return t.substr(6, 4) + "-" + t.substr(3, 2) + "-" + t.substr(0, 2);
  return t;
}

std::string tipoImagenPorFirma(std::string_view c) {
  auto empieza = [&](std::string_view firma, std::size_t en = 0) {
    return c.size() >= en + firma.size() && c.substr(en, firma.size()) == firma;
  };
  if (empieza(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "png";
  if (empieza(std::string_view("\xff\xd8\xff", 3))) return "jpeg";
  if (empieza("RIFF") && empieza("WEBP", 8)) return "webp";
  if (empieza("GIF87a") || empieza("GIF89a")) return "gif";
  if (empieza(std::string_view("II*\0", 4)) || empieza(std::string_view("MM\0*", 4))) return "tiff";
  if (empieza("BM") && c.size() > 26) return "bmp";
  return "";
}

FormatoPorContenido inboxFormatoPorContenido(std::string_view c) {
  if (c.substr(0, 5) == "%PDF-") return {"pdf", ".pdf", "application/pdf"};
  const std::string img = tipoImagenPorFirma(c);
  if (img == "png") return {"imagen", ".png", "image/png"};
  if (img == "jpeg") return {"imagen", ".jpg", "image/jpeg"};
  if (img == "webp") return {"imagen", ".webp", "image/webp"};
  if (!img.empty()) return {};
  std::string_view t = c;
  if (t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r' || t.front() == '\n'))
    t.remove_prefix(1);
  if (t.empty() || t.front() != '<') return {};
  // A drawing or a page is markup a browser runs, not a supplier document.
  const std::string cabeza = lowerAscii(std::string(t.substr(0, 4096)));
  for (const char* marca : {"<svg", ":svg", "<!doctype svg", "<html", "<!doctype html", "<script"})
    if (cabeza.find(marca) != std::string::npos) return {};
  return {"xml", ".xml", "application/xml"};
}

// ------------------------------------------------------------ XML reading

namespace {

struct Token {
  enum Tipo { Inicio, Fin, Texto } tipo;
  std::string valor;  // local name (Inicio, Fin) or decoded text
};

void utf8(std::string& out, unsigned long cp) { agregarUtf8(out, static_cast<char32_t>(cp)); }

// Character data with the five named entities and numeric references
// decoded; anything else that starts with "&" stays as written.
std::string decodificar(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    const auto fin = s.find(';', i);
    if (fin == std::string_view::npos || fin - i > 12) {
      out += s[i++];
      continue;
    }
    const std::string_view ent = s.substr(i + 1, fin - i - 1);
    static const std::pair<std::string_view, char> kNombradas[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    bool hecho = false;
    for (const auto& [n, c] : kNombradas)
      if (ent == n) {
        out += c;
        hecho = true;
      }
    if (!hecho && ent.size() > 1 && ent[0] == '#') {
      unsigned long cp = 0;
      const bool hex = ent[1] == 'x' || ent[1] == 'X';
      const std::string_view dig = ent.substr(hex ? 2 : 1);
      auto [p, ec] = std::from_chars(dig.data(), dig.data() + dig.size(), cp, hex ? 16 : 10);
      if (!dig.empty() && ec == std::errc() && p == dig.data() + dig.size() && cp > 0 && cp <= 0x10FFFF &&
          !(cp >= 0xD800 && cp <= 0xDFFF)) {
        utf8(out, cp);
        hecho = true;
      }
    }
    if (hecho) {
      i = fin + 1;
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::string nombreLocal(std::string_view n) {
  const auto c = n.rfind(':');
  return std::string(c == std::string_view::npos ? n : n.substr(c + 1));
}

bool esBlanco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A tolerant tokenizer: tokens are handed to `f` in order; the result is the
// error that stopped it ("" at a clean end).
template <class F>
std::string tokenizar(std::string_view s, F&& f) {
  std::vector<std::string> abiertos;
  std::size_t i = 0;
  const std::string kFin = "fin inesperado del archivo";
  while (i < s.size()) {
    if (s[i] != '<') {
      const auto fin = s.find('<', i);
      const std::string_view texto = s.substr(i, fin == std::string_view::npos ? s.npos : fin - i);
      f(Token{Token::Texto, decodificar(texto)});
      i = fin == std::string_view::npos ? s.size() : fin;
      continue;
    }
    const std::string_view resto = s.substr(i);
    if (resto.starts_with("<?")) {
      const auto fin = s.find("?>", i + 2);
      if (fin == std::string_view::npos) return kFin;
      const std::string cuerpo(s.substr(i + 2, fin - i - 2));
      if (cuerpo.starts_with("xml") && (cuerpo.size() == 3 || esBlanco(cuerpo[3]))) {
        const auto e = cuerpo.find("encoding");
        if (e != std::string::npos) {
          const auto q = cuerpo.find_first_of("\"'", e);
          if (q != std::string::npos) {
            const auto q2 = cuerpo.find(cuerpo[q], q + 1);
            const std::string enc = cuerpo.substr(q + 1, q2 == std::string::npos ? std::string::npos : q2 - q - 1);
            const std::string l = lowerAscii(enc);
            if (l != "utf-8" && l != "utf8")
              return "el archivo declara la codificación \"" + enc + "\" y solo se lee UTF-8";
          }
        }
      }
      i = fin + 2;
      continue;
    }
    if (resto.starts_with("<!--")) {
      const auto fin = s.find("-->", i + 4);
      if (fin == std::string_view::npos) return kFin;
      i = fin + 3;
      continue;
    }
    if (resto.starts_with("<![CDATA[")) {
      const auto fin = s.find("]]>", i + 9);
      if (fin == std::string_view::npos) return kFin;
      f(Token{Token::Texto, std::string(s.substr(i + 9, fin - i - 9))});
      i = fin + 3;
      continue;
    }
    if (resto.starts_with("<!")) {
      int nivel = 0;
      std::size_t j = i + 1;
      for (; j < s.size(); ++j) {
        if (s[j] == '<') ++nivel;
        if (s[j] == '>') {
          if (nivel == 0) break;
          --nivel;
        }
      }
      if (j >= s.size()) return kFin;
      i = j + 1;
      continue;
    }
    if (resto.starts_with("</")) {
      const auto fin = s.find('>', i + 2);
      if (fin == std::string_view::npos) return kFin;
      const std::string nombre = trim(s.substr(i + 2, fin - i - 2));
      auto it = std::find(abiertos.rbegin(), abiertos.rend(), nombre);
      if (nombre.empty() || it == abiertos.rend())
        return "etiqueta de cierre </" + nombre + "> sin su apertura";
      // The end tag closes every element opened inside it that was left open.
      while (abiertos.back() != nombre) {
        f(Token{Token::Fin, nombreLocal(abiertos.back())});
        abiertos.pop_back();
      }
      f(Token{Token::Fin, nombreLocal(nombre)});
      abiertos.pop_back();
      i = fin + 1;
      continue;
    }
    // A start tag: its name, then attributes (quoted values may hold ">").
    std::size_t j = i + 1;
    while (j < s.size() && !esBlanco(s[j]) && s[j] != '>' && s[j] != '/') ++j;
    const std::string nombre(s.substr(i + 1, j - i - 1));
    if (nombre.empty()) return "etiqueta sin nombre";
    char comilla = 0;
    for (; j < s.size(); ++j) {
      if (comilla) {
        if (s[j] == comilla) comilla = 0;
      } else if (s[j] == '"' || s[j] == '\'') {
        comilla = s[j];
      } else if (s[j] == '>') {
        break;
      }
    }
    if (j >= s.size()) return kFin;
    const bool vacio = s[j - 1] == '/';
    f(Token{Token::Inicio, nombreLocal(nombre)});
    if (vacio)
      f(Token{Token::Fin, nombreLocal(nombre)});
    else
      abiertos.push_back(nombre);
    i = j + 1;
  }
  if (!abiertos.empty()) return kFin + " (falta cerrar <" + abiertos.back() + ">)";
  return "";
}

struct inboxRenglon {
  std::string nombre, desc, cant, precio, total;
  bool vale() const {
    return !trim(desc).empty() || inboxDinero(cant) > 0 || inboxDinero(precio) > 0 || inboxDinero(total) > 0;
  }
};

bool nombreEs(std::string_view n, std::initializer_list<std::string_view> lista) {
  return std::find(lista.begin(), lista.end(), n) != lista.end();
}

bool tieneDigito(std::string_view t) {
  return std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void asignar(extractoDocumento& d, std::vector<inboxRenglon>& pila, const std::string& n, const std::string& texto) {
  if (texto.empty()) return;
  if (!pila.empty()) {
    auto& r = pila.back();
    if (r.desc.empty() &&
        inboxNombreDice(n, {"descripcion", "detalle", "nombre", "denominacion", "producto", "articulo", "concepto"}))
      r.desc = texto;
    else if (r.cant.empty() && inboxNombreDice(n, {"cantidad", "qty", "unidades"}))
      r.cant = texto;
    else if (r.precio.empty() &&
             inboxNombreDice(n, {"preciounitario", "precio", "costo", "valorunitario", "precioventa"}))
      r.precio = texto;
    else if (r.total.empty() && inboxNombreDice(n, {"importe", "montototal", "total", "totalitem", "valortotal"}))
      r.total = texto;
    return;
  }
  // The document type.
  if (inboxNombreDice(n, {"tipodocumento", "tipocomprobante"})) {
    const std::string k = CompraKind(inboxTipoDocumento(texto));
    if (k != "factura") {
      d.Kind = k;
      d.leido("tipo de documento");
    }
    return;
  }
  if (d.RIF.empty() && inboxNombreDice(n, {"rif", "nit", "cedula"})) {
    if (tieneDigito(texto)) {
      d.RIF = texto;
      d.leido("RIF");
    }
    return;
  }
  // The control number.
  if (d.Control.empty() && inboxNombreDice(n, {"control"})) {
    d.Control = texto;
    d.leido("número de control");
    return;
  }
  // The number.
  if (d.Numero.empty() && inboxNombreDice(n, {"numero", "nro", "num", "folio", "comprobante", "documento"})) {
    if (texto.size() <= 40 && tieneDigito(texto)) {
      d.Numero = texto;
      d.leido("número de factura");
    }
    return;
  }
  // The date.
  if (d.Fecha.empty() && inboxNombreDice(n, {"fecha"})) {
    d.Fecha = inboxFecha(texto);
    d.leido("fecha");
    return;
  }
  if (d.Moneda.empty() && inboxNombreDice(n, {"moneda", "divisa", "currency"})) {
    if (texto.size() <= 10) {
      d.Moneda = upperAscii(texto);
      d.leido("moneda");
    }
    return;
  }
  // "Monto total con IVA" is the total, though its name says IVA.
  if (nombreEs(n, {"montototalconiva", "totalconiva", "montototaliva"})) {
    if (const double v = inboxDinero(texto); d.Total == 0 && v > 0) {
      d.Total = v;
      d.leido("total");
    }
    return;
  }
  if (d.Total == 0 && nombreEs(n, {"total", "grantotal", "totalneto", "montototal", "totalapagar", "importetotal",
                                   "totalfactura", "totalgeneral", "totaldocumento"})) {
    if (const double v = inboxDinero(texto); v > 0) {
      d.Total = v;
      d.leido("total");
    }
    return;
  }
  // The VAT.
  if (d.IVA == 0 && inboxNombreDice(n, {"iva", "impuesto", "igtf"})) {
    if (const double v = inboxDinero(texto); v > 0) {
      d.IVA = v;
      d.leido("IVA");
    }
    return;
  }
  // The supplier's name.
  if (d.Proveedor.empty() && inboxNombreDice(n, {"razonsocial", "denominacion"}) && texto.size() >= 3 &&
      texto.size() <= 199) {
    d.Proveedor = texto;
    d.leido("razón social");
  }
}

void cerrarRenglon(extractoDocumento& d, const inboxRenglon& r) {
  if (!r.vale()) return;
  extractoLinea l{trim(r.desc), inboxDinero(r.cant), inboxDinero(r.precio), inboxDinero(r.total)};
  if (l.Total == 0 && l.Cantidad > 0 && l.Precio > 0) l.Total = l.Cantidad * l.Precio;
  if (l.Cantidad == 0 && l.Precio == 0 && l.Total > 0) l.Cantidad = 1;
  d.Lineas.push_back(std::move(l));
}

}  // namespace

LecturaDocumento extraerXML(std::string_view content) {
  // 1. The result.
  LecturaDocumento out;
  auto& d = out.doc;
  d.Formato = "xml";
  d.Extraccion = "xml";
  d.Kind = "factura";
  std::vector<inboxRenglon> pila;
  std::string buffer;
  // 2-7
  out.error = tokenizar(content, [&](const Token& t) {
    switch (t.tipo) {
      case Token::Inicio: {
        const std::string n = normalizaXML(t.valor);
        buffer.clear();
        if (nombreEs(n, {"item", "linea", "lineas", "detalle", "detalles", "renglon", "renglones", "concepto",
                         "conceptos", "producto", "productos"}))
          pila.push_back(inboxRenglon{n, "", "", "", ""});
        break;
      }
      case Token::Texto:
        buffer += t.valor;
        break;
      case Token::Fin: {
        const std::string n = normalizaXML(t.valor);
        if (!pila.empty() && pila.back().nombre == n) {
          cerrarRenglon(d, pila.back());
          pila.pop_back();
        } else {
          asignar(d, pila, n, trim(buffer));
        }
        break;
      }
    }
  });
  // 8. The total, the lines' sum when missing.
  if (d.Total == 0) {
    double suma = 0;
    for (const auto& l : d.Lineas) suma += l.Total;
    d.Total = suma;
    if (suma > 0) d.leido("total");
  }
  // 9. Note what was not read.
  d.faltanPorLeer();
  return out;
}

LecturaDocumento extraerDocumento(std::string_view formato, std::string_view content) {
  if (formato == "xml") return extraerXML(content);
  LecturaDocumento out;
  out.doc.Formato = std::string(formato);
  out.doc.Extraccion = "pendiente_ocr";
  out.doc.Kind = "factura";
  out.doc.Faltan.emplace_back(kNotaSinLectura);
  return out;
}

}  // namespace kovra::web
