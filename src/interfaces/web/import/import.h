// Catalogue import: products, customers and suppliers loaded from CSV or
// XLSX files. The column tables and the row validation are what the JSON API
// also uses to check one catalogue record (laid out as a one-row import).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/core/error.h"

namespace kovra::db {
class Executor;
}

namespace kovra::web {

class Server;

// "producto", "cliente" or "proveedor".
using tipoImportacion = std::string;

// One importable column of a kind.
struct columnaImportacion {
  std::string Canon;               // the key the row's value is known by
  std::string Etiqueta;            // the template's header text, the first accepted one
  std::vector<std::string> Alias;  // further accepted header texts
  bool Obligatoria = false;
  std::string Ayuda;
};

// The kind's columns in their fixed order (template header, help table,
// header matching and the API's positions). Built once; read without lock.
// Any kind but "producto" and "cliente" gives the supplier table.
const std::vector<columnaImportacion>& columnasImportacion(std::string_view tipo);

// Header cells → canonical key → zero-based position, matched greedily in
// table order on the folded texts; one message per missing required column
// ("falta la columna obligatoria «Nombre»"). The header texts no column
// took (an unknown "stock", a second "Nombre") are listed, trimmed, in file
// order: the preview names them, so nothing is dropped without a word.
struct MapaEncabezado {
  std::map<std::string, std::size_t> mapa;
  std::vector<std::string> errores;
  std::vector<std::string> ignoradas;
};
MapaEncabezado mapearEncabezado(const std::vector<std::string>& encabezado,
                                const std::vector<columnaImportacion>& columnas);
// A row's values by key, in key order. A stored preview holds one per row
// (up to 20,000 rows, a few previews at a time), with some twenty short
// values each, so they are one sorted vector rather than a tree of nodes:
// about half the memory, and a key found by bisection all the same.
class ValoresFila {
 public:
  using value_type = std::pair<std::string, std::string>;
  using const_iterator = std::vector<value_type>::const_iterator;
  using iterator = std::vector<value_type>::iterator;
  ValoresFila() = default;
  ValoresFila(std::initializer_list<value_type> v);
  const_iterator find(std::string_view k) const;
  iterator find(std::string_view k);
  const_iterator begin() const { return v_.begin(); }
  const_iterator end() const { return v_.end(); }
  iterator begin() { return v_.begin(); }
  iterator end() { return v_.end(); }
  // The value of `k`, added empty when missing.
  std::string& operator[](std::string_view k);
  // The value of `k`; std::out_of_range when missing.
  const std::string& at(std::string_view k) const;
  bool contains(std::string_view k) const { return find(k) != end(); }
  std::size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  void reserve(std::size_t n) { v_.reserve(n); }
  // Gives back the room kept for more values (once a row is complete).
  void ajustar() { v_.shrink_to_fit(); }
  bool operator==(const ValoresFila& o) const { return v_ == o.v_; }

 private:
  std::vector<value_type> v_;
};

// One data row's values by canonical key, each trimmed; a mapped position
// beyond the row's end gives the empty text.
ValoresFila extraerValores(const std::vector<std::string>& fila, const std::map<std::string, std::size_t>& mapa);

// One validated row.
struct filaImportacion {
  int Numero = 0;
  ValoresFila Valores;
  std::vector<std::string> Errores;
  std::string Modo;  // "crear", "actualizar", "omitida" or "error"
  std::string Clave;
  std::string Motivo;
};

// The lookups of one validation run (loaded fresh for each).
struct catalogosImportacion {
  std::map<std::string, std::int64_t> Categorias;  // folded name → id
  std::set<std::string> ProductosExistentes;       // codes
  std::map<std::string, std::set<std::string>> CodigosBarras;  // barcode → codes holding it
  std::map<std::string, std::int64_t> ClientesRIF;
  std::map<std::string, std::int64_t> ProveedoresRIF;
  std::map<std::string, std::string> Almacenes;          // code → kind
  std::map<std::string, std::string> AlmacenPorDefecto;  // kind → code
};

struct resumenImportacion {
  int Total = 0, Crear = 0, Actualizar = 0, Omitidas = 0, ConError = 0, NuevasCategorias = 0;
};

// The company's catalogues for one kind, read through the company's
// database. An unknown kind gives empty tables.
[[nodiscard]] Result<catalogosImportacion> cargarCatalogosImportacion(db::Executor& db, std::string_view tipo);

// Validates every row (positions counted from 1) in mode "crear" or
// "actualizar" (any other text); `Total` is left 0 for the caller.
std::pair<std::vector<filaImportacion>, resumenImportacion> validarFilasImportacion(
    std::string_view tipo, const catalogosImportacion& cat, const std::vector<std::vector<std::string>>& filas,
    const std::map<std::string, std::size_t>& mapa, std::string_view modo);

// A number as people type it: "1.234,56", "1,234.56", "12,5", "$ 1 000",
// "50%"; the empty text is 0. nullopt when it is no finite number.
std::optional<double> parseNumeroImport(std::string_view texto);
// The shortest decimal text that reads back to the same number, never in
// exponent notation (12.5 → "12.5", 1e21 → "1000000000000000000000").
std::string numeroImportTexto(double v);

// One line for the preview table: up to four "key: value" parts joined
// with " · ".
std::string resumenFila(const filaImportacion& f);

// The three import pages, uploads, applies and template downloads of
// /product, /customer and /supplier.
void registerImportRoutes(Server& s);

}  // namespace kovra::web
