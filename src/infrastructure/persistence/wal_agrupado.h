// The file layer under the pool's connections: SQLite's own Unix layer, with
// the writes of a transaction to the write-ahead log gathered into one.
//
// SQLite writes each page of a commit to the log in two calls (the frame's
// 24-byte header, then the page), so an invoice's commit of some fifty pages
// took a hundred system calls on the writer's path. Here the appends of a
// transaction wait in memory and go to the file in one write when the commit
// frame is complete — inside SQLite's write of that frame, so a failure is
// that write's failure and the commit fails as it did before — and before
// anything else touches the log (a read, a sync, a truncation, a size, a
// close). SQLite makes a commit visible to other connections only after that
// write returns, so no reader ever looks for a page that is not in the file;
// and the durability is unchanged: at synchronous=NORMAL the log was never
// synced at commit (the orchestrator's journal is), and a sync still finds
// everything written. What waits is whole frames from a frame's header on;
// a write that neither continues it nor starts a frame (SQLite writing a
// page again into a frame of the same transaction, or the frames' checksums
// after that) goes through at once, after what waits, and so does every
// write while the log's page size is unknown.
// Every other file (the database itself, its shared memory, journals,
// temporary files) is SQLite's Unix file untouched.
#pragma once

namespace kovra::db::detail {

// The name of the layer, registered on first use (not as the process
// default: only the connections that name it use it). Null when SQLite has
// no Unix layer to wrap.
const char* vfsWalAgrupado();

}  // namespace kovra::db::detail
