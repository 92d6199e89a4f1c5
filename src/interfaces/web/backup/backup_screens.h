// The SQL-text backups of the company database, from the administration
// page /settings/backup: written into data/backup, listed and downloaded by
// the master level. They are separate from the zip archives of the database
// page and are never read back by the system.
#pragma once

#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

// GET /settings/backup: the page with the dumps already made.
void backupForm(Server& s, http::Request& r, http::Response& w);
// POST /settings/backup/run: writes one dump, answers its name and path.
void backupRun(Server& s, http::Request& r, http::Response& w);
// GET /data/backup/{name}: the dump as an attachment.
void backupDownload(Server& s, http::Request& r, http::Response& w);
// The three routes above, at the place of the settings routes.
void registerBackupRoutes(Server& s);

}  // namespace kovra::web
