// Merging 1,000 chosen messages into a copy of a device's sms.db of 100,000 messages with
// IOS6MessageMerge, against copying the same rows (the device's messages, their chat
// links and the chosen messages) row by row with plain sqlite3 calls into an empty file
// of the same layout.
#include "bench/GeneratedLocalDb.h"
#include "core/country/CountryLibDb.h"
#include "core/records/MsgData.h"
#include "device/IOS6MessageMerge.h"
#include "stores/IOS6MessageDb.h"
#include "tests/support/SmsDbFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

using namespace benchdb;

std::set<std::string> columns(sqlite3* db, const std::string& schema, const std::string& table)
{
    std::set<std::string> names;
    Statement info(db, ("pragma " + schema + ".table_info(" + table + ")").c_str());
    while (sqlite3_step(info.stmt) == SQLITE_ROW)
        names.insert(reinterpret_cast<const char*>(sqlite3_column_text(info.stmt, 1)));
    return names;
}

// Copies every row of schema.table into main.table, by the columns both have (the
// message rowid left out, so that the rows are numbered anew).
void copyRows(sqlite3* db, const std::string& schema, const std::string& table)
{
    const std::set<std::string> to = columns(db, "main", table);
    std::string list, marks;
    for (const std::string& name : columns(db, schema, table)) {
        if (!to.count(name) || (table == "message" && name == "ROWID"))
            continue;
        list += (list.empty() ? "\"" : ",\"") + name + "\"";
        marks += marks.empty() ? "?" : ",?";
    }
    Statement select(db, ("select " + list + " from " + schema + "." + table).c_str());
    Statement insert(db, ("insert into main." + table + "(" + list + ") values(" + marks + ")").c_str());
    const int count = sqlite3_column_count(select.stmt);
    int rc;
    while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) {
        for (int i = 0; i < count; ++i)
            sqlite3_bind_value(insert.stmt, i + 1, sqlite3_column_value(select.stmt, i));
        insert.run();
    }
    check(rc, db, "select");
}

void copyPlain(const QString& device, const QString& local, const QString& out)
{
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(out.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
    check(sqlite3_exec(db, ("attach '" + device.toStdString() + "' as src").c_str(), nullptr, nullptr, nullptr), db,
          "attach");
    check(sqlite3_exec(db, ("attach '" + local.toStdString() + "' as loc").c_str(), nullptr, nullptr, nullptr), db,
          "attach");
    check(sqlite3_exec(db, "begin", nullptr, nullptr, nullptr), db, "begin");
    for (const char* table : {"chat", "handle", "chat_handle_join", "attachment", "message", "chat_message_join"})
        copyRows(db, "src", table);
    copyRows(db, "loc", "message");
    check(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const _CountryInfo country = CountryLibDb(QString()).infoByCode(QStringLiteral("US"), nullptr);
    QTemporaryDir work;
    const QDir cache(work.filePath("cache"));
    const QString device = testfixture::SmsDbFixture::smsDbPath(cache);
    testfixture::SmsDbFixture(device, testfixture::SmsDbLayout::device()).close();
    std::printf("generating a device sms.db of 100000 messages ...\n");
    generate(device, 100000, true);
    const QDir localDir = createLocalDb(work.path(), country, 1000);

    {
        // The generator names messages alike in both files: the chosen ones get guids of their own.
        sqlite3* db = nullptr;
        const QString local = AbsIOSMessageDb::smsDbPathIn(localDir);
        check(sqlite3_open_v2(local.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
        check(sqlite3_exec(db, "update message set guid='chosen-'||guid", nullptr, nullptr, nullptr), db, "guids");
        sqlite3_close(db);
    }
    MsgData data;
    IOS6MessageDb reader(localDir, country, false);
    reader.messages(data, 0);
    reader.close();
    const QList<_MsgMessage*> chosen = data.messages();
    std::printf("%d chosen messages (wall clock, processor time in brackets)\n\n"
                "| run | merge | plain copy | ratio |\n|---|---|---|---|\n",
                int(chosen.size()));

    double bestMerge = 1e300, bestPlain = 1e300, bestMergeCpu = 1e300, bestPlainCpu = 1e300;
    for (int run = 1; run <= 3; ++run) {
        IOS6MessageDb target(cache, country, false);
        IOS6MessageMerge merge(country, chosen, &target);
        benchclock::Stopwatch clock;
        if (!merge.makeCopy())
            throw std::runtime_error("copy failed");
        merge.mergeThrow({}, {});
        const double merged = clock.wall() * 1000, mergedCpu = clock.cpu() * 1000;
        merge.discard();
        target.close();

        const QString out = work.filePath(QStringLiteral("plain%1.db").arg(run));
        testfixture::SmsDbFixture(out, testfixture::SmsDbLayout::device()).close();
        clock = benchclock::Stopwatch();
        copyPlain(device, AbsIOSMessageDb::smsDbPathIn(localDir), out);
        const double plain = clock.wall() * 1000, plainCpu = clock.cpu() * 1000;
        QFile::remove(out);
        std::printf("| %d | %.0f ms (%.0f ms) | %.0f ms (%.0f ms) | %.2f (%.2f) |\n", run, merged, mergedCpu, plain,
                    plainCpu, merged / plain, mergedCpu / plainCpu);
        bestMerge = std::min(bestMerge, merged);
        bestPlain = std::min(bestPlain, plain);
        bestMergeCpu = std::min(bestMergeCpu, mergedCpu);
        bestPlainCpu = std::min(bestPlainCpu, plainCpu);
    }
    std::printf("\nbest: merge %.0f ms (%.0f ms), plain copy %.0f ms (%.0f ms), ratio %.2f (%.2f) (goal: within 3)\n",
                bestMerge, bestMergeCpu, bestPlain, bestPlainCpu, bestMerge / bestPlain, bestMergeCpu / bestPlainCpu);
    return 0;
}
