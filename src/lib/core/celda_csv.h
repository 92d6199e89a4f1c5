// Cells of the CSV files people open in a spreadsheet. A spreadsheet runs a
// cell that begins with "=", "+", "-", "@", a tab or a carriage return as a
// formula, so a customer named =HYPERLINK(...) would become a live link in
// the accountant's sheet. The writers of such files pass every text cell
// through neutralizarCeldaCSV; the catalogue import, which reads files of
// the same shape back, passes every cell through leerCeldaNeutralizada, so
// what was written comes back as it was. Files other programs read (the
// withholding XML and TXT, the catalogue text) keep their cells as they are.
#pragma once

#include <string>
#include <string_view>

namespace kovra {

// The cell with one apostrophe in front when it would start a formula: a
// trigger character, or apostrophes followed by one (so the reader can tell
// an added apostrophe from the cell's own). A plain number ("-5", "+3.5",
// "-1.234,50") is left alone and still sums.
std::string neutralizarCeldaCSV(std::string_view celda);
// The cell without the apostrophe neutralizarCeldaCSV added; any other cell
// as it is.
std::string leerCeldaNeutralizada(std::string_view celda);

}  // namespace kovra
