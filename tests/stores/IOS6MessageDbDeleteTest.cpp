// Deleting messages from a local database, and their attachment files.
#include "core/MsgData.h"
#include "stores/IOS6MessageDb.h"
#include "tests/support/SmsDbFixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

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

}  // namespace
