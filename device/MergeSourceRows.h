#pragma once

#include "platform/sqlite/Sqlite3Cursor.h"
#include "platform/sqlite/Sqlite3Sql.h"

#include <QString>
#include <QStringList>

class IOS6MessageDb;

// The rows of one table of a device's file, attached to the connection of its working
// copy, copied one at a time into the same table of the copy: the values go over as
// SQLite holds them, through one statement prepared for all the rows.
class MergeSourceRows {
public:
    // Attaches the device's file at `path` to the copy's connection (outside a transaction).
    static void attach(IOS6MessageDb& db, const QString& path);
    // The device's `table` as the copy's connection names it.
    static QString source(const QString& table);

    // `leftOut`: a column that the copy numbers anew; `cleared`: one that it sets to NULL.
    // Both are matched without regard to case.
    MergeSourceRows(IOS6MessageDb& db, const QString& table, const QString& leftOut = QString(),
                    const QString& cleared = QString());

    // The column named `column` without regard to case, as a term of a select; NULL when
    // the table has no such column.
    QString term(const QString& column) const;
    // The rows in rowid order (the order in which a plain select of the table reads them):
    // the rowid, then `terms`.
    Sqlite3Cursor query(const QStringList& terms = {}) const;
    // Copies the row numbered `source`; its rowid in the copy.
    qint64 copy(qint64 source);

private:
    IOS6MessageDb& db;
    QString from;
    QStringList columns;  // as a plain select of the table names them
    QString rowid;
    Sqlite3Sql insert;
};
