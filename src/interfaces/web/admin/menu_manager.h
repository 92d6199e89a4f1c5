// The menu manager: the master user's screen that rearranges the side menu
// (`menu`), with a copy of the whole table taken before every change so any
// earlier arrangement can be brought back. Nothing in `menu` is ever deleted
// here: changes and restores only update rows and re-create rows a copy
// holds and the table lacks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

// How many automatic copies survive the rotation.
inline constexpr int kCopiasAutomaticas = 20;
// How many copies the history shows.
inline constexpr int kCopiasEnHistorial = 30;

struct moveRequest {
  std::int64_t ID = 0;
  std::int64_t ParentID = 0;  // 0: top level
};
struct reorderRequest {
  std::int64_t ParentID = 0;  // 0: top level
  std::vector<std::int64_t> IDs;
};
struct restoreMenuBody {
  std::int64_t SnapshotID = 0;
  bool Factory = false;
};

// Body decoding; the error text follows "Datos inválidos: ".
[[nodiscard]] Result<moveRequest> decodeMoveRequest(const nlohmann::json& body);
[[nodiscard]] Result<reorderRequest> decodeReorderRequest(const nlohmann::json& body);
[[nodiscard]] Result<restoreMenuBody> decodeRestoreMenuBody(const nlohmann::json& body);

// Takes a copy of every `menu` row under a new `menu_backup` row of
// `source` ("auto" or "manual") in one transaction; an "auto" copy then
// rotates the automatic copies down to kCopiasAutomaticas.
[[nodiscard]] Result<std::int64_t> menuSnapshotCreate(db::Pool& db, std::string_view source);
// Deletes every automatic copy but the `keep` newest, and the rows of copies
// that no longer exist. Errors are ignored.
void menuSnapshotCap(db::Executor& db, int keep);
// Whether `candidate` is `rowID` itself or lies under it. Ends on a table
// that holds a loop of parents.
bool isDescendant(db::Executor& db, std::int64_t rowID, std::int64_t candidate);

// The active rows as the screen's tree of nodes (a row whose parent is
// hidden or missing comes out at the top level).
[[nodiscard]] Result<nlohmann::json> menuManagerTree(db::Executor& db);

// The changes. Errors carry their HTTP status (a validation error's own, or
// 500); the automatic copy before each change never stops it.
[[nodiscard]] Status menuMoveApply(db::Pool& db, const moveRequest& req);
[[nodiscard]] Status menuReorderApply(db::Pool& db, const reorderRequest& req);
// Rows updated and rows re-created by a restore of a copy.
struct RestauracionMenu {
  std::int64_t actualizadas = 0;
  std::int64_t recreadas = 0;
};
[[nodiscard]] Result<RestauracionMenu> menuRestoreSnapshot(db::Pool& db, std::int64_t snapshotID);
// Replays the `INSERT INTO `menu`` statements of the built-in first menu
// seed `seedText`; answers how many ran.
[[nodiscard]] Result<int> menuRestoreFactory(db::Executor& db, std::string_view seedText);
// The factory menu from every seed text, in one transaction: each seed's
// menu inserts rewrite every column they name on the rows they name (rows
// no seed names are kept). An error when no seed holds a menu insert.
[[nodiscard]] Result<int> menuRestoreFactoryAll(db::Pool& db, const std::vector<std::string>& seeds);
// The kCopiasEnHistorial newest copies, newest first, as `copia` objects.
[[nodiscard]] Result<nlohmann::json> menuHistory(db::Executor& db);

// Handlers (routes under /config/menu, master level only).
void menuManager(Server& s, http::Request& r, http::Response& w);
void menuManagerData(Server& s, http::Request& r, http::Response& w);
void menuMove(Server& s, http::Request& r, http::Response& w);
void menuReorder(Server& s, http::Request& r, http::Response& w);
void menuBackupHistory(Server& s, http::Request& r, http::Response& w);
void menuSnapshotSave(Server& s, http::Request& r, http::Response& w);
void menuRestore(Server& s, http::Request& r, http::Response& w);
void registerMenuManagerRoutes(Server& s);

}  // namespace kovra::web
