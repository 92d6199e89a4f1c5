// The CONASEV chart catalogue: the standard chart built into the program,
// its parsers (ordinary accounts with level, nature and parent; memorandum
// accounts, whose codes begin with 0), the seed into the company's chart
// that never changes an account the company already has, and the name
// comparison the catalogue report uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::db {
class Pool;
}

namespace kovra::web {

class Server;

struct coaAccount {
  std::int64_t Code = 0;
  std::string Name;
  std::string Parent;    // nearest catalogue ancestor's code, "" for groups
  std::string ParentNm;  // its name
  int Level = 0;
  std::string Type;   // "A", "L", "E" or "I"
  std::string Orden;  // the code as written
};

struct InformeSiembra {
  int insertadas = 0, omitidas = 0;
  std::vector<std::string> colisiones;
};

// The built-in catalogue text.
std::string_view textoCONASEV();
// The records of a comma-separated text (quoted fields, CR LF or LF).
[[nodiscard]] Result<std::vector<std::vector<std::string>>> leerCSV(std::string_view texto);

std::vector<coaAccount> parseCONASEV();
std::vector<coaAccount> parseCONASEVOrder();
// The same over any text in the catalogue's format.
std::vector<coaAccount> parseCONASEV(std::string_view texto);
std::vector<coaAccount> parseCONASEVOrder(std::string_view texto);
std::string conasevHeadType(std::string_view tipo, std::string_view codigo);

std::string normAccountName(std::string_view nombre);
bool sameAccountName(std::string_view a, std::string_view b);

// Inserts every catalogue account whose code the chart lacks, in one
// transaction; a code already there is skipped (and reported when its name
// differs). All or nothing.
[[nodiscard]] Result<InformeSiembra> SeedCONASEV(db::Pool& db, InformeSiembra* parcial = nullptr);

// GET /conasev/list, /conasev/data, POST /conasev/seed, GET /conasev/status.
void conasevList(Server& s, http::Request& r, http::Response& w);
void conasevData(Server& s, http::Request& r, http::Response& w);
void conasevSeed(Server& s, http::Request& r, http::Response& w);
void conasevStatus(Server& s, http::Request& r, http::Response& w);

}  // namespace kovra::web
