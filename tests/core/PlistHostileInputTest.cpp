// Crafted property lists: each gives a value without node (or a sound value), never a
// crash, a hang or a read outside the buffer. Handed to libplist 2.2 directly, deep XML
// nesting overflows its stack, shared subtrees of a binary property list expand without
// bound, and NUL characters inside text trip its assertions.
#include "core/PlistCFType.h"
#include "core/PlistInputGuard.h"

#include "tests/core/BinaryPlistBytes.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

using bplist::Writer;

QByteArray xmlOf(const QByteArray& body)
{
    return "<?xml version=\"1.0\"?><plist version=\"1.0\">" + body + "</plist>";
}

QByteArray repeated(const QByteArray& piece, int times)
{
    QByteArray out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// `count` arrays; array i holds `width` references to array i + 1; the last one is empty.
QByteArray chainedArrays(int count, int width)
{
    Writer w;
    QVector<QByteArray> objects;
    for (int i = 0; i < count - 1; ++i)
        objects.append(w.array(QVector<quint64>(width, quint64(i + 1))));
    objects.append(w.array({}));
    return w.assemble(objects);
}

bool refused(const QByteArray& data)
{
    return PlistCFType::createCFPropertyList(data).typeId() == 16u;
}

TEST(PlistHostileInputTest, CyclesAndExplodingSharedSubtreesAreRefused)
{
    Writer w;
    for (const QByteArray& cycle : {w.assemble({w.array({0})}), w.assemble({w.array({1}), w.array({0})}),
                                    w.assemble({w.dict({1}, {0}), Writer::ascii("self")}),
                                    w.assemble({w.array({1}), w.array({2}), w.array({3, 1}), w.array({})})}) {
        EXPECT_FALSE(PlistInputGuard::binaryWithinLimits(cycle));
        EXPECT_TRUE(refused(cycle));
    }
    // Ten levels of two references make 2047 nodes: writers share objects too.
    const PlistCFType modest = PlistCFType::createCFPropertyList(chainedArrays(11, 2));
    EXPECT_EQ(modest.at(1).at(0).at(1).array_size(), 2);
    // Forty would make 2^41.
    EXPECT_TRUE(refused(chainedArrays(41, 2)));
    EXPECT_TRUE(refused(chainedArrays(65, 3)));
}

TEST(PlistHostileInputTest, NestingIsBoundedInBothFormats)
{
    const int limit = PlistInputGuard::maxDepth;
    PlistCFType walk = PlistCFType::createCFPropertyList(chainedArrays(limit, 1));
    const PlistCFType deepest = walk;
    int depth = 1;
    for (; walk.array_size() == 1; ++depth)
        walk = walk.at(0);
    EXPECT_EQ(depth, limit);
    for (CFPropertyListFormat format : {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0})
        EXPECT_TRUE(PlistCFType::createCFPropertyList(deepest.CFPropertyListToBytes(format)).isCFArray());
    EXPECT_TRUE(refused(chainedArrays(limit + 1, 1)));
    EXPECT_TRUE(refused(chainedArrays(10000, 1)));

    EXPECT_TRUE(PlistCFType::createCFPropertyList(xmlOf(repeated("<array>", limit) + repeated("</array>", limit))).isCFArray());
    EXPECT_TRUE(refused(xmlOf(repeated("<array>", limit + 1) + repeated("</array>", limit + 1))));
    EXPECT_TRUE(refused(xmlOf(repeated("<array>", 10000) + repeated("</array>", 10000))));
    EXPECT_TRUE(refused(xmlOf(repeated("<dict><key>k</key>", 200000))));

    // Breadth is no depth.
    const QByteArray wide = xmlOf("<array>" + repeated("<dict><key>k</key><array><true/></array></dict>", 20000) + "</array>");
    EXPECT_EQ(PlistCFType::createCFPropertyList(wide).array_size(), 20000);
    EXPECT_TRUE(PlistInputGuard::xmlWithinLimits(xmlOf("<array>" + repeated("<array/>", 10000) + "</array>")));
    EXPECT_TRUE(PlistInputGuard::xmlWithinLimits(xmlOf(repeated("<array></array >", 10000))));
}

TEST(PlistHostileInputTest, XmlNestingCannotHideBehindMarkupThatTheParserSkips)
{
    // Each nests 10,000 arrays for libplist while offering closing tags that it does not
    // take as such: in comments, CDATA, processing instructions, attribute values.
    for (const QByteArray& piece : {QByteArray("<array><!-- </array> -->"),
                                    QByteArray("<array><string><![CDATA[</array>]]></string>"),
                                    QByteArray("<array><? </array> ?>"), QByteArray("<array x=\"</array>\">"),
                                    QByteArray("<array x='/>'>"), QByteArray("<array x=\">\">"),
                                    QByteArray("<ARRAY></Array>")}) {
        EXPECT_FALSE(PlistInputGuard::xmlWithinLimits(xmlOf(repeated(piece, 10000)))) << piece.toStdString();
        EXPECT_TRUE(refused(xmlOf(repeated(piece, 10000)))) << piece.toStdString();
    }
}

TEST(PlistHostileInputTest, BrokenTablesTrailersAndCountsAreRefused)
{
    Writer w;
    const QByteArray good = w.assemble({w.dict({1, 2}, {3, 4}), Writer::ascii("a"), Writer::ascii("b"),
                                        Writer::integer(5), w.array({1})});
    ASSERT_EQ(PlistCFType::createCFPropertyList(good).toString(), "{a : 5, b : [a]}");
    for (int length = 0; length < good.size(); ++length)
        EXPECT_TRUE(refused(good.left(length))) << length;

    // Trailer fields, counted from the end: sizes at 26 and 25, the object count at 24,
    // the top object at 16, the offset table's place at 8. Then the first offset.
    const int table = good.size() - 32 - 5 * 4;
    const QList<std::tuple<int, quint64, int> > changes = {
        {good.size() - 26, 0, 1}, {good.size() - 26, 9, 1}, {good.size() - 25, 0, 1}, {good.size() - 25, 9, 1},
        {good.size() - 24, 0, 8}, {good.size() - 24, 6, 8}, {good.size() - 24, ~quint64(0) - 1, 8},
        {good.size() - 24, (quint64(1) << 32) + 5, 8}, {good.size() - 16, 5, 8}, {good.size() - 16, ~quint64(0), 8},
        {good.size() - 8, 2, 8}, {good.size() - 8, 1000000, 8}, {good.size() - 8, quint64(good.size() - 40), 8},
        {good.size() - 8, quint64(1) << 63, 8}, {table, quint64(good.size() - 10), 4}, {table, 0xFFFFFFF0u, 4}};
    for (const auto& change : changes) {
        QByteArray bad = good;
        bplist::overwrite(bad, std::get<0>(change), std::get<1>(change), std::get<2>(change));
        EXPECT_TRUE(refused(bad)) << std::get<0>(change) << " = " << std::get<1>(change);
    }

    // References past the objects, and counts larger than the data.
    for (const QByteArray& object :
         {QByteArray("\xA1\x07", 2), QByteArray("\xAF\x13", 2) + bplist::bigEndian(quint64(1) << 62, 8),
          QByteArray("\xDF\x12", 2) + bplist::bigEndian(0x7FFFFFFF, 4), QByteArray("\xAF\x14", 2) + bplist::bigEndian(3, 16),
          QByteArray("\xAF\x20", 2), QByteArray("\x5F\x13", 2) + bplist::bigEndian(quint64(1) << 62, 8) + "abc",
          QByteArray("\x4F\x12", 2) + bplist::bigEndian(0x7FFFFFFF, 4) + "abc",
          QByteArray("\x6F\x12", 2) + bplist::bigEndian(0x40000000, 4) + "ab", QByteArray("\x70", 1)})
        EXPECT_TRUE(refused(w.assemble({object}))) << object.toHex().toStdString();
}

TEST(PlistHostileInputTest, NulCharactersInsideTextDoNotAbort)
{
    // libplist asserts, when a string or key is read, that its length is its C length.
    const PlistCFType cdata = PlistCFType::createCFPropertyList(
        xmlOf(QByteArray("<array><string><![CDATA[a\0b]]></string></array>", 47)));
    EXPECT_EQ(cdata.toString(), "[a]");

    Writer w;
    const QByteArray utf16Nul("\x62\0a\0\0\0b", 7);  // "a", U+0000, "b"
    EXPECT_EQ(PlistCFType::createCFPropertyList(w.assemble({w.array({1}), utf16Nul})).toString(), "[a]");
    const QByteArray nulKey = w.assemble({w.dict({1}, {2}), utf16Nul, Writer::integer(1)});
    EXPECT_FALSE(PlistInputGuard::binaryWithinLimits(nulKey));
    EXPECT_TRUE(refused(nulKey));
    const QByteArray key = w.assemble({w.dict({1}, {2}), QByteArray("\x62\0a\0b", 5), Writer::integer(1)});
    EXPECT_EQ(PlistCFType::createCFPropertyList(key).toString(), "{ab : 1}");
}

// A fixed sweep of changed bytes over a real archive: whatever parses must be a tree
// that renders, reads as an archive, and is written and read back to the same tree.
// (libplist does not write strings whose bytes are no valid UTF-8 faithfully, so those
// trees only need to survive the trip.)
TEST(PlistHostileInputTest, DamagedRealArchivesNeverGiveBrokenTrees)
{
    QFile file(testenv::realData("imessage-exporter-blobs/url_message/URL.plist"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray original = file.readAll();
    int compared = 0;
    for (int i = 0; i < original.size(); ++i) {
        for (char mask : {'\xFF', '\x01', '\x80'}) {
            QByteArray damaged = original;
            damaged[i] = char(damaged[i] ^ mask);
            const PlistCFType value = PlistCFType::createCFPropertyList(damaged);
            if (!value.ref())
                continue;
            const QString text = value.toString();
            value.NSKeyedArchiver();
            PlistCFType::parseNSDictionaryStringCFType(value);
            const PlistCFType again =
                PlistCFType::createCFPropertyList(value.CFPropertyListToBytes(kCFPropertyListBinaryFormat_v1_0));
            if (text.contains(QChar::ReplacementCharacter))
                continue;
            ASSERT_EQ(again.toString(), text) << i;
            ++compared;
        }
    }
    EXPECT_GT(compared, original.size() / 2);
}

}  // namespace
