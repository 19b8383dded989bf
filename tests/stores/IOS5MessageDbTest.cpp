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

// A conversation's fields with its addresses (by key), and a message's, for one comparison.
// The fixture's default account of iMessage rows.
const QString kAccount = "P:+15550001|8F2A54E1-0C3B-4F0E-9A1B-6D7C8E9F0A1B";

QString describe(const _MsgChat* c)
{
    QStringList keys = c->handles.keys();
    keys.sort();
    return QStringList({c->guid, c->chat_identifier, c->room_name, c->service_name, QString::number(c->style),
                        QString::number(c->state), QString::number(c->_last), keys.join(','), c->account_login,
                        c->account_id})
        .join('|');
}

QString describe(const _MsgMessage* m)
{
    return QStringList({m->text, m->service_center, m->subject, m->country, m->service, m->account, m->account_guid})
               .join('|') +
           QString("|%1 %2 %3 %4 %5 %6").arg(m->error).arg(m->date).arg(m->date_read).arg(m->date_delivered).arg(m->is_from_me).arg(m->sortRowId);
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
    const _MsgChat* c1 = s->chats.value(solo);
    const _MsgChat* c3 = s->chats.value(group);
    const _MsgChat* c4 = s->chats.value(-imSolo);
    const _MsgChat* c5 = s->chats.value(-room);
    const QString id = genChatIdentifier("SMS;-;+19195790479"), guid = "SMS;+;" + id;
    EXPECT_EQ(QStringList({describe(s->chats.value(none)), describe(c1), describe(c3), describe(c4), describe(c5),
                           describe(s->chats.value(-broken))}).join('\n').toStdString(),
              QStringList({"SMS;-;-123|unknown||SMS|45|3|378692800||E:|",
                           "SMS;-;+19198027080|+19198027080||SMS|45|3|378693300|+19198027080|E:|",
                           QStringList({guid, id, id}).join('|') +
                               "|SMS|43|3|378692920|+19195790479,02079460018,friend@example.com|E:|" + hashUUID(guid.toUtf8()),
                           // the newest of the address's two spellings; the rest as the row has it
                           "iMessage;-;+19198027080|+19198027080||iMessage|45|3|380000020|+19198027080|" + kAccount,
                           "iMessage;+;chat987654321|chat987654321||iMessage|43|2|380000035|+19198027080,a@b.c|"
                           "E:me@example.com|ACC",
                           "iMessage;-;someone@me.com|someone@me.com||iMessage|45|3|0||" + kAccount}).join('\n').toStdString());
    // Both rows of one address are records; the conversation holds the first. iMessage
    // participants take free ids below the SMS addresses.
    EXPECT_TRUE(s->handles.contains(twin));
    EXPECT_EQ(c1->handles.value("+19198027080"), s->handles.value(member));
    EXPECT_EQ(QList<qint64>({c4->handles.value("+19198027080")->rowid, c5->handles.value("+19198027080")->rowid,
                             c5->handles.value("a@b.c")->rowid}),
              QList<qint64>({-6, -7, -8}));
    EXPECT_EQ(c4->handles.value("+19198027080")->service, "iMessage");

    // SMS dates are Unix time (1,357,000,000), iMessage ones count from 2001 already.
    const _MsgMessage* m = s->messages.value(in);
    const _MsgMessage* im = s->messages.value(imIn);
    EXPECT_EQ(QStringList({describe(m), describe(s->messages.value(out)), describe(im), describe(s->messages.value(imOut))}).join('\n').toStdString(),
              QStringList({QString("received|+1919|s|us|SMS|e:||0 378692800 378692800 378692800 0 %1").arg(in),
                           QString("sent|||us|SMS|e:||0 378693300 378693300 378693300 1 %1").arg(out),
                           QString("hello|||us|iMessage|e:me@mac.com|AG|4 380000000 380000010 0 0 %1").arg(imIn),
                           QString("sent|||us|iMessage|" + kAccount + "|0 380000020 0 380000021 1 %1").arg(imOut)}).join('\n').toStdString());
    EXPECT_EQ(m->guid.size(), 36);
    EXPECT_EQ(im->guid, QString("5C3E1A00-0000-4000-8000-%1").arg(imIn, 12, 10, QChar('0')));
    EXPECT_EQ(m->is_finished + m->is_prepared + m->is_read + m->is_sent + m->was_data_detected, 5);
    // Senders: one-to-one always the one address; in a group found by address, none when
    // sent; an iMessage row goes to the iMessage conversation, not the SMS one.
    EXPECT_TRUE(m->handle == s->handles.value(member) && m->chat == c1 && s->messages.value(out)->handle == m->handle);
    EXPECT_EQ(s->messages.value(known)->handle, c3->handles.value("+19195790479"));
    EXPECT_EQ(s->messages.value(mine)->handle, nullptr);
    EXPECT_TRUE(im->chat == c4 && im->handle == c4->handles.value("+19198027080"));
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
    const _MsgChat* imessage = data.p()->chats.value(-chat);
    EXPECT_EQ(QStringList({data.p()->chats.value(group)->handles.value("+19198027080")->_ct_name,
                           imessage->handles.value("+19195790479")->_ct_name,
                           imessage->handles.value("+19195550100")->_ct_name}),
              QStringList({"Thom De'Fer", "Josh Hickman", ""}));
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
    EXPECT_TRUE(s->handles.size() == 1 + 3 + 2 && s->handles.value(-5) == recovered);
    EXPECT_FALSE(s->chats.contains(0));  // 0 selects every conversation
    EXPECT_TRUE(read(-99).p()->messages.isEmpty());
    EXPECT_EQ(s->chats.value(4)->messages.begin().value()->text + "," + s->chats.value(-4)->messages.begin().value()->text,
              "in group 4,in chat4");
    // The same ids on every reading, and each selects its own conversation, of one message.
    const MsgData again = read();
    for (_MsgChat* chat : data.chats()) {
        ASSERT_EQ(again.p()->chats.value(chat->rowid)->guid, chat->guid);
        const MsgData one = read(chat->rowid);
        const _MsgChat* selected = one.p()->chats.value(chat->rowid);
        ASSERT_TRUE(selected->messages.size() == 1 && chat->messages.size() == 1) << chat->guid.toStdString();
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
    EXPECT_EQ(QStringList({at1->guid, at1->filename, at1->localPath, QString::number(at1->is_outgoing)}),
              QStringList({g1, "~/" + path1, relay("var/mobile/" + path1), "1"}));
    const _MsgMessage* m1 = s->messages.value(single);
    const _MsgMessage* m2 = s->messages.value(both);
    EXPECT_TRUE(m1->attas.values() == QList<_MsgAttachment*>({s->attachments.value(-a1)}) &&
                m1->attributedBody == msgAttaAttributeBody(g1));
    // Repeated and unknown GUIDs add nothing; one record serves both messages.
    EXPECT_TRUE(m2->attas.size() == 2 && m2->attas.value(g1) == at1 && m2->attributedBody == "stored");

    _MsgMessage* msg = s->messages.value(77);
    EXPECT_EQ(msg->text, QString("Look\nHello") + kObject);
    const QString parts = "var/mobile/Library/SMS/Parts/2c/13/77-";
    const QString guid = hashUUID((parts + "1.jpg").toUtf8());
    const _MsgAttachment* first = s->attachments.value(p1);
    ASSERT_EQ(msg->attas.values(), QList<_MsgAttachment*>({s->attachments.value(p1)}));
    EXPECT_EQ(msg->attributedBody, msgAttaAttributeBody(guid));
    EXPECT_EQ(QStringList({first->guid, first->uti, first->localPath, first->filename, QString::number(first->is_outgoing)}),
              QStringList({guid, "public.jpeg", relay(parts + "1.jpg"), "~/Library/SMS/Attachments/" + guid.left(2).toLower() +
                                                              "/" + guid.mid(2, 2).toLower() + "/" + guid + "/IMG_1.jpg", "1"}));
    EXPECT_NEAR(first->created_date, QDateTime::currentSecsSinceEpoch() - kDate21UnixOffset, 60);
    QFile written(relay(parts + "1.jpg"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), jpeg);
    // Each further picture rides on a copy of the message, outside its conversation's list.
    const _MsgMessage* clone = s->messages.value(-1647483648LL - p2);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(QStringList({clone->guid, clone->text, QString::number(clone->sortRowId)}),
              QStringList({hashUUID((s->attachments.value(p2)->guid + "(77)").toUtf8()), QString(kObject), "77"}));
    EXPECT_TRUE(clone->attas.values() == QList<_MsgAttachment*>({s->attachments.value(p2)}) && clone->chat == msg->chat);
    EXPECT_EQ(msg->chat->messages.size(), 1);
    // A part without data names its cached copy all the same; one without a suffix too.
    EXPECT_EQ(QStringList({s->attachments.value(noData)->localPath, s->attachments.value(noDot)->localPath,
                           s->attachments.value(noDot)->uti}),
              QStringList({relay(parts + "4.png"), relay(parts + "5."), "public."}));
    EXPECT_FALSE(QFile::exists(s->attachments.value(noData)->localPath));

    // Reading again changes nothing: no second text part, no second copy.
    read(0, data);
    read(group, data);
    EXPECT_EQ(s->messages.size() + s->attachments.size(), 2 + 1 + 3 + 2 + 4);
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
