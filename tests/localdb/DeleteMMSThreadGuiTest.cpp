// Deleting messages from a local database: files go after the commit, only when no kept
// message names them; a cancel leaves the file as it was.
#include "core/records/MsgData.h"
#include "localdb/DeleteMMSThread.h"
#include "stores/IOS6MessageDb.h"
#include "tests/localdb/WorkerRun.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/support/SmsDbFixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using testfixture::SmsDbFixture;

TEST(DeleteMMSThread, RemovesOnlyUnusedFilesAfterCommitAndACancelKeepsTheFile)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.filePath("Work"));
    const QString dbPath = SmsDbFixture::smsDbPath(dir), files = dir.filePath("file-relay/var/mobile/Library/SMS/Attachments/");
    {
        SmsDbFixture f(dbPath, testfixture::SmsDbLayout::local());
        const long long h = f.addHandle("+15550001"), chat = f.addChat("+15550001", {h});
        const long long gone = f.addMessage(chat, h, "gone", 100), kept = f.addMessage(chat, h, "kept", 200);
        for (const auto& [message, name] : {std::pair{gone, "s.jpg"}, {gone, "own.jpg"}, {kept, "s.jpg"}})
            f.addAttachment(message, QString("~/Library/SMS/Attachments/") + name);
    }
    QDir().mkpath(files);
    for (const char* name : {"s.jpg", "own.jpg"}) {
        QFile f(files + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("jpeg"));
    }
    MsgData data;
    IOS6MessageDb(dir, _CountryInfo(), false).messages(data, 0);
    const QList<_MsgMessage*> all = data.messages(), first{all[0]};  // "gone"

    MessageBoxRecorder boxes;
    const QByteArray before = SmsDbFixture::fileHash(dbPath);
    for (const bool cancel : {true, false}) {
        ProgressForm form("", nullptr);
        form.rejected = cancel;  // cancelled before its first message
        DeleteMMSThread worker(dir, cancel ? all : first, form, nullptr);
        if (cancel) {
            worker.start();
            form.waitForThread(worker, true);
            EXPECT_EQ(SmsDbFixture::fileHash(dbPath), before);
            EXPECT_TRUE(QFile::exists(files + "own.jpg"));
        } else {
            EXPECT_EQ(runUnderForm(form, worker), 1);
        }
    }
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, "Successfully Deleted 1 Messages.");
    EXPECT_EQ(SmsDbFixture(dbPath).scalar("select count(*) from message"), 1);
    EXPECT_TRUE(QFile::exists(files + "s.jpg"));
    EXPECT_FALSE(QFile::exists(files + "own.jpg"));
}
