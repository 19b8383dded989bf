#include "stores/IOS6MessageDb.h"

#include "core/MsgData.h"
#include "stores/FileRelayPaths.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>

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
      iosDbPath(fileRelayDir.absoluteFilePath(QStringLiteral("var/mobile/Library/SMS/sms.db"))),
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
        if (upgradeSchema)
            upgrade();
    }
    registerFunctions();
    loadTables();
    emptySyncTables();
}

void IOS6MessageDb::createFromScript()
{
    // Read first: a script that cannot be read creates no file.
    const QString script = readSchemaScript();
    QDir().mkpath(QFileInfo(iosDbPath).absolutePath());
    openThrow(iosDbPath, ReadWriteCreate);
    QString error;
    if (exec(script, error) != SQLITE_OK)
        throw std::runtime_error(QStringLiteral("create IOS6MessageDb error. %1").arg(error).toStdString());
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
    QStringList names;
    {
        Sqlite3Cursor cursor = queryThrow("select * from sqlite_master where type='table'");
        while (cursor.moveNext()) {
            const QString name = cursor.getText("name");
            tables.insert(name, cursor.getText("sql"));
            names.append(name);
        }
    }
    columnInfo.clear();
    for (const QString& name : names)
        columnInfo.insert(name, tbInfo(name));
    loadWriteColumns();
}

void IOS6MessageDb::emptySyncTables()
{
    // Decided from the tables of this file, not from entries left in the map by an
    // earlier opening of another path.
    for (const char* name : {"sync_deleted_attachments", "sync_deleted_chats", "sync_deleted_messages",
                             "deleted_messages"}) {
        if (columnInfo.contains(QLatin1String(name)))
            executeThrow(Sqlite3Sql(QStringLiteral("delete from ") + QLatin1String(name)));
    }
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
    if (stored > 100000000000000000LL)
        stored /= 1000000000LL;
    return static_cast<qint32>(stored);
}

QString IOS6MessageDb::attachmentLocalPath(const QDir& fileRelay, const QString& filename)
{
    return _FileRelayPaths(fileRelay).localPath(filename);
}

void IOS6MessageDb::chats(MsgData& data)
{
    openCheck();
    try {
        contactsDb.openCheck();
    } catch (const std::exception&) {
        // Without the cache the handles keep the names stored in their rows.
    }
    __MsgData* store = data.p();

    Sqlite3Cursor chatRows = queryThrow("select * from chat");
    while (chatRows.moveNext()) {
        const qint64 rowid = chatRows.getInt64(QStringLiteral("rowid"));
        if (store->chats.contains(rowid))
            continue;
        auto* chat = new _MsgChat();
        chat->rowid = rowid;
        chat->guid = chatRows.getText(QStringLiteral("guid"));
        chat->style = chatRows.getInt(QStringLiteral("style"));
        chat->state = chatRows.getInt(QStringLiteral("state"));
        chat->account_id = chatRows.getText(QStringLiteral("account_id"));
        chat->properties = chatRows.getBlob(QStringLiteral("properties"));
        chat->chat_identifier = chatRows.getText(QStringLiteral("chat_identifier"));
        chat->service_name = chatRows.getText(QStringLiteral("service_name"));
        chat->room_name = chatRows.getText(QStringLiteral("room_name"));
        chat->account_login = chatRows.getText(QStringLiteral("account_login"));
        chat->is_archived = chatRows.getInt(QStringLiteral("is_archived"));
        chat->last_addressed_handle = chatRows.getText(QStringLiteral("last_addressed_handle"));
        chat->display_name = chatRows.getText(QStringLiteral("display_name"));
        chat->_last = chatRows.getInt(QStringLiteral("_last"));
        chat->group_id = chatRows.getText(QStringLiteral("group_id"));
        store->chats.insert(rowid, chat);
    }

    if (!hasColumnOfType(QStringLiteral("chat"), QStringLiteral("_last"), QStringLiteral("INTEGER"))) {
        Sqlite3Cursor last = queryThrow(
            "select chat_id, max(date) as last from ( select cm.chat_id, m.date from chat_message_join as cm "
            "inner join message as m on cm.message_id=m.rowid ) as tmp group by chat_id");
        while (last.moveNext()) {
            if (_MsgChat* chat = store->chats.value(last.getInt64(QStringLiteral("chat_id"))))
                chat->_last = dateFromStored(last.getInt64(QStringLiteral("last")));
        }
    }

    // Country entries by code, looked up once per reading.
    QHash<QString, _CountryInfo> countries;
    const QString ownCode = country.sn.toLower();
    Sqlite3Cursor handleRows =
        queryThrow("select j.chat_id, h.* from chat_handle_join as j inner join handle as h on j.handle_id = h.rowid");
    while (handleRows.moveNext()) {
        const qint64 rowid = handleRows.getInt64(QStringLiteral("rowid"));
        _MsgHandle* handle = store->handles.value(rowid);
        if (!handle) {
            // Into the store only once formatted: a failure on the way leaves no handle
            // behind that a later reading would take as finished.
            std::unique_ptr<_MsgHandle> fresh(new _MsgHandle());
            fresh->rowid = rowid;
            fresh->id = handleRows.getText(QStringLiteral("id"));
            fresh->country = handleRows.getText(QStringLiteral("country"));
            fresh->service = handleRows.getText(QStringLiteral("service"));
            fresh->uncanonicalized_id = handleRows.getText(QStringLiteral("uncanonicalized_id"));
            fresh->_ct_name = handleRows.getText(QStringLiteral("_ct_name"));
            fresh->_photo = handleRows.getBlob(QStringLiteral("_photo"));

            if (fresh->country.isEmpty()) {
                fresh->country = ownCode;
                fresh->id = country.formatNumber(fresh->id);
            } else {
                auto it = countries.constFind(fresh->country);
                if (it == countries.constEnd())
                    it = countries.insert(fresh->country, countryLib.infoByCode(fresh->country, nullptr));
                fresh->id = it->formatNumber(fresh->id);
            }

            if (contactsDb.handle()) {
                try {
                    const _IOSContactPhoneInfo contact = contactsDb.contactInfoByNumber(fresh->id);
                    fresh->_ct_name = contact.displayName();
                    fresh->_photo = contact.photo;
                } catch (const std::exception& e) {
                    qWarning().noquote() << QStringLiteral("IOS6MessageDb::chats, IOSContactsMemDb error. %1")
                                                .arg(QString::fromUtf8(e.what()));
                }
            }
            handle = fresh.release();
            store->handles.insert(rowid, handle);
        }
        if (_MsgChat* chat = store->chats.value(handleRows.getInt64(QStringLiteral("chat_id"))))
            chat->handles.insert(QString::number(rowid), handle);
    }
}

namespace {

// The 50 message columns that fillMessage reads, in its reading order, resolved to their
// positions in a result once per query.
struct MessageColumns {
    enum Column { rowid, guid, text, replace, service_center, handle_id, subject, country, attributedBody, version, type, service, account, account_guid, error, date, date_read, date_delivered, is_delivered, is_finished, is_emote, is_from_me, is_empty, is_delayed, is_auto_reply, is_prepared, is_read, is_system_message, is_sent, has_dd_results, is_service_message, is_forward, was_downgraded, is_archive, cache_has_attachments, cache_roomnames, was_data_detected, was_deduplicated, is_audio_message, is_played, date_played, item_type, other_handle, group_title, group_action_type, share_status, share_direction, is_expirable, expire_state, message_action_type, count };
    static const char* const names[count];
    int at[count];

    explicit MessageColumns(const Sqlite3Cursor& cursor)
    {
        for (int i = 0; i < count; ++i)
            at[i] = cursor.columnIndex(QLatin1String(names[i]));
    }
};

const char* const MessageColumns::names[MessageColumns::count] = {
    "rowid",
    "guid",
    "text",
    "replace",
    "service_center",
    "handle_id",
    "subject",
    "country",
    "attributedBody",
    "version",
    "type",
    "service",
    "account",
    "account_guid",
    "error",
    "date",
    "date_read",
    "date_delivered",
    "is_delivered",
    "is_finished",
    "is_emote",
    "is_from_me",
    "is_empty",
    "is_delayed",
    "is_auto_reply",
    "is_prepared",
    "is_read",
    "is_system_message",
    "is_sent",
    "has_dd_results",
    "is_service_message",
    "is_forward",
    "was_downgraded",
    "is_archive",
    "cache_has_attachments",
    "cache_roomnames",
    "was_data_detected",
    "was_deduplicated",
    "is_audio_message",
    "is_played",
    "date_played",
    "item_type",
    "other_handle",
    "group_title",
    "group_action_type",
    "share_status",
    "share_direction",
    "is_expirable",
    "expire_state",
    "message_action_type"};

// Columns that the result lacks read as 0 or empty (an older device file has no
// is_audio_message and later columns); the three dates pass through the date rule,
// date_played is taken as stored.
void fillFromColumns(Sqlite3Cursor& c, _MsgMessage& msg, const MessageColumns& ix)
{
    msg.rowid = c.getInt64(ix.at[MessageColumns::rowid]);
    msg.guid = c.getText(ix.at[MessageColumns::guid]);
    msg.text = c.getText(ix.at[MessageColumns::text]);
    msg.replace = c.getInt(ix.at[MessageColumns::replace]);
    msg.service_center = c.getText(ix.at[MessageColumns::service_center]);
    msg.handle_id = c.getInt64(ix.at[MessageColumns::handle_id]);
    msg.subject = c.getText(ix.at[MessageColumns::subject]);
    msg.country = c.getText(ix.at[MessageColumns::country]);
    msg.attributedBody = c.getBlob(ix.at[MessageColumns::attributedBody]);
    msg.version = c.getInt(ix.at[MessageColumns::version]);
    msg.type = c.getInt(ix.at[MessageColumns::type]);
    msg.service = c.getText(ix.at[MessageColumns::service]);
    msg.account = c.getText(ix.at[MessageColumns::account]);
    msg.account_guid = c.getText(ix.at[MessageColumns::account_guid]);
    msg.error = c.getInt(ix.at[MessageColumns::error]);
    msg.date = IOS6MessageDb::dateFromStored(c.getInt64(ix.at[MessageColumns::date]));
    msg.date_read = IOS6MessageDb::dateFromStored(c.getInt64(ix.at[MessageColumns::date_read]));
    msg.date_delivered = IOS6MessageDb::dateFromStored(c.getInt64(ix.at[MessageColumns::date_delivered]));
    msg.is_delivered = c.getInt(ix.at[MessageColumns::is_delivered]);
    msg.is_finished = c.getInt(ix.at[MessageColumns::is_finished]);
    msg.is_emote = c.getInt(ix.at[MessageColumns::is_emote]);
    msg.is_from_me = c.getInt(ix.at[MessageColumns::is_from_me]);
    msg.is_empty = c.getInt(ix.at[MessageColumns::is_empty]);
    msg.is_delayed = c.getInt(ix.at[MessageColumns::is_delayed]);
    msg.is_auto_reply = c.getInt(ix.at[MessageColumns::is_auto_reply]);
    msg.is_prepared = c.getInt(ix.at[MessageColumns::is_prepared]);
    msg.is_read = c.getInt(ix.at[MessageColumns::is_read]);
    msg.is_system_message = c.getInt(ix.at[MessageColumns::is_system_message]);
    msg.is_sent = c.getInt(ix.at[MessageColumns::is_sent]);
    msg.has_dd_results = c.getInt(ix.at[MessageColumns::has_dd_results]);
    msg.is_service_message = c.getInt(ix.at[MessageColumns::is_service_message]);
    msg.is_forward = c.getInt(ix.at[MessageColumns::is_forward]);
    msg.was_downgraded = c.getInt(ix.at[MessageColumns::was_downgraded]);
    msg.is_archive = c.getInt(ix.at[MessageColumns::is_archive]);
    msg.cache_has_attachments = c.getInt(ix.at[MessageColumns::cache_has_attachments]);
    msg.cache_roomnames = c.getText(ix.at[MessageColumns::cache_roomnames]);
    msg.was_data_detected = c.getInt(ix.at[MessageColumns::was_data_detected]);
    msg.was_deduplicated = c.getInt(ix.at[MessageColumns::was_deduplicated]);
    msg.is_audio_message = c.getInt(ix.at[MessageColumns::is_audio_message]);
    msg.is_played = c.getInt(ix.at[MessageColumns::is_played]);
    msg.date_played = c.getInt(ix.at[MessageColumns::date_played]);
    msg.item_type = c.getInt(ix.at[MessageColumns::item_type]);
    msg.other_handle = c.getInt(ix.at[MessageColumns::other_handle]);
    msg.group_title = c.getText(ix.at[MessageColumns::group_title]);
    msg.group_action_type = c.getInt(ix.at[MessageColumns::group_action_type]);
    msg.share_status = c.getInt(ix.at[MessageColumns::share_status]);
    msg.share_direction = c.getInt(ix.at[MessageColumns::share_direction]);
    msg.is_expirable = c.getInt(ix.at[MessageColumns::is_expirable]);
    msg.expire_state = c.getInt(ix.at[MessageColumns::expire_state]);
    msg.message_action_type = c.getInt(ix.at[MessageColumns::message_action_type]);
}

}  // namespace

void IOS6MessageDb::fillMessage(Sqlite3Cursor& cursor, _MsgMessage& msg)
{
    fillFromColumns(cursor, msg, MessageColumns(cursor));
}

void IOS6MessageDb::messages(MsgData& data, qint64 chatRowId)
{
    openCheck();
    chats(data);
    __MsgData* store = data.p();

    QString sql = QStringLiteral(
        "select j.chat_id, m.* from chat_message_join as j inner join message as m on j.message_id = m.rowid");
    if (hasColumn(QStringLiteral("message"), QStringLiteral("item_type")))
        sql += QStringLiteral(" and m.item_type <> 4");
    if (chatRowId > 0)
        sql += QStringLiteral(" and j.chat_id=%1").arg(chatRowId);
    Sqlite3Cursor rows = queryThrow(sql);
    const MessageColumns columns(rows);
    const int chatColumn = rows.columnIndex(QStringLiteral("chat_id"));
    while (rows.moveNext()) {
        if (rows.getInt(columns.at[MessageColumns::item_type]) != 0)
            continue;
        const qint64 rowid = rows.getInt64(columns.at[MessageColumns::rowid]);
        _MsgMessage* msg = store->messages.value(rowid);
        if (!msg) {
            msg = new _MsgMessage();
            store->messages.insert(rowid, msg);
            msg->sortRowId = rowid;
            fillFromColumns(rows, *msg, columns);
        }
        if (_MsgHandle* handle = store->handles.value(msg->handle_id)) {
            msg->handle = handle;
            if (msg->country.isEmpty())
                msg->country = handle->country;
        }
        if (msg->other_handle > 0) {
            if (_MsgHandle* other = store->handles.value(msg->other_handle))
                msg->otherHandle = other;
        }
        if (_MsgChat* chat = store->chats.value(rows.getInt64(chatColumn))) {
            msg->chat = chat;
            chat->messages.insert(QString::number(rowid), msg);
        }
    }

    QString attaSql = QStringLiteral(
        "select ma.message_id, ma.attachment_id, cm.chat_id, a.* from message_attachment_join as ma inner join "
        "attachment as a on ma.attachment_id=a.rowid inner join chat_message_join as cm on "
        "ma.message_id=cm.message_id");
    if (chatRowId > 0)
        attaSql += QStringLiteral(" and cm.chat_id=%1").arg(chatRowId);
    Sqlite3Cursor attas = queryThrow(attaSql);
    _FileRelayPaths paths(fileRelayDir);
    while (attas.moveNext()) {
        const qint64 id = attas.getInt64(QStringLiteral("attachment_id"));
        _MsgAttachment* atta = store->attachments.value(id);
        if (!atta) {
            atta = new _MsgAttachment();
            atta->rowid = attas.getInt64(QStringLiteral("rowid"));
            atta->guid = attas.getText(QStringLiteral("guid"));
            atta->created_date = attas.getInt(QStringLiteral("created_date"));
            atta->start_date = attas.getInt(QStringLiteral("start_date"));
            atta->filename = attas.getText(QStringLiteral("filename"));
            atta->uti = attas.getText(QStringLiteral("uti"));
            atta->mime_type = attas.getText(QStringLiteral("mime_type"));
            atta->transfer_state = attas.getInt(QStringLiteral("transfer_state"));
            atta->is_outgoing = attas.getInt(QStringLiteral("is_outgoing"));
            atta->user_info = attas.getBlob(QStringLiteral("user_info"));
            atta->transfer_name = attas.getText(QStringLiteral("transfer_name"));
            atta->total_bytes = attas.getInt64(QStringLiteral("total_bytes"));
            store->attachments.insert(id, atta);
        }
        if (!atta->filename.isEmpty()) {
            atta->localPath = paths.localPath(atta->filename);
            if (atta->localPath.isEmpty())
                qWarning().noquote() << "IOS6MessageDb: attachment path outside the device tree skipped:"
                                     << atta->filename;
        }
        if (_MsgMessage* msg = store->messages.value(attas.getInt64(QStringLiteral("message_id"))))
            msg->attas.insert(QString::number(id), atta);
    }
}

qint64 IOS6MessageDb::firstRowid(const Sqlite3Sql& sql)
{
    // Every lookup selects the rowid alone; its statement is kept for the next row.
    return scalarKeptThrow(sql);
}

qint64 IOS6MessageDb::findChat(const QString& guid)
{
    openCheck();
    Sqlite3Sql sql("select rowid from chat where guid=?");
    sql.addTextParam(guid);
    return firstRowid(sql);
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
    Sqlite3Sql sql("select rowid from message where guid=?");
    sql.addTextParam(guid);
    return firstRowid(sql);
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
    Sqlite3Sql sql("select rowid from message where logic_hash=?");
    sql.addTextParam(hash);
    return firstRowid(sql);
}

qint64 IOS6MessageDb::findAttachment(const _MsgAttachment& attachment)
{
    openCheck();
    Sqlite3Sql sql("select rowid from attachment where guid=?");
    sql.addTextParam(attachment.guid);
    return firstRowid(sql);
}
