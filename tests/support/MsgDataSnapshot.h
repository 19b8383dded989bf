#pragma once

#include "core/records/MsgData.h"

#include <QHash>
#include <QList>

// What a store holds at one moment: its chats in order and its handles and messages by
// rowid, as record pointers. Readers must add nothing and replace nothing on a second
// read, so a snapshot taken before it equals one taken after.
struct MsgDataSnapshot {
    explicit MsgDataSnapshot(const MsgData& data)
        : chats(data.chats()), handles(data.p()->handles), messages(data.p()->messages)
    {
    }
    bool operator==(const MsgDataSnapshot& other) const
    {
        return chats == other.chats && handles == other.handles && messages == other.messages;
    }

    QList<_MsgChat*> chats;
    QHash<qint64, _MsgHandle*> handles;
    QHash<qint64, _MsgMessage*> messages;
};
