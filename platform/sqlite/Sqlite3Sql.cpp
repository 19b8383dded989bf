#include "platform/sqlite/Sqlite3Sql.h"

Sqlite3Sql::Sqlite3Sql(const char* sql) : m_sql(QString::fromUtf8(sql)) {}

Sqlite3Sql::Sqlite3Sql(const QString& sql) : m_sql(sql) {}

void Sqlite3Sql::appendSql(const QString& sql) { m_sql += sql; }

void Sqlite3Sql::addTextParam(const QString& value)
{
    // A null QString is bound as empty text, not as NULL: callers pass texts read from
    // records, where "no text" and "empty text" are the same thing.
    m_params.append(QVariant(value.isNull() ? QString(QLatin1String("")) : value));
}

void Sqlite3Sql::addIntParam(int value) { m_params.append(QVariant(value)); }

void Sqlite3Sql::addInt64Param(long long value) { m_params.append(QVariant(static_cast<qlonglong>(value))); }

void Sqlite3Sql::addBlobParam(const QByteArray& value) { m_params.append(QVariant(value)); }

void Sqlite3Sql::addValueParam(const QVariant& value) { m_params.append(value); }

QString Sqlite3Sql::quotedName(const QString& name)
{
    QString out;
    appendQuotedName(out, name);
    return out;
}

void Sqlite3Sql::appendQuotedName(QString& out, const QString& name)
{
    out += QLatin1Char('"');
    if (name.contains(QLatin1Char('"')))
        out += QString(name).replace(QLatin1Char('"'), QLatin1String("\"\""));
    else
        out += name;
    out += QLatin1Char('"');
}

QString Sqlite3Sql::insertText(const QString& table, const QStringList& columns)
{
    QString text;
    text.reserve(32 + table.size() + columns.size() * 24);
    text += QLatin1String("insert into ");
    text += table;
    if (columns.isEmpty())
        return text + QLatin1String(" default values");
    for (int i = 0; i < columns.size(); ++i) {
        text += i == 0 ? QLatin1String(" (") : QLatin1String(",");
        appendQuotedName(text, columns.at(i));
    }
    text += QLatin1String(") values (?");
    for (int i = 1; i < columns.size(); ++i)
        text += QLatin1String(",?");
    text += QLatin1Char(')');
    return text;
}
