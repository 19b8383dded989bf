#pragma once

#include "platform/sqlite/Sqlite3Row.h"
#include "platform/sqlite/Sqlite3Sql.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>

class Sqlite3Stmt;

// A forward cursor over the rows of a query. Copies share one prepared statement and
// its position. Getters by name match without regard to letter case; a column that the
// result lacks, or NULL, gives 0, an empty text or an empty byte array.
class Sqlite3Cursor {
public:
    Sqlite3Cursor(QSharedPointer<Sqlite3Stmt> stmt, Sqlite3Sql sql);

    // Steps to the next row: true while a row is current. Call before the first row.
    bool moveNext();

    QString getText(const QString& column) const;
    int getInt(const QString& column) const;
    long long getInt64(const QString& column) const;
    double getDouble(const QString& column) const;
    QByteArray getBlob(const QString& column) const;
    bool isNull(const QString& column) const;

    // By position, for readers that resolve their columns once per query with
    // columnIndex(); an index out of range gives 0, an empty text or byte array.
    int columnIndex(const QString& column) const;  // as the getters match names; -1 when absent
    QString getText(int index) const;
    // The last few texts read through a TextRepeat, in the bytes SQLite gave and as read.
    struct TextRepeat {
        QByteArray utf8[4];
        QString text[4];
        int next = 0;  // the entry that the next new text replaces
    };
    // getText(index), but when the bytes are those of a text that `recent` holds, that
    // text is given again (shared, nothing allocated); otherwise the text read replaces
    // the oldest one there. For columns whose few values repeat from row to row.
    QString getText(int index, TextRepeat& recent) const;
    int getInt(int index) const;
    long long getInt64(int index) const;
    QByteArray getBlob(int index) const;
    QVariant getValue(int index) const;

    // The current row, every column by name.
    Sqlite3Row getRow() const;
    // The number of rows of the whole result (runs the query again; the position of
    // this cursor is unchanged).
    int count() const;

    int columnCount() const;
    QString columnName(int index) const;

private:
    int indexOf(const QString& column) const;

    QSharedPointer<Sqlite3Stmt> m_stmt;
    Sqlite3Sql m_sql;
    QSharedPointer<bool> m_onRow;  // shared by copies, like the statement's position
};
