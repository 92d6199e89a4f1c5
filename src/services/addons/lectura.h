// The read door of add-ons: the rows of one table that an add-on declared in
// its db_read, read by the core on a connection of its own that SQLite
// itself holds to the tables given (an authorizer refuses every other
// table, however the statement names it) and that cannot write.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"

namespace kovra::addons {

// At most this many rows per read.
inline constexpr int kFilasMaximasLectura = 100;

struct TablaLeidaAddon {
  std::vector<std::string> columnas;
  std::vector<std::vector<std::string>> filas;  // every value as text; null as ""
};

// The first `limite` rows (1 to kFilasMaximasLectura) of `tabla`, which
// must be one of `permitidas`, from the database of `pool`.
[[nodiscard]] Result<TablaLeidaAddon> leerTablaDeAddon(const db::DB& pool, const std::string& tabla,
                                                      const std::set<std::string>& permitidas, int limite);

}  // namespace kovra::addons
