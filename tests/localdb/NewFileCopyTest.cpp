#include "localdb/NewFileCopy.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

TEST(NewFileCopy, ACancelInsideALargeFileLeavesNoPart)  // seen between chunks
{
    QTemporaryDir dir;
    QFile big(dir.filePath("big"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(8 << 20));
    int asked = 0;
    EXPECT_FALSE(g_copyToNewFile(big.fileName(), dir.filePath("copy"), nullptr, [&] { return ++asked > 2; }));
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(QFile::exists(dir.filePath("copy")));
}
