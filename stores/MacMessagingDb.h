#pragma once

#include "stores/AbsMessageDb.h"

#include <QDir>
#include <QHash>
#include <QString>

struct _MsgAttachment;
struct _MsgMessage;
class Sqlite3Cursor;

// The reader of the Mac's own Messages database "chat.db": its conversations, addresses,
// messages and attachments as the shared records. Addresses stay as stored (no number
// formatting, no contacts cache); a conversation's addresses and a message's attachments
// are keyed by rowid in decimal.
//
// The file is the live database of the Messages application: it is opened read-only and
// never changed, neither its bytes nor its modification time.
class MacMessagingDb : public AbsMessageDb {
public:
    // `dir`: the Messages folder ("Library/Messages" of the home folder) holding chat.db.
    // Nothing is opened here.
    explicit MacMessagingDb(const QDir& dir);
    ~MacMessagingDb() override;

    // Returns at once when open. Otherwise opens chat.db read-only (a missing file is
    // never created) and fills tableSqls; a failure leaves the store closed.
    void openCheck() override;

    // Every conversation and every address joined to one. Rows already in data are left
    // as they are; addresses are linked to their conversations again.
    void chats(MsgData& data) override;

    // chats(data), then the messages of conversation `chatRowId` (all conversations when
    // it is 0 or below), skipping every row whose item_type is not 0, and their
    // attachments, all linked. Records already in data are not read again but are linked
    // again, so a second call adds only what is new.
    void messages(MsgData& data, qint64 chatRowId) override;

    // Copies the columns of the cursor's row onto `msg`. Each message date is taken as
    // nanoseconds since 2001 when its value is above 10^17, else as seconds, whatever the
    // file's columns (date21FromStored).
    void fillMessage(Sqlite3Cursor& cursor, _MsgMessage& msg);

    // The rules for an attachment's file name. The local copy: a leading "~/" stands for
    // `home` (the home folder's absolute path); any other name is taken as it is.
    static QString localPathOf(const QString& filename, const QString& home);
    // The name the file takes on an iPhone: "~/Library/SMS/Attachments/<guid chars 1-2>/
    // <guid chars 3-4>/<guid>/<last part of filename>" (the two pairs in lower case), or
    // an empty text when guid or name would place it outside that folder.
    static QString deviceFileName(const QString& guid, const QString& filename);

    // The members, in the order in which they are built.
    QDir dir;
    QString dbPath;                     // dir/"chat.db"
    QHash<QString, QString> tableSqls;  // table name -> CREATE text, filled by openCheck()

private:
    void setPaths(_MsgAttachment* atta) const;
};
