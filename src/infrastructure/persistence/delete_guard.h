// The delete guard: before a customer, supplier, product or purchase is
// deleted, count what refers to it and refuse with a Spanish text that says
// what was found. Fails closed: when it cannot count, it refuses too.
// The rule lists are fixed here; callers pick one, never build one.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infrastructure/persistence/db.h"

namespace kovra::db {

// One delete rule: a label and a fixed count query with one placeholder,
// the record's key.
struct ReglaBorrado {
  std::string label;
  std::string sql;
};

// One counted rule.
struct referencia {
  std::string Que;
  std::int64_t Cuantos = 0;
};

// The record kinds, each with its label, hint and rules.
struct TipoBorrado {
  std::string label;
  std::string hint;
  std::vector<ReglaBorrado> reglas;
};
const TipoBorrado& borradoCliente();
const TipoBorrado& borradoProveedor();
const TipoBorrado& borradoProducto();
const TipoBorrado& borradoCompra();

// "" when nothing refers to the record; otherwise the refusal text.
std::string guardarBorrado(Executor& db, const Value& key, std::string_view label, std::string_view hint,
                           const std::vector<ReglaBorrado>& rules);
inline std::string guardarBorrado(Executor& db, const Value& key, const TipoBorrado& tipo) {
  return guardarBorrado(db, key, tipo.label, tipo.hint, tipo.reglas);
}

[[nodiscard]] Result<std::vector<referencia>> contarReferencias(Executor& db, const Value& key,
                                                                const std::vector<ReglaBorrado>& rules);
std::pair<std::string, bool> revisarBorrado(std::string_view label, std::string_view hint,
                                            const std::vector<referencia>& refs);
std::string enumerar(const std::vector<std::string>& items);

}  // namespace kovra::db
