#include "stores/MacMessagingDb.h"

#include "core/MsgData.h"

#include "tests/support/ChatDbFixture.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <utime.h>

#include <memory>

using testfixture::ChatDbFixture;

namespace {

QByteArray digest(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                           : QByteArray();
}

struct timespec modified(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mtim;
}

// A Messages folder under a home folder of its own, which the test makes the user's.
class MacMessagingDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        previousHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        messages = QDir(QDir(home.path()).filePath("Library/Messages"));
        ASSERT_TRUE(QDir().mkpath(messages.path()));
    }
    void TearDown() override
    {
        reader.reset();
        db.reset();
        qputenv("HOME", previousHome);
    }

    ChatDbFixture& make(const ChatDbFixture::Layout& layout = ChatDbFixture::Layout())
    {
        reader.reset();
        db.reset();
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(ChatDbFixture::chatDbPath(messages) + suffix);
        db = std::make_unique<ChatDbFixture>(ChatDbFixture::chatDbPath(messages), layout);
        return *db;
    }
    MacMessagingDb& store()
    {
        if (!reader) {
            db->close();
            reader = std::make_unique<MacMessagingDb>(messages);
        }
        return *reader;
    }
    QString homePath(const QString& relative) const { return QDir(home.path()).absoluteFilePath(relative); }

    QTemporaryDir home;
    QByteArray previousHome;
    QDir messages;
    std::unique_ptr<ChatDbFixture> db;
    std::unique_ptr<MacMessagingDb> reader;
};

// --- opening -------------------------------------------------------------------------

// The database of the Messages application is kept in WAL mode, and a write may still
// sit in its log: reading it changes neither the file's bytes, nor its log, nor its
// modification time, also when no other connection holds it open.
TEST_F(MacMessagingDbTest, ReadingNeverChangesTheLiveDatabase)
{
    QTemporaryDir app;
    ChatDbFixture::Layout layout;
    layout.wal = true;
    ChatDbFixture f(ChatDbFixture::chatDbPath(QDir(app.path())), layout);
    const long long h = f.addHandle("+15551230001", "iMessage");
    const long long c = f.addChat("+15551230001", {h});
    f.addMessage(c, h, "before", 600000000);
    f.exec("PRAGMA wal_autocheckpoint=0");
    f.addMessage(c, h, "in the log", 600000100);
    // The files as the application leaves them while it runs.
    const QString path = ChatDbFixture::chatDbPath(messages);
    ASSERT_TRUE(QFile::copy(f.path(), path));
    ASSERT_TRUE(QFile::copy(f.path() + "-wal", path + "-wal"));
    struct utimbuf old {};
    old.actime = old.modtime = 1500000000;
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &old), 0);
    const QByteArray before = digest(path);
    const QByteArray walBefore = digest(path + "-wal");
    const struct timespec timeBefore = modified(path);

    {
        MacMessagingDb reader(messages);
        MsgData data;
        reader.messages(data, 0);
        EXPECT_EQ(data.p()->messages.size(), 2);
        EXPECT_TRUE(reader.isOpen());
        EXPECT_THROW(reader.executeThrow("delete from message"), std::exception);
    }
    EXPECT_EQ(digest(path), before);
    EXPECT_EQ(digest(path + "-wal"), walBefore);
    const struct timespec timeAfter = modified(path);
    EXPECT_EQ(timeAfter.tv_sec, timeBefore.tv_sec);
    EXPECT_EQ(timeAfter.tv_nsec, timeBefore.tv_nsec);
}

TEST_F(MacMessagingDbTest, AMissingDatabaseThrowsAndNothingIsCreated)
{
    MacMessagingDb reader(messages);
    EXPECT_EQ(reader.dbPath, messages.absoluteFilePath("chat.db"));
    MsgData data;
    EXPECT_THROW(reader.chats(data), std::exception);
    EXPECT_THROW(reader.messages(data, 0), std::exception);
    EXPECT_FALSE(reader.isOpen());
    EXPECT_TRUE(reader.tableSqls.isEmpty());
    EXPECT_TRUE(messages.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // A file that is no database: the store stays closed and tries again next time.
    QFile junk(messages.filePath("chat.db"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    EXPECT_THROW(reader.chats(data), std::exception);
    EXPECT_FALSE(reader.isOpen());
}

// --- conversations -------------------------------------------------------------------

TEST_F(MacMessagingDbTest, ConversationsAndTheirAddressesAreReadAsStored)
{
    ChatDbFixture& f = make();
    const long long ann = f.addHandle("+15551230001", "iMessage", {{"country", "us"}, {"uncanonicalized_id", "555 123 0001"}});
    const long long bob = f.addHandle("Bob@Example.COM", "iMessage", {{"country", "gb"}});
    const long long lone = f.addHandle("+15551230009", "SMS");  // joined to no conversation
    const long long chat1 = f.addChat("+15551230001", {ann},
                                      {{"guid", "iMessage;-;+15551230001"}, {"style", 45}, {"state", 3},
                                       {"account_id", "ACC-1"}, {"properties", QByteArray("bplist00\x01", 9)},
                                       {"service_name", "iMessage"}, {"room_name", ""}, {"account_login", "E:me@mac.com"},
                                       {"is_archived", 1}, {"last_addressed_handle", "me@mac.com"},
                                       {"display_name", ""}, {"group_id", "GROUP-1"}});
    const long long chat2 = f.addChat("chat424242", {ann, bob},
                                      {{"guid", "iMessage;+;chat424242"}, {"style", 43}, {"state", 2},
                                       {"service_name", "SMS"}, {"room_name", "chat424242"},
                                       {"account_login", "P:+15550000000"}, {"display_name", "Friends"}});
    f.joinChatHandle(999, bob);  // a conversation that does not exist
    Q_UNUSED(lone);

    MsgData data;
    store().chats(data);
    __MsgData* s = data.p();
    ASSERT_EQ(s->chats.size(), 2);
    ASSERT_EQ(s->handles.size(), 2);

    const _MsgChat* c1 = s->chats.value(chat1);
    EXPECT_EQ(c1->guid, "iMessage;-;+15551230001");
    EXPECT_EQ(c1->style, 45);
    EXPECT_EQ(c1->account_id, "ACC-1");
    EXPECT_EQ(c1->properties, QByteArray("bplist00\x01", 9));
    EXPECT_EQ(c1->chat_identifier, "+15551230001");
    EXPECT_EQ(c1->account_login, "E:me@mac.com");
    EXPECT_EQ(c1->is_archived, 1);
    EXPECT_EQ(c1->last_addressed_handle, "me@mac.com");
    EXPECT_EQ(c1->group_id, "GROUP-1");
    EXPECT_EQ(c1->_last, 0);

    // The record's defaults never survive: every field is read.
    const _MsgChat* c2 = s->chats.value(chat2);
    EXPECT_EQ(c2->state, 2);
    EXPECT_EQ(c2->service_name, "SMS");
    EXPECT_EQ(c2->room_name, "chat424242");
    EXPECT_EQ(c2->display_name, "Friends");
    EXPECT_EQ(c2->account_login, "P:+15550000000");
    // One record for an address in two conversations, keyed by rowid.
    EXPECT_EQ(c2->handles.value(QString::number(ann)), s->handles.value(ann));
    EXPECT_EQ(c1->handles.value(QString::number(ann)), s->handles.value(ann));

    const _MsgHandle* b = s->handles.value(bob);
    EXPECT_EQ(b->id, "Bob@Example.COM");  // as stored
    EXPECT_EQ(b->country, "gb");
    EXPECT_EQ(b->service, "iMessage");
    EXPECT_TRUE(b->_ct_name.isEmpty() && b->_photo.isEmpty());
    EXPECT_EQ(s->handles.value(ann)->uncanonicalized_id, "555 123 0001");

    // A second reading changes nothing.
    const QList<_MsgChat*> chats = data.chats();
    const QHash<qint64, _MsgHandle*> handles = s->handles;
    store().chats(data);
    EXPECT_EQ(data.chats(), chats);
    EXPECT_EQ(s->handles, handles);
    EXPECT_EQ(s->chats.value(chat2)->handles.size(), 2);
}

// --- messages ------------------------------------------------------------------------

TEST_F(MacMessagingDbTest, EveryColumnOfAMessageIsCopied)
{
    ChatDbFixture& f = make();
    const long long h = f.addHandle("+15551230001", "iMessage", {{"country", "us"}});
    const long long other = f.addHandle("+15551230002", "iMessage");
    const long long c = f.addChat("chat1", {h, other});
    QVariantMap row{{"guid", "GUID-EVERY"},
                    {"text", "every column"},
                    {"replace", 2},
                    {"service_center", "SC"},
                    {"subject", "Subject"},
                    {"country", "ca"},
                    {"attributedBody", QByteArray("\x04\x0bstreamtyped", 13)},
                    {"version", 11},
                    {"type", 1},
                    {"service", "iMessage"},
                    {"account", "e:me@mac.com"},
                    {"account_guid", "AG-1"},
                    {"error", 7},
                    {"date", 600000000123456789LL},
                    {"date_read", 600000010999999999LL},
                    {"date_delivered", 600000005000000000LL},
                    {"cache_roomnames", "chat1"},
                    {"group_title", "Title"},
                    {"date_played", 123456789},
                    {"other_handle", static_cast<int>(other)}};
    const char* const flags[] = {"is_delivered", "is_finished", "is_emote", "is_from_me", "is_empty", "is_delayed",
                                 "is_auto_reply", "is_prepared", "is_read", "is_system_message", "is_sent",
                                 "has_dd_results", "is_service_message", "is_forward", "was_downgraded", "is_archive",
                                 "cache_has_attachments", "was_data_detected", "was_deduplicated", "is_audio_message",
                                 "is_played", "group_action_type", "share_status", "share_direction", "is_expirable",
                                 "expire_state", "message_action_type"};
    int value = 100;
    for (const char* flag : flags)
        row.insert(flag, value++);
    const long long id = f.addMessage(c, h, "", 0, row);

    MsgData data;
    store().messages(data, 0);
    const _MsgMessage* m = data.p()->messages.value(id);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->rowid, id);
    EXPECT_EQ(m->sortRowId, id);
    EXPECT_EQ(m->guid, "GUID-EVERY");
    EXPECT_EQ(m->text, "every column");
    EXPECT_EQ(m->replace, 2);
    EXPECT_EQ(m->service_center, "SC");
    EXPECT_EQ(m->handle_id, h);
    EXPECT_EQ(m->subject, "Subject");
    EXPECT_EQ(m->country, "ca");  // its own, not the handle's
    EXPECT_EQ(m->attributedBody, QByteArray("\x04\x0bstreamtyped", 13));
    EXPECT_EQ(m->version, 11);
    EXPECT_EQ(m->type, 1);
    EXPECT_EQ(m->service, "iMessage");
    EXPECT_EQ(m->account, "e:me@mac.com");
    EXPECT_EQ(m->account_guid, "AG-1");
    EXPECT_EQ(m->error, 7);
    EXPECT_EQ(m->date, 600000000);  // nanoseconds, the fraction dropped
    EXPECT_EQ(m->date_read, 600000010);
    EXPECT_EQ(m->date_delivered, 600000005);
    EXPECT_EQ(m->date_played, 123456789);  // never scaled
    EXPECT_EQ(m->cache_roomnames, "chat1");
    EXPECT_EQ(m->group_title, "Title");
    EXPECT_EQ(m->item_type, 0);
    EXPECT_EQ(m->other_handle, other);
    const qint32 _MsgMessage::*const fields[] = {
        &_MsgMessage::is_delivered, &_MsgMessage::is_finished, &_MsgMessage::is_emote, &_MsgMessage::is_from_me,
        &_MsgMessage::is_empty, &_MsgMessage::is_delayed, &_MsgMessage::is_auto_reply, &_MsgMessage::is_prepared,
        &_MsgMessage::is_read, &_MsgMessage::is_system_message, &_MsgMessage::is_sent, &_MsgMessage::has_dd_results,
        &_MsgMessage::is_service_message, &_MsgMessage::is_forward, &_MsgMessage::was_downgraded,
        &_MsgMessage::is_archive, &_MsgMessage::cache_has_attachments, &_MsgMessage::was_data_detected,
        &_MsgMessage::was_deduplicated, &_MsgMessage::is_audio_message, &_MsgMessage::is_played,
        &_MsgMessage::group_action_type, &_MsgMessage::share_status, &_MsgMessage::share_direction,
        &_MsgMessage::is_expirable, &_MsgMessage::expire_state, &_MsgMessage::message_action_type};
    value = 100;
    for (auto field : fields)
        EXPECT_EQ(m->*field, value++);
    EXPECT_EQ(m->handle, data.p()->handles.value(h));
    EXPECT_EQ(m->otherHandle, data.p()->handles.value(other));
    EXPECT_EQ(m->chat, data.p()->chats.value(c));
    EXPECT_EQ(data.p()->chats.value(c)->messages.value(QString::number(id)), m);
}

// Dates are nanoseconds only in the generation with ck_record_id, whatever their size.
TEST_F(MacMessagingDbTest, TheDateRuleFollowsTheFilesGeneration)
{
    ChatDbFixture::Layout older;
    older.cloudKit = false;
    ChatDbFixture& f = make(older);
    const long long h = f.addHandle("+15551230001", "iMessage");
    const long long c = f.addChat("+15551230001", {h});
    const long long seconds = f.addMessage(c, h, "seconds", 400000000, {{"date_read", 400000001}});
    const long long big = f.addMessage(c, h, "large", 0, {{"date", 600000000123456789LL}});

    MsgData data;
    store().messages(data, 0);
    EXPECT_EQ(data.p()->messages.value(seconds)->date, 400000000);
    EXPECT_EQ(data.p()->messages.value(seconds)->date_read, 400000001);
    EXPECT_EQ(data.p()->messages.value(big)->date, static_cast<qint32>(600000000123456789LL));  // as a 32-bit value

    // The marker is found in the table's text without regard to letter case.
    reader.reset();
    f.exec("ALTER TABLE message ADD COLUMN CK_RECORD_ID TEXT");
    MsgData again;
    store().messages(again, 0);
    EXPECT_EQ(again.p()->messages.value(big)->date, 600000000);
    EXPECT_EQ(again.p()->messages.value(seconds)->date, 0);
}

TEST_F(MacMessagingDbTest, SystemMessagesAreSkipped)
{
    ChatDbFixture& f = make();
    const long long h = f.addHandle("+15551230001", "iMessage");
    const long long c = f.addChat("chat1", {h});
    const long long plain = f.addMessage(c, h, "plain", 600000000);
    QList<long long> skipped;
    for (int type = 1; type <= 4; ++type)
        skipped << f.addMessage(c, h, "", 600000000 + type, {{"item_type", type}});
    const long long kept = f.addAttachment(skipped.first(), "/tmp/x.jpg", {{"guid", "SKIPPED-ATTA"}});

    MsgData data;
    store().messages(data, 0);
    EXPECT_EQ(QList<qint64>(data.p()->messages.keys()), QList<qint64>({plain}));
    // The attachment of a skipped row is kept, linked to no message.
    ASSERT_TRUE(data.p()->attachments.contains(kept));
    EXPECT_TRUE(data.p()->messages.value(plain)->attas.isEmpty());

    // A file without item_type skips nothing.
    reader.reset();
    ChatDbFixture::Layout oldest;
    oldest.itemType = false;
    oldest.cloudKit = false;
    ChatDbFixture& g = make(oldest);
    const long long h2 = g.addHandle("+15551230001", "iMessage");
    const long long c2 = g.addChat("chat1", {h2});
    g.addMessage(c2, h2, "a", 400000000);
    g.addMessage(c2, h2, "b", 400000001);
    MsgData old;
    store().messages(old, 0);
    EXPECT_EQ(old.p()->messages.size(), 2);
    for (const _MsgMessage* m : old.messages()) {
        EXPECT_EQ(m->item_type, 0);
        EXPECT_EQ(m->other_handle, 0);  // the column is missing: 0, not the record's -1
    }
}

TEST_F(MacMessagingDbTest, MessagesAreLinkedToWhatTheStoreHolds)
{
    ChatDbFixture& f = make();
    const long long ann = f.addHandle("+15551230001", "iMessage", {{"country", "us"}});
    const long long unjoined = f.addHandle("+15551230002", "iMessage", {{"country", "fr"}});
    const long long c1 = f.addChat("chat1", {ann});
    const long long c2 = f.addChat("chat2", {ann});
    const long long takesCountry = f.addMessage(c1, ann, "a", 600000000);
    const long long noHandle = f.addMessage(c1, unjoined, "b", 600000001, {{"country", "de"}});
    const long long zeroOther = f.addMessage(c1, ann, "c", 600000002, {{"other_handle", 0}});
    const long long minusOther = f.addMessage(c1, ann, "d", 600000003, {{"other_handle", -1}});
    const long long shared = f.addMessage(c1, ann, "in two chats", 600000004);
    f.joinChatMessage(c2, shared);
    const long long inTwo = f.addMessage(c2, ann, "second chat", 600000005);

    MsgData data;
    store().messages(data, 0);
    __MsgData* s = data.p();
    EXPECT_EQ(s->messages.value(takesCountry)->country, "us");
    EXPECT_EQ(s->messages.value(takesCountry)->handle, s->handles.value(ann));
    EXPECT_EQ(s->messages.value(noHandle)->handle, nullptr);
    EXPECT_EQ(s->messages.value(noHandle)->country, "de");
    EXPECT_EQ(s->messages.value(zeroOther)->otherHandle, nullptr);
    EXPECT_EQ(s->messages.value(minusOther)->otherHandle, nullptr);
    const _MsgMessage* both = s->messages.value(shared);
    EXPECT_EQ(s->chats.value(c1)->messages.value(QString::number(shared)), both);
    EXPECT_EQ(s->chats.value(c2)->messages.value(QString::number(shared)), both);
    EXPECT_TRUE(both->chat == s->chats.value(c1) || both->chat == s->chats.value(c2));
    EXPECT_EQ(s->messages.size(), 6);

    // One conversation: its messages only, all conversations all the same.
    MacMessagingDb other(messages);
    MsgData one;
    other.messages(one, c2);
    EXPECT_EQ(one.p()->chats.size(), 2);
    QList<qint64> ids = one.p()->messages.keys();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, QList<qint64>({shared, inTwo}));
    MsgData all;
    other.messages(all, -5);
    EXPECT_EQ(all.p()->messages.size(), 6);

    // A second reading adds nothing and keeps every record.
    const QHash<qint64, _MsgMessage*> before = s->messages;
    store().messages(data, 0);
    EXPECT_EQ(s->messages, before);
    EXPECT_EQ(s->chats.value(c1)->messages.size(), 5);
}

// --- attachments ---------------------------------------------------------------------

TEST_F(MacMessagingDbTest, AttachmentsPointToTheMacCopyAndTakeTheDeviceName)
{
    ChatDbFixture& f = make();
    const long long h = f.addHandle("+15551230001", "iMessage");
    const long long c = f.addChat("chat1", {h});
    const long long m = f.addMessage(c, h, "pictures", 600000000);
    const long long example = f.addAttachment(
        m, "~/Library/Messages/Attachments/ab/11/ABCDEF/IMG_1.jpeg",
        {{"guid", "ABCDEF"}, {"created_date", 600000000123LL}, {"start_date", 7}, {"uti", "public.jpeg"},
         {"mime_type", "image/jpeg"}, {"transfer_state", 5}, {"is_outgoing", 1}, {"user_info", QByteArray("ui")},
         {"transfer_name", "IMG_1.jpeg"}, {"total_bytes", 5000000000LL}});
    const QString absolute = messages.absoluteFilePath("Attachments/cd/22/XY/movie.mov");
    const long long plain = f.addAttachment(m, absolute, {{"guid", "XY"}});
    const long long none = f.addAttachment(m, "", {{"guid", "EMPTY-NAME"}});

    MsgData data;
    store().messages(data, 0);
    __MsgData* s = data.p();
    ASSERT_EQ(s->attachments.size(), 3);
    const _MsgAttachment* a = s->attachments.value(example);
    EXPECT_EQ(a->rowid, example);
    EXPECT_EQ(a->guid, "ABCDEF");
    EXPECT_EQ(a->created_date, static_cast<qint32>(600000000123LL));  // as stored: no date rule
    EXPECT_EQ(a->start_date, 7);
    EXPECT_EQ(a->uti, "public.jpeg");
    EXPECT_EQ(a->mime_type, "image/jpeg");
    EXPECT_EQ(a->transfer_state, 5);
    EXPECT_EQ(a->is_outgoing, 1);
    EXPECT_EQ(a->user_info, QByteArray("ui"));
    EXPECT_EQ(a->transfer_name, "IMG_1.jpeg");
    EXPECT_EQ(a->total_bytes, 5000000000LL);
    EXPECT_EQ(a->localPath, homePath("Library/Messages/Attachments/ab/11/ABCDEF/IMG_1.jpeg"));
    EXPECT_EQ(a->filename, "~/Library/SMS/Attachments/ab/cd/ABCDEF/IMG_1.jpeg");

    EXPECT_EQ(s->attachments.value(plain)->localPath, absolute);
    EXPECT_EQ(s->attachments.value(plain)->filename, "~/Library/SMS/Attachments/xy//XY/movie.mov");
    EXPECT_TRUE(s->attachments.value(none)->filename.isEmpty());
    EXPECT_TRUE(s->attachments.value(none)->localPath.isEmpty());

    const _MsgMessage* msg = s->messages.value(m);
    ASSERT_EQ(msg->attas.size(), 3);
    EXPECT_EQ(msg->attas.value(QString::number(example)), a);

    // Again: the same records, nothing added.
    store().messages(data, 0);
    EXPECT_EQ(s->attachments.size(), 3);
    EXPECT_EQ(s->attachments.value(example), a);
    EXPECT_EQ(a->localPath, homePath("Library/Messages/Attachments/ab/11/ABCDEF/IMG_1.jpeg"));
}

TEST_F(MacMessagingDbTest, TheFileNameRules)
{
    EXPECT_EQ(MacMessagingDb::localPathOf("~/Library/Messages/Attachments/a.jpg", "/"),
              "/Library/Messages/Attachments/a.jpg");
    EXPECT_EQ(MacMessagingDb::localPathOf("~/x.jpg", "/Users/me"), "/Users/me/x.jpg");
    EXPECT_EQ(MacMessagingDb::localPathOf("~/x.jpg", "/Users/me/"), "/Users/me/x.jpg");
    EXPECT_EQ(MacMessagingDb::localPathOf("/abs/~/x.jpg", "/Users/me"), "/abs/~/x.jpg");
    EXPECT_EQ(MacMessagingDb::localPathOf("~x.jpg", "/Users/me"), "~x.jpg");

    EXPECT_EQ(MacMessagingDb::deviceFileName("ABCDEF", "dir/IMG_1.jpeg"), "~/Library/SMS/Attachments/ab/cd/ABCDEF/IMG_1.jpeg");
    EXPECT_EQ(MacMessagingDb::deviceFileName("AB", "x.png"), "~/Library/SMS/Attachments/ab//AB/x.png");
    EXPECT_EQ(MacMessagingDb::deviceFileName("", "x.png"), "~/Library/SMS/Attachments////x.png");
    EXPECT_EQ(MacMessagingDb::deviceFileName("%2%3", "x.png"), "~/Library/SMS/Attachments/%2/%3/%2%3/x.png");
    // Names that would leave the attachment folder on the device.
    EXPECT_TRUE(MacMessagingDb::deviceFileName("ABCD", "dir/..").isEmpty());
    EXPECT_TRUE(MacMessagingDb::deviceFileName("ABCD", "dir/").isEmpty());
    EXPECT_TRUE(MacMessagingDb::deviceFileName("../../../../../..", "x.png").isEmpty());
    EXPECT_TRUE(MacMessagingDb::deviceFileName("AB/../../../../..", "x.png").isEmpty());
}

// Attachment names come from the database: the reader follows none that leads out of the
// Messages folder, and writes nothing anywhere.
TEST_F(MacMessagingDbTest, AttachmentsOutsideTheMessagesFolderAreMissing)
{
    QTemporaryDir outside;
    QFile secret(QDir(outside.path()).filePath("secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();
    QDir().mkpath(messages.filePath("Attachments/ab"));
    ASSERT_TRUE(QFile::link(outside.path(), messages.filePath("Attachments/ab/out")));
    ASSERT_TRUE(QFile::link(QDir(outside.path()).filePath("gone"), messages.filePath("Attachments/ab/dangling")));

    ChatDbFixture& f = make();
    const long long h = f.addHandle("+15551230001", "iMessage");
    const long long c = f.addChat("chat1", {h});
    const long long m = f.addMessage(c, h, "", 600000000);
    const QStringList hostile = {"~/../../../../../../../etc/passwd",
                                 "~/Library/Messages/../../.ssh/id_rsa",
                                 outside.path() + "/secret.txt",
                                 "/etc/passwd",
                                 "~/Library/Messages/Attachments/ab/out/secret.txt",
                                 "~/Library/Messages/Attachments/ab/dangling",
                                 "~/Library/Messages"};
    QList<long long> ids;
    int n = 0;
    for (const QString& name : hostile)
        ids << f.addAttachment(m, name, {{"guid", QString("HOSTILE-%1").arg(n++)}});
    const long long inside = f.addAttachment(m, "~/Library/Messages/Attachments/ab/11/G/ok.jpg", {{"guid", "GOOD"}});
    const QStringList homeBefore = QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    MsgData data;
    store().messages(data, 0);
    for (long long id : ids) {
        const _MsgAttachment* a = data.p()->attachments.value(id);
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(a->localPath.isEmpty()) << a->localPath.toStdString();
    }
    EXPECT_EQ(data.p()->attachments.value(inside)->localPath,
              messages.absoluteFilePath("Attachments/ab/11/G/ok.jpg"));
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"secret.txt"}));
    EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), homeBefore);
}

}  // namespace
