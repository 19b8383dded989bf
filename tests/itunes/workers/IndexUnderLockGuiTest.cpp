// Merges into a backup that another process changed after it was opened here, and on a
// file system that takes no flock(2): each writes the index as the backup is once the
// folder is locked, or is refused in words.
#include "BackupFixture.h"
#include "MergeInChild.h"
#include "WorkerRun.h"

#include "core/files/BackupFolderLock.h"
#include "core/files/DataFolder.h"
#include "core/files/FileHold.h"
#include "itunes/StoredFileSwap.h"

#include <QDirIterator>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using fixture::readAll;
using fixture::writeFile;

namespace {

const QString kSms = "Library/SMS/sms.db";
const QString kTheirs = "Library/SMS/Attachments/ef/01/n.jpg";
const QString kMine = "Library/SMS/Attachments/ef/02/m.jpg";
const QByteArray kTheirSms = "first merge's sms.db";

bool succeeded(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// flock(2) fails on the backup folder and on every working file, as on some network shares.
struct NoFlock {
    NoFlock()
    {
        detail::failFolderFlockForTest(EOPNOTSUPP);
        detail::failFileFlockForTest(EOPNOTSUPP);
    }
    ~NoFlock()
    {
        detail::failFolderFlockForTest(0);
        detail::failFileFlockForTest(0);
    }
};

// The hidden files beside a backup's index: the program's leftovers among them.
QStringList hiddenIn(const QString& folder)
{
    return QDir(folder).entryList({".*"}, QDir::Files | QDir::Hidden, QDir::Name);
}

}  // namespace

// A backup opened and unlocked here, merged into by another process, then merged into
// here: the index written here is the one the other process left plus this merge's file,
// so every file of both merges reads back to its bytes, here and to an independent reader.
TEST(IndexUnderLockGuiTest, AMergeKeepsWhatAnotherProcessStoredAfterTheBackupWasOpened)
{
    MessageBoxRecorder boxes;
    for (const QString name : {"b-plain-db", "d-ios10"}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir temp;
        const QString folder = fixture::copyOf(name, temp);
        BackupManifest backup(folder);
        fixture::openUnlocked(backup, name);
        backup.parseInfo();

        ASSERT_TRUE(succeeded(waitFor(startMergeInChild(name, folder, temp, [](int) {}))));
        EXPECT_EQ(runMerge(backup, {MergeItem("MediaDomain", writeFile(temp.filePath("m"), "mine"), kMine, false, false)}), 1);

        BackupManifest reopened(folder);
        fixture::openUnlocked(reopened, name);
        const struct {
            const char* domain;
            QString path;
            QByteArray bytes;
        } stored[] = {{"HomeDomain", kSms, kTheirSms}, {"MediaDomain", kTheirs, QByteArray(5000, 'n')}, {"MediaDomain", kMine, "mine"}};
        for (BackupManifest* reader : {&backup, &reopened}) {
            for (const auto& s : stored)
                EXPECT_EQ(copiedOut(*reader, s.domain, s.path, temp.filePath("out")), s.bytes) << s.path.toStdString();
        }
        if (!backup.info.IsEncrypted)
            continue;
        const QJsonObject read = readIndependently(backup, fixture::expected(name).value("password").toString());
        for (const auto& s : stored)
            EXPECT_EQ(read.value(QStringLiteral("%1-%2").arg(s.domain, s.path)).toObject().value("sha1").toString(),
                      QString(QCryptographicHash::hash(s.bytes, QCryptographicHash::Sha1).toHex()))
                << s.path.toStdString();
    }
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

// A backup opened here and merged into by another process after its tree was read, or
// opened while another process's merge holds it: its cache run says that it changed (or
// is being changed), in words that name no file of the cache, and writes nothing; opened
// again, the backup caches what it holds now. Its index written anew while the cache
// copies: the run says so too, and keeps nothing of what it copied.
TEST(IndexUnderLockGuiTest, ACacheRunAfterOrDuringAnotherProcesssMergeSaysTheBackupChanged)
{
    MessageBoxRecorder boxes;
    const auto saysChanged = [&](const QString& words) {
        ASSERT_FALSE(boxes.boxes.isEmpty());
        const QString text = boxes.boxes.last().text;
        EXPECT_TRUE(text.contains(words)) << text.toStdString();
        EXPECT_FALSE(text.contains("damaged") || text.contains("itunes_cache") || text.contains("decrypt")) << text.toStdString();
    };
    for (const QString name : {"b-plain-db", "d-ios10"}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir temp;
        const QString folder = fixture::copyOf(name, temp);
        const QDir cache(temp.filePath("cache"));
        BackupManifest backup(folder);
        fixture::openUnlocked(backup, name);
        backup.parseInfo();
        ASSERT_EQ(runCache(backup, cache), 1);
        EXPECT_EQ(hiddenIn(folder), QStringList());  // a read writes nothing into the backup, no lock file either
        const QByteArray cachedBefore = readAll(cache.filePath("file-relay/var/mobile/Library/SMS/sms.db"));

        ASSERT_TRUE(succeeded(waitFor(startMergeInChild(name, folder, temp, [](int) {}))));
        EXPECT_EQ(runCache(backup, cache), 0);
        saysChanged(folder + " changed since it was opened: its index Manifest.db is no longer the one that was read "
                             "then. Open the backup again");
        EXPECT_EQ(readAll(cache.filePath("file-relay/var/mobile/Library/SMS/sms.db")), cachedBefore);  // nothing written

        // Opened again while another process's merge holds the backup with its new sms.db
        // in place and the index not yet written.
        EXPECT_TRUE(whileMergeHeld(name, folder, temp, 3, [&] {
            BackupManifest during(folder);
            fixture::openUnlocked(during, name);
            during.parseInfo();
            EXPECT_EQ(runCache(during, cache), 0);
            saysChanged(BackupFolderLock::busyText(QDir(folder)));
            const NoFlock none;  // here only the lock file tells
            EXPECT_EQ(runCache(during, cache), 0);
            saysChanged(BackupFolderLock::busyText(QDir(folder)));
        }));
        BackupManifest reopened(folder);
        fixture::openUnlocked(reopened, name);
        reopened.parseInfo();
        ASSERT_EQ(runCache(reopened, cache), 1);
        EXPECT_EQ(readAll(cache.filePath("file-relay/var/mobile/Library/SMS/sms.db")), kTheirSms);
        EXPECT_NE(cachedBefore, kTheirSms);

        const QString index = folder + "/Manifest.db";
        int copied = 0;
        detail::setCacheCopiedStepForTest([&](const QString&) {
            if (copied++ == 0) {
                EXPECT_TRUE(QFile::copy(index, index + ".new"));
                EXPECT_EQ(::rename(QFile::encodeName(index + ".new").constData(), QFile::encodeName(index).constData()), 0);
            }
        });
        const QDir fresh(temp.filePath("fresh"));
        EXPECT_EQ(runCache(reopened, fresh), 0);
        detail::setCacheCopiedStepForTest({});
        EXPECT_GT(copied, 0);
        saysChanged(folder + " changed since it was opened");
        EXPECT_EQ(fresh.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
}

// While a merge into an encrypted backup runs in another process, a second window opens
// and unlocks the same backup and closes it again, and another copy of the program starts
// (its sweep of decrypted copies): the merge still succeeds with all of its files.
TEST(IndexUnderLockGuiTest, ASecondWindowOnTheSameEncryptedBackupLeavesAMergeWhole)
{
    MessageBoxRecorder boxes;
    QTemporaryDir temp;
    const QString folder = fixture::copyOf("d-ios10", temp);
    EXPECT_TRUE(whileMergeHeld("d-ios10", folder, temp, 1, [&] {  // all staged, the index not yet written
        {
            BackupManifest second(folder);
            fixture::openUnlocked(second, "d-ios10");
            second.parseInfo();
        }
        BackupManifest::removeLeftDecryptedIndexes();
    }));
    BackupManifest backup(folder);
    fixture::openUnlocked(backup, "d-ios10");
    EXPECT_EQ(copiedOut(backup, "HomeDomain", kSms, temp.filePath("o")), kTheirSms);
    EXPECT_EQ(copiedOut(backup, "MediaDomain", kTheirs, temp.filePath("o")), QByteArray(5000, 'n'));
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

// On a file system that takes no flock the merge holds the folder by its lock file: it
// succeeds, and meanwhile another copy of the program with a data folder of its own
// opens the backup without settling anything and is refused as busy; what a killed one
// left is settled on opening. Where no lock file can be had, the merge is refused in
// words that name the cause, with the backup as it was.
TEST(IndexUnderLockGuiTest, WithoutFlockAMergeHoldsTheBackupAgainstEveryCopyOrSaysWhy)
{
    MessageBoxRecorder boxes;
    const NoFlock noFlock;
    QTemporaryDir otherHome;
    for (const QString name : {"b-plain-db", "d-ios10"}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir temp;
        const QString folder = fixture::copyOf(name, temp);
        const int before = boxes.boxes.size();
        EXPECT_TRUE(whileMergeHeld(name, folder, temp, 1, [&] {
            BackupManifest second(folder);
            fixture::openUnlocked(second, name);
            second.parseInfo();
            EXPECT_EQ(runMerge(second, {MergeItem("MediaDomain", writeFile(temp.filePath("m"), "mine"), kMine, false, false)}), 0);
        }, [&] {
            qputenv("HOME", QFile::encodeName(otherHome.path()));
            detail::resetDataSaveDirForTest();
        }));
        ASSERT_EQ(boxes.boxes.size(), before + 1);
        EXPECT_TRUE(boxes.boxes.last().text.contains("being changed by another window")) << boxes.boxes.last().text.toStdString();
        BackupManifest backup(folder);
        fixture::openUnlocked(backup, name);
        EXPECT_EQ(copiedOut(backup, "HomeDomain", kSms, temp.filePath("o")), kTheirSms);
        EXPECT_EQ(copiedOut(backup, "MediaDomain", kTheirs, temp.filePath("o")), QByteArray(5000, 'n'));
        EXPECT_FALSE(MBDBParser::parse(backup).items.contains(MBDBParser::getFileHashName("MediaDomain", kMine)));

        // Killed with its sms.db in place and the old one aside: opening puts the old one back.
        const QByteArray smsBefore = copiedOut(backup, "HomeDomain", kSms, temp.filePath("o"));
        EXPECT_FALSE(succeeded(waitFor(startMergeInChild(name, folder, temp, [](int step) {
            if (step == 3)
                raise(SIGKILL);
        }))));
        ASSERT_EQ(mergeListsIn(folder).size(), 1);
        BackupManifest reopened(folder);
        fixture::openUnlocked(reopened, name);
        reopened.parseInfo();
        EXPECT_EQ(mergeListsIn(folder), QStringList());
        EXPECT_EQ(copiedOut(reopened, "HomeDomain", kSms, temp.filePath("o")), smsBefore);

        // No lock file can be had either: refused, naming the lock file and why.
        const QString lockFile = folder + "/.parvellix-lock";
        ASSERT_TRUE(QFile::remove(lockFile));
        ASSERT_TRUE(QDir().mkdir(lockFile));
        const auto state = fixture::folderState(folder);
        EXPECT_EQ(runMerge(reopened, {MergeItem("MediaDomain", writeFile(temp.filePath("m"), "mine"), kMine, false, false)}), 0);
        ASSERT_FALSE(boxes.boxes.isEmpty());
        const QString text = boxes.boxes.last().text;
        EXPECT_TRUE(text.contains("can not be locked against a second change")) << text.toStdString();
        EXPECT_TRUE(text.contains(lockFile)) << text.toStdString();
        EXPECT_EQ(fixture::folderState(folder), state);
        QDir().rmdir(lockFile);
    }
}

// Without flock, a leftover new index or list written aside, and what a merge killed while
// writing its index left, neither keep the backup from opening nor a merge from
// succeeding: they go.
TEST(IndexUnderLockGuiTest, WithoutFlockLeftoversOfAKilledMergeDoNotLockTheBackupOut)
{
    MessageBoxRecorder boxes;
    const NoFlock noFlock;
    for (const QString name : {"b-plain-db", "d-ios10"}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir temp;
        const QString folder = fixture::copyOf(name, temp);
        {  // with nothing left, opening writes nothing into the backup, not even a lock file
            BackupManifest clean(folder);
            fixture::openUnlocked(clean, name);
            clean.parseInfo();
            EXPECT_EQ(hiddenIn(folder), QStringList());
        }
        writeFile(folder + "/.Manifest-abcdef.db", "left by a merge long gone");
        EXPECT_FALSE(succeeded(waitFor(startMergeInChild(name, folder, temp, [](int step) {
            if (step == 4)  // its new index whole beside the old one
                raise(SIGKILL);
        }))));
        ASSERT_EQ(mergeListsIn(folder).size(), 1);
        // The merge's start took the leftover; its own new index is left.
        ASSERT_EQ(hiddenIn(folder).filter(QRegularExpression("^\\.Manifest-\\w{6}\\.db$")).size(), 1) << hiddenIn(folder).join(' ').toStdString();
        EXPECT_FALSE(hiddenIn(folder).contains(".Manifest-abcdef.db"));
        writeFile(folder + "/.Manifest-abcdef.db", "left again");
        writeFile(folder + "/.parvellix-swap.abcdef", "a list written aside");
        {  // where no lock can be had (as in a read-only folder) it opens and reads, settling nothing
            ASSERT_TRUE(QDir().mkdir(folder + "/.parvellix-lock.d"));
            ASSERT_TRUE(QFile::rename(folder + "/.parvellix-lock", folder + "/.parvellix-lock.d/f"));
            ASSERT_TRUE(QFile::rename(folder + "/.parvellix-lock.d", folder + "/.parvellix-lock"));
            BackupManifest readOnly(folder);
            fixture::openUnlocked(readOnly, name);
            EXPECT_NO_THROW(readOnly.parseInfo());
            EXPECT_FALSE(MBDBParser::parse(readOnly).items.isEmpty());
            EXPECT_EQ(mergeListsIn(folder).size(), 1);
            ASSERT_TRUE(QDir(folder + "/.parvellix-lock").removeRecursively());
        }

        BackupManifest backup(folder);
        fixture::openUnlocked(backup, name);
        EXPECT_NO_THROW(backup.parseInfo());
        EXPECT_EQ(hiddenIn(folder), QStringList{".parvellix-lock"});
        const QByteArray sms = copiedOut(backup, "HomeDomain", kSms, temp.filePath("o"));
        EXPECT_NE(sms, kTheirSms);

        writeFile(folder + "/.Manifest-abcdef.db", "and again");
        writeFile(folder + "/.parvellix-swap.abcdef", "and again");
        EXPECT_EQ(runMerge(backup, {MergeItem("MediaDomain", writeFile(temp.filePath("m"), "mine"), kMine, false, false)}), 1);
        EXPECT_EQ(hiddenIn(folder), QStringList{".parvellix-lock"});
        BackupManifest reopened(folder);
        fixture::openUnlocked(reopened, name);
        EXPECT_EQ(copiedOut(reopened, "MediaDomain", kMine, temp.filePath("o")), "mine");
        EXPECT_EQ(copiedOut(reopened, "HomeDomain", kSms, temp.filePath("o")), sms);
    }
    EXPECT_TRUE(boxes.boxes.isEmpty()) << (boxes.boxes.isEmpty() ? "" : boxes.boxes.first().text.toStdString());
}

// The lock file removed (a cleaning tool, a sync client) while a merge in another process
// holds the backup, on a file system without flock, and a merge here meanwhile, at each
// step of the held one: the merge here succeeds, and the held one stops at its next step
// rather than write over it, unless its index already stood; no merge that reports
// success loses a file.
TEST(IndexUnderLockGuiTest, ALockFileRemovedDuringAMergeLosesNoMergeReportedAsWritten)
{
    MessageBoxRecorder boxes;
    const NoFlock noFlock;
    for (const QString name : {"b-plain-db", "d-ios10"}) {
        int steps = 0;
        for (int step = 0;; ++step) {
            SCOPED_TRACE(QStringLiteral("%1 at step %2").arg(name).arg(step).toStdString());
            QTemporaryDir temp;
            const QString folder = fixture::copyOf(name, temp);
            int mine = -1;
            const bool theirs = whileMergeHeld(name, folder, temp, step, [&] {
                ASSERT_TRUE(QFile::remove(folder + "/.parvellix-lock"));
                BackupManifest here(folder);
                fixture::openUnlocked(here, name);
                here.parseInfo();
                mine = runMerge(here, {MergeItem("MediaDomain", writeFile(temp.filePath("m"), "mine"), kMine, false, false)});
            });
            if (mine == -1)
                break;  // the held merge ended before this step
            ++steps;
            EXPECT_EQ(mine, 1);
            BackupManifest backup(folder);
            fixture::openUnlocked(backup, name);
            backup.parseInfo();
            EXPECT_EQ(copiedOut(backup, "MediaDomain", kMine, temp.filePath("o")), "mine");
            if (theirs) {
                EXPECT_EQ(copiedOut(backup, "HomeDomain", kSms, temp.filePath("o")), kTheirSms);
                EXPECT_EQ(copiedOut(backup, "MediaDomain", kTheirs, temp.filePath("o")), QByteArray(5000, 'n'));
            }
        }
        EXPECT_GT(steps, 3) << name.toStdString();
    }
    EXPECT_TRUE(boxes.boxes.isEmpty()) << (boxes.boxes.isEmpty() ? "" : boxes.boxes.first().text.toStdString());
}

// Two users who may both write a shared backup folder: once one has made the lock file,
// the other still merges into it, with or without flock; also where the file is only its
// maker's to write (as earlier versions made it): the folder's flock serves then, and the
// file held for reading still keeps out a copy without flock.
TEST(IndexUnderLockGuiTest, ASecondUserMergesIntoAFolderWhoseLockFileTheFirstMade)
{
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody)
        GTEST_SKIP() << "becoming another user takes root and a user \"nobody\"";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    MessageBoxRecorder boxes;
    const QString name = "b-plain-db";
    QTemporaryDir temp;
    const QString folder = fixture::copyOf(name, temp);
    const QString home = temp.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    for (QDirIterator it(temp.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), QFileInfo(path).isDir() ? 0777 : 0666), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 0777), 0);
    const QString lockFile = folder + "/.parvellix-lock";
    {
        const BackupFolderLock first{QDir(folder)};
        ASSERT_TRUE(first.held()) << first.refusalText().toStdString();
    }
    ASSERT_TRUE(QFileInfo::exists(lockFile));
    const auto asNobody = [&] {
        // A process that changed its user is made undumpable, which would close its own
        // /proc/self/fd to it; one started as that user has it.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0)
            _exit(3);
        qputenv("HOME", QFile::encodeName(home));
        detail::resetDataSaveDirForTest();
    };
    // Without flock, only a lock file that this user may lock for writing serves.
    EXPECT_TRUE(succeeded(waitFor(startMergeInChild(name, folder, temp, [](int) {}, [&] {
        asNobody();
        detail::failFolderFlockForTest(EOPNOTSUPP);
    }))));

    ASSERT_EQ(::chmod(QFile::encodeName(lockFile).constData(), 0644), 0);
    EXPECT_TRUE(whileMergeHeld(name, folder, temp, 1, [&] {
        const NoFlock none;
        const BackupFolderLock here{QDir(folder)};
        EXPECT_TRUE(here.busy()) << here.refusalText().toStdString();
    }, asNobody));
    BackupManifest backup(folder);
    fixture::openUnlocked(backup, name);
    EXPECT_EQ(copiedOut(backup, "HomeDomain", kSms, temp.filePath("o")), kTheirSms);
    EXPECT_EQ(copiedOut(backup, "MediaDomain", kTheirs, temp.filePath("o")), QByteArray(5000, 'n'));
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

// A folder put under the lock file's name while a merge into an encrypted backup holds
// it with its flock, or a named pipe where the file system takes no flock: no other copy
// can have taken the backup meanwhile, so the merge, stopped at its next step, puts back
// what it changed. At each step the backup decrypts to its old messages (or, once the
// merge's index stood, to the merge's), and nothing of the merge is left.
TEST(IndexUnderLockGuiTest, AMergeStoppedByAnEntryUnderItsLockFilesNamePutsItselfBack)
{
    MessageBoxRecorder boxes;
    const QString name = "d-ios10";
    const QString jpgId = MBDBParser::getFileHashName("MediaDomain", kTheirs);
    for (const bool flock : {true, false}) {
        std::optional<NoFlock> noFlock;
        if (!flock)
            noFlock.emplace();
        int steps = 0;
        for (int step = 0;; ++step) {
            SCOPED_TRACE(QStringLiteral("%1 at step %2").arg(flock ? "a folder" : "a pipe").arg(step).toStdString());
            QTemporaryDir temp;
            const QString folder = fixture::copyOf(name, temp);
            const QString lockFile = folder + "/.parvellix-lock";
            QByteArray smsBefore;
            {
                BackupManifest before(folder);
                fixture::openUnlocked(before, name);
                smsBefore = copiedOut(before, "HomeDomain", kSms, temp.filePath("before"));
            }
            bool reached = false;
            const bool merged = whileMergeHeld(name, folder, temp, step, [&] {
                reached = true;
                ASSERT_TRUE(QFile::remove(lockFile));
                if (flock)
                    ASSERT_TRUE(QDir().mkdir(lockFile));
                else
                    ASSERT_EQ(::mkfifo(QFile::encodeName(lockFile).constData(), 0600), 0);
            });
            if (!reached)
                break;  // the merge ended before this step
            ++steps;
            BackupManifest backup(folder);
            fixture::openUnlocked(backup, name);
            backup.parseInfo();
            EXPECT_EQ(copiedOut(backup, "HomeDomain", kSms, temp.filePath("o")), merged ? kTheirSms : smsBefore);
            EXPECT_EQ(MBDBParser::parse(backup).items.contains(jpgId), merged);
            EXPECT_EQ(QFileInfo::exists(MBDBParser::getBKFilePath(backup.dir, jpgId, false)), merged);
            QStringList left;
            for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
                const QString path = it.next();
                if (path.contains("/.parvellix-") || path.endsWith(".parvellix-new") || path.endsWith(".parvellix-old"))
                    left << path;
            }
            EXPECT_EQ(left, QStringList());
        }
        EXPECT_GT(steps, 5);
    }
}
