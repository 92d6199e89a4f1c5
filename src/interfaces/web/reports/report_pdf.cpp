// The report PDF: one table over as many A4 portrait pages as the rows
// need. It uses only the two standard fonts Helvetica and Helvetica-Bold
// with the WinAnsi encoding, so it embeds nothing and needs no library; text
// outside Windows-1252 prints as question marks, never fails.
//
// Page flow (points, origin at the lower-left corner): the first page holds
// 50 data rows (49 under a subtitle), each further page 51 with the header
// line repeated; the totals row needs 86 points above the bottom or goes to
// a page of its own. Pages after the first carry their number.
#include "interfaces/web/reports/reports.h"

#include <map>

#include <fmt/format.h>

#include "lib/core/text.h"
#include "lib/core/utf8.h"

namespace kovra::web {
namespace {

constexpr double kAncho = 595.28;  // A4 in points
constexpr double kAlto = 841.89;
constexpr double kMargen = 36;
constexpr double kPaso = 14;  // row pitch
constexpr double kFondoFila = 66;     // below this a data row opens a page
constexpr double kFondoTotales = 86;  // below this the totals row does

// The characters Windows-1252 puts at 0x80-0x9F.
const std::map<char32_t, unsigned char>& winAnsiTable() {
  static const std::map<char32_t, unsigned char> t = {
      {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
      {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
      {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
      {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
      {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
  };
  return t;
}

// One UTF-8 character at `i`: its code point and length, or a length of 1
// and no code point for an invalid byte.
std::pair<std::optional<char32_t>, std::size_t> runa(std::string_view s, std::size_t i) {
  const auto c = caracterUtf8(s.substr(i));
  if (!c) return {std::nullopt, 1};
  return {c->cp, c->largo};
}

// Coordinates and sizes: whole points, exact halves to the even neighbour.
std::string n0(double v) { return fmt::format("{:.0f}", v); }

struct pdfDoc {
  std::vector<std::string> paginas;
  std::string actual;
  double ancho = kAncho;
  double alto = kAlto;

  void texto(std::string_view fuente, int tam, std::string_view gris, double x, double y, std::string_view t) {
    actual += fmt::format("BT /{} {} Tf {} rg 1 0 0 1 {} {} Tm ({}) Tj ET\n", fuente, tam, gris, n0(x), n0(y),
                          pdfEscape(t));
  }

  void nuevaPagina() {
    if (!actual.empty()) {
      paginas.push_back(std::move(actual));
      actual.clear();
    }
    numerar();
  }

  // The page's number at its foot, on every page, the first included.
  void numerar() { texto("F1", 8, "0.55 0.55 0.55", kMargen, 22, fmt::format("Página {}", paginas.size() + 1)); }

  // `derecha` marks the columns whose heading stands over numbers: the
  // heading is right-aligned as they are.
  void fila(const std::vector<std::string>& celdas, const std::vector<double>& anchos, int tam, bool negrita,
            double y, const std::vector<bool>* derecha = nullptr) {
    double x0 = kMargen;
    for (std::size_t i = 0; i < celdas.size() && i < anchos.size(); ++i) {
      const double w = anchos[i];
      const std::string& completo = celdas[i];
      // The width holds about w / (size/2) characters of Helvetica.
      const auto m = static_cast<long>(w / (tam / 2.0));
      std::string dibujo = completo;
      if (m - 1 > 1 && static_cast<long>(completo.size()) > m - 1)
        dibujo = completo.substr(0, static_cast<std::size_t>(m - 2)) + ".";
      // Numbers other than in the first column are right-aligned.
      double inicio = x0 + 3;
      if (i > 0 && (derecha ? i < derecha->size() && (*derecha)[i] : pdfEsNumero(completo)))
        inicio = x0 + w - static_cast<double>(winAnsi(dibujo).size()) * tam / 2.0 - 3;
      // Draw the cell's text.
      actual += fmt::format("BT /{} {} Tf 0 0 0 rg 1 0 0 1 {} {} Tm ({}) Tj ET\n", negrita ? "F2" : "F1", tam,
                            n0(inicio), n0(y + 3), pdfEscape(dibujo));
      // The column's rule.
      x0 += w;
      actual += fmt::format("0.8 0.8 0.8 RG 0.4 w {} {} m {} {} l S\n", n0(x0), n0(y - 2), n0(x0), n0(y + 10));
    }
  }

  void tabla(std::string_view titulo, std::string_view subtitulo, const std::vector<std::string>& cabeceras,
             const std::vector<std::vector<std::string>>& filas, const std::vector<std::string>& totales) {
    if (cabeceras.empty()) return;
    const double W = ancho - 2 * kMargen;
    std::vector<double> anchos;
    if (cabeceras.size() == 1) {
      anchos.push_back(W);
    } else {
      anchos.push_back(0.28 * W);
      const double resto = (W - 0.28 * W) / static_cast<double>(cabeceras.size() - 1);
      for (std::size_t i = 1; i < cabeceras.size(); ++i) anchos.push_back(resto);
    }
    // A column of numbers (every cell that holds something reads as one)
    // has its heading right-aligned over them.
    std::vector<bool> numerica(cabeceras.size(), false);
    for (std::size_t i = 1; i < cabeceras.size(); ++i) {
      bool alguna = false, todas = true;
      for (const auto& f : filas) {
        if (i >= f.size() || trimView(f[i]).empty()) continue;
        alguna = true;
        if (!pdfEsNumero(f[i])) { todas = false; break; }
      }
      numerica[i] = alguna && todas;
    }
    // The first page carries its number like the others.
    numerar();
    actual += fmt::format("BT /F2 {} Tf 0.1 0.1 0.1 rg 1 0 0 1 {} {} Tm ({}) Tj ET\n", 14, n0(kMargen),
                          n0(alto - 36), pdfEscape(titulo));
    // The title and subtitle.
    double y = alto - 56;
    if (!subtitulo.empty()) {
      actual += fmt::format("BT /F1 9 Tf 0.35 0.35 0.35 rg 1 0 0 1 {} {} Tm ({}) Tj ET\n", n0(kMargen), n0(y),
                            pdfEscape(subtitulo));
      y -= 16;
    }
    // Each grey band is drawn behind the line it marks: a line at y
    // has its text from y + 3 and its rules from y - 2 to y + 10, so the
    // band spans y - 2 to y + 12.
    actual += fmt::format("0.93 0.93 0.93 rg {} {} {} {} re f\n", n0(kMargen), n0(y - 6 - 2), n0(W), n0(kPaso));
    fila(cabeceras, anchos, 8, true, y - 6, &numerica);
    // The rows, a new page when full.
    double p = y - 20;
    for (const auto& f : filas) {
      if (p < kFondoFila) {
        nuevaPagina();
        p = alto - 50;
        fila(cabeceras, anchos, 8, true, p, &numerica);
        p -= kPaso;
      }
      p -= kPaso;
      fila(f, anchos, 8, false, p);
    }
    if (!totales.empty()) {
      if (p < kFondoTotales) {
        nuevaPagina();
        p = alto - 36;
      }
      actual += fmt::format("0.85 0.85 0.85 rg {} {} {} {} re f\n", n0(kMargen), n0(p - 18 - 2), n0(W), n0(kPaso));
      fila(totales, anchos, 9, true, p - 18);
    }
  }

  std::string bytes() {
    if (!actual.empty()) {
      paginas.push_back(std::move(actual));
      actual.clear();
    }
    if (paginas.empty()) {
      nuevaPagina();
      paginas.push_back(std::move(actual));
      actual.clear();
    }
    const std::size_t n = paginas.size();
    const std::size_t fuente = 2 * n + 3, negrita = 2 * n + 4, tamano = 2 * n + 5;
    std::vector<std::string> cuerpos(tamano);
    cuerpos[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    std::string hijos;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) hijos += ' ';
      hijos += fmt::format("{} 0 R", 3 + 2 * i);
    }
    cuerpos[2] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", hijos, n);
    for (std::size_t i = 0; i < n; ++i) {
      cuerpos[3 + 2 * i] = fmt::format(
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {:.2f} {:.2f}] /Resources << /Font << /F1 {} 0 R /F2 {} 0 R "
          ">> >> /Contents {} 0 R >>",
          ancho, alto, fuente, negrita, 4 + 2 * i);
      cuerpos[4 + 2 * i] =
          fmt::format("<< /Length {} >>\nstream\n{}\nendstream", paginas[i].size() + 1, paginas[i]);
    }
    cuerpos[fuente] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    cuerpos[negrita] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>";
    std::string out = "%PDF-1.4\n";
    out += "\x25\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets(tamano, 0);
    for (std::size_t i = 1; i < tamano; ++i) {
      offsets[i] = out.size();
      out += fmt::format("{} 0 obj\n", i);
      out += cuerpos[i];
      out += "\nendobj\n";
    }
    // The cross-reference table.
    const std::size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n", tamano);
    out += "0000000000 65535 f \n";
    for (std::size_t i = 1; i < tamano; ++i) out += fmt::format("{:010d} 00000 n \n", offsets[i]);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", tamano, xref);
    return out;
  }
};

}  // namespace

std::string winAnsi(std::string_view texto) {
  std::string out;
  out.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size();) {
    const auto [cp, n] = runa(texto, i);
    i += n;
    if (!cp) {
      out += '?';
      continue;
    }
    const char32_t c = *cp;
    if (c == '\t' || c == '\n') out += ' ';
    else if (c >= 0x20 && c <= 0x7E) out += static_cast<char>(c);
    else if (c >= 0xA0 && c <= 0xFF) out += static_cast<char>(static_cast<unsigned char>(c));
    else if (auto it = winAnsiTable().find(c); it != winAnsiTable().end()) out += static_cast<char>(it->second);
    else out += '?';
  }
  return out;
}

std::string pdfEscape(std::string_view texto) {
  const std::string b = winAnsi(texto);
  std::string out;
  out.reserve(b.size());
  for (char c : b) {
    if (c == '\\' || c == '(' || c == ')') out += '\\';
    out += c;
  }
  return out;
}

bool pdfEsNumero(std::string_view texto) {
  const std::string_view t = trimView(texto);
  if (t.empty()) return false;
  bool digito = false;
  for (char c : t) {
    if (c >= '0' && c <= '9') digito = true;
    else if (c != '.' && c != ',' && c != '-' && c != '+' && c != '%' && c != '$' && c != ' ')
      return false;
  }
  return digito;
}

Result<std::string> ReportPDF(const ReportRun& run, std::string_view subtitulo) {
  // 1. Columns, required.
  if (run.Headers.empty()) return fail("el informe no tiene columnas");
  // 2-3.
  pdfDoc doc;
  std::vector<std::vector<std::string>> celdas;
  celdas.reserve(run.Rows.size());
  for (const auto& f : run.Rows) {
    std::vector<std::string> c;
    c.reserve(f.size());
    for (const auto& v : f) c.push_back(valorParaPersonas(v));
    celdas.push_back(std::move(c));
  }
  // 4. The totals line.
  std::vector<std::string> totales;
  if (!run.Totals.empty()) totales = lineaTotalesInforme(run, true);
  // 5. The table's bytes.
  doc.tabla(run.Title, subtitulo, run.Headers, celdas, totales);
  return doc.bytes();
}

}  // namespace kovra::web
