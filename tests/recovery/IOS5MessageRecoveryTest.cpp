// Recovery of deleted message rows of an iOS 5 sms.db and their merge into a listing.
#include "core/records/MsgData.h"
#include "recovery/RecoveryPass.h"
#include "stores/IOS5MessageDb.h"
#include "tests/support/Ios5SmsDbFixture.h"
#include "tests/support/SmsDbFixture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

using testfixture::Ios5SmsDbFixture;
using testfixture::SmsDbFixture;

namespace {

QList<QVariant> row(int n, std::initializer_list<std::pair<int, QVariant>> set)
{
    QList<QVariant> values;
    for (int i = 0; i < n; ++i)
        values << QVariant();
    for (const auto& v : set)
        values[v.first] = v.second;
    return values;
}

}  // namespace

TEST(IOS5MessageRecoveryTest, RowsAreJudgedByTheirValues)
{
    QTemporaryDir tmp;
    IOS5MessageDb store(QDir(tmp.path()), _CountryInfo());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QVariant sms = 1300000000, im = 300000000;
    const struct { QList<QVariant> values; bool ok; const char* service; } cases[] = {
        {row(16, {{1, "+15551234567"}, {2, sms}}), false, ""},
        {row(17, {{1, "+15551234567"}, {2, sms}, {16, 1}}), true, "SMS"},
        {row(17, {{1, "+15551234567"}, {2, sms}, {16, 2}}), false, ""},
        {row(17, {{1, "+15551234567"}, {2, sms}, {10, 3}}), false, ""},
        {row(17, {{1, "+15551234567"}, {2, sms}, {10, 6}}), true, "SMS"},
        {row(17, {{1, ""}, {2, sms}}), false, ""},
        {row(17, {{1, "+15551234567"}, {2, 900000000}}), false, ""},  // before 2001
        {row(17, {{1, "+15551234567"}, {2, now + 60}}), false, ""},   // in the future
        {row(17, {{1, "+15551234567"}, {2, sms}, {13, "zz"}}), false, ""},
        {row(33, {{1, "+15551234567"}, {2, sms}, {29, 2}}), false, ""},
        {row(33, {{1, "+15551234567"}, {2, sms}, {18, "x"}}), false, ""},
        {row(33, {{1, "+15551234567"}, {2, sms}, {19, 0}, {21, 0}, {25, 0}, {28, 0}, {30, 0}, {31, 0}}), true, "SMS"},
        {row(33, {{1, "+15551234567"}, {2, sms}, {31, 5}}), false, ""},
        {row(32, {{1, "+15551234567"}, {2, sms}, {29, 1}}), true, "SMS"},
        {row(33, {{18, "a@b.c"}, {2, im}, {29, 1}, {23, "Madrid"}, {20, "G"}}), true, "iMessage"},
        {row(33, {{18, "a@b.c"}, {2, im}, {29, 1}, {23, "madrid"}}), false, ""},
        {row(33, {{18, "a@b.c"}, {2, 0}, {29, 1}, {23, "Madrid"}}), false, ""}};
    for (const auto& c : cases) {
        RecycleMsg item;
        _SqliteFileRowData data;
        data.values = c.values;
        EXPECT_EQ(store.recoverFetchMessage(data, item), c.ok) << c.values.size() << " " << c.values.value(2).toLongLong();
        if (c.ok) {
            EXPECT_EQ(item.service, c.service);
        }
    }
}

// In WAL mode the fixture's connection stays open through the recovery, so that the rows
// and their deletion are only in the log and the main file holds empty tables.
class IOS5Journal : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Modes, IOS5Journal, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "wal" : "rollback"; });

TEST_P(IOS5Journal, DeletedRowsComeBackOnceAndLiveRowsStayLive)
{
    QTemporaryDir tmp;
    const QString path = Ios5SmsDbFixture::smsDbPath(QDir(tmp.path()));
    QHash<QString, QPair<qint32, QString>> deleted;  // text -> date since 2001, conversation
    QStringList liveTexts;
    std::unique_ptr<Ios5SmsDbFixture> open;
    {
        auto f = std::make_unique<Ios5SmsDbFixture>(path);
        if (GetParam())
            f->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0");
        f->exec("PRAGMA secure_delete=OFF; BEGIN");
        QList<long long> gone;
        for (int i = 0; i < 700; ++i) {
            const QString text = QString("message number %1 of the test").arg(i);
            const QString peer = i < 500 ? QString("+1555000%1").arg(i % 3) : QString("p%1@x.org").arg(i % 4);
            const long long id = i < 500 ? f->addSms(0, peer, text, 1300000000 + i * 60, i % 2 ? 3 : 2)
                                         : f->addIMessage(peer, "", text, 330000000 + i * 60);
            if (i % 14 == 3 || (i >= 600 && i < 650) || i % 9 == 4) {
                gone << id;
                deleted[text] = {i < 500 ? qint32(1300000000 + i * 60 - 978307200) : 330000000 + i * 60, peer};
            } else {
                liveTexts << text;
            }
        }
        for (long long id : gone)
            f->exec(QString("DELETE FROM message WHERE ROWID=%1").arg(id));
        f->exec("COMMIT");
        if (GetParam())
            open = std::move(f);
    }
    const QByteArray walBefore = SmsDbFixture::fileHash(path + "-wal");
    IOS5MessageDb store(QDir(tmp.path()), _CountryInfo());
    store.recycleDeletedMessages(nullptr);
    MessageRecycleDb& recycle = *store.recycleDb();
    EXPECT_EQ(SmsDbFixture::fileHash(path + "-wal"), walBefore);
    QByteArray bytes;
    for (const char* suffix : {"", "-wal"}) {
        QFile raw(path + suffix);
        raw.open(QIODevice::ReadOnly);
        bytes += raw.readAll();
    }
    int right = 0, inFile = 0;
    for (auto it = deleted.cbegin(); it != deleted.cend(); ++it) {
        if (!bytes.contains(it.key().toUtf8()))
            continue;
        ++inFile;
        Sqlite3Sql sql("SELECT date, chat_identifier FROM message WHERE text=?");
        sql.addTextParam(it.key());
        Sqlite3Cursor c = recycle.queryThrow(sql);
        right += c.moveNext() && c.getInt("date") == it->first && c.getText("chat_identifier") == it->second;
    }
    EXPECT_GE(right * 10, inFile * 9) << right << " of " << inFile;
    EXPECT_GE(inFile * 2, deleted.size());
    const auto stored = [&] {
        Sqlite3Cursor c = recycle.queryThrow("SELECT count(*) FROM message");
        return c.moveNext() ? c.getInt64(0) : -1;
    };
    const long long first = stored();
    store.recycleDeletedMessages(nullptr);
    EXPECT_EQ(stored(), first);

    MsgData listing;
    store.messages(listing, 0);
    store.deletedMessages(listing);
    int inTheirChat = 0;
    for (const _MsgMessage* m : listing.messages()) {
        EXPECT_FALSE(m->recycled && liveTexts.contains(m->text)) << qPrintable(m->text);
        inTheirChat += m->recycled && m->chat && m->chat->chat_identifier == deleted.value(m->text).second;
    }
    EXPECT_GE(inTheirChat, right);
}

TEST(IOS5MessageRecoveryTest, ALayoutThatTakesAPageWholeEndsItAndZerosGiveNothing)
{
    QTemporaryDir tmp;
    QByteArray bytes(4096 * 3, '\0');
    bytes[16] = 0x10;
    bytes[4096] = 13;  // page 2: an empty table leaf; page 3: zeros
    const QString path = tmp.filePath("z.db");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
    out.close();
    Sqlite3File file(path);
    file.open();
    QList<_SqliteCol> nullable{_SqliteCol("ROWID", "INTEGER", false, false, true)};
    for (int i = 1; i < 17; ++i)
        nullable << _SqliteCol(QString("c%1").arg(i), i % 2 ? "TEXT" : "INTEGER", false, false, false);
    EXPECT_TRUE(file.recoverFreeBlockRowsRaw(nullable, 0, 3, 0, nullptr).isEmpty());

    RecoveryProgress none(nullptr);
    RecoveryPass pass(file, none);
    pass.addTableLeaves(2);
    QList<int> tried;
    pass.freeSpacePhase({nullable, nullable, nullable}, nullptr, [&](int layout, const QList<_SqliteFileRowData>&) {
        tried << layout;
        return layout == 1;
    });
    EXPECT_EQ(tried, QList<int>({0, 1}));
}
