// A file layer under SQLite that gathers what a connection writes to its write-ahead log into
// few large writes. SQLite writes each log frame in two calls (its header, then the page), so
// a commit of a thousand pages costs two thousand system calls; here the frames of a commit
// reach the log in writes of up to 64 KiB, always before the log is synced, read, resized or
// closed and before the commit is published to other connections. The bytes written, their
// order with respect to every sync, and so what survives a crash are those of SQLite's own
// layer. Every other file, and every other call of a file, passes straight to the VFS that is
// the default when the file is opened (vfs_layer.h).
#pragma once

namespace hollyfern::sql {

// The name to open a connection with (sqlite3_open_v2's VFS argument); registered with
// SQLite on the first call, never as the default.
const char* gathered_log_vfs();

}  // namespace hollyfern::sql
