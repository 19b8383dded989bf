// Whole property lists: known bytes written by hand, round trips through both formats,
// real files that someone else wrote, and crafted files. Handed to libplist 2.2 directly,
// deep XML nesting overflows its stack, shared subtrees of a binary property list expand
// without bound, and NUL characters inside text trip its assertions: each crafted file
// here must give a value without node (or a sound value), never a crash, a hang or a
// read outside the buffer.
#include "core/plist/PlistCFType.h"
#include "core/plist/PlistInputGuard.h"

#include "tests/core/plist/BinaryPlistBytes.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <climits>

namespace {

using bplist::Writer;

PlistCFType str(const QString& text)
{
    return PlistCFType::createCFString(text);
}

QByteArray binary(const PlistCFType& value)
{
    return value.CFPropertyListToBytes(kCFPropertyListBinaryFormat_v1_0);
}

// Equal trees give equal binary bytes, so a tree read back must write the original's.
::testing::AssertionResult survives(const PlistCFType& value, CFPropertyListFormat format)
{
    const PlistCFType back = PlistCFType::createCFPropertyList(value.CFPropertyListToBytes(format));
    if (binary(back) == binary(value))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << back.toString().left(300).toStdString();
}

bool refused(const QByteArray& data)
{
    return PlistCFType::createCFPropertyList(data).typeId() == 16u;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(PlistPropertyListTest, ReadsUidsFromXmlAndRefusesWhatIsNoPropertyList)
{
    // Keyed-archiver UIDs are stored in XML as dictionaries of the one key "CF$UID".
    const PlistCFType xml = PlistCFType::createCFPropertyList(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "<key>u</key><dict><key>CF$UID</key><integer>7</integer></dict>\n"
        "<key>v</key><dict><key>CF$UID</key><string>7</string></dict>\n"
        "<key>w</key><dict><key>CF$UID</key><integer>7</integer><key>more</key><true/></dict>\n"
        "</dict>\n</plist>\n");
    EXPECT_EQ(xml.toString(), "{u : 7, v : {CF$UID : 7}, w : {CF$UID : 7, more : 1}}");
    EXPECT_TRUE(xml.get("u").isCFKeyedArchiverUID());

    for (const QByteArray& bad : {QByteArray(), QByteArray("garbage"), QByteArray("<plist><dict><key>a</key>"),
                                  QByteArray(100, '\0')})
        EXPECT_TRUE(refused(bad)) << bad.toHex().toStdString();
    // Real attributedBody blobs are typedstreams, not property lists.
    const QDir blobs(testenv::realData("imessage-exporter-blobs/streamtyped"));
    ASSERT_EQ(blobs.entryList(QDir::Files).size(), 7);
    for (const QString& name : blobs.entryList(QDir::Files))
        EXPECT_TRUE(refused(readFile(blobs.filePath(name)))) << name.toStdString();
}

TEST(PlistPropertyListTest, EveryKindSurvivesBothFormats)
{
    using P = PlistCFType;
    QByteArray bytes("\0\1\0", 3);
    for (int i = 0; i < 300; ++i)
        bytes.append(char(i));
    QList<P> items{P::createCFData(bytes), P::createCFData({}), P::createCFBoolean(false), P::createCFDictionary(),
                   P::createCFKeyedArchiverUID(0), P::createCFKeyedArchiverUID(4294967295L), P::createCFArray(),
                   str(QString::fromUtf8("<&> \xE2\x80\x9Cq\xE2\x80\x9D"))};
    for (long long v : {0LL, -1LL, LLONG_MIN, LLONG_MAX, 255LL, 4294967296LL})
        items << P::createCFNumberInt64(v);
    for (double v : {0.1, -1e300, 1e-300})
        items << P::createCFNumberDouble(v);
    for (const QDate& day : {QDate(1969, 7, 20), QDate(2050, 6, 1)})
        items << P::createCFDate(QDateTime(day, QTime(20, 17)));  // whole seconds: XML keeps no fractions
    PlistCFType root = P::createCFDictionary();
    root.put(QString::fromUtf8("t\xC3\xA9xt \xF0\x9F\x98\x80"), P::createCFArray(items)).put("", P::createCFKeyedArchiverUID(42));
    EXPECT_TRUE(binary(root).startsWith("bplist00"));
    EXPECT_EQ(root.CFPropertyListToData(CFPropertyListFormat(0)).CFDataBytes(), binary(root));
    EXPECT_TRUE(root.CFPropertyListToBytes(kCFPropertyListXMLFormat_v1_0).startsWith("<?xml"));
    for (const PlistCFType& value : {root, PlistCFType::createCFKeyedArchiverUID(5), str("alone")})
        for (CFPropertyListFormat format : {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0})
            EXPECT_TRUE(survives(value, format)) << format;

    QTemporaryDir dir;
    EXPECT_EQ(PlistCFType::createCFPropertyListFromFile(dir.filePath("missing")).typeId(), 16u);
    EXPECT_EQ(PlistCFType::createCFPropertyListFromFile(dir.path()).typeId(), 16u);
}

TEST(PlistPropertyListTest, RealFilesKeepTheirValuesAndUidsThroughBothFormats)
{
    const PlistCFType info = PlistCFType::createCFPropertyListFromFile(testenv::realData("mvt-ios14-backup/Info.plist"));
    EXPECT_EQ(info.get("Product Version").CFStringQString(), "14.3");
    EXPECT_EQ(info.get("Unique Identifier").CFStringQString(), "1CB128EAFA77C5BE74283E9A3A2130AF36A3C059");
    EXPECT_EQ(info.get("Installed Applications").at(4).CFStringQString(), "net.whatsapp.WhatsApp");
    EXPECT_TRUE(survives(info, kCFPropertyListXMLFormat_v1_0));
    // Archives hold UIDs, which XML writes as dictionaries.
    for (const char* name : {"URL.plist", "Twitter.plist", "Reminder.plist", "MetadataURL.plist"}) {
        const PlistCFType archive = PlistCFType::createCFPropertyListFromFile(
            testenv::realData(QString("imessage-exporter-blobs/url_message/") + name));
        EXPECT_TRUE(archive.get("$top").get("root").isCFKeyedArchiverUID()) << name;
        EXPECT_TRUE(survives(archive, kCFPropertyListXMLFormat_v1_0)) << name;
    }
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

QByteArray xmlOf(const QByteArray& body)
{
    return "<?xml version=\"1.0\"?><plist version=\"1.0\">" + body + "</plist>";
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
    // Forty would make 2^41; an array of three shared 40,000 times 160,000 from 80 KB.
    EXPECT_TRUE(refused(chainedArrays(41, 2)));
    EXPECT_TRUE(refused(w.assemble({w.array(QVector<quint64>(40000, 1)), w.array({2, 2, 2}), QByteArray(1, '\x09')})));
    EXPECT_TRUE(refused(chainedArrays(65, 3)));
}

// libplist copies a string, key or data object once for each reference to it: the guard
// counts those copies (a UTF-16 string as the four bytes a unit it allocates), through
// every container on the way, against 64 KiB and 16 bytes for each byte of the file.
TEST(PlistHostileInputTest, RepeatedCopiesOfTextAndDataAreBoundedByTheFileSize)
{
    Writer w;
    const QByteArray utf16 = bplist::marker(0x6, 1000) + QByteArray("\0x", 2).repeated(1000);
    auto data = [](int size) { return bplist::marker(0x4, quint64(size)) + QByteArray(size, 'd'); };
    // The top array refers `refs` times to object 1, which is `leaf`, or with `asKey` a
    // dictionary whose one key is `leaf`.
    const struct {
        QByteArray leaf;
        bool asKey;
        int refs;
        bool accepted;
    } cases[] = {
        {data(4000), false, 1000, false},                          // 4 MB from 6 KB
        {data(100), false, 500, true},                             // 50 KB: below the constant
        {utf16, false, 40, false},                                 // 160 KB from 2 KB
        {Writer::ascii(QByteArray(400, 'k')), true, 1000, false},  // 400 KB of keys from 2.5 KB
    };
    for (const auto& c : cases) {
        QVector<QByteArray> objects{w.array(QVector<quint64>(c.refs, 1))};
        objects += c.asKey ? QVector<QByteArray>{w.dict({2}, {3}), c.leaf, Writer::integer(1)} : QVector<QByteArray>{c.leaf};
        QString refusal;
        const PlistCFType value = PlistCFType::createCFPropertyList(w.assemble(objects), &refusal);
        EXPECT_EQ(value.array_size(), c.accepted ? c.refs : 0) << c.refs;
        EXPECT_EQ(refusal.contains("refer to their strings and data"), !c.accepted) << refusal.toStdString();
    }
}

// The cells of one table's rows share one allowance. A cell that alone stays within the
// limits takes most of their constant part; a plain cell between two such cells (a small
// list, XML, no list at all) grants no more than its own bytes, so rows that alternate the
// two cannot open one expanding cell per row.
TEST(PlistHostileInputTest, PlainCellsBetweenExpandingOnesGrantOnlyTheirOwnBytes)
{
    Writer w;
    QVector<QByteArray> chain{QByteArray(1, '\x09')};  // 16 levels of two references: 65,535 nodes
    for (int i = 15; i > 0; --i)
        chain.prepend(w.array({quint64(i), quint64(i)}));
    const QByteArray copies = w.assemble({w.array(QVector<quint64>(300, 1)), bplist::marker(0x4, 200) + QByteArray(200, 'd')});
    const struct {
        QByteArray expanding;
        qint64 expansion;  // the nodes, or bytes, it opens into
        qint64 (*limit)(qint64 size);
    } kinds[] = {{w.assemble(chain), 65535, PlistInputGuard::maxNodes}, {copies, 60000, PlistInputGuard::maxBytes}};
    const QByteArray plains[] = {w.assemble({w.array({1, 2}), Writer::ascii("+15550001"), Writer::ascii("+15550002")}),
                                 xmlOf("<array><string>+15550001</string></array>"), QByteArray()};
    for (const auto& kind : kinds) {
        for (const QByteArray& plain : plains) {
            PlistInputGuard::Allowance table;
            qint64 read = 0, opened = 0;
            for (int row = 0; row < 200; ++row) {
                const bool accepted = PlistCFType::createCFPropertyList(kind.expanding, nullptr, &table).isCFArray();
                opened += accepted ? kind.expansion : 0;
                EXPECT_TRUE(accepted || row > 0);  // the first one, alone, is within the limits
                PlistCFType::createCFPropertyList(plain, nullptr, &table);
                read += kind.expanding.size() + plain.size();
            }
            EXPECT_LE(opened, kind.limit(read)) << kind.expansion << " " << plain.toStdString();
        }
    }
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
    EXPECT_TRUE(PlistCFType::createCFPropertyList(deepest.CFPropertyListToBytes(kCFPropertyListXMLFormat_v1_0)).isCFArray());
    EXPECT_TRUE(refused(chainedArrays(limit + 1, 1)));
    EXPECT_TRUE(refused(chainedArrays(10000, 1)));

    EXPECT_TRUE(refused(xmlOf(QByteArray("<array>").repeated(limit + 1) + QByteArray("</array>").repeated(limit + 1))));
    EXPECT_TRUE(refused(xmlOf(QByteArray("<dict><key>k</key>").repeated(200000))));
    // Breadth is no depth.
    const QByteArray wide = xmlOf("<array>" + QByteArray("<dict><key>k</key><array><true/></array></dict>").repeated(20000) + "</array>");
    EXPECT_EQ(PlistCFType::createCFPropertyList(wide).array_size(), 20000);
    EXPECT_TRUE(PlistInputGuard::xmlWithinLimits(xmlOf("<array>" + QByteArray("<array/>").repeated(10000) + "</array>")));
    EXPECT_TRUE(PlistInputGuard::xmlWithinLimits(xmlOf(QByteArray("<array></array >").repeated(10000))));

    // Each nests 10,000 arrays for libplist while offering closing tags that it does not
    // take as such: in comments, CDATA, processing instructions, attribute values.
    for (const QByteArray& piece : {QByteArray("<array><!-- </array> -->"),
                                    QByteArray("<array><string><![CDATA[</array>]]></string>"),
                                    QByteArray("<array><? </array> ?>"), QByteArray("<array x=\"</array>\">"),
                                    QByteArray("<array x='/>'>"), QByteArray("<array x=\">\">"),
                                    QByteArray("<ARRAY></Array>")})
        EXPECT_TRUE(refused(xmlOf(piece.repeated(10000)))) << piece.toStdString();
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
    const int end = good.size();
    const int table = end - 32 - 5 * 4;
    const QList<std::tuple<int, quint64, int> > changes = {
        {end - 26, 0, 1}, {end - 26, 9, 1}, {end - 25, 0, 1}, {end - 25, 9, 1}, {end - 24, 0, 8}, {end - 24, 6, 8},
        {end - 24, ~quint64(0) - 1, 8}, {end - 24, (quint64(1) << 32) + 5, 8}, {end - 16, 5, 8},
        {end - 16, ~quint64(0), 8}, {end - 8, 2, 8}, {end - 8, 1000000, 8}, {end - 8, quint64(end - 40), 8},
        {end - 8, quint64(1) << 63, 8}, {table, quint64(end - 10), 4}, {table, 0xFFFFFFF0u, 4}};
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
    EXPECT_TRUE(refused(w.assemble({w.dict({1}, {2}), utf16Nul, Writer::integer(1)})));
    const QByteArray key = w.assemble({w.dict({1}, {2}), QByteArray("\x62\0a\0b", 5), Writer::integer(1)});
    EXPECT_EQ(PlistCFType::createCFPropertyList(key).toString(), "{ab : 1}");

    // Copies of such strings (a clone, the values of an archived dictionary) are written
    // out whole and read back alike; libplist's own copy kept the length past its buffer.
    const QDir hostile(testenv::sharedDir() + "/hostile-inputs");
    QList<PlistCFType> copies{PlistCFType::clone(
        PlistCFType::createCFPropertyList(readFile(hostile.filePath("plist-copy-utf16-nul.bplist"))))};
    copies += PlistCFType::parseNSDictionaryStringCFType(
                  PlistCFType::createCFPropertyList(readFile(hostile.filePath("keyed-copy-utf16-nul.bplist"))))
                  .values();
    ASSERT_EQ(copies.size(), 2);
    for (const PlistCFType& copy : copies) {
        ASSERT_TRUE(copy.ref());
        for (CFPropertyListFormat format : {kCFPropertyListBinaryFormat_v1_0, kCFPropertyListXMLFormat_v1_0})
            EXPECT_EQ(PlistCFType::createCFPropertyList(copy.CFPropertyListToBytes(format)).toString(), copy.toString());
    }
}

// A fixed sweep of changed bytes over a real archive: whatever parses must be a tree
// that renders, reads as an archive, and is written and read back to the same tree.
// (libplist does not write strings whose bytes are no valid UTF-8 faithfully, so those
// trees only need to survive the trip.)
TEST(PlistHostileInputTest, DamagedRealArchivesNeverGiveBrokenTrees)
{
    const QByteArray original = readFile(testenv::realData("imessage-exporter-blobs/url_message/URL.plist"));
    ASSERT_FALSE(original.isEmpty());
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
            const PlistCFType again = PlistCFType::createCFPropertyList(binary(value));
            if (text.contains(QChar::ReplacementCharacter))
                continue;
            ASSERT_EQ(again.toString(), text) << i;
            ++compared;
        }
    }
    EXPECT_GT(compared, original.size() / 2);
}

}  // namespace
