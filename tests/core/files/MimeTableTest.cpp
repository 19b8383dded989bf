#include "core/files/MimeTable.h"

#include <gtest/gtest.h>

TEST(MimeTable, LookupsBothWays)
{
    EXPECT_EQ(mimetype2ext("image/jpeg"), "jpg");
    EXPECT_EQ(mimetype2ext("video/quicktime"), "mov");  // a repeated type keeps its first row
    EXPECT_EQ(ext2mimetype("mov", ""), "video/quicktime");
    // An extension of two types gives the one inserted first unless a prefix chooses;
    // the prefix ignores case and treats % and _ as wildcards.
    EXPECT_EQ(ext2mimetype("mp4", ""), "audio/mpeg");
    EXPECT_EQ(ext2mimetype("mp4", "video/"), "video/mp4");
    EXPECT_EQ(ext2mimetype("jpg", "IMAGE/"), "image/jpeg");
    EXPECT_EQ(ext2mimetype("mp4", "v_deo"), "video/mp4");
    EXPECT_EQ(ext2mimetype("bmp", "video/"), QString());
    // Exact comparison otherwise; quotes are data, not SQL.
    for (const char* unknown : {"image/JPEG", "image/", "", "image/jpeg ", "x' or ext like '%"})
        EXPECT_EQ(mimetype2ext(unknown), QString()) << unknown;
    for (const char* unknown : {"qt", "JPG", ".jpg", "", "jpg' or '1'='1"})
        EXPECT_EQ(ext2mimetype(unknown, ""), QString()) << unknown;
}
