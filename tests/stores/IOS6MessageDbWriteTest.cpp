// Writing chats, handles, messages and attachments into local databases and device files,
// and the lookups that a writer asks before it inserts.
#include "core/country/CountryLibDb.h"
#include "core/records/MsgData.h"
#include "core/records/MsgIdentity.h"
#include "stores/IOS6MessageDb.h"
#include "tests/support/SmsDbFixture.h"

#include <gtest/gtest.h>

#include <QDebug>
#include <QTemporaryDir>

using testfixture::SmsDbFixture;
using testfixture::SmsDbLayout;
using Lookup = IOS6MessageDb::MessageLookup;

// Readable failures of the record comparisons.
void PrintTo(const QString& text, std::ostream* os)
{
    *os << text.toStdString();
}

namespace {

_CountryInfo us()
{
    return CountryLibDb(QString()).infoByCode("US", nullptr);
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
        bool thrown = false;
        try {
            db.writeMessages(c.messages, Lookup::HashThenGuid, [&](int i) {
                if (i == c.cancelAt)
                    throw 1;
            });
        } catch (...) {
            thrown = true;
        }
        EXPECT_TRUE(thrown && !db.inEdit) << c.name;
        db.close();
        EXPECT_EQ(SmsDbFixture::fileHash(path), before) << c.name;
    }
    IOS6MessageDb outer(localDir(), us(), true);  // the caller's batch is the caller's to end
    outer.beginEdit();
    EXPECT_EQ(outer.writeMessages({all.at(4)}, Lookup::GuidOnly), 1);
    EXPECT_TRUE(outer.inEdit);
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
    EXPECT_GT(handle, 0);
    mail.service = "SMS";
    EXPECT_EQ(db.findHandle(mail), 0);
    int linked = 0;
    for (const _MsgChat* chat : source.chats()) {
        EXPECT_EQ(db.findChat(chat->guid), chat->rowid);
        EXPECT_EQ(db.findChat(chat->guid.toLower()), 0);  // letter case counts
        linked += db.isHandleBelong2Chat(chat->rowid, handle) ? 1 : 0;
    }
    EXPECT_EQ(linked, 1);
    EXPECT_EQ(db.findAttachment(_MsgAttachment()), 0);  // an empty guid
    EXPECT_EQ(db.findMessageHash(*source.messages().first()), 0);  // no logic_hash here: no query, no error
}

}  // namespace
