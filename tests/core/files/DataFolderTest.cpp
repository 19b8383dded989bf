#include "core/files/DataFolder.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

void touch(const QString& path, const QByteArray& content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

TEST(DataFolder, DefaultOrRedirectedFolderIsChosenOncePerRun)
{
    const QString base = QDir::homePath() + "/Library/Application Support/QuorVallent";
    const QString id = "5E0B9C2D7A4F61E8B3D02C9A7F164E5B";
    EXPECT_EQ(g_localDbDir().absolutePath(), base + "/" + id + "/local_databases");
    g_delDirCascade(g_dataSaveDir().absolutePath());
    EXPECT_TRUE(g_dataSaveDir().exists());  // a deleted data folder is made again

    QTemporaryDir other;
    for (const QByteArray& target : {other.path().toUtf8() + "\n", QByteArray("/nonexistent/place")}) {
        detail::resetDataSaveDirForTest();
        touch(base + "/" + id + ".redirect", target);  // nothing is trimmed
        EXPECT_EQ(g_dataSaveDir().absolutePath(), base + "/" + id);
    }
    detail::resetDataSaveDirForTest();
    g_setDataSaveDirLink(other.path());
    EXPECT_EQ(g_dataSaveDir().absolutePath(), other.path() + "/" + id);
    QFile::remove(base + "/" + id + ".redirect");
    EXPECT_EQ(g_dataSaveDir().absolutePath(), other.path() + "/" + id);
    detail::resetDataSaveDirForTest();
}

TEST(FileHelpers, NamesPathsAndHashes)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a.txt");
    EXPECT_EQ(g_getValidFilePath(a), a);
    touch(a);
    touch(dir.filePath("a(1).txt"));
    EXPECT_EQ(g_getValidFilePath(a), dir.filePath("a(2).txt"));
    touch(dir.filePath("report.2014.txt"));  // numbered from the first dot
    EXPECT_EQ(g_getValidFilePath(dir.filePath("report.2014.txt")), dir.filePath("report(1).txt"));
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dir.filePath("report(2).txt")));  // a dangling link counts
    touch(dir.filePath("report(1).txt"));
    EXPECT_EQ(g_getValidFilePath(dir.filePath("report.2014.txt")), dir.filePath("report(3).txt"));

    EXPECT_EQ(g_formatFileName(QString::fromUtf8("  Zoë/b:c?\\*\"<>|\n\r\t's (2)  ")), QString::fromUtf8("Zoëbc's (2)"));
    EXPECT_EQ(g_md5(QString::fromUtf8("é")), QString(QCryptographicHash::hash("\xc3\xa9", QCryptographicHash::Md5).toHex()));
    EXPECT_EQ(g_md5(QByteArray(), true), "d41d8cd9-8f00-b204-e980-0998ecf8427e");
}

TEST(FileHelpers, DeleteCascadeNeverLeavesTheFolder)
{
    QTemporaryDir outside, base;
    touch(outside.filePath("keep.txt"));
    touch(outside.filePath("sub/keep2.txt"));
    const QString victim = base.filePath("victim");
    touch(victim + "/deep/deeper/f.txt");
    ASSERT_TRUE(QFile::link(outside.path(), victim + "/linkToOutside"));
    ASSERT_TRUE(QFile::link(outside.filePath("keep.txt"), victim + "/linkToFile"));
    ASSERT_TRUE(QFile::link(victim, victim + "/deep/loop"));
    ASSERT_TRUE(QFile::link(victim + "/missing", victim + "/dangling"));
    g_delDirCascade(victim);
    EXPECT_FALSE(QFileInfo::exists(victim));
    // A link given as the folder itself is removed as a link.
    ASSERT_TRUE(QFile::link(outside.path(), base.filePath("link")));
    g_delDirCascade(base.filePath("link"));
    EXPECT_FALSE(QFileInfo(base.filePath("link")).isSymLink());
    EXPECT_TRUE(QFile::exists(outside.filePath("keep.txt")) && QFile::exists(outside.filePath("sub/keep2.txt")));
    g_delDirCascade(base.filePath("never-there"));  // nothing to do, no failure
}

}  // namespace
