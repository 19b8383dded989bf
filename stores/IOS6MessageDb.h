#pragma once

#include "core/CountryInfo.h"
#include "core/CountryLibDb.h"
#include "platform/sqlite/SqliteCol.h"
#include "recovery/MessageRecycleDb.h"
#include "stores/AbsIOSMessageDb.h"
#include "stores/IOSContactsMemDb.h"

#include <QDir>
#include <QHash>
#include <QString>

struct _MsgAttachment;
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
    // registers the three SQL functions that a device's own triggers call; reads the
    // table map and the columns of every table; empties the sync tables of a device file.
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
    // `data` are not read again but are linked again.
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

    // Replaces the path of the sms.db file; used from the next opening on.
    void setIOSDbPath(const QString& path);
    MessageRecycleDb* recycleDb() { return &recycle; }

    // Column presence, decided from the real columns of each table (PRAGMA table_info)
    // at every opening; false for a table the file lacks or before the first opening.
    // The name compares exactly (letter case significant) ...
    bool hasColumn(const QString& table, const QString& column) const;
    // ... or without regard to letter case ...
    bool hasColumnNoCase(const QString& table, const QString& column) const;
    // ... or without regard to letter case and with the given declared type (its first
    // word, compared without regard to letter case: "_last", "INTEGER").
    bool hasColumnOfType(const QString& table, const QString& column, const QString& type) const;

    // A stored message date: above 10^17 it counts nanoseconds and is divided by 10^9.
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

    QHash<QString, QHash<QString, _SqliteCol>> columnInfo;  // table -> its columns
};
