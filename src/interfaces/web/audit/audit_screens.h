// The web side of the audit chain: the middleware that leaves one row for
// every changing request before its handler runs, and the screens under
// "/reports/audit-log" that list, verify and export the chain.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/http/handler.h"

namespace kovra::web {

class Server;

// The audit layer of the request chain: POST, PUT and DELETE with a
// session leave a row (action create/update/delete, module from the path,
// table = the path, both bounded and escaped) unless the path is "/login",
// lies under "/reports/audit-log" or ends with a read suffix. Without a
// session no row is written. The row is complete before `next` runs.
http::Handler auditMiddleware(Server& s, http::Handler next);
// The longest path and module the middleware stores, in bytes.
inline constexpr std::size_t kMaxRutaAuditada = 200;
inline constexpr std::size_t kMaxModuloAuditado = 50;
// A text from a request as the audit log stores it: control characters,
// backslashes and bytes that are not UTF-8 written as escapes ("\x0D",
// "\\"), cut at a character boundary with "…" so the result stays within
// `maximo` bytes plus the mark.
std::string textoParaAuditoria(std::string_view texto, std::size_t maximo);
// Whether a POST path is a read in disguise: it ends with "/data",
// "/dup-check", "/escanear", "/verify" or "/check".
bool esLecturaPorPost(std::string_view path);
// The module name of a path's first segment ("/invoice/save" → "Facturación");
// an unknown segment is its own name, "/" gives "".
std::string moduleFromPath(std::string_view path);

// GET /reports/audit-log, /data, /verify, /blocks and /export.
void registerAuditRoutes(Server& s);
void auditLog(Server& s, http::Request& r, http::Response& w);
void auditLogData(Server& s, http::Request& r, http::Response& w);
void auditLogVerify(Server& s, http::Request& r, http::Response& w);
void auditLogBlocks(Server& s, http::Request& r, http::Response& w);
void auditLogExport(Server& s, http::Request& r, http::Response& w);

// The months that have rows, newest first, with the month of `now` added at
// the end when missing; only that month when the query fails.
std::vector<std::string> auditPeriodList(db::Executor& db, std::chrono::system_clock::time_point now);
// One CSV field as the export writes it (quoted when it holds a comma, a
// quote or a line break, or begins with white space).
std::string campoCSV(std::string_view field);
// The same appended to `out`.
void anadirCampoCSV(std::string& out, std::string_view field);

// Plugs the audit layer into the server's request chain and makes the chain
// the orchestrator's audit writer.
void instalarAuditoria(Server& s);

}  // namespace kovra::web
