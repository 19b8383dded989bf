#include "platform/sqlite/Sqlite3Row.h"

#include "platform/sqlite/Sqlite3Sql.h"

QVariant& Sqlite3Row::operator[](const QString& column)
{
    auto it = m_values.find(column);
    if (it == m_values.end()) {
        m_order.append(column);
        it = m_values.insert(column, QVariant());
    }
    return it.value();
}

QVariant Sqlite3Row::val(const QString& column) const
{
    return m_values.value(column);
}

Sqlite3Sql Sqlite3Row::insertSql(const QString& table, const QSet<QString>& excluded) const
{
    QStringList columns;
    columns.reserve(m_order.size());
    for (const QString& column : m_order) {
        if (!excluded.contains(column))
            columns.append(column);
    }
    Sqlite3Sql sql(Sqlite3Sql::insertText(table, columns));
    for (const QString& column : qAsConst(columns))
        sql.addValueParam(m_values.value(column));
    return sql;
}
