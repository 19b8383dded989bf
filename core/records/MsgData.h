#pragma once

#include "core/records/MsgAttachment.h"
#include "core/records/MsgChat.h"
#include "core/records/MsgChatMerge.h"
#include "core/records/MsgHandle.h"
#include "core/records/MsgMessage.h"
#include "core/records/MsgSort.h"

#include <QHash>
#include <QList>
#include <QSharedPointer>

// The store of every record read from one message source, each in a hash keyed by its
// rowid (negative for records that the recovery engine adds). It owns every record in
// these hashes and deletes each when it goes; the pointers inside the records are
// borrowed from it. Code that takes a record out of its hash and deletes it itself
// (the delete commands) must remove it from every hash first.
struct __MsgData {
    QHash<qint64, _MsgChat*> chats;
    QHash<qint64, _MsgHandle*> handles;
    QHash<qint64, _MsgMessage*> messages;
    QHash<qint64, _MsgAttachment*> attachments;

    __MsgData() = default;
    __MsgData(const __MsgData&) = delete;
    __MsgData& operator=(const __MsgData&) = delete;
    ~__MsgData();
};

// A shared handle to one store. The default constructor makes a new empty store; copies
// share it (a change through one is seen through all), and the last copy to go destroys
// it with every record. Copies may be made and dropped on different threads; the store
// itself has no lock.
class MsgData {
public:
    MsgData();

    // The store, for the readers that fill and look up its hashes. Valid while one copy
    // of this MsgData lives.
    __MsgData* p() const { return m_data.data(); }

    // Every chat, by rowid ascending (borrowed; the store keeps them).
    QList<_MsgChat*> chats() const;
    // Every message, by rowid ascending (borrowed).
    QList<_MsgMessage*> messages() const;
    // The chats grouped by chat_identifier (exact text; empty identifiers form one
    // group), not sorted by date: groups in the order of their first chat by rowid,
    // chats of a group by rowid.
    QList<_MsgChatMerge> chatMergeList() const;

private:
    QSharedPointer<__MsgData> m_data;
};
