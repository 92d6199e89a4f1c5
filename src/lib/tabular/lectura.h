// What the CSV reader (tabular.cpp) and the XLSX reader (xlsx.cpp) share:
// the cleaner every row passes through, and the XLSX reader itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/tabular/tabular.h"

namespace kovra::tabular {

// Takes the rows one at a time as the parser delivers them: removes
// byte-order marks, trims the header cells, drops blank rows and refuses as
// soon as the kept rows pass the limit.
class Limpiador {
 public:
  [[nodiscard]] Status agregar(std::vector<std::string> fila);
  Filas tomar() { return std::move(filas_); }
  static Error errorFilas();

 private:
  bool primera_ = true;
  Filas filas_;
};

// An XLSX workbook's first sheet, cleaned.
[[nodiscard]] Result<Filas> leerXLSX(std::string_view datos);

}  // namespace kovra::tabular
