// Reading chats, handles, messages and attachments from device files and local databases,
// and writing them into local databases and device files.
#include "core/country/CountryLibDb.h"
#include "core/files/DataFolder.h"
#include "core/records/MsgData.h"
#include "core/records/MsgIdentity.h"
#include "stores/FileRelayPaths.h"
#include "stores/IOS6MessageDb.h"
#include "tests/support/SmsDbFixture.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using testfixture::SmsDbFixture;
using testfixture::SmsDbLayout;
using Lookup = IOS6MessageDb::MessageLookup;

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
    EXPECT_EQ(QList<int>({s->chats.size(), s->handles.size(), s->messages.size(), s->attachments.size()}),
              QList<int>({2, 2, 2, 1}));
    EXPECT_EQ(s->chats.value(cGroup)->_last, 600000500);  // from the dates of every chat's messages
    _MsgHandle* josh = s->handles.value(hJosh);
    _MsgMessage* first = s->messages.value(mFirst);
    josh->_ct_name = "kept";
    // Then every chat (0 or below): what is held is kept and linked again, not read again.
    db.messages(data, -5);
    db.messages(data, 0);
    EXPECT_EQ(s->messages.value(mFirst), first);
    EXPECT_EQ(josh->_ct_name, "kept");
    _MsgChat* group = s->chats.value(cGroup);
    // Formatted by the country, the row's own (DE) or the store's; no _last column: the
    // newest message date of each chat, in seconds, events included.
    EXPECT_EQ(QStringList({josh->id, josh->country, s->handles.value(hBerlin)->id}),
              QStringList({"+19195790479", "us", "+4915123456789"}));
    EXPECT_EQ(QList<int>({s->chats.value(cJosh)->messages.size(), s->chats.value(cJosh)->_last, group->_last}),
              QList<int>({2, 600000100, 600000500}));
    EXPECT_EQ(group->handles.value(QString::number(hJosh)), josh);

    EXPECT_EQ(s->messages.size(), 3);  // events (item_type 1 to 4) give no record
    EXPECT_EQ(QStringList({first->text(), first->country}), QStringList({"hi ", "us"}));  // the country from the handle
    EXPECT_EQ(first->date, 600000000);
    EXPECT_TRUE(first->handle == josh && first->chat == s->chats.value(cJosh));
    EXPECT_EQ(s->messages.value(mSecond)->date_read, static_cast<qint32>(100000000000000000LL));  // not divided
    _MsgMessage* inGroup = s->messages.value(mGroup);
    EXPECT_EQ(inGroup->country, "de");  // its own
    EXPECT_EQ(inGroup->otherHandle, josh);
    EXPECT_NE(inGroup->date_played, 600000000);  // never scaled

    ASSERT_EQ(s->attachments.size(), 4);
    ASSERT_EQ(first->attas.size() + inGroup->attas.size(), 3);
    EXPECT_EQ(first->attas.value(QString::number(aImage))->total_bytes, 1234);
    // Placed under the device tree, a name with unsafe characters under a name of its own;
    // the attachment of a skipped event is held but belongs to no message.
    EXPECT_EQ(QStringList({first->attas.value(QString::number(aImage))->localPath,
                           inGroup->attas.value(QString::number(aPlain))->localPath,
                           inGroup->attas.value(QString::number(aOdd))->localPath, s->attachments.value(aEvent)->localPath}),
              QStringList({relay("Library/SMS/Attachments/ab/01/X/IMG_0001.JPG"), relay("a.jpg"),
                           relay("Library/SMS/Attachments/" + _FileRelayPaths::localName("a:b?c|d.jpg")),
                           relay("Library/SMS/Attachments/group.jpg")}));
}

TEST(AttachmentPathTest, NamesThatLeaveTheDeviceTreeAreMissing)
{
    QTemporaryDir tmp;
    const QDir relay(tmp.filePath("db/file-relay"));
    ASSERT_TRUE(QDir().mkpath(relay.absoluteFilePath("var/mobile/Library/SMS/Attachments/01")));
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("elsewhere/deeper")));  // an existing folder behind a link
    // Links inside the tree that point out of it are not followed, by a file or a folder.
    QFile outside(tmp.filePath("secret.txt"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::link(outside.fileName(), relay.absoluteFilePath("var/mobile/Library/link.jpg")));
    ASSERT_TRUE(QFile::link(tmp.filePath("elsewhere"), relay.absoluteFilePath("var/mobile/Library/SMS/Attachments/02")));
    ASSERT_TRUE(QFile::link(relay.absoluteFilePath("var/mobile/Library/SMS"), relay.absoluteFilePath("var/mobile/alias")));
    // Copies kept under decomposed names, and the copy of a name that local names cannot hold.
    const QString coined = _FileRelayPaths::localName("a:b.jpg");
    ASSERT_TRUE(QDir().mkpath(relay.absoluteFilePath("var/mobile/Library/Cafe\u0301")));
    for (const QString& copy : {QString("var/mobile/Library/Cafe\u0301/Gru\u0308\u00dfe.png"), "var/mobile/" + coined})
        ASSERT_TRUE(QFile(relay.absoluteFilePath(copy)).open(QIODevice::WriteOnly));
    const std::pair<const char*, const char*> cases[] = {
        {"//etc/passwd", ""}, {"~/../../x", ""}, {"~/../../../../etc/passwd", ""}, {"var/../../x", ""},
        {"/var/mobile/Library/../../../../outside", ""}, {"..", ""}, {"/", ""},
        {"~/Library/link.jpg", ""}, {"~/Library/SMS/Attachments/02/b.jpg", ""},
        {"~/Library/SMS/Attachments/02/deeper/c.jpg", ""},
        // "." parts, doubled slashes, "..." names and a link that stays inside are kept.
        {"/~/b.png", "var/mobile/b.png"}, {"~/Library/./a.jpg", "var/mobile/Library/a.jpg"},
        {"/var//mobile/.../b.jpg", "var/mobile/.../b.jpg"},
        {"~/Library/SMS/Attachments/01/a.jpg", "var/mobile/Library/SMS/Attachments/01/a.jpg"},
        {"~/alias/Attachments/03/new/d.jpg", "var/mobile/alias/Attachments/03/new/d.jpg"},
        // Composed names find the decomposed copy and folder; a new name goes into that folder.
        {"~/Library/Caf\u00e9/Gr\u00fc\u00dfe.png", "var/mobile/Library/Cafe\u0301/Gru\u0308\u00dfe.png"},
        {"~/Library/Caf\u00e9/n\u00e9.png", "var/mobile/Library/Cafe\u0301/n\u00e9.png"}};
    _FileRelayPaths paths(relay);
    for (int round = 0; round < 2; ++round) {  // the folders asked again keep their answers
        for (const auto& [name, local] : cases)
            EXPECT_EQ(paths.localPath(name), *local ? relay.absoluteFilePath(local) : QString()) << name;
    }
    EXPECT_EQ(IOS6MessageDb::attachmentLocalPath(relay, "~/Library/link.jpg"), QString());
    // A path longer than any the system opens is answered as a short one is.
    for (const QString& deep : {QString("a/").repeated(3000) + "x.png", QString("\u00e9/").repeated(3000) + "x.png"}) {
        EXPECT_EQ(paths.localPath("~/Library/SMS/Attachments/02/" + deep), QString());
        EXPECT_EQ(paths.localPath("~/Library/Caf\u00e9/" + deep), relay.absoluteFilePath("var/mobile/Library/Cafe\u0301/" + deep));
    }
    // A name that is another name's copy is not that copy.
    EXPECT_EQ(paths.localPath("~/a:b.jpg"), relay.absoluteFilePath("var/mobile/" + coined));
    EXPECT_NE(paths.localPath("~/" + coined), relay.absoluteFilePath("var/mobile/" + coined));
    // A tree that is not on disk yet holds nothing to follow.
    _FileRelayPaths missing(QDir(tmp.filePath("none/file-relay")));
    EXPECT_EQ(missing.localPath("/var/mobile/x.jpg"), QDir(tmp.filePath("none/file-relay")).absoluteFilePath("var/mobile/x.jpg"));
    EXPECT_EQ(missing.localPath("~/../x.jpg"), QString());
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
    MsgData data, oldData;
    IOS6MessageDb(dir(), us(), false).messages(data, 0);
    IOS6MessageDb(QDir(tmp.filePath("old")), us(), false).messages(oldData, 0);
    ASSERT_EQ(data.p()->messages.size() + oldData.p()->messages.size(), 2);
    // The stored values stand (no address book: the row's names stay).
    const _MsgHandle* handle = data.p()->handles.begin().value();
    EXPECT_EQ(QList<int>({data.p()->chats.begin().value()->_last, data.p()->messages.begin().value()->date}),
              QList<int>({12345, 700000000}));
    EXPECT_EQ(handle->_ct_name + "|" + handle->_photo, "Stored Name|JPG");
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

Sqlite3Row rowOf(SmsDbFixture& f, const QString& sql)
{
    Sqlite3Cursor c = f.db().queryThrow(sql);
    return c.moveNext() ? c.getRow() : Sqlite3Row();
}

// Rows only ever grow here, so an equal sum means that no table got a row.
const char* const kAllRows =
    "select (select count(*) from chat) + (select count(*) from handle) + (select count(*) from message) + "
    "(select count(*) from attachment) + (select count(*) from chat_handle_join) + (select count(*) from "
    "chat_message_join) + (select count(*) from message_attachment_join)";

// Every field that a copy keeps, rowids replaced by what they point to, by guid.
QMap<QString, QString> describe(const MsgData& data, const QDir& folder)
{
    QMap<QString, QString> all;
    const QDir relay(folder.absoluteFilePath("file-relay"));
    for (const _MsgMessage* m : data.messages()) {
        QDebug d(&all[m->guid]);
        d << QString(m->text) << m->replace << m->service_center << m->subject << m->country << m->attributedBody
          << m->version << m->type << m->service << m->account << m->account_guid << m->error << m->date
          << m->date_read << m->date_delivered << m->is_delivered << m->is_finished << m->is_emote << m->is_from_me
          << m->is_empty << m->is_delayed << m->is_auto_reply << m->is_prepared << m->is_read << m->is_system_message
          << m->is_sent << m->has_dd_results << m->is_service_message << m->is_forward << m->was_downgraded
          << m->is_archive << m->cache_has_attachments << m->cache_roomnames << m->was_data_detected
          << m->was_deduplicated << m->is_audio_message << m->is_played << m->date_played << m->item_type
          << m->group_title << m->group_action_type << m->share_status << m->share_direction << m->is_expirable
          << m->expire_state << m->message_action_type << m->logicalHash() << (m->handle ? m->handle->id : "")
          << (m->otherHandle ? m->otherHandle->id : "") << m->chat->guid;
        for (const _MsgAttachment* a : m->attachments())
            d << a->guid << a->created_date << a->start_date << a->filename << a->uti << a->mime_type
              << a->transfer_state << a->is_outgoing << a->user_info << a->transfer_name << a->total_bytes
              << relay.relativeFilePath(a->localPath);
    }
    for (const _MsgChat* c : data.chats()) {
        QStringList handles;
        for (const _MsgHandle* h : c->handles)
            handles << QStringList{h->id, h->country, h->service, h->uncanonicalized_id, h->_ct_name}.join('|');
        handles.sort();
        QDebug(&all[c->guid]) << c->style << c->state << c->account_id << c->chat_identifier << c->service_name
                              << c->room_name << c->account_login << c->is_archived << c->display_name << c->_last
                              << c->properties << handles;
    }
    return all;
}

class WriteRoundTripTest : public ::testing::Test {
protected:
    // A current iPhone's file with the fields filled, read into records.
    void SetUp() override
    {
        SmsDbFixture f(SmsDbFixture::smsDbPath(deviceDir()), SmsDbLayout::device());
        const long long josh = f.addHandle("(919) 579-0479");
        const long long berlin = f.addHandle("0151 23456789", "SMS", {{"country", "de"}, {"uncanonicalized_id", "0151"}});
        const long long mail = f.addHandle("friend@example.com", "iMessage");
        const long long single = f.addChat("+19195790479", {josh}, {{"group_id", "G-1"}, {"account_id", "A-1"}});
        const long long group = f.addChat("chat1234", {josh, berlin}, {{"display_name", "Trip"}, {"room_name", "r"}});
        const long long imsg = f.addChat("friend@example.com", {mail}, {{"service_name", "iMessage"}, {"is_archived", 1}});
        const QVariantMap withAtta{{"attributedBody", msgAttaAttributeBody("ATT-SHARED")}, {"cache_has_attachments", 1}};
        QVariantMap first = withAtta;
        first.insert({{"subject", "s"}, {"service_center", "+1555"}, {"date_delivered", 600000005LL * 1000000000LL},
                      {"account_guid", "AG"}, {"type", 1}, {"error", 2}});
        const long long m1 = f.addMessage(single, josh, QString::fromUtf8("photo \xEF\xBF\xBC"), 600000000, first);
        f.addMessage(single, 0, "sent", 600000100, {{"is_from_me", 1}, {"is_sent", 1}, {"is_delivered", 1}});
        f.addMessage(group, berlin, "hallo", 600000200,
                     {{"other_handle", josh}, {"country", "de"}, {"date_played", 12345}, {"is_audio_message", 1},
                      {"expire_state", 1}, {"share_status", 2}, {"group_title", "T"}, {"cache_roomnames", "room"}});
        const long long m4 = f.addMessage(group, josh, QString::fromUtf8("\xEF\xBF\xBC\xEF\xBF\xBC"), 600000300, withAtta);
        f.addMessage(imsg, mail, "mail", 500000000, {{"service", "iMessage"}, {"date_read", 500000010LL * 1000000000LL}});
        f.joinMessageAttachment(m4, f.addAttachment(m1, "~/Library/SMS/Attachments/ab/IMG_0001.JPG",
                                                    {{"guid", "ATT-SHARED"}, {"mime_type", "image/jpeg"}, {"uti", "public.jpeg"},
                                                     {"created_date", 600000000}, {"start_date", 7}, {"total_bytes", 1234},
                                                     {"user_info", QByteArray("info")}, {"is_outgoing", 1}}));
        f.addAttachment(m4, "/var/mobile/Library/SMS/Attachments/v.mov", {{"transfer_state", 3}});
        f.close();
        IOS6MessageDb(deviceDir(), us(), false).messages(source, 0);
        ASSERT_EQ(source.p()->messages.size(), 5);
    }

    QDir deviceDir() const { return QDir(tmp.filePath("device")); }
    QDir localDir() const { return QDir(tmp.filePath("local")); }

    QTemporaryDir tmp;
    MsgData source;
};

TEST_F(WriteRoundTripTest, EveryFieldComesBackAndASecondRunInsertsNothing)
{
    EXPECT_EQ(IOS6MessageDb(localDir(), us(), true).writeMessages(source.messages(), Lookup::HashThenGuid), 5);
    MsgData copy;
    IOS6MessageDb(localDir(), us(), true).messages(copy, 0);
    EXPECT_EQ(describe(copy, localDir()), describe(source, deviceDir()));
    // ... and from there into a device's file, with dates in nanoseconds.
    const QDir device2(tmp.filePath("device2"));
    SmsDbFixture(SmsDbFixture::smsDbPath(device2), SmsDbLayout::device()).close();
    EXPECT_EQ(IOS6MessageDb(device2, us(), false).writeMessages(copy.messages(), Lookup::GuidOnly), 5);
    MsgData back;
    IOS6MessageDb(device2, us(), false).messages(back, 0);
    EXPECT_EQ(describe(back, device2), describe(source, deviceDir()));
    // A chat keeps its group id (an empty one becomes the guid's hash); a chat without one
    // gets its identifier as last handle, a group the sender of its newest message.
    SmsDbFixture raw(SmsDbFixture::smsDbPath(localDir()));
    QStringList chats;
    for (Sqlite3Cursor c = raw.db().queryThrow("select guid, group_id, last_addressed_handle from chat order by "
                                               "chat_identifier"); c.moveNext();)
        chats << (c.getText(1) == hashUUID(c.getText(0).toUtf8()) ? "hash" : c.getText(1)) + " " + c.getText(2);
    EXPECT_EQ(chats, (QStringList{"G-1 ", "hash +19195790479", "hash friend@example.com"}));
    const long long before = raw.scalar(kAllRows);
    raw.close();
    for (Lookup lookup : {Lookup::HashThenGuid, Lookup::GuidOnly})
        EXPECT_EQ(IOS6MessageDb(localDir(), us(), true).writeMessages(source.messages(), lookup), 0);
    EXPECT_EQ(raw.scalar(kAllRows), before);

    // A local database older than the newer columns keeps every field once upgraded.
    const QDir old(tmp.filePath("old"));
    SmsDbFixture(SmsDbFixture::smsDbPath(old), SmsDbLayout::localBeforeUpgrade()).close();
    EXPECT_EQ(IOS6MessageDb(old, us(), true).writeMessages(source.messages(), Lookup::HashThenGuid), 5);
    MsgData fromOld;
    IOS6MessageDb(old, us(), true).messages(fromOld, 0);
    EXPECT_EQ(describe(fromOld, old), describe(source, deviceDir()));
}

TEST_F(WriteRoundTripTest, FailureMidBatchLeavesTheFileAsItWas)
{
    const QList<_MsgMessage*> all = source.messages();
    IOS6MessageDb(localDir(), us(), true).writeMessages(all.mid(0, 2), Lookup::HashThenGuid);
    const QString path = SmsDbFixture::smsDbPath(localDir());
    SmsDbFixture(path).exec("CREATE TRIGGER refuse BEFORE INSERT ON message WHEN new.text = 'hallo' "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const QByteArray before = SmsDbFixture::fileHash(path);
    struct Case {
        const char* name;
        QList<_MsgMessage*> messages;
        int cancelAt;
    } const cases[] = {
        {"database refuses", all, -1},
        {"cancelled", {all.at(3), all.at(4), all.at(0)}, 2},
    };
    for (const Case& c : cases) {
        IOS6MessageDb db(localDir(), us(), true);
        EXPECT_ANY_THROW(db.writeMessages(c.messages, Lookup::HashThenGuid, [&](int i) { if (i == c.cancelAt) throw 1; }));
        EXPECT_FALSE(db.inEdit) << c.name;
        db.close();
        EXPECT_EQ(SmsDbFixture::fileHash(path), before) << c.name;
    }
    IOS6MessageDb outer(localDir(), us(), true);  // the caller's batch is the caller's to end
    outer.beginEdit();
    EXPECT_TRUE(outer.writeMessages({all.at(4)}, Lookup::GuidOnly) == 1 && outer.inEdit);
    outer.endEdit(false);
    outer.close();
    EXPECT_EQ(SmsDbFixture::fileHash(path), before);
}

// The rules of each column on targets with more and fewer columns.
TEST(IOS6MessageDbWriteTest, ColumnsFollowTheTarget)
{
    struct Target {
        const char* name;
        SmsDbLayout layout;
        const char* alter;
    } const targets[] = {
        {"local", SmsDbLayout::local(), ""},
        {"local before upgrade", SmsDbLayout::localBeforeUpgrade(), ""},
        {"device", SmsDbLayout::device(), ""},
        {"device iOS 6", SmsDbLayout::deviceIOS6(), ""},
        {"chat with only original_group_id", SmsDbLayout::device(), "ALTER TABLE chat DROP COLUMN group_id"},
        {"message_date, dates in seconds", SmsDbLayout::device(),
         "DROP TRIGGER add_to_sync_deleted_messages; ALTER TABLE message DROP COLUMN ck_record_id"},
        {"item_type only in a longer name", SmsDbLayout::deviceIOS6(), "ALTER TABLE message ADD item_type_old INTEGER"},
        {"item_type only in capitals", SmsDbLayout::deviceIOS6(), "ALTER TABLE message ADD ITEM_TYPE INTEGER"},
    };
    _MsgHandle josh, other;
    josh.id = "+15550001";
    josh._ct_name = "Josh";
    other.id = "+15550002";
    _MsgChat chat;
    chat.guid = "SMS;-;+15550001";
    chat.chat_identifier = "+15550001";
    chat.handles.insert("1", &josh);
    _MsgAttachment atta;
    atta.guid = "ATT-1";
    atta.localPath = "/copies/ab.jpg";
    _MsgMessage plain;
    plain.guid = "M-1";
    plain.chat = &chat;
    plain.handle = &josh;
    plain.otherHandle = &other;
    plain.date = 100;
    plain.date_read = -100;
    plain.date_played = 7;
    plain.attributedBody = "body";  // without an attachment it is not written
    _MsgMessage withAtta = plain, sharing = plain;
    withAtta.guid = "M-2";
    withAtta.date = 50;
    withAtta.attas.insert("1", &atta);
    sharing.guid = "M-3";  // a location-sharing item: left out where it cannot be told
    sharing.item_type = 4;
    _MsgMessage homeless = plain;  // skipped and counted; the others are saved
    homeless.guid = "M-4";
    homeless.chat = nullptr;

    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        QTemporaryDir tmp;
        SmsDbFixture f(SmsDbFixture::smsDbPath(QDir(tmp.path())), t.layout);
        f.exec(t.alter);
        f.close();
        IOS6MessageDb db(QDir(tmp.path()), _CountryInfo(), false);
        // Without logic_hash the hash lookup misses without a query (which would throw).
        int unknownChat = 0;
        const int written = db.writeMessages({&plain, &homeless, &withAtta, &sharing}, Lookup::HashThenGuid, nullptr,
                                             &unknownChat);
        EXPECT_EQ(written, f.hasColumn("message", "item_type") ? 3 : 2);
        EXPECT_EQ(unknownChat, 1);
        auto where = [&](const char* table, const char* column, const QVariant& value) {
            return f.hasColumn(table, column) ? value : QVariant();
        };
        EXPECT_EQ(db.isItemTypeEnabled(), f.hasColumn("message", "item_type"));
        EXPECT_EQ(db.total(), 2);
        db.close();
        const long long unit = f.hasColumn("message", "ck_record_id") ? 1000000000LL : 1;
        const Sqlite3Row m1 = rowOf(f, "select * from message where guid='M-1'");
        EXPECT_EQ(QVariantList({m1.val("date"), m1.val("date_read"), m1.val("attributedBody"), m1.val("date_played"),
                                m1.val("other_handle"), m1.val("logic_hash")}),
                  QVariantList({100 * unit, -100 * unit, QVariant(), where("message", "date_played", 7),
                                where("message", "other_handle", f.scalar("select rowid from handle where id='+15550002'")),
                                where("message", "logic_hash", plain.logicalHash())}));
        EXPECT_EQ(rowOf(f, "select attributedBody from message where guid='M-2'").val("attributedBody"), QByteArray("body"));
        EXPECT_EQ(rowOf(f, "select * from chat_message_join where message_id=" + m1.val("ROWID").toString()).val("message_date"),
                  where("chat_message_join", "message_date", 100 * unit));

        const Sqlite3Row c = rowOf(f, "select * from chat");
        const QString groupId = hashUUID(chat.guid.toUtf8());
        EXPECT_EQ(QVariantList({c.val("group_id"), c.val("original_group_id"), c.val("last_addressed_handle"),
                                c.val("is_filtered"), c.val("successful_query"), c.val("account_id"), c.val("_last")}),
                  QVariantList({where("chat", "group_id", groupId), where("chat", "original_group_id", groupId),
                                chat.chat_identifier, where("chat", "is_filtered", 1), where("chat", "successful_query", 0),
                                QVariant(), where("chat", "_last", 100)}));
        EXPECT_EQ(f.scalar("select count(*) from chat_handle_join"), 2);  // the other handle is linked too
        EXPECT_EQ(rowOf(f, "select * from handle where id='+15550001'").val("_ct_name"), where("handle", "_ct_name", "Josh"));
        const Sqlite3Row a = rowOf(f, "select * from attachment");
        EXPECT_EQ(QVariantList({a.val("transfer_name"), a.val("original_guid")}),
                  QVariantList({where("attachment", "transfer_name", "ab.jpg"), where("attachment", "original_guid", "ATT-1")}));
        f.close();
    }
}

// The lookups before an insert match exactly: a near miss would merge records that differ.
TEST_F(WriteRoundTripTest, LookupsMatchExactly)
{
    IOS6MessageDb db(deviceDir(), us(), false);
    _MsgHandle mail;
    mail.id = "friend@example.com";
    mail.service = "iMessage";
    const qint64 handle = db.findHandle(mail);
    mail.service = "SMS";
    EXPECT_TRUE(handle > 0 && db.findHandle(mail) == 0);
    int linked = 0;
    for (const _MsgChat* chat : source.chats()) {
        EXPECT_EQ(db.findChat(chat->guid), chat->rowid);
        EXPECT_EQ(db.findChat(chat->guid.toLower()), 0);  // letter case counts
        linked += db.isHandleBelong2Chat(chat->rowid, handle) ? 1 : 0;
    }
    EXPECT_EQ(linked, 1);
    // An empty guid; no logic_hash here: no query, no error.
    EXPECT_EQ(db.findAttachment(_MsgAttachment()) + db.findMessageHash(*source.messages().first()), 0);
}

// Text kept only in attributedBody, as current iPhones store it, is read from the archive
// and backed up into `text`; a present text stands, and an archive whose string runs past
// its end gives the part that is there.
TEST(BodyTextTest, TextOnlyInTheArchiveIsReadAndBackedUpIntoText)
{
    QTemporaryDir tmp;
    const QDir device(tmp.filePath("device")), local(tmp.filePath("local"));
    {
        SmsDbFixture f(SmsDbFixture::smsDbPath(device), SmsDbLayout::device());
        const long long h = f.addHandle("+15550001");
        const long long c = f.addChat("+15550001", {h});
        f.addMessage(c, h, "", 600000000, {{"text", QVariant()}, {"attributedBody", testenv::streamtypedBlob("URL")}});
        f.addMessage(c, h, "", 600000001, {{"attributedBody", testenv::streamtypedBlob("ExtraData")}});
        f.addMessage(c, h, "kept", 600000002, {{"attributedBody", testenv::streamtypedBlob("MultiPart")}});
    }
    MsgData data;
    static QStringList warnings;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { warnings << text; });
    IOS6MessageDb(device, us(), false).messages(data, 0);
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings.filter("its text in attributedBody is cut short").size(), 1) << warnings.join('\n').toStdString();
    ASSERT_EQ(IOS6MessageDb(local, us(), true).writeMessages(data.messages(), Lookup::HashThenGuid), 3);
    QStringList texts;
    for (Sqlite3Cursor c = SmsDbFixture(SmsDbFixture::smsDbPath(local)).db().queryThrow(
             "select text, attributedBody is null from message order by date");
         c.moveNext();)
        texts << c.getText(0) + "|" + c.getText(1);
    EXPECT_EQ(texts, QStringList({"https://github.com/ReagentX/Logria|1", "This is parsing  |1", "kept|1"}));
}

}  // namespace
