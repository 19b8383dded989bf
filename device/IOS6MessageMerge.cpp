#include "device/IOS6MessageMerge.h"

#include "device/MergeSourceRows.h"

#include "core/files/DataFolder.h"
#include "core/files/TemporaryName.h"
#include "core/records/MsgChat.h"
#include "core/records/MsgMessage.h"
#include "core/records/MsgSort.h"
#include "platform/sqlite/Sqlite3Cursor.h"
#include "platform/sqlite/Sqlite3Sql.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <stdexcept>
#include <vector>

namespace {

// Conversations at or below this rowid are placeholders for an unknown conversation.
constexpr qint64 kUnknownChatRowid = -2047483647;

// A message row of the device's file: what the merge order and its links need of it.
struct DeviceMessage {
    qint64 rowid = 0;      // SQLite's
    qint64 sortRowId = 0;  // the value of its column "rowid", 0 without one
    QString guid;
    qint64 date = 0;  // as stored
};

// Copies the database at `src` into a new file `dst` through SQLite, so that what a
// write-ahead log beside `src` holds is part of the copy and no journal of it is copied.
// The device's file is guarded as one from outside: a journal beside it that would be
// played back unchecked is refused. Why a copy failed goes to `error`.
bool copyDatabase(const QString& src, const QString& dst, QString& error)
{
    try {
        Sqlite3DB from, to;
        from.openThrow(src, Sqlite3DB::ReadWrite);
        from.guardOutsideFile();
        to.openThrow(dst, Sqlite3DB::ReadWriteCreate);
        g_makeFilePrivate(dst);
        sqlite3_backup* backup = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
        if (!backup)
            return false;
        const int stepped = sqlite3_backup_step(backup, -1);
        return sqlite3_backup_finish(backup) == SQLITE_OK && stepped == SQLITE_DONE;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        return false;
    }
}

}  // namespace

bool compareInsertDataLess(const _MsgInsertData& a, const _MsgInsertData& b)
{
    const qint32 d = qint32(quint32(a.date) - quint32(b.date));  // wraps around, as 32-bit dates do
    if (a.sortRowId > 0 && b.sortRowId > 0 && !a.marker && !b.marker && d >= -120 && d <= 120) {
        const qint64 rowids = a.sortRowId - b.sortRowId;  // both positive: no overflow
        if (rowids >= -20 && rowids <= 20)
            return rowids != 0 ? rowids < 0 : a.existing;
    }
    return d != 0 ? d < 0 : a.existing;
}

IOS6MessageMerge::IOS6MessageMerge(const _CountryInfo& country, const QList<_MsgMessage*>& messages,
                                   IOS6MessageDb* target)
    : country(country)
    , messages(messages)
    , target(target)
{
}

bool IOS6MessageMerge::makeCopy()
{
    const QString src = target->iosDbPath;
    // A temporary's name: what a run that did not unwind (a kill) leaves goes with the
    // sweep of the cache at its next reading.
    copyPath = QFileInfo(src).dir().filePath(QFile::decodeName(g_newTemporaryName()));
    target->close();
    copyError.clear();
    copyHold = FileHold::create(copyPath);
    if (!copyHold.held()) {
        copyError = copyHold.error();
        return false;
    }
    if (copyDatabase(src, copyPath, copyError))
        return true;
    discard();
    return false;
}

void IOS6MessageMerge::mergeThrow(const std::function<bool()>& cancelled, const std::function<void(int)>& progress)
{
    this->cancelled = cancelled;
    this->progress = progress;
    IOS6MessageDb db(target->dir, country, false);
    try {
        db.setIOSDbPath(copyPath);
        db.openCheck();
        merge(db);
        db.close();
    } catch (...) {
        db.close();  // an open transaction is not committed
        discard();
        throw;
    }
}

void IOS6MessageMerge::discard()
{
    QFile::remove(copyPath);
    copyHold.release();
}

void IOS6MessageMerge::merge(IOS6MessageDb& db)
{
    // The copy is a scratch file, deleted on any failure: it is emptied in one transaction
    // and written without waiting for the disk after each commit.
    db.executeThrow(Sqlite3Sql("PRAGMA synchronous=OFF"));
    db.beginEdit();
    for (const char* sql :
         {"delete from attachment", "delete from chat", "delete from handle", "delete from message",
          "delete from message_attachment_join", "delete from chat_message_join", "delete from chat_handle_join",
          "update sqlite_sequence set seq=0 where name in ('handle', 'chat', 'message', 'attachment')"})
        db.executeThrow(Sqlite3Sql(sql));
    db.endEdit(true);
    db.executeThrow(Sqlite3Sql("vacuum"));

    // The device's file is opened as a store (which empties its sync tables) and read
    // through the copy's own connection.
    target->openCheck();
    MergeSourceRows::attach(db, target->iosDbPath);

    db.beginEdit();
    // Chats keep their rowids, without their properties; handles and attachments keep theirs.
    for (const QString table : {"chat", "handle", "chat_handle_join", "attachment"}) {
        MergeSourceRows copied(db, table, QString(),
                               table == QLatin1String("chat") ? QStringLiteral("properties") : QString());
        for (Sqlite3Cursor rows = copied.query(); rows.moveNext();)
            copied.copy(rows.getInt64(0));
    }

    QHash<QString, QList<qint64>> attachmentsOf, chatsOf;
    {
        Sqlite3Cursor cursor = db.queryThrow(
            QStringLiteral("select ma.*, m.guid from %1 as ma inner join %2 as m on ma.message_id=m.rowid")
                .arg(MergeSourceRows::source(QStringLiteral("message_attachment_join")),
                     MergeSourceRows::source(QStringLiteral("message"))));
        while (cursor.moveNext())
            attachmentsOf[cursor.getText(QStringLiteral("guid"))].append(cursor.getInt64(QStringLiteral("attachment_id")));
    }
    {
        Sqlite3Cursor cursor = db.queryThrow(
            QStringLiteral("select cm.*, m.guid from %1 as cm inner join %2 as m on cm.message_id=m.rowid")
                .arg(MergeSourceRows::source(QStringLiteral("chat_message_join")),
                     MergeSourceRows::source(QStringLiteral("message"))));
        while (cursor.moveNext())
            chatsOf[cursor.getText(QStringLiteral("guid"))].append(cursor.getInt64(QStringLiteral("chat_id")));
    }

    // The device's messages are written again under new rowids, without their own.
    MergeSourceRows messageRows(db, QStringLiteral("message"), QStringLiteral("rowid"));
    // The list points into `deviceMessages`, which is not resized after it is filled.
    std::vector<DeviceMessage> deviceMessages;
    QList<_MsgInsertData> list;
    {
        Sqlite3Cursor rows = messageRows.query(
            {messageRows.term(QStringLiteral("rowid")), messageRows.term(QStringLiteral("guid")),
             messageRows.term(QStringLiteral("date"))});
        while (rows.moveNext()) {
            DeviceMessage row;
            row.rowid = rows.getInt64(0);
            row.sortRowId = rows.getValue(1).toLongLong();
            row.guid = rows.getValue(2).toString();
            row.date = rows.getValue(3).toLongLong();
            deviceMessages.push_back(row);
        }
    }
    list.reserve(int(deviceMessages.size()) + messages.size());
    for (const DeviceMessage& row : deviceMessages) {
        _MsgInsertData entry;
        entry.sortRowId = row.sortRowId;
        // A file that keeps dates in nanoseconds is brought to seconds, the chosen messages' unit.
        entry.date = IOS6MessageDb::dateFromStored(row.date);
        entry.data = &row;
        entry.existing = true;
        list.append(entry);
    }
    const bool itemTypes = db.isItemTypeEnabled();
    for (_MsgMessage* m : messages) {
        if (!m->chat || m->chat->rowid <= kUnknownChatRowid) {
            qDebug("IOS6RestoreMessagesThread skip message with unknown chat.");
            ++unknownChatCount;
            continue;
        }
        if (m->item_type != 0 && !itemTypes)
            continue;
        ++validCount;
        if (!m->attas.isEmpty())
            withAttachments.append(m);
        _MsgInsertData entry;
        entry.sortRowId = m->sortRowId;
        entry.date = m->date;
        entry.data = m;
        entry.marker = m->recycled != 0;
        list.append(entry);
    }
    if (validCount == 0)
        throw std::runtime_error(QCoreApplication::translate("IOS6RestoreMessagesThread", "No message for recovering. Only found %1 messages with unknown contact info. "
                                    "Please right click the messages to set contact info first and try again.")
                                     .arg(unknownChatCount)
                                     .toStdString());

    msgSort(list, compareInsertDataLess);

    QHash<qint64, qint64> newRowids;  // old message rowid -> its row in the copy
    int shown = -1;
    for (int i = 0; i < list.size(); ++i) {
        if (cancelled && cancelled())
            throw -1;
        // Reported when the figure changes, not for each of a hundred thousand rows.
        const int percent = int(double(i) / list.size() * 99);
        if (percent != shown && progress)
            progress(shown = percent);
        const _MsgInsertData& entry = list.at(i);
        if (!entry.existing) {
            db.writeMessage(*static_cast<const _MsgMessage*>(entry.data), IOS6MessageDb::MessageLookup::GuidOnly);
            continue;
        }
        const DeviceMessage& row = *static_cast<const DeviceMessage*>(entry.data);
        qint64 msg = db.findMessage(row.guid);
        if (msg == 0)
            msg = messageRows.copy(row.rowid);
        newRowids.insert(entry.sortRowId, msg);
        for (qint64 chat : chatsOf.value(row.guid))
            db.joinChatMessage(chat, msg, row.date);
        for (qint64 attachment : attachmentsOf.value(row.guid))
            db.joinMessageAtta(msg, attachment);
    }

    db.executeThrow(Sqlite3Sql("update message set has_dd_results=0"));
    renumberMessageIds(db, newRowids);
    // The deletes above fired the device's own triggers, which record every old message,
    // chat and attachment as deleted; restored so, they would make the iPhone delete them.
    for (const char* table : {"sync_deleted_attachments", "sync_deleted_chats", "sync_deleted_messages",
                              "deleted_messages"})
        if (db.tables.contains(QLatin1String(table)))
            db.executeThrow(Sqlite3Sql(QStringLiteral("delete from ") + QLatin1String(table)));
    if (cancelled && cancelled())
        throw -1;
    db.endEdit(true);
}

void IOS6MessageMerge::renumberMessageIds(IOS6MessageDb& db, const QHash<qint64, qint64>& newRowids)
{
    QStringList tables;
    for (auto it = db.tables.cbegin(); it != db.tables.cend(); ++it) {
        const QString name = it.key();
        if (name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive)
            || name.compare(QLatin1String("message_attachment_join"), Qt::CaseInsensitive) == 0
            || name.compare(QLatin1String("chat_message_join"), Qt::CaseInsensitive) == 0)
            continue;
        const QHash<QString, _SqliteCol> columns = db.tbInfo(name);
        for (auto column = columns.cbegin(); column != columns.cend(); ++column)
            if (column.key().compare(QLatin1String("message_id"), Qt::CaseInsensitive) == 0)
                tables.append(name);
    }
    if (tables.isEmpty())
        return;
    db.executeThrow(Sqlite3Sql("create temp table renumbered(old integer primary key, new integer)"));
    for (auto it = newRowids.cbegin(); it != newRowids.cend(); ++it) {
        Sqlite3Sql sql("insert into temp.renumbered values(?, ?)");
        sql.addInt64Param(it.key());
        sql.addInt64Param(it.value());
        db.executeKeptThrow(sql);
    }
    // Through negative values, so that a unique message_id never meets its own old value.
    for (const QString& table : tables) {
        db.executeThrow(Sqlite3Sql(QStringLiteral("update %1 set message_id=-(select new from temp.renumbered where "
                                                  "old=%1.message_id) where message_id in (select old from "
                                                  "temp.renumbered)")
                                       .arg(Sqlite3Sql::quotedName(table))));
        db.executeThrow(Sqlite3Sql(QStringLiteral("update %1 set message_id=-message_id where message_id<0")
                                       .arg(Sqlite3Sql::quotedName(table))));
    }
    db.executeThrow(Sqlite3Sql("drop table temp.renumbered"));
}

