#pragma once

#include "core/country/CountryInfo.h"
#include "core/country/CountryLibDb.h"
#include "platform/sqlite/SqliteCol.h"
#include "recovery/MessageRecycleDb.h"
#include "stores/AbsIOSMessageDb.h"
#include "stores/IOSContactsMemDb.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <functional>

struct _MsgAttachment;
struct _SqliteFileRowData;
class QObject;
struct _MsgChat;
struct _MsgHandle;
struct _MsgMessage;
class Sqlite3Cursor;

// The store of one sms.db in the iOS 6 and later layout: a copy of an iPhone's file in a
// cache folder, or one of the program's own local databases (which it creates from the
// schema script and upgrades). Nothing is opened by the constructor; every operation
// first calls openCheck().
class IOS6MessageDb : public AbsIOSMessageDb {
public:
    // `dir`: the database folder (a cache folder or a local-database folder); the file is
    // "file-relay/var/mobile/Library/SMS/sms.db" in it. `country` formats the addresses
    // that carry no country of their own. `upgradeSchema`: append the newer columns to an
    // existing local database when it opens (never for a copy of an iPhone's file).
    IOS6MessageDb(const QDir& dir, const _CountryInfo& country, bool upgradeSchema);
    ~IOS6MessageDb() override;

    // Returns at once when open. Otherwise opens the file, creating it from the schema
    // script when it is missing (a new file is never upgraded) or upgrading it when asked;
    // guards the file as one from outside (Sqlite3DB::guardOutsideFile) and refuses it
    // when a table the store reads is a view, a virtual table or has a generated column;
    // registers the three SQL functions that a device's own triggers call; reads the table map and
    // the columns of the tables it tests; empties the sync tables of a device file, which
    // may not grow the file meanwhile.
    // A failure closes the connection again, so the next call retries in full, and
    // removes a new file that could not be completed.
    void openCheck() override;

    int type() const override { return 6; }

    // Every chat, and every handle joined to a chat (formatted by country, with contact
    // names from the contacts cache when it can be opened), with the chats' last dates.
    // A second call on the same data adds only what it does not hold yet.
    void chats(MsgData& data) override;
    // chats(data), then the ordinary messages (item_type 0) of chat `chatRowId` (of every
    // chat when it is 0 or below) with their attachments, all linked. Records already in
    // `data` are not read again but are linked again. Reading every chat's messages from a
    // file without chat._last takes each chat's last date from the rows it reads, events
    // included, instead of a separate pass.
    void messages(MsgData& data, qint64 chatRowId) override;
    // Fills `msg` from the current row of a message query (every message column by name;
    // the three dates pass through the date rule). Leaves sortRowId, links and attas.
    void fillMessage(Sqlite3Cursor& cursor, _MsgMessage& msg);

    // Lookups before a write: a rowid, or 0 when nothing matches.
    qint64 findChat(const QString& guid);
    qint64 findHandle(const _MsgHandle& handle);  // by id and service
    bool isHandleBelong2Chat(long long chat, long long handle);
    qint64 findMessage(const QString& guid);
    // By the message's logical hash; 0 without a query when the file has no logic_hash.
    qint64 findMessageHash(const _MsgMessage& msg);
    qint64 findAttachment(const _MsgAttachment& attachment);

    // Writing. Each operation opens the store when needed and passes every database
    // error on as std::exception; none starts a transaction of its own. Optional columns
    // are written only where the target table has them; a column left out takes the
    // table's default. The inserts never look for an existing row (see the lookups).

    // Inserts the chat row, then finds or inserts each of its handles and links them to
    // it; the new chat rowid. An empty group_id is replaced by the hashUUID of the guid.
    qint64 insertChatAndHandles(const _MsgChat& chat);
    qint64 insertHandle(const _MsgHandle& handle);
    void joinChatHandle(long long chat, long long handle);  // an existing link stays one
    void updateChatLastHandle(long long chat, const QString& handle);
    // Raises the chat's _last to `date` (seconds since 2001) where the table keeps one.
    void updateChatLastDate21(long long chat, int date);
    // Inserts the message row with the target's rowids of its handle and other handle (0
    // for none) and `logicHash` (empty: the message's logicalHash()); the new rowid. The
    // three message dates are written in nanoseconds when the table has ck_record_id.
    qint64 insertMessage(const _MsgMessage& msg, long long handle, long long otherHandle, const QString& logicHash);
    // `date` goes into message_date where the join table has that column.
    void joinChatMessage(long long chat, long long message, long long date);
    qint64 insertAttachment(const _MsgAttachment& attachment);
    void joinMessageAtta(long long message, long long attachment);
    // A message date in the unit of this file's message table (nanoseconds when it has
    // ck_record_id, else seconds). Valid once the store is open.
    qint64 storedDate(qint32 date) const;

    // How writeMessage recognises a message that the target holds already: by its
    // logical hash and then by guid (a backup into a local database), or by guid alone
    // (a merge into a device's file).
    enum class MessageLookup { HashThenGuid, GuidOnly };
    struct _WrittenMessage {
        qint64 rowid = 0;       // the message's row in this file, found or new
        bool inserted = false;  // false when it was found
    };
    // Writes one message with its chat, handles and attachments, each found before it is
    // inserted, in this order: chat (by guid); the message's handle, linked to the chat;
    // the message (looked up as `lookup` says; when new: its other handle as the handle,
    // the row, its chat link and the chat's last date); the group's last handle; each
    // attachment (by guid), linked to the message also when the message was found.
    // Call it inside a write batch. A message without a chat throws.
    _WrittenMessage writeMessage(const _MsgMessage& msg, MessageLookup lookup);
    // Writes `messages` in list order in one write batch and commits it; `beforeEach`,
    // when given, is called with the position of each message before it is written (for
    // progress; it may throw to cancel). A message without a conversation is skipped and
    // counted into `unknownChatCount` (when given); a message whose item_type is not 0 is
    // left out where the message table has no item_type column. Any exception rolls the
    // whole batch back and is passed on, so the file keeps nothing of a batch that did
    // not finish. Inside a batch that the caller has open, the writes join it and the
    // caller ends it. Returns the number of messages inserted.
    int writeMessages(const QList<_MsgMessage*>& messages, MessageLookup lookup,
                      const std::function<void(int)>& beforeEach = nullptr, int* unknownChatCount = nullptr);
    // While one lives, writeMessage remembers the chats, handles and chat-handle links it
    // found or made, so that each is looked up once rather than once per message (what
    // writeMessages does for its own call). For a caller that writes message by message
    // inside its own batch: it must end before that batch does, so that a rollback takes
    // nothing remembered with it.
    class RememberedRows {
    public:
        explicit RememberedRows(IOS6MessageDb& db);
        ~RememberedRows();
        RememberedRows(const RememberedRows&) = delete;
        RememberedRows& operator=(const RememberedRows&) = delete;

    private:
        IOS6MessageDb& m_db;
    };

    // Deletion. Whether the message table has the item_type column (false before the
    // first opening).
    bool isItemTypeEnabled() const;
    // Deletes the message row, its chat and attachment links, and its chat when no
    // message is left in it (with that chat's handle links). In a local database the
    // schema's triggers then remove handles and attachment rows that nothing uses any
    // more. Starts no transaction: the caller runs a batch.
    void deleteMessage(const _MsgMessage* msg);
    // After a committed deletion: removes the local files of the messages' attachments
    // that no attachment row of this file still names. Only files inside this store's
    // "file-relay" folder are touched, never the database file, its journals or the
    // address-book copies. Throws inside an open write batch. The number removed.
    int deleteAttachmentFiles(const QList<_MsgMessage*>& messages);
    // The number of message links to chats, without location-sharing items.
    qint64 total();

    // Recovery of deleted rows (see IOS6MessageDbRecycle.cpp). Each run works on a
    // private copy of the sms.db taken when it starts, so neither the file nor its free
    // space is ever written; it stores what it finds in the recycle database, in one
    // transaction that a failure rolls back. `progress`: the progress dialog (its
    // updateProgress slot and finished signal are used by name) or null.
    // Handles first: the message run names the sender of a message whose handle row was
    // deleted through the handles stored with their rowid.
    void recycleDeletedHandles(QObject* progress);
    void recycleDeletedMessages(const QList<_MsgChat*>& chats, QObject* progress);
    // A decoded message row (74 or 78 columns carved, or a whole record of 38 or more
    // values) as a message; false when it is not one.
    static bool recoverFetchMessage(const _SqliteFileRowData& row, _MsgMessage* msg);
    // A decoded handle row as a handle, its address formatted by the row's country;
    // false when it is not one.
    bool recoverFetchHandle(const _SqliteFileRowData& row, _MsgHandle* handle);
    // Merges the stored messages that this sms.db no longer holds into `data`.
    void deletedMessages(MsgData& data);

    // Replaces the path of the sms.db file; used from the next opening on.
    void setIOSDbPath(const QString& path);
    MessageRecycleDb* recycleDb() { return &recycle; }

    // Column presence, decided from the real columns (PRAGMA table_info) of chat, handle,
    // message, attachment and chat_message_join at every opening; false for any other
    // table, a table the file lacks, or before the first opening.
    // The name compares exactly (letter case significant) ...
    bool hasColumn(const QString& table, const QString& column) const;
    // ... or without regard to letter case ...
    bool hasColumnNoCase(const QString& table, const QString& column) const;
    // ... or without regard to letter case and with the given declared type (its first
    // word, compared without regard to letter case: "_last", "INTEGER").
    bool hasColumnOfType(const QString& table, const QString& column, const QString& type) const;

    // A stored message date in seconds since 2001 (date21FromStored: above 10^17 it counts
    // nanoseconds).
    static qint32 dateFromStored(qint64 stored);
    // The local copy of an attachment stored as `filename` on the device, under
    // `fileRelay`; empty when the name leads outside that folder (see _FileRelayPaths).
    static QString attachmentLocalPath(const QDir& fileRelay, const QString& filename);

    // The members, in the order in which they are built.
    QHash<QString, QString> tables;  // table name -> CREATE text, filled by openCheck()
    QDir dir;
    QDir fileRelayDir;  // dir/"file-relay": the copied device tree and attachment copies
    IOSContactsMemDb contactsDb;
    MessageRecycleDb recycle;  // "recycle.db" in dir; never opened by the store
    CountryLibDb countryLib;
    _CountryInfo country;
    QString iosDbPath;
    bool upgradeSchema;

private:
    // chats(); the last dates from the messages only when `lastDates` (see messages()).
    void readChats(MsgData& data, bool lastDates);
    // Each chat's greatest stored message date, by chat rowid.
    QHash<qint64, qint64> newestMessageDates();
    void openSteps(bool* created);
    void createFromScript();
    void upgrade();
    void replaceSweepingTrigger();
    void registerFunctions();
    void loadTables();
    void emptySyncTables();
    void discardNewFile();
    // The rowid of the first row of a lookup, or 0.
    qint64 firstRowid(const Sqlite3Sql& sql);
    // The same for a lookup by the one text parameter `key`.
    qint64 firstRowid(const char* sql, const QString& key);
    qint64 findMessageByHash(const QString& hash);  // the file must have logic_hash
    // The handle's rowid in this file, found or inserted, and linked to `chat`.
    qint64 handleInChat(long long chat, const _MsgHandle& handle);

    // The rows that one writeMessages call (or RememberedRows) found or made, so that each chat, handle and
    // chat-handle link is looked up once per batch rather than once per message. Only
    // filled while that call runs (`active`), and emptied when it ends.
    struct BatchRows {
        bool active = false;
        QHash<QString, qint64> chats;                     // by guid
        QHash<QPair<QString, QString>, qint64> handles;  // by id and service
        QSet<QPair<qint64, qint64>> links;                // chat, handle
    };
    BatchRows batchRows;

    QHash<QString, QHash<QString, _SqliteCol>> columnInfo;  // table -> its columns

    // The column tests of the writer that look at every column of a table, made once
    // per opening (the writer asks them for every row).
    void loadWriteColumns();
    bool nanosecondDates = false;  // message.ck_record_id, any letter case
    bool chatLast = false;         // chat._last INTEGER
    bool handleCtName = false;     // handle._ct_name TEXT
    bool handlePhoto = false;      // handle._photo BLOB
    // The columns that insertMessage may write, and those of them that the message table
    // has (by exact name), bit i for column i.
    static const Sqlite3InsertColumns& messageInsertColumns();
    quint64 messageColumnsPresent = 0;
};
