#include "core/MimeTable.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// The rows the table keeps, in insertion order.
const std::vector<std::pair<QString, QString>> kKept = {
    {"image/bmp", "bmp"},       {"image/gif", "gif"},   {"image/jpeg", "jpg"},    {"image/png", "png"},
    {"image/tiff", "tif"},      {"image/vnd.wap.wbmp", "wbmp"}, {"image/webp", "webp"}, {"audio/mpeg", "mp4"},
    {"audio/aac", "aac"},       {"audio/x-wav", "wav"}, {"video/3gpp", "3gp"},    {"video/x-flv", "flv"},
    {"video/quicktime", "mov"}, {"video/mp4", "mp4"},   {"video/webm", "webm"},
};

QString group(const QString& mt)
{
    return mt.left(mt.indexOf('/') + 1);
}

}  // namespace

TEST(MimeTable, TypeToExtension)
{
    for (const auto& row : kKept)
        EXPECT_EQ(mimetype2ext(row.first), row.second) << row.first.toStdString();
    // The repeated types keep the extension of their first row.
    EXPECT_EQ(mimetype2ext("video/quicktime"), "mov");
    EXPECT_EQ(mimetype2ext("video/3gpp"), "3gp");
    // Types compare exactly.
    for (const char* unknown : {"image/JPEG", "text/plain", "image/", "", "image/jpeg "})
        EXPECT_EQ(mimetype2ext(unknown), QString()) << unknown;
}

TEST(MimeTable, ExtensionToType)
{
    EXPECT_EQ(ext2mimetype("jpg", ""), "image/jpeg");
    EXPECT_EQ(ext2mimetype("mov", ""), "video/quicktime");
    // An extension shared by two types gives the one inserted first, unless a prefix
    // chooses.
    EXPECT_EQ(ext2mimetype("mp4", ""), "audio/mpeg");
    EXPECT_EQ(ext2mimetype("mp4", "video/"), "video/mp4");
    EXPECT_EQ(ext2mimetype("mp4", "audio/"), "audio/mpeg");
    EXPECT_EQ(ext2mimetype("bmp", "video/"), QString());
    // The rejected row and unknown extensions give nothing; extensions compare exactly.
    for (const char* unknown : {"qt", "JPG", ".jpg", "jpeg", "txt", ""})
        EXPECT_EQ(ext2mimetype(unknown, ""), QString()) << unknown;
    // The prefix ignores the letter case and treats % and _ as wildcards.
    EXPECT_EQ(ext2mimetype("jpg", "IMAGE/"), "image/jpeg");
    EXPECT_EQ(ext2mimetype("mp4", "v_deo"), "video/mp4");
    EXPECT_EQ(ext2mimetype("mp4", "%mp4"), "video/mp4");
    // Quotes in a value are data, not SQL.
    EXPECT_EQ(ext2mimetype("jpg' or '1'='1", ""), QString());
    EXPECT_EQ(mimetype2ext("x' or ext like '%"), QString());
}

TEST(MimeTable, BothDirectionsAgree)
{
    for (const auto& row : kKept) {
        EXPECT_EQ(ext2mimetype(mimetype2ext(row.first), group(row.first)), row.first) << row.first.toStdString();
        EXPECT_EQ(mimetype2ext(ext2mimetype(row.second, "")), row.second) << row.second.toStdString();
    }
}
