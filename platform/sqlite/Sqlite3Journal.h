#pragma once

#include "platform/sqlite/Sqlite3FileError.h"

#include <QString>

namespace sqlite3files {

// Throws, naming the file as `file` describes it, when a log beside `dbPath` is one
// whose result SQLite would take unchecked. A rollback journal ("-journal") that SQLite
// would play back (its first byte is not 0): it names another journal of a change to
// several files (SQLite reads that name from the end of any such journal, whatever its
// header says, and deletes that file, wherever it lies, once the change is undone), or
// it says the file held more bytes before the unfinished change than the file and the
// journal hold together (SQLite extends the file to that size, sparse, however large;
// a page size of 0 in the header is read as SQLite reads it, as the database's own).
// A write-ahead log ("-wal") whose commit says the file holds more pages than it and the
// log can hold: SQLite refuses to copy such a log into the file, but reads the file as
// that large, so that no bound on the pages a statement adds holds. A log that SQLite
// ignores (no such file, empty, not begun, an invalid page size and no other journal
// named) passes, as do the ordinary ones. The connections of Sqlite3DB reach no other
// file in any case (Sqlite3ConfinedVfs.h): this check says so to the user in words.
// A log that is not a regular file (a link, a named pipe, a device, a folder) is
// refused too, without waiting on it.
void checkLogsThrow(const QString& dbPath, const Sqlite3FileName& file);

}  // namespace sqlite3files
