// Deleting messages from a local database, their attachment files, and the triggers of the
// local schema script that deletions rely on.
#include "core/records/MsgData.h"
#include "stores/IOS6MessageDb.h"
#include "tests/support/SmsDbFixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <sqlite3.h>

using testfixture::SmsDbFixture;
using testfixture::SmsDbLayout;

namespace {

QSet<QString> texts(SmsDbFixture& f, const QString& sql)
{
    QSet<QString> result;
    for (Sqlite3Cursor c = f.db().queryThrow(sql); c.moveNext();)
        result.insert(c.getText(0));
    return result;
}

// Files under the database folder: three attachments, then two that attachment names
// reach but that are no attachments (the address book, a name that climbs out).
const QStringList kFiles = {"file-relay/var/mobile/Library/SMS/Attachments/1.jpg",
                            "file-relay/var/mobile/Library/SMS/Attachments/2.jpg",
                            "file-relay/var/mobile/Library/SMS/Attachments/4.jpg",
                            "file-relay/var/mobile/Library/AddressBook/AddressBook.sqlitedb", "outside.jpg"};

TEST(IOS6MessageDbDeleteTest, MessagesChatsLinksAndFilesGoOnlyWhenNothingUsesThem)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.filePath("local"));
    const QString dbPath = SmsDbFixture::smsDbPath(dir);
    long long chatC = 0;
    {
        // Chats A and B share the attachment row at1; at2 and at3 name the same file.
        SmsDbFixture f(dbPath, SmsDbLayout::local());
        const long long h1 = f.addHandle("h1"), h2 = f.addHandle("h2"), h3 = f.addHandle("h3");
        const long long a = f.addChat("A", {h1, h2}), b = f.addChat("B", {h3});
        chatC = f.addChat("C", {f.addHandle("h4")});  // without messages
        const long long a1 = f.addMessage(a, h1, "a1", 100), a2 = f.addMessage(a, h2, "a2", 200);
        const long long b1 = f.addMessage(b, h3, "b1", 300), b2 = f.addMessage(b, h3, "b2", 400);
        f.joinMessageAttachment(b1, f.addAttachment(a1, "~/Library/SMS/Attachments/1.jpg", {{"guid", "at1"}}));
        f.addAttachment(a2, "~/Library/SMS/Attachments/2.jpg", {{"guid", "at2"}});
        f.addAttachment(b1, "/var/mobile/Library/SMS/Attachments/2.jpg", {{"guid", "at3"}});
        f.addAttachment(b2, "~/Library/SMS/Attachments/4.jpg", {{"guid", "at4"}});
        f.addAttachment(b2, "~/Library/SMS/sms.db", {{"guid", "at5"}});
        f.addAttachment(b2, "~/Library/AddressBook/AddressBook.sqlitedb", {{"guid", "at6"}});
        f.addAttachment(b2, "~/../../../outside.jpg", {{"guid", "at7"}});
    }
    const QString pristine = tmp.filePath("pristine.db");
    ASSERT_TRUE(QFile::copy(dbPath, pristine));
    MsgData data;
    IOS6MessageDb(dir, _CountryInfo(), false).messages(data, 0);
    QHash<QString, _MsgMessage*> m;
    for (_MsgMessage* msg : data.p()->messages)
        m.insert(msg->text, msg);
    _MsgChat gone;  // a chat with no message left in the file
    gone.rowid = chatC;
    _MsgMessage missing, a1Alone = *m.value("a1"), a2Alone = *m.value("a2");
    missing.rowid = 999;
    missing.chat = &gone;
    a1Alone.chat = a2Alone.chat = nullptr;

    const QSet<QString> allAttas{"at1", "at2", "at3", "at4", "at5", "at6", "at7"};
    QStringList without4 = kFiles;
    without4.removeAt(2);
    struct Case {
        const char* name;
        QList<_MsgMessage*> messages;
        QSet<QString> chats, handles, attachments;
        QStringList files;
    } const cases[] = {
        {"one of two messages", {m.value("a1")}, {"A", "B", "C"}, {"h1", "h2", "h3", "h4"}, allAttas, kFiles},
        {"the last messages of a chat", {m.value("a1"), m.value("a2")}, {"B", "C"}, {"h3", "h4"}, allAttas - QSet<QString>{"at2"}, kFiles},
        {"a chat with its own files", {m.value("b1"), m.value("b2")}, {"A", "C"}, {"h1", "h2", "h4"}, {"at1", "at2"}, without4},
        {"messages without their chat", {&a1Alone, &a2Alone}, {"A", "B", "C"}, {"h1", "h2", "h3", "h4"}, allAttas - QSet<QString>{"at2"}, kFiles},
        {"a message that is gone already", {&missing}, {"A", "B"}, {"h1", "h2", "h3"}, allAttas, kFiles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dbPath);
        ASSERT_TRUE(QFile::copy(pristine, dbPath));
        for (const QString& name : kFiles) {
            QDir().mkpath(QFileInfo(dir.absoluteFilePath(name)).path());
            QFile file(dir.absoluteFilePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        IOS6MessageDb db(dir, _CountryInfo(), false);
        db.beginEdit();
        for (const _MsgMessage* msg : c.messages)
            db.deleteMessage(msg);
        EXPECT_THROW(db.deleteAttachmentFiles(c.messages), std::runtime_error);  // not before the commit
        db.endEdit(true);
        db.deleteAttachmentFiles(c.messages);
        db.close();

        SmsDbFixture f(dbPath);
        EXPECT_EQ(texts(f, "select chat_identifier from chat"), c.chats);
        EXPECT_EQ(texts(f, "select id from handle"), c.handles);
        EXPECT_EQ(texts(f, "select guid from attachment"), c.attachments);
        for (const _MsgMessage* msg : c.messages) {
            EXPECT_EQ(f.scalar(QString("select (select count(*) from message where rowid=%1) + (select count(*) from "
                                       "chat_message_join where message_id=%1) + (select count(*) from "
                                       "message_attachment_join where message_id=%1)")
                                   .arg(msg->rowid)),
                      0);
        }
        EXPECT_EQ(f.scalar("select count(*) from chat_handle_join where chat_id not in (select rowid from chat)"), 0);
        QStringList left;
        for (const QString& name : kFiles) {
            if (QFile::exists(dir.absoluteFilePath(name)))
                left << name;
        }
        EXPECT_EQ(left, c.files);
    }
}

// The deletion paths of the program, run on a database with the sweeping trigger of older
// local databases and on one made by the script, end in the same rows; so do the triggers
// that keep a message's attachment flag while it still has an attachment.
TEST(LocalSchemaTest, SameEndStateAsTheSweepingTriggerOnEveryDeletePath)
{
    QTemporaryDir dir;
    QStringList ends;
    for (const SmsDbLayout& layout : {SmsDbLayout::localBeforeUpgrade(), SmsDbLayout::local()}) {
        SmsDbFixture f(dir.filePath(QStringLiteral("%1.db").arg(ends.size())), layout);
        QList<long long> handles, chats;
        for (int h = 0; h < 6; ++h)
            handles << f.addHandle(QStringLiteral("+1555000%1").arg(h));
        for (int c = 0; c < 4; ++c)
            chats << f.addChat(QStringLiteral("chat%1").arg(c), {handles[c], handles[c + 1]});
        for (int m = 0; m < 60; ++m) {
            // Two messages of the deleted conversation come from a handle joined to no chat.
            const long long sender = m == 2 || m == 6 ? handles[5] : handles[(m % 4) + (m % 2)];
            const long long msg = f.addMessage(chats[m % 4], sender, QStringLiteral("m%1").arg(m), m);
            if (m % 7 == 0)
                f.joinChatMessage(chats[(m + 1) % 4], msg);
            for (int a = 0; a < (m % 5 == 0) + (m % 10 == 0); ++a)
                f.addAttachment(msg, QStringLiteral("a%1-%2.jpg").arg(m).arg(a));
        }
        // One of two attachment links, then the last one of another message.
        f.exec("DELETE FROM message_attachment_join WHERE rowid IN (SELECT max(rowid) FROM message_attachment_join "
               "WHERE message_id IN (11, 21) GROUP BY message_id)");
        f.exec("DELETE FROM message_attachment_join WHERE message_id=6");
        // The delete command message by message, then a whole conversation.
        for (long long id : {3, 7, 14, 15, 22})
            f.exec(QStringLiteral("DELETE FROM message WHERE rowid=%1; DELETE FROM chat_message_join where message_id=%1; "
                                  "DELETE FROM message_attachment_join where message_id=%1").arg(id));
        f.exec("DELETE FROM chat_message_join where chat_id=2; DELETE FROM chat_handle_join where chat_id=2");
        QStringList rows;
        for (const char* sql : {"select rowid, text, cache_has_attachments from message order by rowid",
                                "select rowid, id, 0 from handle order by rowid",
                                "select rowid, filename, 0 from attachment order by rowid",
                                "select chat_id, message_id, 0 from chat_message_join order by 1, 2",
                                "select message_id, attachment_id, 0 from message_attachment_join order by 1, 2"}) {
            for (Sqlite3Cursor c = f.db().queryThrow(sql); c.moveNext();)
                rows << c.getText(0) + "|" + c.getText(1) + "|" + c.getText(2);
            rows << "--";
        }
        EXPECT_LT(f.scalar("select count(*) from message"), 50);
        ends << rows.join('\n');
    }
    EXPECT_EQ(ends[1].toStdString(), ends[0].toStdString());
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
// proportion to the whole message table for every link. A message that was never linked
// to a chat is not swept along with them (the program never writes one).
TEST(LocalSchemaTest, DeletingLinksCostsWhatIsDeletedNotTheTableSize)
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
        f.addMessage(0, 0, "never linked", 0);
        f.exec("COMMIT");
        const long long steps = vmSteps(f, QStringLiteral("delete from chat_message_join where chat_id=%1").arg(target));
        if (layout.localScript) {
            EXPECT_EQ(f.scalar("select count(*) from message"), otherMessages + 1);
        }
        return steps;
    };
    const long long small = cost(SmsDbLayout::local(), 100);
    const long long large = cost(SmsDbLayout::local(), 4000);
    EXPECT_LT(large, small * 2) << small << " steps with 100 other messages, " << large << " with 4000";
    // The measure does see the sweeping trigger's cost.
    EXPECT_GT(cost(SmsDbLayout::localBeforeUpgrade(), 4000), cost(SmsDbLayout::localBeforeUpgrade(), 100) * 10);
}

}  // namespace
