// Small helpers that many screens share: money parsing, the date and time
// texts of screens and printed documents, random codes, the company code
// made from a name, the current financial year and the newest stored
// document number.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "lib/core/hash.h"

namespace kovra::web {

// A typed amount as the forms send it, read by the one reader of typed
// numbers (leerNumero: "1.234,56" and "1,234.56" are both 1234.56); 0 when
// it is blank or no number, infinite when it is a figure beyond any double
// ("1e400"). A form that must refuse what it cannot read uses leerMonto.
double parseMoney(std::string_view text);
// The same, refusing (400) a text that is no amount: "El campo «campo» no es
// un monto válido: «…»"; blank is 0.
[[nodiscard]] Result<double> leerMonto(std::string_view campo, std::string_view texto);

// A form or query integer: the trimmed text read as a whole decimal number
// (optional sign); 0 when it is not one.
std::int64_t enteroDeTexto(std::string_view text);

class Server;

// The port the server listens on, from its configuration (0 when it names
// none): outbound destinations saved by a module may not point back at it.
int puertoDelServidor(const Server& s);

// The server's clock (Server::reloj, reloj.h), the system clock when unset.
std::chrono::system_clock::time_point ahora(const Server& s);
// Local date "YYYY-MM-DD", local date-time "YYYY-MM-DD HH:MM:SS" and local
// time "HH:MM:SS" (24-hour clock) by the server's clock: what handlers and
// pages use.
std::string today(const Server& s);
std::string now(const Server& s);
std::string emissionTimeNow(const Server& s);
// The same by the clock of the database at hand, for a module's …Tx
// functions and command executors, which have a transaction and no server:
// the company pool answers the server's clock (unirRelojDeLaBase below).
std::string today(const db::Executor& q);
std::string now(const db::Executor& q);
std::string emissionTimeNow(const db::Executor& q);
// Gives the company database the server's clock, read at every call so a
// test that sets or moves Server::reloj later moves it there too. NewServer
// and the test server call it; the server takes it back when destroyed.
void unirRelojDeLaBase(Server& s);
// The same texts for a given instant (tests, callers holding a clock).
std::string fechaLocal(std::chrono::system_clock::time_point t);
std::string fechaHoraLocal(std::chrono::system_clock::time_point t);
std::string horaLocal(std::chrono::system_clock::time_point t);
// The local calendar year of an instant.
int anioLocal(std::chrono::system_clock::time_point t);

// "2024-03-15" → "15032024"; anything that is not three "-" parts comes back
// trimmed and unchanged.
std::string formatDateDDMMAAAA(std::string_view date);
// "2024-03-15 14:05:09" → "02.05.09 p.m."; "00:30:00" → "12.30.00 a.m.";
// a text that is not hours:minutes:seconds comes back trimmed and unchanged.
std::string formatTimeHHMMSSAmPm(std::string_view time);

// `length` characters drawn uniformly with the secure random source from
// "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"; empty for a length of 0 or less.
std::string generator(int length);
// `count` secure random bytes as 2*count lower-case hexadecimal characters.
std::string randomHex(int count);

// A company code from a name: lower case, blanks, "-" and "_" become "_",
// letters a-z and digits kept, the rest dropped; "empresa" when shorter
// than 3. "  Mi Empresa, C.A. " → "mi_empresa_ca".
std::string slugifyTenant(std::string_view name);

// The id of the open financial year that covers today; 1 when there is none
// or the read fails.
std::int64_t financialYear(db::Executor& db);

// The number part of the newest stored document number ("ASI-17" → 17) of
// one of the few document tables; 0 for any table or column outside the
// fixed lists, and when there is no row or no number.
std::int64_t getMaxFieldNumber(db::Executor& db, std::string_view table, std::string_view keyColumn,
                               std::string_view keyValue, std::string_view numberColumn);

// The error a lookup of one row gives when there is none.
Error errSinFilas();

}  // namespace kovra::web
