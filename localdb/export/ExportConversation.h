#pragma once

#include <QList>
#include <QString>

struct _MsgMessage;

// One conversation of an export: its title and its messages, oldest first.
struct ExportConversation {
    QString title;      // the chat's title with addresses; "Unknown" without a chat
    QString fileTitle;  // the chat's title with names only, to name its file
    QList<const _MsgMessage*> messages;
};

// Groups messages into the conversations that the tree shows: chats that share a
// chat_identifier are one conversation; messages without a chat form one "Unknown"
// conversation. A message given more than once is kept once. Each conversation's
// messages are oldest first; the conversations go newest message first.
QList<ExportConversation> exportConversations(const QList<_MsgMessage*>& messages);
