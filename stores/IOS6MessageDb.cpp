#include "stores/IOS6MessageDb.h"

#include "core/files/DataFolder.h"
#include "core/records/MsgData.h"
#include "core/records/MsgIdentity.h"
#include "stores/ChatDbRows.h"
#include "stores/FileRelayPaths.h"
#include "stores/ReadOnlySource.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <vector>

namespace {

const char* const kSchemaScript = ":res/localmsgdb_ddl.sql";

QString readSchemaScript()
{
    QFile file(QString::fromLatin1(kSchemaScript));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("read IOS6MessageDb ddl error. %1").arg(file.errorString()).toStdString());
    return QString::fromUtf8(file.readAll());
}

// The functions that a device's own delete triggers call. Outside the device they do
// nothing; they exist so that deletions in a device's file run to their end.
void returnZero(sqlite3_context* context, int, sqlite3_value**)
{
    sqlite3_result_int(context, 0);
}

}  // namespace

IOS6MessageDb::IOS6MessageDb(const QDir& dir, const _CountryInfo& country, bool upgradeSchema)
    : dir(dir),
      fileRelayDir(dir.absoluteFilePath(QStringLiteral("file-relay"))),
      contactsDb(dir, country),
      recycle(dir.absoluteFilePath(QStringLiteral("recycle.db"))),
      countryLib(QString()),
      country(country),
      iosDbPath(smsDbPathIn(dir)),
      upgradeSchema(upgradeSchema)
{
}

IOS6MessageDb::~IOS6MessageDb() = default;

void IOS6MessageDb::setIOSDbPath(const QString& path)
{
    iosDbPath = path;
}

void IOS6MessageDb::openCheck()
{
    if (isOpen())
        return;
    bool created = false;
    try {
        openSteps(&created);
    } catch (...) {
        // Never leave a half-opened store that the next call would take for open.
        close();
        if (created)
            discardNewFile();
        throw;
    }
}

void IOS6MessageDb::openSteps(bool* created)
{
    if (!QFileInfo::exists(iosDbPath)) {
        *created = true;
        createFromScript();
    } else {
        openThrow(iosDbPath, ReadWrite);
    }
    // A device's file, or a local database of what devices gave: the file's own triggers
    // run with our writes, and a table the store reads or writes must hold its rows. A
    // file refused here is left unwritten.
    guardOutsideFile();
    for (const QStringList& names : {chatdbrows::chatTables(), chatdbrows::messageTables()}) {
        for (const QString& name : names)
            hasStoredTableThrow(name);
    }
    if (!*created && upgradeSchema)
        upgrade();
    registerFunctions();
    // Reads come straight from the mapped file rather than through a copy per page read.
    executeThrow(Sqlite3Sql("PRAGMA mmap_size=1073741824"));
    loadTables();
    emptySyncTables();
}

void IOS6MessageDb::createFromScript()
{
    // Read first: a script that cannot be read creates no file.
    const QString script = readSchemaScript();
    g_mkPrivatePath(QFileInfo(iosDbPath).absolutePath());
    openThrow(iosDbPath, ReadWriteCreate);
    g_makeFilePrivate(iosDbPath);
    // One transaction: one sync of the disk instead of one per statement.
    QString error;
    if (exec(QStringLiteral("BEGIN;\n%1\nCOMMIT;").arg(script), error) != SQLITE_OK) {
        rollbackTran();
        throw std::runtime_error(QStringLiteral("create IOS6MessageDb error. %1").arg(error).toStdString());
    }
}

void IOS6MessageDb::discardNewFile()
{
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(iosDbPath + QLatin1String(suffix));
}

void IOS6MessageDb::upgrade()
{
    auto run = [this](int line, const QString& sql) {
        QString error;
        if (exec(sql, error) != SQLITE_OK)
            throw std::runtime_error(
                QStringLiteral("line:%1, sql:%2, error:%3").arg(line).arg(sql, error).toStdString());
    };

    if (!tbInfo(QStringLiteral("chat")).contains(QStringLiteral("group_id")))
        run(__LINE__, QStringLiteral("ALTER TABLE chat ADD COLUMN group_id TEXT;"));

    struct Step {
        int line;
        const char* column;
        const char* sql;
    };
    static const Step steps[] = {
        {__LINE__, "is_audio_message", "ALTER TABLE message ADD COLUMN is_audio_message INTEGER DEFAULT 0;"},
        {__LINE__, "is_played", "ALTER TABLE message ADD COLUMN is_played INTEGER DEFAULT 0;"},
        {__LINE__, "date_played", "ALTER TABLE message ADD COLUMN date_played INTEGER;"},
        {__LINE__, "item_type", "ALTER TABLE message ADD COLUMN item_type INTEGER DEFAULT 0;"},
        {__LINE__, "other_handle", "ALTER TABLE message ADD COLUMN other_handle INTEGER DEFAULT -1;"},
        {__LINE__, "group_title", "ALTER TABLE message ADD COLUMN group_title TEXT;"},
        {__LINE__, "group_action_type", "ALTER TABLE message ADD COLUMN group_action_type INTEGER DEFAULT 0;"},
        {__LINE__, "share_status", "ALTER TABLE message ADD COLUMN share_status INTEGER;"},
        {__LINE__, "share_direction", "ALTER TABLE message ADD COLUMN share_direction INTEGER;"},
        {__LINE__, "is_expirable", "ALTER TABLE message ADD COLUMN is_expirable INTEGER DEFAULT 0;"},
        {__LINE__, "expire_state", "ALTER TABLE message ADD COLUMN expire_state INTEGER DEFAULT 0;"},
        {__LINE__, "message_action_type", "ALTER TABLE message ADD COLUMN message_action_type INTEGER DEFAULT 0;"},
    };
    const QHash<QString, _SqliteCol> message = tbInfo(QStringLiteral("message"));
    for (const Step& step : steps) {
        if (!message.contains(QLatin1String(step.column)))
            run(step.line, QString::fromLatin1(step.sql));
    }
    // Attachment columns that older local databases lack; without them a backup would
    // drop these values.
    const QHash<QString, _SqliteCol> attachment = tbInfo(QStringLiteral("attachment"));
    static const Step attachmentSteps[] = {
        {__LINE__, "user_info", "ALTER TABLE attachment ADD COLUMN user_info BLOB;"},
        {__LINE__, "transfer_name", "ALTER TABLE attachment ADD COLUMN transfer_name TEXT;"},
        {__LINE__, "total_bytes", "ALTER TABLE attachment ADD COLUMN total_bytes INTEGER DEFAULT 0;"},
    };
    for (const Step& step : attachmentSteps) {
        if (!attachment.contains(QLatin1String(step.column)))
            run(step.line, QString::fromLatin1(step.sql));
    }
    if (!message.contains(QStringLiteral("logic_hash"))) {
        run(__LINE__, QStringLiteral("ALTER TABLE message ADD COLUMN logic_hash TEXT;"));
        run(__LINE__, QStringLiteral("CREATE INDEX message_idx_logic_hash ON message(logic_hash);"));
    }
    replaceSweepingTrigger();
}

// Older local databases carry an orphaned-message trigger that sweeps the whole message
// table for every deleted chat link, which makes deleting many messages quadratic. It is
// replaced by the schema script's trigger, which removes only the message whose last
// link went: the same end state for every message that was ever linked to a chat.
void IOS6MessageDb::replaceSweepingTrigger()
{
    Sqlite3Cursor cursor = queryThrow(
        "select sql from sqlite_master where type='trigger' and name='clean_orphaned_messages' "
        "and tbl_name='chat_message_join'");
    if (!cursor.moveNext())
        return;
    const QString current = cursor.getText("sql");
    if (current.contains(QLatin1String("old.message_id"), Qt::CaseInsensitive))
        return;
    QString replacement;
    for (const QString& line : readSchemaScript().split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("CREATE TRIGGER clean_orphaned_messages ")))
            replacement = line.trimmed();
    }
    if (replacement.isEmpty())
        throw std::runtime_error("read IOS6MessageDb ddl error. clean_orphaned_messages is missing");
    const QString sql = QStringLiteral("BEGIN; DROP TRIGGER clean_orphaned_messages; %1 COMMIT;").arg(replacement);
    QString error;
    if (exec(sql, error) != SQLITE_OK) {
        rollbackTran();
        throw std::runtime_error(QStringLiteral("line:%1, sql:%2, error:%3").arg(__LINE__).arg(sql, error).toStdString());
    }
}

void IOS6MessageDb::registerFunctions()
{
    sqlite3_create_function_v2(handle(), "delete_attachment_path", 1, SQLITE_ANY, nullptr, returnZero, nullptr,
                               nullptr, nullptr);
    sqlite3_create_function_v2(handle(), "before_delete_attachment_path", 2, SQLITE_ANY, nullptr, returnZero,
                               nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(handle(), "after_delete_message_plugin", 2, SQLITE_ANY, nullptr, returnZero,
                               nullptr, nullptr, nullptr);
}

void IOS6MessageDb::loadTables()
{
    {
        Sqlite3Cursor cursor = queryThrow("select * from sqlite_master where type='table'");
        while (cursor.moveNext())
            tables.insert(cursor.getText("name"), cursor.getText("sql"));
    }
    // Only the tables whose columns the store tests are inspected: a table of the file's
    // own that cannot be (a virtual table of a module this SQLite lacks) stays unread.
    // Listing the columns of a view runs nothing, but a view stands for no table here.
    columnInfo.clear();
    for (const char* name : {"chat", "handle", "message", "attachment", "chat_message_join"}) {
        const QString table = QLatin1String(name);
        if (tables.contains(table))
            columnInfo.insert(table, tbInfo(table));
    }
    loadWriteColumns();
}

void IOS6MessageDb::emptySyncTables()
{
    // Emptying a table never needs more room: a trigger of the file's own that writes is
    // stopped by a bound on the file's pages (and one that never ends by the bound on
    // every statement's work).
    const qint64 pages = scalarKeptThrow(Sqlite3Sql("PRAGMA page_count"));
    const qint64 maxPages = scalarKeptThrow(Sqlite3Sql("PRAGMA max_page_count"));
    executeThrow(Sqlite3Sql(QStringLiteral("PRAGMA max_page_count=%1").arg(pages + 256)));
    try {
        // Decided from the tables of this file, not from entries left in the map by an
        // earlier opening of another path.
        QStringList present;
        {
            Sqlite3Cursor cursor = queryThrow(
                "select name from sqlite_master where type='table' and name in ('sync_deleted_attachments', "
                "'sync_deleted_chats', 'sync_deleted_messages', 'deleted_messages')");
            while (cursor.moveNext())
                present.append(cursor.getText(0));
        }
        // An empty list is left alone: deleting from it would still write and sync the file.
        for (const char* name : {"sync_deleted_attachments", "sync_deleted_chats", "sync_deleted_messages",
                                 "deleted_messages"}) {
            if (present.contains(QLatin1String(name))
                && scalarKeptThrow(Sqlite3Sql(QStringLiteral("select exists(select 1 from %1)").arg(QLatin1String(name)))))
                executeThrow(Sqlite3Sql(QStringLiteral("delete from ") + QLatin1String(name)));
        }
    } catch (const std::exception& e) {
        // The bound on the pages above; every other failure names the file already.
        if ((sqlite3_extended_errcode(handle()) & 0xff) != SQLITE_FULL)
            throw;
        sqlite3files::throwUnreadable(shownFile(),
                                      QStringLiteral("cannot be prepared for reading: a trigger of the file's own, run "
                                                     "as its lists of deleted items are emptied, writes until the "
                                                     "disk would be full."),
                                      QString::fromUtf8(e.what()));
    }
    executeThrow(Sqlite3Sql(QStringLiteral("PRAGMA max_page_count=%1").arg(maxPages)));
}

bool IOS6MessageDb::hasColumn(const QString& table, const QString& column) const
{
    auto it = columnInfo.constFind(table);
    return it != columnInfo.constEnd() && it->contains(column);
}

bool IOS6MessageDb::hasColumnNoCase(const QString& table, const QString& column) const
{
    return hasColumnOfType(table, column, QString());
}

bool IOS6MessageDb::hasColumnOfType(const QString& table, const QString& column, const QString& type) const
{
    auto it = columnInfo.constFind(table);
    if (it == columnInfo.constEnd())
        return false;
    for (const _SqliteCol& col : *it) {
        if (col.name.compare(column, Qt::CaseInsensitive) != 0)
            continue;
        if (type.isEmpty())
            return true;
        static const QRegularExpression typeEnd(QStringLiteral("[\\s(]"));
        const QString first = col.type.section(typeEnd, 0, 0);
        return first.compare(type, Qt::CaseInsensitive) == 0;
    }
    return false;
}

qint32 IOS6MessageDb::dateFromStored(qint64 stored)
{
    return date21FromStored(stored);
}

QString IOS6MessageDb::attachmentLocalPath(const QDir& fileRelay, const QString& filename)
{
    return _FileRelayPaths(fileRelay).localPath(filename);
}

void IOS6MessageDb::chats(MsgData& data)
{
    readChats(data, true);
}

void IOS6MessageDb::readChats(MsgData& data, bool lastDates)
{
    openCheck();
    try {
        contactsDb.openCheck();
    } catch (const std::exception&) {
        // Without the cache the handles keep the names stored in their rows.
    }
    requireStoredTablesThrow(chatdbrows::chatTables());
    __MsgData* store = data.p();

    chatdbrows::readChats(*this, store);

    if (lastDates && !chatLast) {
        const QHash<qint64, qint64> newest = newestMessageDates();
        for (auto it = newest.cbegin(); it != newest.cend(); ++it) {
            if (_MsgChat* chat = store->chats.value(it.key()))
                chat->_last = dateFromStored(it.value());
        }
    }

    // Country entries by code, looked up once per reading.
    QHash<QString, _CountryInfo> countries;
    const QString ownCode = country.sn.toLower();
    chatdbrows::readHandles(*this, store, [&](_MsgHandle& fresh) {
        if (fresh.country.isEmpty()) {
            fresh.country = ownCode;
            fresh.id = country.formatNumber(fresh.id);
        } else {
            auto it = countries.constFind(fresh.country);
            if (it == countries.constEnd())
                it = countries.insert(fresh.country, countryLib.infoByCode(fresh.country, nullptr));
            fresh.id = it->formatNumber(fresh.id);
        }

        if (contactsDb.handle()) {
            try {
                const _IOSContactPhoneInfo contact = contactsDb.contactInfoByNumber(fresh.id);
                fresh._ct_name = contact.displayName();
                fresh._photo = contact.photo;
            } catch (const std::exception& e) {
                qWarning().noquote() << QStringLiteral("IOS6MessageDb::chats, IOSContactsMemDb error. %1")
                                            .arg(QString::fromUtf8(e.what()));
            }
        }
    });
}

QHash<qint64, qint64> IOS6MessageDb::newestMessageDates()
{
    // The greatest date of the messages linked to each chat, as the join and max() of SQL
    // would give it (NULL dates do not count), from two scans in file order: the dates,
    // then the links. Looking each linked message up instead costs a search of the
    // message table per link, several times the two scans. The dates come in the order
    // SQLite finds cheapest (from an index that holds them, such as a device's index of
    // handle and date, a small part of the table) and are sorted by rowid here.
    std::vector<std::pair<qint64, qint64>> dates;
    {
        Sqlite3Cursor rows = queryThrow("select rowid, date from message where date is not null");
        while (rows.moveNext())
            dates.emplace_back(rows.getInt64(0), rows.getInt64(1));
    }
    std::sort(dates.begin(), dates.end());
    QHash<qint64, qint64> newest;
    Sqlite3Cursor links = queryThrow("select chat_id, message_id from chat_message_join");
    while (links.moveNext()) {
        const qint64 message = links.getInt64(1);
        const auto found = std::lower_bound(dates.cbegin(), dates.cend(), std::make_pair(message, LLONG_MIN));
        if (found == dates.cend() || found->first != message)
            continue;
        auto it = newest.find(links.getInt64(0));
        if (it == newest.end())
            newest.insert(links.getInt64(0), found->second);
        else if (found->second > *it)
            *it = found->second;
    }
    return newest;
}

void IOS6MessageDb::fillMessage(Sqlite3Cursor& cursor, _MsgMessage& msg)
{
    chatdbrows::MessageColumns(cursor).fill(cursor, msg, dateFromStored);
}

void IOS6MessageDb::messages(MsgData& data, qint64 chatRowId)
{
    openCheck();
    // Reading every message finds each conversation's newest date on the way, so the
    // separate pass over the messages runs only for the messages of one conversation.
    const bool datesFromMessages = chatRowId <= 0 && !chatLast;
    readChats(data, !datesFromMessages);
    requireStoredTablesThrow(chatdbrows::messageTables());
    __MsgData* store = data.p();

    QHash<qint64, qint64> newest;
    chatdbrows::readMessages(*this, store, chatRowId, hasColumn(QStringLiteral("message"), QStringLiteral("item_type")),
                             dateFromStored, datesFromMessages ? &newest : nullptr);
    for (auto it = newest.cbegin(); it != newest.cend(); ++it) {
        if (_MsgChat* chat = store->chats.value(it.key()))
            chat->_last = dateFromStored(it.value());
    }
    _FileRelayPaths paths(fileRelayDir);
    chatdbrows::readAttachments(*this, store, chatRowId, [&paths](_MsgAttachment& atta, bool) {
        if (atta.filename.isEmpty())
            return;
        atta.localPath = paths.localPath(atta.filename);
        if (atta.localPath.isEmpty())
            qWarning().noquote() << "IOS6MessageDb: attachment path outside the device tree skipped:" << atta.filename;
    });
}

qint64 IOS6MessageDb::firstRowid(const Sqlite3Sql& sql)
{
    // Every lookup selects the rowid alone; its statement is kept for the next row.
    return scalarKeptThrow(sql);
}

qint64 IOS6MessageDb::firstRowid(const char* sql, const QString& key)
{
    Sqlite3Sql lookup(sql);
    lookup.addTextParam(key);
    return firstRowid(lookup);
}

qint64 IOS6MessageDb::findChat(const QString& guid)
{
    openCheck();
    return firstRowid("select rowid from chat where guid=?", guid);
}

qint64 IOS6MessageDb::findHandle(const _MsgHandle& handle)
{
    openCheck();
    Sqlite3Sql sql("select rowid from handle where id=? and service=?");
    sql.addTextParam(handle.id);
    sql.addTextParam(handle.service);
    return firstRowid(sql);
}

bool IOS6MessageDb::isHandleBelong2Chat(long long chat, long long handle)
{
    openCheck();
    Sqlite3Sql sql("select 1 from chat_handle_join where chat_id=? and handle_id=?");
    sql.addInt64Param(chat);
    sql.addInt64Param(handle);
    return scalarKeptThrow(sql) != 0;
}

qint64 IOS6MessageDb::findMessage(const QString& guid)
{
    openCheck();
    return firstRowid("select rowid from message where guid=?", guid);
}

qint64 IOS6MessageDb::findMessageHash(const _MsgMessage& msg)
{
    openCheck();
    if (!hasColumn(QStringLiteral("message"), QStringLiteral("logic_hash")))
        return 0;
    return findMessageByHash(msg.logicalHash());
}

qint64 IOS6MessageDb::findMessageByHash(const QString& hash)
{
    return firstRowid("select rowid from message where logic_hash=?", hash);
}

qint64 IOS6MessageDb::findAttachment(const _MsgAttachment& attachment)
{
    openCheck();
    return firstRowid("select rowid from attachment where guid=?", attachment.guid);
}
