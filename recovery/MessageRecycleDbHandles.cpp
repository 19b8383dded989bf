#include "recovery/MessageRecycleDb.h"

#include "core/records/MsgMessage.h"

namespace {

_MsgHandle handleFromRow(const Sqlite3Cursor& cursor, const char* rowidColumn)
{
    _MsgHandle handle;
    handle.rowid = cursor.getInt64(QLatin1String(rowidColumn));
    handle.id = cursor.getText(QStringLiteral("id"));
    handle.service = cursor.getText(QStringLiteral("service"));
    handle.uncanonicalized_id = cursor.getText(QStringLiteral("uncanonicalized_id"));
    return handle;
}

}  // namespace

long long MessageRecycleDb::findHandle(const _MsgHandle* handle)
{
    openCheck();
    Sqlite3Sql sql("select rowid from handle where id=? and service=?");
    sql.addTextParam(handle->id);
    sql.addTextParam(handle->service);
    Sqlite3Cursor cursor = queryThrow(sql);
    return cursor.moveNext() ? cursor.getInt64(QStringLiteral("rowid")) : 0;
}

long long MessageRecycleDb::insertHandle(const _MsgHandle* handle, long long srcRowId)
{
    openCheck();
    Sqlite3Row row;
    row["id"] = handle->id;
    row["country"] = handle->country;
    row["service"] = handle->service;
    row["uncanonicalized_id"] = handle->uncanonicalized_id;
    if (srcRowId > 0)
        row["src_rowid"] = qlonglong(srcRowId);
    return insertSqlRow(row, QStringLiteral("handle"), {});
}

void MessageRecycleDb::setHandleSrcRowId(const _MsgHandle* handle, long long srcRowId)
{
    openCheck();
    Sqlite3Sql sql("update handle set src_rowid=? where id=? and service=? and src_rowid is null");
    sql.addInt64Param(srcRowId);
    sql.addTextParam(handle->id);
    sql.addTextParam(handle->service);
    executeThrow(sql);
}

QList<_MsgHandle> MessageRecycleDb::handles()
{
    openCheck();
    QList<_MsgHandle> list;
    Sqlite3Cursor cursor = queryThrow(Sqlite3Sql("select * from handle"));
    while (cursor.moveNext())
        list.append(handleFromRow(cursor, "rowid"));
    return list;
}

_MsgHandle MessageRecycleDb::handleBySrcRowId(long long srcRowId)
{
    openCheck();
    Sqlite3Sql sql("select * from handle where src_rowid=?");
    sql.addInt64Param(srcRowId);
    Sqlite3Cursor cursor = queryThrow(sql);
    return cursor.moveNext() ? handleFromRow(cursor, "src_rowid") : _MsgHandle();
}

void MessageRecycleDb::updateMessageChat(const _MsgMessage* msg, const QString& chatIdentifier, const QString& handle)
{
    const long long rowid = findMessage(msg);
    if (!rowid)
        return;
    Sqlite3Sql sql("update message set chat_identifier=?, handle=? where rowid=?");
    sql.addTextParam(chatIdentifier);
    sql.addTextParam(handle);
    sql.addInt64Param(rowid);
    executeThrow(sql);
}
