#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

// The columns that a writer may give the new rows of one table, fixed once (at most
// 64), each known by its position in this list.
class Sqlite3InsertColumns {
public:
    Sqlite3InsertColumns(QString table, QStringList columns);

    const QString& table() const { return m_table; }
    int count() const { return m_columns.size(); }
    const QString& name(int column) const { return m_columns.at(column); }
    // Unique among every column list of the process: with a set of columns, it names
    // one insert statement.
    quint64 id() const { return m_id; }
    // The insert of the columns whose bits are set in `set`, each value a "?" mark in
    // column order; without a column, "default values".
    QString insertSql(quint64 set) const;

private:
    QString m_table;
    QStringList m_columns;
    quint64 m_id;
};

// One new row of a table whose columns an Sqlite3InsertColumns names, its values set by
// column position. A column left unset is not written, so the table's default applies.
// The values bind as Sqlite3Sql binds them (an empty byte array as a zero-length blob,
// any text as text).
class Sqlite3InsertRow {
public:
    explicit Sqlite3InsertRow(const Sqlite3InsertColumns& columns);

    // The value of column `column`, which is then part of the insert.
    QVariant& operator[](int column);

    const Sqlite3InsertColumns& columns() const { return m_columns; }
    quint64 set() const { return m_set; }
    const QVector<QVariant>& values() const { return m_values; }

private:
    const Sqlite3InsertColumns& m_columns;
    QVector<QVariant> m_values;
    quint64 m_set = 0;
};
