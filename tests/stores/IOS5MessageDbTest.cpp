#include "stores/IOS5MessageDb.h"

#include "core/country/CountryLibDb.h"
#include "core/records/MsgData.h"
#include "core/records/MsgIdentity.h"
#include "core/plist/PlistCFType.h"

#include "tests/support/MsgDataSnapshot.h"
#include "tests/support/Ios5SmsDbFixture.h"
#include "tests/support/SmsDbFixture.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using testfixture::Ios5SmsDbFixture;
using testfixture::SmsDbFixture;

namespace {

const QChar kObject(0xFFFC);

_CountryInfo us() { return CountryLibDb(QString()).infoByCode(QStringLiteral("US"), nullptr); }
QByteArray xml(const QStringList& addresses) { return Ios5SmsDbFixture::participantsXml(addresses); }
QString attachmentGuid(int n) { return QString("0A1B2C3D-0000-4000-8000-%1").arg(n, 12, 10, QChar('0')); }

class IOS5MessageDbTest : public ::testing::Test {
protected:
    QString relay(const QString& relative) const { return QDir(folder.path()).filePath("file-relay/" + relative); }
    // A reading by a new store into `data`.
    MsgData read(long long chatRowId = 0, MsgData data = MsgData())
    {
        db.close();
        IOS5MessageDb(QDir(folder.path()), us()).messages(data, chatRowId);
        return data;
    }

    QTemporaryDir folder;
    Ios5SmsDbFixture db{Ios5SmsDbFixture::smsDbPath(QDir(folder.path()))};
};

// The copy is opened read-only: neither the file nor a write-ahead log taken with it
// changes (a read-write connection would fold the log into the file on closing).
TEST_F(IOS5MessageDbTest, OpensTheCopyReadOnlyAndLeavesItAsItWas)
{
    db.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    db.addSms(0, "(919) 802-7080", "in the log", 1357000000, 2);
    QTemporaryDir cache;
    const QString copy = Ios5SmsDbFixture::smsDbPath(QDir(cache.path()));
    QDir().mkpath(QFileInfo(copy).path());
    ASSERT_TRUE(QFile::copy(db.path(), copy));
    ASSERT_TRUE(QFile::copy(db.path() + "-wal", copy + "-wal"));
    const QByteArray before = SmsDbFixture::fileHash(copy), walBefore = SmsDbFixture::fileHash(copy + "-wal");
    {
        IOS5MessageDb reader(QDir(cache.path()), us());
        EXPECT_THROW(reader.executeThrow("delete from message"), std::exception);
        MsgData data;
        reader.messages(data, 0);
        EXPECT_EQ(data.p()->messages.size(), 1);  // the row in the log
        EXPECT_FALSE(QFile::exists(reader.recycleDb()->path()));
    }
    EXPECT_EQ(SmsDbFixture::fileHash(copy), before);
    EXPECT_EQ(SmsDbFixture::fileHash(copy + "-wal"), walBefore);
}

TEST_F(IOS5MessageDbTest, ReadsSmsAndIMessageConversationsAndMessages)
{
    const long long none = db.addGroup(-123);
    db.addSms(none, "", "no member", 1357000000, 2);
    const long long solo = db.addGroup(5);
    const long long member = db.addMember(solo, "(919) 802-7080", "us");
    const long long twin = db.addMember(solo, "+1 (919) 802-7080", "us");  // the same address again
    const long long in = db.addSms(solo, "", "received", 1357000000, 2, {{"svc_center", "+1919"}, {"subject", "s"}});
    const long long out = db.addSms(solo, "", "sent", 1357000500, 3);
    const long long group = db.addGroup(6);
    db.addMember(group, "919-579-0479", "us");
    db.addMember(group, "Friend@Example.COM", "us");
    db.addMember(group, "020 7946 0018", "xx");  // no such country: digits only
    const long long known = db.addSms(group, "919.579.0479", "from a member", 1357000100, 2);
    const long long mine = db.addSms(group, "919-579-0479", "from me", 1357000120, 3);
    db.addMember(db.addGroup(9, {{"newest_message", 9999}}), "(919) 555-0100", "us");  // names no message
    // An iMessage conversation of the SMS conversation's address, a room and a broken one.
    const long long imSolo = db.addMadridChat("(919) 802-7080", xml({"(919) 802-7080"}));
    QList<PlistCFType> items{PlistCFType::createCFString("(919) 802-7080"), PlistCFType::createCFString("a@b.c")};
    const long long room = db.addMadridChat(
        "chat987654321", PlistCFType::createCFArray(items).CFPropertyListToBytes(kCFPropertyListBinaryFormat_v1_0),
        {{"style", 43}, {"state", 2}, {"account_id", "ACC"}, {"account_login", "E:me@example.com"}});
    const long long broken = db.addMadridChat("Someone@Me.COM", QByteArray("not a property list"));
    const long long imIn = db.addIMessage("919-802-7080", "", "hello", 380000000,
                                           {{"madrid_account", "e:me@mac.com"}, {"madrid_account_guid", "AG"},
                                            {"madrid_error", 4}, {"madrid_date_read", 380000010}});
    const long long imOut = db.addIMessage("9198027080", "", "sent", 380000020, {{"madrid_date_delivered", 380000021}});
    const long long byRoom = db.addIMessage("A@B.C", "chat987654321", "member", 380000040);
    db.addIMessage("chat987654321", "", "by address", 380000035);  // the address's date wins

    MsgData data = read();
    __MsgData* s = data.p();
    ASSERT_EQ(s->chats.size(), 6);        // not the group whose newest message is missing
    EXPECT_EQ(s->handles.size(), 5 + 3);  // nor its member
    EXPECT_EQ(s->chats.value(none)->guid, "SMS;-;-123");
    EXPECT_EQ(s->chats.value(none)->chat_identifier, "unknown");
    const _MsgChat* c1 = s->chats.value(solo);
    EXPECT_EQ(QStringList({c1->chat_identifier, c1->guid}), QStringList({"+19198027080", "SMS;-;+19198027080"}));
    EXPECT_EQ(QList<qint32>({c1->style, c1->_last}), QList<qint32>({45, 1357000500 - 978307200}));
    EXPECT_TRUE(s->handles.contains(twin));  // both rows are records; the conversation holds the first
    EXPECT_EQ(c1->handles.values(), QList<_MsgHandle*>({s->handles.value(member)}));
    const _MsgChat* c3 = s->chats.value(group);
    const QString id = genChatIdentifier("SMS;-;+19195790479"), guid = "SMS;+;" + id;
    EXPECT_EQ(QStringList({c3->chat_identifier, c3->guid, c3->room_name, c3->account_id}),
              QStringList({id, guid, id, hashUUID(guid.toUtf8())}));
    EXPECT_EQ(c3->style, 43);
    QStringList keys = c3->handles.keys();
    keys.sort();
    EXPECT_EQ(keys, QStringList({"+19195790479", "02079460018", "friend@example.com"}));

    const _MsgMessage* m = s->messages.value(in);
    EXPECT_EQ(QStringList({m->text, m->service_center, m->subject, m->country, m->service, m->account}),
              QStringList({"received", "+1919", "s", "us", "SMS", "e:"}));
    // 1,357,000,000 in Unix time
    EXPECT_EQ(QList<qint64>({m->sortRowId, m->date, m->date_read, m->date_delivered, m->is_from_me}),
              QList<qint64>({in, 378692800, 378692800, 378692800, 0}));
    EXPECT_EQ(m->guid.size(), 36);
    EXPECT_EQ(m->is_finished + m->is_prepared + m->is_read + m->is_sent + m->was_data_detected, 5);
    EXPECT_EQ(m->handle, s->handles.value(member));
    EXPECT_EQ(m->chat, c1);
    EXPECT_EQ(s->messages.value(out)->is_from_me, 1);
    EXPECT_EQ(s->messages.value(out)->handle, m->handle);  // one-to-one: always the one address
    EXPECT_EQ(s->messages.value(known)->handle, c3->handles.value("+19195790479"));
    EXPECT_EQ(s->messages.value(mine)->handle, nullptr);

    const _MsgChat* c4 = s->chats.value(-imSolo);
    EXPECT_EQ(QStringList({c4->guid, c4->service_name}), QStringList({"iMessage;-;+19198027080", "iMessage"}));
    EXPECT_EQ(c4->_last, 380000020);  // newest of the address's two spellings
    EXPECT_EQ(c4->handles.value("+19198027080")->rowid, -6);
    EXPECT_EQ(c4->handles.value("+19198027080")->service, "iMessage");
    const _MsgChat* c5 = s->chats.value(-room);
    EXPECT_EQ(QStringList({c5->guid, c5->account_id, c5->account_login}),
              QStringList({"iMessage;+;chat987654321", "ACC", "E:me@example.com"}));
    EXPECT_EQ(QList<qint32>({c5->style, c5->state, c5->_last}), QList<qint32>({43, 2, 380000035}));
    EXPECT_EQ(c5->handles.value("+19198027080")->rowid, -7);
    EXPECT_EQ(c5->handles.value("a@b.c")->rowid, -8);
    EXPECT_EQ(s->chats.value(-broken)->guid, "iMessage;-;someone@me.com");
    EXPECT_TRUE(s->chats.value(-broken)->handles.isEmpty());

    const _MsgMessage* im = s->messages.value(imIn);
    EXPECT_EQ(QStringList({im->guid, im->service, im->account, im->account_guid}),
              QStringList({QString("5C3E1A00-0000-4000-8000-%1").arg(imIn, 12, 10, QChar('0')), "iMessage",
                           "e:me@mac.com", "AG"}));
    // Dates already counted from 2001.
    EXPECT_EQ(QList<qint32>({im->error, im->date, im->date_read, im->is_from_me}),
              QList<qint32>({4, 380000000, 380000010, 0}));
    EXPECT_EQ(im->chat, c4);  // not the SMS conversation of that address
    EXPECT_EQ(im->handle, c4->handles.value("+19198027080"));
    EXPECT_EQ(s->messages.value(imOut)->is_from_me, 1);
    EXPECT_EQ(s->messages.value(byRoom)->handle, c5->handles.value("a@b.c"));
    EXPECT_EQ(c1->messages.size(), 2);

    // Reading again adds nothing and changes nothing.
    const MsgDataSnapshot before(data);
    read(0, data);
    EXPECT_TRUE(MsgDataSnapshot(data) == before);
}

TEST_F(IOS5MessageDbTest, ContactNamesComeFromTheAddressBookCopy)
{
    const QString source = testenv::realData("addressbook-hickman-ios15");
    const QString target = QFileInfo(QDir(folder.path()).filePath(IOSContactsMemDb::addressBookFile)).path();
    for (const QString& name : QDir(source).entryList({"*.sqlitedb*"}, QDir::Files))
        testenv::copyInto(QDir(source).filePath(name), target);
    const long long group = db.addGroup(1);
    db.addMember(group, "(919) 802-7080", "us");
    db.addSms(group, "", "x", 1357000000, 2);
    const long long chat = db.addMadridChat("chat1", xml({"919-579-0479", "(919) 555-0100"}));

    const MsgData data = read();
    EXPECT_EQ(data.p()->chats.value(group)->handles.value("+19198027080")->_ct_name, "Thom De'Fer");
    const _MsgChat* imessage = data.p()->chats.value(-chat);
    EXPECT_EQ(imessage->handles.value("+19195790479")->_ct_name, "Josh Hickman");
    EXPECT_TRUE(imessage->handles.value("+19195550100")->_ct_name.isEmpty());
}

// SMS groups are numbered by rowid and iMessage conversations by minus theirs; rows
// whose rowid is 0 or below would share an id, and still get one each. Participants
// never take the id of an address already held (recovered ones have negative ids too).
TEST_F(IOS5MessageDbTest, EveryConversationAndAddressGetsItsOwnId)
{
    for (long long rowid : {-4, 0, 4}) {
        const long long group = db.addGroup(rowid, {{"ROWID", rowid}});
        db.addMember(group, QString("(919) 555-01%1").arg(rowid + 10, 2, 10, QChar('0')), "us");
        const long long sms = db.addSms(group, "", QString("in group %1").arg(rowid), 1357000000, 2);
        db.exec(QString("update msg_group set newest_message=%1 where ROWID=%2").arg(sms).arg(rowid));
    }
    for (long long rowid : {0, 4}) {  // one message found by room name, one by address
        const QString name = QString("chat%1").arg(rowid);
        db.addMadridChat(name, xml({name + "@y.z"}), {{"ROWID", rowid}});
        db.addIMessage(rowid ? name : "", rowid ? "" : name, "in " + name, 380000000);
    }
    MsgData held;
    auto* recovered = new _MsgHandle();
    held.p()->handles.insert(-5, recovered);  // -(1 + 3 + 1): the first participant's place

    const MsgData data = read(0, held);
    __MsgData* s = data.p();
    ASSERT_EQ(s->chats.size(), 5);
    EXPECT_EQ(s->handles.size(), 1 + 3 + 2);
    EXPECT_EQ(s->handles.value(-5), recovered);
    EXPECT_FALSE(s->chats.contains(0));  // 0 selects every conversation
    EXPECT_TRUE(read(-99).p()->messages.isEmpty());
    EXPECT_EQ(s->chats.value(4)->messages.begin().value()->text, "in group 4");
    EXPECT_EQ(s->chats.value(-4)->messages.begin().value()->text, "in chat4");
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

// iMessage attachments are found by the GUIDs that their row names. The MMS, message 77
// in group 300, has a SMIL part, a text part and pictures, one without data and one whose
// name has no suffix; parts without type or name are skipped.
TEST_F(IOS5MessageDbTest, IMessageAttachmentsAndMmsParts)
{
    db.addMadridChat("chat1", xml({"a@b.c", "d@e.f"}));
    const QString g1 = attachmentGuid(1), g2 = attachmentGuid(2);
    const QString path1 = "Library/SMS/Attachments/0a/1b/" + g1 + "/IMG_1.jpeg";
    const long long a1 = db.addMadridAttachment(g1, "/var/mobile/" + path1, {{"is_incoming", 0}});
    db.addMadridAttachment(g2, "~/Library/SMS/Attachments/0a/1b/" + g2 + "/clip.mov");
    QByteArray one("\x04\x0bstreamtyped\x81\xe8\x03");  // the GUIDs stand among other bytes
    one += g1.toLatin1() + QByteArray("\x00\x86", 2);
    const long long single = db.addIMessage("", "chat1", "", 380000000,
                                             {{"madrid_attachmentInfo", one}, {"madrid_attributedBody", "stored"}});
    const QByteArray two = (g1 + "|" + g2 + "|" + g1 + "|FFFFFFFF-0000-4000-8000-00000000FFFF").toLatin1();
    const long long both = db.addIMessage("", "chat1", "", 380000001,
                                           {{"madrid_attachmentInfo", two}, {"madrid_attributedBody", "stored"}});

    const long long group = db.addGroup(1, {{"ROWID", 300}});
    db.addMember(group, "(919) 802-7080", "us");
    db.addSms(group, "", "Look", 1357000000, 3, {{"ROWID", 77}});
    db.addPiece(77, 0, "Application/Smil", "smil.xml", "<smil/>");
    db.addPiece(77, 3, "TEXT/PLAIN", "text_0.txt", QByteArray("Hello\0junk", 10));
    const QByteArray jpeg("\xff\xd8\xff\xe0 picture one", 17);
    const long long p1 = db.addPiece(77, 1, "image/jpeg", "IMG_1.jpg", jpeg);
    const long long p2 = db.addPiece(77, 2, "image/jpeg", "IMG_2.jpg", "picture two");
    const long long noData = db.addPiece(77, 4, "image/png", "pic.png", QByteArray());
    const long long noDot = db.addPiece(77, 5, "audio", "voice", "sound");
    db.addPiece(77, 6, "", "empty-type.bin", "x");
    db.addPiece(77, 7, "image/gif", "", "no location");

    MsgData data = read();
    __MsgData* s = data.p();
    ASSERT_EQ(s->attachments.size(), 2 + 4);
    const _MsgAttachment* at1 = s->attachments.value(-a1);
    EXPECT_EQ(QStringList({at1->guid, at1->filename, at1->localPath}),
              QStringList({g1, "~/" + path1, relay("var/mobile/" + path1)}));
    EXPECT_EQ(at1->is_outgoing, 1);
    EXPECT_EQ(s->messages.value(single)->attas.values(), QList<_MsgAttachment*>({s->attachments.value(-a1)}));
    EXPECT_EQ(s->messages.value(single)->attributedBody, msgAttaAttributeBody(g1));
    // Repeated and unknown GUIDs add nothing; one record serves both messages.
    EXPECT_EQ(s->messages.value(both)->attas.size(), 2);
    EXPECT_EQ(s->messages.value(both)->attas.value(g1), at1);
    EXPECT_EQ(s->messages.value(both)->attributedBody, QByteArray("stored"));

    _MsgMessage* msg = s->messages.value(77);
    EXPECT_EQ(msg->text, QString("Look\nHello") + kObject);
    const QString relative = "var/mobile/Library/SMS/Parts/2c/13/77-1.jpg";
    const QString guid = hashUUID(relative.toUtf8());
    const _MsgAttachment* first = s->attachments.value(p1);
    ASSERT_EQ(msg->attas.values(), QList<_MsgAttachment*>({s->attachments.value(p1)}));
    EXPECT_EQ(msg->attributedBody, msgAttaAttributeBody(guid));
    EXPECT_EQ(QStringList({first->guid, first->uti, first->localPath, first->filename}),
              QStringList({guid, "public.jpeg", relay(relative), "~/Library/SMS/Attachments/" + guid.left(2).toLower() +
                                                                  "/" + guid.mid(2, 2).toLower() + "/" + guid + "/IMG_1.jpg"}));
    EXPECT_EQ(first->is_outgoing, 1);
    EXPECT_NEAR(first->created_date, QDateTime::currentSecsSinceEpoch() - kDate21UnixOffset, 60);
    QFile written(relay(relative));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), jpeg);
    // Each further picture rides on a copy of the message, outside its conversation's list.
    const _MsgMessage* clone = s->messages.value(-1647483648LL - p2);
    ASSERT_NE(clone, nullptr);
    const _MsgAttachment* second = s->attachments.value(p2);
    EXPECT_EQ(clone->sortRowId, 77);
    EXPECT_EQ(clone->guid, hashUUID((second->guid + "(77)").toUtf8()));
    EXPECT_EQ(clone->text, QString(kObject));
    EXPECT_EQ(clone->attas.values(), QList<_MsgAttachment*>({s->attachments.value(p2)}));
    EXPECT_EQ(clone->chat, msg->chat);
    EXPECT_EQ(msg->chat->messages.size(), 1);
    EXPECT_EQ(s->attachments.value(noData)->localPath, relay("var/mobile/Library/SMS/Parts/2c/13/77-4.png"));
    EXPECT_FALSE(QFile::exists(s->attachments.value(noData)->localPath));  // the record names the cached copy
    EXPECT_EQ(s->attachments.value(noDot)->localPath, relay("var/mobile/Library/SMS/Parts/2c/13/77-5."));
    EXPECT_EQ(s->attachments.value(noDot)->uti, "public.");

    // Reading again changes nothing: no second text part, no second copy.
    read(0, data);
    read(group, data);
    EXPECT_EQ(s->messages.size(), 2 + 1 + 3);
    EXPECT_EQ(s->attachments.size(), 2 + 4);
    EXPECT_EQ(msg->text, QString("Look\nHello") + kObject);

    // A file without the iMessage tables: no iMessage conversation or attachment, no failure.
    db.exec("drop table madrid_attachment; drop table madrid_chat");
    const MsgData bare = read();
    EXPECT_EQ(bare.p()->chats.keys(), QList<qint64>({group}));
    EXPECT_EQ(bare.p()->attachments.size(), 4);
    EXPECT_TRUE(bare.p()->messages.value(single)->attributedBody.isEmpty());
}

// Part locations and attachment names come from the device: none leads the reader to
// read or write outside the cache's device tree.
TEST_F(IOS5MessageDbTest, PathsFromTheDatabaseStayInsideTheCache)
{
    QTemporaryDir outside;
    // The Parts folder of group 16, message 32, is a link that leads out of the cache.
    QDir().mkpath(relay("var/mobile/Library/SMS/Parts/10"));
    ASSERT_TRUE(QFile::link(outside.path(), relay("var/mobile/Library/SMS/Parts/10/00")));
    db.addMember(db.addGroup(1, {{"ROWID", 16}}), "(919) 802-7080", "us");
    db.addSms(16, "", "", 1357000000, 2, {{"ROWID", 32}});
    db.addMadridChat("chat1", xml({"a@b.c", "d@e.f"}));
    const struct {
        bool part;  // an MMS part's content_loc, else an iMessage attachment's filename
        QString name;
    } hostile[] = {{true, "../../../../../../../../../../.." + outside.path() + "/escaped.jpg"},
                   {true, "x./../../../../../../../../escaped2"}, {true, ".."}, {true, "a\\..\\b.jpg"},
                   {true, "linked.jpg"}, {false, "/var/mobile/../../../../../../../../etc/passwd"},
                   {false, "/var/mobile/Library/SMS/Parts/10/00/secret.txt"}};
    QList<long long> ids;
    QByteArray info;
    for (const auto& h : hostile) {
        const QString guid = attachmentGuid(ids.size());
        ids << (h.part ? db.addPiece(32, ids.size() + 1, "image/jpeg", h.name, "evil")
                       : -db.addMadridAttachment(guid, h.name));
        info += guid.toLatin1() + " ";
    }
    db.addIMessage("", "chat1", "", 380000000, {{"madrid_attachmentInfo", info}});

    const MsgData data = read();
    for (int i = 0; i < ids.size(); ++i) {
        const _MsgAttachment* atta = data.p()->attachments.value(ids[i]);
        ASSERT_NE(atta, nullptr) << hostile[i].name.toStdString();
        EXPECT_TRUE(atta->localPath.isEmpty()) << hostile[i].name.toStdString();
    }
    // A location that is no file name gives no device name either.
    EXPECT_TRUE(data.p()->attachments.value(ids[0])->filename.isEmpty());
    EXPECT_TRUE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(QFile::exists(QDir(folder.path()).filePath("escaped2")));
}

}  // namespace
