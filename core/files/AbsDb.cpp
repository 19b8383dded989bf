#include "core/files/AbsDb.h"

void AbsDb::beginEdit()
{
    openCheck();
    beginTran();
    inEdit = true;
}

void AbsDb::endEdit(bool commit)
{
    if (!inEdit)
        return;
    openCheck();
    if (commit)
        commitTran();
    else
        rollbackTran();
    inEdit = false;
}

QList<Sqlite3Row> AbsDb::tableRows(const QString& table)
{
    openCheck();
    Sqlite3Cursor cursor = queryThrow(Sqlite3Sql(QStringLiteral("select * from %1").arg(table)));
    QList<Sqlite3Row> rows;
    while (cursor.moveNext())
        rows.append(cursor.getRow());
    return rows;
}

long long AbsDb::insertSqlRow(const Sqlite3Row& row, const QString& table, const QSet<QString>& excluded)
{
    openCheck();
    // The text depends only on the columns, so one statement serves a whole batch.
    executeKeptThrow(row.insertSql(table, excluded));
    return lastInsertId();
}
