#include "localdb/export/ExportConversation.h"

#include "core/records/MsgChat.h"
#include "core/records/MsgMessage.h"
#include "core/records/MsgSort.h"

#include <QHash>
#include <QSet>

namespace {

// Chats with equal identifiers share a key; a chat without an identifier stands alone,
// and so does the group of messages without a chat.
QString conversationKey(const _MsgChat* chat)
{
    if (!chat)
        return QString();
    if (!chat->chat_identifier.isEmpty())
        return QStringLiteral("i:") + chat->chat_identifier;
    return QStringLiteral("p:") + QString::number(reinterpret_cast<quintptr>(chat), 16);
}

}  // namespace

QList<ExportConversation> exportConversations(const QList<_MsgMessage*>& messages)
{
    QList<const _MsgMessage*> sorted;
    sorted.reserve(messages.size());
    QSet<const _MsgMessage*> seen;
    seen.reserve(messages.size());
    for (const _MsgMessage* message : messages) {
        if (message && !seen.contains(message)) {
            seen.insert(message);
            sorted.append(message);
        }
    }
    msgSort(sorted, compareMsgMessageAsc);

    QList<ExportConversation> conversations;
    QHash<QString, int> indexByKey;
    for (const _MsgMessage* message : sorted) {
        const QString key = conversationKey(message->chat);
        auto found = indexByKey.constFind(key);
        if (found == indexByKey.constEnd()) {
            ExportConversation conversation;
            conversation.title = message->chat ? message->chat->displayName(true) : QStringLiteral("Unknown");
            conversation.fileTitle = message->chat ? message->chat->displayName(false) : QStringLiteral("Unknown");
            found = indexByKey.insert(key, conversations.size());
            conversations.append(conversation);
        }
        conversations[found.value()].messages.append(message);
    }

    // Newest conversation first; equal dates keep the order in which they were met.
    msgSort(conversations, [](const ExportConversation& a, const ExportConversation& b) {
        return a.messages.last()->date > b.messages.last()->date;
    });
    return conversations;
}
