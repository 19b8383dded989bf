#pragma once

#include "platform/sqlite/Sqlite3FileError.h"

#include <QString>

namespace sqlite3files {

// Throws, naming the file as `file` describes it, when a log beside `dbPath` is one
// whose result SQLite would take unchecked. A rollback journal ("-journal") that SQLite
// would play back: it says the file held more bytes before the unfinished change than
// the file and the journal hold together (SQLite extends the file to that size, sparse,
// however large), or it names another journal of a change to several files (SQLite
// deletes that file, wherever it lies, once the change is undone). A write-ahead log
// ("-wal") whose commit says the file holds more pages than it and the log can hold:
// SQLite refuses to copy such a log into the file, but reads the file as that large, so
// that no bound on the pages a statement adds holds. A log that SQLite ignores (no such
// file, empty, not begun, an invalid page size) passes, as do the ordinary ones.
void checkLogsThrow(const QString& dbPath, const Sqlite3FileName& file);

}  // namespace sqlite3files
