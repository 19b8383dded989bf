#pragma once

// The records that the write benchmarks store: what a reader leaves in memory for 2,000
// chats (every tenth a group of two), 2,000 handles and 100,000 messages, every tenth
// with an attachment; and the count of what a database stored. Header-only, included by
// one benchmark program each.
#include "core/records/MsgData.h"
#include "core/records/MsgIdentity.h"
#include "stores/IOS6MessageDb.h"

#include <QDir>
#include <QString>

#include <functional>

namespace benchrecords {

const int kChats = 2000;
const int kMessages = 100000;
const int kAttachmentEvery = 10;
const int kGroupEvery = 10;

inline QString guid(qulonglong n)
{
    const QString h = QStringLiteral("%1").arg(n * 2654435761ULL, 32, 16, QLatin1Char('0')).toUpper();
    return h.mid(0, 8) + '-' + h.mid(8, 4) + '-' + h.mid(12, 4) + '-' + h.mid(16, 4) + '-' + h.mid(20, 12);
}

// Source records as a reader leaves them: chats with their handles, messages linked to
// chat, handle and attachments. `localPath` gives the local file of attachment number n (1 to 10,000).
inline void makeRecords(MsgData& data, const std::function<QString(int)>& localPath)
{
    __MsgData* s = data.p();
    for (int i = 1; i <= kChats; ++i) {
        auto* h = new _MsgHandle;
        h->rowid = i;
        h->id = i % 10 == 0 ? QStringLiteral("friend%1@example.com").arg(i) : QStringLiteral("+1919555%1").arg(i, 4, 10, QLatin1Char('0'));
        h->country = QStringLiteral("us");
        h->service = i % 10 == 0 ? QStringLiteral("iMessage") : QStringLiteral("SMS");
        h->uncanonicalized_id = h->id;
        s->handles.insert(i, h);
    }
    for (int i = 1; i <= kChats; ++i) {
        auto* c = new _MsgChat;
        c->rowid = i;
        c->guid = QStringLiteral("SMS;-;") + guid(i);
        c->chat_identifier = s->handles.value(i)->id;
        c->group_id = i % 3 == 0 ? QString() : guid(1000000 + i);
        c->handles.insert(QString::number(i), s->handles.value(i));
        if (i % kGroupEvery == 5) {
            c->style = 43;
            c->display_name = QStringLiteral("Group %1").arg(i);
            const int other = i % kChats + 1;
            c->handles.insert(QString::number(other), s->handles.value(other));
        }
        s->chats.insert(i, c);
    }
    const QString words = QStringLiteral("the quick brown fox jumps over the lazy dog and then some more words follow ");
    for (int m = 1; m <= kMessages; ++m) {
        auto* msg = new _MsgMessage;
        _MsgChat* chat = s->chats.value(static_cast<long long>(m) * 7919 % kChats + 1);
        msg->rowid = msg->sortRowId = m;
        msg->guid = guid(5000000 + m);
        msg->text = words.left(20 + m % 57) + QString::number(m);
        msg->service = QStringLiteral("SMS");
        msg->account = QStringLiteral("e:");
        msg->account_guid = guid(9000000 + m % 3);
        msg->date = 500000000 + m * 30;
        msg->is_from_me = m % 2;
        msg->date_read = msg->is_from_me ? 0 : msg->date + 60;
        msg->date_delivered = msg->is_from_me ? msg->date + 5 : 0;
        msg->is_delivered = msg->is_finished = msg->is_read = 1;
        msg->is_sent = msg->is_from_me;
        msg->chat = chat;
        if (!msg->is_from_me) {
            const QList<_MsgHandle*> handles = chat->handles.values();
            msg->handle = handles.at(m % handles.size());
            msg->handle_id = msg->handle->rowid;
        }
        if (m % kAttachmentEvery == 0) {
            auto* a = new _MsgAttachment;
            a->rowid = m / kAttachmentEvery;
            a->guid = guid(20000000 + m);
            a->created_date = msg->date;
            a->filename = QStringLiteral("~/Library/SMS/Attachments/%1/%2/%3/IMG_%4.JPG")
                              .arg(m % 256, 2, 16, QLatin1Char('0'))
                              .arg(m % 16, 2, 16, QLatin1Char('0'))
                              .arg(guid(m))
                              .arg(m);
            a->uti = QStringLiteral("public.jpeg");
            a->mime_type = QStringLiteral("image/jpeg");
            a->localPath = localPath(m / kAttachmentEvery);
            a->total_bytes = 100000 + m;
            msg->attas.insert(QString::number(a->rowid), a);
            msg->text += QChar(0xFFFC);
            msg->attributedBody = msgAttaAttributeBody(a->guid);
            msg->cache_has_attachments = 1;
            s->attachments.insert(a->rowid, a);
        }
        chat->messages.insert(m, msg);
        s->messages.insert(m, msg);
    }
}

// The rows of `table` in the message database of `folder`.
inline long long rowCount(const QDir& folder, const char* table)
{
    IOS6MessageDb db(folder, _CountryInfo(), false);
    db.openCheck();
    Sqlite3Cursor c = db.queryThrow(QStringLiteral("select count(*) from %1").arg(QLatin1String(table)));
    return c.moveNext() ? c.getInt64(0) : 0;
}

}  // namespace benchrecords
