#include "lib/tabular/tabular.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace kovra::tabular {
namespace {

namespace fs = std::filesystem;
using F = std::vector<std::string>;

class Temporal {
 public:
  Temporal() {
    std::string t = (fs::temp_directory_path() / "kovra-tabular-XXXXXX").string();
    dir_ = ::mkdtemp(t.data());
  }
  ~Temporal() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path operator/(const std::string& n) const { return dir_ / n; }

 private:
  fs::path dir_;
};

std::string leerArchivo(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool hayOpenpyxl() {
  static const bool hay = std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") == 0;
  return hay;
}

// Runs a Python script (openpyxl or zipfile, the way a real spreadsheet
// program writes the file) that writes OUT, and returns OUT's bytes.
std::string conPython(const Temporal& t, const std::string& script) {
  const fs::path py = t / "gen.py", out = t / "out.xlsx";
  std::ofstream(py) << "import sys\nOUT = sys.argv[1]\n" << script;
  const std::string cmd = "/usr/bin/python3 " + py.string() + " " + out.string();
  EXPECT_EQ(std::system(cmd.c_str()), 0) << script;
  return leerArchivo(out);
}

// ------------------------------------------------------------------ CSV

TEST(LeerCSV, SeparadoresComillasYLimpieza) {
  struct Caso {
    const char* nombre;
    std::string datos;
    Filas esperadas;
  } casos[] = {
      {"punto y coma, cabecera recortada y BOM fuera",
       "\xEF\xBB\xBF Código ;Nombre\r\nA1; Té\xEF\xBB\xBF verde\r\n",
       {F{"Código", "Nombre"}, F{"A1", "Té verde"}}},
      {"tabulador: vacía en medio es un campo", "a\tb\tc\nx\t\tz\n", {F{"a", "b", "c"}, F{"x", "", "z"}}},
      {"coma: se quita el blanco inicial también en datos", "a, b\n x,  y\n", {F{"a", "b"}, F{"x", "y"}}},
      {"filas en blanco en cualquier parte", "\n\nh1,h2\n , \n1,2\n,,\n", {F{"h1", "h2"}, F{"1", "2"}}},
      {"comillas: separador, salto y comilla doble dentro", "n;d\n\"a;b\";\"x\ny \"\"z\"\"\"\n",
       {F{"n", "d"}, F{"a;b", "x\ny \"z\""}}},
      {"comillas sueltas se leen como texto", "n,d\nab\"c,\"x\"y\"\n", {F{"n", "d"}, F{"ab\"c", "x\"y"}}},
      {"registros de largo distinto y sin salto final", "a,b,c\n1\n2,3,4,5", {F{"a", "b", "c"}, F{"1"}, F{"2", "3", "4", "5"}}},
      {"un .xls antiguo con nombre .xls se lee como CSV", "h\nv\n", {F{"h"}, F{"v"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = Leer(c.datos, "datos.csv");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.esperadas);
  }
}

TEST(LeerCSV, TextoQueNoEsUTF8SeRechazaConLaLinea) {
  auto r = Leer("nombre;precio\nJos\xE9;10\n", "latin1.csv");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "no se pudo leer el CSV: línea 2: el texto no es UTF-8; guarde el archivo como «CSV UTF-8»");
}

TEST(DetectarSeparador, ElMasFrecuenteYLosEmpatesAlPrimero) {
  struct Caso {
    const char* linea;
    char sep;
  } casos[] = {{"a;b;c,d", ';'}, {"a;b,c", ';'}, {"a\tb;c", '\t'}, {"abc", ','}, {"a,b,c;d\r\n", ','}, {"", ','}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.linea);
    EXPECT_EQ(detectarSeparador(c.linea), c.sep);
  }
}

TEST(Leer, LimiteDeTamanoExacto) {
  std::string datos = "h\n";
  datos += std::string(kMaxBytesArchivo - datos.size() - 1, 'x') + "\n";
  ASSERT_EQ(datos.size(), 12582912u);
  auto ok = Leer(datos, "grande.csv");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->size(), 2u);
  datos += "y";
  auto no = Leer(datos, "grande.csv");
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().message(), "el archivo supera los 12 MB");
}

TEST(Leer, TopeDeFilasSinContarLasBlancas) {
  std::string datos = "codigo\n";
  for (int i = 0; i < 20000; ++i) datos += "c" + std::to_string(i) + "\n , \n";
  auto ok = Leer(datos, "f.csv");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->size(), 20001u);
  datos += "otra\n";
  auto no = Leer(datos, "f.csv");
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().message(), "el archivo supera el tope de filas (20000 máximo)");
  EXPECT_TRUE(esTopeFilas(no.error()));
  EXPECT_FALSE(esTopeFilas(Error("el archivo supera los 12 MB")));
}

// ------------------------------------------------------------------ NormalizarTexto

TEST(NormalizarTexto, PliegaAcentosYSignos) {
  struct Caso {
    const char* entrada;
    const char* salida;
  } casos[] = {
      {"  Código de Barras ", "codigo de barras"}, {"IVA %", "iva"}, {"Precio (USD)", "precio usd"},
      {"E-mail/Correo", "e mail correo"}, {"AÑO", "ano"}, {"ÀÉÎÕÜ", "aeiou"}, {"Å", "å"}, {"ß", "ß"},
      {"% - ()", ""}, {"\xEF\xBB\xBFNombre", "nombre"}, {"e_mail", "e mail"}, {"RIF / Cédula", "rif cedula"},
      {"Tipo de ítem", "tipo de item"}, {" CORREO ", "correo"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(NormalizarTexto(c.entrada), c.salida);
  }
}

// ------------------------------------------------------------------ templates

TEST(Plantillas, CSVDeUnaCabecera) {
  std::string out;
  ASSERT_TRUE(EscribirCSV(out, {F{"Código", "Nombre", "IVA %"}}));
  EXPECT_EQ(out, "\xEF\xBB\xBF" "Código;Nombre;IVA %\n");
  out.clear();
  ASSERT_TRUE(EscribirCSV(out, {F{"a;b", "di \"x\"", " lead", "ok"}}));
  EXPECT_EQ(out, "\xEF\xBB\xBF\"a;b\";\"di \"\"x\"\"\";\" lead\";ok\n");
  // What the writer writes, the reader reads back.
  auto r = Leer(out, "x.csv");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0], (F{"a;b", "di \"x\"", "lead", "ok"}));
  // A cell a spreadsheet would run is written as text, a number stays a
  // number, and the import reads back what was written.
  out.clear();
  ASSERT_TRUE(EscribirCSV(out, {F{"=HYPERLINK(\"http://x.test\")", "-5", "@SUMA", "Pan"}}));
  EXPECT_EQ(out, "\xEF\xBB\xBF\"'=HYPERLINK(\"\"http://x.test\"\")\";-5;'@SUMA;Pan\n");
  r = Leer(out, "x.csv");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0], (F{"=HYPERLINK(\"http://x.test\")", "-5", "@SUMA", "Pan"}));
}

TEST(Plantillas, XLSXConDosHojasYSinSheet1) {
  std::string xlsx;
  EXPECT_EQ(EscribirPlantillaXLSX(xlsx, {}).error().message(), "sin hojas que escribir");
  EXPECT_TRUE(xlsx.empty());
  ASSERT_TRUE(EscribirPlantillaXLSX(xlsx, {{"Productos", {F{"Código", "Nombre"}}}, {"Otra", {F{"x"}}}}));
  auto r = Leer(xlsx, "plantilla.xlsx");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Filas{F{"Código", "Nombre"}}));
  if (!hayOpenpyxl()) GTEST_SKIP() << "python3-openpyxl no instalado";
  Temporal t;
  { std::ofstream(t / "p.xlsx", std::ios::binary) << xlsx; }
  const std::string cmd = "/usr/bin/python3 -c \"import openpyxl,sys; wb=openpyxl.load_workbook(sys.argv[1]); "
                          "assert wb.sheetnames==['Productos','Otra'], wb.sheetnames\" " +
                          (t / "p.xlsx").string();
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// ------------------------------------------------------------------ XLSX from a real writer

TEST(LeerXLSX, LibroDeOpenpyxlConFormatos) {
  if (!hayOpenpyxl()) GTEST_SKIP() << "python3-openpyxl no instalado";
  Temporal t;
  auto datos = conPython(t, R"(
import openpyxl, datetime
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Datos'
ws.append(['  Código ', 'Nombre', 'Precio', 'Barras', 'IVA', 'Fecha', 'Miles', 'Ruido'])
ws.append(['A-1', '  Café  ', 12.5, 7591234567890, 0.16, datetime.date(2024, 3, 15), 1234.5, 0.1 + 0.2])
ws['E2'].number_format = '0%'
ws['G2'].number_format = '#,##0.00'
ws.append([])
ws.append(['B2', None, 3, None, None, None, None, True])
ws2 = wb.create_sheet('Segunda')
ws2.append(['no se lee'])
wb.save(OUT)
)");
  for (const char* nombre : {"cat.xlsx", "CAT.XLSX", "disfrazado.csv"}) {
    SCOPED_TRACE(nombre);
    auto r = Leer(datos, nombre);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0], (F{"Código", "Nombre", "Precio", "Barras", "IVA", "Fecha", "Miles", "Ruido"}));
    EXPECT_EQ((*r)[1], (F{"A-1", "  Café  ", "12.5", "7591234567890", "16%", "2024-03-15", "1,234.50", "0.3"}));
    EXPECT_EQ((*r)[2], (F{"B2", "", "3", "", "", "", "", "TRUE"}));
  }
}

TEST(LeerXLSX, PrimeraHojaVaciaYLibrosDefectuosos) {
  if (!hayOpenpyxl()) GTEST_SKIP() << "python3-openpyxl no instalado";
  Temporal t;
  auto vacia = conPython(t, R"(
import openpyxl
wb = openpyxl.Workbook()
wb.create_sheet('Con datos').append(['Nombre'])
wb.save(OUT)
)");
  auto r = Leer(vacia, "v.xlsx");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->empty());

  auto csvComoExcel = Leer("Nombre;Precio\nA;1\n", "lista.xlsx");
  ASSERT_FALSE(csvComoExcel);
  EXPECT_TRUE(csvComoExcel.error().message().starts_with("no se pudo abrir el Excel: ")) << csvComoExcel.error().message();
}

// A zip bomb, a sheet of a million empty rows and a shared-text table of
// two million entries each fit in a small file; each is refused without
// the reader ever holding more than its fixed caps.
TEST(LeerXLSX, ArchivosHostilesSeRechazanConMemoriaAcotada) {
  Temporal t;
  const std::string base = R"(
import zipfile
CT = '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"></Types>'
WB = '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="H" sheetId="1" r:id="rId1"/></sheets></workbook>'
RELS = '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>'
def libro(hoja, textos=None):
    with zipfile.ZipFile(OUT, 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr('[Content_Types].xml', CT)
        z.writestr('xl/workbook.xml', WB)
        z.writestr('xl/_rels/workbook.xml.rels', RELS)
        z.writestr('xl/worksheets/sheet1.xml', hoja)
        if textos is not None:
            z.writestr('xl/sharedStrings.xml', textos)
)";
  struct Caso {
    const char* nombre;
    const char* script;
    const char* mensaje;
  } casos[] = {
      {"bomba: una hoja de 300 MB de blancos",
       "libro('<worksheet><sheetData>' + ' ' * (300 << 20) + '</sheetData></worksheet>')",
       "no se pudo leer la primera hoja: xl/worksheets/sheet1.xml supera 64 MB descomprimido"},
      {"un millón de filas vacías",
       "libro('<worksheet><sheetData>' + ''.join('<row r=\"%d\"/>' % i for i in range(1, 1000001)) + '</sheetData></worksheet>')",
       "el archivo supera el tope de filas (20000 máximo)"},
      {"tabla de textos de dos millones de entradas",
       "libro('<worksheet><sheetData/></worksheet>', '<sst>' + '<si/>' * 2000000 + '</sst>')",
       "no se pudo leer la primera hoja: la tabla de textos del Excel es demasiado grande"},
      {"texto que no es UTF-8",
       "libro(('<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>Jos\\xe9</t></is></c></row></sheetData></worksheet>').encode('latin-1'))",
       "no se pudo leer la primera hoja: la hoja tiene texto que no es UTF-8"},
      {"una celda en la columna XFD en cada fila",
       "libro('<worksheet><sheetData>' + ''.join('<row><c r=\"XFD%d\" t=\"inlineStr\"><is><t>x</t></is></c></row>' % i for i in range(1, 400)) + '</sheetData></worksheet>')",
       "no se pudo leer la primera hoja: la hoja tiene demasiadas celdas"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto datos = conPython(t, base + c.script + "\n");
    ASSERT_LE(datos.size(), kMaxBytesArchivo);
    auto r = Leer(datos, "hostil.xlsx");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.mensaje);
  }
}

}  // namespace
}  // namespace kovra::tabular
