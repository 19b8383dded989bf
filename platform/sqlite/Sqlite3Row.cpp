#include "platform/sqlite/Sqlite3Row.h"

#include "platform/sqlite/Sqlite3Sql.h"

namespace {

QString quoteName(const QString& name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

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
    QStringList names;
    QStringList marks;
    QVector<QVariant> values;
    for (const QString& column : m_order) {
        if (excluded.contains(column))
            continue;
        names << quoteName(column);
        marks << QStringLiteral("?");
        values << m_values.value(column);
    }
    Sqlite3Sql sql(names.isEmpty()
                       ? QStringLiteral("insert into %1 default values").arg(table)
                       : QStringLiteral("insert into %1 (%2) values (%3)")
                             .arg(table, names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
    for (const QVariant& value : values)
        sql.addValueParam(value);
    return sql;
}
