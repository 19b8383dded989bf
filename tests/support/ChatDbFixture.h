#pragma once

#include "tests/support/SmsDbFixture.h"

#include <QDir>
#include <QString>

// Builds the Mac's Messages database "chat.db" for tests. It has the tables of an
// iPhone's sms.db of the same generation (chat, handle, message, attachment and the three
// join tables) without the device's sync tables and deletion triggers; rows are added
// with the calls of SmsDbFixture, dates in seconds since 2001 stored in the file's unit.
namespace testfixture {

class ChatDbFixture : public SmsDbFixture {
public:
    struct Layout {
        // The CloudKit generation: message.ck_record_id, with message dates stored in
        // nanoseconds.
        bool cloudKit = true;
        // message.item_type and the other columns of later generations.
        bool itemType = true;
        // Journal mode WAL, in which the Messages application keeps its database.
        bool wal = false;
    };

    ChatDbFixture(const QString& path, const Layout& layout);

    // "chat.db" in a Messages folder.
    static QString chatDbPath(const QDir& messagesFolder);
};

}  // namespace testfixture
