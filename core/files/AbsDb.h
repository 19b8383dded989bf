#pragma once

#include "platform/sqlite/Sqlite3DB.h"

#include <QList>
#include <QSet>
#include <QString>

// Base of every database class that owns its file. Nothing is opened in the
// constructor: each operation first calls openCheck(), which the subclass implements to
// open, create or upgrade its file once.
class AbsDb : public Sqlite3DB {
public:
    AbsDb() = default;
    ~AbsDb() override = default;

    // Returns at once when open; otherwise opens the database or throws.
    virtual void openCheck() = 0;

    // A write batch: beginEdit(), any writes, then endEdit(true) to commit or
    // endEdit(false) to roll back. There is no nesting; endEdit without a batch does
    // nothing and does not open the database.
    void beginEdit();
    void endEdit(bool commit);
    bool inEdit = false;

    // Every row of `table` (the name is used as given).
    QList<Sqlite3Row> tableRows(const QString& table);
    // Inserts `row` into `table` without the columns in `excluded`; the new rowid.
    long long insertSqlRow(const Sqlite3Row& row, const QString& table, const QSet<QString>& excluded);
};
