// Writing chats, handles, messages and attachments into an sms.db of the iOS 6 and
// later layout: the program's own local databases and the working copy of a device's
// file. Every optional column is written only where the target table has it.
#include "stores/IOS6MessageDb.h"

#include "core/records/MsgData.h"
#include "core/records/MsgIdentity.h"
#include "stores/ChatDbRows.h"
#include "stores/FileRelayPaths.h"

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
    const Sqlite3InsertColumns& message = messageInsertColumns();
    messageColumnsPresent = 0;
    for (int i = 0; i < message.count(); ++i) {
        if (hasColumn(kMessage, message.name(i)))
            messageColumnsPresent |= quint64(1) << i;
    }
}

qint64 IOS6MessageDb::insertChatAndHandles(const _MsgChat& chat)
{
    openCheck();
    enum { guid, style, state, account_id, chat_identifier, service_name, room_name, account_login, is_archived,
           display_name, group_id, last_addressed_handle, is_filtered, successful_query, original_group_id };
    static const Sqlite3InsertColumns columns(
        kChat, {"guid", "style", "state", "account_id", "chat_identifier", "service_name", "room_name", "account_login",
                "is_archived", "display_name", "group_id", "last_addressed_handle", "is_filtered", "successful_query",
                "original_group_id"});
    Sqlite3InsertRow row(columns);
    row[guid] = chat.guid;
    row[style] = chat.style;
    row[state] = chat.state;
    if (!chat.account_id.isEmpty())
        row[account_id] = chat.account_id;
    row[chat_identifier] = chat.chat_identifier;
    row[service_name] = chat.service_name;
    if (!chat.room_name.isEmpty())
        row[room_name] = chat.room_name;
    row[account_login] = chat.account_login;
    row[is_archived] = chat.is_archived;
    if (hasColumn(kChat, QStringLiteral("display_name")))
        row[display_name] = chat.display_name;
    // The same chat gets the same group id in every file it is written into.
    const QString groupId = chat.group_id.isEmpty() ? hashUUID(chat.guid.toUtf8()) : chat.group_id;
    if (hasColumn(kChat, QStringLiteral("group_id")))
        row[group_id] = groupId;
    if (hasColumn(kChat, QStringLiteral("last_addressed_handle")) && chat.group_id.isEmpty())
        row[last_addressed_handle] = chat.chat_identifier;
    if (hasColumn(kChat, QStringLiteral("is_filtered")))
        row[is_filtered] = 1;
    if (hasColumn(kChat, QStringLiteral("successful_query")))
        row[successful_query] = 0;
    if (hasColumn(kChat, QStringLiteral("original_group_id")))
        row[original_group_id] = groupId;
    const qint64 rowid = insertThrow(row);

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
    enum { id, country, service, uncanonicalized_id, ct_name, photo };
    static const Sqlite3InsertColumns columns(kHandle,
                                              {"id", "country", "service", "uncanonicalized_id", "_ct_name", "_photo"});
    Sqlite3InsertRow row(columns);
    row[id] = handle.id;
    if (!handle.country.isEmpty())
        row[country] = handle.country;
    row[service] = handle.service;
    if (!handle.uncanonicalized_id.isEmpty())
        row[uncanonicalized_id] = handle.uncanonicalized_id;
    if (handleCtName)
        row[ct_name] = handle._ct_name;
    if (handlePhoto)
        row[photo] = handle._photo;
    return insertThrow(row);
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

const Sqlite3InsertColumns& IOS6MessageDb::messageInsertColumns()
{
    static const Sqlite3InsertColumns columns = [] {
        QStringList names;
        for (const char* name : chatdbrows::kMessageColumnNames)
            names.append(QLatin1String(name));
        names.append(QStringLiteral("logic_hash"));  // kLogicHash
        return Sqlite3InsertColumns(kMessage, names);
    }();
    return columns;
}

qint64 IOS6MessageDb::insertMessage(const _MsgMessage& msg, long long handle, long long otherHandle,
                                    const QString& logicHash)
{
    openCheck();
    namespace mc = chatdbrows::messagecolumn;
    const int kLogicHash = mc::columnCount;
    // The columns that not every message table has, written only where this one has them.
    auto has = [this](int column) { return (messageColumnsPresent & (quint64(1) << column)) != 0; };
    Sqlite3InsertRow row(messageInsertColumns());
    row[mc::guid] = msg.guid;
    row[mc::text] = static_cast<const QString&>(msg.text);  // as stored, placeholders kept
    row[mc::replace] = msg.replace;
    if (!msg.service_center.isEmpty())
        row[mc::service_center] = msg.service_center;
    row[mc::handle_id] = static_cast<qlonglong>(handle);
    if (!msg.subject.isEmpty())
        row[mc::subject] = msg.subject;
    if (!msg.country.isEmpty())
        row[mc::country] = msg.country;
    // The attributed body names the attachments; without them it would point at nothing.
    if (!msg.attributedBody.isEmpty() && !msg.attas.isEmpty())
        row[mc::attributedBody] = msg.attributedBody;
    row[mc::version] = msg.version;
    row[mc::type] = msg.type;
    row[mc::service] = msg.service;
    row[mc::account] = msg.account;
    row[mc::account_guid] = msg.account_guid;
    row[mc::error] = msg.error;
    row[mc::date] = static_cast<qlonglong>(storedDate(msg.date));
    row[mc::date_read] = static_cast<qlonglong>(storedDate(msg.date_read));
    row[mc::date_delivered] = static_cast<qlonglong>(storedDate(msg.date_delivered));
    row[mc::is_delivered] = msg.is_delivered;
    row[mc::is_finished] = msg.is_finished;
    row[mc::is_emote] = msg.is_emote;
    row[mc::is_from_me] = msg.is_from_me;
    row[mc::is_empty] = msg.is_empty;
    row[mc::is_delayed] = msg.is_delayed;
    row[mc::is_auto_reply] = msg.is_auto_reply;
    row[mc::is_prepared] = msg.is_prepared;
    row[mc::is_read] = msg.is_read;
    row[mc::is_system_message] = msg.is_system_message;
    row[mc::is_sent] = msg.is_sent;
    row[mc::has_dd_results] = msg.has_dd_results;
    row[mc::is_service_message] = msg.is_service_message;
    row[mc::is_forward] = msg.is_forward;
    row[mc::was_downgraded] = msg.was_downgraded;
    row[mc::is_archive] = msg.is_archive;
    row[mc::cache_has_attachments] = msg.cache_has_attachments;
    row[mc::cache_roomnames] = msg.cache_roomnames;
    row[mc::was_data_detected] = msg.was_data_detected;
    row[mc::was_deduplicated] = msg.was_deduplicated;
    if (has(mc::is_audio_message))
        row[mc::is_audio_message] = msg.is_audio_message;
    if (has(mc::is_played))
        row[mc::is_played] = msg.is_played;
    if (has(mc::date_played))
        row[mc::date_played] = msg.date_played;
    if (has(mc::item_type))
        row[mc::item_type] = msg.item_type;
    if (has(mc::other_handle) && otherHandle > 0)
        row[mc::other_handle] = static_cast<qlonglong>(otherHandle);
    if (has(mc::group_title) && !msg.group_title.isEmpty())
        row[mc::group_title] = msg.group_title;
    if (has(mc::group_action_type))
        row[mc::group_action_type] = msg.group_action_type;
    if (has(mc::share_status))
        row[mc::share_status] = msg.share_status;
    if (has(mc::share_direction))
        row[mc::share_direction] = msg.share_direction;
    if (has(mc::is_expirable))
        row[mc::is_expirable] = msg.is_expirable;
    if (has(mc::expire_state))
        row[mc::expire_state] = msg.expire_state;
    if (has(mc::message_action_type))
        row[mc::message_action_type] = msg.message_action_type;
    if (has(kLogicHash))
        row[kLogicHash] = logicHash.isEmpty() ? msg.logicalHash() : logicHash;
    return insertThrow(row);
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

namespace {

// The name of the local copy, or the device's name when the copy had to be named
// otherwise (see _FileRelayPaths); an attachment without a copy (a path that was refused
// or never given) keeps the name it came with rather than losing it.
QString shownName(const _MsgAttachment& attachment)
{
    if (attachment.localPath.isEmpty())
        return attachment.transfer_name;
    const QString copy = QFileInfo(attachment.localPath).fileName();
    const QString device = QFileInfo(attachment.filename).fileName();
    return copy != device && _FileRelayPaths::localName(device) == copy ? device : copy;
}

}  // namespace

qint64 IOS6MessageDb::insertAttachment(const _MsgAttachment& attachment)
{
    openCheck();
    enum { guid, created_date, start_date, filename, uti, mime_type, transfer_state, is_outgoing, user_info,
           transfer_name, total_bytes, original_guid };
    static const Sqlite3InsertColumns columns(
        kAttachment, {"guid", "created_date", "start_date", "filename", "uti", "mime_type", "transfer_state",
                      "is_outgoing", "user_info", "transfer_name", "total_bytes", "original_guid"});
    Sqlite3InsertRow row(columns);
    row[guid] = attachment.guid;
    row[created_date] = attachment.created_date;
    row[start_date] = attachment.start_date;
    row[filename] = attachment.filename;
    row[uti] = attachment.uti;
    row[mime_type] = attachment.mime_type;
    row[transfer_state] = attachment.transfer_state;
    row[is_outgoing] = attachment.is_outgoing;
    if (hasColumn(kAttachment, QStringLiteral("user_info")) && !attachment.user_info.isEmpty())
        row[user_info] = attachment.user_info;
    if (hasColumn(kAttachment, QStringLiteral("transfer_name")))
        row[transfer_name] = shownName(attachment);
    if (hasColumn(kAttachment, QStringLiteral("total_bytes")))
        row[total_bytes] = static_cast<qlonglong>(attachment.total_bytes);
    if (hasColumn(kAttachment, QStringLiteral("original_guid")))
        row[original_guid] = attachment.guid;
    return insertThrow(row);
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

IOS6MessageDb::RememberedRows::RememberedRows(IOS6MessageDb& db) : m_db(db)
{
    m_db.batchRows = BatchRows();
    m_db.batchRows.active = true;
}

IOS6MessageDb::RememberedRows::~RememberedRows()
{
    m_db.batchRows = BatchRows();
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
    const RememberedRows remembered(*this);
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
