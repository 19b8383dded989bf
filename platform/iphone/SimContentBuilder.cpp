#include "platform/iphone/SimContentBuilder.h"

#include "platform/iphone/SimCrypto.h"
#include "platform/iphone/SimKeybag.h"
#include "platform/iphone/SimMbFile.h"
#include "platform/iphone/SimPlist.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <sqlite3.h>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        fail("cannot write " + path);
}

void writePlist(const QString& path, const QVariant& value, bool binary)
{
    PlistPtr node = simplist::fromVariant(value);
    writeFile(path, binary ? simplist::toBinary(node.get()) : simplist::toXml(node.get()));
}

QByteArray le32(quint32 v)
{
    return QByteArray(reinterpret_cast<const char*>(&v), 4);
}

// Runs SQL against a database file; rows of the Files table are bound one by one.
class Db {
public:
    explicit Db(const QString& path)
    {
        if (sqlite3_open(QFile::encodeName(path).constData(), &m_db) != SQLITE_OK)
            fail("cannot create " + path);
    }
    ~Db() { sqlite3_close(m_db); }
    void exec(const char* sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            const QString text = QString::fromUtf8(error);
            sqlite3_free(error);
            fail("sqlite: " + text);
        }
    }
    void insertFile(const QString& id, const QString& domain, const QString& path, int flags, const QByteArray& file)
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(m_db, "insert into Files values (?, ?, ?, ?, ?)", -1, &st, nullptr);
        const QByteArray a = id.toUtf8(), b = domain.toUtf8(), c = path.toUtf8();
        sqlite3_bind_text(st, 1, a.constData(), a.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, b.constData(), b.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, c.constData(), c.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 4, flags);
        sqlite3_bind_blob(st, 5, file.constData(), file.size(), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            fail("sqlite: cannot insert " + domain + "-" + path);
    }

private:
    sqlite3* m_db = nullptr;
};

QByteArray smallSmsDb()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sms.db");
    {
        Db db(path);
        // The tables of an iOS 14 device, every column included: the program writes
        // into this file as it writes into a real device's.
        db.exec("create table handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT,"
                " service TEXT NOT NULL, uncanonicalized_id TEXT, person_centric_id TEXT, UNIQUE (id, service));"
                "create table chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER,"
                " state INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT,"
                " room_name TEXT, account_login TEXT, is_archived INTEGER DEFAULT 0, last_addressed_handle TEXT,"
                " display_name TEXT, group_id TEXT, is_filtered INTEGER DEFAULT 0, successful_query INTEGER DEFAULT 1,"
                " engram_id TEXT, server_change_token TEXT, ck_sync_state INTEGER DEFAULT 0,"
                " original_group_id TEXT DEFAULT NULL, last_read_message_timestamp INTEGER DEFAULT 0,"
                " cloudkit_record_id TEXT DEFAULT NULL);"
                "create table message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT,"
                " replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT,"
                " country TEXT, attributedBody BLOB, version INTEGER DEFAULT 0, type INTEGER DEFAULT 0,"
                " service TEXT, account TEXT, account_guid TEXT, error INTEGER DEFAULT 0, date INTEGER,"
                " date_read INTEGER, date_delivered INTEGER, is_delivered INTEGER DEFAULT 0,"
                " is_finished INTEGER DEFAULT 0, is_emote INTEGER DEFAULT 0, is_from_me INTEGER DEFAULT 0,"
                " is_empty INTEGER DEFAULT 0, is_delayed INTEGER DEFAULT 0, is_auto_reply INTEGER DEFAULT 0,"
                " is_prepared INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0, is_system_message INTEGER DEFAULT 0,"
                " is_sent INTEGER DEFAULT 0, has_dd_results INTEGER DEFAULT 0, is_service_message INTEGER DEFAULT 0,"
                " is_forward INTEGER DEFAULT 0, was_downgraded INTEGER DEFAULT 0, is_archive INTEGER DEFAULT 0,"
                " cache_has_attachments INTEGER DEFAULT 0, cache_roomnames TEXT, was_data_detected INTEGER DEFAULT 0,"
                " was_deduplicated INTEGER DEFAULT 0, is_audio_message INTEGER DEFAULT 0, is_played INTEGER DEFAULT 0,"
                " date_played INTEGER, item_type INTEGER DEFAULT 0, other_handle INTEGER DEFAULT 0, group_title TEXT,"
                " group_action_type INTEGER DEFAULT 0, share_status INTEGER DEFAULT 0,"
                " share_direction INTEGER DEFAULT 0, is_expirable INTEGER DEFAULT 0, expire_state INTEGER DEFAULT 0,"
                " message_action_type INTEGER DEFAULT 0, message_source INTEGER DEFAULT 0,"
                " associated_message_guid TEXT DEFAULT NULL, associated_message_type INTEGER DEFAULT 0,"
                " balloon_bundle_id TEXT DEFAULT NULL, payload_data BLOB, expressive_send_style_id TEXT DEFAULT NULL,"
                " associated_message_range_location INTEGER DEFAULT 0,"
                " associated_message_range_length INTEGER DEFAULT 0, time_expressive_send_played INTEGER,"
                " message_summary_info BLOB, ck_sync_state INTEGER DEFAULT 0, ck_record_id TEXT DEFAULT NULL,"
                " ck_record_change_tag TEXT DEFAULT NULL, destination_caller_id TEXT DEFAULT NULL,"
                " sr_ck_sync_state INTEGER DEFAULT 0, sr_ck_record_id TEXT DEFAULT NULL,"
                " sr_ck_record_change_tag TEXT DEFAULT NULL, is_corrupt INTEGER DEFAULT 0,"
                " reply_to_guid TEXT DEFAULT NULL, sort_id INTEGER DEFAULT 0, is_spam INTEGER DEFAULT 0,"
                " has_unseen_mention INTEGER DEFAULT 0, thread_originator_guid TEXT DEFAULT NULL,"
                " thread_originator_part TEXT DEFAULT NULL);"
                "create table attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL,"
                " created_date INTEGER DEFAULT 0, start_date INTEGER DEFAULT 0, filename TEXT, uti TEXT,"
                " mime_type TEXT, transfer_state INTEGER DEFAULT 0, is_outgoing INTEGER DEFAULT 0, user_info BLOB,"
                " transfer_name TEXT, total_bytes INTEGER DEFAULT 0, is_sticker INTEGER DEFAULT 0, ck_record_id TEXT,"
                " original_guid TEXT UNIQUE NOT NULL);"
                "create table chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id));"
                "create table chat_message_join (chat_id INTEGER, message_id INTEGER, message_date INTEGER DEFAULT 0,"
                " PRIMARY KEY (chat_id, message_id));"
                "create table message_attachment_join (message_id INTEGER, attachment_id INTEGER,"
                " UNIQUE(message_id, attachment_id));"
                "insert into handle values (1, '+15551230001', 'us', 'SMS', '5551230001', NULL);"
                "insert into chat (ROWID, guid, style, state, chat_identifier, service_name) values"
                " (1, 'SMS;-;+15551230001', 45, 3, '+15551230001', 'SMS');"
                "insert into chat_handle_join values (1, 1);"
                "insert into message (ROWID, guid, text, handle_id, service, date, is_from_me, is_read, is_sent,"
                " is_finished, cache_has_attachments) values"
                " (1, 'A1B2C3D4-0000-4000-8000-000000000001', 'Hello from the simulated iPhone', 1, 'SMS',"
                " 628000000000000000, 0, 1, 0, 1, 0),"
                " (2, 'A1B2C3D4-0000-4000-8000-000000000002', 'A picture', 1, 'SMS', 628000060000000000, 1, 1, 1, 1, 1);"
                "insert into chat_message_join values (1, 1, 628000000000000000), (1, 2, 628000060000000000);"
                "insert into attachment (ROWID, guid, original_guid, filename, uti, mime_type, transfer_name,"
                " total_bytes) values (1, 'at_0_A1B2C3D4', 'at_0_A1B2C3D4',"
                " '~/Library/SMS/Attachments/ab/01/IMG_0001.jpeg', 'public.jpeg', 'image/jpeg', 'IMG_0001.jpeg', 2048);"
                "insert into message_attachment_join values (2, 1);");
    }
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QByteArray pattern(int size, int seed)
{
    QByteArray out(size, '\0');
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = char(x >> 24);
    }
    return out;
}

}  // namespace

QString SimContentBuilder::containerPath(const QString& uuid)
{
    return "/private/var/mobile/Containers/Data/Application/" + uuid;
}

QString SimContentBuilder::groupPath(const QString& uuid)
{
    return "/private/var/mobile/Containers/Shared/AppGroup/" + uuid;
}

SimContentSpec SimContentBuilder::typical(const QString& password)
{
    SimContentSpec spec;
    spec.password = password;
    spec.apps = {{"com.example.chat", "3F0C1A52-6B2E-4C1D-9E8F-0A1B2C3D4E5F",
                  {{"group.com.example.chat", "7D9E8F10-2A3B-4C5D-8E6F-1A2B3C4D5E6F"}}},
                 {"com.example.notes", "C4D5E6F7-0819-4A2B-BC3D-4E5F60718293", {}}};
    spec.files = {
        {"HomeDomain", "Library/SMS/sms.db", smallSmsDb()},
        {"MediaDomain", "Library/SMS/Attachments/ab/01/IMG_0001.jpeg", pattern(2048, 1)},
        {"HomeDomain", "Library/Preferences/com.apple.MobileSMS.plist", pattern(300, 2)},
        {"AppDomain-com.example.chat", "Documents/messages.db", pattern(40000, 3)},
        {"AppDomainGroup-group.com.example.chat", "Library/shared.plist", pattern(700, 4)},
        {"AppDomain-com.example.notes", "Library/Preferences/com.example.notes.plist", pattern(0, 5)},
    };
    return spec;
}

void SimContentBuilder::writeProfile(const QString& folder, const SimContentSpec& spec)
{
    QVariantMap values = spec.extraValues;
    values.insert("UniqueDeviceID", spec.udid);
    values.insert("DeviceName", spec.deviceName);
    values.insert("ProductVersion", spec.productVersion);
    values.insert("ProductType", spec.productType);
    QVariantList apps;
    for (const SimContentApp& app : spec.apps) {
        QVariantMap groups;
        for (auto it = app.groupUuids.begin(); it != app.groupUuids.end(); ++it)
            groups.insert(it.key(), groupPath(it.value()));
        apps.append(QVariantMap{{"CFBundleIdentifier", app.bundleId},
                                {"Container", containerPath(app.containerUuid)},
                                {"GroupContainers", groups}});
    }
    QVariantMap profile{
        {"Values", values},
        {"Domains", QVariantMap{{"com.apple.international", QVariantMap{{"Locale", spec.locale}, {"Language", "en"}}},
                                {"com.apple.mobile.backup", QVariantMap{{"CloudBackupEnabled", spec.cloudBackup},
                                                                        {"WillEncrypt", !spec.password.isEmpty()}}}}},
        {"Trust", spec.trust},
        {"PendingAttempts", spec.pendingAttempts},
        {"Applications", apps},
    };
    if (!spec.password.isEmpty())
        profile.insert("Password", spec.password);
    QDir().mkpath(folder);
    writePlist(QDir(folder).filePath("device.plist"), profile, false);
}

void SimContentBuilder::write(const QString& folder, const SimContentSpec& spec)
{
    writeProfile(folder, spec);
    const QDir dir(folder);
    const bool encrypted = !spec.password.isEmpty();
    QMap<int, QByteArray> classKeys;
    for (int c : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})
        classKeys.insert(c, simcrypto::randomBytes(32));

    const QString dbPath = dir.filePath(encrypted ? ".Manifest-plain.db" : "Manifest.db");
    QFile::remove(dbPath);
    {
        Db db(dbPath);
        db.exec("create table Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB);"
                "create index FilesDomainIdx on Files(domain);"
                "create index FilesRelativePathIdx on Files(relativePath);"
                "create index FilesFlagsIdx on Files(flags);"
                "create table Properties (key TEXT PRIMARY KEY, value BLOB);"
                "begin");
        qint64 inode = 1000;
        for (const SimContentFile& f : spec.files) {
            const QString id = simcrypto::fileId(f.domain, f.relativePath);
            SimMbFile mb;
            mb.size = f.bytes.size();
            // A device's backup holds files of both classes: here the message files are
            // of class 4, the others of class 3.
            const bool messageFile = f.relativePath.startsWith("Library/SMS/");
            mb.protectionClass = encrypted && !messageFile ? 3 : 4;
            QByteArray stored = f.bytes;
            if (encrypted) {
                const QByteArray fileKey = simcrypto::randomBytes(32);
                mb.encryptionKey = le32(quint32(mb.protectionClass))
                                   + simcrypto::aesWrap(classKeys[mb.protectionClass], fileKey);
                stored = f.bytes.isEmpty() ? QByteArray() : simcrypto::aesCbcEncrypt(fileKey, f.bytes);
            }
            writeFile(dir.filePath(id.left(2) + "/" + id), stored);
            db.insertFile(id, f.domain, f.relativePath, 1, mb.write(f.relativePath, ++inode));
        }
        db.exec("commit");
    }

    QVariantMap manifest{
        {"IsEncrypted", encrypted},
        {"Version", "10.0"},
        {"SystemDomainsVersion", "24.0"},
        {"WasPasscodeSet", false},
        {"Date", QDateTime::currentDateTimeUtc()},
        {"Lockdown", QVariantMap{{"DeviceName", spec.deviceName}, {"ProductVersion", spec.productVersion},
                                 {"ProductType", spec.productType}, {"UniqueDeviceID", spec.udid},
                                 {"BuildVersion", "18C66"}, {"SerialNumber", "F2LSIMULATED"}}},
    };
    QVariantMap applications;
    for (const SimContentApp& app : spec.apps)
        applications.insert(app.bundleId, QVariantMap{{"CFBundleIdentifier", app.bundleId},
                                                      {"ContainerContentClass", "Data/Application"}});
    manifest.insert("Applications", applications);
    if (encrypted) {
        const QByteArray password = spec.password.toUtf8();
        manifest.insert("BackupKeyBag", SimKeybag::build(password, classKeys, spec.keybagIterations));
        const QByteArray manifestKey = simcrypto::randomBytes(32);
        manifest.insert("ManifestKey", le32(4) + simcrypto::aesWrap(classKeys[4], manifestKey));
        QFile plain(dbPath);
        plain.open(QIODevice::ReadOnly);
        writeFile(dir.filePath("Manifest.db"), simcrypto::aesCbcEncrypt(manifestKey, plain.readAll()));
        plain.close();
        QFile::remove(dbPath);
    }
    writePlist(dir.filePath("Manifest.plist"), manifest, true);
    writePlist(dir.filePath("Status.plist"),
               QVariantMap{{"BackupState", "new"}, {"IsFullBackup", true}, {"SnapshotState", "finished"},
                           {"UUID", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                           {"Version", "3.3"}, {"Date", QDateTime::currentDateTimeUtc()}},
               true);
    writePlist(dir.filePath("Info.plist"),
               QVariantMap{{"Device Name", spec.deviceName}, {"Display Name", spec.deviceName},
                           {"Product Type", spec.productType}, {"Product Version", spec.productVersion},
                           {"Unique Identifier", spec.udid.toUpper()}, {"Target Identifier", spec.udid},
                           {"Target Type", "Device"}, {"Last Backup Date", QDateTime::currentDateTimeUtc()}},
               false);
}
