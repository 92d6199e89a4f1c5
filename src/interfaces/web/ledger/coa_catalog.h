// The chart catalogue choice: a company keeps its own coding ("propio") or
// loads the CONASEV catalogue ("conasev") as its starting chart. The choice
// is recorded in coa_catalog, never inferred from the accounts; the
// catalogue is applied only to a chart without own accounts, and the report
// says which company accounts use a catalogue code under another name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "interfaces/web/ledger/conasev.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::db {
class Executor;
class Pool;
}

namespace kovra::web {

class Server;

struct Catalogo {
  std::string catalog, source, applied_at, notes;
};

struct COACatalogStatus {
  std::string Catalog, Source, AppliedAt, Notes;
  long long AccountCount = 0;
  int CollisionCount = 0;
  std::vector<std::string> Collisions;
  std::vector<std::string> OrderAccountsMissing;
};

struct InformeAplicacion {
  InformeSiembra siembra;
  std::vector<std::string> vinculadas, pendientes;
};

std::string normalizeCatalog(std::string_view s);
std::string catalogLabel(std::string_view s);
[[nodiscard]] Result<Catalogo> COACatalog(db::Executor& db);
[[nodiscard]] Status SetCOACatalog(db::Executor& db, std::string_view catalog, std::string_view source,
                                   std::string_view notes, std::string_view userID);
[[nodiscard]] Result<InformeAplicacion> ApplyCOACatalog(db::Pool& db, std::string_view userID);
COACatalogStatus InspectCOACatalog(db::Executor& db);
void logCOACatalog(const COACatalogStatus& st);

// GET /account/coa/catalog, /account/coa/catalog/inspect,
// POST /account/coa/catalog/apply-conasev, /account/coa/catalog/use-own.
void coaCatalogPage(Server& s, http::Request& r, http::Response& w);
void coaCatalogInspect(Server& s, http::Request& r, http::Response& w);
void coaCatalogApply(Server& s, http::Request& r, http::Response& w);
void coaCatalogSetOwn(Server& s, http::Request& r, http::Response& w);

}  // namespace kovra::web
