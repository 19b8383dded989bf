// Writing chats, handles, messages and attachments into an sms.db of the iOS 6 and
// later layout: the program's own local databases and the working copy of a device's
// file. Every optional column is written only where the target table has it.
#include "stores/IOS6MessageDb.h"

#include "core/records/MsgData.h"
#include "core/records/MsgIdentity.h"

#include <QDebug>
#include <QFileInfo>

#include <stdexcept>

namespace {

const QString kChat = QStringLiteral("chat");
const QString kHandle = QStringLiteral("handle");
const QString kMessage = QStringLiteral("message");
const QString kAttachment = QStringLiteral("attachment");

// The statements that run for every row bind their rowids, so that one prepared
// statement serves the whole batch.
Sqlite3Sql ids(const char* text, long long first, long long second)
{
    Sqlite3Sql sql(text);
    sql.addInt64Param(first);
    sql.addInt64Param(second);
    return sql;
}

}  // namespace

void IOS6MessageDb::loadWriteColumns()
{
    nanosecondDates = hasColumnNoCase(kMessage, QStringLiteral("ck_record_id"));
    chatLast = hasColumnOfType(kChat, QStringLiteral("_last"), QStringLiteral("INTEGER"));
    handleCtName = hasColumnOfType(kHandle, QStringLiteral("_ct_name"), QStringLiteral("TEXT"));
    handlePhoto = hasColumnOfType(kHandle, QStringLiteral("_photo"), QStringLiteral("BLOB"));
}

qint64 IOS6MessageDb::insertChatAndHandles(const _MsgChat& chat)
{
    openCheck();
    Sqlite3Row row;
    row[QStringLiteral("guid")] = chat.guid;
    row[QStringLiteral("style")] = chat.style;
    row[QStringLiteral("state")] = chat.state;
    if (!chat.account_id.isEmpty())
        row[QStringLiteral("account_id")] = chat.account_id;
    row[QStringLiteral("chat_identifier")] = chat.chat_identifier;
    row[QStringLiteral("service_name")] = chat.service_name;
    if (!chat.room_name.isEmpty())
        row[QStringLiteral("room_name")] = chat.room_name;
    row[QStringLiteral("account_login")] = chat.account_login;
    row[QStringLiteral("is_archived")] = chat.is_archived;
    if (hasColumn(kChat, QStringLiteral("display_name")))
        row[QStringLiteral("display_name")] = chat.display_name;
    // The same chat gets the same group id in every file it is written into.
    const QString groupId = chat.group_id.isEmpty() ? hashUUID(chat.guid.toUtf8()) : chat.group_id;
    if (hasColumn(kChat, QStringLiteral("group_id")))
        row[QStringLiteral("group_id")] = groupId;
    if (hasColumn(kChat, QStringLiteral("last_addressed_handle")) && chat.group_id.isEmpty())
        row[QStringLiteral("last_addressed_handle")] = chat.chat_identifier;
    if (hasColumn(kChat, QStringLiteral("is_filtered")))
        row[QStringLiteral("is_filtered")] = 1;
    if (hasColumn(kChat, QStringLiteral("successful_query")))
        row[QStringLiteral("successful_query")] = 0;
    if (hasColumn(kChat, QStringLiteral("original_group_id")))
        row[QStringLiteral("original_group_id")] = groupId;
    const qint64 rowid = insertSqlRow(row, kChat, {});

    for (const _MsgHandle* handle : chat.handles) {
        if (!handle)
            continue;
        qint64 handleRow = findHandle(*handle);
        if (handleRow == 0)
            handleRow = insertHandle(*handle);
        joinChatHandle(rowid, handleRow);
    }
    return rowid;
}

qint64 IOS6MessageDb::insertHandle(const _MsgHandle& handle)
{
    openCheck();
    Sqlite3Row row;
    row[QStringLiteral("id")] = handle.id;
    if (!handle.country.isEmpty())
        row[QStringLiteral("country")] = handle.country;
    row[QStringLiteral("service")] = handle.service;
    if (!handle.uncanonicalized_id.isEmpty())
        row[QStringLiteral("uncanonicalized_id")] = handle.uncanonicalized_id;
    if (handleCtName)
        row[QStringLiteral("_ct_name")] = handle._ct_name;
    if (handlePhoto)
        row[QStringLiteral("_photo")] = handle._photo;
    return insertSqlRow(row, kHandle, {});
}

void IOS6MessageDb::joinChatHandle(long long chat, long long handle)
{
    openCheck();
    executeKeptThrow(ids("replace into chat_handle_join(chat_id,handle_id) values(?,?)", chat, handle));
}

void IOS6MessageDb::updateChatLastHandle(long long chat, const QString& handle)
{
    openCheck();
    Sqlite3Sql sql("update chat set last_addressed_handle=? where rowid=?");
    sql.addTextParam(handle);
    sql.addInt64Param(chat);
    executeKeptThrow(sql);
}

void IOS6MessageDb::updateChatLastDate21(long long chat, int date)
{
    openCheck();
    if (!chatLast)
        return;
    Sqlite3Sql sql("update chat set _last=? where rowid=? and _last < ?");
    sql.addIntParam(date);
    sql.addInt64Param(chat);
    sql.addIntParam(date);
    executeKeptThrow(sql);
}

qint64 IOS6MessageDb::storedDate(qint32 date) const
{
    return nanosecondDates ? static_cast<qint64>(date) * 1000000000LL : static_cast<qint64>(date);
}

qint64 IOS6MessageDb::insertMessage(const _MsgMessage& msg, long long handle, long long otherHandle,
                                    const QString& logicHash)
{
    openCheck();
    auto has = [this](const QString& column) { return hasColumn(kMessage, column); };
    Sqlite3Row row;
    row[QStringLiteral("guid")] = msg.guid;
    row[QStringLiteral("text")] = static_cast<const QString&>(msg.text);  // as stored, placeholders kept
    row[QStringLiteral("replace")] = msg.replace;
    if (!msg.service_center.isEmpty())
        row[QStringLiteral("service_center")] = msg.service_center;
    row[QStringLiteral("handle_id")] = static_cast<qlonglong>(handle);
    if (!msg.subject.isEmpty())
        row[QStringLiteral("subject")] = msg.subject;
    if (!msg.country.isEmpty())
        row[QStringLiteral("country")] = msg.country;
    // The attributed body names the attachments; without them it would point at nothing.
    if (!msg.attributedBody.isEmpty() && !msg.attas.isEmpty())
        row[QStringLiteral("attributedBody")] = msg.attributedBody;
    row[QStringLiteral("version")] = msg.version;
    row[QStringLiteral("type")] = msg.type;
    row[QStringLiteral("service")] = msg.service;
    row[QStringLiteral("account")] = msg.account;
    row[QStringLiteral("account_guid")] = msg.account_guid;
    row[QStringLiteral("error")] = msg.error;
    row[QStringLiteral("date")] = static_cast<qlonglong>(storedDate(msg.date));
    row[QStringLiteral("date_read")] = static_cast<qlonglong>(storedDate(msg.date_read));
    row[QStringLiteral("date_delivered")] = static_cast<qlonglong>(storedDate(msg.date_delivered));
    row[QStringLiteral("is_delivered")] = msg.is_delivered;
    row[QStringLiteral("is_finished")] = msg.is_finished;
    row[QStringLiteral("is_emote")] = msg.is_emote;
    row[QStringLiteral("is_from_me")] = msg.is_from_me;
    row[QStringLiteral("is_empty")] = msg.is_empty;
    row[QStringLiteral("is_delayed")] = msg.is_delayed;
    row[QStringLiteral("is_auto_reply")] = msg.is_auto_reply;
    row[QStringLiteral("is_prepared")] = msg.is_prepared;
    row[QStringLiteral("is_read")] = msg.is_read;
    row[QStringLiteral("is_system_message")] = msg.is_system_message;
    row[QStringLiteral("is_sent")] = msg.is_sent;
    row[QStringLiteral("has_dd_results")] = msg.has_dd_results;
    row[QStringLiteral("is_service_message")] = msg.is_service_message;
    row[QStringLiteral("is_forward")] = msg.is_forward;
    row[QStringLiteral("was_downgraded")] = msg.was_downgraded;
    row[QStringLiteral("is_archive")] = msg.is_archive;
    row[QStringLiteral("cache_has_attachments")] = msg.cache_has_attachments;
    row[QStringLiteral("cache_roomnames")] = msg.cache_roomnames;
    row[QStringLiteral("was_data_detected")] = msg.was_data_detected;
    row[QStringLiteral("was_deduplicated")] = msg.was_deduplicated;
    if (has(QStringLiteral("is_audio_message")))
        row[QStringLiteral("is_audio_message")] = msg.is_audio_message;
    if (has(QStringLiteral("is_played")))
        row[QStringLiteral("is_played")] = msg.is_played;
    if (has(QStringLiteral("date_played")))
        row[QStringLiteral("date_played")] = msg.date_played;
    if (has(QStringLiteral("item_type")))
        row[QStringLiteral("item_type")] = msg.item_type;
    if (has(QStringLiteral("other_handle")) && otherHandle > 0)
        row[QStringLiteral("other_handle")] = static_cast<qlonglong>(otherHandle);
    if (has(QStringLiteral("group_title")) && !msg.group_title.isEmpty())
        row[QStringLiteral("group_title")] = msg.group_title;
    if (has(QStringLiteral("group_action_type")))
        row[QStringLiteral("group_action_type")] = msg.group_action_type;
    if (has(QStringLiteral("share_status")))
        row[QStringLiteral("share_status")] = msg.share_status;
    if (has(QStringLiteral("share_direction")))
        row[QStringLiteral("share_direction")] = msg.share_direction;
    if (has(QStringLiteral("is_expirable")))
        row[QStringLiteral("is_expirable")] = msg.is_expirable;
    if (has(QStringLiteral("expire_state")))
        row[QStringLiteral("expire_state")] = msg.expire_state;
    if (has(QStringLiteral("message_action_type")))
        row[QStringLiteral("message_action_type")] = msg.message_action_type;
    if (has(QStringLiteral("logic_hash")))
        row[QStringLiteral("logic_hash")] = logicHash.isEmpty() ? msg.logicalHash() : logicHash;
    return insertSqlRow(row, kMessage, {});
}

void IOS6MessageDb::joinChatMessage(long long chat, long long message, long long date)
{
    openCheck();
    if (hasColumn(QStringLiteral("chat_message_join"), QStringLiteral("message_date"))) {
        Sqlite3Sql sql("replace into chat_message_join(chat_id,message_id,message_date) values(?,?,?)");
        sql.addInt64Param(chat);
        sql.addInt64Param(message);
        sql.addInt64Param(date);
        executeKeptThrow(sql);
    } else {
        executeKeptThrow(ids("replace into chat_message_join(chat_id,message_id) values(?,?)", chat, message));
    }
}

qint64 IOS6MessageDb::insertAttachment(const _MsgAttachment& attachment)
{
    openCheck();
    Sqlite3Row row;
    row[QStringLiteral("guid")] = attachment.guid;
    row[QStringLiteral("created_date")] = attachment.created_date;
    row[QStringLiteral("start_date")] = attachment.start_date;
    row[QStringLiteral("filename")] = attachment.filename;
    row[QStringLiteral("uti")] = attachment.uti;
    row[QStringLiteral("mime_type")] = attachment.mime_type;
    row[QStringLiteral("transfer_state")] = attachment.transfer_state;
    row[QStringLiteral("is_outgoing")] = attachment.is_outgoing;
    if (hasColumn(kAttachment, QStringLiteral("user_info")) && !attachment.user_info.isEmpty())
        row[QStringLiteral("user_info")] = attachment.user_info;
    // The name of the local copy; an attachment without one (a path that was refused
    // or never given) keeps the name it came with rather than losing it.
    if (hasColumn(kAttachment, QStringLiteral("transfer_name")))
        row[QStringLiteral("transfer_name")] =
            attachment.localPath.isEmpty() ? attachment.transfer_name : QFileInfo(attachment.localPath).fileName();
    if (hasColumn(kAttachment, QStringLiteral("total_bytes")))
        row[QStringLiteral("total_bytes")] = static_cast<qlonglong>(attachment.total_bytes);
    if (hasColumn(kAttachment, QStringLiteral("original_guid")))
        row[QStringLiteral("original_guid")] = attachment.guid;
    return insertSqlRow(row, kAttachment, {});
}

void IOS6MessageDb::joinMessageAtta(long long message, long long attachment)
{
    openCheck();
    executeKeptThrow(ids("replace into message_attachment_join(message_id,attachment_id) values(?,?)", message, attachment));
}

qint64 IOS6MessageDb::handleInChat(long long chat, const _MsgHandle& handle)
{
    const QPair<QString, QString> key(handle.id, handle.service);
    qint64 rowid = batchRows.handles.value(key);
    if (rowid != 0 && batchRows.links.contains(qMakePair(qint64(chat), rowid)))
        return rowid;
    if (rowid == 0)
        rowid = findHandle(handle);
    if (rowid == 0) {
        rowid = insertHandle(handle);
        joinChatHandle(chat, rowid);
    } else if (!isHandleBelong2Chat(chat, rowid)) {
        joinChatHandle(chat, rowid);
    }
    if (batchRows.active) {
        batchRows.handles.insert(key, rowid);
        batchRows.links.insert(qMakePair(qint64(chat), rowid));
    }
    return rowid;
}

IOS6MessageDb::_WrittenMessage IOS6MessageDb::writeMessage(const _MsgMessage& msg, MessageLookup lookup)
{
    if (!msg.chat)
        throw std::runtime_error(
            QStringLiteral("The message %1 belongs to no conversation and cannot be saved.").arg(msg.guid).toStdString());
    const _MsgChat& chatRecord = *msg.chat;
    qint64 chat = batchRows.chats.value(chatRecord.guid);
    if (chat == 0)
        chat = findChat(chatRecord.guid);
    if (chat == 0)
        chat = insertChatAndHandles(chatRecord);
    if (batchRows.active)
        batchRows.chats.insert(chatRecord.guid, chat);

    const qint64 handle = msg.handle ? handleInChat(chat, *msg.handle) : 0;

    _WrittenMessage written;
    QString hash;
    if (lookup == MessageLookup::HashThenGuid && hasColumn(kMessage, QStringLiteral("logic_hash"))) {
        hash = msg.logicalHash();  // computed once for the lookup and the new row
        written.rowid = findMessageByHash(hash);
    }
    if (written.rowid == 0)
        written.rowid = findMessage(msg.guid);
    if (written.rowid == 0) {
        const qint64 other = msg.otherHandle ? handleInChat(chat, *msg.otherHandle) : 0;
        written.rowid = insertMessage(msg, handle, other, hash);
        written.inserted = true;
        // message_date in the unit of the message's own date column, so that the two agree.
        joinChatMessage(chat, written.rowid, storedDate(msg.date));
        updateChatLastDate21(chat, msg.date);
    }

    if (chatRecord.isGroup() && msg.handle)
        updateChatLastHandle(chat, msg.handle->id);

    for (const _MsgAttachment* attachment : msg.attachments()) {
        qint64 atta = findAttachment(*attachment);
        if (atta == 0)
            atta = insertAttachment(*attachment);
        joinMessageAtta(written.rowid, atta);
    }
    return written;
}

int IOS6MessageDb::writeMessages(const QList<_MsgMessage*>& messages, MessageLookup lookup,
                                 const std::function<void(int)>& beforeEach, int* unknownChatCount)
{
    // Inside a batch that the caller opened, its owner commits or rolls back.
    const bool ownBatch = !inEdit;
    if (ownBatch)
        beginEdit();
    int inserted = 0;
    int unknownChat = 0;
    // The rows looked up are remembered for this call only: a batch that the caller rolls
    // back later takes them with it.
    struct EndBatchRows {
        BatchRows& rows;
        ~EndBatchRows() { rows = BatchRows(); }
    } endBatchRows{batchRows};
    batchRows = BatchRows();
    batchRows.active = true;
    try {
        const bool itemTypes = isItemTypeEnabled();
        for (int i = 0; i < messages.size(); ++i) {
            if (beforeEach)
                beforeEach(i);
            const _MsgMessage& msg = *messages.at(i);
            if (!msg.chat) {
                qDebug("IOS6MessageDb::writeMessages skip message with unknown chat.");
                ++unknownChat;
                continue;
            }
            // A conversation event that this file cannot mark as one is left out.
            if (msg.item_type != 0 && !itemTypes)
                continue;
            if (writeMessage(msg, lookup).inserted)
                ++inserted;
        }
        if (ownBatch)
            endEdit(true);
    } catch (...) {
        if (ownBatch)
            endEdit(false);
        throw;
    }
    if (unknownChatCount)
        *unknownChatCount = unknownChat;
    return inserted;
}
