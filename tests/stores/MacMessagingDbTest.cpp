#include "stores/MacMessagingDb.h"

#include "core/records/MsgData.h"

#include "tests/support/MsgDataSnapshot.h"
#include "tests/support/ChatDbFixture.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <iterator>
#include <memory>
#include <utility>

using testfixture::ChatDbFixture;

namespace {

// A Messages folder under a home folder of its own, which the test makes the user's.
class MacMessagingDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        messages = QDir(QDir(home.path()).filePath("Library/Messages"));
        ASSERT_TRUE(QDir().mkpath(messages.path()));
    }
    void TearDown() override { qputenv("HOME", previousHome); }

    ChatDbFixture& make(const ChatDbFixture::Layout& layout = ChatDbFixture::Layout())
    {
        reader.reset();
        db = std::make_unique<ChatDbFixture>(ChatDbFixture::chatDbPath(messages), layout);
        return *db;
    }
    // Everything the store reads, by a store kept for the test (a new one after make()).
    MsgData read(qint64 chatRowId = 0, MsgData data = MsgData())
    {
        if (!reader) {
            db->close();
            reader = std::make_unique<MacMessagingDb>(messages);
        }
        reader->messages(data, chatRowId);
        return data;
    }

    QTemporaryDir home;
    QByteArray previousHome;
    QDir messages;
    std::unique_ptr<ChatDbFixture> db;
    std::unique_ptr<MacMessagingDb> reader;
};

// A file that is no database: the store throws and stays closed, to try again later. (The
// live file is never changed: see UntouchedSourceTest.)
TEST_F(MacMessagingDbTest, AFileThatIsNoDatabaseLeavesTheStoreClosed)
{
    {
        QFile junk(ChatDbFixture::chatDbPath(messages));
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly) && junk.write(QByteArray(4096, 'x')) == 4096);
    }
    MacMessagingDb broken(messages);
    MsgData none;
    EXPECT_THROW(broken.messages(none, 0), std::exception);
    EXPECT_FALSE(broken.isOpen());
}

#define FIELD(name) {#name, &_MsgMessage::name}

TEST_F(MacMessagingDbTest, ReadsEveryColumnAsStoredAndLinksTheRecords)
{
    ChatDbFixture& f = make();
    const long long ann = f.addHandle("+15551230001", "iMessage", {{"country", "us"}, {"uncanonicalized_id", "555 123 0001"}});
    const long long bob = f.addHandle("Bob@Example.COM", "iMessage", {{"country", "gb"}});
    const long long unjoined = f.addHandle("+15551230009", "SMS");  // joined to no conversation
    const long long c1 = f.addChat("chat424242", {ann, bob},  // values that differ from the record's defaults
                                   {{"guid", "iMessage;+;chat424242"}, {"style", 43}, {"state", 2},
                                    {"account_id", "ACC-1"}, {"properties", QByteArray("bplist00\x01", 9)},
                                    {"service_name", "iMessage"}, {"room_name", "chat424242"},
                                    {"account_login", "E:me@mac.com"}, {"is_archived", 1},
                                    {"last_addressed_handle", "me@mac.com"}, {"display_name", "Friends"},
                                    {"group_id", "GROUP-1"}});
    const long long c2 = f.addChat("+15551230001", {ann});
    f.joinChatHandle(999, bob);  // a conversation that does not exist

    const std::pair<const char*, QString _MsgMessage::*> texts[] = {
        FIELD(guid), FIELD(service_center), FIELD(subject), FIELD(country), FIELD(service),
        FIELD(account), FIELD(account_guid), FIELD(cache_roomnames), FIELD(group_title)};
    const std::pair<const char*, qint32 _MsgMessage::*> numbers[] = {
        FIELD(replace), FIELD(version), FIELD(type), FIELD(error), FIELD(date_played),  // never scaled
        FIELD(is_delivered), FIELD(is_finished), FIELD(is_emote), FIELD(is_from_me), FIELD(is_empty),
        FIELD(is_delayed), FIELD(is_auto_reply), FIELD(is_prepared), FIELD(is_read), FIELD(is_system_message),
        FIELD(is_sent), FIELD(has_dd_results), FIELD(is_service_message), FIELD(is_forward), FIELD(was_downgraded),
        FIELD(is_archive), FIELD(cache_has_attachments), FIELD(was_data_detected), FIELD(was_deduplicated),
        FIELD(is_audio_message), FIELD(is_played), FIELD(group_action_type), FIELD(share_status),
        FIELD(share_direction), FIELD(is_expirable), FIELD(expire_state), FIELD(message_action_type)};
    QVariantMap row{{"attributedBody", QByteArray("\x04\x0bstreamtyped", 13)}, {"date", 600000000123456789LL},
                    {"date_read", 600000010999999999LL}, {"date_delivered", 600000005000000000LL}, {"other_handle", bob}};
    for (const auto& text : texts)
        row.insert(text.first, QString("v-") + text.first);
    for (int i = 0; i < int(std::size(numbers)); ++i)
        row.insert(numbers[i].first, 100 + i);
    const long long id = f.addMessage(c1, ann, "every column", 0, row);
    f.joinChatMessage(c2, id);  // in both conversations
    const long long example = f.addAttachment(
        id, "~/Library/Messages/Attachments/ab/11/ABCDEF/IMG_1.jpeg",
        {{"guid", "ABCDEF"}, {"created_date", 600000000123LL}, {"start_date", 7}, {"uti", "public.jpeg"},
         {"mime_type", "image/jpeg"}, {"transfer_state", 4}, {"is_outgoing", 1}, {"user_info", QByteArray("ui")},
         {"transfer_name", "IMG_1.jpeg"}, {"total_bytes", 5000000000LL}});
    const long long takesCountry = f.addMessage(c2, ann, "a", 600000001);
    const long long noHandle = f.addMessage(c2, unjoined, "b", 600000002, {{"country", "de"}});
    const long long minusOther = f.addMessage(c2, ann, "c", 600000003, {{"other_handle", -1}});
    QList<long long> skipped;  // system messages
    for (int type = 1; type <= 4; ++type)
        skipped << f.addMessage(c2, ann, "", 600000010 + type, {{"item_type", type}});
    const long long kept = f.addAttachment(skipped.first(), "/tmp/x.jpg");

    MsgData held;
    held.p()->handles.insert(-1, new _MsgHandle());  // a recovered address
    MsgData data = read(0, held);
    __MsgData* s = data.p();
    ASSERT_TRUE(s->chats.size() == 2 && s->handles.size() == 1 + 2);
    const _MsgChat* chat = s->chats.value(c1);
    EXPECT_EQ(QStringList({chat->guid, chat->account_id, chat->chat_identifier, chat->service_name, chat->room_name,
                           chat->account_login, chat->last_addressed_handle, chat->display_name, chat->group_id}),
              QStringList({"iMessage;+;chat424242", "ACC-1", "chat424242", "iMessage", "chat424242", "E:me@mac.com",
                           "me@mac.com", "Friends", "GROUP-1"}));
    EXPECT_EQ(QList<qint32>({chat->style, chat->state, chat->is_archived}), QList<qint32>({43, 2, 1}));
    EXPECT_EQ(chat->properties, QByteArray("bplist00\x01", 9));
    // One record for an address in two conversations, keyed by rowid; kept as stored.
    EXPECT_TRUE(chat->handles.value(QString::number(ann)) == s->handles.value(ann) &&
                s->chats.value(c2)->handles.value(QString::number(ann)) == s->handles.value(ann));
    const _MsgHandle* b = s->handles.value(bob);
    EXPECT_EQ(QStringList({b->id, b->country, b->service, s->handles.value(ann)->uncanonicalized_id}),
              QStringList({"Bob@Example.COM", "gb", "iMessage", "555 123 0001"}));

    const _MsgMessage* m = s->messages.value(id);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->text + "|" + m->attributedBody, QString("every column|") + QByteArray("\x04\x0bstreamtyped", 13));
    EXPECT_EQ(QList<qint64>({m->sortRowId, m->handle_id, m->other_handle}), QList<qint64>({id, ann, bob}));
    // Nanoseconds, the fraction dropped.
    EXPECT_EQ(QList<qint32>({m->date, m->date_read, m->date_delivered}), QList<qint32>({600000000, 600000010, 600000005}));
    for (const auto& text : texts)
        EXPECT_EQ(m->*text.second, QString("v-") + text.first) << text.first;
    for (int i = 0; i < int(std::size(numbers)); ++i)
        EXPECT_EQ(m->*numbers[i].second, 100 + i) << numbers[i].first;
    EXPECT_TRUE(m->handle == s->handles.value(ann) && m->otherHandle == b);
    EXPECT_TRUE(m->chat == chat || m->chat == s->chats.value(c2));
    EXPECT_TRUE(chat->messages.value(id) == m && s->chats.value(c2)->messages.value(id) == m);

    const _MsgAttachment* a = s->attachments.value(example);
    ASSERT_EQ(m->attas.values(), QList<_MsgAttachment*>({s->attachments.value(example)}));
    EXPECT_EQ(QStringList({a->guid, a->uti, a->mime_type, a->transfer_name, a->user_info}),
              QStringList({"ABCDEF", "public.jpeg", "image/jpeg", "IMG_1.jpeg", "ui"}));
    // Dates as stored: no date rule.
    EXPECT_EQ(QList<qint64>({a->created_date, a->start_date, a->transfer_state, a->is_outgoing, a->total_bytes}),
              QList<qint64>({static_cast<qint32>(600000000123LL), 7, 4, 1, 5000000000LL}));
    const QString local = QDir(home.path()).absoluteFilePath("Library/Messages/Attachments/ab/11/ABCDEF/IMG_1.jpeg");
    EXPECT_EQ(a->localPath + "|" + a->filename, local + "|~/Library/SMS/Attachments/ab/cd/ABCDEF/IMG_1.jpeg");

    // Messages take what the store holds: the handle's country when they have none, no
    // handle that is not joined, no other handle below 1. System messages are skipped,
    // but the attachment of one is kept.
    EXPECT_EQ(s->messages.size(), 4);
    EXPECT_EQ(s->messages.value(takesCountry)->country + s->messages.value(noHandle)->country, "usde");
    EXPECT_TRUE(!s->messages.value(noHandle)->handle && !s->messages.value(minusOther)->otherHandle);
    EXPECT_TRUE(s->attachments.contains(kept));

    // A second reading adds nothing and changes nothing.
    const MsgDataSnapshot before(data);
    read(0, data);
    EXPECT_TRUE(MsgDataSnapshot(data) == before && s->attachments.size() == 2 && a->localPath == local);

    // One conversation: its messages only, all conversations all the same.
    const MsgData one = read(c1);
    EXPECT_TRUE(one.p()->chats.size() == 2 && one.p()->messages.keys() == QList<qint64>({id}));
    EXPECT_EQ(read(-5).p()->messages.size(), 4);
}

// Each date's unit follows its size, with or without ck_record_id; a text kept only in
// attributedBody is read from the archive, whether `text` is NULL or empty.
TEST_F(MacMessagingDbTest, DatesByTheirSizeAndTextFromTheArchive)
{
    ChatDbFixture::Layout oldest;
    oldest.cloudKit = false;
    oldest.itemType = false;  // nor has the file item_type: nothing is skipped
    ChatDbFixture& f = make(oldest);
    const long long h = f.addHandle("+15551230001", "iMessage");
    const long long c = f.addChat("+15551230001", {h});
    const long long seconds = f.addMessage(c, h, "seconds", 400000000, {{"date_read", 400000001}});
    const long long big = f.addMessage(c, h, "", 0,
                                       {{"date", 600000000123456789LL}, {"date_delivered", 600000002000000000LL},
                                        {"text", QVariant()}, {"attributedBody", testenv::streamtypedBlob("WeirdText")}});
    const long long empty = f.addMessage(c, h, "", 400000002, {{"attributedBody", testenv::streamtypedBlob("AttributedBodyTextOnly")}});
    for (int round = 0; round < 2; ++round) {  // then with the marker column, in any letter case
        const MsgData data = read();
        const _MsgMessage* s = data.p()->messages.value(seconds);
        const _MsgMessage* b = data.p()->messages.value(big);
        ASSERT_TRUE(s && b);
        // other_handle is missing: 0, not the record's -1.
        EXPECT_EQ(QList<qint32>({s->date, s->date_read, b->date, b->date_delivered, b->other_handle}),
                  QList<qint32>({400000000, 400000001, 600000000, 600000002, 0}));
        EXPECT_EQ(b->text.size(), 21);  // 20 mathematical letters as surrogate pairs, one space
        ASSERT_TRUE(data.p()->messages.value(empty));
        EXPECT_EQ(data.p()->messages.value(empty)->text, QString("Noter test"));
        reader.reset();
        if (round == 0)
            f.exec("ALTER TABLE message ADD COLUMN CK_RECORD_ID TEXT");
    }
}

TEST(MacMessagingDbNames, LocalAndDeviceFileNames)
{
    const struct {
        QString filename, home, local;
    } locals[] = {{"~/x.jpg", "/", "/x.jpg"}, {"~/x.jpg", "/Users/me/", "/Users/me/x.jpg"},
                  {"/abs/~/x.jpg", "/Users/me", "/abs/~/x.jpg"}, {"~x.jpg", "/Users/me", "~x.jpg"}};
    for (const auto& c : locals)
        EXPECT_EQ(MacMessagingDb::localPathOf(c.filename, c.home), c.local) << c.filename.toStdString();

    // Empty where the guid or the name would leave the attachment folder on the device.
    const struct {
        QString guid, filename, device;
    } devices[] = {{"AB", "dir/x.png", "~/Library/SMS/Attachments/ab//AB/x.png"},
                   {"", "x.png", "~/Library/SMS/Attachments////x.png"},
                   {"%2%3", "x.png", "~/Library/SMS/Attachments/%2/%3/%2%3/x.png"},
                   {"ABCD", "dir/..", ""}, {"ABCD", "dir/", ""}, {"ABCD", "", ""},
                   {"../../../../../..", "x.png", ""}, {"AB/../../../../..", "x.png", ""}};
    for (const auto& c : devices)
        EXPECT_EQ(MacMessagingDb::deviceFileName(c.guid, c.filename), c.device) << c.filename.toStdString();
}

// Attachment names come from the database: the reader follows none that leads out of the
// Messages folder, and writes nothing anywhere.
TEST_F(MacMessagingDbTest, AttachmentsOutsideTheMessagesFolderAreMissing)
{
    QTemporaryDir outside;
    QDir().mkpath(messages.filePath("Attachments/ab"));
    ASSERT_TRUE(QFile::link(outside.path(), messages.filePath("Attachments/ab/out")));
    ASSERT_TRUE(QFile::link(QDir(outside.path()).filePath("gone"), messages.filePath("Attachments/ab/dangling")));

    ChatDbFixture& f = make();
    const long long h = f.addHandle("+15551230001", "iMessage");
    const long long m = f.addMessage(f.addChat("chat1", {h}), h, "", 600000000);
    const QStringList hostile = {"~/../../../../../../../etc/passwd",
                                 "~/Library/Messages/../../.ssh/id_rsa",
                                 outside.path() + "/secret.txt",
                                 "/etc/passwd",
                                 "~/Library/Messages/Attachments/ab/out/secret.txt",
                                 "~/Library/Messages/Attachments/ab/dangling",
                                 "~/Library/Messages"};
    QList<long long> ids;
    for (const QString& name : hostile)
        ids << f.addAttachment(m, name, {{"guid", QString("HOSTILE-%1").arg(ids.size())}});
    const QString inside = messages.absoluteFilePath("Attachments/ab/11/G/ok.jpg");
    const long long good = f.addAttachment(m, inside, {{"guid", "GOOD"}});
    const QStringList homeBefore = QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    const MsgData data = read();
    for (int i = 0; i < ids.size(); ++i) {
        const _MsgAttachment* a = data.p()->attachments.value(ids[i]);
        ASSERT_NE(a, nullptr) << hostile[i].toStdString();
        EXPECT_TRUE(a->localPath.isEmpty()) << hostile[i].toStdString();
    }
    EXPECT_EQ(data.p()->attachments.value(good)->localPath, inside);  // an absolute name inside is kept
    EXPECT_TRUE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), homeBefore);
}

}  // namespace
