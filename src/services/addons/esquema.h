// What a loaded add-on leaves in a company database: its own tables from
// its schema.sql (nothing else in the database can be touched from that
// file), its row in `modules` and its side-menu rows, kept in line with the
// manifest at every scan; and the switch of its module.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "services/addons/manifest.h"

namespace kovra::addons {

// The statements of SQL text, in order: ";" ends one outside quotes, "--"
// starts a line comment; a quoted part left open runs to the end.
std::vector<std::string> partirSQL(std::string_view texto);
// The statements of a schema.sql when each one is a CREATE TABLE IF NOT
// EXISTS of a table the manifest owns, each created once and every owned
// table created; else the first broken rule's sentence.
[[nodiscard]] Result<std::vector<std::string>> validarSchema(std::string_view texto, const Manifest& m);
// Reads "<carpeta>/schema.sql" and checks it.
[[nodiscard]] Result<std::vector<std::string>> migracionesDeCarpeta(const std::string& carpeta, const Manifest& m);

// The address a menu entry's URL takes: under "/mod/<id>" when it falls
// under a declared route, else unchanged.
std::string menuURL(std::string_view url, const Manifest& m);

// Runs the add-on's statements, one by one, on one connection of `db`
// whose authorizer lets them create only the manifest's own tables and
// their indexes: anything else (another table, a drop, a write to a core
// table) is refused by SQLite itself and stops the rest.
[[nodiscard]] Status aplicarEsquemaAddon(const db::DB& db, const std::vector<std::string>& sentencias,
                                         const Manifest& m);
// Registration in one company database: its tables, its `modules` row
// (inserted once; `carpetaAddons` is the add-ons folder) and its menu rows.
[[nodiscard]] Status registrarEnDB(const db::DB& db, const std::vector<std::string>& sentencias, const Manifest& m,
                                   std::string_view carpetaAddons);
// The add-on's menu rows brought in line with the manifest's entries.
[[nodiscard]] Status sincronizarMenu(const db::DB& db, const Manifest& m);

// Reading of `modules.is_active` for an id in one database: nullopt when the
// row is not there or cannot be read.
std::optional<bool> activoEn(const db::DB& db, std::string_view id);
// The add-on's module and menu rows switched off in one database.
void marcarInactivoEn(const db::DB& db, std::string_view id);

// `s` cut to at most `n` bytes without splitting a UTF-8 character.
std::string cortarBytes(std::string_view s, std::size_t n);

}  // namespace kovra::addons
