#include "platform/sqlite/Sqlite3Cursor.h"

#include "platform/sqlite/Sqlite3Stmt.h"

#include <sqlite3.h>

#include <cstring>

Sqlite3Cursor::Sqlite3Cursor(QSharedPointer<Sqlite3Stmt> stmt, Sqlite3Sql sql)
    : m_stmt(std::move(stmt)), m_sql(std::move(sql)), m_onRow(new bool(false))
{
}

bool Sqlite3Cursor::moveNext()
{
    *m_onRow = m_stmt->step();
    return *m_onRow;
}

int Sqlite3Cursor::indexOf(const QString& column) const
{
    if (!*m_onRow)
        return -1;
    return m_stmt->columnIndex(column);
}

QString Sqlite3Cursor::getText(const QString& column) const
{
    return getText(indexOf(column));
}

int Sqlite3Cursor::getInt(const QString& column) const
{
    return getInt(indexOf(column));
}

long long Sqlite3Cursor::getInt64(const QString& column) const
{
    return getInt64(indexOf(column));
}

double Sqlite3Cursor::getDouble(const QString& column) const
{
    const int index = indexOf(column);
    return index < 0 ? 0.0 : sqlite3_column_double(m_stmt->handle(), index);
}

QByteArray Sqlite3Cursor::getBlob(const QString& column) const
{
    return getBlob(indexOf(column));
}

int Sqlite3Cursor::columnIndex(const QString& column) const
{
    return m_stmt->columnIndex(column);
}

int Sqlite3Cursor::getInt(int index) const
{
    if (!*m_onRow || index < 0 || index >= m_stmt->columnCount())
        return 0;
    return sqlite3_column_int(m_stmt->handle(), index);
}

QByteArray Sqlite3Cursor::getBlob(int index) const
{
    if (!*m_onRow || index < 0 || index >= m_stmt->columnCount())
        return QByteArray();
    sqlite3_stmt* stmt = m_stmt->handle();
    const void* data = sqlite3_column_blob(stmt, index);
    const int size = sqlite3_column_bytes(stmt, index);
    return data ? QByteArray(static_cast<const char*>(data), size) : QByteArray();
}

bool Sqlite3Cursor::isNull(const QString& column) const
{
    const int index = indexOf(column);
    return index < 0 || sqlite3_column_type(m_stmt->handle(), index) == SQLITE_NULL;
}

QString Sqlite3Cursor::getText(int index) const
{
    if (!*m_onRow || index < 0 || index >= m_stmt->columnCount())
        return QString();
    sqlite3_stmt* stmt = m_stmt->handle();
    const unsigned char* text = sqlite3_column_text(stmt, index);
    const int size = sqlite3_column_bytes(stmt, index);
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text), size) : QString();
}

QString Sqlite3Cursor::getText(int index, TextRepeat& recent) const
{
    if (!*m_onRow || index < 0 || index >= m_stmt->columnCount())
        return QString();
    sqlite3_stmt* stmt = m_stmt->handle();
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    if (!text)
        return QString();
    const int size = sqlite3_column_bytes(stmt, index);
    for (int i = 0; i < 4; ++i) {
        const QByteArray& known = recent.utf8[i];
        if (!known.isNull() && known.size() == size && memcmp(known.constData(), text, size_t(size)) == 0)
            return recent.text[i];
    }
    const int slot = recent.next;
    recent.next = (slot + 1) % 4;
    recent.utf8[slot] = QByteArray(text, size);
    recent.text[slot] = QString::fromUtf8(text, size);
    return recent.text[slot];
}

long long Sqlite3Cursor::getInt64(int index) const
{
    if (!*m_onRow || index < 0 || index >= m_stmt->columnCount())
        return 0;
    return sqlite3_column_int64(m_stmt->handle(), index);
}

QVariant Sqlite3Cursor::getValue(int index) const
{
    if (!*m_onRow || index < 0 || index >= m_stmt->columnCount())
        return QVariant();
    sqlite3_stmt* stmt = m_stmt->handle();
    switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(sqlite3_column_int64(stmt, index)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, index));
    case SQLITE_TEXT:
        return QVariant(getText(index));
    case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(stmt, index);
        const int size = sqlite3_column_bytes(stmt, index);
        return QVariant(data ? QByteArray(static_cast<const char*>(data), size) : QByteArray(""));
    }
    default:
        return QVariant();
    }
}

Sqlite3Row Sqlite3Cursor::getRow() const
{
    Sqlite3Row row;
    const int count = columnCount();
    for (int i = 0; i < count; ++i)
        row[columnName(i)] = getValue(i);
    return row;
}

int Sqlite3Cursor::count() const
{
    Sqlite3Stmt again(m_stmt->db(), m_stmt->file(), m_sql);
    int rows = 0;
    while (again.step())
        ++rows;
    return rows;
}

int Sqlite3Cursor::columnCount() const
{
    return m_stmt->columnCount();
}

QString Sqlite3Cursor::columnName(int index) const
{
    return m_stmt->columnName(index);
}
