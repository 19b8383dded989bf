// Recovery of deleted messages and handles of an iOS 6 and later sms.db into the recycle
// database, and their merge into a listing.
#include "core/records/MsgData.h"
#include "core/records/MsgIdentity.h"
#include "stores/IOS6MessageDb.h"
#include "tests/support/SmsDbFixture.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <ostream>

using testfixture::SmsDbFixture;
using testfixture::SmsDbLayout;

namespace {

// A progress dialog as the recovery sees it: the slot by name and the finished signal.
class FakeForm : public QObject {
    Q_OBJECT
public:
    QList<int> percents;
    int cancelAfter = -1;
signals:
    void finished(int result);
public slots:
    void updateProgress(QString, int percent, QString)
    {
        percents << percent;
        if (percents.size() == cancelAfter)
            emit finished(0);
    }
};

long long count(Sqlite3DB& db, const QString& sql)
{
    Sqlite3Cursor c = db.queryThrow(sql);
    return c.moveNext() ? c.getInt64(0) : -1;
}

struct DeviceDb {
    QTemporaryDir tmp;
    QStringList deletedGuids, liveGuids;
    QHash<QString, QString> chatOfGuid, textOf;  // of each deleted guid
    QHash<QString, int> dateOf, fromMeOf;
    QString goneAddress = "+15550000009";
    QString path() const { return SmsDbFixture::smsDbPath(QDir(tmp.path())); }

    // 2,000 messages in 20 chats; 300 deleted here and there, a range of 150 that frees
    // pages, and one handle deleted with its chat and messages. `reshape` changes the
    // 74-column message table before the rows are written, `later` after they were
    // deleted (their records keep the columns they had).
    explicit DeviceDb(const char* reshape = "", const char* later = "")
    {
        SmsDbLayout layout = SmsDbLayout::deviceLater();
        layout.functionTriggers = false;
        SmsDbFixture f(path(), layout);
        const auto alter = [&f](const char* changes) {
            for (const QString& change : QString(changes).split(',', Qt::SkipEmptyParts))
                f.exec(QString("ALTER TABLE message %1 COLUMN %2").arg(change[0] == '-' ? "DROP" : "ADD", change.mid(1)));
        };
        alter(reshape);
        f.exec("PRAGMA secure_delete=OFF; BEGIN");
        QList<long long> chats, handles;
        for (int c = 0; c < 20; ++c) {
            const QString address = QString("+1555000%1").arg(c, 4, 10, QChar('0'));
            handles << f.addHandle(address);
            chats << f.addChat(address, {handles.last()});
        }
        QList<long long> gone;
        for (int i = 0; i < 2000; ++i) {
            const int c = i % 20;
            const QString guid = genUUID();
            QVariantMap more{{"guid", guid}, {"is_from_me", i % 2}};
            QString text = QString("message %1 for chat %2").arg(i).arg(c);
            if (i == 1998) {  // deleted, its text only in a real attributedBody
                more["text"] = QVariant();
                more["attributedBody"] = testenv::streamtypedBlob("AttributedBodyTextOnly");
                text = "Noter test";
            }
            const long long m = f.addMessage(chats[c], handles[c], text, 400000000 + i * 60, more);
            const bool deleted = c == 9 || (i % 7 == 3 && i % 3 == 0) || (i >= 1000 && i < 1150) || i % 13 == 5;
            (deleted ? deletedGuids : liveGuids) << guid;
            if (deleted) {
                textOf[guid] = text;
                dateOf[guid] = 400000000 + i * 60;
                fromMeOf[guid] = i % 2;
                chatOfGuid[guid] = QString("+1555000%1").arg(c, 4, 10, QChar('0'));
                gone << m;
            }
        }
        for (long long m : gone)
            f.exec(QString("DELETE FROM chat_message_join WHERE message_id=%1; DELETE FROM message WHERE ROWID=%1").arg(m));
        f.exec(QString("DELETE FROM chat WHERE ROWID=%1; DELETE FROM handle WHERE ROWID=%2; COMMIT").arg(chats[9]).arg(handles[9]));
        alter(later);
    }
};

}  // namespace

TEST(IOS6MessageRecoveryTest, RecycleDatabaseSchemaAndDuplicates)
{
    QTemporaryDir tmp;
    MessageRecycleDb db(tmp.filePath("recycle.db"));
    _MsgMessage note;  // no text, a guid that is not kept: found again by date and text
    note.guid = "SMS-1";
    note.date = 500;
    for (int run = 0; run < 3; ++run)
        if (!db.findMessage(&note))
            db.insertMessage(&note, "+1", "+1", 0);
    EXPECT_EQ(count(db, "SELECT count(*) FROM message"), 1);

    _MsgHandle handle;
    handle.id = "+1555";
    db.insertHandle(&handle, 0);
    EXPECT_THROW(db.insertHandle(&handle, 0), std::exception);
    db.setHandleSrcRowId(&handle, 42);
    EXPECT_EQ(db.handleBySrcRowId(42).id, "+1555");
}

// The message table as iOS 12 has it (68 columns: the last six dropped) and as later
// devices have it after their updates added columns (90), each "-name" dropped, "+name
// type" added.
const char* const kIOS12 = "-thread_originator_part,-thread_originator_guid,-has_unseen_mention,-is_spam,-sort_id,"
                           "-reply_to_guid";
const char* const kNinetyColumns =
    "+syndication_ranges TEXT,+was_delivered_quietly INTEGER,+did_notify_recipient INTEGER,"
    "+synced_syndication_ranges TEXT,+date_retracted INTEGER,+date_edited INTEGER,+was_detonated INTEGER,"
    "+part_count INTEGER,+is_stewie INTEGER,+is_kt_verified INTEGER,+is_sos INTEGER,+is_critical INTEGER,"
    "+bia_reference_id TEXT,+fallback_hash TEXT,+associated_message_emoji TEXT,+is_pending_satellite_send INTEGER";

struct MessageTable {
    const char* name;
    const char* reshape;
    int columns;
    const char* later;
};

// Printed by name, so that the test names that carry it stay the same from build to build.
void PrintTo(const MessageTable& table, std::ostream* out)
{
    *out << table.name;
}

class IOS6MessageTables : public ::testing::TestWithParam<MessageTable> {};

INSTANTIATE_TEST_SUITE_P(Columns, IOS6MessageTables,
                         ::testing::Values(MessageTable{"c74", "", 74, ""}, MessageTable{"c68", kIOS12, 68, ""},
                                           MessageTable{"c90", kNinetyColumns, 90, ""},
                                           // text and is_from_me stored last, then a column added
                                           // after the deletes: the deleted rows' records are
                                           // of 74 columns in their own order
                                           MessageTable{"c75", "-text,-is_from_me,+text TEXT,+is_from_me INTEGER DEFAULT 0",
                                                        75, "+late INTEGER"}),
                         [](const ::testing::TestParamInfo<MessageTable>& info) { return info.param.name; });

TEST_P(IOS6MessageTables, DeletedMessagesComeBackWithTheirConversations)
{
    DeviceDb device(GetParam().reshape, GetParam().later);
    {
        Sqlite3DB file;
        file.openThrow(device.path(), Sqlite3DB::ReadOnly);
        ASSERT_EQ(count(file, "SELECT count(*) FROM pragma_table_info('message')"), GetParam().columns);
    }
    IOS6MessageDb store(QDir(device.tmp.path()), _CountryInfo(), false);
    MsgData listing;
    store.chats(listing);
    const QByteArray before = SmsDbFixture::fileHash(device.path());
    store.recycleDeletedHandles(nullptr);
    FakeForm form;
    store.recycleDeletedMessages(listing.chats(), &form);
    EXPECT_EQ(SmsDbFixture::fileHash(device.path()), before);
    EXPECT_FALSE(form.percents.isEmpty());
    EXPECT_EQ(form.percents.last(), 100);

    MessageRecycleDb& recycle = *store.recycleDb();
    QFile raw(device.path());
    raw.open(QIODevice::ReadOnly);
    const QByteArray bytes = raw.readAll();
    int found = 0, named = 0, inFile = 0, goneInFile = 0, wrongValues = 0;
    for (const QString& guid : device.deletedGuids) {
        if (!bytes.contains(device.textOf[guid].toUtf8()))
            continue;  // overwritten since (the delete triggers' own rows reuse free pages)
        ++inFile;
        goneInFile += device.chatOfGuid[guid] == device.goneAddress;
        Sqlite3Sql sql("SELECT chat_identifier, handle, text, date, is_from_me FROM message WHERE guid=?");
        sql.addTextParam(guid);
        Sqlite3Cursor c = recycle.queryThrow(sql);
        const bool got = c.moveNext();
        if (got && c.getText("chat_identifier") == device.chatOfGuid[guid]) {
            ++found;
            wrongValues += c.getText("text") != device.textOf[guid] || c.getInt("date") != device.dateOf[guid] ||
                           c.getInt("is_from_me") != device.fromMeOf[guid];
            named += device.chatOfGuid[guid] == device.goneAddress && c.getText("handle") == device.goneAddress;
        }
    }
    EXPECT_GE(found * 10, inFile * 9) << found << " of " << inFile;
    EXPECT_EQ(wrongValues, 0);
    EXPECT_GE(inFile * 2, device.deletedGuids.size());
    EXPECT_EQ(named, goneInFile);
    EXPECT_GT(named, 20);
    const long long stored = count(recycle, "SELECT count(*) FROM message");
    store.recycleDeletedHandles(nullptr);
    store.recycleDeletedMessages(listing.chats(), nullptr);
    EXPECT_EQ(count(recycle, "SELECT count(*) FROM message"), stored);

    store.messages(listing, 0);
    store.deletedMessages(listing);
    int liveAsRetrieved = 0, retrieved = 0;
    for (const _MsgMessage* m : listing.messages()) {
        retrieved += m->recycled;
        liveAsRetrieved += m->recycled && device.liveGuids.contains(m->guid);
    }
    EXPECT_EQ(liveAsRetrieved, 0);
    EXPECT_LE(retrieved, stored);  // stale copies of live rows stay stored but are not listed
    EXPECT_GE(retrieved, found);
}

TEST(IOS6MessageRecoveryTest, AFailureRollsBackAndACancelCommits)
{
    DeviceDb device;
    IOS6MessageDb store(QDir(device.tmp.path()), _CountryInfo(), false);
    MessageRecycleDb& recycle = *store.recycleDb();
    recycle.openCheck();
    recycle.executeThrow("CREATE TRIGGER fail AFTER INSERT ON message WHEN new.ROWID = 20 BEGIN SELECT RAISE(FAIL, 'full'); END");
    EXPECT_THROW(store.recycleDeletedMessages({}, nullptr), std::exception);
    EXPECT_FALSE(recycle.inEdit);
    EXPECT_EQ(count(recycle, "SELECT count(*) FROM message"), 0);
    recycle.executeThrow("DROP TRIGGER fail");

    FakeForm form;
    form.cancelAfter = 1;
    store.recycleDeletedMessages({}, &form);
    EXPECT_EQ(form.percents.size(), 1);
    const long long afterCancel = count(recycle, "SELECT count(*) FROM message");
    store.recycleDeletedMessages({}, nullptr);
    EXPECT_GT(count(recycle, "SELECT count(*) FROM message"), afterCancel);

    QFile file(device.path());  // a free list whose first trunk names itself
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray header = file.read(100);
    const quint32 trunk = quint8(header[32]) << 24 | quint8(header[33]) << 16 | quint8(header[34]) << 8 | quint8(header[35]);
    ASSERT_GT(trunk, 0u);
    file.seek(qint64(trunk - 1) * (quint8(header[16]) << 8 | quint8(header[17])));
    file.write(header.mid(32, 4));
    file.close();
    store.recycleDeletedMessages({}, nullptr);
    EXPECT_FALSE(recycle.inEdit);
}

TEST(IOS6MessageRecoveryTest, MergeGivesNewConversationsFreeIds)
{
    MsgData data;
    QList<RecycleMsg> list;
    const struct { const char* chat; const char* service; qint64 handleId; } rows[] = {
        {"+15551", "SMS", 12}, {"+15552", "SMS", 12}, {"a@b.c", "iMessage", 12}, {"", "SMS", 7}, {"+15551", "SMS", 3}};
    for (const auto& r : rows) {
        RecycleMsg m;
        m.rowid = -2047483648LL - (list.size() + 1);
        m.guid = genUUID();
        m.chatIdentifier = r.chat;
        m.service = r.service;
        m.handle_id = r.handleId;
        m.date = 100 + list.size();
        list << m;
    }
    MessageRecycleDb::mergeMessages(data, list);
    MessageRecycleDb::mergeMessages(data, list);
    const auto& chats = data.p()->chats;
    ASSERT_EQ(chats.size(), 4);
    EXPECT_EQ(chats.value(-1947483659LL)->chat_identifier, "+15551");
    EXPECT_EQ(chats.value(-1947483660LL)->chat_identifier, "+15552");
    EXPECT_EQ(chats.value(-1947483661LL)->service_name, "iMessage");
    EXPECT_EQ(chats.value(-2047483654LL)->chat_identifier, "unknown7");
    EXPECT_EQ(chats.value(-1947483659LL)->messages.size(), 2);
    EXPECT_EQ(chats.value(-1947483659LL)->_last, 104);
    EXPECT_EQ(data.p()->messages.value(-2047483649LL)->sortRowId, 2047483649LL);
    EXPECT_EQ(data.p()->messages.size(), 5);
}

#include "IOS6MessageRecoveryTest.moc"
