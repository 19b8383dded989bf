// Backing messages up into a local database: every record once with its attachment files,
// the real attributedBody bytes unchanged, and nothing of a run that was cancelled.
#include "core/files/DataFolder.h"
#include "core/records/MsgData.h"
#include "localdb/BackupSMSThread.h"
#include "stores/FileRelayPaths.h"
#include "stores/IOS6MessageDb.h"
#include "tests/localdb/WorkerRun.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/support/SmsDbFixture.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QTemporaryDir>

using testfixture::SmsDbFixture;

namespace {

const QString kAttachments = "~/Library/SMS/Attachments/";
// The third name is longer than a local file name can be and holds a character that local
// names leave out: its copies have another name.
const QStringList kFiles = {"aa/01/IMG_0001.JPG", "bb/02/IMG_0001.JPG",
                            "cc/03/" + QString(QChar(0xE9)).repeated(150) + "a:b.JPG"};

QString copyOf(const QDir& folder, const QString& name)
{
    return _FileRelayPaths(QDir(folder.filePath("file-relay"))).localPath(name);
}

int filesUnder(const QString& folder)
{
    int n = 0;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++n;
    return n;
}

// guid -> attributedBody of every message row.
QMap<QString, QByteArray> bodies(const QDir& folder)
{
    QMap<QString, QByteArray> all;
    SmsDbFixture f(SmsDbFixture::smsDbPath(folder));
    for (Sqlite3Cursor c = f.db().queryThrow("select guid, attributedBody from message"); c.moveNext();)
        all.insert(c.getText(0), c.getBlob(1));
    return all;
}

std::atomic<ProgressForm*> g_cancelForm{nullptr};
std::atomic<int> g_filesAtCancel{-1};
QString g_workFiles;
QtMessageHandler g_previousHandler = nullptr;

// Runs on the worker's thread when it logs the skipped message: cancels the form and
// holds the worker until the cancel is confirmed, so that it sees it at the next message.
void cancelAtSkip(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (ProgressForm* form = g_cancelForm; form && text.contains("without a conversation")) {
        g_filesAtCancel = filesUnder(g_workFiles);
        QMetaObject::invokeMethod(form, "cancel", Qt::QueuedConnection);
        for (int i = 0; i < 10000 && !form->rejected; ++i)
            QThread::msleep(1);
    }
    g_previousHandler(type, context, text);
}

}  // namespace

TEST(BackupSMSThread, WritesEverythingOnceWithItsFilesAndACancelKeepsNothingOfItsRun)
{
    // A device's sms.db with the real attributedBody blobs in a single and a group chat.
    // The store keeps a body only with attachments, so each message has one: two files of
    // one name in two folders (the first shared by two messages), a long name, the others missing.
    QTemporaryDir src;
    {
        SmsDbFixture f(SmsDbFixture::smsDbPath(src.path()), testfixture::SmsDbLayout::device());
        const long long josh = f.addHandle("+19195790479"), anna = f.addHandle("anna@example.com", "iMessage");
        const long long chats[] = {f.addChat("+19195790479", {josh}), f.addChat("chat77", {josh, anna})};
        const QDir blobs(testenv::realData("imessage-exporter-blobs/streamtyped"));
        int i = 0;
        for (const QString& name : blobs.entryList(QDir::Files, QDir::Name)) {
            const long long id = f.addMessage(chats[i % 2], i % 3 ? josh : anna, name, 600000000 + i * 100,
                                              {{"attributedBody", fileBytes(blobs.filePath(name))}});
            f.addAttachment(id, kAttachments + (i < 3 ? kFiles[i] : QString("none/%1.jpg").arg(i)));
            if (++i == 5)
                f.joinMessageAttachment(id, 1);
        }
    }
    for (const QString& file : kFiles) {
        QDir().mkpath(QFileInfo(copyOf(src.path(), kAttachments + file)).path());
        QFile f(copyOf(src.path(), kAttachments + file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(file.toUtf8()));
    }
    MsgData data;
    IOS6MessageDb(QDir(src.path()), _CountryInfo(), false).messages(data, 0);
    _MsgMessage orphan;  // without a conversation, between the fourth and the fifth
    orphan.date = 600000350;
    const QList<_MsgMessage*> messages = data.messages() << &orphan;
    ASSERT_EQ(messages.size(), 8);

    MessageBoxRecorder boxes;  // also Yes to "Are You Sure You Want To Cancel?"
    const QDir work(g_localDbDir().absoluteFilePath("Work"));
    const char* rows = "select (select count(*) from message) * 10000 + (select count(*) from chat) * 1000 + "
                       "(select count(*) from handle) * 100 + (select count(*) from attachment) * 10 + "
                       "(select count(*) from message_attachment_join)";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        ProgressForm form("", nullptr);
        BackupSMSThread worker(messages, work, _CountryInfo(), form, nullptr);
        EXPECT_EQ(runUnderForm(form, worker), 1);
        EXPECT_EQ(boxes.boxes.last().text,
                  "Successfully Backup 8 Messages to local Database. 1 Messages without a conversation were skipped. 4 "
                  "files could not be read and were left out: &quot;3.jpg&quot; of the conversation with "
                  "+19195790479, anna@example.com; it is missing. So were 3 other files.");
        EXPECT_EQ(SmsDbFixture(SmsDbFixture::smsDbPath(work)).scalar(rows), 70000 + 2000 + 200 + 70 + 8);
        EXPECT_EQ(bodies(work), bodies(QDir(src.path())));
        for (const QString& file : kFiles)
            EXPECT_EQ(fileBytes(copyOf(work, kAttachments + file)), run == 1 ? file.toUtf8() : "kept");
        // Every name as the device gave it, the long one too.
        EXPECT_EQ(SmsDbFixture(SmsDbFixture::smsDbPath(work)).scalar(
                      QString("select count(*) from attachment where transfer_name = '%1'").arg(kFiles[2].mid(6))),
                  1);
        for (const QString& file : kFiles) {  // a second run replaces no file
            QFile f(copyOf(work, kAttachments + file));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("kept"));
        }
    }

    // Cancelled at the orphan, after the three files were copied: nothing of the run is left.
    const QDir half(g_localDbDir().absoluteFilePath("Half"));
    g_workFiles = half.filePath("file-relay/var/mobile/Library/SMS/Attachments");
    ProgressForm form("", nullptr);
    g_cancelForm = &form;
    g_previousHandler = qInstallMessageHandler(cancelAtSkip);
    BackupSMSThread worker(messages, half, _CountryInfo(), form, nullptr);
    EXPECT_EQ(runUnderForm(form, worker), 0);
    qInstallMessageHandler(g_previousHandler);
    g_cancelForm = nullptr;
    EXPECT_EQ(g_filesAtCancel, 3);
    EXPECT_EQ(filesUnder(g_workFiles), 0);
    EXPECT_EQ(SmsDbFixture(SmsDbFixture::smsDbPath(half)).scalar("select count(*) from message"), 0);
    EXPECT_EQ(boxes.boxes.last().text, "Are You Sure You Want To Cancel?");
}
