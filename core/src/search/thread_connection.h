// The read connection a search worker thread keeps between its searches, so that a search
// opens no catalog, parses no schema and finds the pages it read last time still mapped.
// Never shared between threads; each search still brings its own transaction and progress
// handler, and takes the state lock as before.
#pragma once

#include "sqlite.h"
#include "store/context.h"

namespace hollyfern::search {

// The calling thread's connection to this store's catalog: read-only, the file mapped into
// memory. Opened on first use, and again when the store (its session) or the restore epoch
// has changed since, so that a restored catalog is never read through the replaced file.
// Call with the state lock held; the pointer is valid until the next call on this thread.
Result<sql::Connection*> thread_connection(const StoreContext& store);

// Closes the calling thread's connection, so that the next search opens a fresh one (after
// any failed search: a connection is never kept in a state nobody has examined).
void drop_thread_connection();

}  // namespace hollyfern::search
