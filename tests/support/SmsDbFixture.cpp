#include "tests/support/SmsDbFixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <stdexcept>

namespace testfixture {

SmsDbLayout SmsDbLayout::device()
{
    return SmsDbLayout();
}

SmsDbLayout SmsDbLayout::deviceLater()
{
    SmsDbLayout l;
    l.laterMessageColumns = true;
    return l;
}

SmsDbLayout SmsDbLayout::deviceIOS6()
{
    SmsDbLayout l;
    l.newerColumns = false;
    l.cloudKit = false;
    l.syncTables = false;
    l.functionTriggers = false;
    return l;
}

SmsDbLayout SmsDbLayout::localBeforeUpgrade()
{
    SmsDbLayout l = deviceIOS6();
    l.ownColumns = true;
    return l;
}

SmsDbLayout SmsDbLayout::local()
{
    SmsDbLayout l;
    l.localScript = true;
    return l;
}

namespace {

const char* const kMessageBase =
    "ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT, replace INTEGER DEFAULT 0, "
    "service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT, country TEXT, attributedBody BLOB, "
    "version INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, account TEXT, account_guid TEXT, "
    "error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, date_delivered INTEGER, "
    "is_delivered INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 0, is_emote INTEGER DEFAULT 0, "
    "is_from_me INTEGER DEFAULT 0, is_empty INTEGER DEFAULT 0, is_delayed INTEGER DEFAULT 0, "
    "is_auto_reply INTEGER DEFAULT 0, is_prepared INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0, "
    "is_system_message INTEGER DEFAULT 0, is_sent INTEGER DEFAULT 0, has_dd_results INTEGER DEFAULT 0, "
    "is_service_message INTEGER DEFAULT 0, is_forward INTEGER DEFAULT 0, was_downgraded INTEGER DEFAULT 0, "
    "is_archive INTEGER DEFAULT 0, cache_has_attachments INTEGER DEFAULT 0, cache_roomnames TEXT, "
    "was_data_detected INTEGER DEFAULT 0, was_deduplicated INTEGER DEFAULT 0";
const char* const kMessageNewer =
    ", is_audio_message INTEGER DEFAULT 0, is_played INTEGER DEFAULT 0, date_played INTEGER, "
    "item_type INTEGER DEFAULT 0, other_handle INTEGER DEFAULT 0, group_title TEXT, "
    "group_action_type INTEGER DEFAULT 0, share_status INTEGER DEFAULT 0, share_direction INTEGER DEFAULT 0, "
    "is_expirable INTEGER DEFAULT 0, expire_state INTEGER DEFAULT 0, message_action_type INTEGER DEFAULT 0";
const char* const kMessageCloudKit =
    ", message_source INTEGER DEFAULT 0, associated_message_guid TEXT DEFAULT NULL, "
    "balloon_bundle_id TEXT DEFAULT NULL, payload_data BLOB, expressive_send_style_id TEXT DEFAULT NULL, "
    "ck_sync_state INTEGER DEFAULT 0, ck_record_id TEXT DEFAULT NULL, ck_record_change_tag TEXT DEFAULT NULL, "
    "destination_caller_id TEXT DEFAULT NULL, sort_id INTEGER DEFAULT 0";

const char* const kMessageLater =
    ", message_source INTEGER DEFAULT 0, associated_message_guid TEXT DEFAULT NULL, "
    "associated_message_type INTEGER DEFAULT 0, balloon_bundle_id TEXT DEFAULT NULL, payload_data BLOB, "
    "expressive_send_style_id TEXT DEFAULT NULL, associated_message_range_location INTEGER DEFAULT 0, "
    "associated_message_range_length INTEGER DEFAULT 0, time_expressive_send_played INTEGER, "
    "message_summary_info BLOB, ck_sync_state INTEGER DEFAULT 0, ck_record_id TEXT DEFAULT NULL, "
    "ck_record_change_tag TEXT DEFAULT NULL, destination_caller_id TEXT DEFAULT NULL, "
    "sr_ck_sync_state INTEGER DEFAULT 0, sr_ck_record_id TEXT DEFAULT NULL, sr_ck_record_change_tag TEXT DEFAULT NULL, "
    "is_corrupt INTEGER DEFAULT 0, reply_to_guid TEXT DEFAULT NULL, sort_id INTEGER DEFAULT 0, "
    "is_spam INTEGER DEFAULT 0, has_unseen_mention INTEGER DEFAULT 0, thread_originator_guid TEXT DEFAULT NULL, "
    "thread_originator_part TEXT DEFAULT NULL";

const char* const kChatBase =
    "ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER, state INTEGER, "
    "account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT, room_name TEXT, "
    "account_login TEXT, is_archived INTEGER DEFAULT 0, last_addressed_handle TEXT, display_name TEXT";
const char* const kChatCloudKit =
    ", is_filtered INTEGER DEFAULT 0, successful_query INTEGER DEFAULT 1, engram_id TEXT, "
    "server_change_token TEXT, ck_sync_state INTEGER DEFAULT 0, original_group_id TEXT DEFAULT NULL, "
    "last_read_message_timestamp INTEGER DEFAULT 0, cloudkit_record_id TEXT DEFAULT NULL";

const char* const kAttachmentBase =
    "ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, created_date INTEGER DEFAULT 0, "
    "start_date INTEGER DEFAULT 0, filename TEXT, uti TEXT, mime_type TEXT, transfer_state INTEGER DEFAULT 0, "
    "is_outgoing INTEGER DEFAULT 0";

// The local triggers as older local databases have them: the orphaned-message trigger
// sweeps the whole message table.
const char* const kOldLocalTriggers =
    "CREATE TRIGGER clean_orphaned_handles2 AFTER DELETE ON message BEGIN DELETE FROM handle WHERE "
    "handle.ROWID = old.handle_id AND (SELECT 1 FROM chat_handle_join WHERE handle_id = old.handle_id LIMIT 1) "
    "IS NULL AND (SELECT 1 FROM message WHERE handle_id = old.handle_id LIMIT 1) IS NULL; END;"
    "CREATE TRIGGER clean_orphaned_handles AFTER DELETE ON chat_handle_join BEGIN DELETE FROM handle WHERE "
    "handle.ROWID = old.handle_id AND (SELECT 1 FROM chat_handle_join WHERE handle_id = old.handle_id LIMIT 1) "
    "IS NULL AND (SELECT 1 FROM message WHERE handle_id = old.handle_id LIMIT 1) IS NULL; END;"
    "CREATE TRIGGER clean_orphaned_messages AFTER DELETE ON chat_message_join BEGIN DELETE FROM message WHERE "
    "(SELECT 1 FROM chat_message_join WHERE message_id = message.ROWID LIMIT 1) IS NULL; END;"
    "CREATE TRIGGER clean_orphaned_attachments AFTER DELETE ON message_attachment_join BEGIN DELETE FROM "
    "attachment WHERE attachment.ROWID = old.attachment_id AND (SELECT 1 FROM message_attachment_join WHERE "
    "attachment_id = old.attachment_id LIMIT 1) IS NULL; END;"
    "CREATE TRIGGER set_message_has_attachments AFTER INSERT ON message_attachment_join BEGIN UPDATE message "
    "SET cache_has_attachments = 1 WHERE message.ROWID = new.message_id; END;"
    "CREATE TRIGGER clear_message_has_attachments AFTER DELETE ON message_attachment_join BEGIN UPDATE message "
    "SET cache_has_attachments = 0 WHERE message.ROWID = old.message_id AND (SELECT 1 FROM "
    "message_attachment_join WHERE message_id = old.message_id LIMIT 1) IS NULL; END;";

// A device's own clean-up and bookkeeping on deletion.
const char* const kDeviceTriggers =
    "CREATE TRIGGER after_delete_on_chat_message_join AFTER DELETE ON chat_message_join BEGIN DELETE FROM "
    "message WHERE ROWID = OLD.message_id AND (SELECT 1 FROM chat_message_join WHERE message_id = "
    "OLD.message_id LIMIT 1) IS NULL; END;"
    "CREATE TRIGGER after_delete_on_message_attachment_join AFTER DELETE ON message_attachment_join BEGIN "
    "DELETE FROM attachment WHERE ROWID = OLD.attachment_id AND (SELECT 1 FROM message_attachment_join WHERE "
    "attachment_id = OLD.attachment_id LIMIT 1) IS NULL; END;";

QString scriptFor(const SmsDbLayout& l)
{
    QStringList s;
    QString message = QString::fromLatin1(kMessageBase);
    if (l.newerColumns)
        message += QString::fromLatin1(kMessageNewer);
    if (l.cloudKit)
        message += QString::fromLatin1(l.laterMessageColumns ? kMessageLater : kMessageCloudKit);
    if (l.ownColumns && l.newerColumns)
        message += QStringLiteral(", logic_hash TEXT");
    s << QStringLiteral("CREATE TABLE message (%1);").arg(message);
    s << QStringLiteral("CREATE INDEX message_idx_handle ON message(handle_id, date);");

    QString handle = QStringLiteral(
        "ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT, service TEXT NOT NULL, "
        "uncanonicalized_id TEXT");
    if (l.cloudKit)
        handle += QStringLiteral(", person_centric_id TEXT");
    if (l.ownColumns)
        handle += QStringLiteral(", _ct_name TEXT, _photo BLOB");
    s << QStringLiteral("CREATE TABLE handle (%1, UNIQUE (id, service));").arg(handle);

    QString chat = QString::fromLatin1(kChatBase);
    if (l.newerColumns)
        chat += QStringLiteral(", group_id TEXT");
    if (l.cloudKit)
        chat += QString::fromLatin1(kChatCloudKit);
    if (l.ownColumns)
        chat += QStringLiteral(", _last INTEGER DEFAULT 0");
    s << QStringLiteral("CREATE TABLE chat (%1);").arg(chat);

    QString attachment = QString::fromLatin1(kAttachmentBase);
    if (l.newerColumns)
        attachment += QStringLiteral(", user_info BLOB, transfer_name TEXT, total_bytes INTEGER DEFAULT 0");
    if (l.cloudKit)
        attachment += QStringLiteral(", is_sticker INTEGER DEFAULT 0, ck_record_id TEXT, original_guid TEXT UNIQUE NOT NULL");
    s << QStringLiteral("CREATE TABLE attachment (%1);").arg(attachment);

    s << QStringLiteral(
        "CREATE TABLE chat_handle_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, handle_id "
        "INTEGER REFERENCES handle (ROWID) ON DELETE CASCADE, UNIQUE(chat_id, handle_id));");
    s << QStringLiteral(
             "CREATE TABLE chat_message_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, message_id "
             "INTEGER REFERENCES message (ROWID) ON DELETE CASCADE%1, PRIMARY KEY (chat_id, message_id));")
             .arg(l.cloudKit ? QStringLiteral(", message_date INTEGER DEFAULT 0") : QString());
    s << QStringLiteral("CREATE INDEX chat_message_join_idx_message_id ON chat_message_join(message_id, chat_id);");
    s << QStringLiteral(
        "CREATE TABLE message_attachment_join (message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, "
        "attachment_id INTEGER REFERENCES attachment (ROWID) ON DELETE CASCADE, UNIQUE(message_id, attachment_id));");

    if (l.ownColumns) {
        s << QString::fromLatin1(kOldLocalTriggers);
    } else {
        s << QStringLiteral("CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));");
        s << QString::fromLatin1(kDeviceTriggers);
    }
    if (l.syncTables) {
        const QString recordId = l.cloudKit ? QStringLiteral("OLD.ck_record_id") : QStringLiteral("NULL");
        s << QStringLiteral(
            "CREATE TABLE sync_deleted_messages (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, guid TEXT NOT NULL, "
            "recordID TEXT);"
            "CREATE TABLE sync_deleted_chats (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, guid TEXT NOT NULL, "
            "recordID TEXT, timestamp INTEGER);"
            "CREATE TABLE sync_deleted_attachments (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, guid TEXT NOT "
            "NULL, recordID TEXT);"
            "CREATE TABLE deleted_messages (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, guid TEXT NOT NULL);");
        s << QStringLiteral(
                 "CREATE TRIGGER add_to_deleted_messages AFTER DELETE ON message BEGIN INSERT INTO deleted_messages "
                 "(guid) VALUES (OLD.guid); END;"
                 "CREATE TRIGGER add_to_sync_deleted_messages AFTER DELETE ON message BEGIN INSERT INTO "
                 "sync_deleted_messages (guid, recordID) VALUES (OLD.guid, %1); END;"
                 "CREATE TRIGGER add_to_sync_deleted_chats AFTER DELETE ON chat BEGIN INSERT INTO sync_deleted_chats "
                 "(guid, recordID, timestamp) VALUES (OLD.guid, NULL, 0); END;"
                 "CREATE TRIGGER add_to_sync_deleted_attachments AFTER DELETE ON attachment BEGIN INSERT INTO "
                 "sync_deleted_attachments (guid, recordID) VALUES (OLD.guid, NULL); END;")
                 .arg(recordId);
    }
    if (l.functionTriggers) {
        s << QStringLiteral(
            "CREATE TRIGGER before_delete_on_attachment BEFORE DELETE ON attachment BEGIN SELECT "
            "before_delete_attachment_path(OLD.ROWID, OLD.guid); END;"
            "CREATE TRIGGER after_delete_on_attachment AFTER DELETE ON attachment BEGIN SELECT "
            "delete_attachment_path(OLD.filename); END;"
            "CREATE TRIGGER after_delete_on_message_plugin AFTER DELETE ON message BEGIN SELECT "
            "after_delete_message_plugin(OLD.ROWID, OLD.guid); END;");
    }
    return s.join(QLatin1Char('\n'));
}

}  // namespace

SmsDbFixture::SmsDbFixture(const QString& path, const SmsDbLayout& layout) : m_path(path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (QFileInfo::exists(path))
        throw std::runtime_error(("fixture file exists already: " + path).toStdString());
    m_db.openThrow(path, Sqlite3DB::ReadWriteCreate);
    // Deleted rows must stay in the file's free space for the recovery engine's tests.
    m_db.executeThrow("PRAGMA secure_delete=OFF");
    const QString script = layout.localScript ? localScript() : scriptFor(layout);
    QString error;
    if (m_db.exec(script, error) != 0)
        throw std::runtime_error(("fixture schema: " + error).toStdString());
}

SmsDbFixture::SmsDbFixture(const QString& path) : m_path(path)
{
    openIfClosed();
}

void SmsDbFixture::runScript(const QString& path, const QString& script)
{
    QDir().mkpath(QFileInfo(path).path());
    Sqlite3DB db;
    db.openThrow(path, Sqlite3DB::ReadWriteCreate);
    QString error;
    if (db.exec(script, error) != 0)
        throw std::runtime_error(error.toStdString());
}

QString SmsDbFixture::smsDbPath(const QDir& folder)
{
    return folder.absoluteFilePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db"));
}

QString SmsDbFixture::localScript()
{
    QFile file(QStringLiteral(":res/localmsgdb_ddl.sql"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the schema script is not in the resources");
    return QString::fromUtf8(file.readAll());
}

QByteArray SmsDbFixture::fileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

void SmsDbFixture::openIfClosed()
{
    if (m_db.isOpen())
        return;
    if (!QFileInfo::exists(m_path))
        throw std::runtime_error(("fixture file missing: " + m_path).toStdString());
    m_db.openThrow(m_path, Sqlite3DB::ReadWrite);
    m_db.executeThrow("PRAGMA secure_delete=OFF");
}

void SmsDbFixture::close()
{
    m_db.close();
    m_columns.clear();
}

bool SmsDbFixture::hasColumn(const QString& table, const QString& column)
{
    openIfClosed();
    auto it = m_columns.find(table);
    if (it == m_columns.end()) {
        QSet<QString> names;
        for (const _SqliteCol& c : m_db.tbInfo(table))
            names.insert(c.name);
        it = m_columns.insert(table, names);
    }
    return it->contains(column);
}

bool SmsDbFixture::nanosecondDates()
{
    return hasColumn(QStringLiteral("message"), QStringLiteral("ck_record_id"));
}

QString SmsDbFixture::uniqueGuid(const QString& base)
{
    QString guid = base;
    while (m_guids.contains(guid))
        guid = QStringLiteral("%1#%2").arg(base).arg(++m_counter);
    m_guids.insert(guid);
    return guid;
}

long long SmsDbFixture::insert(const QString& table, const QVariantMap& defaults, const QVariantMap& more)
{
    openIfClosed();
    QVariantMap values;
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        if (hasColumn(table, it.key()))
            values.insert(it.key(), it.value());
    }
    for (auto it = more.begin(); it != more.end(); ++it)
        values.insert(it.key(), it.value());
    QStringList columns, marks;
    Sqlite3Sql sql;
    for (auto it = values.begin(); it != values.end(); ++it) {
        columns << QStringLiteral("\"%1\"").arg(it.key());
        marks << QStringLiteral("?");
        sql.addValueParam(it.value());
    }
    sql.appendSql(QStringLiteral("insert into %1 (%2) values (%3)").arg(table, columns.join(','), marks.join(',')));
    m_db.executeThrow(sql);
    return m_db.lastInsertId();
}

long long SmsDbFixture::addHandle(const QString& id, const QString& service, const QVariantMap& more)
{
    return insert(QStringLiteral("handle"), {{"id", id}, {"service", service}}, more);
}

long long SmsDbFixture::addChat(const QString& chatIdentifier, const QList<long long>& handles, const QVariantMap& more)
{
    QVariantMap defaults{{"guid", uniqueGuid(QStringLiteral("SMS;-;") + chatIdentifier)},
                         {"style", 45},
                         {"state", 3},
                         {"chat_identifier", chatIdentifier},
                         {"service_name", "SMS"},
                         {"account_login", "E:"}};
    const long long chat = insert(QStringLiteral("chat"), defaults, more);
    for (long long handle : handles)
        joinChatHandle(chat, handle);
    return chat;
}

long long SmsDbFixture::addMessage(long long chat, long long handle, const QString& text, long long date,
                                   const QVariantMap& more)
{
    const long long stored = nanosecondDates() ? date * 1000000000LL : date;
    const QString guid = uniqueGuid(QStringLiteral("MSG-%1").arg(m_guids.size() + 1, 8, 10, QLatin1Char('0')));
    QVariantMap defaults{{"guid", guid},
                         {"text", text},
                         {"handle_id", handle},
                         {"service", "SMS"},
                         {"account", "e:"},
                         {"date", stored},
                         {"date_read", 0},
                         {"date_delivered", 0},
                         {"is_finished", 1},
                         {"is_read", 1},
                         {"ck_record_id", guid}};
    const long long message = insert(QStringLiteral("message"), defaults, more);
    if (chat != 0)
        joinChatMessage(chat, message);
    return message;
}

long long SmsDbFixture::addAttachment(long long message, const QString& filename, const QVariantMap& more)
{
    const QString guid = more.contains("guid") ? more.value("guid").toString()
                                               : uniqueGuid(QStringLiteral("ATT-%1").arg(m_guids.size() + 1));
    QVariantMap defaults{{"guid", guid},
                         {"filename", filename},
                         {"transfer_state", 5},
                         {"transfer_name", QFileInfo(filename).fileName()},
                         {"original_guid", guid}};
    const long long attachment = insert(QStringLiteral("attachment"), defaults, more);
    if (message != 0)
        joinMessageAttachment(message, attachment);
    return attachment;
}

void SmsDbFixture::joinChatHandle(long long chat, long long handle)
{
    exec(QStringLiteral("insert or replace into chat_handle_join (chat_id, handle_id) values (%1, %2)").arg(chat).arg(handle));
}

void SmsDbFixture::joinChatMessage(long long chat, long long message)
{
    if (hasColumn(QStringLiteral("chat_message_join"), QStringLiteral("message_date")))
        exec(QStringLiteral("insert or replace into chat_message_join (chat_id, message_id, message_date) "
                            "select %1, ROWID, date from message where ROWID = %2")
                 .arg(chat)
                 .arg(message));
    else
        exec(QStringLiteral("insert or replace into chat_message_join (chat_id, message_id) values (%1, %2)")
                 .arg(chat)
                 .arg(message));
}

void SmsDbFixture::joinMessageAttachment(long long message, long long attachment)
{
    exec(QStringLiteral("insert or replace into message_attachment_join (message_id, attachment_id) values (%1, %2)")
             .arg(message)
             .arg(attachment));
}

long long SmsDbFixture::scalar(const QString& sql)
{
    openIfClosed();
    Sqlite3Cursor cursor = m_db.queryThrow(sql);
    return cursor.moveNext() ? cursor.getInt64(0) : 0;
}

void SmsDbFixture::exec(const QString& sql)
{
    openIfClosed();
    QString error;
    if (m_db.exec(sql, error) != 0)
        throw std::runtime_error(("fixture: " + error + " in " + sql).toStdString());
}

}  // namespace testfixture
