#include "device/backup2/Backup2ToolHook.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

TEST(Backup2ToolHook, PlainFolderOperations)
{
    QTemporaryDir dir;
    const QDir root(dir.path());
    Backup2ToolHook hook;
    QString error;

    QFile file(root.absoluteFilePath("U/Snapshot/ab/abcdef"));
    EXPECT_EQ(hook.recvFileOpenWrite(root, "U/Snapshot/ab/abcdef", file, error), 0);
    EXPECT_TRUE(file.isOpen());
    file.close();

    writeFile(root.absoluteFilePath("U/kept"), "kept");
    EXPECT_EQ(hook.moveFile(root, "U/missing", "U/kept", error), 0);
    EXPECT_TRUE(QFile::exists(root.absoluteFilePath("U/kept")));
    EXPECT_EQ(hook.removeFile(root, "U/missing", error), 0);

    EXPECT_EQ(hook.copyFile(root, "U/kept", "U/Snapshot", error), QFile::CopyError);
    EXPECT_EQ(error, "Destination is a folder.");
    EXPECT_EQ(hook.copyFile(root, "U/Snapshot", "U/kept", error), QFile::CopyError);
    EXPECT_EQ(error, "Destination is a file.");
    EXPECT_EQ(hook.copyFile(root, "U/none", "U/copy", error), 0);
    EXPECT_FALSE(QFile::exists(root.absoluteFilePath("U/copy")));

    QFile::remove(root.absoluteFilePath("U/kept"));
    EXPECT_EQ(hook.mkdir(root, "U/made/deep", error), 0);
    EXPECT_TRUE(QFileInfo(root.absoluteFilePath("U/made/deep")).isDir());
}

TEST(Backup2ToolHook, LinksAreNeverFollowed)
{
    QTemporaryDir outside, dir;
    writeFile(outside.filePath("secret"), "secret");
    const QDir root(dir.path());
    QDir().mkpath(root.absoluteFilePath("U/tree"));
    ASSERT_TRUE(QFile::link(outside.path(), root.absoluteFilePath("U/tree/out")));
    QString error;

    EXPECT_EQ(copy_recursive(root.absoluteFilePath("U/tree"), root.absoluteFilePath("U/copy"), error), 0);
    EXPECT_FALSE(QFileInfo::exists(root.absoluteFilePath("U/copy/out")));

    // A link where a received file or a copy goes is replaced, not written through.
    ASSERT_TRUE(QFile::link(outside.filePath("secret"), root.absoluteFilePath("U/trap")));
    QFile file(root.absoluteFilePath("U/trap"));
    EXPECT_EQ(Backup2ToolHook().recvFileOpenWrite(root, "U/trap", file, error), 0);
    file.write("overwritten");
    file.close();

    rmdir_recursive(root.absoluteFilePath("U"));
    EXPECT_FALSE(QFileInfo::exists(root.absoluteFilePath("U")));
    QFile secret(outside.filePath("secret"));
    ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
    EXPECT_EQ(secret.readAll(), "secret");
}
