#include "interfaces/web/reports/reports.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace kovra::web {
namespace {

ReportRun corrida() {
  ReportRun r;
  r.Title = "Ventas";
  r.Headers = {"Cliente", "Total"};
  r.Keys = {"cliente", "total", "extra"};
  r.Rows = {{db::Value("ACME, C.A."), db::Value(0.5), db::Value(-3)},
            {db::Value(" espacio"), db::Value(0.125), db::Value()},
            {db::Value("dice \"hola\""), db::Value(1234.5), db::Value("\\.")}};
  r.Totals = {{"total", db::Value(1235.13)}, {"extra", db::Value(-3.0)}};
  r.MaxRows = 20000;
  return r;
}

TEST(SalidasInforme, CSVByteAByte) {
  auto csv = ReportCSV(corrida());
  ASSERT_TRUE(csv.has_value());
  // BOM; a row keeps its third value under two headers; reals take two
  // decimals with exact halves to even (0.125 -> 0.12); the total of a
  // column beyond the headers is not written.
  EXPECT_EQ(*csv,
            "\xEF\xBB\xBF"
            "Cliente,Total\n"
            "\"ACME, C.A.\",0.50,-3\n"
            "\" espacio\",0.12,\n"
            "\"dice \"\"hola\"\"\",1234.50,\"\\.\"\n"
            "TOTALES,1235.13\n");

  ReportRun sinTotales = corrida();
  sinTotales.Totals.clear();
  EXPECT_EQ(ReportCSV(sinTotales)->find("TOTALES"), std::string::npos);

  // A total on the first column takes the place of the label; an empty
  // total is the integer 0.
  ReportRun primera;
  primera.Headers = {"N", "M"};
  primera.Keys = {"n", "m"};
  primera.Totals = {{"n", db::Value(0)}, {"m", db::Value(2.0)}};
  EXPECT_EQ(*ReportCSV(primera), "\xEF\xBB\xBFN,M\n0,2.00\n");
}

TEST(SalidasInforme, JSONNombresYSubtitulo) {
  ReportRun r = corrida();
  r.Keys = {"cliente", "total", "cliente"};  // the later duplicate wins
  const auto j = reportRunJSON(r);
  EXPECT_EQ(j["rows"][0], (nlohmann::json{{"cliente", -3}, {"total", 0.5}}));
  EXPECT_EQ(j["row_count"], 3);
  EXPECT_TRUE(j["warnings"].is_null());
  EXPECT_FALSE(j.contains("chart_data"));
  EXPECT_EQ(j["backend"], "sqlite");
  r.Warnings = {"w"};
  r.Chart = ReportRunChart{"pie", "", {"a"}, {{"y", {1}}}, false};
  const auto k = reportRunJSON(r);
  EXPECT_EQ(k["warnings"], nlohmann::json::array({"w"}));
  EXPECT_EQ(k["chart_data"], (nlohmann::json{{"type", "pie"}, {"labels", {"a"}},
                                             {"datasets", {{{"label", "y"}, {"data", {1}}}}}}));

  EXPECT_EQ(reportSafeFilename("Ventas por día / 2024"), "Ventas_por_da__2024");
  EXPECT_EQ(reportSafeFilename("   "), "informe");
  EXPECT_EQ(reportSafeFilename(std::string(100, 'x')), std::string(80, 'x'));
  EXPECT_EQ(subtituloDeInforme({{"desde", "2024-01-01"}, {"hasta", " "}, {"cliente", " ACME "}}),
            "cliente: ACME \xC2\xB7 desde: 01/01/2024");
  EXPECT_EQ(subtituloDeInforme({{"hasta", ""}}), "");
}

TEST(SalidasInforme, TextoWinAnsiYNumeros) {
  EXPECT_EQ(winAnsi("Ma\xC3\xB1" "ana"), "Ma\xF1" "ana");
  EXPECT_EQ(winAnsi("\xE2\x82\xAC 5\t\n\r"), "\x80 5  ?");
  EXPECT_EQ(winAnsi("\xE4\xB8\xAD\xFF"), "??");  // a Chinese character, an invalid byte
  EXPECT_EQ(pdfEscape("a(b)\\c"), "a\\(b\\)\\\\c");
  for (const char* si : {"1,234.50", "-5", "12%", "2024-01-31", " $ 3 "}) EXPECT_TRUE(pdfEsNumero(si)) << si;
  for (const char* no : {"N/A", "", " ", "-", "1a"}) EXPECT_FALSE(pdfEsNumero(no)) << no;
}

// The PDF's objects, cross-reference table and content streams, read back.
struct PDFLeido {
  std::vector<std::string> flujos;
  int tamano = 0;
};

PDFLeido leerPDF(const std::string& pdf) {
  PDFLeido out;
  // Every offset of the table points at its "N 0 obj".
  const auto x = pdf.rfind("startxref\n");
  EXPECT_NE(x, std::string::npos);
  const std::size_t tabla = std::stoul(pdf.substr(x + 10));
  EXPECT_EQ(pdf.compare(tabla, 5, "xref\n"), 0);
  std::size_t pos = tabla + 5;
  const auto fin = pdf.find('\n', pos);
  out.tamano = std::stoi(pdf.substr(pos + 2, fin - pos - 2));
  pos = fin + 1 + 20;  // the free entry
  for (int i = 1; i < out.tamano; ++i, pos += 20) {
    const std::size_t off = std::stoul(pdf.substr(pos, 10));
    EXPECT_EQ(pdf.compare(off, std::to_string(i).size() + 6, std::to_string(i) + " 0 obj"), 0) << i;
  }
  for (std::size_t p = 0; (p = pdf.find("<< /Length ", p)) != std::string::npos;) {
    const std::size_t largo = std::stoul(pdf.substr(p + 11));
    const std::size_t ini = pdf.find("stream\n", p) + 7;
    out.flujos.push_back(pdf.substr(ini, largo - 1));
    EXPECT_EQ(pdf.compare(ini + largo, 9, "endstream"), 0);
    p = ini;
  }
  return out;
}

int cuenta(const std::string& s, const std::string& t) {
  int n = 0;
  for (std::size_t p = 0; (p = s.find(t, p)) != std::string::npos; p += t.size()) ++n;
  return n;
}

TEST(SalidasInforme, PDFUnaPaginaExacta) {
  ReportRun r;
  r.Title = "Caja (1)\\";
  r.Headers = {"Cliente"};
  r.Keys = {"cliente"};
  auto pdf = ReportPDF(r, "");
  ASSERT_TRUE(pdf.has_value());
  // Every page carries its number, the first included; "Página" in
  // WinAnsi, its á the byte E1.
  const std::string flujo =
      "BT /F1 8 Tf 0.55 0.55 0.55 rg 1 0 0 1 36 22 Tm (P\xE1gina 1) Tj ET\n"
      "BT /F2 14 Tf 0.1 0.1 0.1 rg 1 0 0 1 36 806 Tm (Caja \\(1\\)\\\\) Tj ET\n"
      "0.93 0.93 0.93 rg 36 778 523 14 re f\n"
      "BT /F2 8 Tf 0 0 0 rg 1 0 0 1 39 783 Tm (Cliente) Tj ET\n"
      "0.8 0.8 0.8 RG 0.4 w 559 778 m 559 790 l S\n";
  std::string esperado = "%PDF-1.4\n\x25\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> off;
  const auto objeto = [&](int n, const std::string& cuerpo) {
    off.push_back(esperado.size());
    esperado += std::to_string(n) + " 0 obj\n" + cuerpo + "\nendobj\n";
  };
  objeto(1, "<< /Type /Catalog /Pages 2 0 R >>");
  objeto(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  objeto(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /Font << /F1 5 0 R /F2 6 0 R "
            ">> >> /Contents 4 0 R >>");
  objeto(4, "<< /Length " + std::to_string(flujo.size() + 1) + " >>\nstream\n" + flujo + "\nendstream");
  objeto(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  objeto(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  const std::size_t xref = esperado.size();
  esperado += "xref\n0 7\n0000000000 65535 f \n";
  for (auto o : off) esperado += fmt::format("{:010d} 00000 n \n", o);
  esperado += "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  EXPECT_EQ(*pdf, esperado);

  ReportRun sinColumnas;
  auto error = ReportPDF(sinColumnas, "x");
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().message(), "el informe no tiene columnas");
}

TEST(SalidasInforme, PDFSaltosDePaginaRecortesYTotales) {
  const auto conFilas = [](int n, bool totales) {
    ReportRun r;
    r.Title = "T";
    r.Headers = {"Nombre", "B", "C", "D", "Monto"};
    r.Keys = {"nombre", "b", "c", "d", "monto"};
    for (int i = 0; i < n; ++i)
      r.Rows.push_back({db::Value(std::string(40, 'n')), db::Value(std::string(30, 'b')), db::Value("x"),
                        db::Value("Ma\xC3\xB1" "ana"), db::Value(12.5)});
    if (totales) r.Totals = {{"monto", db::Value(12.5 * n)}};
    return r;
  };
  // 50 rows fit the first page; the 51st opens page 2 with its number and
  // the header line again (bold, no band).
  auto p50 = leerPDF(*ReportPDF(conFilas(50, false), ""));
  EXPECT_EQ(p50.tamano, 7);
  auto p51 = leerPDF(*ReportPDF(conFilas(51, false), ""));
  EXPECT_EQ(p51.tamano, 9);
  ASSERT_EQ(p51.flujos.size(), 2u);
  EXPECT_TRUE(p51.flujos[1].starts_with("BT /F1 8 Tf 0.55 0.55 0.55 rg 1 0 0 1 36 22 Tm (P\xE1gina 2) Tj ET\n"
                                        "BT /F2 8 Tf 0 0 0 rg 1 0 0 1 39 795 Tm (Nombre) Tj ET\n"))
      << p51.flujos[1].substr(0, 200);
  EXPECT_EQ(cuenta(p51.flujos[1], "re f"), 0);
  EXPECT_EQ(cuenta(p51.flujos[0], "(P\xE1gina 1)"), 1);
  // A subtitle costs one row on the first page.
  EXPECT_EQ(leerPDF(*ReportPDF(conFilas(50, false), "desde: 2024")).tamano, 9);
  // Cuts: first column 35 bytes at most (34 and a period), the others 22
  // (21 and a period); the ñ is the byte F1; numbers right-aligned.
  const std::string& f = p50.flujos[0];
  EXPECT_NE(f.find("(" + std::string(34, 'n') + ".)"), std::string::npos);
  EXPECT_NE(f.find("(" + std::string(21, 'b') + ".)"), std::string::npos);
  EXPECT_NE(f.find("(Ma\xF1" "ana)"), std::string::npos);
  // Monto column: x0 = 36 + 146.5184 + 3*94.1904 = 465.09, w = 94.19;
  // "12,50" (a real, as people read it) starts at 465.09 + 94.19 - 5*4 - 3
  // = 536.28 -> 536, and its heading "Monto", of five letters too, over it.
  EXPECT_NE(f.find("1 0 0 1 536 755 Tm (12,50)"), std::string::npos);
  EXPECT_NE(f.find("1 0 0 1 536 783 Tm (Monto)"), std::string::npos) << f.substr(0, 600);
  // The headings of text columns stay on the left.
  EXPECT_NE(f.find("1 0 0 1 39 783 Tm (Nombre)"), std::string::npos);
  // Totals: 47 rows leave the last at 765.89 - 47*14 = 107.89, room for the
  // totals row; 49 rows leave 79.89 < 86, so it moves to page 2 alone.
  auto t47 = leerPDF(*ReportPDF(conFilas(47, true), ""));
  ASSERT_EQ(t47.flujos.size(), 1u);
  // The band lies behind the totals line (at 89.89, its text from 92.89):
  // from 87.89, rounded 88.
  EXPECT_NE(t47.flujos[0].find("0.85 0.85 0.85 rg 36 88 523 14 re f\n"), std::string::npos);
  auto t49 = leerPDF(*ReportPDF(conFilas(49, true), ""));
  ASSERT_EQ(t49.flujos.size(), 2u);
  EXPECT_TRUE(t49.flujos[1].starts_with("BT /F1 8 Tf 0.55 0.55 0.55 rg 1 0 0 1 36 22 Tm (P\xE1gina 2) Tj ET\n"
                                        "0.85 0.85 0.85 rg 36 786 523 14 re f\n"));
  EXPECT_NE(t49.flujos[1].find("(TOTALES)"), std::string::npos);
  EXPECT_EQ(cuenta(t49.flujos[1], "(Nombre)"), 0);
  // 1000 rows: 50 + 51 * 19 = 1019 >= 1000 > 50 + 51 * 18, so 20 pages.
  EXPECT_EQ(leerPDF(*ReportPDF(conFilas(1000, true), "")).flujos.size(), 20u);
}

// The output of a fixed command line (the path is ours), and its status.
std::pair<int, std::string> salidaDe(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {-1, ""};
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  return {::pclose(p), out};
}

TEST(SalidasInforme, PDFEnLectoresReales) {
  if (salidaDe("command -v pdftotext && command -v qpdf").first != 0)
    GTEST_SKIP() << "faltan pdftotext y qpdf (scripts/install-deps.sh los instala)";
  // 120 rows under a subtitle: 49 on page 1, 51 on page 2, 20 and the
  // totals on page 3.
  ReportRun r;
  r.Title = "Cobros de enero";
  r.Headers = {"Cliente", "Monto"};
  r.Keys = {"cliente", "monto"};
  for (int i = 1; i <= 120; ++i) r.Rows.push_back({db::Value("Cliente " + std::to_string(i)), db::Value(i * 1.5)});
  r.Totals = {{"monto", db::Value(10890.0)}};
  const auto pdf = ReportPDF(r, "desde: 2024-01-01 \xC2\xB7 moneda: Bs");
  ASSERT_TRUE(pdf.has_value());
  const auto ruta = std::filesystem::temp_directory_path() / ("informe-" + std::to_string(::getpid()) + ".pdf");
  std::ofstream(ruta, std::ios::binary) << *pdf;
  const auto [estado, informe] = salidaDe("qpdf --check '" + ruta.string() + "' 2>&1");
  EXPECT_EQ(estado, 0) << informe;
  EXPECT_NE(informe.find("No syntax or stream encoding errors"), std::string::npos) << informe;
  const auto pagina = [&](int n) {
    return salidaDe(fmt::format("pdftotext -f {0} -l {0} '{1}' - 2>&1", n, ruta.string())).second;
  };
  const std::string p1 = pagina(1), p2 = pagina(2), p3 = pagina(3);
  EXPECT_NE(p1.find("Cobros de enero"), std::string::npos) << p1;
  EXPECT_NE(p1.find("Cliente 49\n"), std::string::npos) << p1;
  EXPECT_EQ(p1.find("Cliente 50\n"), std::string::npos) << p1;
  EXPECT_NE(p1.find("Página 1"), std::string::npos) << p1;
  EXPECT_NE(p2.find("Página 2"), std::string::npos) << p2;
  EXPECT_NE(p2.find("Cliente 50\n"), std::string::npos) << p2;
  EXPECT_NE(p2.find("Cliente 100\n"), std::string::npos) << p2;
  EXPECT_EQ(p2.find("Cliente 101\n"), std::string::npos) << p2;
  EXPECT_NE(p3.find("Página 3"), std::string::npos) << p3;
  EXPECT_NE(p3.find("Cliente 120"), std::string::npos) << p3;
  EXPECT_NE(p3.find("TOTALES"), std::string::npos) << p3;
  EXPECT_NE(p3.find("10.890,00"), std::string::npos) << p3;
  EXPECT_NE(salidaDe("pdftotext -f 1 -l 1 '" + ruta.string() + "' - 2>&1").second.find("moneda: Bs"),
            std::string::npos);
  std::filesystem::remove(ruta);
}

}  // namespace
}  // namespace kovra::web
