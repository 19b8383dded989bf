#include "stores/AbsIOSMessageDb.h"

#include "stores/ReadOnlySource.h"

#include <QSet>

AbsIOSMessageDb::~AbsIOSMessageDb() = default;

QString AbsIOSMessageDb::smsDbPathIn(const QDir& folder)
{
    return folder.absoluteFilePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db"));
}

int AbsIOSMessageDb::checkDbType(const QString& path, const Sqlite3FileName& shown)
{
    QSet<QString> names;
    {
        Sqlite3DB db;  // closed at the end of this block, also when a query throws
        db.describeFile(shown);
        openUntouchedThrow(db, path);
        Sqlite3Cursor cursor = db.queryThrow("select * from sqlite_master where type='table'");
        while (cursor.moveNext())
            names.insert(cursor.getText("name"));
    }
    static const char* const required[] = {"chat", "handle", "chat_handle_join", "message", "chat_message_join"};
    for (const char* name : required) {
        if (!names.contains(QLatin1String(name)))
            return 5;
    }
    return 6;
}
