#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

class Sqlite3Sql;

// One row as column name -> value, in the order the columns were first set.
class Sqlite3Row {
public:
    Sqlite3Row() = default;

    // The value of a column; a column not yet present is added as NULL.
    QVariant& operator[](const QString& column);
    // The value of a column, or an invalid QVariant when the row lacks it.
    QVariant val(const QString& column) const;

    bool contains(const QString& column) const { return m_values.contains(column); }
    const QStringList& columns() const { return m_order; }

    // An insert of this row into `table` with every column except those in `excluded`;
    // the table name is used as given, column names are quoted, values bound as parameters.
    Sqlite3Sql insertSql(const QString& table, const QSet<QString>& excluded) const;

private:
    QStringList m_order;
    QHash<QString, QVariant> m_values;
};
