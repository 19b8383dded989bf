#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

class Sqlite3DB;
struct Sqlite3FileName;

// Opens a file that is only read (a copy of a device's file, the Mac's live chat.db, an
// address book) so that neither it nor any file beside it changes: the folder keeps
// exactly its files, with their bytes and times. The connection is guarded as a file
// from outside (Sqlite3DB::guardOutsideFile), and its errors name `path`. A file without a -wal or -journal
// beside it is opened as immutable, so that SQLite makes no -wal or -shm for it. A file
// with one is copied, with its log, into a private temporary folder, and the copy is read
// with its log applied; the copy is gone from the folder once the connection is open.
// The file and its logs are taken only as regular files (no link followed, no named
// pipe or device waited on; anything else is refused in words), a log up to the file's
// size and a bound besides, and a copy holds no more than they hold on disk.
// SQLite reads the very file that was checked (through its open descriptor), not what its
// name leads to by then. Any failure throws, with the connection closed. Errors name
// `shown` in place of `path` when given (the file that a path through an open folder
// reaches).
void openUntouchedThrow(Sqlite3DB& db, const QString& path, const QString& shown = QString());

namespace detail {
// Test hook: `step` runs between the check of a file without logs and its opening (empty:
// nothing runs).
void setUntouchedOpenStepForTest(std::function<void()> step);
}  // namespace detail

// The suffixes of the logs that SQLite may play over a database: "-wal", "-journal".
const QStringList& logSuffixes();
// The logs beside the database `path`: "-wal", "-journal", either or none. Throws, in
// words (naming `shown` in place of `path` when given), when an entry of such a name is
// not a regular file (a link, a named pipe, a device, a folder).
QStringList logsBeside(const QString& path, const QString& shown = QString());
// Copies `path`, with its logs, to `copy` (which must not exist yet) and applies them
// there as a file from outside (a hot rollback journal is rolled back within the bounds
// of Sqlite3DB::guardOutsideFile, a -wal checkpointed), leaving the copy in rollback
// journal mode with no log beside it. The file and its logs are taken and copied as
// openUntouchedThrow says. Errors name `path` as `shown` describes it (by shown.path,
// when given: the file that a path through an open folder reaches). The
// copy's connection, as every Sqlite3DB, reaches no file but the copy and its own logs,
// so that whatever a log names outside stays as it was; `path` and its logs are only
// read. A connection opened on `copy` afterwards (Sqlite3DB::openThrow, then
// guardOutsideFile naming the original) is the way to read or settle a file from outside
// without acting on it in place.
void copyApplyingLogThrow(const QString& path, const QString& copy, const Sqlite3FileName& shown);

// openUntouchedThrow, then `prepare` runs on the new connection, and `tableSqls` is
// filled with every real table's CREATE text by name. On any failure the connection is
// closed again and the map emptied, so that the next attempt starts afresh, and the
// exception passes on.
void openSourceReadOnly(Sqlite3DB& db, const QString& path, QHash<QString, QString>& tableSqls,
                        const std::function<void()>& prepare = {});
