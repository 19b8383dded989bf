// Reading chats, handles, messages and attachments from device files and local databases.
#include "core/files/DataFolder.h"
#include "core/records/MsgData.h"
#include "stores/FileRelayPaths.h"
#include "stores/IOS6MessageDb.h"
#include "tests/support/SmsDbFixture.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using testfixture::SmsDbFixture;
using testfixture::SmsDbLayout;

namespace {

_CountryInfo us()
{
    return CountryLibDb(QString()).infoByCode("US", nullptr);
}

// A current iPhone's sms.db with nanosecond dates, events and attachments.
class DeviceReadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SmsDbFixture f(SmsDbFixture::smsDbPath(dir()), SmsDbLayout::device());
        hJosh = f.addHandle("(919) 579-0479");
        hBerlin = f.addHandle("0151 23456789", "SMS", {{"country", "de"}});
        f.addHandle("5550000");  // joined to no chat
        cJosh = f.addChat("+19195790479", {hJosh});
        cGroup = f.addChat("chat123456789012345678", {hJosh, hBerlin});
        mFirst = f.addMessage(cJosh, hJosh, QString::fromUtf8("hi \xEF\xBF\xBC"), 600000000);
        mSecond = f.addMessage(cJosh, 0, "sent", 600000100, {{"date_read", 100000000000000000LL}});
        const long long event = f.addMessage(cGroup, hJosh, "", 600000300, {{"item_type", 2}});
        f.addMessage(cGroup, hBerlin, "", 600000500, {{"item_type", 4}, {"other_handle", hBerlin}});
        mGroup = f.addMessage(cGroup, hBerlin, "hallo", 600000050,
                              {{"other_handle", hJosh}, {"country", "de"}, {"date_played", 600000000000000000LL}});
        aImage = f.addAttachment(mFirst, "~/Library/SMS/Attachments/ab/01/X/IMG_0001.JPG", {{"total_bytes", 1234}});
        aPlain = f.addAttachment(mGroup, "/var/mobile/a.jpg");
        aOdd = f.addAttachment(mGroup, "~/Library/SMS/Attachments/a:b?c|d.jpg");
        aEvent = f.addAttachment(event, "~/Library/SMS/Attachments/group.jpg");
    }

    QDir dir() const { return QDir(tmp.filePath("device")); }
    QString relay(const QString& rest) const { return dir().absoluteFilePath("file-relay/var/mobile/" + rest); }

    QTemporaryDir tmp;
    long long hJosh, hBerlin, cJosh, cGroup, mFirst, mSecond, mGroup, aImage, aPlain, aOdd, aEvent;
};

TEST_F(DeviceReadTest, RecordsAreFormattedAndLinked)
{
    IOS6MessageDb db(dir(), us(), false);
    MsgData data;
    __MsgData* s = data.p();
    // One chat: every chat and handle (not the one joined to no chat), its messages only.
    db.messages(data, cJosh);
    EXPECT_EQ(s->chats.size() + s->handles.size(), 4);  // never more than these
    EXPECT_EQ(s->messages.size() + s->attachments.size(), 3);
    EXPECT_EQ(s->chats.value(cGroup)->_last, 600000500);  // from the dates of every chat's messages
    _MsgHandle* josh = s->handles.value(hJosh);
    _MsgMessage* first = s->messages.value(mFirst);
    josh->_ct_name = "kept";
    // Then every chat (0 or below): what is held is kept and linked again, not read again.
    db.messages(data, -5);
    db.messages(data, 0);
    EXPECT_EQ(s->messages.value(mFirst), first);
    EXPECT_EQ(josh->_ct_name, "kept");
    EXPECT_EQ(s->chats.value(cJosh)->messages.size(), 2);
    EXPECT_EQ(josh->id + josh->country, "+19195790479us");
    EXPECT_EQ(s->handles.value(hBerlin)->id, "+4915123456789");  // by the table's entry for DE
    _MsgChat* group = s->chats.value(cGroup);
    EXPECT_EQ(group->handles.value(QString::number(hJosh)), josh);
    // No _last column: the newest message date of each chat, in seconds, events included.
    EXPECT_EQ(s->chats.value(cJosh)->_last, 600000100);
    EXPECT_EQ(group->_last, 600000500);

    EXPECT_EQ(s->messages.size(), 3);  // events (item_type 1 to 4) give no record
    EXPECT_EQ(first->date, 600000000);
    EXPECT_EQ(first->text(), "hi ");
    EXPECT_EQ(first->handle, josh);
    EXPECT_EQ(first->country, "us");  // from the handle
    EXPECT_EQ(first->chat, s->chats.value(cJosh));
    EXPECT_EQ(s->messages.value(mSecond)->date_read, static_cast<qint32>(100000000000000000LL));  // not divided
    _MsgMessage* inGroup = s->messages.value(mGroup);
    EXPECT_EQ(inGroup->country, "de");  // its own
    EXPECT_EQ(inGroup->otherHandle, josh);
    EXPECT_NE(inGroup->date_played, 600000000);  // never scaled

    ASSERT_EQ(s->attachments.size(), 4);
    EXPECT_EQ(first->attas.size(), 1);
    EXPECT_EQ(first->attas.value(QString::number(aImage))->localPath, relay("Library/SMS/Attachments/ab/01/X/IMG_0001.JPG"));
    EXPECT_EQ(first->attas.value(QString::number(aImage))->total_bytes, 1234);
    EXPECT_EQ(inGroup->attas.value(QString::number(aPlain))->localPath, relay("a.jpg"));
    EXPECT_EQ(inGroup->attas.value(QString::number(aOdd))->localPath, relay("Library/SMS/Attachments/abcd.jpg"));
    // The attachment of a skipped event is held but belongs to no message.
    EXPECT_EQ(s->attachments.value(aEvent)->localPath, relay("Library/SMS/Attachments/group.jpg"));
    for (_MsgMessage* m : s->messages)
        EXPECT_FALSE(m->attas.contains(QString::number(aEvent)));
}

TEST(AttachmentPathTest, NamesThatLeaveTheDeviceTreeAreMissing)
{
    QTemporaryDir tmp;
    const QDir relay(tmp.filePath("db/file-relay"));
    ASSERT_TRUE(QDir().mkpath(relay.absoluteFilePath("var/mobile/Library/SMS/Attachments/01")));
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("elsewhere")));
    for (const char* name : {"//etc/passwd", "~/../../x", "~/../../../../etc/passwd", "var/../../x",
                             "/var/mobile/Library/../../../../outside", "..", "/"})
        EXPECT_EQ(IOS6MessageDb::attachmentLocalPath(relay, name), QString()) << name;
    // "." parts, doubled slashes and "..." names stay inside.
    EXPECT_EQ(IOS6MessageDb::attachmentLocalPath(relay, "/~/b.png"), relay.absoluteFilePath("var/mobile/b.png"));
    EXPECT_EQ(IOS6MessageDb::attachmentLocalPath(relay, "~/Library/./a.jpg"), relay.absoluteFilePath("var/mobile/Library/a.jpg"));
    EXPECT_EQ(IOS6MessageDb::attachmentLocalPath(relay, "/var//mobile/.../b.jpg"), relay.absoluteFilePath("var/mobile/.../b.jpg"));

    // Links inside the tree that point out of it are not followed, by a file or a folder;
    // the same folders asked again keep their answers.
    QFile outside(tmp.filePath("secret.txt"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::link(outside.fileName(), relay.absoluteFilePath("var/mobile/Library/link.jpg")));
    ASSERT_TRUE(QFile::link(tmp.filePath("elsewhere"), relay.absoluteFilePath("var/mobile/Library/SMS/Attachments/02")));
    ASSERT_TRUE(QFile::link(relay.absoluteFilePath("var/mobile/Library/SMS"), relay.absoluteFilePath("var/mobile/alias")));
    _FileRelayPaths paths(relay);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(paths.localPath("~/Library/link.jpg"), QString());
        EXPECT_EQ(paths.localPath("~/Library/SMS/Attachments/02/b.jpg"), QString());
        EXPECT_EQ(paths.localPath("~/Library/SMS/Attachments/02/deeper/c.jpg"), QString());
        EXPECT_EQ(paths.localPath("~/Library/SMS/Attachments/01/a.jpg"),
                  relay.absoluteFilePath("var/mobile/Library/SMS/Attachments/01/a.jpg"));
        EXPECT_EQ(paths.localPath("~/alias/Attachments/03/new/d.jpg"),  // a link that stays inside
                  relay.absoluteFilePath("var/mobile/alias/Attachments/03/new/d.jpg"));
    }
    // A tree that is not on disk yet holds nothing to follow.
    _FileRelayPaths missing(QDir(tmp.filePath("none/file-relay")));
    EXPECT_EQ(missing.localPath("/var/mobile/x.jpg"), QDir(tmp.filePath("none/file-relay")).absoluteFilePath("var/mobile/x.jpg"));
    EXPECT_EQ(missing.localPath("~/../x.jpg"), QString());
}

TEST(DateRuleTest, NanosecondsAboveTenToTheSeventeen)
{
    for (const auto& [stored, seconds] : {std::make_pair(600000000999999999LL, 600000000LL),
                                          std::make_pair(100000000000000001LL, 100000000LL),
                                          std::make_pair(100000000000000000LL, 100000000000000000LL),  // not divided
                                          std::make_pair(600000000LL, 600000000LL), std::make_pair(-5LL, -5LL)})
        EXPECT_EQ(IOS6MessageDb::dateFromStored(stored), qint32(seconds)) << stored;
}

// The program's own databases: _last, _ct_name and _photo are read from their columns
// unless an address book copy names the contacts.
class LocalReadTest : public ::testing::Test {
protected:
    QDir dir() const { return QDir(tmp.filePath("local")); }
    QTemporaryDir tmp;
};

TEST_F(LocalReadTest, OwnColumnsAndAnOldDatabaseWithoutTheNewerColumns)
{
    {
        SmsDbFixture f(SmsDbFixture::smsDbPath(dir()), SmsDbLayout::local());
        const long long h = f.addHandle("+15550001", "SMS", {{"_ct_name", "Stored Name"}, {"_photo", QByteArray("JPG")}});
        f.addMessage(f.addChat("+15550001", {h}, {{"_last", 12345}}), h, "seconds", 700000000);
        SmsDbFixture old(SmsDbFixture::smsDbPath(QDir(tmp.filePath("old"))), SmsDbLayout::localBeforeUpgrade());
        const long long oldHandle = old.addHandle("+15550001");
        old.addMessage(old.addChat("x", {oldHandle}), oldHandle, "old", 400000000);
    }
    MsgData data;
    IOS6MessageDb(dir(), us(), false).messages(data, 0);
    ASSERT_EQ(data.p()->messages.size(), 1);
    EXPECT_EQ(data.p()->chats.begin().value()->_last, 12345);  // the stored value stands
    EXPECT_EQ(data.p()->handles.begin().value()->_ct_name, "Stored Name");  // no address book: the row's values stay
    EXPECT_EQ(data.p()->handles.begin().value()->_photo, QByteArray("JPG"));
    EXPECT_EQ(data.p()->messages.begin().value()->date, 700000000);

    MsgData oldData;
    IOS6MessageDb(QDir(tmp.filePath("old")), us(), false).messages(oldData, 0);
    ASSERT_EQ(oldData.p()->messages.size(), 1);
    EXPECT_EQ(oldData.p()->messages.begin().value()->item_type, 0);
}

TEST_F(LocalReadTest, ContactNamesComeFromTheRealAddressBookWhenThereIsOne)
{
    const QString book = dir().absoluteFilePath("file-relay/var/mobile/Library/AddressBook");
    for (const char* f : {"AddressBook.sqlitedb", "AddressBook.sqlitedb-wal", "AddressBook.sqlitedb-shm"})
        testenv::copyInto(testenv::realData(QStringLiteral("addressbook-hickman-ios15/") + f), book);
    {
        SmsDbFixture f(SmsDbFixture::smsDbPath(dir()), SmsDbLayout::local());
        f.addChat("a", {f.addHandle("(919) 579-0479")});
        f.addChat("b", {f.addHandle("+15550001", "SMS", {{"_ct_name", "Old"}, {"_photo", QByteArray("X")}})});
    }
    MsgData data;
    IOS6MessageDb(dir(), us(), false).chats(data);
    QStringList names;
    for (_MsgHandle* h : data.p()->handles)
        names << h->id + "=" + h->_ct_name + "=" + QString::number(h->_photo.size());
    names.sort();
    // An address unknown to the book loses its stored name and photo.
    EXPECT_EQ(names, (QStringList{"+15550001==0", "+19195790479=Josh Hickman=0"}));
}

TEST_F(LocalReadTest, FailuresPassOutAndLeaveOnlyFinishedRecords)
{
    {
        SmsDbFixture f(SmsDbFixture::smsDbPath(dir()), SmsDbLayout::local());
        f.addMessage(f.addChat("c", {f.addHandle("0151 23456789", "SMS", {{"country", "de"}})}), 0, "m", 1);
        f.exec("DROP TABLE message_attachment_join");
    }
    IOS6MessageDb db(dir(), us(), false);
    // The country table cannot be opened: a folder stands where its file goes.
    const QString table = g_dataSaveDir().absoluteFilePath("countries.db");
    QFile::remove(table);
    ASSERT_TRUE(QDir().mkpath(table));
    MsgData data;
    EXPECT_THROW(db.chats(data), std::exception);
    EXPECT_EQ(data.p()->chats.size(), 1);
    EXPECT_TRUE(data.p()->handles.isEmpty());  // a handle enters the store only formatted
    QDir(table).removeRecursively();

    EXPECT_THROW(db.messages(data, 0), std::exception);  // no attachment links, found before any message
    EXPECT_EQ(data.p()->handles.begin().value()->id, "+4915123456789");
    EXPECT_TRUE(data.p()->messages.isEmpty());
}

}  // namespace
