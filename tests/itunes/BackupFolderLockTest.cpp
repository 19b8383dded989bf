// The lock of a backup folder between windows of one process and between copies of the
// program with data folders of their own, where flock(2) works and where it fails.
#include "core/files/BackupFolderLock.h"
#include "core/files/DataFolder.h"
#include "itunes/BackupManifest.h"
#include "itunes/StoredFileSwap.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <thread>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum Outcome { Held, Busy, Refused };

Outcome tryLock(const QDir& folder)
{
    const BackupFolderLock lock(folder);
    return lock.held() ? Held : lock.busy() ? Busy : Refused;
}

// What a copy of the program with its own data folder (its own HOME) finds when it tries
// to lock `folder`, with its flock failing as `flockError` says.
Outcome tryLockInOtherCopy(const QDir& folder, const QString& home, int flockError)
{
    const pid_t child = fork();
    if (child == 0) {
        qputenv("HOME", QFile::encodeName(home));
        detail::resetDataSaveDirForTest();
        detail::failFolderFlockForTest(flockError);
        _exit(tryLock(folder));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? Outcome(WEXITSTATUS(status)) : Refused;
}

// The names of the entries opened in the folder that `watch` watches since it was last asked.
QStringList openedIn(int watch)
{
    QStringList names;
    alignas(inotify_event) char buffer[8192];
    ssize_t size;
    while ((size = ::read(watch, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0)
                names << QString::fromUtf8(event->name);
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return names;
}

}  // namespace

// Two windows of one process: while one holds the folder, the other's lock is refused as
// busy, whether flock works or fails, and a refused try lets nothing go.
TEST(BackupFolderLockTest, TwoWindowsOfOneProcessExcludeEachOther)
{
    const auto restore = qScopeGuard([] { detail::failFolderFlockForTest(0); });
    for (const int flockError : {0, EOPNOTSUPP}) {
        SCOPED_TRACE(flockError);
        detail::failFolderFlockForTest(flockError);
        QTemporaryDir temp;
        const QDir folder(temp.path());
        {
            const BackupFolderLock first(folder);
            ASSERT_TRUE(first.held()) << first.refusalText().toStdString();
            const BackupFolderLock second(QDir(temp.path() + "/."));
            EXPECT_FALSE(second.held());
            EXPECT_TRUE(second.busy());
            EXPECT_EQ(second.refusalText(), BackupFolderLock::busyText(QDir(temp.path() + "/.")));
            EXPECT_EQ(tryLock(folder), Busy);
        }
        EXPECT_EQ(tryLock(folder), Held);
    }
}

// A lock file removed while a change holds it (a cleaning tool, a sync client): the
// holder's next step makes it again and takes it, so a copy without flock is still
// refused; where another copy took the folder meanwhile (and may have changed it), the
// holder's step stops before it writes, whether that copy still holds it or not.
TEST(BackupFolderLockTest, ALockFileRemovedWhileHeldIsTakenAgainOrTheChangeStops)
{
    const auto restore = qScopeGuard([] { detail::failFolderFlockForTest(0); });
    QTemporaryDir other;
    for (const char* meanwhile : {"nothing", "another holds it", "another came and went"}) {
        SCOPED_TRACE(meanwhile);
        detail::failFolderFlockForTest(EOPNOTSUPP);
        QTemporaryDir temp;
        const QDir folder(temp.path());
        const BackupFolderLock held(folder);
        ASSERT_TRUE(held.held()) << held.refusalText().toStdString();
        EXPECT_NO_THROW(held.confirmThrow());
        ASSERT_TRUE(QFile::remove(folder.filePath(".parvellix-lock")));
        if (meanwhile == QLatin1String("nothing")) {
            EXPECT_NO_THROW(held.confirmThrow());
            EXPECT_EQ(tryLockInOtherCopy(folder, other.path(), EOPNOTSUPP), Busy);
            EXPECT_EQ(tryLock(folder), Busy);
            continue;
        }
        std::optional<BackupFolderLock> second(folder);
        ASSERT_TRUE(second->held()) << second->refusalText().toStdString();
        if (meanwhile == QLatin1String("another came and went"))
            second.reset();
        try {
            held.confirmThrow();
            ADD_FAILURE() << "the change goes on beside another";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString(e.what()).contains("may have been changed by another window or copy")) << e.what();
        }
        EXPECT_FALSE(held.othersKeptOut());  // what the change did may be another's now
    }
}

// A folder or a named pipe put under the lock file's name while a change holds the
// folder: the change stops at its next step in words that name what stands there, yet no
// other copy can have taken the folder meanwhile (none takes a lock through such an
// entry, nor beside this one's flock), so the change may still put back what it did.
TEST(BackupFolderLockTest, AnEntryPutUnderTheLockFilesNameStopsAChangeThatOthersStillCannotReach)
{
    const auto restore = qScopeGuard([] { detail::failFolderFlockForTest(0); });
    QTemporaryDir other;
    for (const int flockError : {0, EOPNOTSUPP}) {
        for (const char* kind : {"folder", "pipe"}) {
            SCOPED_TRACE(QStringLiteral("%1, flock %2").arg(kind).arg(flockError).toStdString());
            detail::failFolderFlockForTest(flockError);
            QTemporaryDir temp;
            const QDir folder(temp.path());
            const QString name = folder.absoluteFilePath(".parvellix-lock");
            const BackupFolderLock held(folder);
            ASSERT_TRUE(held.held()) << held.refusalText().toStdString();
            ASSERT_TRUE(QFile::remove(name));
            if (kind == QLatin1String("folder"))
                ASSERT_TRUE(folder.mkdir(".parvellix-lock"));
            else
                ASSERT_EQ(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
            try {
                held.confirmThrow();
                ADD_FAILURE() << "the change goes on without its lock file";
            } catch (const std::runtime_error& e) {
                EXPECT_TRUE(QString(e.what()).contains(name + " is a " + (kind == QLatin1String("folder") ? "folder" : "named pipe")
                                                       + " now, not a lock file of this program"))
                    << e.what();
            }
            EXPECT_TRUE(held.othersKeptOut());
            EXPECT_EQ(tryLockInOtherCopy(folder, other.path(), flockError), flockError == 0 ? Busy : Refused);
        }
    }
}

// A copy with a data folder of its own sees the lock, whichever of the two takes no flock;
// a second window's refused try in the holder lets nothing go.
TEST(BackupFolderLockTest, CopiesWithTheirOwnDataFoldersExcludeEachOther)
{
    const auto restore = qScopeGuard([] { detail::failFolderFlockForTest(0); });
    QTemporaryDir other;
    for (const int mine : {0, EOPNOTSUPP}) {
        for (const int theirs : {0, EOPNOTSUPP, ENOLCK}) {
            SCOPED_TRACE(QStringLiteral("flock here %1, there %2").arg(mine).arg(theirs).toStdString());
            detail::failFolderFlockForTest(mine);
            QTemporaryDir temp;
            const QDir folder(temp.path());
            {
                const BackupFolderLock held(folder);
                ASSERT_TRUE(held.held()) << held.refusalText().toStdString();
                EXPECT_EQ(tryLock(folder), Busy);
                EXPECT_EQ(tryLockInOtherCopy(folder, other.path(), theirs), Busy);
            }
            EXPECT_EQ(tryLockInOtherCopy(folder, other.path(), theirs), Held);
        }
    }
}

// Where no lock can be had (a folder, a named pipe or a link under the lock file's name),
// a change is refused in words that say why, not as busy; nothing is made or followed.
TEST(BackupFolderLockTest, WithoutALockFileTheChangeIsRefusedInWords)
{
    const auto restore = qScopeGuard([] { detail::failFolderFlockForTest(0); });
    for (const int flockError : {0, EOPNOTSUPP}) {
        detail::failFolderFlockForTest(flockError);
        for (const char* kind : {"folder", "pipe", "link", "device"}) {
            SCOPED_TRACE(kind);
            QTemporaryDir temp;
            const QDir folder(temp.filePath("backup"));
            ASSERT_TRUE(folder.mkpath("."));
            const QString name = folder.absoluteFilePath(".parvellix-lock");
            const QString outside = temp.filePath("outside");
            if (kind == QLatin1String("folder"))
                ASSERT_TRUE(folder.mkdir(".parvellix-lock"));
            else if (kind == QLatin1String("pipe"))
                ASSERT_EQ(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
            else if (kind == QLatin1String("device"))  // /dev/null's numbers
                ASSERT_EQ(::mknod(QFile::encodeName(name).constData(), S_IFCHR | 0666, makedev(1, 3)), 0) << errno;
            else
                ASSERT_TRUE(QFile::link(outside, name));
            // Opening a device may act on it, opening a pipe may wait: neither is ever opened.
            const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(folder.absolutePath()).constData(), IN_OPEN), 0);
            const auto closeWatch = qScopeGuard([&] { ::close(watch); });
            EXPECT_FALSE(BackupFolderLock::busyNow(folder));
            EXPECT_FALSE(g_delDirCascade(folder.absolutePath()));
            const BackupFolderLock lock(folder);
            EXPECT_EQ(openedIn(watch), QStringList());
            EXPECT_FALSE(lock.held());
            EXPECT_FALSE(lock.busy());
            EXPECT_TRUE(lock.refusalText().contains("can not be locked against a second change"))
                << lock.refusalText().toStdString();
            EXPECT_TRUE(lock.refusalText().contains(name + " is a")) << lock.refusalText().toStdString();
            EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                      QStringList{".parvellix-lock"});
            EXPECT_FALSE(QFileInfo::exists(outside));
        }
    }
}

// Where the file system takes flock but no open file description locks, the flock serves
// alone, as in earlier versions; where it takes neither, a change is refused in words that
// say what to do, and leaves nothing in the folder.
TEST(BackupFolderLockTest, OneKindOfLockServesAloneAndWithoutEitherTheChangeIsRefused)
{
    const auto restore = qScopeGuard([] {
        detail::failFolderFlockForTest(0);
        detail::failFolderFileLockForTest(0);
    });
    QTemporaryDir temp;
    const QDir folder(temp.path());
    detail::failFolderFileLockForTest(ENOLCK);
    {
        const BackupFolderLock held(folder);
        ASSERT_TRUE(held.held()) << held.refusalText().toStdString();
        EXPECT_NO_THROW(held.confirmThrow());
        EXPECT_EQ(tryLock(folder), Busy);
    }
    detail::failFolderFlockForTest(EOPNOTSUPP);
    const BackupFolderLock refused(folder);
    EXPECT_FALSE(refused.held());
    EXPECT_FALSE(refused.busy());
    EXPECT_TRUE(refused.refusalText().contains("does not support file locks")
                && refused.refusalText().contains("Copy the backup to a disk of this computer"))
        << refused.refusalText().toStdString();
    EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
}

// Asking whether a backup is busy takes no lock: a change tried at the same moment is
// never refused for it. A holder is seen by its lock file and, where the file system
// takes no open file description locks, by its flock.
TEST(BackupFolderLockTest, AProbeTakesNothingSoNoChangeIsRefusedForIt)
{
    const auto restore = qScopeGuard([] { detail::failFolderFileLockForTest(0); });
    QTemporaryDir temp;
    const QDir folder(temp.path());
    for (const int fileError : {0, ENOLCK}) {
        detail::failFolderFileLockForTest(fileError);
        {
            const BackupFolderLock held(folder);
            ASSERT_TRUE(held.held()) << held.refusalText().toStdString();
            EXPECT_TRUE(BackupFolderLock::busyNow(folder)) << fileError;
        }
        EXPECT_FALSE(BackupFolderLock::busyNow(folder)) << fileError;
    }
    detail::failFolderFileLockForTest(0);
    std::atomic<bool> done{false};
    std::atomic<int> probes{0};
    std::thread probe([&] {
        while (!done) {
            BackupFolderLock::busyNow(folder);
            ++probes;
        }
    });
    while (probes == 0)
        std::this_thread::yield();
    int refused = 0;
    for (int i = 0; i < 3000; ++i)
        refused += BackupFolderLock(folder).held() ? 0 : 1;
    done = true;
    probe.join();
    EXPECT_EQ(refused, 0);
}

// The lock file is hidden and goes with its folder when the folder is deleted, unless a
// run holds it: then it and the folder stay.
TEST(BackupFolderLockTest, TheLockFileGoesWithItsFolderUnlessHeld)
{
    QTemporaryDir temp;
    const QString path = temp.filePath("backup");
    ASSERT_TRUE(QDir().mkpath(path + "/3d"));
    {
        const BackupFolderLock lock{QDir(path)};
        ASSERT_TRUE(lock.held());
        EXPECT_TRUE(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).contains("3d"));
        EXPECT_FALSE(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).contains(".parvellix-lock"));
        EXPECT_FALSE(g_delDirCascade(path));
        EXPECT_TRUE(QFile::exists(path + "/.parvellix-lock"));
    }
    QString error;
    EXPECT_TRUE(g_delDirCascade(path, &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path));
}

// A file that a run without the folder's lock writes into a backup folder (the encrypted
// copy of the index that a transfer to an iPhone makes there) stays through the sweep of
// leftovers that an opening of the backup runs under the lock meanwhile.
TEST(BackupFolderLockTest, ASweepUnderTheLockLeavesAFileThatAnotherRunIsWriting)
{
    QTemporaryDir temp;
    const QString folder = temp.filePath("backup");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile source(temp.filePath("plain"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly) && source.write(QByteArray(300000, 'p')) == 300000);
    source.close();
    int swept = 0;
    EXPECT_NO_THROW(BackupManifest::encryptFileThrow(source.fileName(), folder + "/Manifest-sys.db", QByteArray(32, 'k'), true,
                                                     [&](qint64) {
                                                         if (swept++ == 0)
                                                             StoredFileSwap::settleOnOpenThrow(QDir(folder));
                                                     }));
    EXPECT_GT(swept, 0);
    EXPECT_EQ(QFileInfo(folder + "/Manifest-sys.db").size(), 300016);
}
