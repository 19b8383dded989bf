#pragma once

#include "platform/sqlite/SqliteCol.h"
#include "recovery/SqliteFileRowData.h"

#include <QList>
#include <QStringList>

#include <vector>

class Sqlite3DB;

// One candidate layout of a carving pass: the columns of a table in the order the file
// stores them (column 0 the rowid alias, or a stand-in when the table has none), and
// where each of the names that the decoding reads stands among them. Carved rows come in
// stored order; named() gives them in the order of the names, so that the decoding reads
// a column by its name whatever the file's own column order.
class CarveLayout {
public:
    // A layout whose names are its own columns (named() changes nothing).
    CarveLayout(const QList<_SqliteCol>& columns);  // NOLINT: a plain layout converts
    CarveLayout(const QList<_SqliteCol>& columns, const QStringList& names);

    const QList<_SqliteCol>& columns() const { return m_columns; }
    int size() const { return m_columns.size(); }
    // The layout's first `count` columns (a record written before the later columns were
    // added), named as this one.
    CarveLayout prefix(int count) const;

    // The row's values by name: one value per name up to the last name whose column the
    // row holds (a row of fewer values than the layout lacks the later columns); a name
    // that the layout lacks, or that the row is too short for, reads as NULL.
    _SqliteFileRowData named(const _SqliteFileRowData& stored) const;

    // The position of `name` among the stored columns (case-insensitive), -1 if none.
    int indexOf(const QString& name) const;

private:
    QList<_SqliteCol> m_columns;
    QStringList m_names;
    std::vector<int> m_at;  // per name its stored position, -1 when the layout lacks it
    bool m_identity = true;
};

// The columns of `table` in stored order from the file's own schema (PRAGMA table_info),
// as the carver takes them: a single INTEGER PRIMARY KEY at position 0 is the rowid
// alias; a table without such a first column gets a stand-in column 0 ("rowid", no
// flags) before its own, and an alias elsewhere is carved as a plain nullable column.
// A DEFAULT NULL column is marked so. Empty when the table is missing or the schema
// cannot be read (nothing is thrown).
QList<_SqliteCol> storedColumns(Sqlite3DB& db, const QString& table);
