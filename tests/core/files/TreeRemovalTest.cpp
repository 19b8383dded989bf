#include "core/files/DataFolder.h"
#include "core/files/FolderWalk.h"
#include "core/files/TemporaryName.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

}  // namespace

// A removal says it removed only what is gone: the program's own temporaries go with
// the tree, any other hidden entry keeps its folders and the removal says why.
TEST(TreeRemoval, ATreeCountsAsRemovedOnlyWhenGone)
{
    const struct {
        const char* name;
        QByteArray hidden;
        bool removed;
    } cases[] = {
        {"a temporary beside a file", g_newTemporaryName(), true},
        {"an upload of an earlier version", ".upload-3f2a", true},
        {"a backup index written aside", ".Manifest-Ab12Cd.db-journal", true},
        {"a merge's list of replaced files", ".parvellix-swap", true},
        {"another program's hidden file", ".keep", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString tree = dir.filePath("tree");
        touch(tree + "/sub/file");
        touch(tree + "/sub/" + QString::fromLatin1(c.hidden));
        QString error;
        EXPECT_EQ(g_delDirCascade(tree, &error), c.removed);
        EXPECT_EQ(QFileInfo::exists(tree), !c.removed);
        EXPECT_EQ(error.isEmpty(), c.removed) << error.toStdString();
        EXPECT_EQ(error.contains("hidden files"), !c.removed) << error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(tree + "/sub/file"));
    }
}

// Another process moves a folder out of the tree while the removal is in it: what it
// still holds stays where it went, the removal stops and says so, and nothing of the
// folder it went to (which holds a folder named as one the removal has still to do) is
// touched.
TEST(TreeRemoval, AFolderMovedOutMeanwhileIsLeftWhereItWent)
{
    const struct {
        const char* name;
        const char* moved;
        bool climbing;  // moved once the removal emptied "in", before it climbs out
        const char* kept;
    } cases[] = {
        {"moved before it is emptied", "victim/a/in", false, "outside/in/f"},
        {"the folder above moved", "victim/a", false, "outside/a/in/f"},
        {"moved once emptied", "victim/a/in", true, "outside/in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QDir d(dir.path());
        for (const char* path : {"victim/a/in/f", "victim/a/x/f", "outside/x/keep"})
            touch(d.filePath(path));
        bool done = false;
        detail::setFolderWalkStepForTest([&](const QByteArray& name, bool climbing) {
            if (name == "in" && climbing == c.climbing && !done)
                done = QDir().rename(d.filePath(c.moved), d.filePath("outside/" + QFileInfo(c.moved).fileName()));
        });
        QString error;
        EXPECT_FALSE(g_delDirCascade(d.filePath("victim"), &error));
        detail::setFolderWalkStepForTest({});
        EXPECT_TRUE(done);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(d.filePath(c.kept)));
        EXPECT_TRUE(QFileInfo::exists(d.filePath("outside/x/keep")));
    }
}
