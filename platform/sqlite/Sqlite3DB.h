#pragma once

#include "platform/sqlite/Sqlite3Cursor.h"
#include "platform/sqlite/Sqlite3Insert.h"
#include "platform/sqlite/Sqlite3Sql.h"
#include "platform/sqlite/Sqlite3Stmt.h"
#include "platform/sqlite/SqliteCol.h"

#include <QHash>
#include <QPair>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>
#include <QString>

struct sqlite3;

// One SQLite connection. Closed after construction; open while handle() is set. A
// connection may move between threads but is used by one thread at a time (SQLite locks
// nothing for it). Every connection reaches no file but the one it opened and that
// file's own -journal, -wal and -shm (Sqlite3ConfinedVfs.h), whatever a file or its
// journal names: an ATTACH, or the other journal of a change to several files that a
// rollback journal names (which SQLite would delete), is refused.
// Failures throw std::runtime_error whose text names the operation and SQLite's message.
class Sqlite3DB {
public:
    // SQLite's open flags as the callers pass them.
    enum OpenFlags { ReadOnly = 1, ReadWrite = 2, ReadWriteCreate = 6 };

    Sqlite3DB();
    virtual ~Sqlite3DB();
    Sqlite3DB(const Sqlite3DB&) = delete;
    Sqlite3DB& operator=(const Sqlite3DB&) = delete;

    // Opens `path` with SQLite open flags (1, 2 or 6); a connection already open is
    // closed first. On failure the object stays closed and the error is thrown.
    void openThrow(const QString& path, int flags);
    // Opens `path` read-only as a file that does not change while it is open (SQLite's
    // "immutable" URI parameter): nothing is locked, and no journal, -wal or -shm file
    // beside it is read or made. Only for a file that no one writes while it is read.
    // Errors name `shownAs` when given (the file that `path` reaches, such as a
    // descriptor's "/proc/self/fd/<n>", which SQLite opens as it is, its link unresolved).
    void openImmutableThrow(const QString& path, const QString& shownAs = QString());
    void close();
    // Attaches the database `path` as `schema` (ATTACH run by the program itself; an ATTACH
    // in any other statement is refused, see above). Its files are then reachable as the
    // connection's own. Throws as executeThrow.
    void attachThrow(const QString& path, const QString& schema);

    // For a file that came from outside (a device's or a backup's database, the Mac's
    // chat.db, an address book, copies of them), until the connection closes: no value
    // read or computed may be longer than maxValueBytes, and every statement, the
    // triggers it fires included, may run no more virtual-machine steps, and use no more
    // of its thread's processor time, than a base plus a multiple of the size of the
    // connection's files, the main one and every one attached (a second, and a quarter of
    // a second per MiB), from the first statement's prepare, which loads the schema, on.
    // A statement that breaks one stops with an error that names the file: `shownAs` when
    // given (the original of a private copy), else the path opened. From the first such
    // call on, SQLite as a whole (every connection of the program) holds no more than
    // maxHeapBytes of memory, so that a trigger of the file's own that makes many long
    // values at once fails for want of memory. The tables a reader reads are checked
    // apart, by requireStoredTablesThrow or hasStoredTableThrow. A log beside the file
    // whose result SQLite would take unchecked (sqlite3files::checkLogsThrow) is refused
    // here, before any statement: the connection is closed and the error thrown.
    void guardOutsideFile(const QString& shownAs = QString());
    // For a file from outside that the program writes (a backup's index): until the
    // connection closes, nothing of the file's own schema runs on its statements: no
    // trigger fires, no view is read and no foreign key acts on a change (a message
    // database, whose triggers are part of its format, keeps them). Throws when SQLite
    // cannot turn them off.
    void runNoSchemaCodeThrow();
    // How the errors of a damaged file and of the guard name the file to the user, and
    // what they tell the user to do (Sqlite3FileError.h); kept until it is set again,
    // across opening and closing. Unset (or empty): "The database" and the file as errors
    // name it.
    void describeFile(const Sqlite3FileName& shown) { m_described = shown; }
    // The file as those errors name it; the second form for `path` in place of the file
    // opened (a copy made to be read names its original).
    Sqlite3FileName shownFile() const { return shownFile(m_source); }
    Sqlite3FileName shownFile(const QString& path) const;
    // Above the largest value that a reader needs from such a file: a contact picture
    // (taken up to 16 MiB), a message's attributedBody or payload, a backup index's
    // file record; far below the hundreds of MiB a computed value can make.
    static constexpr int maxValueBytes = 32 * 1024 * 1024;
    // Eight such values; reading a million messages takes 5 MiB of it.
    static constexpr qint64 maxHeapBytes = 256 * 1024 * 1024;

    // Throws, naming the file and the table, unless each of `tables` is a stored table
    // of the main database: one whose rows are read as the file holds them. A view, a
    // virtual table and a table with a generated column compute their values each time
    // they are read, without bound; a column whose DEFAULT is longer than a few dozen
    // bytes hands it out for every row older than the column. Names are matched as SQLite matches them (case
    // aside); a table found stored is not looked at again until the connection closes.
    void requireStoredTablesThrow(const QStringList& tables);
    // False when the main database has nothing of that name; true for a stored table;
    // throws as requireStoredTablesThrow for anything else of that name.
    bool hasStoredTableThrow(const QString& table);

    sqlite3* handle() const { return m_db; }
    bool isOpen() const { return m_db != nullptr; }

    Sqlite3Cursor queryThrow(const Sqlite3Sql& sql);
    void executeThrow(const Sqlite3Sql& sql);

    // The same with a statement that is prepared on its first use and kept for the next
    // call with the same SQL text, for the statements that a batch runs for every row.
    // Only for texts that carry their values as bound parameters (the number of texts
    // kept is bounded all the same). close() releases them.
    void executeKeptThrow(const Sqlite3Sql& sql);
    // The first column of the first row as an integer; 0 without a row.
    long long scalarKeptThrow(const Sqlite3Sql& sql);
    // A query on a kept statement: the cursor shares it, and its next use resets it, so
    // that a cursor left before its last row holds the read only until then.
    Sqlite3Cursor queryKeptThrow(const Sqlite3Sql& sql);

    // Inserts `row` with the statement of its table and set of columns, prepared on its
    // first use and kept (the number kept is bounded); the new rowid. close() releases them.
    long long insertThrow(const Sqlite3InsertRow& row);

    // Runs a script of any number of statements: 0 on success, else SQLite's result code
    // with its message in `error`.
    int exec(const QString& sql, QString& error);

    // A transaction that cannot begin, or a rollback with none open, is logged and
    // otherwise ignored. A commit that fails throws: the caller must not take the batch
    // as saved, and the transaction stays open so that it can still be rolled back.
    void beginTran();
    void commitTran();
    void rollbackTran();

    long long lastInsertId() const;

    // The columns of a table by name; empty when there is no such table.
    QHash<QString, _SqliteCol> tbInfo(const QString& table);

private:
    struct WorkBudget;
    Sqlite3Stmt& kept(const Sqlite3Sql& sql) { return *keptShared(sql); }
    QSharedPointer<Sqlite3Stmt> keptShared(const Sqlite3Sql& sql);
    void openUri(const QString& path, const QByteArray& uri, int flags);
    // A new statement of the connection.
    QSharedPointer<Sqlite3Stmt> prepareThrow(const Sqlite3Sql& sql,
                                             Sqlite3Stmt::Values values = Sqlite3Stmt::Values::FromSql);

    sqlite3* m_db = nullptr;
    QString m_source;              // the file as errors name it
    Sqlite3FileName m_described;   // set by describeFile, else empty
    QSet<QString> m_storedTables;  // lower-cased names of the tables found stored
    QHash<QString, QSharedPointer<Sqlite3Stmt>> m_kept;
    QHash<QPair<quint64, quint64>, QSharedPointer<Sqlite3Stmt>> m_keptInserts;  // columns id, set
    QSharedPointer<WorkBudget> m_budget;
};
