#include "localdb/export/ExportConversation.h"

#include "core/records/MsgChat.h"
#include "core/records/MsgMessage.h"
#include "core/records/MsgSort.h"

#include <QHash>

#include <algorithm>
#include <functional>
#include <vector>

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
    QList<ExportConversation> conversations;
    QHash<QString, int> indexByKey;
    QHash<const _MsgChat*, int> indexByChat;  // the same, looked up without making a key
    // A message listed twice is exported once: the messages by address, with a mark for
    // each one met (a pointer and a bit per message, where a hash set would take about
    // five pointers' room).
    std::vector<const _MsgMessage*> byAddress(messages.cbegin(), messages.cend());
    std::sort(byAddress.begin(), byAddress.end(), std::less<const _MsgMessage*>());
    byAddress.erase(std::unique(byAddress.begin(), byAddress.end()), byAddress.end());
    std::vector<bool> seen(byAddress.size(), false);
    for (const _MsgMessage* message : messages) {
        if (!message)
            continue;
        const std::size_t at = std::size_t(
            std::lower_bound(byAddress.cbegin(), byAddress.cend(), message, std::less<const _MsgMessage*>()) -
            byAddress.cbegin());
        if (seen[at])
            continue;
        seen[at] = true;
        auto byChat = indexByChat.constFind(message->chat);
        if (byChat == indexByChat.constEnd()) {
            const QString key = conversationKey(message->chat);
            auto found = indexByKey.constFind(key);
            if (found == indexByKey.constEnd()) {
                const _MsgChat* chat = message->chat;
                ExportConversation conversation;
                conversation.title = chat ? chat->displayName(true) : QStringLiteral("Unknown");
                conversation.fileTitle = chat ? chat->displayName(false) : QStringLiteral("Unknown");
                found = indexByKey.insert(key, conversations.size());
                conversations.append(conversation);
            }
            byChat = indexByChat.insert(message->chat, found.value());
        }
        conversations[byChat.value()].messages.append(message);
    }
    // Sorted conversation by conversation: fewer comparisons than one sort of all.
    for (ExportConversation& conversation : conversations)
        msgSort(conversation.messages, compareMsgMessageAsc);

    // Newest conversation first; equal dates keep the order in which they were met.
    msgSort(conversations, [](const ExportConversation& a, const ExportConversation& b) {
        return a.messages.last()->date > b.messages.last()->date;
    });
    return conversations;
}
