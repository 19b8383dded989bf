// A message merge into a backup is written against the backup as the cache read it: a
// stored sms.db or log replaced or added since refuses it, a log a later backup dropped
// stays out of the cache, a stored journal is emptied beside the new sms.db, and another
// run's cache over the same folder leaves its working copy alone.
#include "device/workers/IOS6RestoreMessagesThread.h"

#include "core/files/DataFolder.h"
#include "core/files/TemporaryName.h"
#include "core/records/MsgChat.h"
#include "core/records/MsgData.h"
#include "device/backup2/DeviceFolder.h"
#include "core/records/MsgMessage.h"
#include "stores/IOS6MessageDb.h"
#include "tests/itunes/BackupFixture.h"
#include "tests/itunes/workers/MergeInChild.h"
#include "tests/itunes/workers/WorkerRun.h"
#include "tests/support/SmsDbFixture.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <memory>
#include <tuple>

using testfixture::SmsDbFixture;
using testfixture::SmsDbLayout;

namespace {

const QString kSmsDb = "Library/SMS/sms.db";

// The log the backup stores beside its sms.db: none, a write-ahead log, or the hot
// rollback journal of a change cut off midway.
enum class Log { None, Wal, Journal };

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

    // The backup holds `log` beside its sms.db too (see writeSmsDb).
    CachedBackup(const QString& name, const QTemporaryDir& temp, Log log = Log::None)
        : name(name), path(fixture::copyOf(name, temp)), backup(path), cache(temp.filePath("cache"))
    {
        QList<MergeItem> stored{MergeItem("HomeDomain", writeSmsDb(temp.filePath("device.db"), 3, log), kSmsDb, true, true)};
        if (log != Log::None) {
            const QString suffix = log == Log::Wal ? "-wal" : "-journal";
            stored.append(MergeItem("HomeDomain", temp.filePath("device.db") + suffix, kSmsDb + suffix, true, true));
        }
        fixture::openUnlocked(backup, name);
        EXPECT_EQ(runMerge(backup, stored), 1);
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

    QString storedSmsDb(const QString& suffix = QString()) const
    {
        return MBDBParser::getBKFilePath(QDir(path), MBDBParser::getFileHashName("HomeDomain", kSmsDb + suffix), false);
    }

    // An sms.db at `path` with `count` messages. With Log::Wal, one more message lies in
    // its write-ahead log beside it; with Log::Journal, the file holds part of a change
    // that its journal beside it undoes, back to the `count` messages.
    static QString writeSmsDb(const QString& path, int count, Log log)
    {
        SmsDbFixture db(path, SmsDbLayout::device());
        const long long h = db.addHandle("+15550001");
        const long long c = db.addChat("+15550001", {h});
        for (int i = 1; i <= count; ++i)
            db.addMessage(c, h, QString("message %1").arg(i), 1000 + i);
        if (log != Log::None) {
            const QString suffix = log == Log::Wal ? "-wal" : "-journal";
            if (log == Log::Wal) {
                db.exec("PRAGMA journal_mode=WAL");
                db.exec("PRAGMA wal_autocheckpoint=0");
                db.addMessage(c, h, "only in the log", 1000 + count + 1);
            } else {  // a change so large that it spills into the file before it commits
                db.exec("PRAGMA cache_size=2");
                db.exec("BEGIN");
                db.exec("update message set text = 'undone'");
                db.exec("create table junk (x)");
                db.exec("insert into junk with recursive n(i) as (select 1 union all select i + 1 from n where i < 300) "
                        "select randomblob(3000) from n");
            }
            // Copied while the connection is open, as a phone's live files are.
            QFile::remove(path + ".live");
            QFile::remove(path + ".live" + suffix);
            EXPECT_TRUE(QFile::copy(path, path + ".live") && QFile::copy(path + suffix, path + ".live" + suffix));
            if (log == Log::Journal)
                db.exec("ROLLBACK");
            db.close();
            QFile::remove(path);
            EXPECT_TRUE(QFile::rename(path + ".live", path) && QFile::rename(path + ".live" + suffix, path + suffix));
        }
        db.close();
        return path;
    }

    // The message merge of `chosen` over the cached copy: the items to write back.
    QList<MergeItem> mergeMessages()
    {
        target.reset(new IOS6MessageDb(cache, country, false));
        merge.reset(new IOS6RestoreMessagesThread(country, chosen, target.get(), form, nullptr));
        EXPECT_EQ(runWorker(*merge, form), 1);
        return merge->items;
    }

    // The texts of the backup's messages, as a fresh cache of it and the message store read them.
    QStringList textsStored(const QTemporaryDir& temp)
    {
        BackupManifest again(path);
        fixture::openUnlocked(again, name);
        again.parseInfo();
        const QDir copies(temp.filePath("again"));
        EXPECT_EQ(runCache(again, copies), 1);
        MsgData data;
        try {
            IOS6MessageDb(copies, country, false).messages(data, 0);
        } catch (const std::exception& e) {
            return {QString::fromUtf8(e.what())};
        }
        QStringList texts;
        for (const _MsgMessage* m : data.messages())
            texts << m->text;
        texts.sort();
        return texts;
    }
    long long messagesStored(const QTemporaryDir& temp) { return textsStored(temp).size(); }

    // The merge of `items` is refused in words, and the backup stays byte for byte as it was.
    void expectRefused(const QList<MergeItem>& items)
    {
        const QMap<QString, QByteArray> before = fixture::folderState(path);
        MessageBoxRecorder boxes;
        EXPECT_EQ(runMerge(backup, items), 0);
        EXPECT_TRUE(boxes.boxes.value(0).text.contains("changed since it was opened")) << boxes.boxes.value(0).text.toStdString();
        EXPECT_EQ(fixture::folderState(path), before);
    }
};

// Another writer stores `bytes` as the stored file `stored`: written beside it, renamed over it.
void storeOver(const QString& stored, const QByteArray& bytes)
{
    const QString written = fixture::writeFile(stored + ".new", bytes);
    EXPECT_EQ(::rename(QFile::encodeName(written).constData(), QFile::encodeName(stored).constData()), 0);
}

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
        ASSERT_EQ(items.size(), 4);

        storeOver(b.storedSmsDb(), "a newer sms.db of another writer");
        b.expectRefused(items);
        EXPECT_EQ(fixture::readAll(b.storedSmsDb()), "a newer sms.db of another writer");
    }
}

// SQLite files grow by whole pages, so another writer's newer sms.db often has just the
// size of the one the cache read: stored after that read, it refuses the merge in words,
// and its messages stand.
TEST(MergeOpenedState, ANewerSmsDbOfTheSameSizeRefusesTheMerge)
{
    for (const QString name : {"b-plain-db", "d-ios10"}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir temp;
        CachedBackup b(name, temp);
        const QList<MergeItem> items = b.mergeMessages();
        ASSERT_EQ(items.size(), 4);

        const qint64 size = QFileInfo(b.storedSmsDb()).size();
        const QString newer = CachedBackup::writeSmsDb(temp.filePath("newer.db"), 3, Log::None);
        SmsDbFixture(newer).exec("update message set text = 'newer ' || text");
        BackupManifest other(b.path);
        fixture::openUnlocked(other, name);
        ASSERT_EQ(runMerge(other, {MergeItem("HomeDomain", newer, kSmsDb, true, true)}), 1);
        ASSERT_EQ(QFileInfo(b.storedSmsDb()).size(), size);

        b.expectRefused(items);
        EXPECT_EQ(b.textsStored(temp), QStringList({"newer message 1", "newer message 2", "newer message 3"}));
    }
}

// Another writer renames a file of the same size over the stored sms.db while the cache
// copies it: the cache records no size and digest that either file matches, so the
// merge built from that copy is refused in words and the other writer's file stands.
TEST(MergeOpenedState, ASmsDbStoredWhileTheCacheCopiedItRefusesTheMerge)
{
    for (const QString name : {"b-plain-db", "d-ios10"}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir temp;
        CachedBackup b(name, temp);
        b.cache = QDir(temp.filePath("copied"));  // a cache run that copies every file
        const QString smsDb = b.storedSmsDb();
        QByteArray newer;
        detail::setCacheCopiedStepForTest([&](const QString& stored) {
            if (QFileInfo(stored).fileName() != QFileInfo(smsDb).fileName() || !newer.isEmpty())
                return;
            newer = fixture::readAll(stored);
            newer[newer.size() / 2] = char(newer.at(newer.size() / 2) ^ 1);
            storeOver(stored, newer);
        });
        const int cached = runCache(b.backup, b.cache);
        detail::setCacheCopiedStepForTest({});
        ASSERT_EQ(cached, 1);
        ASSERT_FALSE(newer.isEmpty());
        const QList<MergeItem> items = b.mergeMessages();
        ASSERT_EQ(items.size(), 4);

        b.expectRefused(items);
        EXPECT_EQ(fixture::readAll(smsDb), newer);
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
    ASSERT_EQ(items.size(), 4);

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
    EXPECT_FALSE(QFileInfo::exists(b.storedSmsDb("-journal"))) << "a journal where the backup held none";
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
// phone backup receiving into the folder holds it, so that a merge beside it is refused
// in words and the file being received stays whole.
TEST(MergeOpenedState, AMergeSweepsWhatDeadRunsLeftButNotAFileBeingReceived)
{
    QTemporaryDir temp;
    CachedBackup b("b-plain-db", temp);
    const QString leftOver = fixture::writeFile(b.path + "/" + QFile::decodeName(g_newTemporaryName()), "cut off");
    const auto merge = [&] {
        return runMerge(b.backup, {MergeItem("MediaDomain", fixture::writeFile(temp.filePath("a"), "attachment"),
                                             "Library/SMS/Attachments/aa/01/a.jpg", false, false)});
    };
    {
        DeviceFolder device;
        device.openThrow(QDir(temp.path()), "b-plain-db", false);
        DeviceFolder::Upload receiving;
        QString error;
        ASSERT_EQ(device.openToWrite("Status.plist", receiving, error), 0) << error.toStdString();
        receiving.write("received whole");
        MessageBoxRecorder boxes;
        EXPECT_EQ(merge(), 0);
        EXPECT_TRUE(boxes.boxes.value(0).text.contains("is being changed by another window or copy"))
            << boxes.boxes.value(0).text.toStdString();
        EXPECT_EQ(receiving.finish(error), 0) << error.toStdString();
        EXPECT_TRUE(QFileInfo::exists(leftOver));
    }
    EXPECT_EQ(merge(), 1);
    EXPECT_FALSE(QFileInfo::exists(leftOver));
    EXPECT_EQ(fixture::readAll(b.path + "/Status.plist"), "received whole");
}

// Another writer stores a newer sms.db-wal or sms.db-journal over the unchanged sms.db
// after the cache read both, or adds one where the cache found none: the merge, whose
// sms.db was built without that log, is refused in words and the log stands as that
// writer left it.
TEST(MergeOpenedState, ANewerOrNewLogOfTheStoredSmsDbRefusesTheMerge)
{
    for (const Log log : {Log::Wal, Log::Journal}) {
        const QString suffix = log == Log::Wal ? "-wal" : "-journal";
        for (const bool cachedWithLog : {true, false}) {
            for (const QString name : {"b-plain-db", "d-ios10"}) {
                SCOPED_TRACE(name.toStdString() + (cachedWithLog ? " newer " : " new ") + suffix.toStdString());
                QTemporaryDir temp;
                CachedBackup b(name, temp, cachedWithLog ? log : Log::None);
                const QList<MergeItem> items = b.mergeMessages();
                ASSERT_EQ(items.size(), 4);

                if (cachedWithLog) {
                    storeOver(b.storedSmsDb(suffix), "a newer log of another writer");
                } else {
                    BackupManifest other(b.path);
                    fixture::openUnlocked(other, name);
                    ASSERT_EQ(runMerge(other, {MergeItem("HomeDomain", fixture::writeFile(temp.filePath("log"), "a new log"),
                                                         kSmsDb + suffix, true, true)}),
                              1);
                }
                b.expectRefused(items);
                if (cachedWithLog) {
                    EXPECT_EQ(fixture::readAll(b.storedSmsDb(suffix)), "a newer log of another writer");
                }
            }
        }
    }
}

// A backup of a phone cut off in the middle of a change stores the hot journal of its
// sms.db, which the cache plays back. The merge leaves an empty journal beside the new
// sms.db: the program's next read, and SQLite elsewhere, find the merged messages, with
// no old page played over them.
TEST(MergeOpenedState, AStoredHotJournalIsEmptiedBesideTheMergedSmsDb)
{
    for (const QString name : {"b-plain-db", "d-ios10"}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir temp;
        CachedBackup b(name, temp, Log::Journal);
        ASSERT_GT(QFileInfo(SmsDbFixture::smsDbPath(b.cache) + "-journal").size(), 512);
        const QList<MergeItem> items = b.mergeMessages();
        ASSERT_EQ(items.size(), 4);
        ASSERT_EQ(runMerge(b.backup, items), 1);

        const QStringList merged{"chosen message", "message 1", "message 2", "message 3"};
        EXPECT_EQ(b.textsStored(temp), merged);
        if (b.backup.info.IsEncrypted) {
            const QJsonObject read = readIndependently(b.backup, fixture::expected(name).value("password").toString());
            EXPECT_EQ(read.value("HomeDomain-" + kSmsDb + "-journal").toObject().value("size").toInt(-1), 0);
            EXPECT_EQ(read.value("HomeDomain-" + kSmsDb).toObject().value("sha1").toString(),
                      QString(QCryptographicHash::hash(fixture::readAll(b.merge->copyPath), QCryptographicHash::Sha1).toHex()));
            continue;
        }
        // SQLite on its own, over copies of the stored files named as a database and its journal.
        const QString copy = temp.filePath("read/sms.db");
        ASSERT_TRUE(QDir().mkpath(temp.filePath("read")));
        ASSERT_TRUE(QFile::copy(b.storedSmsDb(), copy) && QFile::copy(b.storedSmsDb("-journal"), copy + "-journal"));
        QProcess python;
        python.start("python3", {"-c", "import sqlite3, sys; print('|'.join(sorted(t for (t,) in "
                                       "sqlite3.connect(sys.argv[1]).execute('select text from message'))))",
                                 copy});
        ASSERT_TRUE(python.waitForFinished(60000)) << python.errorString().toStdString();
        EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), merged.join('|'))
            << python.readAllStandardError().toStdString();
    }
}

// A later backup holds a new sms.db and no longer its log: the next cache run leaves no
// log of the old file in the cache, so the cache reads the new sms.db alone, and the
// merge built from it succeeds.
TEST(MergeOpenedState, ALogALaterBackupDroppedLeavesTheCacheAndTheMergeAlone)
{
    for (const QString name : {"b-plain-db", "d-ios10"}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir temp;
        CachedBackup b(name, temp, Log::Wal);
        const QString mirrorLog = SmsDbFixture::smsDbPath(b.cache) + "-wal";
        ASSERT_GT(QFileInfo(mirrorLog).size(), 0);

        // The later backup: two other messages, and its log removed from the index and the folder.
        ASSERT_EQ(runMerge(b.backup, {MergeItem("HomeDomain", CachedBackup::writeSmsDb(temp.filePath("later.db"), 2, Log::None), kSmsDb, true, true)},
                           {MergeItem("HomeDomain", QString(), kSmsDb + "-wal", true, true)}),
                  1);
        ASSERT_TRUE(QFile::remove(b.storedSmsDb("-wal")));

        BackupManifest again(b.path);
        fixture::openUnlocked(again, name);
        again.parseInfo();
        ASSERT_EQ(runCache(again, b.cache), 1);
        EXPECT_EQ(QFileInfo(mirrorLog).size(), 0);
        EXPECT_EQ(SmsDbFixture(SmsDbFixture::smsDbPath(b.cache)).scalar("select count(*) from message"), 2);

        const QList<MergeItem> items = b.mergeMessages();
        ASSERT_EQ(items.size(), 4);
        EXPECT_EQ(runMerge(again, items), 1);
        EXPECT_EQ(b.messagesStored(temp), 3);
    }
}
