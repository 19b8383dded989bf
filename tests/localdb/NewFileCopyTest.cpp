#include "localdb/NewFileCopy.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

// A cancel is seen between the chunks of one large file: the copy stops and leaves no part.
TEST(NewFileCopy, ACancelInsideALargeFileLeavesNoPart)
{
    QTemporaryDir dir;
    QFile big(dir.filePath("big"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(8 << 20));
    int asked = 0;
    QString error;
    EXPECT_FALSE(g_copyToNewFile(big.fileName(), dir.filePath("copy"), &error, [&] { return ++asked > 2; }));
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(QFile::exists(dir.filePath("copy")));
}
