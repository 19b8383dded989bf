#pragma once

#include "core/country/CountryInfo.h"
#include "core/country/CountryLibDb.h"
#include "recovery/MessageRecycleDb.h"
#include "stores/AbsIOSMessageDb.h"
#include "stores/IOSContactsMemDb.h"

#include <QDir>
#include <QHash>
#include <QSet>
#include <QString>

struct _MsgAttachment;
struct _SqliteFileRowData;
class QObject;
struct _MsgChat;
struct _MsgMessage;
struct _MsgHandle;
struct __MsgData;
class Sqlite3Cursor;
class _FileRelayPaths;
class FreeIdsBelow;

// The reader of an iPhone's sms.db in the iOS 5 layout: SMS conversations in msg_group
// with their addresses in group_member, iMessage conversations in madrid_chat, messages
// (SMS, MMS and iMessage rows) in message, MMS parts in msg_pieces and iMessage
// attachments in madrid_attachment. It fills the same records as the iOS 6 reader.
//
// The file is always a copy in a cache folder; it is opened read-only and never changed.
// Reading writes only the bytes of MMS parts, into the cache's Parts folder.
//
// Identifiers of the records: an SMS conversation has its msg_group rowid, an iMessage
// conversation minus its madrid_chat rowid (a table row whose rowid is 0 or below gets a
// free id below all of those, so that no two conversations share one); an SMS address
// its group_member rowid, an iMessage participant the next free id below minus the
// number of addresses held; a message its rowid and the copy that carries a further MMS
// attachment -1,647,483,648 minus the part's rowid; an MMS attachment its msg_pieces
// rowid and an iMessage attachment minus its madrid_attachment rowid. A conversation's
// addresses are keyed by address, a message's attachments by guid.
class IOS5MessageDb : public AbsIOSMessageDb {
public:
    // `dir`: the cache folder; the file is "file-relay/var/mobile/Library/SMS/sms.db" in it
    // and the contacts cache lies beside. `country` formats iMessage addresses. Nothing is
    // opened here.
    IOS5MessageDb(const QDir& dir, const _CountryInfo& country);
    ~IOS5MessageDb() override;

    // Returns at once when open. Otherwise opens the file read-only, registers the SQL
    // function "read" and fills tableSqls; a failure leaves the store closed.
    void openCheck() override;

    // Every SMS and iMessage conversation with its addresses (contact names and photos
    // from the contacts cache when it opens) and the date of its newest message. A second
    // call on the same data adds nothing.
    void chats(MsgData& data) override;

    // chats(data), then the messages of one conversation (chatRowId: a conversation's id)
    // or of all (0), with their senders, MMS text parts and attachments. The parts of a
    // read MMS are written under the cache's Parts folder. Records already in data are
    // left as they are, so a second call adds nothing.
    void messages(MsgData& data, qint64 chatRowId) override;

    int type() const override { return 5; }

    MessageRecycleDb* recycleDb() { return &msgRecycleDb; }

    // Recovery of deleted message rows (see IOS5MessageDbRecycle.cpp): the run works on a
    // private copy of the sms.db and stores what it finds in the recycle database, in one
    // transaction that a failure rolls back. `progress`: the progress dialog (its
    // updateProgress slot and finished signal are used by name) or null.
    void recycleDeletedMessages(QObject* progress);
    // A decoded row of the message table as a message with its conversation key and
    // address; false when it is not one.
    bool recoverFetchMessage(const _SqliteFileRowData& row, RecycleMsg& item);
    // Merges the stored messages into `data`, without those that this sms.db still holds.
    void deletedMessages(MsgData& data);
    // The number of rows of the message table.
    qint64 total();

    // The members, in the order in which they are built.
    QDir fileRelayDir;  // dir/"file-relay": the copied device files
    IOSContactsMemDb contactsDb;
    MessageRecycleDb msgRecycleDb;  // "recycle.db" in dir; never opened here
    CountryLibDb countryLib;
    _CountryInfo countryInfo;
    QHash<QString, QString> tableSqls;  // table name -> CREATE text, filled by openCheck()
    QString iosDbPath;

private:
    // The conversation id of every msg_group and madrid_chat row.
    struct ChatKeys {
        QHash<qint64, qint64> group;   // msg_group rowid -> id
        QHash<qint64, qint64> madrid;  // madrid_chat rowid -> id
    };
    ChatKeys chatKeys();

    void readSmsChats(__MsgData* store, const ChatKeys& keys);
    void readSmsMembers(__MsgData* store, const ChatKeys& keys);
    void readMadridChats(__MsgData* store, const ChatKeys& keys);
    void fillContact(_MsgHandle* handle);

    // The address as the row's country formats it (countries looked up once per call).
    QString formatForCountry(const QString& address, const QString& country, QHash<QString, _CountryInfo>& cache);

    // The iMessage attachments that `info` (madrid_attachmentInfo) names.
    void readMadridAttachments(__MsgData* store, _FileRelayPaths& paths, _MsgMessage* msg, const QByteArray& info,
                               const QByteArray& madridBody);
    // The MMS parts of the messages in the store (of one SMS group when `oneGroup`); text
    // parts are added only to the messages `created` by this reading.
    void readParts(__MsgData* store, _FileRelayPaths& paths, bool oneGroup, qint64 group,
                   const QSet<qint64>& created);
    _MsgAttachment* newPartAttachment(_FileRelayPaths& paths, Sqlite3Cursor& row, qint64 rowid);
    void cloneForAttachment(__MsgData* store, FreeIdsBelow& freeIds, const _MsgMessage& msg, _MsgAttachment* atta,
                            qint64 partRowid);
};
