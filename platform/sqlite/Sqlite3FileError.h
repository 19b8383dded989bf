#pragma once

#include <QString>

struct sqlite3;

// How the errors of a database name it to the user.
struct Sqlite3FileName {
    Sqlite3FileName() = default;
    Sqlite3FileName(const QString& described, const QString& remedy, const QString& path = QString())
        : described(described), remedy(remedy), path(path)
    {
    }

    // A phrase that begins a sentence and says where the file comes from: "The backup's
    // index Manifest.db".
    QString described;
    // What the user can do when the file cannot be read: a sentence, or empty.
    QString remedy;
    // The file itself, for the log; Sqlite3DB fills it in.
    QString path;
};

namespace sqlite3files {

// True for SQLite's results (extended or not) that say the file itself is damaged: not a
// database (NOTADB) or malformed (CORRUPT).
bool isDamaged(int rc);

// The words for SQLite's results that say a change to the file cannot be made or
// finished (it, or its folder, may only be read; a change left unfinished by a program
// that stopped cannot be undone on a file open for reading only; another program is
// finishing one): what is wrong, from "is" or "cannot" on. Empty for any other result.
QString unwritableProblem(int rc);

// Whether the file system that holds the file at `path` takes no file locks (a network
// share whose lock service is missing, for example): SQLite then reports every database
// there as locked by another program. Asked as SQLite asks, through the lock call of its
// default VFS, on a handle opened only for this question, so `path` must be a file of the
// caller's own that no connection has open: closing that handle drops every lock that
// this process holds on the file. False when the file cannot be opened. A file system
// found so is remembered for locksRefused.
bool locksUnsupported(const QString& path);

// The words for a file on such a file system, from "cannot" on, with what to do.
QString noLocksProblem();

// Whether `rc`, a result of the connection `db`, is a lock that the file system of its
// main database refused to take (SQLite reports it as busy or as a failed lock): a file
// system that locksUnsupported found to take no locks. The database's file is not opened
// for it.
bool locksRefused(sqlite3* db, int rc);

// The one place where a database that cannot be read becomes the text that the user
// reads: `file` named as described, `problem` (what is wrong, from "is" or "cannot" on)
// and the remedy. `report` (SQLite's message, its code, the statement) goes to the log
// only.
[[noreturn]] void throwUnreadable(const Sqlite3FileName& file, const QString& problem, const QString& report);

// The same for a damaged file.
[[noreturn]] void throwDamaged(const Sqlite3FileName& file, const QString& report);

}  // namespace sqlite3files
