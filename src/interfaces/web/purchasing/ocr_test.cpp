#include "interfaces/web/purchasing/ocr.h"

#include "interfaces/web/frame/server_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <filesystem>
#include <fstream>

namespace kovra::web {
namespace {

TEST(OCR, Extractores) {
  const std::string muestra =
      "FACTURA ELECTRÓNICA\nPROVEEDOR: Empresa X C.A.\nRIF: J-12345678-9\nFecha: 15/01/2025\nTOTAL Bs. 150,00\n";
  EXPECT_EQ(extractRIF(muestra), "J-12345678-9");
  EXPECT_EQ(extractDate(muestra), "15/01/2025");
  EXPECT_EQ(extractSupplier(muestra), "Empresa X C.A.");
  EXPECT_EQ(extractTotal(muestra), "150,00");
  EXPECT_EQ(extractRIF("rif: v 12345678 9"), "V-12345678-9");
  EXPECT_EQ(extractRIF("j 12345678 0"), "J-12345678-0");
  EXPECT_EQ(extractRIF("sin documento"), "");
  EXPECT_EQ(extractDate("emitida 2025/1/5 a las"), "2025/1/5");
  // A subtotal is not the total; thousands groups are kept whole.
  EXPECT_EQ(extractTotal("SUBTOTAL 100,00\nIVA 16,00\nTOTAL 116,00"), "116,00");
  EXPECT_EQ(extractTotal("Sub-Total 1.500,00\nTotal a pagar Bs. 1.740,00"), "1.740,00");
  EXPECT_EQ(extractTotal("SUBTOTAL 100,00"), "");
  EXPECT_EQ(extractSupplier("Proveedor Comercial Lara"), "Comercial Lara");
  EXPECT_EQ(extractSupplier("Razón social:\nProveedor: ACME"), "ACME");
  EXPECT_EQ(extractSupplier("nada aquí"), "");
  EXPECT_EQ(extractNumeroFactura("FACTURA Nro: 000457\nN° de Control: 00-1234"), "000457");
  EXPECT_EQ(extractNumeroFactura("Número de factura: 8812"), "8812");
  EXPECT_EQ(extractControl("FACTURA Nro: 000457\nN° de Control: 00-1234"), "00-1234");
  EXPECT_EQ(extractNumeroFactura("FACTURA ELECTRÓNICA\nPROVEEDOR: X"), "");
}

TEST(OCR, TablaDePalabras) {
  // level page block par line word left top width height conf text
  const std::string tsv =
      "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n"
      "1\t1\t0\t0\t0\t0\t0\t0\t100\t100\t-1\t\n"
      "5\t1\t1\t1\t1\t1\t0\t0\t1\t1\t90\tPROVEEDOR:\n"
      "5\t1\t1\t1\t1\t2\t0\t0\t1\t1\t80\tACME\n"
      "5\t1\t1\t1\t2\t1\t0\t0\t1\t1\t70\tTOTAL\n"
      "5\t1\t1\t1\t2\t2\t0\t0\t1\t1\tx\tignorada\n"
      "5\t1\t1\t1\t2\t3\t0\t0\t1\t1\t-1\tnegativa\n"
      "5\t1\t1\t1\t2\t4\t0\t0\t1\t1\t60\t  \n";
  auto t = ocrParseTSV(tsv);
  EXPECT_EQ(t.text, "PROVEEDOR: ACME\nTOTAL");
  EXPECT_DOUBLE_EQ(t.confidence, 80);
  EXPECT_EQ(extractSupplier(t.text), "ACME");
  // A double quote inside a word makes the table unreadable.
  auto malo = ocrParseTSV("5\t1\t1\t1\t1\t1\t0\t0\t1\t1\t90\tA\"B\n");
  EXPECT_EQ(malo.text, "");
  EXPECT_EQ(malo.confidence, 0);
  EXPECT_EQ(ocrParseTSV("").confidence, 0);
}

TEST(OCR, FormatoYPrograma) {
  EXPECT_EQ(detectFormat("scan.TIFF"), "image");
  EXPECT_EQ(detectFormat("factura.PDF"), "unsupported");
  EXPECT_EQ(resolverPrograma(""), "");
  EXPECT_EQ(resolverPrograma("no-existe-este-programa-ocr"), "");
}

// A stand-in program (a shell script) for the arguments, the output table
// and the time limit.
class ProgramaFalso : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("ocr-falso-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string script(const std::string& cuerpo) {
    const auto p = dir / "ocr.sh";
    std::ofstream(p) << "#!/bin/sh\n" << cuerpo << "\n";
    ::chmod(p.c_str(), 0755);
    return p.string();
  }
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "resto";
  CorridasOCR corridas;
};

TEST_F(ProgramaFalso, ArgumentosYLectura) {
  const std::string args = (dir / "args").string();
  const std::string p = script("printf '%s|' \"$@\" > " + args +
                               "\nprintf '5\\t1\\t1\\t1\\t1\\t1\\t0\\t0\\t1\\t1\\t30\\tRIF: J-12345678-9\\n'");
  auto r = ocrProcessImage(corridas, png, "image", p, "spa");
  EXPECT_EQ(r.Status, "ok");  // exactly 30 is still ok
  EXPECT_EQ(r.RIFFound, "J-12345678-9");
  EXPECT_EQ(r.Engine, p);
  std::ifstream in(args);
  std::string vistos((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(vistos.find("/kovra-ocr-") != std::string::npos) << vistos;
  EXPECT_TRUE(vistos.find(".png|stdout|-l|spa|--psm|4|-c|preserve_interword_spaces=1|tsv|") != std::string::npos)
      << vistos;
  // The temporary copy is gone.
  const std::string tmp = vistos.substr(0, vistos.find('|'));
  EXPECT_FALSE(std::filesystem::exists(tmp));
}

TEST_F(ProgramaFalso, ConfianzaBajaYErrores) {
  auto baja = ocrProcessImage(corridas, png, "image", script("printf '5\\t1\\t1\\t1\\t1\\t1\\t0\\t0\\t1\\t1\\t29.9\\tX\\n'"), "spa");
  EXPECT_EQ(baja.Status, "low_confidence");
  auto vacia = ocrProcessImage(corridas, png, "image", script("exit 0"), "spa");
  EXPECT_EQ(vacia.Status, "low_confidence");
  EXPECT_EQ(vacia.Text, "");
  auto falla = ocrProcessImage(corridas, png, "image", script("echo 'sin idioma' >&2; exit 1"), "xyz");
  EXPECT_EQ(falla.Status, "error");
  EXPECT_EQ(falla.Text,
            "Tesseract terminó con error: exit status 1 (stderr: sin idioma). Verificar que el idioma \"xyz\" esté "
            "instalado (tesseract-ocr-xyz).");
  // Words printed before failing still count as a reading.
  auto conTexto = ocrProcessImage(corridas, png, "image", script("printf '5\\t1\\t1\\t1\\t1\\t1\\t0\\t0\\t1\\t1\\t90\\tA\\n'; exit 2"), "spa");
  EXPECT_EQ(conTexto.Status, "ok");
}

TEST_F(ProgramaFalso, NoImagenYProgramaAusente) {
  const std::string p = script("touch " + (dir / "corrio").string());
  for (auto [contenido, formato] : {std::pair<std::string, std::string>{"%PDF-1.4", "image"}, {png, "unsupported"}}) {
    auto r = ocrProcessImage(corridas, contenido, formato, p, "spa");
    EXPECT_EQ(r.Status, "error");
    EXPECT_TRUE(r.Text.starts_with("El OCR solo procesa imágenes")) << r.Text;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "corrio"));  // the program never saw them
  auto r = ocrProcessImage(corridas, png, "image", "", "spa");
  EXPECT_EQ(r.Status, "unavailable");
  EXPECT_EQ(r.Text,
            "Tesseract no está disponible en el servidor (binario \"\" no encontrado): instale tesseract-ocr y su "
            "paquete de idioma spa, o fije TESSERACT_BIN.");
}

TEST_F(ProgramaFalso, LimiteDeTiempo) {
  const auto t0 = std::chrono::steady_clock::now();
  auto r = ocrProcessImage(corridas, png, "image", script("exec sleep 20"), "spa", std::chrono::seconds(1));
  const auto dur = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.Status, "error");
  EXPECT_TRUE(r.Text.find("no terminó en 1 segundos") != std::string::npos) << r.Text;
  // Killed at its limit, long before the program's own 20 seconds.
  EXPECT_LT(dur, std::chrono::seconds(10));
}

TEST_F(ProgramaFalso, ANoMasDeDosALaVez) {
  // Each run marks its start and its end in a log and lasts a second, so the
  // log shows how many ran at once: two, never more, and never one by one.
  // The turns are the server's, as every request of it reads through them.
  Server s;
  prepararOCR(s);
  const auto log = (dir / "turnos").string();
  const std::string p = script("echo + >> " + log + "\nsleep 1\necho - >> " + log +
                               "\nprintf '5\\t1\\t1\\t1\\t1\\t1\\t0\\t0\\t1\\t1\\t90\\tA\\n'");
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> hilos;
  std::atomic<int> bien{0};
  for (int i = 0; i < 4; ++i)
    hilos.emplace_back([&] {
      if (ocrProcessImage(corridasOCR(s), png, "image", p, "spa").Status == "ok") ++bien;
    });
  for (auto& h : hilos) h.join();
  const auto dur = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(bien.load(), 4);
  std::ifstream in(log);
  int aLaVez = 0, maximo = 0, corridas = 0;
  for (std::string l; std::getline(in, l);) {
    if (l == "+") {
      ++corridas;
      maximo = std::max(maximo, ++aLaVez);
    } else if (l == "-") {
      --aLaVez;
    }
  }
  EXPECT_EQ(corridas, 4);
  EXPECT_EQ(maximo, 2);
  EXPECT_LT(dur, std::chrono::seconds(20));  // answered, not hung
}

}  // namespace
}  // namespace kovra::web
