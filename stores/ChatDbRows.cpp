#include "stores/ChatDbRows.h"

#include "core/plist/TypedStreamText.h"
#include "core/records/MsgData.h"
#include "platform/sqlite/Sqlite3DB.h"

#include <QDebug>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace chatdbrows {

namespace {

using namespace messagecolumn;

}  // namespace

const char* const kMessageColumnNames[messagecolumn::columnCount] = {
    "rowid", "guid", "text", "replace", "service_center", "handle_id", "subject", "country", "attributedBody",
    "version", "type", "service", "account", "account_guid", "error", "date", "date_read", "date_delivered",
    "is_delivered", "is_finished", "is_emote", "is_from_me", "is_empty", "is_delayed", "is_auto_reply",
    "is_prepared", "is_read", "is_system_message", "is_sent", "has_dd_results", "is_service_message", "is_forward",
    "was_downgraded", "is_archive", "cache_has_attachments", "cache_roomnames", "was_data_detected",
    "was_deduplicated", "is_audio_message", "is_played", "date_played", "item_type", "other_handle", "group_title",
    "group_action_type", "share_status", "share_direction", "is_expirable", "expire_state", "message_action_type"};

QStringList chatTables()
{
    return {QStringLiteral("chat"), QStringLiteral("handle"), QStringLiteral("chat_handle_join")};
}

QStringList messageTables()
{
    return {QStringLiteral("message"), QStringLiteral("chat_message_join"), QStringLiteral("attachment"),
            QStringLiteral("message_attachment_join")};
}

namespace {

void readChat(const Sqlite3Cursor& row, _MsgChat& chat)
{
    chat.rowid = row.getInt64(QStringLiteral("rowid"));
    chat.guid = row.getText(QStringLiteral("guid"));
    chat.style = row.getInt(QStringLiteral("style"));
    chat.state = row.getInt(QStringLiteral("state"));
    chat.account_id = row.getText(QStringLiteral("account_id"));
    chat.properties = row.getBlob(QStringLiteral("properties"));
    chat.chat_identifier = row.getText(QStringLiteral("chat_identifier"));
    chat.service_name = row.getText(QStringLiteral("service_name"));
    chat.room_name = row.getText(QStringLiteral("room_name"));
    chat.account_login = row.getText(QStringLiteral("account_login"));
    chat.is_archived = row.getInt(QStringLiteral("is_archived"));
    chat.last_addressed_handle = row.getText(QStringLiteral("last_addressed_handle"));
    chat.display_name = row.getText(QStringLiteral("display_name"));
    chat._last = row.getInt(QStringLiteral("_last"));
    chat.group_id = row.getText(QStringLiteral("group_id"));
}

}  // namespace

void readChats(Sqlite3DB& db, __MsgData* store)
{
    Sqlite3Cursor rows = db.queryThrow("select * from chat");
    while (rows.moveNext()) {
        const qint64 rowid = rows.getInt64(QStringLiteral("rowid"));
        if (store->chats.contains(rowid))
            continue;
        auto* chat = new _MsgChat();
        readChat(rows, *chat);
        store->chats.insert(rowid, chat);
    }
}

namespace {

void readHandle(const Sqlite3Cursor& row, _MsgHandle& handle)
{
    handle.rowid = row.getInt64(QStringLiteral("rowid"));
    handle.id = row.getText(QStringLiteral("id"));
    handle.country = row.getText(QStringLiteral("country"));
    handle.service = row.getText(QStringLiteral("service"));
    handle.uncanonicalized_id = row.getText(QStringLiteral("uncanonicalized_id"));
    handle._ct_name = row.getText(QStringLiteral("_ct_name"));
    handle._photo = row.getBlob(QStringLiteral("_photo"));
}

}  // namespace

void readHandles(Sqlite3DB& db, __MsgData* store, const std::function<void(_MsgHandle&)>& complete)
{
    Sqlite3Cursor rows =
        db.queryThrow("select j.chat_id, h.* from chat_handle_join as j inner join handle as h on j.handle_id = h.rowid");
    while (rows.moveNext()) {
        const qint64 rowid = rows.getInt64(QStringLiteral("rowid"));
        _MsgHandle* handle = store->handles.value(rowid);
        if (!handle) {
            std::unique_ptr<_MsgHandle> fresh(new _MsgHandle());
            readHandle(rows, *fresh);
            complete(*fresh);
            handle = fresh.release();
            store->handles.insert(rowid, handle);
        }
        if (_MsgChat* chat = store->chats.value(rows.getInt64(QStringLiteral("chat_id"))))
            chat->handles.insert(QString::number(rowid), handle);
    }
}

void readAttachment(const Sqlite3Cursor& row, _MsgAttachment& atta)
{
    atta.rowid = row.getInt64(QStringLiteral("rowid"));
    atta.guid = row.getText(QStringLiteral("guid"));
    atta.created_date = row.getInt(QStringLiteral("created_date"));
    atta.start_date = row.getInt(QStringLiteral("start_date"));
    atta.filename = row.getText(QStringLiteral("filename"));
    atta.uti = row.getText(QStringLiteral("uti"));
    atta.mime_type = row.getText(QStringLiteral("mime_type"));
    atta.transfer_state = row.getInt(QStringLiteral("transfer_state"));
    atta.is_outgoing = row.getInt(QStringLiteral("is_outgoing"));
    atta.user_info = row.getBlob(QStringLiteral("user_info"));
    atta.transfer_name = row.getText(QStringLiteral("transfer_name"));
    atta.total_bytes = row.getInt64(QStringLiteral("total_bytes"));
}

MessageColumns::MessageColumns(const Sqlite3Cursor& query)
{
    static_assert(sizeof(at) / sizeof(at[0]) == columnCount, "one position per column");
    for (int i = 0; i < columnCount; ++i)
        at[i] = query.columnIndex(QLatin1String(kMessageColumnNames[i]));
}

int MessageColumns::rowidColumn() const
{
    return at[Column::rowid];
}

int MessageColumns::itemTypeColumn() const
{
    return at[Column::item_type];
}

int MessageColumns::dateColumn() const
{
    return at[Column::date];
}

void MessageColumns::fill(const Sqlite3Cursor& c, _MsgMessage& msg, qint32 (*toDate)(qint64)) const
{
    msg.rowid = c.getInt64(at[rowid]);
    msg.guid = c.getText(at[guid]);
    msg.text = c.getText(at[text]);
    msg.replace = c.getInt(at[replace]);
    msg.service_center = c.getText(at[service_center], repeats[0]);
    msg.handle_id = c.getInt64(at[handle_id]);
    msg.subject = c.getText(at[subject], repeats[1]);
    msg.country = c.getText(at[country], repeats[2]);
    msg.attributedBody = c.getBlob(at[attributedBody]);
    if (msg.text.isEmpty() && !msg.attributedBody.isEmpty())
        msg.text = bodyText(msg);
    msg.version = c.getInt(at[version]);
    msg.type = c.getInt(at[type]);
    msg.service = c.getText(at[service], repeats[3]);
    msg.account = c.getText(at[account], repeats[4]);
    msg.account_guid = c.getText(at[account_guid], repeats[5]);
    msg.error = c.getInt(at[error]);
    msg.date = toDate(c.getInt64(at[date]));
    msg.date_read = toDate(c.getInt64(at[date_read]));
    msg.date_delivered = toDate(c.getInt64(at[date_delivered]));
    msg.is_delivered = c.getInt(at[is_delivered]);
    msg.is_finished = c.getInt(at[is_finished]);
    msg.is_emote = c.getInt(at[is_emote]);
    msg.is_from_me = c.getInt(at[is_from_me]);
    msg.is_empty = c.getInt(at[is_empty]);
    msg.is_delayed = c.getInt(at[is_delayed]);
    msg.is_auto_reply = c.getInt(at[is_auto_reply]);
    msg.is_prepared = c.getInt(at[is_prepared]);
    msg.is_read = c.getInt(at[is_read]);
    msg.is_system_message = c.getInt(at[is_system_message]);
    msg.is_sent = c.getInt(at[is_sent]);
    msg.has_dd_results = c.getInt(at[has_dd_results]);
    msg.is_service_message = c.getInt(at[is_service_message]);
    msg.is_forward = c.getInt(at[is_forward]);
    msg.was_downgraded = c.getInt(at[was_downgraded]);
    msg.is_archive = c.getInt(at[is_archive]);
    msg.cache_has_attachments = c.getInt(at[cache_has_attachments]);
    msg.cache_roomnames = c.getText(at[cache_roomnames], repeats[6]);
    msg.was_data_detected = c.getInt(at[was_data_detected]);
    msg.was_deduplicated = c.getInt(at[was_deduplicated]);
    msg.is_audio_message = c.getInt(at[is_audio_message]);
    msg.is_played = c.getInt(at[is_played]);
    msg.date_played = c.getInt(at[date_played]);
    msg.item_type = c.getInt(at[item_type]);
    msg.other_handle = c.getInt(at[other_handle]);
    msg.group_title = c.getText(at[group_title], repeats[7]);
    msg.group_action_type = c.getInt(at[group_action_type]);
    msg.share_status = c.getInt(at[share_status]);
    msg.share_direction = c.getInt(at[share_direction]);
    msg.is_expirable = c.getInt(at[is_expirable]);
    msg.expire_state = c.getInt(at[expire_state]);
    msg.message_action_type = c.getInt(at[message_action_type]);
}

QString MessageColumns::bodyText(const _MsgMessage& msg) const
{
    const TypedStreamText body = TypedStreamText::decode(msg.attributedBody);
    if ((body.fault || body.cutShort) && !bodyFaultLogged) {
        bodyFaultLogged = true;
        if (body.fault)
            qWarning().noquote() << QStringLiteral("Message %1: its text in attributedBody is unreadable (%2); it stays empty.")
                                        .arg(msg.rowid)
                                        .arg(QLatin1String(body.fault));
        else
            qWarning().noquote() << QStringLiteral("Message %1: its text in attributedBody is cut short; the part that is "
                                                   "there is kept.")
                                        .arg(msg.rowid);
    }
    return body.text;
}

void linkMessage(__MsgData* store, _MsgMessage* msg, qint64 chatId)
{
    if (_MsgHandle* handle = store->handles.value(msg->handle_id)) {
        msg->handle = handle;
        if (msg->country.isEmpty())
            msg->country = handle->country;
    }
    if (msg->other_handle > 0) {
        if (_MsgHandle* other = store->handles.value(msg->other_handle))
            msg->otherHandle = other;
    }
    if (_MsgChat* chat = store->chats.value(chatId)) {
        msg->chat = chat;
        chat->messages.insert(msg->rowid, msg);
    }
}

namespace {

// One row of the message read: the newest date of its chat (`newest`), then the record,
// filled when the store lacks it, linked to the chat.
struct MessageRowReader {
    __MsgData* store;
    const MessageColumns& columns;
    qint32 (*date)(qint64);
    QHash<qint64, qint64>* newest;

    void noteDate(const Sqlite3Cursor& rows, qint64 chatId) const
    {
        if (!newest)
            return;
        const qint64 stored = rows.getInt64(columns.dateColumn());
        auto it = newest->find(chatId);
        if (it == newest->end())
            newest->insert(chatId, stored);
        else if (stored > *it)
            *it = stored;
    }
    // The record of the current row, or null for a row that gives none (an event).
    _MsgMessage* record(const Sqlite3Cursor& rows) const
    {
        if (rows.getInt(columns.itemTypeColumn()) != 0)
            return nullptr;
        const qint64 id = rows.getInt64(columns.rowidColumn());
        _MsgMessage* msg = store->messages.value(id);
        if (!msg) {
            msg = new _MsgMessage();
            store->messages.insert(id, msg);
            msg->sortRowId = id;
            columns.fill(rows, *msg, date);
        }
        return msg;
    }
};

// The chat links of every message, by message rowid ascending; a message's links keep
// the order of the join table's own rows.
std::vector<std::pair<qint64, qint64>> messageChatLinks(Sqlite3DB& db)
{
    std::vector<std::pair<qint64, qint64>> links;
    Sqlite3Cursor rows = db.queryThrow("select message_id, chat_id from chat_message_join");
    while (rows.moveNext())
        links.emplace_back(rows.getInt64(0), rows.getInt64(1));
    std::stable_sort(links.begin(), links.end(),
                     [](const std::pair<qint64, qint64>& a, const std::pair<qint64, qint64>& b) { return a.first < b.first; });
    return links;
}

}  // namespace

void readMessages(Sqlite3DB& db, __MsgData* store, qint64 chatRowId, bool itemTypeColumn, qint32 (*date)(qint64),
                  QHash<qint64, qint64>* newest)
{
    if (chatRowId > 0) {
        // One chat: its join rows by message rowid, each message found by its rowid in
        // ascending order. The conditions extend the join's ON clause: the statement has
        // no WHERE. Location-sharing items (type 4) are left out, unless their dates count.
        QString sql = QStringLiteral(
            "select j.chat_id, m.* from chat_message_join as j inner join message as m on j.message_id = m.rowid");
        if (itemTypeColumn && !newest)
            sql += QStringLiteral(" and m.item_type <> 4");
        sql += QStringLiteral(" and j.chat_id=%1").arg(chatRowId);
        Sqlite3Cursor rows = db.queryThrow(sql);
        const MessageColumns columns(rows);
        const MessageRowReader reader{store, columns, date, newest};
        while (rows.moveNext()) {
            reader.noteDate(rows, chatRowId);
            if (_MsgMessage* msg = reader.record(rows))
                linkMessage(store, msg, chatRowId);
        }
        return;
    }
    // Every chat: the message table is read once in file order and joined in memory
    // with the links, instead of positioning its B-tree once per joined row. Messages
    // without a link are not read into records, as with the join.
    const std::vector<std::pair<qint64, qint64>> links = messageChatLinks(db);
    if (links.empty())
        return;
    // One table of the store's size up front, instead of growing it step by step.
    store->messages.reserve(store->messages.size() + int(links.size()));
    QString sql = QStringLiteral("select * from message where rowid between %1 and %2")
                      .arg(links.front().first)
                      .arg(links.back().first);
    if (itemTypeColumn && !newest)
        sql += QStringLiteral(" and item_type <> 4");
    sql += QStringLiteral(" order by rowid");
    Sqlite3Cursor rows = db.queryThrow(sql);
    const MessageColumns columns(rows);
    const MessageRowReader reader{store, columns, date, newest};
    auto link = links.cbegin();
    while (rows.moveNext()) {
        const qint64 id = rows.getInt64(columns.rowidColumn());
        while (link != links.cend() && link->first < id)
            ++link;
        if (link == links.cend())
            break;
        if (link->first != id)
            continue;
        for (auto it = link; it != links.cend() && it->first == id; ++it)
            reader.noteDate(rows, it->second);
        if (_MsgMessage* msg = reader.record(rows)) {
            for (; link != links.cend() && link->first == id; ++link)
                linkMessage(store, msg, link->second);
        }
    }
}

void readAttachments(Sqlite3DB& db, __MsgData* store, qint64 chatRowId,
                     const std::function<void(_MsgAttachment&, bool)>& place)
{
    QString sql = QStringLiteral(
        "select ma.message_id, ma.attachment_id, cm.chat_id, a.* from message_attachment_join as ma inner join "
        "attachment as a on ma.attachment_id=a.rowid inner join chat_message_join as cm on "
        "ma.message_id=cm.message_id");
    if (chatRowId > 0)
        sql += QStringLiteral(" and cm.chat_id=%1").arg(chatRowId);
    Sqlite3Cursor rows = db.queryThrow(sql);
    while (rows.moveNext()) {
        const qint64 id = rows.getInt64(QStringLiteral("attachment_id"));
        _MsgAttachment* atta = store->attachments.value(id);
        const bool created = !atta;
        if (created) {
            atta = new _MsgAttachment();
            readAttachment(rows, *atta);
            store->attachments.insert(id, atta);
        }
        place(*atta, created);
        if (_MsgMessage* msg = store->messages.value(rows.getInt64(QStringLiteral("message_id"))))
            msg->attas.insert(QString::number(id), atta);
    }
}

}  // namespace chatdbrows
