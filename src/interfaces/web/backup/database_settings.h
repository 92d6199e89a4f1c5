// The database page /settings/database: the state of the company database,
// the per-table integrity check, manual backup archives and their list; the
// state of the automatic backups and the run that archives every company at
// once; the restore of an archive of the list; the journals set aside at
// start; and the start of the automatic backup scheduler with the server.
#pragma once

#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

void databaseSettingsPage(Server& s, http::Request& r, http::Response& w);
void databaseCheck(Server& s, http::Request& r, http::Response& w);
void databaseBackup(Server& s, http::Request& r, http::Response& w);
void databaseBackupList(Server& s, http::Request& r, http::Response& w);
void databaseBackupStatus(Server& s, http::Request& r, http::Response& w);
// Only for the levels "admin" and "master".
void databaseBackupRunAll(Server& s, http::Request& r, http::Response& w);
// Only for the levels "admin" and "master": checks the archive named by the
// form field "file" (one of the list), answers, and has the process stop,
// restore it and start again (Server::restauracionPedida).
void databaseRestore(Server& s, http::Request& r, http::Response& w);
void registerDatabaseSettingsRoutes(Server& s);

// Starts the automatic backups as a background loop of the server (stopped
// and joined by Close before the database closes); one log line and nothing
// else when backups are switched off.
void startBackupScheduler(Server& s);

}  // namespace kovra::web
