#include "stores/IOS5MessageDb.h"

#include "core/CountryLibDb.h"
#include "core/MsgData.h"
#include "core/MsgIdentity.h"
#include "core/PlistCFType.h"

#include "tests/support/Ios5SmsDbFixture.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

using testfixture::Ios5SmsDbFixture;

namespace {

const QChar kObject(0xFFFC);

_CountryInfo us()
{
    return CountryLibDb(QString()).infoByCode(QStringLiteral("US"), nullptr);
}

QByteArray digest(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                           : QByteArray();
}

QByteArray xml(const QStringList& addresses)
{
    return Ios5SmsDbFixture::participantsXml(addresses);
}

class IOS5MessageDbTest : public ::testing::Test {
protected:
    void SetUp() override { db = std::make_unique<Ios5SmsDbFixture>(path()); }

    QString path() const { return Ios5SmsDbFixture::smsDbPath(QDir(folder.path())); }
    QString relay(const QString& relative) const { return QDir(folder.path()).filePath("file-relay/" + relative); }
    // A group with one member, and an SMS in it.
    long long smsGroup(const QString& address, long long hash = 1)
    {
        const long long group = db->addGroup(hash);
        db->addMember(group, address, "us");
        db->addSms(group, address, "x", 1357000000, 2);
        return group;
    }
    MsgData read(long long chatRowId = 0)
    {
        db->close();
        MsgData data;
        IOS5MessageDb(QDir(folder.path()), us()).messages(data, chatRowId);
        return data;
    }

    QTemporaryDir folder;
    std::unique_ptr<Ios5SmsDbFixture> db;
};

// --- opening -------------------------------------------------------------------------

// The copy is opened read-only: neither the file nor a write-ahead log taken with it
// changes (a read-write connection would fold the log into the file on closing).
TEST_F(IOS5MessageDbTest, OpensTheCopyReadOnlyAndLeavesItAsItWas)
{
    db->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    smsGroup("(919) 802-7080");
    QTemporaryDir cache;
    const QString copy = Ios5SmsDbFixture::smsDbPath(QDir(cache.path()));
    QDir().mkpath(QFileInfo(copy).path());
    ASSERT_TRUE(QFile::copy(path(), copy));
    ASSERT_TRUE(QFile::copy(path() + "-wal", copy + "-wal"));
    const QByteArray before = digest(copy), walBefore = digest(copy + "-wal");

    {
        IOS5MessageDb reader(QDir(cache.path()), us());
        EXPECT_EQ(reader.type(), 5);
        EXPECT_FALSE(reader.isOpen());
        EXPECT_EQ(reader.total(), 1);  // the row in the log
        Sqlite3Cursor read = reader.queryThrow("select read(5) as a, read(0) + read(NULL) + read('abc') as b");
        ASSERT_TRUE(read.moveNext());
        EXPECT_EQ(read.getInt("a"), 1);
        EXPECT_EQ(read.getInt("b"), 0);
        EXPECT_THROW(reader.executeThrow("delete from message"), std::exception);
        MsgData data;
        reader.messages(data, 0);
        EXPECT_EQ(data.p()->messages.size(), 1);
        EXPECT_FALSE(QFile::exists(reader.recycleDb()->path()));
    }
    EXPECT_EQ(digest(copy), before);
    EXPECT_EQ(digest(copy + "-wal"), walBefore);

    // No file: the store throws, stays closed and creates nothing.
    QTemporaryDir empty;
    IOS5MessageDb missing(QDir(empty.path()), us());
    MsgData data;
    EXPECT_THROW(missing.messages(data, 0), std::exception);
    EXPECT_FALSE(missing.isOpen());
    EXPECT_TRUE(QDir(empty.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// --- conversations -------------------------------------------------------------------

TEST_F(IOS5MessageDbTest, SmsConversationsTakeTheirShapeFromTheirMembers)
{
    db->exec("drop table madrid_chat; drop table madrid_attachment");  // a file with SMS only
    const long long none = db->addGroup(-123);
    db->addSms(none, "", "no member", 1357000000, 2);
    const long long one = db->addGroup(5);
    db->addMember(one, "(919) 802-7080", "us");
    db->addSms(one, "", "older", 1357000000, 2);
    db->addSms(one, "", "newest", 1357000500, 3);
    const long long three = db->addGroup(6);
    db->addMember(three, "919-579-0479", "us");
    db->addMember(three, "Friend@Example.COM", "us");
    db->addMember(three, "020 7946 0018", "xx");  // no such country: digits only
    db->addSms(three, "", "group", 1357000200, 2);
    const long long twins = db->addGroup(8);  // two rows of one address
    const long long twin1 = db->addMember(twins, "919 391 2507", "us");
    const long long twin2 = db->addMember(twins, "+1 (919) 391-2507", "us");
    db->addSms(twins, "", "twins", 1357000300, 2);
    const long long orphan = db->addGroup(9, {{"newest_message", 9999}});  // names no message
    db->addMember(orphan, "(919) 555-0100", "us");

    const MsgData data = read();
    __MsgData* s = data.p();
    ASSERT_EQ(s->chats.size(), 4);
    EXPECT_FALSE(s->chats.contains(orphan));
    EXPECT_EQ(s->handles.size(), 6);  // the orphan's member is not read

    const _MsgChat* c0 = s->chats.value(none);
    EXPECT_EQ(c0->guid, "SMS;-;-123");
    EXPECT_EQ(c0->chat_identifier, "unknown");
    EXPECT_EQ(c0->style, 45);
    EXPECT_TRUE(c0->handles.isEmpty());
    EXPECT_EQ(c0->_last, 1357000000 - 978307200);

    const _MsgChat* c1 = s->chats.value(one);
    EXPECT_EQ(c1->chat_identifier, "+19198027080");
    EXPECT_EQ(c1->guid, "SMS;-;+19198027080");
    EXPECT_EQ(c1->style, 45);
    EXPECT_TRUE(c1->room_name.isEmpty() && c1->account_id.isEmpty());
    EXPECT_EQ(c1->_last, 1357000500 - 978307200);
    ASSERT_EQ(c1->handles.size(), 1);
    EXPECT_EQ(c1->handles.value("+19198027080")->country, "us");

    const _MsgChat* c3 = s->chats.value(three);
    const QString identifier = genChatIdentifier("SMS;-;+19195790479");
    EXPECT_EQ(c3->chat_identifier, identifier);
    EXPECT_EQ(c3->guid, "SMS;+;" + identifier);
    EXPECT_EQ(c3->room_name, identifier);
    EXPECT_EQ(c3->style, 43);
    EXPECT_EQ(c3->account_id, hashUUID(c3->guid.toUtf8()));
    QStringList keys = c3->handles.keys();
    keys.sort();
    EXPECT_EQ(keys, QStringList({"+19195790479", "02079460018", "friend@example.com"}));

    // Both rows of one address are records; the conversation holds the first.
    const _MsgChat* c2 = s->chats.value(twins);
    EXPECT_TRUE(s->handles.contains(twin1) && s->handles.contains(twin2));
    ASSERT_EQ(c2->handles.size(), 1);
    EXPECT_EQ(c2->handles.value("+19193912507"), s->handles.value(twin1));
    EXPECT_EQ(c2->guid, "SMS;-;+19193912507");
}

TEST_F(IOS5MessageDbTest, IMessageConversationsComeFromMadridChat)
{
    for (int g = 0; g < 5; ++g)  // five SMS addresses: the participants continue below them
        smsGroup(QString("(919) 555-01%1").arg(g, 2, 10, QChar('0')), g);
    const long long solo = db->addMadridChat("Someone@Me.COM", xml({"Someone@Me.COM"}));
    QList<PlistCFType> items{PlistCFType::createCFString("(919) 802-7080"), PlistCFType::createCFString("a@b.c")};
    const long long room = db->addMadridChat(
        "chat987654321", PlistCFType::createCFArray(items).CFPropertyListToBytes(kCFPropertyListBinaryFormat_v1_0),
        {{"style", 43}, {"state", 2}, {"account_id", "ACC"}, {"account_login", "E:me@example.com"}});
    const long long broken = db->addMadridChat("+19195790479", QByteArray("not a property list"));
    // Last dates by room name, then by address (which wins); exact text only.
    db->addIMessage("", "chat987654321", "a", 380000000);
    db->addIMessage("chat987654321", "", "b", 380000050);
    db->addIMessage("Someone@Me.COM", "", "c", 380000900);  // upper case matches nothing

    IOS5MessageDb reader(QDir(folder.path()), us());
    db->close();
    MsgData data;
    reader.chats(data);
    __MsgData* s = data.p();
    ASSERT_EQ(s->chats.size(), 8);

    const _MsgChat* one = s->chats.value(-solo);
    EXPECT_EQ(one->chat_identifier, "someone@me.com");
    EXPECT_EQ(one->guid, "iMessage;-;someone@me.com");
    EXPECT_EQ(one->service_name, "iMessage");
    EXPECT_EQ(one->_last, 0);
    ASSERT_EQ(one->handles.size(), 1);
    EXPECT_EQ(one->handles.value("someone@me.com")->rowid, -6);
    EXPECT_EQ(one->handles.value("someone@me.com")->service, "iMessage");

    const _MsgChat* group = s->chats.value(-room);
    EXPECT_EQ(group->guid, "iMessage;+;chat987654321");
    EXPECT_EQ(group->style, 43);
    EXPECT_EQ(group->state, 2);
    EXPECT_EQ(group->account_id, "ACC");
    EXPECT_EQ(group->account_login, "E:me@example.com");
    EXPECT_EQ(group->_last, 380000050);
    EXPECT_EQ(group->handles.value("+19198027080")->rowid, -7);
    EXPECT_EQ(group->handles.value("a@b.c")->rowid, -8);

    EXPECT_EQ(s->chats.value(-broken)->guid, "iMessage;-;+19195790479");
    EXPECT_TRUE(s->chats.value(-broken)->handles.isEmpty());

    // Reading again adds nothing and changes nothing.
    const QList<_MsgChat*> chats = data.chats();
    const QHash<qint64, _MsgHandle*> handles = s->handles;
    reader.chats(data);
    reader.messages(data, 0);
    EXPECT_EQ(data.chats(), chats);
    EXPECT_EQ(s->handles, handles);
    EXPECT_EQ(group->handles.size(), 2);
}

TEST_F(IOS5MessageDbTest, ContactNamesComeFromTheAddressBookCopy)
{
    const QString source = testenv::realData("addressbook-hickman-ios15");
    const QString target = QFileInfo(QDir(folder.path()).filePath(IOSContactsMemDb::addressBookFile)).path();
    for (const QString& name : QDir(source).entryList({"*.sqlitedb*"}, QDir::Files))
        testenv::copyInto(QDir(source).filePath(name), target);
    const long long group = smsGroup("(919) 802-7080");
    const long long chat = db->addMadridChat("chat1", xml({"919-579-0479", "(919) 555-0100"}));

    const MsgData data = read();
    EXPECT_EQ(data.p()->chats.value(group)->handles.value("+19198027080")->_ct_name, "Thom De'Fer");
    const _MsgChat* imessage = data.p()->chats.value(-chat);
    EXPECT_EQ(imessage->handles.value("+19195790479")->_ct_name, "Josh Hickman");
    EXPECT_TRUE(imessage->handles.value("+19195550100")->_ct_name.isEmpty());
}

// SMS groups are numbered by rowid and iMessage conversations by minus theirs; rows
// whose rowid is 0 or below would share an id, and still get one each.
TEST_F(IOS5MessageDbTest, EveryConversationGetsItsOwnId)
{
    const long long negative = db->addGroup(1, {{"ROWID", -4}});
    db->addMember(negative, "(919) 802-7080", "us");
    db->addSms(negative, "", "in group -4", 1357000000, 2);
    const long long zero = db->addGroup(2, {{"ROWID", 0}});
    db->addMember(zero, "(919) 579-0479", "us");
    const long long inZero = db->addSms(zero, "", "in group 0", 1357000000, 2);
    db->exec(QString("update msg_group set newest_message=%1 where ROWID=0").arg(inZero));
    const long long plain = db->addGroup(3, {{"ROWID", 4}});
    db->addMember(plain, "(919) 208-4530", "us");
    db->addSms(plain, "", "in group 4", 1357000000, 2);
    db->addMadridChat("chat4", xml({"x@y.z"}), {{"ROWID", 4}});
    db->addIMessage("", "chat4", "in chat 4", 380000000);
    db->addMadridChat("chat0", xml({"z@y.x"}), {{"ROWID", 0}});
    db->addIMessage("", "chat0", "in chat 0", 380000000);

    const MsgData data = read();
    __MsgData* s = data.p();
    ASSERT_EQ(s->chats.size(), 5);
    EXPECT_FALSE(s->chats.contains(0));  // 0 selects every conversation
    EXPECT_EQ(s->chats.value(4)->messages.begin().value()->text, "in group 4");
    EXPECT_EQ(s->chats.value(-4)->messages.begin().value()->text, "in chat 4");
    for (_MsgMessage* msg : data.messages()) {
        ASSERT_NE(msg->chat, nullptr);
        EXPECT_EQ(msg->chat->messages.size(), 1);
    }

    // The same ids on every reading, and each selects its own conversation.
    const MsgData again = read();
    for (_MsgChat* chat : data.chats()) {
        ASSERT_EQ(again.p()->chats.value(chat->rowid)->guid, chat->guid);
        const MsgData one = read(chat->rowid);
        const _MsgChat* selected = one.p()->chats.value(chat->rowid);
        ASSERT_EQ(selected->messages.size(), 1) << chat->guid.toStdString();
        EXPECT_EQ(selected->messages.begin().value()->text, chat->messages.begin().value()->text);
    }
}

// A participant never takes the id of an address already held (recovered addresses are
// kept under negative ids as well).
TEST_F(IOS5MessageDbTest, ParticipantsTakeFreeIds)
{
    db->addMadridChat("chat1", xml({"a@b.c", "d@e.f"}));
    db->close();
    MsgData data;
    auto* recovered = new _MsgHandle();
    data.p()->handles.insert(-1, recovered);
    data.p()->handles.insert(-3, new _MsgHandle());
    IOS5MessageDb(QDir(folder.path()), us()).chats(data);
    ASSERT_EQ(data.p()->handles.size(), 4);
    EXPECT_EQ(data.p()->handles.value(-1), recovered);
    const _MsgChat* chat = data.p()->chats.value(-1);
    EXPECT_EQ(chat->handles.value("a@b.c")->rowid, -4);  // -(2 + 1) is held: the next free below
    EXPECT_EQ(chat->handles.value("d@e.f")->rowid, -5);
}

// --- messages ------------------------------------------------------------------------

TEST_F(IOS5MessageDbTest, SmsRowsBecomeMessagesWithTheirSender)
{
    const long long solo = db->addGroup(1);
    db->addMember(solo, "(919) 802-7080", "us");
    const long long in = db->addSms(solo, "", "received", 1357000000, 2, {{"svc_center", "+1919"}, {"subject", "s"}});
    const long long out = db->addSms(solo, "", "sent", 1357000060, 3);
    const long long group = db->addGroup(2);
    db->addMember(group, "(919) 579-0479", "us");
    db->addMember(group, "(919) 208-4530", "us");
    const long long known = db->addSms(group, "919.208.4530", "from a member", 1357000100, 2);
    const long long stranger = db->addSms(group, "(919) 555-0100", "from a stranger", 1357000110, 2);
    const long long mine = db->addSms(group, "(919) 208-4530", "from me", 1357000120, 3);
    const long long lost = db->addSms(999, "(919) 802-7080", "no conversation", 1357000130, 2);

    const MsgData data = read();
    __MsgData* s = data.p();
    const _MsgMessage* m = s->messages.value(in);
    EXPECT_EQ(m->sortRowId, in);
    EXPECT_EQ(m->text, "received");
    EXPECT_EQ(m->service_center, "+1919");
    EXPECT_EQ(m->subject, "s");
    EXPECT_EQ(m->country, "us");
    EXPECT_EQ(m->service, "SMS");
    EXPECT_EQ(m->account, "e:");
    EXPECT_EQ(m->guid.size(), 36);
    EXPECT_EQ(m->date, 378692800);  // 1,357,000,000 in Unix time
    EXPECT_EQ(m->date_read, 378692800);
    EXPECT_EQ(m->date_delivered, 378692800);
    EXPECT_EQ(m->is_from_me, 0);
    EXPECT_EQ(m->version, 10);
    EXPECT_EQ(m->is_finished + m->is_prepared + m->is_read + m->is_sent + m->was_data_detected, 5);
    EXPECT_EQ(m->is_delivered + m->is_system_message + m->cache_has_attachments + m->was_deduplicated, 0);
    EXPECT_EQ(m->handle, s->chats.value(solo)->handles.value("+19198027080"));
    EXPECT_EQ(s->chats.value(solo)->messages.value(QString::number(in)), m);

    EXPECT_EQ(s->messages.value(out)->is_from_me, 1);
    EXPECT_EQ(s->messages.value(out)->handle, m->handle);  // one-to-one: always the one address
    const _MsgChat* chat = s->chats.value(group);
    EXPECT_EQ(s->messages.value(known)->handle, chat->handles.value("+19192084530"));
    EXPECT_EQ(s->messages.value(stranger)->handle, nullptr);
    EXPECT_EQ(s->messages.value(mine)->handle, nullptr);
    EXPECT_EQ(chat->messages.size(), 3);
    EXPECT_EQ(s->messages.value(lost)->chat, nullptr);
    EXPECT_EQ(s->chats.size(), 2);

    // SMS guids are made on every reading.
    EXPECT_NE(read().p()->messages.value(in)->guid, m->guid);
}

TEST_F(IOS5MessageDbTest, IMessageRowsFindTheirConversationByRoomOrAddress)
{
    const long long solo = db->addMadridChat("(919) 802-7080", xml({"(919) 802-7080"}));
    const long long room = db->addMadridChat("chat55", xml({"(919) 579-0479", "a@b.c"}));
    const long long sms = smsGroup("(919) 802-7080");  // an SMS conversation of the same address
    const long long in = db->addIMessage("919-802-7080", "", "hello", 380000000,
                                         {{"madrid_account", "e:me@mac.com"}, {"madrid_account_guid", "AG"},
                                          {"madrid_error", 4}, {"madrid_date_read", 380000010}});
    const long long out = db->addIMessage("9198027080", "", "sent", 380000020, {{"madrid_date_delivered", 380000021}});
    const long long member = db->addIMessage("A@B.C", "chat55", "member", 380000030);
    const long long unknown = db->addIMessage("x@y.z", "chat55", "not a member", 380000040);
    const long long nowhere = db->addIMessage("x@y.z", "", "no conversation", 380000050);

    const MsgData data = read();
    __MsgData* s = data.p();
    const _MsgChat* soloChat = s->chats.value(-solo);
    const _MsgChat* roomChat = s->chats.value(-room);
    const _MsgMessage* m = s->messages.value(in);
    EXPECT_EQ(m->guid, QString("5C3E1A00-0000-4000-8000-%1").arg(in, 12, 10, QChar('0')));
    EXPECT_EQ(m->service, "iMessage");
    EXPECT_EQ(m->account, "e:me@mac.com");
    EXPECT_EQ(m->account_guid, "AG");
    EXPECT_EQ(m->error, 4);
    EXPECT_EQ(m->date, 380000000);  // already counted from 2001
    EXPECT_EQ(m->date_read, 380000010);
    EXPECT_EQ(m->is_from_me, 0);
    EXPECT_EQ(m->chat, soloChat);  // not the SMS conversation of that address
    EXPECT_EQ(m->handle, soloChat->handles.value("+19198027080"));
    EXPECT_EQ(s->messages.value(out)->is_from_me, 1);
    EXPECT_EQ(s->messages.value(member)->handle, roomChat->handles.value("a@b.c"));
    EXPECT_EQ(s->messages.value(unknown)->chat, roomChat);
    EXPECT_EQ(s->messages.value(unknown)->handle, nullptr);
    EXPECT_EQ(s->messages.value(nowhere)->chat, nullptr);
    EXPECT_EQ(soloChat->messages.size(), 2);
    EXPECT_EQ(roomChat->messages.size(), 2);
    EXPECT_EQ(s->chats.value(sms)->messages.size(), 1);
}

TEST_F(IOS5MessageDbTest, IMessageAttachmentsAreFoundByTheGuidsTheRowNames)
{
    db->addMadridChat("chat1", xml({"a@b.c", "d@e.f"}));
    const QString g1 = "0A1B2C3D-0000-4000-8000-000000000001";
    const QString g2 = "0A1B2C3D-0000-4000-8000-000000000002";
    const long long a1 = db->addMadridAttachment(g1, "/var/mobile/Library/SMS/Attachments/0a/1b/" + g1 + "/IMG_1.jpeg",
                                                 {{"is_incoming", 0}, {"transfer_state", 3}});
    const long long a2 = db->addMadridAttachment(g2, "~/Library/SMS/Attachments/0a/1b/" + g2 + "/clip.mov");
    QByteArray one("\x04\x0bstreamtyped\x81\xe8\x03");  // the GUIDs stand among other bytes
    one += g1.toLatin1() + QByteArray("\x00\x86", 2);
    const long long single = db->addIMessage("", "chat1", "", 380000000,
                                             {{"madrid_attachmentInfo", one}, {"madrid_attributedBody", "stored"}});
    const QByteArray two = (g1 + "|" + g2 + "|" + g1 + "|FFFFFFFF-0000-4000-8000-00000000FFFF").toLatin1();
    const long long both = db->addIMessage("", "chat1", "", 380000001,
                                           {{"madrid_attachmentInfo", two}, {"madrid_attributedBody", "stored"}});
    const long long plain = db->addIMessage("", "chat1", "none", 380000002, {{"madrid_attributedBody", "rich"}});

    MsgData data = read();
    __MsgData* s = data.p();
    ASSERT_EQ(s->attachments.size(), 2);
    const _MsgAttachment* at1 = s->attachments.value(-a1);
    EXPECT_EQ(at1->rowid, -a1);
    EXPECT_EQ(at1->guid, g1);
    EXPECT_EQ(at1->created_date, 340000000);
    EXPECT_EQ(at1->start_date, 340000001);
    EXPECT_EQ(at1->filename, "~/Library/SMS/Attachments/0a/1b/" + g1 + "/IMG_1.jpeg");
    EXPECT_EQ(at1->uti, "public.jpeg");
    EXPECT_EQ(at1->mime_type, "image/jpeg");
    EXPECT_EQ(at1->transfer_state, 3);
    EXPECT_EQ(at1->is_outgoing, 1);
    EXPECT_EQ(at1->localPath, relay("var/mobile/Library/SMS/Attachments/0a/1b/" + g1 + "/IMG_1.jpeg"));
    const _MsgAttachment* at2 = s->attachments.value(-a2);
    EXPECT_EQ(at2->is_outgoing, 0);
    EXPECT_EQ(at2->localPath, relay("var/mobile/Library/SMS/Attachments/0a/1b/" + g2 + "/clip.mov"));

    const _MsgMessage* m1 = s->messages.value(single);
    EXPECT_EQ(m1->attas.value(g1), at1);
    EXPECT_EQ(m1->attributedBody, msgAttaAttributeBody(g1));
    // Repeated and unknown GUIDs add nothing; one record serves both messages.
    const _MsgMessage* m2 = s->messages.value(both);
    EXPECT_EQ(m2->attas.size(), 2);
    EXPECT_EQ(m2->attas.value(g1), at1);
    EXPECT_EQ(m2->attributedBody, QByteArray("stored"));
    EXPECT_TRUE(s->messages.value(plain)->attributedBody.isEmpty());

    // Without the attachment table: no attachment and no failure.
    db->exec("drop table madrid_attachment");
    const MsgData bare = read();
    EXPECT_TRUE(bare.p()->attachments.isEmpty());
    EXPECT_TRUE(bare.p()->messages.value(single)->attributedBody.isEmpty());
}

// An MMS, message 77 in group 300, with a SMIL part, a text part and two pictures.
TEST_F(IOS5MessageDbTest, MmsPartsBecomeTextAttachmentsAndCopies)
{
    const long long group = db->addGroup(1, {{"ROWID", 300}});
    db->addMember(group, "(919) 802-7080", "us");
    db->addSms(group, "", "Look", 1357000000, 3, {{"ROWID", 77}});
    db->addPiece(77, 0, "Application/Smil", "smil.xml", "<smil/>");
    db->addPiece(77, 3, "TEXT/PLAIN", "text_0.txt", QByteArray("Hello\0junk", 10));
    const QByteArray jpeg("\xff\xd8\xff\xe0 picture one", 17);
    const long long p1 = db->addPiece(77, 1, "image/jpeg", "IMG_1.jpg", jpeg);
    const long long p2 = db->addPiece(77, 2, "image/jpeg", "IMG_2.jpg", "picture two");
    db->close();

    IOS5MessageDb reader(QDir(folder.path()), us());
    MsgData data;
    reader.messages(data, 0);
    __MsgData* s = data.p();
    _MsgMessage* msg = s->messages.value(77);
    EXPECT_EQ(msg->text, QString("Look\nHello") + kObject);

    const QString relative = "var/mobile/Library/SMS/Parts/2c/13/77-1.jpg";
    const QString guid = hashUUID(relative.toUtf8());
    ASSERT_EQ(msg->attas.size(), 1);
    const _MsgAttachment* first = msg->attas.value(guid);
    ASSERT_EQ(first, s->attachments.value(p1));
    EXPECT_EQ(first->uti, "public.jpeg");
    EXPECT_EQ(first->mime_type, "image/jpeg");
    EXPECT_EQ(first->is_outgoing, 1);
    EXPECT_EQ(first->transfer_name, "IMG_1.jpg");
    EXPECT_NEAR(first->created_date, QDateTime::currentSecsSinceEpoch() - kDate21UnixOffset, 60);
    EXPECT_EQ(first->filename, "~/Library/SMS/Attachments/" + guid.left(2).toLower() + "/" + guid.mid(2, 2).toLower() +
                                   "/" + guid + "/IMG_1.jpg");
    EXPECT_EQ(first->localPath, relay(relative));
    QFile written(relay(relative));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), jpeg);
    EXPECT_EQ(msg->attributedBody, msgAttaAttributeBody(guid));

    // The second picture rides on a copy of the message, outside its conversation's list.
    const _MsgMessage* clone = s->messages.value(-1647483648LL - p2);
    ASSERT_NE(clone, nullptr);
    const _MsgAttachment* second = s->attachments.value(p2);
    EXPECT_EQ(clone->sortRowId, 77);
    EXPECT_EQ(clone->guid, hashUUID((second->guid + "(77)").toUtf8()));
    EXPECT_EQ(clone->text, QString(kObject));
    EXPECT_EQ(clone->attas.values(), QList<_MsgAttachment*>({const_cast<_MsgAttachment*>(second)}));
    EXPECT_EQ(clone->attributedBody, msgAttaAttributeBody(second->guid));
    EXPECT_EQ(clone->chat, msg->chat);
    EXPECT_EQ(clone->date, msg->date);
    EXPECT_EQ(msg->chat->messages.size(), 1);
    EXPECT_EQ(second->localPath, relay("var/mobile/Library/SMS/Parts/2c/13/77-2.jpg"));

    // Reading again changes nothing: no second text part, no second copy.
    reader.messages(data, 0);
    reader.messages(data, group);
    EXPECT_EQ(s->messages.size(), 2);
    EXPECT_EQ(s->attachments.size(), 2);
    EXPECT_EQ(msg->text, QString("Look\nHello") + kObject);
}

TEST_F(IOS5MessageDbTest, PartsWithoutDataOrSuffixStillBecomeAttachments)
{
    const long long group = db->addGroup(1, {{"ROWID", 1}});
    db->addMember(group, "(919) 802-7080", "us");
    db->addSms(group, "", "", 1357000000, 2, {{"ROWID", 5}});
    const long long noData = db->addPiece(5, 1, "image/png", "pic.png", QByteArray());
    const long long noDot = db->addPiece(5, 2, "audio", "voice", "sound");
    db->addPiece(5, 3, "", "empty-type.bin", "x");
    db->addPiece(5, 4, "image/gif", "", "no location");

    const MsgData data = read();
    EXPECT_EQ(data.p()->attachments.size(), 2);
    const _MsgAttachment* png = data.p()->attachments.value(noData);
    EXPECT_EQ(png->localPath, relay("var/mobile/Library/SMS/Parts/01/05/5-1.png"));
    EXPECT_FALSE(QFile::exists(png->localPath));  // the record names the cached copy
    const _MsgAttachment* voice = data.p()->attachments.value(noDot);
    EXPECT_EQ(voice->localPath, relay("var/mobile/Library/SMS/Parts/01/05/5-2."));
    EXPECT_EQ(voice->uti, "public.");
    EXPECT_TRUE(QFile::exists(voice->localPath));
}

TEST_F(IOS5MessageDbTest, AConversationIdSelectsItsOwnRows)
{
    const long long g1 = smsGroup("(919) 802-7080");
    const long long m1 = db->addSms(g1, "", "one", 1357000000, 2);
    const long long p1 = db->addPiece(m1, 1, "image/jpeg", "a.jpg", "a");
    const long long g2 = smsGroup("(919) 579-0479");
    db->addPiece(db->addSms(g2, "", "two", 1357000000, 2), 1, "image/jpeg", "b.jpg", "b");
    const long long c = db->addMadridChat("chat9", xml({"a@b.c", "d@e.f"}));
    const long long byRoom = db->addIMessage("a@b.c", "chat9", "room", 380000000);
    const long long byHandle = db->addIMessage("chat9", "", "handle", 380000001);
    db->addIMessage("x@y.z", "", "elsewhere", 380000002);
    db->addPiece(byRoom, 1, "image/jpeg", "c.jpg", "c");

    MsgData one = read(g1);
    EXPECT_EQ(one.p()->chats.size(), 3);  // every conversation is read all the same
    EXPECT_EQ(one.p()->messages.size(), 2);
    EXPECT_EQ(one.p()->messages.value(m1)->chat->rowid, g1);
    EXPECT_EQ(QList<qint64>(one.p()->attachments.keys()), QList<qint64>({p1}));

    const MsgData imessage = read(-c);
    QList<qint64> ids = imessage.p()->messages.keys();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, QList<qint64>({byRoom, byHandle}));
    EXPECT_TRUE(imessage.p()->attachments.isEmpty());  // no part is read for an iMessage conversation
    EXPECT_TRUE(read(-99).p()->messages.isEmpty());

    // Completing a store read by conversation adds the rest.
    db->close();
    IOS5MessageDb(QDir(folder.path()), us()).messages(one, 0);
    EXPECT_EQ(one.p()->messages.size(), 7);
    EXPECT_EQ(one.p()->attachments.size(), 3);
}

// --- hostile paths -------------------------------------------------------------------

// Part locations and attachment names come from the device: none leads the reader to
// read or write outside the cache's device tree.
TEST_F(IOS5MessageDbTest, PathsFromTheDatabaseStayInsideTheCache)
{
    QTemporaryDir outside;
    const long long group = db->addGroup(1, {{"ROWID", 16}});
    db->addMember(group, "(919) 802-7080", "us");
    db->addSms(group, "", "", 1357000000, 2, {{"ROWID", 32}});
    QList<long long> parts;
    for (const QString& loc : {"../../../../../../../../../../.." + outside.path() + "/escaped.jpg",
                               QString("x./../../../../../../../../escaped2"), QString(".."), QString("a\\..\\b.jpg")})
        parts << db->addPiece(32, parts.size() + 1, "image/jpeg", loc, "evil");
    // The folder of the next part is a link that leads out of the cache.
    QDir().mkpath(relay("var/mobile/Library/SMS/Parts/10"));
    ASSERT_TRUE(QFile::link(outside.path(), relay("var/mobile/Library/SMS/Parts/10/00")));
    const long long linked = db->addPiece(32, 9, "image/jpeg", "linked.jpg", "evil");

    db->addMadridChat("chat1", xml({"a@b.c", "d@e.f"}));
    const QString g1 = "0A1B2C3D-0000-4000-8000-000000000001";
    const QString g2 = "0A1B2C3D-0000-4000-8000-000000000002";
    const long long up = db->addMadridAttachment(g1, "/var/mobile/../../../../../../../../etc/passwd");
    const long long through = db->addMadridAttachment(g2, "/var/mobile/Library/SMS/Parts/10/00/secret.txt");
    QFile secret(QDir(outside.path()).filePath("secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();
    db->addIMessage("", "chat1", "", 380000000, {{"madrid_attachmentInfo", (g1 + " " + g2).toLatin1()}});

    const MsgData data = read();
    __MsgData* s = data.p();
    for (long long part : parts + QList<long long>({linked, -up, -through})) {
        ASSERT_TRUE(s->attachments.contains(part)) << part;
        EXPECT_TRUE(s->attachments.value(part)->localPath.isEmpty()) << part;
    }
    // A location that is no file name gives no device name either.
    EXPECT_TRUE(s->attachments.value(parts.first())->filename.isEmpty());
    EXPECT_FALSE(s->attachments.value(linked)->filename.isEmpty());
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"secret.txt"}));
    EXPECT_FALSE(QFile::exists(QDir(folder.path()).filePath("escaped2")));
}

}  // namespace
