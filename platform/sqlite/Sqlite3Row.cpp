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
    // Built in one pass: a batch builds this text for every row it inserts.
    QString text;
    text.reserve(32 + table.size() + m_order.size() * 24);
    text += QLatin1String("insert into ");
    text += table;
    int count = 0;
    for (const QString& column : m_order) {
        if (excluded.contains(column))
            continue;
        text += count++ == 0 ? QLatin1String(" (") : QLatin1String(",");
        Sqlite3Sql::appendQuotedName(text, column);
    }
    if (count == 0)
        return Sqlite3Sql(text + QLatin1String(" default values"));
    text += QLatin1String(") values (?");
    for (int i = 1; i < count; ++i)
        text += QLatin1String(",?");
    text += QLatin1Char(')');
    Sqlite3Sql sql(text);
    for (const QString& column : m_order) {
        if (!excluded.contains(column))
            sql.addValueParam(m_values.value(column));
    }
    return sql;
}
