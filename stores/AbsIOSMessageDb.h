#pragma once

#include "stores/AbsMessageDb.h"

#include <QDir>
#include <QString>

// A message database of an iPhone: the iOS 6 and later layout or the iOS 5 one.
class AbsIOSMessageDb : public AbsMessageDb {
public:
    ~AbsIOSMessageDb() override;

    // The schema generation of the file: 6 or 5.
    virtual int type() const = 0;

    // The layout of the sms.db at `path`, before a store is built on it: 6 when the file
    // has the tables chat, handle, chat_handle_join, message and chat_message_join
    // (names compared exactly), else 5. The file is opened as openUntouchedThrow says, so
    // neither it nor any file beside it changes; a file that cannot be opened, or is no
    // database, throws, naming the file as `shown` describes it (Sqlite3DB::describeFile).
    static int checkDbType(const QString& path, const Sqlite3FileName& shown = {});

    // Where a cache or local database folder keeps its sms.db:
    // "file-relay/var/mobile/Library/SMS/sms.db", the device's own path below file-relay.
    static QString smsDbPathIn(const QDir& folder);
};
