#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

// SQL text with the values bound to its "?" marks, in order.
class Sqlite3Sql {
public:
    Sqlite3Sql() = default;
    Sqlite3Sql(const char* sql);  // NOLINT(google-explicit-constructor): used as a literal
    Sqlite3Sql(const QString& sql);  // NOLINT(google-explicit-constructor)

    void appendSql(const QString& sql);
    void addTextParam(const QString& value);
    void addIntParam(int value);
    void addInt64Param(long long value);
    void addBlobParam(const QByteArray& value);
    // Binds a value of any of the types above, a double, or NULL for an invalid QVariant.
    void addValueParam(const QVariant& value);

    const QString& sql() const { return m_sql; }

    // A table or column name as an SQL identifier: in double quotes, inner ones doubled.
    static QString quotedName(const QString& name);
    static void appendQuotedName(QString& out, const QString& name);
    // "insert into <table> (<columns, quoted>) values (?, ...)", one "?" per column;
    // without columns, "insert into <table> default values". The table name is used as given.
    static QString insertText(const QString& table, const QStringList& columns);
    const QVector<QVariant>& params() const { return m_params; }

private:
    QString m_sql;
    QVector<QVariant> m_params;
};
