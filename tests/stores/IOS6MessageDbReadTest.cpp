// Reading chats, handles, messages and attachments from device files and local databases.
#include "core/DataFolder.h"
#include "core/MsgData.h"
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
    CountryLibDb lib{QString()};
    bool found = false;
    _CountryInfo info = lib.infoByCode("US", &found);
    EXPECT_TRUE(found);
    return info;
}

// A current iPhone's sms.db with nanosecond dates, events and attachments.
class DeviceReadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SmsDbFixture f(SmsDbFixture::smsDbPath(dir()), SmsDbLayout::device());
        hJosh = f.addHandle("(919) 579-0479");
        hBerlin = f.addHandle("0151 23456789", "SMS", {{"country", "de"}});
        hMail = f.addHandle("Friend@Example.com", "iMessage");
        hLoose = f.addHandle("5550000");  // joined to no chat
        cJosh = f.addChat("+19195790479", {hJosh});
        cGroup = f.addChat("chat123456789012345678", {hJosh, hBerlin}, {{"display_name", "Trip"}});
        cMail = f.addChat("friend@example.com", {hMail}, {{"service_name", "iMessage"}});

        mFirst = f.addMessage(cJosh, hJosh, QString::fromUtf8("hi \xEF\xBF\xBC"), 600000000);
        mSecond = f.addMessage(cJosh, 0, "sent", 600000100, {{"is_from_me", 1}, {"date_read", 100000000000000000LL}});
        f.addMessage(cGroup, hBerlin, "added", 600000200, {{"item_type", 1}, {"other_handle", hJosh}});
        eNamed = f.addMessage(cGroup, hJosh, "", 600000300, {{"item_type", 2}, {"group_title", "Trip"}});
        f.addMessage(cGroup, hBerlin, "", 600000400, {{"item_type", 3}});
        f.addMessage(cGroup, hJosh, "", 600000500, {{"item_type", 4}, {"other_handle", hBerlin}});
        mGroup = f.addMessage(cGroup, hBerlin, "hallo", 600000050,
                              {{"other_handle", hJosh}, {"country", "de"}, {"date_played", 600000000000000000LL}});
        mMail = f.addMessage(cMail, hMail, "mail", 500000000);

        aImage = f.addAttachment(mFirst, "~/Library/SMS/Attachments/ab/01/X/IMG_0001.JPG",
                                 {{"mime_type", "image/jpeg"}, {"created_date", 600000000}, {"total_bytes", 1234}});
        aPlain = f.addAttachment(mGroup, "/var/mobile/a.jpg");
        aTilde = f.addAttachment(mGroup, "/~/b.png");
        aOdd = f.addAttachment(mMail, "~/Library/SMS/Attachments/a:b?c|d.jpg");
        aEvent = f.addAttachment(eNamed, "~/Library/SMS/Attachments/group.jpg");
    }

    QDir dir() const { return QDir(tmp.filePath("device")); }
    QString relay(const QString& rest) const { return dir().absoluteFilePath("file-relay/" + rest); }

    QTemporaryDir tmp;
    long long hJosh, hBerlin, hMail, hLoose, cJosh, cGroup, cMail;
    long long mFirst, mSecond, eNamed, mGroup, mMail, aImage, aPlain, aTilde, aOdd, aEvent;
};

TEST_F(DeviceReadTest, ChatsAndHandlesAreFormattedAndLinked)
{
    IOS6MessageDb db(dir(), us(), false);
    MsgData data;
    db.chats(data);
    __MsgData* s = data.p();
    ASSERT_EQ(s->chats.size(), 3);
    ASSERT_EQ(s->handles.size(), 3);  // the handle joined to no chat is not read
    EXPECT_FALSE(s->handles.contains(hLoose));

    _MsgHandle* josh = s->handles.value(hJosh);
    EXPECT_EQ(josh->id, "+19195790479");
    EXPECT_EQ(josh->country, "us");
    EXPECT_EQ(s->handles.value(hBerlin)->id, "+4915123456789");  // by the table's entry for DE
    EXPECT_EQ(s->handles.value(hBerlin)->country, "de");
    EXPECT_EQ(s->handles.value(hMail)->id, "friend@example.com");
    EXPECT_EQ(s->handles.value(hMail)->service, "iMessage");
    EXPECT_TRUE(josh->_ct_name.isEmpty());  // no address book in this folder

    _MsgChat* group = s->chats.value(cGroup);
    EXPECT_EQ(group->display_name, "Trip");
    EXPECT_EQ(group->style, 45);
    EXPECT_EQ(group->account_login, "E:");
    EXPECT_TRUE(group->isGroup());
    EXPECT_EQ(group->handles.value(QString::number(hJosh)), josh);
    EXPECT_EQ(s->chats.value(cJosh)->handles.value(QString::number(hJosh)), josh);
    // No _last column: the newest message date of each chat, in seconds, events included.
    EXPECT_EQ(s->chats.value(cJosh)->_last, 600000100);
    EXPECT_EQ(group->_last, 600000500);
    EXPECT_EQ(s->chats.value(cMail)->_last, 500000000);
}

TEST_F(DeviceReadTest, OrdinaryMessagesWithDatesLinksAndAttachments)
{
    IOS6MessageDb db(dir(), us(), false);
    MsgData data;
    db.messages(data, 0);
    __MsgData* s = data.p();
    // Events (item_type 1 to 4) give no record.
    EXPECT_EQ(QList<qint64>(s->messages.keys()).size(), 4);
    for (long long id : {mFirst, mSecond, mGroup, mMail})
        EXPECT_TRUE(s->messages.contains(id)) << id;

    _MsgMessage* first = s->messages.value(mFirst);
    EXPECT_EQ(first->date, 600000000);
    EXPECT_EQ(first->sortRowId, mFirst);
    EXPECT_EQ(first->text(), "hi ");
    EXPECT_EQ(first->handle, s->handles.value(hJosh));
    EXPECT_EQ(first->country, "us");  // from the handle
    EXPECT_EQ(first->chat, s->chats.value(cJosh));
    EXPECT_EQ(first->service, "SMS");
    EXPECT_EQ(first->is_finished, 1);

    _MsgMessage* second = s->messages.value(mSecond);
    EXPECT_EQ(second->handle, nullptr);
    EXPECT_EQ(second->is_from_me, 1);
    EXPECT_EQ(second->date_read, static_cast<qint32>(100000000000000000LL));  // exactly 10^17: not divided
    EXPECT_EQ(s->chats.value(cJosh)->messages.size(), 2);

    _MsgMessage* group = s->messages.value(mGroup);
    EXPECT_EQ(group->country, "de");  // its own
    EXPECT_EQ(group->otherHandle, s->handles.value(hJosh));
    EXPECT_EQ(group->other_handle, hJosh);
    EXPECT_NE(group->date_played, 600000000);  // never scaled
    EXPECT_EQ(s->chats.value(cGroup)->messages.keys(), QStringList{QString::number(mGroup)});

    ASSERT_EQ(s->attachments.size(), 5);
    _MsgAttachment* image = s->attachments.value(aImage);
    EXPECT_EQ(image->localPath, relay("var/mobile/Library/SMS/Attachments/ab/01/X/IMG_0001.JPG"));
    EXPECT_EQ(image->created_date, 600000000);
    EXPECT_EQ(image->total_bytes, 1234);
    EXPECT_EQ(image->mime_type, "image/jpeg");
    EXPECT_EQ(first->attas.value(QString::number(aImage)), image);
    EXPECT_EQ(s->attachments.value(aPlain)->localPath, relay("var/mobile/a.jpg"));
    EXPECT_EQ(s->attachments.value(aTilde)->localPath, relay("var/mobile/b.png"));
    EXPECT_EQ(s->attachments.value(aOdd)->localPath, relay("var/mobile/Library/SMS/Attachments/abcd.jpg"));
    EXPECT_EQ(group->attas.size(), 2);
    // The attachment of a skipped event is held but belongs to no message.
    EXPECT_EQ(s->attachments.value(aEvent)->localPath, relay("var/mobile/Library/SMS/Attachments/group.jpg"));
    for (_MsgMessage* m : s->messages)
        EXPECT_FALSE(m->attas.contains(QString::number(aEvent)));
}

TEST_F(DeviceReadTest, OneChatReadsOnlyItsMessagesButEveryChat)
{
    IOS6MessageDb db(dir(), us(), false);
    MsgData one;
    db.messages(one, cGroup);
    EXPECT_EQ(one.p()->chats.size(), 3);
    EXPECT_EQ(one.p()->handles.size(), 3);
    EXPECT_EQ(QList<qint64>(one.p()->messages.keys()), QList<qint64>{mGroup});
    EXPECT_EQ(one.p()->attachments.size(), 3);  // the group's two and its event's one

    for (qint64 all : {0LL, -5LL}) {
        MsgData data;
        db.messages(data, all);
        EXPECT_EQ(data.p()->messages.size(), 4);
        EXPECT_EQ(data.p()->attachments.size(), 5);
    }
}

TEST_F(DeviceReadTest, ReadingAgainAddsNothingAndKeepsTheRecords)
{
    IOS6MessageDb db(dir(), us(), false);
    MsgData data;
    db.messages(data, cJosh);
    __MsgData* s = data.p();
    _MsgChat* chat = s->chats.value(cJosh);
    _MsgMessage* first = s->messages.value(mFirst);
    _MsgHandle* josh = s->handles.value(hJosh);
    chat->display_name = "kept";
    chat->_last = 1;
    josh->_ct_name = "kept too";

    db.messages(data, 0);
    EXPECT_EQ(s->chats.value(cJosh), chat);
    EXPECT_EQ(s->messages.value(mFirst), first);
    EXPECT_EQ(s->handles.value(hJosh), josh);
    EXPECT_EQ(chat->display_name, "kept");
    EXPECT_EQ(chat->_last, 600000100);  // recomputed: this file has no _last
    EXPECT_EQ(josh->_ct_name, "kept too");
    EXPECT_EQ(s->messages.size(), 4);
    EXPECT_EQ(chat->messages.size(), 2);
    EXPECT_EQ(s->chats.value(cGroup)->handles.size(), 2);
    EXPECT_EQ(first->attas.size(), 1);

    db.messages(data, 0);
    EXPECT_EQ(s->messages.size(), 4);
    EXPECT_EQ(s->attachments.size(), 5);
}

TEST(AttachmentPathTest, NamesThatLeaveTheDeviceTreeAreMissing)
{
    QTemporaryDir tmp;
    const QDir relay(tmp.filePath("db/file-relay"));
    ASSERT_TRUE(QDir().mkpath(relay.absoluteFilePath("var/mobile/Library")));
    for (const char* name : {"//etc/passwd", "~/../../x", "~/../../../../etc/passwd", "var/../../x",
                             "/var/mobile/Library/../../../../outside", "..", "/"})
        EXPECT_EQ(IOS6MessageDb::attachmentLocalPath(relay, name), QString()) << name;

    // Inside the tree: kept, also when "." parts or doubled slashes occur.
    EXPECT_EQ(IOS6MessageDb::attachmentLocalPath(relay, "~/Library/./a.jpg"),
              relay.absoluteFilePath("var/mobile/Library/a.jpg"));
    EXPECT_EQ(IOS6MessageDb::attachmentLocalPath(relay, "/var//mobile/b.jpg"),
              relay.absoluteFilePath("var/mobile/b.jpg"));
    // "..." is a name, not a step up.
    EXPECT_EQ(IOS6MessageDb::attachmentLocalPath(relay, "~/.../c.jpg"), relay.absoluteFilePath("var/mobile/.../c.jpg"));

    // A link inside the tree that points out of it is not followed.
    QFile outside(tmp.filePath("secret.txt"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    ASSERT_TRUE(QFile::link(outside.fileName(), relay.absoluteFilePath("var/mobile/Library/link.jpg")));
    EXPECT_EQ(IOS6MessageDb::attachmentLocalPath(relay, "~/Library/link.jpg"), QString());
    ASSERT_TRUE(QFile::link(tmp.filePath("db"), relay.absoluteFilePath("var/mobile/up")));
    EXPECT_EQ(IOS6MessageDb::attachmentLocalPath(relay, "~/up/sms.db"), QString());
    // A link that stays inside is fine.
    QFile inside(relay.absoluteFilePath("var/mobile/Library/real.jpg"));
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.close();
    ASSERT_TRUE(QFile::link(inside.fileName(), relay.absoluteFilePath("var/mobile/Library/alias.jpg")));
    EXPECT_EQ(IOS6MessageDb::attachmentLocalPath(relay, "~/Library/alias.jpg"),
              relay.absoluteFilePath("var/mobile/Library/alias.jpg"));
}

TEST(AttachmentPathTest, OneMapperForAWholeReadingJudgesEachName)
{
    QTemporaryDir tmp;
    const QDir relay(tmp.filePath("db/file-relay"));
    ASSERT_TRUE(QDir().mkpath(relay.absoluteFilePath("var/mobile/Library/SMS/Attachments/01")));
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("elsewhere")));
    ASSERT_TRUE(QFile::link(tmp.filePath("elsewhere"), relay.absoluteFilePath("var/mobile/Library/SMS/Attachments/02")));
    _FileRelayPaths paths(relay);
    // The same folders are asked again and again; each answer stays right.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(paths.localPath("~/Library/SMS/Attachments/01/a.jpg"),
                  relay.absoluteFilePath("var/mobile/Library/SMS/Attachments/01/a.jpg"));
        EXPECT_EQ(paths.localPath("~/Library/SMS/Attachments/02/b.jpg"), QString());
        EXPECT_EQ(paths.localPath("~/Library/SMS/Attachments/02/deeper/c.jpg"), QString());
        EXPECT_EQ(paths.localPath("~/Library/SMS/Attachments/03/new/d.jpg"),
                  relay.absoluteFilePath("var/mobile/Library/SMS/Attachments/03/new/d.jpg"));
    }
    // A tree that is not on disk yet holds nothing to follow.
    _FileRelayPaths missing(QDir(tmp.filePath("none/file-relay")));
    EXPECT_EQ(missing.localPath("/var/mobile/x.jpg"), QDir(tmp.filePath("none/file-relay")).absoluteFilePath("var/mobile/x.jpg"));
    EXPECT_EQ(missing.localPath("~/../x.jpg"), QString());
}

TEST(DateRuleTest, NanosecondsAboveTenToTheSeventeen)
{
    EXPECT_EQ(IOS6MessageDb::dateFromStored(600000000000000000LL), 600000000);
    EXPECT_EQ(IOS6MessageDb::dateFromStored(600000000LL), 600000000);
    EXPECT_EQ(IOS6MessageDb::dateFromStored(600000000999999999LL), 600000000);  // fraction dropped
    EXPECT_EQ(IOS6MessageDb::dateFromStored(100000000000000001LL), 100000000);
    EXPECT_EQ(IOS6MessageDb::dateFromStored(-5), -5);
    EXPECT_EQ(IOS6MessageDb::dateFromStored(0), 0);
}

// The program's own databases: _last, _ct_name and _photo are read from their columns.
class LocalReadTest : public ::testing::Test {
protected:
    QDir dir() const { return QDir(tmp.filePath("local")); }
    QTemporaryDir tmp;
};

TEST_F(LocalReadTest, OwnColumnsAndAnOldDatabaseWithoutTheNewerColumns)
{
    {
        IOS6MessageDb create(dir(), us(), true);
        create.openCheck();
    }
    {
        SmsDbFixture f(SmsDbFixture::smsDbPath(dir()));
        const long long h = f.addHandle("+15550001", "SMS", {{"_ct_name", "Stored Name"}, {"_photo", QByteArray("JPG")}});
        const long long c = f.addChat("+15550001", {h}, {{"_last", 12345}});
        f.addMessage(c, h, "seconds", 700000000);
    }
    IOS6MessageDb db(dir(), us(), false);
    MsgData data;
    db.messages(data, 0);
    ASSERT_EQ(data.p()->chats.size(), 1);
    _MsgChat* chat = data.p()->chats.begin().value();
    EXPECT_EQ(chat->_last, 12345);  // the stored value stands
    _MsgHandle* handle = data.p()->handles.begin().value();
    EXPECT_EQ(handle->_ct_name, "Stored Name");  // no address book: the row's values stay
    EXPECT_EQ(handle->_photo, QByteArray("JPG"));
    ASSERT_EQ(data.p()->messages.size(), 1);
    EXPECT_EQ(data.p()->messages.begin().value()->date, 700000000);

    // A local database made before the newer columns, read without upgrade.
    const QDir old(tmp.filePath("old"));
    {
        SmsDbFixture f(SmsDbFixture::smsDbPath(old), SmsDbLayout::localBeforeUpgrade());
        const long long h = f.addHandle("+15550001");
        f.addMessage(f.addChat("x", {h}), h, "old", 400000000);
    }
    IOS6MessageDb oldDb(old, us(), false);
    MsgData oldData;
    oldDb.messages(oldData, 0);
    ASSERT_EQ(oldData.p()->messages.size(), 1);
    EXPECT_EQ(oldData.p()->messages.begin().value()->item_type, 0);
}

TEST_F(LocalReadTest, ContactNamesComeFromTheAddressBookWhenThereIsOne)
{
    const QString book = dir().absoluteFilePath("file-relay/var/mobile/Library/AddressBook");
    for (const char* f : {"AddressBook.sqlitedb", "AddressBook.sqlitedb-wal", "AddressBook.sqlitedb-shm"})
        testenv::copyInto(testenv::realData(QStringLiteral("addressbook-hickman-ios15/") + f), book);
    {
        SmsDbFixture f(SmsDbFixture::smsDbPath(dir()), SmsDbLayout::device());
        const long long josh = f.addHandle("(919) 579-0479", "SMS", {{"uncanonicalized_id", "9195790479"}});
        const long long unknown = f.addHandle("+15550001");
        f.addChat("a", {josh});
        f.addChat("b", {unknown});
    }
    IOS6MessageDb db(dir(), us(), false);
    MsgData data;
    db.chats(data);
    QStringList names;
    for (_MsgHandle* h : data.p()->handles)
        names << h->id + "=" + h->_ct_name;
    names.sort();
    EXPECT_EQ(names, (QStringList{"+15550001=", "+19195790479=Josh Hickman"}));
}

TEST_F(LocalReadTest, AddressUnknownToTheBookLosesItsStoredName)
{
    const QString book = dir().absoluteFilePath("file-relay/var/mobile/Library/AddressBook");
    for (const char* f : {"AddressBook.sqlitedb", "AddressBook.sqlitedb-wal", "AddressBook.sqlitedb-shm"})
        testenv::copyInto(testenv::realData(QStringLiteral("addressbook-hickman-ios15/") + f), book);
    {
        SmsDbFixture f(SmsDbFixture::smsDbPath(dir()), SmsDbLayout::local());
        f.addChat("a", {f.addHandle("+15550001", "SMS", {{"_ct_name", "Old"}, {"_photo", QByteArray("X")}})});
    }
    IOS6MessageDb db(dir(), us(), false);
    MsgData data;
    db.chats(data);
    ASSERT_EQ(data.p()->handles.size(), 1);
    EXPECT_EQ(data.p()->handles.begin().value()->_ct_name, QString());
    EXPECT_TRUE(data.p()->handles.begin().value()->_photo.isEmpty());
}

TEST_F(LocalReadTest, HandleEntersTheStoreOnlyFormatted)
{
    {
        SmsDbFixture f(SmsDbFixture::smsDbPath(dir()), SmsDbLayout::device());
        f.addChat("c", {f.addHandle("0151 23456789", "SMS", {{"country", "de"}})});
    }
    IOS6MessageDb db(dir(), us(), false);
    // The country table cannot be opened: a folder stands where its file goes.
    const QString table = g_dataSaveDir().absoluteFilePath("countries.db");
    QFile::remove(table);
    ASSERT_TRUE(QDir().mkpath(table));
    MsgData data;
    EXPECT_THROW(db.chats(data), std::exception);
    EXPECT_EQ(data.p()->chats.size(), 1);
    EXPECT_TRUE(data.p()->handles.isEmpty());

    QDir(table).removeRecursively();
    db.chats(data);
    ASSERT_EQ(data.p()->handles.size(), 1);
    EXPECT_EQ(data.p()->handles.begin().value()->id, "+4915123456789");
}

TEST_F(LocalReadTest, QueryErrorsPassOutAndKeepWhatWasRead)
{
    {
        SmsDbFixture f(SmsDbFixture::smsDbPath(dir()), SmsDbLayout::local());
        f.addMessage(f.addChat("a"), 0, "m", 1);
        f.exec("DROP TABLE message_attachment_join");
    }
    IOS6MessageDb db(dir(), us(), false);
    MsgData data;
    EXPECT_THROW(db.messages(data, 0), std::exception);
    EXPECT_EQ(data.p()->chats.size(), 1);
    EXPECT_EQ(data.p()->messages.size(), 1);
}

}  // namespace
