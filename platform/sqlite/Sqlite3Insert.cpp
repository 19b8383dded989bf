#include "platform/sqlite/Sqlite3Insert.h"

#include "platform/sqlite/Sqlite3Sql.h"

#include <atomic>
#include <stdexcept>

namespace {

std::atomic<quint64> g_nextColumnsId{1};

}  // namespace

Sqlite3InsertColumns::Sqlite3InsertColumns(QString table, QStringList columns)
    : m_table(std::move(table)), m_columns(std::move(columns)), m_id(g_nextColumnsId++)
{
    if (m_columns.size() > 64)
        throw std::logic_error("an insert names at most 64 columns");
}

QString Sqlite3InsertColumns::insertSql(quint64 set) const
{
    QStringList names;
    for (int i = 0; i < m_columns.size(); ++i) {
        if (set & (quint64(1) << i))
            names.append(m_columns.at(i));
    }
    return Sqlite3Sql::insertText(m_table, names);
}

Sqlite3InsertRow::Sqlite3InsertRow(const Sqlite3InsertColumns& columns)
    : m_columns(columns), m_values(columns.count())
{
}

QVariant& Sqlite3InsertRow::operator[](int column)
{
    m_set |= quint64(1) << column;
    return m_values[column];
}
