// The recovery run of an iOS 6 and later store (handles, then messages) and the merge of
// what it stored, against reading the live messages with the same store, on one
// device-like sms.db of 100,000 messages of which 20 % were deleted.
#include "core/country/CountryInfo.h"
#include "core/records/MsgData.h"
#include "core/records/MsgIdentity.h"
#include "stores/IOS6MessageDb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

namespace {

const int kChats = 2000;
const int kMessages = 100000;

// Table message of a device with 74 columns, as the recovery's first layout reads it.
const char* const kSchema =
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT, "
    "replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT, country TEXT, "
    "attributedBody BLOB, version INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, account TEXT, "
    "account_guid TEXT, error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, date_delivered INTEGER, "
    "is_delivered INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 0, is_emote INTEGER DEFAULT 0, "
    "is_from_me INTEGER DEFAULT 0, is_empty INTEGER DEFAULT 0, is_delayed INTEGER DEFAULT 0, "
    "is_auto_reply INTEGER DEFAULT 0, is_prepared INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0, "
    "is_system_message INTEGER DEFAULT 0, is_sent INTEGER DEFAULT 0, has_dd_results INTEGER DEFAULT 0, "
    "is_service_message INTEGER DEFAULT 0, is_forward INTEGER DEFAULT 0, was_downgraded INTEGER DEFAULT 0, "
    "is_archive INTEGER DEFAULT 0, cache_has_attachments INTEGER DEFAULT 0, cache_roomnames TEXT, "
    "was_data_detected INTEGER DEFAULT 0, was_deduplicated INTEGER DEFAULT 0, is_audio_message INTEGER DEFAULT 0, "
    "is_played INTEGER DEFAULT 0, date_played INTEGER, item_type INTEGER DEFAULT 0, other_handle INTEGER DEFAULT 0, "
    "group_title TEXT, group_action_type INTEGER DEFAULT 0, share_status INTEGER DEFAULT 0, "
    "share_direction INTEGER DEFAULT 0, is_expirable INTEGER DEFAULT 0, expire_state INTEGER DEFAULT 0, "
    "message_action_type INTEGER DEFAULT 0, message_source INTEGER DEFAULT 0, associated_message_guid TEXT DEFAULT NULL, "
    "associated_message_type INTEGER DEFAULT 0, balloon_bundle_id TEXT DEFAULT NULL, payload_data BLOB, "
    "expressive_send_style_id TEXT DEFAULT NULL, associated_message_range_location INTEGER DEFAULT 0, "
    "associated_message_range_length INTEGER DEFAULT 0, time_expressive_send_played INTEGER, "
    "message_summary_info BLOB, ck_sync_state INTEGER DEFAULT 0, ck_record_id TEXT DEFAULT NULL, "
    "ck_record_change_tag TEXT DEFAULT NULL, destination_caller_id TEXT DEFAULT NULL, "
    "sr_ck_sync_state INTEGER DEFAULT 0, sr_ck_record_id TEXT DEFAULT NULL, sr_ck_record_change_tag TEXT DEFAULT NULL, "
    "is_corrupt INTEGER DEFAULT 0, reply_to_guid TEXT DEFAULT NULL, sort_id INTEGER DEFAULT 0, "
    "is_spam INTEGER DEFAULT 0, has_unseen_mention INTEGER DEFAULT 0, thread_originator_guid TEXT DEFAULT NULL, "
    "thread_originator_part TEXT DEFAULT NULL);"
    "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT, "
    "service TEXT NOT NULL, uncanonicalized_id TEXT, person_centric_id TEXT, UNIQUE (id, service));"
    "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER, "
    "state INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT, room_name TEXT, "
    "account_login TEXT, is_archived INTEGER DEFAULT 0, last_addressed_handle TEXT, display_name TEXT);"
    "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id));"
    "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, message_date INTEGER DEFAULT 0, "
    "PRIMARY KEY (chat_id, message_id));"
    "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, "
    "created_date INTEGER DEFAULT 0, start_date INTEGER DEFAULT 0, filename TEXT, uti TEXT, mime_type TEXT, "
    "transfer_state INTEGER DEFAULT 0, is_outgoing INTEGER DEFAULT 0);"
    "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER, "
    "UNIQUE(message_id, attachment_id));";

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Processor time of the process (user and system), which the shared machine's load
// disturbs less than the wall clock.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

void build(const QString& path)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, "PRAGMA page_size=4096; PRAGMA secure_delete=OFF;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int c = 1; c <= kChats; ++c) {
        const QByteArray address = QString("+1555%1").arg(c, 7, 10, QChar('0')).toUtf8();
        sqlite3_exec(db, QString("INSERT INTO handle(id, country, service, uncanonicalized_id) VALUES('%1', 'us', 'SMS', '%1');"
                                 "INSERT INTO chat(guid, style, state, chat_identifier, service_name, account_login) "
                                 "VALUES('SMS;-;%1', 45, 3, '%1', 'SMS', 'E:');"
                                 "INSERT INTO chat_handle_join VALUES(%2, %2);")
                             .arg(QString::fromUtf8(address)).arg(c).toUtf8().constData(),
                     nullptr, nullptr, nullptr);
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO message(guid, text, handle_id, attributedBody, service, account, account_guid, date, "
                       "date_read, date_delivered, is_from_me, is_read, is_finished, ck_record_id) "
                       "VALUES(?, ?, ?, ?, 'SMS', 'e:', ?, ?, ?, 0, ?, 1, 1, ?)",
                       -1, &st, nullptr);
    sqlite3_stmt* join = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO chat_message_join VALUES(?, ?, ?)", -1, &join, nullptr);
    const QByteArray account = genUUID().toUtf8();
    for (int i = 1; i <= kMessages; ++i) {
        const QByteArray guid = genUUID().toUtf8();
        const QByteArray text = QString("Message %1: are we still on for %2 tomorrow? Let me know soon.").arg(i).arg(i % 24).toUtf8();
        const QByteArray body(200, char(i));
        const int chat = i % kChats + 1;
        const qint64 date = (400000000LL + i * 30) * 1000000000LL;
        sqlite3_bind_text(st, 1, guid.constData(), guid.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, text.constData(), text.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 3, chat);
        sqlite3_bind_blob(st, 4, body.constData(), body.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 5, account.constData(), account.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 6, date);
        sqlite3_bind_int64(st, 7, date);
        sqlite3_bind_int(st, 8, i % 2);
        sqlite3_bind_text(st, 9, guid.constData(), guid.size(), SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
        sqlite3_bind_int(join, 1, chat);
        sqlite3_bind_int(join, 2, i);
        sqlite3_bind_int64(join, 3, date);
        sqlite3_step(join);
        sqlite3_reset(join);
    }
    sqlite3_finalize(st);
    sqlite3_finalize(join);
    sqlite3_exec(db, "COMMIT; DELETE FROM chat_message_join WHERE message_id % 5 = 2; DELETE FROM message WHERE ROWID % 5 = 2;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QDir folder(tmp.path());
    const QString path = folder.filePath("file-relay/var/mobile/Library/SMS/sms.db");
    QDir().mkpath(QFileInfo(path).absolutePath());
    build(path);
    const int deleted = kMessages / 5;
    std::printf("sms.db %.1f MB, %d messages, %d deleted\n", QFile(path).size() / 1048576.0, kMessages, deleted);
    std::printf("| run | live read | recovery (handles + messages) | merge | recovery / live (CPU) | stored | peak RSS |\n"
                "|---|---|---|---|---|---|---|\n");
    for (int run = 1; run <= 3; ++run) {
        QFile::remove(folder.filePath("recycle.db"));
        IOS6MessageDb store(folder, _CountryInfo(), false);
        MsgData listing;
        auto start = std::chrono::steady_clock::now();
        double cpu = cpuSeconds();
        store.messages(listing, 0);
        const double live = seconds(start), liveCpu = cpuSeconds() - cpu;

        start = std::chrono::steady_clock::now();
        cpu = cpuSeconds();
        store.recycleDeletedHandles(nullptr);
        store.recycleDeletedMessages(listing.chats(), nullptr);
        const double recovery = seconds(start), recoveryCpu = cpuSeconds() - cpu;
        start = std::chrono::steady_clock::now();
        cpu = cpuSeconds();
        store.deletedMessages(listing);
        const double merge = seconds(start), mergeCpu = cpuSeconds() - cpu;
        long long stored = 0;
        for (const _MsgMessage* m : listing.messages())
            stored += m->recycled;
        std::printf("| %d | %.0f ms (CPU %.0f) | %.0f ms (CPU %.0f) | %.0f ms (CPU %.0f) | %.2f (%.2f) | %lld (%.1f %%) | %.0f MB |\n",
                    run, live * 1000, liveCpu * 1000, recovery * 1000, recoveryCpu * 1000, merge * 1000, mergeCpu * 1000,
                    recovery / live, recoveryCpu / liveCpu, stored, stored * 100.0 / deleted, peakMb());
    }
    return 0;
}
