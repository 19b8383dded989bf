#include "recovery/CarveLayout.h"

#include "platform/sqlite/Sqlite3DB.h"

#include <QtDebug>

CarveLayout::CarveLayout(const QList<_SqliteCol>& columns) : m_columns(columns) {}

CarveLayout::CarveLayout(const QList<_SqliteCol>& columns, const QStringList& names)
    : m_columns(columns), m_names(names), m_identity(false)
{
    m_at.reserve(size_t(names.size()));
    for (const QString& name : names)
        m_at.push_back(indexOf(name));
    // Stored columns that are the names' first ones in order give rows as they are.
    m_identity = columns.size() <= names.size();
    for (int i = 0; i < columns.size() && m_identity; ++i)
        m_identity = m_at[size_t(i)] == i;
}

CarveLayout CarveLayout::prefix(int count) const
{
    const QList<_SqliteCol> columns = m_columns.mid(0, count);
    return m_identity ? CarveLayout(columns) : CarveLayout(columns, m_names);
}

int CarveLayout::indexOf(const QString& name) const
{
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

_SqliteFileRowData CarveLayout::named(const _SqliteFileRowData& stored) const
{
    if (m_identity)
        return stored;
    _SqliteFileRowData row;
    row.rowid = stored.rowid;
    const int have = stored.values.size();
    int last = -1;
    for (size_t i = 0; i < m_at.size(); ++i)
        if (m_at[i] >= 0 && m_at[i] < have)
            last = int(i);
    row.values.reserve(last + 1);
    for (int i = 0; i <= last; ++i) {
        const int at = m_at[size_t(i)];
        row.values.append(at >= 0 && at < have ? stored.values[at] : QVariant());
    }
    return row;
}

QList<_SqliteCol> storedColumns(Sqlite3DB& db, const QString& table)
{
    QList<_SqliteCol> columns;
    int keyColumns = 0;
    try {
        Sqlite3Cursor cursor =
            db.queryThrow(Sqlite3Sql(QStringLiteral("PRAGMA table_info(%1)").arg(Sqlite3Sql::quotedName(table))));
        while (cursor.moveNext()) {
            const bool hasDefault = !cursor.isNull("dflt_value");
            _SqliteCol column(cursor.getText("name"), cursor.getText("type"), cursor.getInt("notnull") != 0,
                              hasDefault, cursor.getInt("pk") > 0);
            column.defaultNull =
                hasDefault && cursor.getText("dflt_value").trimmed().compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0;
            keyColumns += column.primaryKey;
            columns.append(column);
        }
    } catch (const std::exception& e) {
        qWarning("table_info of %s failed: %s", qPrintable(table), e.what());
        return {};
    }
    // Only a single-column primary key declared exactly INTEGER aliases the rowid.
    for (_SqliteCol& column : columns)
        column.primaryKey = column.primaryKey && keyColumns == 1 &&
                            column.type.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
    if (!columns.isEmpty() && !columns.first().primaryKey) {
        for (_SqliteCol& column : columns)
            column.primaryKey = false;
        columns.prepend(_SqliteCol(QStringLiteral("rowid"), QStringLiteral("INTEGER"), false, false, false));
    }
    return columns;
}
