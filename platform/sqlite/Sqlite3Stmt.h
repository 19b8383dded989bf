#pragma once

#include "platform/sqlite/Sqlite3FileError.h"

#include <QHash>
#include <QString>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;
class Sqlite3Sql;

// One prepared statement with its parameters bound. Not copyable: cursors share it
// through a shared pointer, so it is finalized exactly once, by its last owner.
class Sqlite3Stmt {
public:
    // Where the values come from: the Sqlite3Sql (bound when made, every parameter), or
    // bind() calls before each run.
    enum class Values { FromSql, BoundLater };
    // Prepares and binds; throws std::runtime_error naming the SQL and SQLite's message,
    // or, for a damaged file and the bounds of Sqlite3DB::guardOutsideFile, naming the
    // file as `file` describes it (Sqlite3FileError.h).
    Sqlite3Stmt(sqlite3* db, const Sqlite3FileName& file, const Sqlite3Sql& sql, Values values = Values::FromSql);
    ~Sqlite3Stmt();
    Sqlite3Stmt(const Sqlite3Stmt&) = delete;
    Sqlite3Stmt& operator=(const Sqlite3Stmt&) = delete;

    // Resets the statement and binds the values of `sql`, whose text must be this
    // statement's: a statement prepared once serves many rows. Throws as the constructor.
    void rebind(const Sqlite3Sql& sql);
    // Binds one value to parameter `index` (from 1) as rebind binds it; throws as it.
    void bind(int index, const QVariant& value);
    // Back to the start without a row current; the bound values stay.
    void reset();

    // Steps once: true when a row is current, false when done; throws on an error.
    bool step();
    // Steps to the end without reading; throws on an error.
    void run();

    // Index of the column of that name, matched without regard to letter case; -1 when
    // the result has no such column.
    int columnIndex(const QString& name) const;
    int columnCount() const;
    QString columnName(int index) const;

    sqlite3_stmt* handle() const { return m_stmt; }
    sqlite3* db() const { return m_db; }
    const Sqlite3FileName& file() const { return m_file; }
    const QString& sql() const { return m_sql; }

private:
    [[noreturn]] void fail(const char* operation, int rc) const;
    void bindAll(const Sqlite3Sql& sql);

    sqlite3* m_db;
    Sqlite3FileName m_file;
    sqlite3_stmt* m_stmt = nullptr;
    QString m_sql;
    QHash<QString, int> m_columns;       // exact names
    QHash<QString, int> m_columnsLower;  // lower-cased names
};
