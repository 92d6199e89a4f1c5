// Reading photographed or scanned supplier invoices with the OCR program
// (Tesseract): the program's word table, and the supplier's RIF, name, the
// invoice and control numbers, the date and the total picked out of the
// text. The program runs as a child process with an argument vector, a time
// limit and a bound on simultaneous runs; what is not an image never reaches
// it.
#pragma once

#include <chrono>
#include <cstddef>
#include <semaphore>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kovra::web {

class Server;

// The OCR settings: the configuration record's, or the environment's
// ENABLE_OCR=1, TESSERACT_BIN and OCR_LANG where the record leaves them unset.
struct ConfigOCR {
  bool enabled = false;
  std::string bin, lang;
};
ConfigOCR configOCR(const Server& s);

struct OCRResult {
  std::string Text;
  double Confidence = 0;
  std::string RIFFound, TotalFound, DateFound, SupplierName;
  std::string Status = "ok";
  std::string RawFormat;
  std::string Engine;
  // Not sent: the invoice and control numbers, which the purchase inbox
  // proposes.
  std::string NumeroFound, ControlFound;
};
nlohmann::ordered_json ocrResultJSON(const OCRResult& r);

// Largest image the OCR reads (the inbox's limit too).
inline constexpr std::size_t kMaxImagenOCR = 10u << 20;

std::string detectFormat(std::string_view fileName);
// The word table: the words of each line joined by blanks, the lines by
// line feeds, and the mean confidence of the words kept.
struct TextoOCR {
  std::string text;
  double confidence = 0;
};
TextoOCR ocrParseTSV(std::string_view tsv);
std::string extractRIF(std::string_view text);
std::string extractDate(std::string_view text);
std::string extractSupplier(std::string_view text);
// The amount after the first "total" that is not a subtotal, as written.
std::string extractTotal(std::string_view text);
std::string extractNumeroFactura(std::string_view text);
std::string extractControl(std::string_view text);

// The program's path: `bin` itself when it names a folder, else looked up in
// PATH; empty when no executable file answers.
std::string resolverPrograma(std::string_view bin);

// The bound on simultaneous runs of the program. Each run takes a whole CPU
// and some hundred MB for the Spanish data; two at a time keep the server
// answering while invoices are read.
inline constexpr std::ptrdiff_t kCorridasOCR = 2;
struct CorridasOCR {
  std::counting_semaphore<kCorridasOCR> libres{kCorridasOCR};
};
// The server's bound (registration makes it before any request runs).
void prepararOCR(Server& s);
CorridasOCR& corridasOCR(Server& s);

// Reads one image, waiting at most `limite` for a turn among `corridas`;
// `limite` bounds the program's run too.
OCRResult ocrProcessImage(CorridasOCR& corridas, std::string_view image, std::string_view format,
                          std::string_view bin, std::string_view lang,
                          std::chrono::seconds limite = std::chrono::seconds(30));

void registerOCRRoutes(Server& s);

}  // namespace kovra::web
