// A message merge into a backup is written against the backup as the cache read it: a
// stored sms.db replaced since refuses it, and another run's cache over the same folder
// leaves its working copy alone.
#include "device/workers/IOS6RestoreMessagesThread.h"

#include "core/files/DataFolder.h"
#include "core/files/TemporaryName.h"
#include "core/records/MsgChat.h"
#include "device/backup2/DeviceFolder.h"
#include "core/records/MsgMessage.h"
#include "stores/IOS6MessageDb.h"
#include "tests/itunes/BackupFixture.h"
#include "tests/itunes/workers/WorkerRun.h"
#include "tests/support/SmsDbFixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>
#include <tuple>

using testfixture::SmsDbFixture;
using testfixture::SmsDbLayout;

namespace {

const QString kSmsDb = "Library/SMS/sms.db";

// A copy of fixture `name` whose sms.db holds three messages, opened and cached into
// `cache`, and a chosen message for it.
struct CachedBackup {
    QString name;
    QString path;
    BackupManifest backup;
    QDir cache;
    _MsgChat chat;
    _MsgMessage message;
    QList<_MsgMessage*> chosen{&message};
    _CountryInfo country;
    ProgressForm form{QString()};
    std::unique_ptr<IOS6MessageDb> target;
    std::unique_ptr<IOS6RestoreMessagesThread> merge;

    CachedBackup(const QString& name, const QTemporaryDir& temp)
        : name(name), path(fixture::copyOf(name, temp)), backup(path), cache(temp.filePath("cache"))
    {
        SmsDbFixture db(temp.filePath("device.db"), SmsDbLayout::device());
        const long long h = db.addHandle("+15550001");
        const long long c = db.addChat("+15550001", {h});
        for (int i = 1; i <= 3; ++i)
            db.addMessage(c, h, QString("message %1").arg(i), 1000 + i);
        db.close();
        fixture::openUnlocked(backup, name);
        EXPECT_EQ(runMerge(backup, {MergeItem("HomeDomain", temp.filePath("device.db"), kSmsDb, true, true)}), 1);
        backup.parseInfo();
        EXPECT_EQ(runCache(backup, cache), 1);
        chat.guid = "SMS;-;+15550001";
        chat.rowid = 1;
        message.guid = "chosen";
        message.text = "chosen message";
        message.chat = &chat;
        message.date = 1010;
    }
    ~CachedBackup()
    {
        if (merge)
            IOS6RestoreMessagesThread::removeCopy(merge->copyPath);
    }

    QString storedSmsDb() const
    {
        return MBDBParser::getBKFilePath(QDir(path), MBDBParser::getFileHashName("HomeDomain", kSmsDb), false);
    }

    // The message merge of `chosen` over the cached copy: the items to write back.
    QList<MergeItem> mergeMessages()
    {
        target.reset(new IOS6MessageDb(cache, country, false));
        merge.reset(new IOS6RestoreMessagesThread(country, chosen, target.get(), form, nullptr));
        EXPECT_EQ(runWorker(*merge, form), 1);
        return merge->items;
    }

    // The messages of the backup's sms.db, as a fresh cache of it reads them.
    long long messagesStored(const QTemporaryDir& temp)
    {
        BackupManifest again(path);
        fixture::openUnlocked(again, name);
        again.parseInfo();
        EXPECT_EQ(runCache(again, QDir(temp.filePath("again"))), 1);
        return SmsDbFixture(SmsDbFixture::smsDbPath(QDir(temp.filePath("again")))).scalar("select count(*) from message");
    }
};

}  // namespace

// Another writer renames a new sms.db in after the cache read it: the merge is refused
// in words, and the backup stays byte for byte as that writer left it.
TEST(MergeOpenedState, AStoredSmsDbReplacedSinceTheCacheReadItRefusesTheMerge)
{
    for (const QString name : {"b-plain-db", "d-ios10"}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir temp;
        CachedBackup b(name, temp);
        const QList<MergeItem> items = b.mergeMessages();
        ASSERT_EQ(items.size(), 3);

        const QString newer = fixture::writeFile(b.storedSmsDb() + ".new", "a newer sms.db of another writer");
        ASSERT_TRUE(::rename(QFile::encodeName(newer).constData(), QFile::encodeName(b.storedSmsDb()).constData()) == 0);
        const QMap<QString, QByteArray> before = fixture::folderState(b.path);
        MessageBoxRecorder boxes;
        EXPECT_EQ(runMerge(b.backup, items), 0);
        EXPECT_TRUE(boxes.boxes.value(0).text.contains("changed since it was opened")) << boxes.boxes.value(0).text.toStdString();
        EXPECT_EQ(fixture::folderState(b.path), before);
        EXPECT_EQ(fixture::readAll(b.storedSmsDb()), "a newer sms.db of another writer");
    }
}

// While the merge holds its working copy, a second run in another process caches the
// same backup into the same folder (its sweep of cut-off copies included): the merge
// still writes its copy, and the backup holds the chosen message.
TEST(MergeOpenedState, AnotherProcessCachingTheSameBackupLeavesTheWorkingCopy)
{
    QTemporaryDir temp;
    CachedBackup b("b-plain-db", temp);
    const QList<MergeItem> items = b.mergeMessages();
    ASSERT_EQ(items.size(), 3);

    const pid_t child = fork();
    if (child == 0) {
        BackupManifest second(b.path);
        second.readManifestInfo();
        second.parseInfo();
        _exit(runCache(second, b.cache) == 1 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(QFileInfo::exists(b.merge->copyPath));

    EXPECT_EQ(runMerge(b.backup, items), 1);
    EXPECT_EQ(b.messagesStored(temp), 4);
}

// A copy into the cache is held from its making: another process's sweep of the cache
// folder, while the copy is half written, leaves it to finish.
TEST(MergeOpenedState, ACacheCopyBeingWrittenOutlivesAnotherProcessSweep)
{
    QTemporaryDir temp;
    CachedBackup b("d-ios10", temp);
    const QString folder = temp.filePath("copies");
    int swept = -1;
    std::tuple<QString, int*> context{folder, &swept};
    b.backup.copyFile(fixture::nodeAt(b.backup.root, kSmsDb), folder + "/sms.db", &context,
                      [](long long, long long, void* context) {
                          auto& [folder, swept] = *static_cast<std::tuple<QString, int*>*>(context);
                          if (*swept >= 0)
                              return;
                          const pid_t child = fork();
                          if (child == 0)
                              _exit(g_delTemporaries(folder) ? 0 : 1);
                          waitpid(child, swept, 0);
                      });
    EXPECT_EQ(swept, 0);
    EXPECT_EQ(SmsDbFixture(folder + "/sms.db").scalar("select count(*) from message"), 3);
}

// A merge settles the backup folder first, sweeping what runs that died left there; a
// file a phone backup is still receiving into the folder is held, and stays whole.
TEST(MergeOpenedState, AMergeSweepsWhatDeadRunsLeftButNotAFileBeingReceived)
{
    QTemporaryDir temp;
    CachedBackup b("b-plain-db", temp);
    const QString leftOver = fixture::writeFile(b.path + "/" + QFile::decodeName(g_newTemporaryName()), "cut off");
    DeviceFolder device;
    device.openThrow(QDir(temp.path()), "b-plain-db", false);
    DeviceFolder::Upload receiving;
    QString error;
    ASSERT_EQ(device.openToWrite("Status.plist", receiving, error), 0) << error.toStdString();
    receiving.write("received whole");

    EXPECT_EQ(runMerge(b.backup, {MergeItem("MediaDomain", fixture::writeFile(temp.filePath("a"), "attachment"),
                                            "Library/SMS/Attachments/aa/01/a.jpg", false, false)}),
              1);
    EXPECT_FALSE(QFileInfo::exists(leftOver));
    EXPECT_EQ(receiving.finish(error), 0) << error.toStdString();
    EXPECT_EQ(fixture::readAll(b.path + "/Status.plist"), "received whole");
}
