#include "core/records/MsgChatMerge.h"

#include "core/records/MsgChat.h"
#include "core/records/MsgHashOrder.h"

QList<_MsgMessage*> _MsgChatMerge::messages() const
{
    QList<_MsgMessage*> list;
    for (const _MsgChat* chat : chats) {
        if (chat)
            list += msgValuesByKey(chat->messages);
    }
    return list;
}

bool compareMsgChatMergeLastDesc(const _MsgChatMerge& a, const _MsgChatMerge& b)
{
    return a.last >= b.last;
}
