// The undo of a change to stored files once its lock check has stopped it, where the
// folder's file system takes no flock(2).
#include "itunes/StoredFileSwap.h"

#include "core/files/BackupFolderLock.h"
#include "tests/itunes/BackupFixture.h"

#include <gtest/gtest.h>

#include <QScopeGuard>

#include <cerrno>

#include <sys/stat.h>

using fixture::folderState;
using fixture::writeFile;

// What stands under the lock file's name once it was removed while the change held the
// folder decides: a named pipe or a link, through which no copy takes a lock, lets the
// undo put back what the change did; a lock file of another copy, or none at all where
// no lock can be had any more, means that another copy may have changed the folder
// meanwhile, and the undo stops with the folder and the change's list as they are.
TEST(StoredFileSwapTest, WithoutFlockAStoppedUndoPutsBackOnlyWhereNoOtherCopyCanHaveRun)
{
    const auto restore = qScopeGuard([] {
        detail::failFolderFlockForTest(0);
        detail::failFolderFileLockForTest(0);
    });
    const QString replaced = "3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28";
    const QString added = "4e/4e3f1a7b0c9d8e2f6a5b4c3d2e1f0a9b8c7d6e5f";
    for (const char* meanwhile : {"a named pipe", "a link", "another copy's lock file", "nothing"}) {
        SCOPED_TRACE(meanwhile);
        detail::failFolderFlockForTest(ENOLCK);
        QTemporaryDir temp;
        const QDir folder(temp.filePath("backup"));
        const QString lockFile = folder.filePath(".parvellix-lock");
        writeFile(folder.filePath("Manifest.db"), "index");
        writeFile(folder.filePath(replaced), "old");
        const BackupFolderLock lock(folder);
        ASSERT_TRUE(lock.held()) << lock.refusalText().toStdString();
        auto before = folderState(folder.path());
        before.remove(lockFile);

        StoredFileSwap swap(lock, folder);
        swap.beginThrow({folder.filePath(replaced), folder.filePath(added)});
        ASSERT_TRUE(QFile::rename(folder.filePath(replaced), folder.filePath(StoredFileSwap::keptName(replaced))));
        writeFile(folder.filePath(replaced), "new");
        writeFile(folder.filePath(added), "added");
        ASSERT_TRUE(QFile::remove(lockFile));
        const QString kind = meanwhile;
        if (kind == "a named pipe")
            ASSERT_EQ(::mkfifo(QFile::encodeName(lockFile).constData(), 0600), 0);
        else if (kind == "a link")
            ASSERT_TRUE(QFile::link(writeFile(temp.filePath("elsewhere"), ""), lockFile));
        else if (kind == "another copy's lock file")
            writeFile(lockFile, "");
        else
            detail::failFolderFileLockForTest(ENOLCK);  // it can not be made and locked again
        const bool putBack = kind == "a named pipe" || kind == "a link";
        auto changed = folderState(folder.path());
        changed.remove(lockFile);

        try {
            swap.undoThrow();
            EXPECT_TRUE(putBack) << "put back where another copy may have changed the folder";
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(putBack) << e.what();
            EXPECT_TRUE(QString(e.what()).contains("This change stops here")) << e.what();
        }
        auto after = folderState(folder.path());
        after.remove(lockFile);
        EXPECT_EQ(after, putBack ? before : changed);
        EXPECT_EQ(folder.entryList({".parvellix-swap*"}, QDir::Files | QDir::Hidden).size(), putBack ? 0 : 1);
        detail::failFolderFileLockForTest(0);
    }
}
