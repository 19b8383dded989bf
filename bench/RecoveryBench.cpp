// The recovery run of an iOS 6 and later store (handles, then messages) and the merge of
// what it stored, against reading the live messages with the same store, on one
// device-like sms.db of 100,000 messages of which 20 % were deleted.
#include "bench/BenchClock.h"
#include "core/country/CountryInfo.h"
#include "core/records/MsgData.h"
#include "core/records/MsgIdentity.h"
#include "stores/IOS6MessageDb.h"
#include "tests/support/SmsDbFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <cstdio>

namespace {

using namespace benchclock;

const int kChats = 2000;
const int kMessages = 100000;

// A device's file with the 74-column message table, made by the tests' fixture builder
// and filled here with the sqlite3 library.
void build(const QString& path)
{
    testfixture::SmsDbLayout layout = testfixture::SmsDbLayout::deviceLater();
    layout.syncTables = false;        // no bookkeeping rows to take the freed space
    layout.functionTriggers = false;  // the device's own functions are not there
    testfixture::SmsDbFixture fixture(path, layout);
    sqlite3* db = fixture.db().handle();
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
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QDir folder(tmp.path());
    const QString path = testfixture::SmsDbFixture::smsDbPath(folder);
    build(path);
    const int deleted = kMessages / 5;
    std::printf("sms.db %.1f MB, %d messages, %d deleted\n", QFile(path).size() / 1048576.0, kMessages, deleted);
    std::printf("| run | live read | recovery (handles + messages) | merge | recovery / live (CPU) | stored | peak RSS |\n"
                "|---|---|---|---|---|---|---|\n");
    for (int run = 1; run <= 3; ++run) {
        QFile::remove(folder.filePath("recycle.db"));
        IOS6MessageDb store(folder, _CountryInfo(), false);
        MsgData listing;
        Stopwatch clock;
        store.messages(listing, 0);
        const double live = clock.wall(), liveCpu = clock.cpu();

        clock = Stopwatch();
        store.recycleDeletedHandles(nullptr);
        store.recycleDeletedMessages(listing.chats(), nullptr);
        const double recovery = clock.wall(), recoveryCpu = clock.cpu();
        clock = Stopwatch();
        store.deletedMessages(listing);
        const double merge = clock.wall(), mergeCpu = clock.cpu();
        long long stored = 0;
        for (const _MsgMessage* m : listing.messages())
            stored += m->recycled;
        std::printf("| %d | %.0f ms (CPU %.0f) | %.0f ms (CPU %.0f) | %.0f ms (CPU %.0f) | %.2f (%.2f) | %lld (%.1f %%) | %.0f MB |\n",
                    run, live * 1000, liveCpu * 1000, recovery * 1000, recoveryCpu * 1000, merge * 1000, mergeCpu * 1000,
                    recovery / live, recoveryCpu / liveCpu, stored, stored * 100.0 / deleted, peakMb());
    }
    return 0;
}
