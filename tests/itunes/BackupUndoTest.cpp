#include "itunes/BackupUndo.h"

#include "core/files/BackupFolderLock.h"
#include "core/files/FolderWalk.h"
#include "tests/itunes/BackupFixture.h"
#include "tests/support/FifoWatchdog.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using fixture::folderState;
using fixture::writeFile;

// A change kept and then put back (by its holder, which a recover leaves alone), or found
// after a crash with its list of kept files damaged or not yet written: the folder as it
// was, deleted (nothing outside it touched), or as it is.
TEST(BackupUndo, SettlesAChangeAsItWasLeft)
{
    enum Left { PutBack, SettledByItsHolder, ListDamaged, ListUnwritten };
    for (const Left left : {PutBack, SettledByItsHolder, ListDamaged, ListUnwritten}) {
        SCOPED_TRACE(left);
        QTemporaryDir root;
        const QDir folder(root.filePath("dev"));
        writeFile(folder.filePath("Manifest.db"), "index");
        writeFile(folder.filePath("aa/aa11"), "old");
        writeFile(root.filePath("outside"), "outside");
        BackupFolderLock(folder.path());  // its lock file, which the change makes, is there before
        const auto before = folderState(folder.path());
        auto undo = std::make_unique<BackupUndo>(folder);
        undo->keepThrow({"aa11", "bb22"}, {"tmp"});
        // The index written in place, a stored file replaced, new ones.
        writeFile(folder.filePath("Manifest.db"), "new index");
        QFile::remove(folder.filePath("aa/aa11"));
        QFile::rename(writeFile(folder.filePath("aa/new"), "new"), folder.filePath("aa/aa11"));
        writeFile(folder.filePath("bb/bb22"), "added");
        writeFile(folder.filePath("tmp"), "t");
        const auto changed = folderState(folder.path());
        // Held by the live run that kept it: nothing of it is a leftover.
        BackupUndo::Found found = BackupUndo::Found::NotLeft;
        EXPECT_EQ(BackupUndo::recover(folder, &found), QString());
        EXPECT_EQ(found, BackupUndo::Found::Nothing);
        EXPECT_EQ(folderState(folder.path()), changed);

        if (left == PutBack)
            undo->putBack();
        else if (left == SettledByItsHolder)
            EXPECT_EQ(undo->settle(), QString());
        else
            undo.reset();  // the run that kept it died
        if (left == ListDamaged)
            writeFile(root.filePath("dev.undo/kept"), "+ ../outside\n");
        if (left == ListUnwritten)
            QFile::remove(root.filePath("dev.undo/kept"));
        BackupUndo::recover(folder, &found);
        EXPECT_EQ(found, left == ListDamaged ? BackupUndo::Found::NotLeft : BackupUndo::Found::Nothing);
        EXPECT_EQ(folderState(folder.path()), left <= SettledByItsHolder ? before : left == ListDamaged ? decltype(before)() : changed);
        EXPECT_FALSE(QFileInfo::exists(root.filePath("dev.undo")));
        EXPECT_EQ(fixture::readAll(root.filePath("outside")), "outside");
    }
}

// A put-back that cannot put a kept copy in its place (a folder now at its name), or
// whose folder part became a link out of the folder: it counts as failed, says why,
// deletes the folder so that the next read of the device is whole, and touches nothing
// the link leads to.
TEST(BackupUndo, APutBackThatCannotFinishDeletesTheFolderAndSaysWhy)
{
    enum Change { FolderAtName, LinkedFolder };
    for (const Change change : {FolderAtName, LinkedFolder}) {
        SCOPED_TRACE(change);
        QTemporaryDir root;
        const QDir folder(root.filePath("dev"));
        writeFile(folder.filePath("Manifest.db"), "index");
        writeFile(folder.filePath("aa/aa11"), "old");
        writeFile(root.filePath("outside/aa11"), "outside");
        writeFile(root.filePath("outside/bb22"), "outside too");
        BackupUndo undo(folder);
        undo.keepThrow({"aa11", "bb22"}, {});
        QFile::remove(folder.filePath("aa/aa11"));
        if (change == FolderAtName) {
            writeFile(folder.filePath("aa/aa11/inside"), "a folder now");
        } else {
            QDir(folder.path()).rmdir("aa");
            ASSERT_TRUE(QFile::link(root.filePath("outside"), folder.filePath("aa")));
            ASSERT_TRUE(QFile::link(root.filePath("outside"), folder.filePath("bb")));
        }

        EXPECT_FALSE(undo.putBack());
        EXPECT_TRUE(undo.error().contains("could not be put back")) << undo.error().toStdString();
        EXPECT_TRUE(undo.error().contains("it was deleted")) << undo.error().toStdString();
        EXPECT_FALSE(QFileInfo::exists(folder.path()));
        EXPECT_FALSE(QFileInfo::exists(root.filePath("dev.undo")));
        EXPECT_EQ(fixture::readAll(root.filePath("outside/aa11")), "outside");
        EXPECT_EQ(fixture::readAll(root.filePath("outside/bb22")), "outside too");
    }
}

// A put-back that fails on a folder that cannot be deleted either (another program's
// hidden file in it): the change stays undecided, and each later settling says so in
// words instead of building on the folder.
TEST(BackupUndo, AChangeThatCanBeNeitherPutBackNorDeletedStaysAndIsTold)
{
    QTemporaryDir root;
    const QDir folder(root.filePath("dev"));
    writeFile(folder.filePath("Manifest.db"), "index");
    writeFile(folder.filePath("aa/aa11"), "old");
    writeFile(folder.filePath(".other"), "another program's");
    BackupUndo undo(folder);
    undo.keepThrow({"aa11"}, {});
    QFile::remove(folder.filePath("aa/aa11"));
    writeFile(folder.filePath("aa/aa11/inside"), "a folder now");

    EXPECT_FALSE(undo.putBack());
    EXPECT_TRUE(undo.error().contains("nor deleted")) << undo.error().toStdString();
    EXPECT_TRUE(undo.pending());
    BackupUndo::Found found = BackupUndo::Found::NotLeft;
    EXPECT_TRUE(BackupUndo::recover(folder, &found).contains("cannot be deleted"));
    EXPECT_EQ(found, BackupUndo::Found::Nothing);
    EXPECT_THROW(undo.keepThrow({"aa11"}, {}), std::runtime_error);
    EXPECT_EQ(fixture::readAll(folder.filePath(".other")), "another program's");
    // Once it can be deleted, what is found is a change that never left the folder.
    ASSERT_TRUE(QFile::remove(folder.filePath(".other")));
    EXPECT_EQ(undo.settle(&found), QString());
    EXPECT_EQ(found, BackupUndo::Found::NotLeft);
}

// A change left by a run that died, before and after it was marked as leaving the folder,
// or put back by its holder: each settling says what it found, and a put-back removes the
// folders that the change made once they are empty again, and only those.
TEST(BackupUndo, APutBackRemovesTheFoldersTheChangeMadeAndASettlingSaysWhatItFound)
{
    enum Left { Killed, KilledWhileLeaving, PutBackByItsHolder };
    for (const Left left : {Killed, KilledWhileLeaving, PutBackByItsHolder}) {
        SCOPED_TRACE(left);
        QTemporaryDir root;
        const QDir folder(root.filePath("dev"));
        writeFile(folder.filePath("Manifest.db"), "index");
        writeFile(folder.filePath("aa/aa11"), "old");
        ASSERT_TRUE(QDir(folder.path()).mkpath("dd"));  // empty, and not the change's
        auto undo = std::make_unique<BackupUndo>(folder);
        undo->keepThrow({"aa11", "bb22", "cc33", "dd44"}, {});
        for (const char* added : {"bb/bb22", "cc/cc33", "dd/dd44"})
            writeFile(folder.filePath(added), "added");
        writeFile(folder.filePath("cc/other"), "another's");  // in a folder the change made
        if (left == KilledWhileLeaving) {
            ASSERT_TRUE(undo->markDiscardOnly());
        }

        BackupUndo::Found found = BackupUndo::Found::Nothing;
        if (left == PutBackByItsHolder) {
            EXPECT_TRUE(undo->putBack());
        }
        undo.reset();  // a run that died lets go of the folder
        EXPECT_EQ(BackupUndo::recover(folder, &found), QString());
        const BackupUndo::Found expected[] = {BackupUndo::Found::NotLeft, BackupUndo::Found::MayHaveLeft,
                                              BackupUndo::Found::Nothing};
        EXPECT_EQ(found, expected[left]);
        if (left == KilledWhileLeaving) {
            EXPECT_FALSE(QFileInfo::exists(folder.path()));
            continue;
        }
        const QStringList remaining = QDir(folder.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        EXPECT_EQ(remaining, QStringList({"aa", "cc", "dd"}));
        EXPECT_EQ(QDir(folder.filePath("cc")).entryList(QDir::Files), QStringList({"other"}));
        EXPECT_FALSE(QFileInfo::exists(root.filePath("dev.undo")));
    }
}

// What a killed change kept is read only as regular files of a bounded size: a pipe, a
// link or a sparse giant in place of its list of made folders is never waited on,
// followed or read whole; the change is put back all the same, its folders stay.
TEST(BackupUndo, AKeptFileThatIsNoPlainFileIsNeitherWaitedOnNorFollowed)
{
    enum Entry { Pipe, Link, SparseGiant };
    for (const Entry entry : {Pipe, Link, SparseGiant}) {
        SCOPED_TRACE(entry);
        QTemporaryDir root;
        const QDir folder(root.filePath("dev"));
        writeFile(folder.filePath("Manifest.db"), "index");
        writeFile(root.filePath("outside"), "- bb\n");  // as a list of made folders reads
        std::make_unique<BackupUndo>(folder)->keepThrow({"bb22"}, {});  // its run dies
        writeFile(folder.filePath("bb/bb22"), "added");
        const QByteArray made = QFile::encodeName(root.filePath("dev.undo/made"));
        ASSERT_EQ(::unlink(made.constData()), 0);
        if (entry == Pipe)
            ASSERT_EQ(::mkfifo(made.constData(), 0600), 0);
        else if (entry == Link)
            ASSERT_TRUE(QFile::link(root.filePath("outside"), QFile::decodeName(made)));
        else
            ASSERT_EQ(::truncate(writeFile(QFile::decodeName(made), "").toUtf8().constData(), qint64(1) << 40), 0);
        const FifoWatchdog watchdog(QFile::decodeName(made));
        BackupUndo::Found found = BackupUndo::Found::Nothing;
        EXPECT_EQ(BackupUndo::recover(folder, &found), QString());
        EXPECT_FALSE(watchdog.unblocked());
        EXPECT_EQ(found, BackupUndo::Found::NotLeft);
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("bb/bb22")));
        EXPECT_TRUE(QFileInfo(folder.filePath("bb")).isDir());
        EXPECT_EQ(fixture::readAll(root.filePath("outside")), "- bb\n");
        EXPECT_FALSE(QFileInfo::exists(root.filePath("dev.undo")));
    }
}

// A file made in the folder while a discard empties it, once its entries were read: the
// folder cannot go, the discard says so and keeps what was kept for the next try, and the
// new file stays.
TEST(BackupUndo, ADiscardThatLeavesSomethingMadeMeanwhileKeepsWhatWasKept)
{
    QTemporaryDir root;
    const QDir folder(root.filePath("dev"));
    writeFile(folder.filePath("Manifest.db"), "index");
    writeFile(folder.filePath("aa/aa11"), "old");
    BackupUndo undo(folder);
    undo.keepThrow({"aa11"}, {});
    bool made = false;
    detail::setFolderWalkStepForTest([&](const QByteArray& name, bool climbing) {
        if (name.isEmpty() && climbing && !made)
            made = !writeFile(folder.filePath("new"), "made meanwhile").isEmpty();
    });
    EXPECT_FALSE(undo.discard());
    detail::setFolderWalkStepForTest({});
    EXPECT_TRUE(made);
    EXPECT_TRUE(undo.error().contains("made in it meanwhile")) << undo.error().toStdString();
    EXPECT_TRUE(undo.pending());
    EXPECT_EQ(fixture::readAll(folder.filePath("new")), "made meanwhile");
}

// A change whose lock check stops it: a folder put under the lock file's name while the
// folder's flock is held, so that no other copy can have run, is put back as kept, or
// deleted but for that entry, in words that name it; a lock file made anew where the file
// system takes no flock, so that another copy may have changed the folder, leaves the
// folder and what was kept as they are.
TEST(BackupUndo, AChangeStoppedByItsLockCheckIsSettledOnlyWhereNoOtherCopyCanHaveRun)
{
    const auto restore = qScopeGuard([] { detail::failFolderFlockForTest(0); });
    for (const bool flock : {true, false}) {
        for (const bool putBack : {true, false}) {
            SCOPED_TRACE(QStringLiteral("flock %1, %2").arg(flock).arg(putBack ? "put back" : "discarded").toStdString());
            detail::failFolderFlockForTest(flock ? 0 : EOPNOTSUPP);
            QTemporaryDir root;
            const QDir folder(root.filePath("dev"));
            const QString lockFile = folder.filePath(".parvellix-lock");
            writeFile(folder.filePath("Manifest.db"), "index");
            writeFile(folder.filePath("aa/aa11"), "old");
            BackupFolderLock(folder.path());
            auto before = folderState(folder.path());
            BackupUndo undo(folder);
            undo.keepThrow({"aa11", "bb22"}, {});
            writeFile(folder.filePath("Manifest.db"), "new index");
            QFile::remove(folder.filePath("aa/aa11"));
            writeFile(folder.filePath("aa/aa11"), "new");
            writeFile(folder.filePath("bb/bb22"), "added");
            ASSERT_TRUE(QFile::remove(lockFile));
            if (flock)
                ASSERT_TRUE(QDir().mkdir(lockFile));
            else
                writeFile(lockFile, "another copy's");
            const auto changed = folderState(folder.path());

            EXPECT_EQ(putBack ? undo.putBack() : undo.discard(), flock && putBack);
            const QString told = undo.error();
            EXPECT_TRUE(flock && putBack ? told.isEmpty()
                        : flock          ? told.contains(lockFile + " is a folder now")
                                         : told.contains("made anew"))
                << told.toStdString();
            before.remove(lockFile);
            EXPECT_EQ(folderState(folder.path()), !flock ? changed : putBack ? before : decltype(before)());
            EXPECT_EQ(undo.pending(), !(flock && putBack));
            EXPECT_EQ(QFileInfo(lockFile).isDir(), flock);
        }
    }
}
