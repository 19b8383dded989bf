#include "core/country/CountryInfo.h"
#include "core/files/DataFolder.h"
#include "core/records/MsgData.h"
#include "localdb/UpdateLocalDbThread.h"
#include "stores/IOS6MessageDb.h"
#include "tests/localdb/WorkerRun.h"
#include "tests/support/Ios5SmsDbFixture.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/support/SmsDbFixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using testfixture::Ios5SmsDbFixture;
using testfixture::SmsDbFixture;
using testfixture::SmsDbLayout;

namespace {

// Runs the conversion under its form; true when it ended successfully.
bool runConversion()
{
    ProgressForm form(QString(), nullptr);
    form.setCancelable(false);
    UpdateLocalDbThread worker(form);
    return runUnderForm(form, worker) == QDialog::Accepted && !form.rejected;
}

// Makes `path` with its folders, a file holding `bytes`.
void makeFile(const QString& path, const QByteArray& bytes = QByteArray())
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
}

// Messages and existing attachment files of a local database.
QPair<int, int> contents(const QDir& folder)
{
    MsgData data;
    IOS6MessageDb(folder, _CountryInfo(), false).messages(data, 0);
    int files = 0;
    for (const _MsgAttachment* atta : data.p()->attachments)
        files += QFileInfo(atta->localPath).isFile() ? 1 : 0;
    return {data.p()->messages.size(), files};
}

// An iOS 5-layout file with an MMS picture in its parts.
void makeIos5(const QString& path)
{
    Ios5SmsDbFixture f(path);
    const long long group = f.addGroup(1);
    f.addMember(group, "(919) 802-7080", "us");
    f.addSms(group, "", "hello", 1357000000, 2);
    f.addSms(group, "", "Look", 1357000100, 3, {{"ROWID", 77}});
    f.addPiece(77, 1, "image/jpeg", "IMG_1.jpg", QByteArray("\xff\xd8\xff\xe0 picture", 13));
}

struct Home {
    QTemporaryDir dir;
    Home()
    {
        qputenv("HOME", dir.path().toUtf8());
        detail::resetDataSaveDirForTest();
    }
};

TEST(UpdateLocalDbThreadTest, ConvertsMessageDatabasesAndReportsOtherFilesOnce)
{
    Home home;
    const QDir locals = g_localDbDir();

    // An iOS 6-layout file with an attachment kept in its folder's tree.
    const QDir six(locals.filePath("six"));
    const QString sixFile = six.filePath("mms.db");
    {
        SmsDbFixture f(sixFile, SmsDbLayout::device());
        const long long h = f.addHandle("+15550001");
        const long long chat = f.addChat("+15550001", {h});
        f.addMessage(chat, h, "first", 500000000);
        const long long m = f.addMessage(chat, h, "second", 500000100);
        f.addAttachment(m, "~/Library/SMS/Attachments/ab/01/IMG_1.JPG");
    }
    makeFile(six.filePath("file-relay/var/mobile/Library/SMS/Attachments/ab/01/IMG_1.JPG"));
    // An iOS 5-layout file under "data".
    const QString fiveFile = g_dataSaveDir().filePath("data/five/mms.db");
    makeIos5(fiveFile);
    // A file of another kind.
    const QString junkFile = locals.filePath("junk/mms.db");
    makeFile(junkFile, QByteArray(4096, 'j'));
    const QByteArray sixHash = SmsDbFixture::fileHash(sixFile), fiveHash = SmsDbFixture::fileHash(fiveFile),
                     junkHash = SmsDbFixture::fileHash(junkFile);

    MessageBoxRecorder boxes;
    EXPECT_FALSE(runConversion());
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.boxes.first().text.contains(QFileInfo(junkFile).absolutePath()));

    EXPECT_EQ(contents(six), qMakePair(2, 1));
    EXPECT_EQ(SmsDbFixture::fileHash(sixFile + "-bak"), sixHash);
    EXPECT_EQ(contents(QDir(locals.filePath("five"))), qMakePair(2, 1));
    EXPECT_EQ(SmsDbFixture::fileHash(fiveFile + "-bak"), fiveHash);
    EXPECT_EQ(SmsDbFixture::fileHash(junkFile), junkHash);
    EXPECT_FALSE(QFile::exists(SmsDbFixture::smsDbPath(QDir(locals.filePath("junk")))));

    // The next start finds nothing to do and shows nothing.
    EXPECT_TRUE(UpdateLocalDbThread::pendingFolders().isEmpty());
}

TEST(UpdateLocalDbThreadTest, AFailedConversionLeavesEveryFileAsItWas)
{
    Home home;
    const QDir folder(g_localDbDir().filePath("bad"));
    const QString oldFile = folder.filePath("mms.db");
    makeIos5(oldFile);
    const QByteArray hash = SmsDbFixture::fileHash(oldFile);
    // A file where the attachments' folder belongs: the picture cannot be copied.
    makeFile(folder.filePath("file-relay/var/mobile/Library/SMS/Attachments"));

    MessageBoxRecorder boxes;
    EXPECT_FALSE(runConversion());
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.boxes.first().text.contains("Can not copy the attachment")) << boxes.boxes.first().text.toStdString();
    EXPECT_EQ(SmsDbFixture::fileHash(oldFile), hash);
    EXPECT_FALSE(QFile::exists(oldFile + "-bak"));
    EXPECT_FALSE(QFile::exists(SmsDbFixture::smsDbPath(folder)));
    EXPECT_EQ(UpdateLocalDbThread::pendingFolders(), QStringList({folder.absolutePath()}));
}

// An old file whose last message is still in its write-ahead log (a program stopped
// before the log was copied into the file): the message is converted too.
TEST(UpdateLocalDbThreadTest, AMessageStillInTheLogOfAnOldFileIsConverted)
{
    Home home;
    const QDir folder(g_localDbDir().filePath("logged"));
    const QString oldFile = folder.filePath("mms.db");
    QTemporaryDir staging;
    {
        SmsDbFixture f(staging.filePath("mms.db"), SmsDbLayout::device());
        const long long h = f.addHandle("+15550001");
        const long long chat = f.addChat("+15550001", {h});
        f.addMessage(chat, h, "first", 500000000);
        f.exec("PRAGMA journal_mode=WAL");
        f.exec("PRAGMA wal_autocheckpoint=0");
        f.addMessage(chat, h, "in the log", 500000100);
        makeFile(oldFile);
        for (const char* suffix : {"", "-wal"}) {
            QFile::remove(oldFile + suffix);
            ASSERT_TRUE(QFile::copy(f.path() + suffix, oldFile + suffix));
        }
        ASSERT_GT(QFileInfo(oldFile + "-wal").size(), 0);
    }
    MessageBoxRecorder boxes;
    EXPECT_TRUE(runConversion());
    EXPECT_EQ(contents(folder), qMakePair(2, 0));
}

}  // namespace
