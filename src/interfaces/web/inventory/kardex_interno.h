// What the kardex's own files share: the queries of its movements, how its
// rows are read and how they are written as JSON. Not for other files of the
// module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/inventory/kardex.h"

namespace kovra::web {

// One product's posted movements up to `to` (empty: no end), from the day
// `desde` on (empty: from the first), in the book's reading order (date,
// then movement). Its columns: the book's seven (kardexRawDe), then whether
// the date is stored as text.
std::pair<std::string, db::Args> consultaKardexProducto(std::int64_t id, const std::string& desde,
                                                         const std::string& to);

// A movement of one of the book's types as a row, not yet valued; nullopt
// for any other type (the book leaves it out).
std::optional<kardexMovement> movimientoDe(const kardexRaw& raw);

// Values one row against the running quantity `q` and value `v` (the rule
// of construirKardex), leaving its balances on the row.
void valorar(kardexMovement& m, double& q, double& v);

// The movement of the book's seven columns starting at column `k`.
kardexRaw kardexRawDe(const db::Row& row, std::size_t k = 0);

// A fresh `marca` for a row of kardex_punto.
std::int64_t marcaDePuntoNueva();

// The book's movement types as a SQL list of quoted names.
std::string tiposDelLibroSQL();

// The query of the book of all products: every posted movement up to `to`
// with its product's six columns (id, code, name, model, unit, item type)
// before the book's seven, in the order of name, date and movement.
std::pair<std::string, db::Args> consultaGlobal(const std::string& to);

// A row as the encoder writes it (its keys by name).
nlohmann::json filaJSON(const kardexMovement& m);
// One key (its opening text included) and its value, as the encoder writes
// them.
void anadirNumero(std::string& out, const char* clave, double d);
void anadirTexto(std::string& out, const char* clave, std::string_view t);

// Narrows a statement over stock_movement (or any table with product_id)
// to the products of `ids`, each a bound value; no ids, no condition.
void soloProductos(std::string& sql, db::Args& args, const std::vector<std::int64_t>& ids);

}  // namespace kovra::web
