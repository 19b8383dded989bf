// The schema script of the local message databases: its objects, constraints and
// triggers, run on files built by the SQLite library.
#include "tests/support/SmsDbFixture.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <sqlite3.h>

using testfixture::SmsDbFixture;
using testfixture::SmsDbLayout;

namespace {

QStringList names(SmsDbFixture& f, const QString& type)
{
    QStringList list;
    Sqlite3Cursor c = f.db().queryThrow(
        Sqlite3Sql(QStringLiteral("select name from sqlite_master where type='%1' and name not like 'sqlite_auto%' "
                                  "order by name").arg(type)));
    while (c.moveNext())
        list << c.getText("name");
    return list;
}

QStringList columns(SmsDbFixture& f, const QString& table, bool withTypes)
{
    QStringList list;
    Sqlite3Cursor c = f.db().queryThrow(Sqlite3Sql(QStringLiteral("PRAGMA table_info(%1)").arg(table)));
    while (c.moveNext())
        list << (withTypes ? c.getText("name") + " " + c.getText("type") : c.getText("name"));
    return list;
}

class LocalSchemaTest : public ::testing::Test {
protected:
    void SetUp() override { f.reset(new SmsDbFixture(dir.filePath("sms.db"), SmsDbLayout::local())); }
    long long count(const QString& table) { return f->scalar("select count(*) from " + table); }

    QTemporaryDir dir;
    std::unique_ptr<SmsDbFixture> f;
};

TEST_F(LocalSchemaTest, HoldsExactlyTheTablesIndexesAndTriggers)
{
    EXPECT_EQ(names(*f, "table"), (QStringList{"attachment", "chat", "chat_handle_join", "chat_message_join", "handle",
                                               "message", "message_attachment_join", "sqlite_sequence"}));
    EXPECT_EQ(names(*f, "index"), (QStringList{"chat_idx_identifier", "chat_idx_last", "chat_message_join_idx_message_id",
                                               "message_idx_handle", "message_idx_logic_hash"}));
    EXPECT_EQ(names(*f, "trigger"),
              (QStringList{"clean_orphaned_attachments", "clean_orphaned_handles", "clean_orphaned_handles2",
                           "clean_orphaned_messages", "clear_message_has_attachments", "set_message_has_attachments"}));

    const QStringList message = columns(*f, "message", false);
    ASSERT_EQ(message.size(), 51);
    EXPECT_EQ(message.first(), "ROWID");
    EXPECT_EQ(message.indexOf("was_deduplicated"), 37);
    EXPECT_EQ(message.mid(38), (QStringList{"is_audio_message", "is_played", "date_played", "item_type", "other_handle",
                                            "group_title", "group_action_type", "share_status", "share_direction",
                                            "is_expirable", "expire_state", "message_action_type", "logic_hash"}));
    EXPECT_EQ(columns(*f, "handle", true),
              (QStringList{"ROWID INTEGER", "id TEXT", "country TEXT", "service TEXT", "uncanonicalized_id TEXT",
                           "_ct_name TEXT", "_photo BLOB"}));
    const QStringList chat = columns(*f, "chat", true);
    ASSERT_EQ(chat.size(), 15);
    EXPECT_EQ(chat.mid(12), (QStringList{"display_name TEXT", "group_id TEXT", "_last INTEGER"}));
    EXPECT_EQ(columns(*f, "attachment", false).size(), 12);
    EXPECT_EQ(columns(*f, "chat_message_join", false), (QStringList{"chat_id", "message_id"}));

    // The defaults that old rows and left-out columns read.
    const long long m = f->addMessage(0, 0, "x", 1);
    EXPECT_EQ(f->scalar(QStringLiteral("select other_handle from message where rowid=%1").arg(m)), -1);
    EXPECT_EQ(f->scalar(QStringLiteral("select item_type is 0 and logic_hash is null from message where rowid=%1").arg(m)), 1);
}

TEST_F(LocalSchemaTest, UniqueGuidsAndAddresses)
{
    const long long h = f->addHandle("+15550001", "SMS");
    EXPECT_GT(h, 0);
    EXPECT_THROW(f->addHandle("+15550001", "SMS"), std::exception);
    EXPECT_GT(f->addHandle("+15550001", "iMessage"), h);

    f->addChat("a", {}, {{"guid", "G"}});
    EXPECT_THROW(f->addChat("b", {}, {{"guid", "G"}}), std::exception);
    f->addMessage(0, 0, "x", 1, {{"guid", "M"}});
    EXPECT_THROW(f->addMessage(0, 0, "y", 1, {{"guid", "M"}}), std::exception);
    f->addAttachment(0, "a.jpg", {{"guid", "A"}});
    EXPECT_THROW(f->addAttachment(0, "b.jpg", {{"guid", "A"}}), std::exception);
}

TEST_F(LocalSchemaTest, AttachmentLinksKeepTheFlagAndRemoveOrphanedAttachments)
{
    const long long chat = f->addChat("c");
    const long long m = f->addMessage(chat, 0, "pics", 10);
    const long long a1 = f->addAttachment(m, "a.jpg");
    const long long a2 = f->addAttachment(m, "b.jpg");
    const long long other = f->addMessage(chat, 0, "same file", 11);
    f->joinMessageAttachment(other, a2);
    auto flag = [&](long long msg) {
        return f->scalar(QStringLiteral("select cache_has_attachments from message where rowid=%1").arg(msg));
    };
    EXPECT_EQ(flag(m), 1);

    f->exec(QStringLiteral("delete from message_attachment_join where message_id=%1 and attachment_id=%2").arg(m).arg(a1));
    EXPECT_EQ(flag(m), 1);
    EXPECT_EQ(f->scalar(QStringLiteral("select count(*) from attachment where rowid=%1").arg(a1)), 0);

    f->exec(QStringLiteral("delete from message_attachment_join where message_id=%1").arg(m));
    EXPECT_EQ(flag(m), 0);
    // Still linked to the other message.
    EXPECT_EQ(f->scalar(QStringLiteral("select count(*) from attachment where rowid=%1").arg(a2)), 1);
    EXPECT_EQ(flag(other), 1);
}

TEST_F(LocalSchemaTest, DeletedLinksTakeTheirMessagesAndHandlesWithThem)
{
    const long long kept = f->addHandle("+15550001");
    const long long lone = f->addHandle("+15550002");
    const long long c1 = f->addChat("c1", {kept});
    const long long c2 = f->addChat("c2");
    const long long m1 = f->addMessage(c1, lone, "one", 1);
    const long long m2 = f->addMessage(c1, kept, "two", 2);
    const long long shared = f->addMessage(c1, kept, "in both chats", 3);
    f->joinChatMessage(c2, shared);

    f->exec(QStringLiteral("delete from chat_message_join where chat_id=%1").arg(c1));
    EXPECT_EQ(f->scalar(QStringLiteral("select count(*) from message where rowid in (%1,%2)").arg(m1).arg(m2)), 0);
    EXPECT_EQ(f->scalar(QStringLiteral("select count(*) from message where rowid=%1").arg(shared)), 1);
    // "lone" lost its last message; "kept" is still joined to c1 and named by a message.
    EXPECT_EQ(f->scalar(QStringLiteral("select count(*) from handle where rowid=%1").arg(lone)), 0);
    EXPECT_EQ(f->scalar(QStringLiteral("select count(*) from handle where rowid=%1").arg(kept)), 1);

    f->exec(QStringLiteral("delete from chat_handle_join where chat_id=%1").arg(c1));
    EXPECT_EQ(count("handle"), 1);  // the shared message still names it
    f->exec(QStringLiteral("delete from chat_message_join where chat_id=%1").arg(c2));
    EXPECT_EQ(count("message"), 0);
    EXPECT_EQ(count("handle"), 0);
}

// The deletion paths of the program, run on a database with the sweeping trigger of older
// local databases and on one made by the script, end in the same rows.
TEST(LocalSchemaTriggerTest, SameEndStateAsTheSweepingTriggerOnEveryDeletePath)
{
    QTemporaryDir dir;
    auto fill = [](SmsDbFixture& f) {
        QList<long long> handles;
        for (int h = 0; h < 6; ++h)
            handles << f.addHandle(QStringLiteral("+1555000%1").arg(h));
        QList<long long> chats;
        for (int c = 0; c < 4; ++c)
            chats << f.addChat(QStringLiteral("chat%1").arg(c), {handles[c], handles[c + 1]});
        for (int m = 0; m < 60; ++m) {
            const long long msg = f.addMessage(chats[m % 4], handles[(m % 4) + (m % 2)], QStringLiteral("m%1").arg(m), m);
            if (m % 7 == 0)
                f.joinChatMessage(chats[(m + 1) % 4], msg);
            if (m % 5 == 0)
                f.addAttachment(msg, QStringLiteral("a%1.jpg").arg(m));
        }
    };
    auto deletePaths = [](SmsDbFixture& f) {
        // The delete command, message by message.
        for (long long id : {3, 7, 14, 15, 22}) {
            f.exec(QStringLiteral("DELETE FROM message WHERE rowid=%1").arg(id));
            f.exec(QStringLiteral("DELETE FROM chat_message_join where message_id=%1").arg(id));
            f.exec(QStringLiteral("DELETE FROM message_attachment_join where message_id=%1").arg(id));
        }
        // A whole conversation.
        f.exec("DELETE FROM chat_message_join where chat_id=2");
        f.exec("DELETE FROM chat_handle_join where chat_id=2");
    };
    auto dump = [](SmsDbFixture& f) {
        QStringList rows;
        for (const char* sql : {"select rowid, text, cache_has_attachments from message order by rowid",
                                "select rowid, id from handle order by rowid",
                                "select rowid, filename from attachment order by rowid",
                                "select chat_id, message_id from chat_message_join order by 1, 2",
                                "select message_id, attachment_id from message_attachment_join order by 1, 2"}) {
            Sqlite3Cursor c = f.db().queryThrow(sql);
            while (c.moveNext())
                rows << c.getText(0) + "|" + c.getText(1) + "|" + c.getText(2);
            rows << "--";
        }
        return rows;
    };

    SmsDbFixture sweeping(dir.filePath("old.db"), SmsDbLayout::localBeforeUpgrade());
    SmsDbFixture current(dir.filePath("new.db"), SmsDbLayout::local());
    fill(sweeping);
    fill(current);
    deletePaths(sweeping);
    deletePaths(current);
    const QStringList expected = dump(sweeping);
    EXPECT_EQ(dump(current), expected);
    EXPECT_LT(current.scalar("select count(*) from message"), 60);
}

// Steps of SQLite's virtual machine, triggers included, for one statement.
long long vmSteps(SmsDbFixture& f, const QString& sql)
{
    sqlite3_stmt* stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    EXPECT_EQ(sqlite3_prepare_v2(f.db().handle(), text.constData(), -1, &stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
    }
    const long long steps = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 0);
    sqlite3_finalize(stmt);
    return steps;
}

// Deleting the links of one conversation of 20 messages costs the same whatever the
// size of the rest of the database; the sweeping trigger of older databases costs in
// proportion to the whole message table for every link.
TEST(LocalSchemaTriggerTest, DeletingLinksCostsWhatIsDeletedNotTheTableSize)
{
    QTemporaryDir dir;
    auto cost = [&](const SmsDbLayout& layout, int otherMessages) {
        SmsDbFixture f(dir.filePath(QStringLiteral("db%1-%2.db").arg(layout.localScript).arg(otherMessages)), layout);
        const long long h = f.addHandle("+15550001");
        const long long target = f.addChat("target", {h});
        const long long rest = f.addChat("rest", {h});
        f.exec("BEGIN");
        for (int i = 0; i < 20; ++i)
            f.addMessage(target, h, "deleted", i);
        for (int i = 0; i < otherMessages; ++i)
            f.addMessage(rest, h, "kept", i);
        f.exec("COMMIT");
        const long long steps = vmSteps(f, QStringLiteral("delete from chat_message_join where chat_id=%1").arg(target));
        EXPECT_EQ(f.scalar("select count(*) from message"), otherMessages);
        return steps;
    };
    const long long small = cost(SmsDbLayout::local(), 100);
    const long long large = cost(SmsDbLayout::local(), 4000);
    EXPECT_LT(large, small * 2) << small << " steps with 100 other messages, " << large << " with 4000";

    // The measure does see the sweeping trigger's cost.
    const long long sweepSmall = cost(SmsDbLayout::localBeforeUpgrade(), 100);
    const long long sweepLarge = cost(SmsDbLayout::localBeforeUpgrade(), 4000);
    EXPECT_GT(sweepLarge, sweepSmall * 10);
}

TEST_F(LocalSchemaTest, AMessageNeverLinkedToAChatStaysWhenOtherLinksGo)
{
    // Only the message whose last link went is removed; a row that was never linked is
    // not swept along (the program never writes one).
    const long long chat = f->addChat("c");
    const long long linked = f->addMessage(chat, 0, "linked", 1);
    const long long loose = f->addMessage(0, 0, "never linked", 2);
    f->exec(QStringLiteral("delete from chat_message_join where message_id=%1").arg(linked));
    EXPECT_EQ(f->scalar(QStringLiteral("select count(*) from message where rowid=%1").arg(linked)), 0);
    EXPECT_EQ(f->scalar(QStringLiteral("select count(*) from message where rowid=%1").arg(loose)), 1);
}

}  // namespace
