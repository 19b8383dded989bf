#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

struct _MsgHandle;
struct _MsgMessage;

// One conversation: a row of the chat table, the date of its newest message and the
// borrowed records that belong to it. A plain record; its store (MsgData) owns it and
// every record it points to.
struct _MsgChat {
    qint64 rowid = 0;
    QString guid;
    qint32 style = 45;
    qint32 state = 3;
    QString account_id;
    QByteArray properties;
    QString chat_identifier;  // chats with equal identifiers are shown as one conversation
    QString service_name = QStringLiteral("SMS");
    QString room_name;
    QString account_login = QStringLiteral("E:");
    qint32 is_archived = 0;
    QString last_addressed_handle;
    QString display_name;
    qint32 _last = 0;  // date of the newest message, seconds since 2001 (set by the reader)
    QString group_id;
    QHash<QString, _MsgHandle*> handles;    // key: the handle's rowid in decimal
    QHash<qint64, _MsgMessage*> messages;   // key: the message's rowid

    // Two or more addresses.
    bool isGroup() const { return handles.size() >= 2; }

    // The conversation's title: display_name when set, else the labels of its handles
    // (in ascending key order) joined with ", ", else "Unknown". `withId` puts each
    // address beside its contact name.
    QString displayName(bool withId) const;
};

// Chat with the newest message first. True for equal dates as well; sort only with
// msgSort.
bool compareMsgChatLastDesc(const _MsgChat* a, const _MsgChat* b);
