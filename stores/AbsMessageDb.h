#pragma once

#include "core/files/AbsDb.h"

class MsgData;

// A source of messages: a device's sms.db, a local database, the Mac's chat.db. The tree,
// the exporters and the workers read every source through this interface. Every
// operation opens the database itself (openCheck()) on first use.
class AbsMessageDb : public AbsDb {
public:
    ~AbsMessageDb() override = default;

    // Adds every conversation of the file, with its handles, to `data`.
    virtual void chats(MsgData& data) = 0;
    // Adds the messages of the conversation `chatRowId` (every conversation when it is 0
    // or below) with their attachments to `data`, linked to their chats and handles.
    virtual void messages(MsgData& data, qint64 chatRowId) = 0;
};
