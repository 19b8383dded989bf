// The recovery run of an iOS 5 store against reading its live messages with the same
// store, on one sms.db of 100,000 rows (SMS and iMessage) of which 20 % were deleted.
#include "bench/BenchClock.h"
#include "core/country/CountryInfo.h"
#include "core/records/MsgData.h"
#include "stores/IOS5MessageDb.h"
#include "tests/support/Ios5SmsDbFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <cstdio>

namespace {

using namespace benchclock;

const int kGroups = 1000;
const int kRows = 100000;

// An iOS 5 file made by the tests' fixture builder (the column order of real files),
// filled here with the sqlite3 library.
void build(const QString& path)
{
    testfixture::Ios5SmsDbFixture fixture(path);
    sqlite3* db = fixture.db().handle();
    sqlite3_exec(db, "PRAGMA secure_delete=OFF; BEGIN", nullptr, nullptr, nullptr);
    for (int g = 1; g <= kGroups; ++g)
        sqlite3_exec(db, QString("INSERT INTO msg_group(type, hash) VALUES(0, %1);"
                                 "INSERT INTO group_member(group_id, address, country) VALUES(%1, '+1555%2', 'us');")
                             .arg(g).arg(g, 7, 10, QChar('0')).toUtf8().constData(),
                     nullptr, nullptr, nullptr);
    sqlite3_stmt* sms = nullptr;
    // SMS rows as real files keep them: 0 in the integer madrid columns.
    sqlite3_prepare_v2(db, "INSERT INTO message(address, date, text, flags, replace, group_id, version, country, read,"
                           " madrid_version, madrid_type, madrid_error, madrid_date_read, madrid_date_delivered, is_madrid)"
                           " VALUES(?, ?, ?, ?, 0, ?, 0, 'us', 1, 0, 0, 0, 0, 0, 0)", -1, &sms, nullptr);
    sqlite3_stmt* im = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO message(date, text, flags, group_id, country, madrid_handle, madrid_guid,"
                           " madrid_account, madrid_error, madrid_service, is_madrid, madrid_date_read,"
                           " madrid_date_delivered, madrid_account_guid)"
                           " VALUES(?, ?, 0, 0, 'us', ?, ?, 'P:+15550001', 0, 'Madrid', 1, 0, ?, "
                           "'8F2A54E1-0C3B-4F0E-9A1B-6D7C8E9F0A1B')", -1, &im, nullptr);
    for (int i = 1; i <= kRows; ++i) {
        const int g = i % kGroups + 1;
        const QByteArray text = QString("Row %1: see you at %2, bring the map and the keys please.").arg(i).arg(i % 24).toUtf8();
        if (i % 4) {
            const QByteArray address = QString("+1555%1").arg(g, 7, 10, QChar('0')).toUtf8();
            sqlite3_bind_text(sms, 1, address.constData(), address.size(), SQLITE_TRANSIENT);
            sqlite3_bind_int64(sms, 2, 1300000000LL + i * 30);
            sqlite3_bind_text(sms, 3, text.constData(), text.size(), SQLITE_TRANSIENT);
            sqlite3_bind_int(sms, 4, i % 2 ? 3 : 2);
            sqlite3_bind_int(sms, 5, g);
            sqlite3_step(sms);
            sqlite3_reset(sms);
        } else {
            const QByteArray handle = QString("friend%1@example.org").arg(g).toUtf8();
            const QByteArray guid = QString("5C3E1A00-0000-4000-8000-%1").arg(i, 12, 10, QChar('0')).toUtf8();
            sqlite3_bind_int64(im, 1, 330000000LL + i * 30);
            sqlite3_bind_text(im, 2, text.constData(), text.size(), SQLITE_TRANSIENT);
            sqlite3_bind_text(im, 3, handle.constData(), handle.size(), SQLITE_TRANSIENT);
            sqlite3_bind_text(im, 4, guid.constData(), guid.size(), SQLITE_TRANSIENT);
            sqlite3_bind_int(im, 5, i % 2 ? 330000000 + i * 30 : 0);
            sqlite3_step(im);
            sqlite3_reset(im);
        }
    }
    sqlite3_finalize(sms);
    sqlite3_finalize(im);
    sqlite3_exec(db, "COMMIT; DELETE FROM message WHERE ROWID % 5 = 2;", nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QDir folder(tmp.path());
    const QString path = testfixture::Ios5SmsDbFixture::smsDbPath(folder);
    build(path);
    const int deleted = kRows / 5;
    std::printf("sms.db %.1f MB, %d rows, %d deleted\n", QFile(path).size() / 1048576.0, kRows, deleted);
    std::printf("| run | live read | recovery | recovery / live (CPU) | stored |\n|---|---|---|---|---|\n");
    for (int run = 1; run <= 3; ++run) {
        QFile::remove(folder.filePath("recycle.db"));
        IOS5MessageDb store(folder, _CountryInfo());
        MsgData listing;
        Stopwatch clock;
        store.messages(listing, 0);
        const double live = clock.wall(), liveCpu = clock.cpu();
        clock = Stopwatch();
        store.recycleDeletedMessages(nullptr);
        const double recovery = clock.wall(), recoveryCpu = clock.cpu();
        Sqlite3Cursor c = store.recycleDb()->queryThrow("SELECT count(*) FROM message");
        c.moveNext();
        const long long stored = c.getInt64(0);
        std::printf("| %d | %.0f ms (CPU %.0f) | %.0f ms (CPU %.0f) | %.2f (%.2f) | %lld (%.1f %%) |\n", run, live * 1000,
                    liveCpu * 1000, recovery * 1000, recoveryCpu * 1000, recovery / live, recoveryCpu / liveCpu, stored,
                    stored * 100.0 / deleted);
    }
    return 0;
}
