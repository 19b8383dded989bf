#include "core/Utf8Mac.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QVector>

#include <map>
#include <vector>

namespace {

QString units(std::initializer_list<ushort> codes)
{
    QString s;
    for (const ushort c : codes)
        s.append(QChar(c));
    return s;
}

QString decomposition(const S4& entry)
{
    QString s;
    for (int i = 0; i < entry.count; ++i)
        s.append(QChar(entry.units[i]));
    return s;
}

std::string hex(const QString& s)
{
    std::string out;
    for (const QChar c : s) {
        char buf[8];
        snprintf(buf, sizeof buf, "%04X ", c.unicode());
        out += buf;
    }
    return out;
}

bool inRange(ushort x, ushort first, ushort last)
{
    return x >= first && x <= last;
}

}  // namespace

TEST(Utf8MacTable, SizeCountsAndKeyRange)
{
    const QHash<unsigned short, S4>& tpl = utf8mac_tpl();
    ASSERT_EQ(tpl.size(), 950);
    int byCount[5] = {0, 0, 0, 0, 0};
    ushort lowest = 0xFFFF, highest = 0;
    for (auto it = tpl.constBegin(); it != tpl.constEnd(); ++it) {
        ASSERT_GE(it->count, 1);
        ASSERT_LE(it->count, 4);
        ++byCount[it->count];
        EXPECT_EQ(it->composed, it.key());
        for (int i = it->count; i < 4; ++i)
            EXPECT_EQ(it->units[i], 0) << std::hex << it.key();
        lowest = std::min<ushort>(lowest, it.key());
        highest = std::max<ushort>(highest, it.key());
    }
    EXPECT_EQ(byCount[1], 17);
    EXPECT_EQ(byCount[2], 682);
    EXPECT_EQ(byCount[3], 215);
    EXPECT_EQ(byCount[4], 36);
    EXPECT_EQ(lowest, 0x00C0);
    EXPECT_EQ(highest, 0xFB4E);
    // Same table object on every call.
    EXPECT_EQ(&utf8mac_tpl(), &tpl);
}

TEST(Utf8MacTable, DecompositionsAreUniqueAndFinal)
{
    const QHash<unsigned short, S4>& tpl = utf8mac_tpl();
    QSet<QString> seen;
    for (const S4& entry : tpl) {
        const QString d = decomposition(entry);
        EXPECT_FALSE(seen.contains(d)) << "shared decomposition " << hex(d);
        seen.insert(d);
        for (const QChar c : d)
            EXPECT_FALSE(tpl.contains(c.unicode())) << "entry " << std::hex << entry.composed << " holds a key";
    }
}

// Derives the table a second way, from Qt's own copy of the Unicode 3.2 data (the
// generator reads Python's), and applies the Mac file system's variants to it.
TEST(Utf8MacTable, MatchesUnicode32WithTheMacVariants)
{
    auto excluded = [](ushort x) {
        static const ushort singles[] = {0x0400, 0x040D, 0x0450, 0x045D, 0x0A33, 0x0A36, 0x0DDA, 0x1026, 0xFB1D};
        for (const ushort s : singles)
            if (x == s)
                return true;
        return inRange(x, 0xAC00, 0xD7A3) || inRange(x, 0x2000, 0x2FFF) || inRange(x, 0xF900, 0xFAFF) ||
               inRange(x, 0x01F8, 0x01F9) || inRange(x, 0x0218, 0x021B) || inRange(x, 0x021E, 0x021F) ||
               inRange(x, 0x0226, 0x0233) || inRange(x, 0x04EC, 0x04ED) || inRange(x, 0x0DDC, 0x0DDE);
    };
    auto tonos = [](ushort x) {
        return x == 0x0344 || x == 0x0385 || x == 0x0386 || x == 0x038C || x == 0x03D3 || inRange(x, 0x0388, 0x038A) ||
               inRange(x, 0x038E, 0x0390) || inRange(x, 0x03AC, 0x03B0) || inRange(x, 0x03CC, 0x03CE);
    };
    auto ypogegrammeni = [](ushort x) {
        static const ushort singles[] = {0x1FB2, 0x1FB4, 0x1FB7, 0x1FC2, 0x1FC4, 0x1FC7, 0x1FF2, 0x1FF4, 0x1FF7};
        for (const ushort s : singles)
            if (x == s)
                return true;
        return inRange(x, 0x1F80, 0x1FAF);
    };
    const std::map<ushort, QString> replaced = {
        {0x04DA, units({0x018F, 0x0308})}, {0x04DB, units({0x0259, 0x0308})},
        {0x04EA, units({0x019F, 0x0308})}, {0x04EB, units({0x0275, 0x0308})},
        {0x0F73, units({0x0F72, 0x0F71})}, {0x0F75, units({0x0F74, 0x0F71})},
        {0x0F81, units({0x0F80, 0x0F71})},
    };
    const std::map<ushort, QString> added = {
        {0x0310, units({0x0306, 0x0307})}, {0x04D4, units({0x00C6})}, {0x04D5, units({0x00E6})},
        {0x04D8, units({0x018F})},         {0x04D9, units({0x0259})}, {0x04E0, units({0x01B7})},
        {0x04E1, units({0x0292})},         {0x04E8, units({0x019F})}, {0x04E9, units({0x0275})},
        {0x09B0, units({0x09AC, 0x09BC})}, {0x0A5C, units({0x0A21, 0x0A3C})},
        {0x0B5F, units({0x0B2F, 0x0B3C})}, {0x0E33, units({0x0E4D, 0x0E32})},
        {0x0EB3, units({0x0ECD, 0x0EB2})}, {0x0F77, units({0x0FB2, 0x0F80, 0x0F71})},
        {0x0F79, units({0x0FB3, 0x0F80, 0x0F71})},
    };

    const QHash<unsigned short, S4>& tpl = utf8mac_tpl();
    int checked = 0;
    for (int x = 0; x <= 0xFFFF; ++x) {
        if (inRange(ushort(x), 0xD800, 0xDFFF))
            continue;
        const ushort key = ushort(x);
        const QString alone(QChar{key});
        QString expected = alone.normalized(QString::NormalizationForm_D, QChar::Unicode_3_2);
        if (excluded(key)) {
            expected = alone;
        } else if (replaced.count(key)) {
            expected = replaced.at(key);
        } else if (added.count(key)) {
            ASSERT_EQ(expected, alone) << std::hex << x;
            expected = added.at(key);
        } else if (tonos(key)) {
            ASSERT_TRUE(expected.contains(QChar(0x0301))) << std::hex << x;
            expected.replace(QChar(0x0301), QChar(0x030D));
        } else if (ypogegrammeni(key)) {
            ASSERT_EQ(expected.back(), QChar(0x0345)) << std::hex << x;
            expected.chop(1);
            expected.insert(1, QChar(0x0345));
            if (key == 0x1FF4)
                expected[0] = QChar(0x03BF);
        }
        const auto it = tpl.constFind(key);
        if (expected == alone) {
            EXPECT_EQ(it, tpl.constEnd()) << "unexpected entry " << std::hex << x;
        } else {
            ASSERT_NE(it, tpl.constEnd()) << "missing entry " << std::hex << x;
            EXPECT_EQ(decomposition(*it), expected) << std::hex << x << ": " << hex(decomposition(*it));
            ++checked;
        }
    }
    EXPECT_EQ(checked, 950);
}

TEST(Utf8MacTo, DecomposesWithTheMacVariants)
{
    EXPECT_EQ(utf8mac_to(QString()), QString());
    EXPECT_EQ(utf8mac_to(QString::fromUtf8("Caf\u00e9.jpg")), QString::fromUtf8("Cafe\u0301.jpg"));
    EXPECT_EQ(utf8mac_to(units({0x00C0})), units({0x0041, 0x0300}));
    EXPECT_EQ(utf8mac_to(units({0x01D5})), units({0x0055, 0x0308, 0x0304}));
    EXPECT_EQ(utf8mac_to(units({0x0386})), units({0x0391, 0x030D}));
    EXPECT_EQ(utf8mac_to(units({0x0390})), units({0x03B9, 0x0308, 0x030D}));
    EXPECT_EQ(utf8mac_to(units({0x1F80})), units({0x03B1, 0x0345, 0x0313}));
    EXPECT_EQ(utf8mac_to(units({0x1F82})), units({0x03B1, 0x0345, 0x0313, 0x0300}));
    EXPECT_EQ(utf8mac_to(units({0x1FB2})), units({0x03B1, 0x0345, 0x0300}));
    EXPECT_EQ(utf8mac_to(units({0x1FF4})), units({0x03BF, 0x0345, 0x0301}));
    // One-unit entries apply like the others.
    EXPECT_EQ(utf8mac_to(units({0x0340, 0x037E, 0x1FBE, 0x1FEF})), units({0x0300, 0x003B, 0x03B9, 0x0060}));
    EXPECT_EQ(utf8mac_to(units({0x04DA, 0x04D4})), units({0x018F, 0x0308, 0x00C6}));
}

TEST(Utf8MacTo, LeavesExcludedRangesAndSurrogatesAlone)
{
    const QString ascii = QStringLiteral("Library/SMS/Attachments/0a/10/IMG_0001 (copy)~.HEIC");
    EXPECT_EQ(utf8mac_to(ascii), ascii);
    const QString hangul = QString::fromUtf8("\ud55c\uad6d\uc5b4 \uc0ac\uc9c4.png");  // 한국어 사진
    EXPECT_EQ(utf8mac_to(hangul), hangul);
    const QString excluded = units({0x212B, 0x2126, 0x2000, 0x2FFF, 0xF900, 0xFAFF, 0x01F8, 0x0400, 0x0A33, 0xFB1D});
    EXPECT_EQ(utf8mac_to(excluded), excluded);
    const QString emoji = QString::fromUtf8("\U0001F600 \U0001D15E");  // a pair whose character decomposes
    EXPECT_EQ(utf8mac_to(emoji), emoji);
}

TEST(Utf8MacTo, StopsAtNulAndIsIdempotent)
{
    const QString withNul = QStringLiteral("ab") + QChar(0) + QStringLiteral("\u00e9cd");
    EXPECT_EQ(utf8mac_to(withNul), QStringLiteral("ab"));
    EXPECT_EQ(utf8mac_from(withNul), QStringLiteral("ab"));
    EXPECT_EQ(utf8mac_to(QString(QChar(0)) + QStringLiteral("x")), QString());

    QString everything;
    for (auto it = utf8mac_tpl().constBegin(); it != utf8mac_tpl().constEnd(); ++it)
        everything.append(QChar(it.key()));
    const QString once = utf8mac_to(everything);
    EXPECT_EQ(utf8mac_to(once), once);
}

TEST(Utf8MacFrom, ComposesLongestFirst)
{
    EXPECT_EQ(utf8mac_from(QString()), QString());
    EXPECT_EQ(utf8mac_from(units({0x0065, 0x0301})), units({0x00E9}));
    EXPECT_EQ(utf8mac_from(units({0x0041, 0x0308, 0x0304})), units({0x01DE}));
    EXPECT_EQ(utf8mac_from(units({0x0041, 0x0308})), units({0x00C4}));
    EXPECT_EQ(utf8mac_from(units({0x0041, 0x0308, 0x0041})), units({0x00C4, 0x0041}));
    EXPECT_EQ(utf8mac_from(units({0x03B1, 0x0301})), units({0x1F71}));
    EXPECT_EQ(utf8mac_from(units({0x03B1, 0x030D})), units({0x03AC}));
    EXPECT_EQ(utf8mac_from(units({0x03B1, 0x0345, 0x0313, 0x0300})), units({0x1F82}));
    // A trailing mark that no entry continues with stays after the composed character.
    EXPECT_EQ(utf8mac_from(units({0x0065, 0x0301, 0x0301})), units({0x00E9, 0x0301}));
    // A composed character is not looked at again.
    EXPECT_EQ(utf8mac_from(units({0x00C4, 0x0304})), units({0x00C4, 0x0304}));
}

// The one-unit entries are not reversed: a lone character is ordinary text, not a
// decomposed sequence.
TEST(Utf8MacFrom, KeepsSingleCharactersAsTheyAre)
{
    const QString plain = units({0x003B, 0x0060, 0x03B9, 0x00C6, 0x00E6, 0x0259, 0x0292, 0x0300, 0x0301, 0x00B7});
    EXPECT_EQ(utf8mac_from(plain), plain);
    const QString greek = QString::fromUtf8("\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1; \u03b9.txt");
    EXPECT_EQ(utf8mac_from(utf8mac_to(greek)), greek);
}

TEST(Utf8MacRoundTrip, ComposedAndDecomposedNames)
{
    const QStringList names = {
        QString::fromUtf8("Cr\u00e8me br\u00fbl\u00e9e \u2013 \u00c5ngstr\u00f6m.jpg"),
        QString::fromUtf8("\u0147\u00e1\u0161 V\u00e1clav \u0176\u1ef3 \u1e9b\u01d5.mov"),
        QString::fromUtf8("\u0391\u03b8\u03ae\u03bd\u03b1 \u1f82\u1ff4.heic"),
        QString::fromUtf8("\u0419\u043e\u0448\u043a\u0430 \u04dc\u04ea.png"),
        QString::fromUtf8("\ud55c\uad6d\uc5b4 \uc0ac\uc9c4.png"),
        QString::fromUtf8("\u212b \u01f8 \u0400 \uf900 \U0001F600.txt"),
        QString::fromUtf8("\u30ac\u30d1 \u0958 \u0f73.txt"),
    };
    for (const QString& name : names) {
        const QString decomposed = utf8mac_to(name);
        EXPECT_EQ(utf8mac_from(decomposed), name) << hex(name);
        // Already decomposed input stays as it is.
        EXPECT_EQ(utf8mac_to(decomposed), decomposed) << hex(name);
    }
    // Decomposed Hangul jamo have no entry, so they stay decomposed both ways.
    const QString jamo = units({0x1112, 0x1161, 0x11AB});
    EXPECT_EQ(utf8mac_from(jamo), jamo);
    EXPECT_EQ(utf8mac_to(jamo), jamo);
    // An excluded character's canonical decomposition is not composed into it.
    EXPECT_EQ(utf8mac_from(units({0x004E, 0x0300})), units({0x004E, 0x0300}));
}

TEST(Utf8MacRoundTrip, EveryMultiUnitEntry)
{
    int tried = 0;
    for (auto it = utf8mac_tpl().constBegin(); it != utf8mac_tpl().constEnd(); ++it) {
        if (it->count < 2)
            continue;
        const QString alone(QChar(it.key()));
        EXPECT_EQ(utf8mac_from(utf8mac_to(alone)), alone) << std::hex << it.key();
        // Framed by characters that no decomposition begins with (a combining mark after a
        // letter would rightly join the letter).
        const QString framed = QStringLiteral("/") + alone + QStringLiteral("b");
        EXPECT_EQ(utf8mac_from(utf8mac_to(framed)), framed) << std::hex << it.key();
        ++tried;
    }
    EXPECT_EQ(tried, 933);
}
