#include "core/files/DataFolder.h"
#include "core/files/FileHold.h"
#include "core/files/TemporaryName.h"
#include "tests/support/HoldingChild.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

namespace {

void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// A child process that holds `path` (making it when `make`) until it is killed.
pid_t holdInChild(const QString& path, bool make)
{
    return g_holdingChild([&] { return (new FileHold(make ? FileHold::create(path) : FileHold(path)))->held(); });
}

}  // namespace

// A working copy that another process holds outlives every sweep, with its log and empty
// file beside it; once that process dies, the next sweep takes them all.
TEST(FileHold, ASweepSparesWhatALiveProcessHoldsAndTakesItOnceItDies)
{
    for (const bool make : {true, false}) {
        SCOPED_TRACE(make ? "made held" : "held once it exists");
        QTemporaryDir dir;
        const QString copy = dir.filePath(QFile::decodeName(g_newTemporaryName()));
        const QString other = dir.filePath(QFile::decodeName(g_newTemporaryName()));
        if (!make)
            touch(copy);
        touch(other);
        const pid_t child = holdInChild(copy, make);
        ASSERT_GT(child, 0);
        touch(copy + ".empty");
        touch(copy + "-journal");

        EXPECT_FALSE(FileHold::removeIfFree(copy));
        QString error;
        EXPECT_TRUE(g_delTemporaries(dir.path(), &error)) << error.toStdString();
        EXPECT_TRUE(QFileInfo::exists(copy));
        EXPECT_TRUE(QFileInfo::exists(copy + ".empty"));
        EXPECT_TRUE(QFileInfo::exists(copy + "-journal"));
        EXPECT_FALSE(QFileInfo::exists(other));  // no one holds it
        // A removal of the whole folder keeps it too, and says why the folder stays.
        EXPECT_FALSE(g_delDirCascade(dir.path(), &error));
        EXPECT_TRUE(QFileInfo::exists(copy));

        g_killChild(child);
        EXPECT_TRUE(g_delTemporaries(dir.path(), &error)) << error.toStdString();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        EXPECT_TRUE(FileHold::removeIfFree(copy));  // absent
    }
}

// Where the file system takes no flock, nothing tells a live run's file from a dead one's:
// a file that another live process writes stays through every sweep, and so says why.
TEST(FileHold, WithoutFlockASweepKeepsWhatALiveProcessWrites)
{
    const auto restore = qScopeGuard([] { detail::failFileFlockForTest(0); });
    for (const int flockError : {EOPNOTSUPP, ENOLCK}) {
        detail::failFileFlockForTest(flockError);
        QTemporaryDir dir;
        const QString copy = dir.filePath(QFile::decodeName(g_newTemporaryName()));
        const pid_t child = holdInChild(copy, true);
        ASSERT_GT(child, 0);
        errno = 0;
        EXPECT_FALSE(FileHold::removeIfFree(copy));
        EXPECT_EQ(errno, EWOULDBLOCK);
        QString error;
        EXPECT_TRUE(g_delTemporaries(dir.path(), &error)) << error.toStdString();
        EXPECT_TRUE(QFileInfo::exists(copy));
        g_killChild(child);
    }
}

// Within one process a hold keeps the file from a sweep in any thread (each opening
// is its own); a file is made held only where nothing stands under its name, and a
// missing file cannot be held.
TEST(FileHold, AHoldIsTakenOnlyOnTheFileUnderItsName)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(".part-00000000000000aa");
    FileHold made = FileHold::create(path);
    ASSERT_TRUE(made.held()) << made.error().toStdString();
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_FALSE(FileHold::removeIfFree(path));
    EXPECT_FALSE(FileHold::create(path).held());  // it exists
    const FileHold second(path);
    EXPECT_TRUE(second.held());
    made.release();
    EXPECT_FALSE(FileHold::removeIfFree(path));  // the second still holds it
    EXPECT_TRUE(QFileInfo::exists(path));

    const FileHold missing(dir.filePath("missing"));
    EXPECT_FALSE(missing.held());
    EXPECT_FALSE(missing.error().isEmpty());
    ASSERT_TRUE(QFile::link(path, dir.filePath("link")));
    EXPECT_FALSE(FileHold(dir.filePath("link")).held());
    EXPECT_TRUE(FileHold::removeIfFree(dir.filePath("link")));  // a link is never held
    EXPECT_TRUE(QFileInfo::exists(path));
}

// A sweep that takes a new working file between its making and its hold: the file is
// made again, so what the run then writes lands in the file under its name, not in one
// already unlinked.
TEST(FileHold, AFileSweptBeforeItsHoldIsMadeAgain)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QFile::decodeName(g_newTemporaryName()));
    int made = 0;
    detail::setFileHoldMadeStepForTest([&] {
        if (made++ == 0) {
            EXPECT_TRUE(g_delTemporaries(dir.path()));
        }
    });
    const FileHold hold = FileHold::create(path);
    detail::setFileHoldMadeStepForTest({});
    ASSERT_TRUE(hold.held()) << hold.error().toStdString();
    EXPECT_EQ(made, 2);

    ASSERT_EQ(::write(hold.handle(), "written", 7), 7);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("written"));
}
