#include "device/backup2/FakeDNameDb.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

long long rowsSeenByAnotherConnection(const QString& path)
{
    Sqlite3DB other;
    other.openThrow(path, Sqlite3DB::ReadWrite);
    return other.scalarKeptThrow("select count(*) from dname");
}

}  // namespace

TEST(FakeDNameDb, PrefixFoldersAndListings)
{
    QTemporaryDir dir;
    FakeDNameDb index;
    ASSERT_TRUE(index.open(dir.filePath("dname.sqlite"), nullptr));
    const QDateTime early = QDateTime::fromSecsSinceEpoch(1600000000), late = early.addSecs(60);
    const QString name31(31, 'a'), name32 = "3d" + QString(30, 'b'), id = "3d" + QString(38, 'c');
    index.insert(name31, "HomeDomain-x", true, early);
    index.insert(name32, "HomeDomain-y", false, early);
    index.insert(id, "AppDomain-z", false, late);
    index.insert(id, "AppDomain-z2", false, early);  // received again: replaces the row
    index.update(id, late, 42);

    const QList<Backup2ToolHook::DirItem> top = index.items("");
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[0].name, "3d");
    EXPECT_EQ(top[0].type, 2);
    EXPECT_EQ(top[0].mtime, late);
    EXPECT_EQ(top[1].name, name31);
    EXPECT_EQ(index.items("3d").size(), 2);
    EXPECT_EQ(index.getDName(id), "AppDomain-z2");
}

TEST(FakeDNameDb, CommitsEveryTenThousandInserts)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("dname.sqlite");
    {
        FakeDNameDb index;
        ASSERT_TRUE(index.open(path, nullptr));
        for (int i = 0; i < FakeDNameDb::commitEvery - 1; ++i)
            index.insert(QString::number(i), "d", false, QDateTime::currentDateTime());
        EXPECT_EQ(rowsSeenByAnotherConnection(path), 0);
        index.insert("last", "d", false, QDateTime::currentDateTime());
        EXPECT_EQ(rowsSeenByAnotherConnection(path), FakeDNameDb::commitEvery);
        index.insert("after", "d", false, QDateTime::currentDateTime());
    }
    EXPECT_EQ(rowsSeenByAnotherConnection(path), FakeDNameDb::commitEvery + 1);
}

TEST(FakeDNameDb, AFileWithoutTheTableGetsIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("dname.sqlite");
    {
        Sqlite3DB other;
        other.openThrow(path, Sqlite3DB::ReadWriteCreate);
        other.executeThrow("create table unrelated(x)");
    }
    FakeDNameDb index;
    ASSERT_TRUE(index.open(path, nullptr));
    index.insert("Manifest.db", "d", true, QDateTime::currentDateTime());
    EXPECT_EQ(index.getDName("Manifest.db"), "d");
}
