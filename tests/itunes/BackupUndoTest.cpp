#include "itunes/BackupUndo.h"

#include "tests/itunes/BackupFixture.h"

#include <gtest/gtest.h>

using fixture::folderState;
using fixture::writeFile;

// A change kept and then put back, or found after a crash with its list of kept files
// damaged or not yet written: the folder as it was, deleted (nothing outside it
// touched), or as it is.
TEST(BackupUndo, SettlesAChangeAsItWasLeft)
{
    enum Left { PutBack, ListDamaged, ListUnwritten };
    for (const Left left : {PutBack, ListDamaged, ListUnwritten}) {
        SCOPED_TRACE(left);
        QTemporaryDir root;
        const QDir folder(root.filePath("dev"));
        writeFile(folder.filePath("Manifest.db"), "index");
        writeFile(folder.filePath("aa/aa11"), "old");
        writeFile(root.filePath("outside"), "outside");
        const auto before = folderState(folder.path());
        BackupUndo undo(folder);
        undo.keepThrow({"aa11", "bb22"}, {"tmp"});
        // The index written in place, a stored file replaced, new ones.
        writeFile(folder.filePath("Manifest.db"), "new index");
        QFile::remove(folder.filePath("aa/aa11"));
        QFile::rename(writeFile(folder.filePath("aa/new"), "new"), folder.filePath("aa/aa11"));
        writeFile(folder.filePath("bb/bb22"), "added");
        writeFile(folder.filePath("tmp"), "t");
        const auto changed = folderState(folder.path());

        if (left == PutBack)
            undo.putBack();
        if (left == ListDamaged)
            writeFile(root.filePath("dev.undo/kept"), "+ ../outside\n");
        if (left == ListUnwritten)
            QFile::remove(root.filePath("dev.undo/kept"));
        BackupUndo::recover(folder);
        EXPECT_EQ(folderState(folder.path()), left == PutBack ? before : left == ListDamaged ? decltype(before)() : changed);
        EXPECT_FALSE(QFileInfo::exists(root.filePath("dev.undo")));
        EXPECT_EQ(fixture::readAll(root.filePath("outside")), "outside");
    }
}
