// Delete protection in the database: thirteen BEFORE DELETE triggers that
// stop the delete of a master record (customer, supplier, product,
// warehouse, till, branch, user) while documents still refer to it, and the
// readable Spanish message that a trigger's or a foreign key's failure
// turns into on screen.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infrastructure/persistence/db.h"

namespace kovra::db {

// For each rule, "DROP TRIGGER IF EXISTS trg_protege_<name>" then its
// CREATE TRIGGER. The dialect does not change the statements.
std::vector<std::string> SentenciasProteccion(std::string_view dialect);

// Installs the triggers once per pool in the life of the process. A rule
// whose tables or columns do not exist (yet) is not installed: its trigger
// would refuse every delete with a "no such table/column" error; the next
// start tries again.
[[nodiscard]] Status AplicarProteccionUnaVez(const DB& db, std::string_view dialect);

// The readable message of an integrity failure, or "" when the error is not
// one to show.
std::string MensajeDeIntegridad(const Error* e);
std::string MensajeDeIntegridadTexto(std::string_view errorText);
// The message and true when mapped, else the same text and false.
std::pair<std::string, bool> mensajeDeIntegridadParaPantalla(std::string_view errorText);

}  // namespace kovra::db
