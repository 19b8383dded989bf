#pragma once

#include <QList>

struct _MsgChat;
struct _MsgMessage;

// One conversation as the tree shows it: the chats of a store that share one
// chat_identifier (borrowed from the store; the first is the chat shown), and the
// newest `_last` among them.
struct _MsgChatMerge {
    QList<_MsgChat*> chats;
    qint32 last = 0;

    // The messages of all its chats, chat by chat (each chat's in ascending key order);
    // neither sorted by date nor freed of duplicates.
    QList<_MsgMessage*> messages() const;
};

// Conversation with the newest message first. True for equal dates as well; sort only
// with msgSort.
bool compareMsgChatMergeLastDesc(const _MsgChatMerge& a, const _MsgChatMerge& b);
