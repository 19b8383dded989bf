#include "core/DataFolder.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

const QString kId = "5E0B9C2D7A4F61E8B3D02C9A7F164E5B";

void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override { detail::resetDataSaveDirForTest(); }
    void TearDown() override
    {
        QFile::remove(redirectPath());
        detail::resetDataSaveDirForTest();
    }
    static QString defaultBase()
    {
        return QDir::homePath() + "/Library/Application Support/QuorVallent";
    }
    static QString redirectPath() { return defaultBase() + "/" + kId + ".redirect"; }
    static void writeRedirect(const QByteArray& content)
    {
        QDir().mkpath(defaultBase());
        QFile f(redirectPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
};

TEST_F(DataFolderTest, DefaultFolderIsUnderHome)
{
    EXPECT_EQ(g_dataSaveDir().absolutePath(), defaultBase() + "/" + kId);
    EXPECT_TRUE(QDir(defaultBase() + "/" + kId).exists());
    EXPECT_EQ(g_localDbDir().absolutePath(), defaultBase() + "/" + kId + "/local_databases");
}

TEST_F(DataFolderTest, RedirectToAnExistingFolderIsFollowedOncePerRun)
{
    QTemporaryDir other;
    writeRedirect(other.path().toUtf8());
    EXPECT_EQ(g_dataSaveDir().absolutePath(), other.path() + "/" + kId);
    // Read once per run: a changed redirect takes effect only after a restart.
    QFile::remove(redirectPath());
    EXPECT_EQ(g_dataSaveDir().absolutePath(), other.path() + "/" + kId);
}

TEST_F(DataFolderTest, RedirectWithLineEndOrMissingTargetFallsBackToDefault)
{
    QTemporaryDir other;
    writeRedirect(other.path().toUtf8() + "\n");
    EXPECT_EQ(g_dataSaveDir().absolutePath(), defaultBase() + "/" + kId);

    detail::resetDataSaveDirForTest();
    writeRedirect(QByteArray("/nonexistent/place"));
    EXPECT_EQ(g_dataSaveDirLink(), QString());
    EXPECT_EQ(g_dataSaveDir().absolutePath(), defaultBase() + "/" + kId);

    g_setDataSaveDirLink(other.path());
    EXPECT_EQ(g_dataSaveDirLink(), other.path());
}

TEST_F(DataFolderTest, DeletedDataFolderIsRecreated)
{
    const QString path = g_dataSaveDir().absolutePath();
    g_delDirCascade(path);
    EXPECT_FALSE(QDir(path).exists());
    EXPECT_TRUE(g_dataSaveDir().exists());
}

TEST(FileHelpers, ValidFilePathNumbersFromTheFirstDot)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a.txt");
    EXPECT_EQ(g_getValidFilePath(a), a);
    touch(a);
    touch(dir.filePath("a(1).txt"));
    EXPECT_EQ(g_getValidFilePath(a), dir.filePath("a(2).txt"));
    touch(dir.filePath("report.2014.txt"));
    EXPECT_EQ(g_getValidFilePath(dir.filePath("report.2014.txt")), dir.filePath("report(1).txt"));
    touch(dir.filePath("notes"));
    EXPECT_EQ(g_getValidFilePath(dir.filePath("notes")), dir.filePath("notes(1)"));
    // A dangling link occupies its name too.
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dir.filePath("notes(1)")));
    EXPECT_EQ(g_getValidFilePath(dir.filePath("notes")), dir.filePath("notes(2)"));
}

TEST(FileHelpers, FormatFileNameDropsForbiddenCharacters)
{
    EXPECT_EQ(g_formatFileName("  a/b:c?  "), "abc");
    EXPECT_EQ(g_formatFileName("\\/:*?\"<>|\n\r\t"), "");
    EXPECT_EQ(g_formatFileName(QString::fromUtf8("Zoë's chat (2)")), QString::fromUtf8("Zoë's chat (2)"));
}

TEST(FileHelpers, Md5Forms)
{
    EXPECT_EQ(g_pathHash(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(g_md5(QString::fromUtf8("é")),
              QString(QCryptographicHash::hash(QByteArray("\xc3\xa9"), QCryptographicHash::Md5).toHex()));
    EXPECT_EQ(g_md5(QByteArray(), true), "d41d8cd9-8f00-b204-e980-0998ecf8427e");
}

TEST(FileHelpers, DeleteCascadeNeverLeavesTheFolder)
{
    QTemporaryDir outside;
    touch(outside.filePath("keep.txt"));
    QDir().mkpath(outside.filePath("sub"));
    touch(outside.filePath("sub/keep2.txt"));

    QTemporaryDir base;
    const QString victim = base.filePath("victim");
    QDir().mkpath(victim + "/deep/deeper");
    touch(victim + "/deep/deeper/f.txt");
    touch(victim + "/top.txt");
    ASSERT_TRUE(QFile::link(outside.path(), victim + "/linkToOutside"));
    ASSERT_TRUE(QFile::link(outside.filePath("keep.txt"), victim + "/linkToFile"));
    ASSERT_TRUE(QFile::link(victim, victim + "/deep/loop"));
    ASSERT_TRUE(QFile::link(victim + "/missing", victim + "/dangling"));

    g_delDirCascade(victim);
    EXPECT_FALSE(QFileInfo::exists(victim));
    EXPECT_TRUE(QFile::exists(outside.filePath("keep.txt")));
    EXPECT_TRUE(QFile::exists(outside.filePath("sub/keep2.txt")));

    // A link given as the folder itself is removed as a link.
    const QString link = base.filePath("link");
    ASSERT_TRUE(QFile::link(outside.path(), link));
    g_delDirCascade(link);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFile::exists(outside.filePath("sub/keep2.txt")));

    g_delDirCascade(base.filePath("never-there"));  // nothing to do, no failure
}

TEST(FileHelpers, DeleteCascadeKeepsAFolderHoldingAHiddenEntry)
{
    QTemporaryDir base;
    QDir().mkpath(base.filePath("f"));
    touch(base.filePath("f/.hidden"));
    touch(base.filePath("f/shown"));
    g_delDirCascade(base.filePath("f"));
    EXPECT_TRUE(QFile::exists(base.filePath("f/.hidden")));
    EXPECT_FALSE(QFile::exists(base.filePath("f/shown")));
}

}  // namespace
