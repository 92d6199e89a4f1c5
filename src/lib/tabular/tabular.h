// Catalogue files: reads an uploaded CSV or XLSX file into rows of text
// cells, folds labels and names into a comparable form, and writes the
// downloadable template files. Knows nothing of products, customers or
// suppliers, and holds no state: any number of calls may run at once.
//
// Memory stays bounded whatever the file holds: the file itself is at most
// 12 MiB, every part of a workbook is decompressed through a fixed cap (a
// zip bomb stops at the cap), the sheet and its shared-text table are read
// as streams instead of trees, blank rows are dropped as they are met, and
// the row limit is checked while reading.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"

namespace kovra::tabular {

// Rows of cell texts (UTF-8); the first is the header row. Rows may have
// different numbers of cells.
using Filas = std::vector<std::vector<std::string>>;

// The largest file read: 12 MiB.
inline constexpr std::size_t kMaxBytesArchivo = 12u * 1024 * 1024;
inline constexpr int kMaxMB = 12;
// The most data rows (header not counted) after blank rows are dropped.
inline constexpr std::size_t kMaxFilasDatos = 20000;

// The row-limit failure wraps this error ("el archivo supera el tope de
// filas"); esTopeFilas recognises it after any wrapping.
const Error& errTopeFilas();
bool esTopeFilas(const Error& e);

// Recognises the format (XLSX by the ".xlsx" extension in any case, or by
// the zip signature; anything else is CSV), parses, drops blank rows, trims
// the header cells, removes byte-order marks and checks the limits.
[[nodiscard]] Result<Filas> Leer(std::string_view datos, std::string_view nombre);

// The folding that compares header labels with column labels and names
// with stored names: byte-order marks removed, trimmed, lower case, the
// Spanish accents and ñ/ç folded, every run of characters that are neither
// letters nor digits turned into one blank, trimmed again.
// " Código de Barras " → "codigo de barras"; "IVA %" → "iva".
std::string NormalizarTexto(std::string_view texto);

// The text with every byte that is not part of valid UTF-8 replaced by
// U+FFFD (for names that arrive from outside, such as an upload's name).
std::string aUTF8(std::string_view texto);

// The separator of a CSV file from its first line: the most frequent of
// tab, ";" and ","; a tie goes to the earlier one; "," when none occurs.
char detectarSeparador(std::string_view primeraLinea);

// One sheet of a template workbook.
struct HojaPlantilla {
  std::string Nombre;
  std::vector<std::vector<std::string>> Filas;
};
// A workbook with one sheet per entry, every cell a text value, appended
// to `destino`. An empty list is "sin hojas que escribir".
[[nodiscard]] Status EscribirPlantillaXLSX(std::string& destino, const std::vector<HojaPlantilla>& hojas);
// The rows as CSV text appended to `destino`: a byte-order mark first, the
// separator ";", LF line ends, fields quoted only where the format needs it.
[[nodiscard]] Status EscribirCSV(std::string& destino, const Filas& filas);

}  // namespace kovra::tabular
