#include "recovery/MessageRecycleDb.h"

#include "core/records/MsgData.h"
#include "core/records/MsgIdentity.h"

// Ids of what a merge adds to a store (all negative, so that the views draw them apart):
//   merged message       -2047483648 - its recycle.db rowid (its sortRowId the negation)
//   new conversation     -1947483647 - handle_id of its first message, with its one handle
//   "unknown" + handle_id, for a message without a chat identifier: -2047483647 - handle_id
// A wanted conversation id that is taken, or that a negative handle_id lifts above its
// range, becomes the next free id below the range's top.

namespace {

const qint64 kMessageBase = -2047483648LL;
const qint64 kChatTop = -1947483647LL;
const qint64 kUnknownTop = -2047483647LL;

qint64 freeChatId(const __MsgData* store, qint64 wanted, qint64 top)
{
    qint64 id = qMin(wanted, top);
    while (store->chats.contains(id) || store->handles.contains(id))
        --id;
    return id;
}

_MsgChat* newChat(MsgData& data, qint64 id, const QString& identifier, const QString& service)
{
    auto* chat = new _MsgChat();
    data.p()->chats.insert(id, chat);
    chat->rowid = id;
    chat->_last = 0;
    chat->style = 45;
    chat->state = 3;
    chat->guid = QStringLiteral("%1;-;%2").arg(service, identifier);
    chat->chat_identifier = identifier;
    chat->service_name = service;
    auto* handle = new _MsgHandle();
    data.p()->handles.insert(id, handle);
    handle->rowid = id;
    handle->service = service;
    handle->id = identifier;
    chat->handles.insert(identifier, handle);
    return chat;
}

_MsgChat* createSMSChat(MsgData& data, long long id, const QString& identifier)
{
    return newChat(data, id, identifier, QStringLiteral("SMS"));
}

_MsgChat* createIMessageChat(MsgData& data, long long id, const QString& identifier, const _MsgMessage& first)
{
    _MsgChat* chat = newChat(data, id, identifier, QStringLiteral("iMessage"));
    chat->account_id = MessageRecycleDb::isUuidShaped(first.account_guid) ? first.account_guid
                                                                          : hashUUID(identifier.toUtf8());
    chat->account_login = first.account;
    return chat;
}

bool isIMessage(const QString& service)
{
    return service.compare(QLatin1String("iMessage"), Qt::CaseInsensitive) == 0;
}

}  // namespace

QList<RecycleMsg> MessageRecycleDb::messages()
{
    openCheck();
    QList<RecycleMsg> list;
    // In rowid order, so that a merge hands out the same ids every time.
    Sqlite3Cursor c = queryThrow(Sqlite3Sql("select * from message where is_skip=0 order by rowid"));
    while (c.moveNext()) {
        RecycleMsg m;
        m.rowid = kMessageBase - c.getInt64(QStringLiteral("rowid"));
        m.guid = c.getText(QStringLiteral("guid"));
        m.text = c.getText(QStringLiteral("text"));
        m.replace = c.getInt(QStringLiteral("replace"));
        m.service_center = c.getText(QStringLiteral("service_center"));
        m.handle_id = c.getInt64(QStringLiteral("handle_id"));
        m.subject = c.getText(QStringLiteral("subject"));
        m.country = c.getText(QStringLiteral("country"));
        m.attributedBody = c.getBlob(QStringLiteral("attributedBody"));
        m.version = c.getInt(QStringLiteral("version"));
        m.type = c.getInt(QStringLiteral("type"));
        m.service = c.getText(QStringLiteral("service"));
        m.account = c.getText(QStringLiteral("account"));
        m.account_guid = c.getText(QStringLiteral("account_guid"));
        m.error = c.getInt(QStringLiteral("error"));
        m.date = c.getInt(QStringLiteral("date"));
        m.date_read = c.getInt(QStringLiteral("date_read"));
        m.date_delivered = c.getInt(QStringLiteral("date_delivered"));
        qint32* flags[] = {&m.is_delivered, &m.is_finished, &m.is_emote, &m.is_from_me, &m.is_empty, &m.is_delayed,
                           &m.is_auto_reply, &m.is_prepared, &m.is_read, &m.is_system_message, &m.is_sent,
                           &m.has_dd_results, &m.is_service_message, &m.is_forward, &m.was_downgraded, &m.is_archive,
                           &m.cache_has_attachments};
        const char* names[] = {"is_delivered", "is_finished", "is_emote", "is_from_me", "is_empty", "is_delayed",
                               "is_auto_reply", "is_prepared", "is_read", "is_system_message", "is_sent",
                               "has_dd_results", "is_service_message", "is_forward", "was_downgraded", "is_archive",
                               "cache_has_attachments"};
        for (size_t i = 0; i < sizeof names / sizeof *names; ++i)
            *flags[i] = c.getInt(QLatin1String(names[i]));
        m.cache_roomnames = c.getText(QStringLiteral("cache_roomnames"));
        m.was_data_detected = c.getInt(QStringLiteral("was_data_detected"));
        m.was_deduplicated = c.getInt(QStringLiteral("was_deduplicated"));
        m.recycled = 1;
        m.chatIdentifier = c.getText(QStringLiteral("chat_identifier"));
        m.handleText = c.getText(QStringLiteral("handle"));
        list.append(m);
    }
    return list;
}

void MessageRecycleDb::mergeMessages(MsgData& data, const QList<RecycleMsg>& list)
{
    __MsgData* store = data.p();
    QHash<QString, _MsgChat*> imessageChats, smsChats;
    for (_MsgChat* chat : data.chats())
        if (chat)
            (isIMessage(chat->service_name) ? imessageChats : smsChats).insert(chat->chat_identifier, chat);

    for (const RecycleMsg& r : list) {
        if (store->messages.contains(r.rowid))
            continue;
        auto* m = new _MsgMessage(r);
        store->messages.insert(r.rowid, m);
        m->sortRowId = -m->rowid;

        _MsgChat* chat = nullptr;
        if (r.chatIdentifier.isEmpty()) {
            const QString identifier = QStringLiteral("%1%2").arg(QStringLiteral("unknown")).arg(m->handle_id);
            chat = smsChats.value(identifier);
            if (!chat) {
                chat = createSMSChat(data, freeChatId(store, kUnknownTop - m->handle_id, kUnknownTop), identifier);
                smsChats.insert(identifier, chat);
            }
            m->handle = chat->handles.isEmpty() ? nullptr : *chat->handles.cbegin();
        } else {
            const bool imessage = isIMessage(m->service);
            QHash<QString, _MsgChat*>& side = imessage ? imessageChats : smsChats;
            chat = side.value(r.chatIdentifier);
            if (!chat) {
                const qint64 id = freeChatId(store, kChatTop - m->handle_id, kChatTop);
                chat = imessage ? createIMessageChat(data, id, r.chatIdentifier, *m)
                                : createSMSChat(data, id, r.chatIdentifier);
                side.insert(r.chatIdentifier, chat);
            }
            // The sender: in a group the handle whose address is the stored handle text.
            if (chat->handles.size() == 1) {
                m->handle = *chat->handles.cbegin();
            } else if (chat->handles.size() >= 2) {
                m->handle = nullptr;
                for (_MsgHandle* h : qAsConst(chat->handles))
                    if (h && h->id == r.handleText)
                        m->handle = h;
            }
        }
        m->chat = chat;
        if (m->date > chat->_last)
            chat->_last = m->date;
        chat->messages.insert(m->rowid, m);
    }
}
