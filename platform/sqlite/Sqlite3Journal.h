#pragma once

#include "platform/sqlite/Sqlite3FileError.h"

#include <QString>

namespace sqlite3files {

// Throws, naming the file as `file` describes it, when the rollback journal beside
// `dbPath` ("-journal") is one that SQLite would play back and whose result no one can
// check: it says the file held more bytes before the unfinished change than the file and
// the journal hold together (SQLite extends the file to that size, sparse, however
// large), or it names another journal of a change to several files (SQLite deletes that
// file, wherever it lies, once the change is undone). A journal that SQLite ignores (no
// such file, empty, not begun, an invalid page size) passes, as do the ordinary ones.
// A write-ahead log needs no such check: SQLite refuses a checkpoint that would make the
// file larger than it and the log hold.
void checkRollbackJournalThrow(const QString& dbPath, const Sqlite3FileName& file);

}  // namespace sqlite3files
