// What a received supplier document says: its format and stored extension,
// and, for an XML document, the supplier, numbers, date, currency, totals,
// kind and lines read by words in the element names (no fiscal schema is
// assumed). Everything read is a proposal the user confirms in the form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kovra::web {

// One line read from a document.
struct extractoLinea {
  std::string Descripcion;
  double Cantidad = 0;
  double Precio = 0;
  double Total = 0;
};
nlohmann::json lineaJSON(const extractoLinea& l);
std::vector<extractoLinea> lineasDeJSON(std::string_view text);

// What was read from one document.
struct extractoDocumento {
  std::string Formato, Extraccion = "pendiente_ocr", Kind = "factura";
  std::string RIF, Proveedor, Numero, Control, Fecha, Moneda;
  double Total = 0, IVA = 0;
  std::vector<extractoLinea> Lineas;
  std::vector<std::string> Leidos, Faltan;

  void leido(std::string_view item);
  // Adds the missing items, in their fixed order, each once.
  void faltanPorLeer();
};

// The note of documents that are not read automatically.
inline constexpr std::string_view kNotaSinLectura =
    "lectura automática (OCR) — todavía no implementada: cargue los datos a mano";

// "xml", "pdf", "imagen" or "" (not accepted), by name first, then type.
std::string inboxFormato(std::string_view fileName, std::string_view contentType);
// ".xml", ".jpeg" ...: from the last dot on, lower-cased, when that dot is
// neither the first nor the last character; else "".
std::string inboxExt(std::string_view fileName);

// Reads the document. The error text (empty when none) is that of a damaged
// XML document; the record is complete in every case.
struct LecturaDocumento {
  extractoDocumento doc;
  std::string error;
};
LecturaDocumento extraerDocumento(std::string_view formato, std::string_view content);
LecturaDocumento extraerXML(std::string_view content);

std::string inboxTipoDocumento(std::string_view text);
double inboxDinero(std::string_view text);
std::string inboxFecha(std::string_view text);
std::string normalizaXML(std::string_view name);
bool inboxNombreDice(std::string_view name, std::initializer_list<std::string_view> words);

// The kind of image by its first bytes ("png", "jpeg", "webp", "gif",
// "tiff", "bmp"), "" when the bytes are no image of these kinds.
std::string tipoImagenPorFirma(std::string_view content);
// What the file is by its first bytes, among the formats the inbox takes:
// formato "pdf", "imagen" (PNG, JPEG, WEBP) or "xml" (markup that is not a
// drawing or a page), with the extension it is stored under; empty when it
// is none of them.
struct FormatoPorContenido {
  std::string formato, ext, mime;
};
FormatoPorContenido inboxFormatoPorContenido(std::string_view content);

}  // namespace kovra::web
