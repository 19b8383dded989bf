#include "device/MergeSourceRows.h"

#include "stores/IOS6MessageDb.h"

#include <sqlite3.h>

#include <stdexcept>

namespace {

const QString kSchema = QStringLiteral("merge_source");

// The spelling of `column` among `columns`, matched without regard to case; empty when
// it is not there.
QString columnOf(const QStringList& columns, const QString& column)
{
    for (const QString& name : columns)
        if (name.compare(column, Qt::CaseInsensitive) == 0)
            return name;
    return QString();
}

// The name of the rowid of `table` that no other column hides (a column declared
// INTEGER PRIMARY KEY is the rowid itself).
QString rowidOf(IOS6MessageDb& db, const QString& table)
{
    const QHash<QString, _SqliteCol> declared = db.tbInfo(table);  // the copy's table: the same layout
    for (const QString& name : {QStringLiteral("rowid"), QStringLiteral("_rowid_"), QStringLiteral("oid")}) {
        const QString column = columnOf(declared.keys(), name);
        if (column.isEmpty())
            return name;
        if (declared.value(column).primaryKey)
            return Sqlite3Sql::quotedName(column);
    }
    throw std::runtime_error(
        QStringLiteral("The rows of the table %1 have no number to be copied by.").arg(table).toStdString());
}

}  // namespace

void MergeSourceRows::attach(IOS6MessageDb& db, const QString& path)
{
    db.attachThrow(path, kSchema);
}

QString MergeSourceRows::source(const QString& table)
{
    return kSchema + QLatin1Char('.') + Sqlite3Sql::quotedName(table);
}

MergeSourceRows::MergeSourceRows(IOS6MessageDb& db, const QString& table, const QString& leftOut,
                                 const QString& cleared)
    : db(db)
    , from(source(table))
    , rowid(rowidOf(db, table))
{
    {
        Sqlite3Cursor names = db.queryThrow(Sqlite3Sql(QStringLiteral("select * from %1 limit 0").arg(from)));
        for (int i = 0; i < names.columnCount(); ++i)
            columns << names.columnName(i);
    }
    QStringList into, values;
    for (const QString& column : columns) {
        if (column.compare(leftOut, Qt::CaseInsensitive) == 0)
            continue;
        into << Sqlite3Sql::quotedName(column);
        const bool isCleared = column.compare(cleared, Qt::CaseInsensitive) == 0;
        values << (isCleared ? QStringLiteral("NULL") : Sqlite3Sql::quotedName(column));
    }
    insert = Sqlite3Sql(QStringLiteral("insert into main.%1 (%2) select %3 from %4 where %5=?")
                            .arg(Sqlite3Sql::quotedName(table), into.join(QLatin1Char(',')),
                                 values.join(QLatin1Char(',')), from, rowid));
}

QString MergeSourceRows::term(const QString& column) const
{
    const QString name = columnOf(columns, column);
    return name.isEmpty() ? QStringLiteral("NULL") : Sqlite3Sql::quotedName(name);
}

Sqlite3Cursor MergeSourceRows::query(const QStringList& terms) const
{
    const QString selected = (QStringList(rowid) + terms).join(QLatin1Char(','));
    return db.queryThrow(Sqlite3Sql(QStringLiteral("select %1 from %2 order by %3").arg(selected, from, rowid)));
}

qint64 MergeSourceRows::copy(qint64 source)
{
    Sqlite3Sql sql = insert;
    sql.addInt64Param(source);
    db.executeKeptThrow(sql);
    if (sqlite3_changes(db.handle()) != 1)
        throw std::runtime_error(
            QStringLiteral("The row %1 of %2 could not be copied.").arg(source).arg(from).toStdString());
    return db.lastInsertId();
}
