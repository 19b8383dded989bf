#include "device/IOS6MessageMerge.h"

#include "core/records/MsgChat.h"
#include "core/records/MsgData.h"
#include "core/records/MsgMessage.h"
#include "platform/sqlite/Sqlite3Cursor.h"
#include "tests/support/SmsDbFixture.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using testfixture::SmsDbFixture;
using testfixture::SmsDbLayout;

TEST(IOS6MessageMerge, MergeOrderKeepsRowidOrderOnlyInsideBothWindows)
{
    const _MsgInsertData old{100, 1000, nullptr, true, false};
    const struct {
        qint64 rowid;
        qint32 date;
        bool marker, before;
    } cases[] = {
        {110, 1100, false, false}, {90, 1100, false, true}, {130, 990, false, true},
        {95, 1121, false, false},  {100, 1000, false, false}, {90, 1100, true, false},
    };
    for (const auto& c : cases) {
        const _MsgInsertData chosen{c.rowid, c.date, nullptr, false, c.marker};
        EXPECT_EQ(compareInsertDataLess(chosen, old), c.before) << c.rowid << " " << c.date;
        EXPECT_EQ(compareInsertDataLess(old, chosen), !c.before) << c.rowid << " " << c.date;
    }
}

namespace {

// Dates of 2023: stored in nanoseconds they are above 10^17, as on a device.
constexpr int kDate = 700000000;

// A device's cached sms.db (dates in nanoseconds, triggers and tombstone tables) and the
// messages chosen from a local database.
struct Merge {
    QTemporaryDir dir;
    QDir cache{dir.filePath("cache")};
    SmsDbFixture device{SmsDbFixture::smsDbPath(cache), SmsDbLayout::device()};
    MsgData chosenData;
    QList<_MsgMessage*> chosen;
    _CountryInfo country;
    IOS6MessageDb target{cache, country, false};
};

}  // namespace

TEST(IOS6MessageMerge, MergesInTimeOrderIntoACopy)
{
    Merge m;
    const qint64 h = m.device.addHandle("+15550001");
    const qint64 chat = m.device.addChat("+15550001", {h});
    for (int date : {1000, 2000, 3000}) {
        QVariantMap more{{"guid", QString("D%1").arg(date)}};
        if (date == 3000)
            more["ROWID"] = 9;  // a gap that the copy closes
        m.device.joinChatMessage(chat, m.device.addMessage(chat, h, "device", kDate + date, more));
    }
    m.device.exec("update message set has_dd_results=1");
    m.device.exec("create table message_processing_task(message_id integer unique)");
    m.device.exec("insert into message_processing_task values(9)");

    // Chosen: 1500 and 2500 from a local file, plus a copy of the device's message 3.
    {
        SmsDbFixture local(m.dir.filePath("local/" + QString("file-relay/var/mobile/Library/SMS/sms.db")),
                           SmsDbLayout::device());
        const qint64 lh = local.addHandle("+15550001");
        const qint64 lc = local.addChat("+15550001", {lh});
        for (int date : {1500, 2500})
            local.joinChatMessage(lc, local.addMessage(lc, lh, "chosen", kDate + date));
        local.joinChatMessage(lc, local.addMessage(lc, lh, "dup", kDate + 3000, {{"guid", "D3000"}}));
        local.close();
        IOS6MessageDb reader(QDir(m.dir.filePath("local")), m.country, false);
        reader.messages(m.chosenData, 0);
        m.chosen = m.chosenData.messages();
        reader.close();
    }
    ASSERT_EQ(m.chosen.size(), 3);
    m.device.close();
    IOS6MessageMerge merge(m.country, m.chosen, &m.target);
    ASSERT_TRUE(merge.makeCopy());
    merge.mergeThrow({}, {});
    EXPECT_EQ(merge.validCount, 3);

    SmsDbFixture copy(merge.copyPath);
    QStringList order;
    Sqlite3Cursor rows = copy.db().queryThrow("select rowid, text, guid from message order by rowid");
    while (rows.moveNext())
        order << QString("%1 %2").arg(rows.getInt64(0)).arg(rows.getText(1));
    // The chosen copy of D3000 goes first (rowid 3 before 9, both windows hold); the
    // device's own row then finds its guid and is linked, not inserted.
    EXPECT_EQ(order.join(",").toStdString(), "1 device,2 chosen,3 device,4 chosen,5 dup");
    EXPECT_EQ(copy.scalar("select count(*) from message where has_dd_results<>0"), 0);
    EXPECT_EQ(copy.scalar("select count(*) from chat_message_join"), 5);
    EXPECT_EQ(copy.scalar(QString("select message_id from message_processing_task")), 5);
    EXPECT_EQ(copy.scalar("select (select count(*) from sync_deleted_messages) + (select count(*) from "
                          "sync_deleted_chats) + (select count(*) from sync_deleted_attachments)"),
              0);
}

TEST(IOS6MessageMerge, UnknownConversationsAndCancelLeaveNoCopy)
{
    Merge m;
    SmsDbFixture& device = m.device;
    const qint64 chat = device.addChat("+1");
    device.joinChatMessage(chat, device.addMessage(chat, 0, "device", 1000));
    device.close();
    _MsgChat placeholder, known;
    placeholder.rowid = -2047483647;
    known.rowid = -2047483646;
    known.guid = "SMS;-;+2";
    _MsgMessage none, unknown, fine;
    unknown.chat = &placeholder;
    fine.chat = &known;
    fine.guid = "G-fine";
    const auto copies = [&] { return QDir(QFileInfo(device.path()).path()).entryList({"sms.db?*"}, QDir::Files); };

    const QList<_MsgMessage*> unknownOnly{&none, &unknown};
    IOS6MessageMerge failing(m.country, unknownOnly, &m.target);
    ASSERT_TRUE(failing.makeCopy());
    try {
        failing.mergeThrow({}, {});
        ADD_FAILURE() << "merged without a known conversation";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Only found 2 messages with unknown contact info"), std::string::npos);
    }
    EXPECT_TRUE(copies().isEmpty());

    const QList<_MsgMessage*> known1{&fine};
    IOS6MessageMerge cancelled(m.country, known1, &m.target);
    ASSERT_TRUE(cancelled.makeCopy());
    EXPECT_THROW(cancelled.mergeThrow([] { return true; }, {}), int);
    EXPECT_TRUE(copies().isEmpty());
    // A journal beside the device's file that says it held 8.8 TB is refused, not played back.
    ASSERT_TRUE(QFile::copy(testenv::sharedDir() + "/hostile-inputs/journal-inflates-file.db-journal", device.path() + "-journal"));
    const qint64 size = QFileInfo(device.path()).size();
    IOS6MessageMerge inflated(m.country, known1, &m.target);
    EXPECT_FALSE(inflated.makeCopy());
    EXPECT_TRUE(inflated.copyError.contains("journal")) << inflated.copyError.toStdString();
    EXPECT_EQ(QFileInfo(device.path()).size(), size);
    QFile::remove(device.path() + "-journal");
    m.target.close();
    // The cached file keeps its rows (opening it as a store empties its sync tables only).
    EXPECT_EQ(device.scalar("select count(*) from message") + device.scalar("select count(*) from chat_message_join"), 2);
}
