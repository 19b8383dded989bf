#include "core/files/Utf8Mac.h"

#include <gtest/gtest.h>

#include <map>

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

// Whether `x` lies in one of the inclusive ranges.
bool in(ushort x, std::initializer_list<std::pair<ushort, ushort>> ranges)
{
    for (const auto& r : ranges) {
        if (x >= r.first && x <= r.second)
            return true;
    }
    return false;
}

}  // namespace

// Derives the table a second way, from Qt's own copy of the Unicode 3.2 data (the
// generator reads Python's), and applies the Mac file system's variants to it.
TEST(Utf8MacTable, MatchesUnicode32WithTheMacVariants)
{
    auto excluded = [](ushort x) {
        return in(x, {{0xAC00, 0xD7A3}, {0x2000, 0x2FFF}, {0xF900, 0xFAFF}, {0x01F8, 0x01F9}, {0x0218, 0x021B},
                      {0x021E, 0x021F}, {0x0226, 0x0233}, {0x04EC, 0x04ED}, {0x0DDC, 0x0DDE}, {0x0400, 0x0400},
                      {0x040D, 0x040D}, {0x0450, 0x0450}, {0x045D, 0x045D}, {0x0A33, 0x0A33}, {0x0A36, 0x0A36},
                      {0x0DDA, 0x0DDA}, {0x1026, 0x1026}, {0xFB1D, 0xFB1D}});
    };
    auto tonos = [](ushort x) {
        return in(x, {{0x0344, 0x0344}, {0x0385, 0x0386}, {0x038C, 0x038C}, {0x03D3, 0x03D3}, {0x0388, 0x038A},
                      {0x038E, 0x0390}, {0x03AC, 0x03B0}, {0x03CC, 0x03CE}});
    };
    auto ypogegrammeni = [](ushort x) {
        return in(x, {{0x1F80, 0x1FAF}, {0x1FB2, 0x1FB2}, {0x1FB4, 0x1FB4}, {0x1FB7, 0x1FB7}, {0x1FC2, 0x1FC2},
                      {0x1FC4, 0x1FC4}, {0x1FC7, 0x1FC7}, {0x1FF2, 0x1FF2}, {0x1FF4, 0x1FF4}, {0x1FF7, 0x1FF7}});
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
        if (in(ushort(x), {{0xD800, 0xDFFF}}))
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

TEST(Utf8Mac, ConvertsBothWaysAndRoundTrips)
{
    // Both directions end at a NUL; a pair whose character decomposes is left alone.
    const QString withNul = QStringLiteral("ab") + QChar(0) + QStringLiteral("\u00e9cd");
    EXPECT_EQ(utf8mac_to(withNul), QStringLiteral("ab"));
    EXPECT_EQ(utf8mac_from(withNul), QStringLiteral("ab"));
    const QString pairs = QString::fromUtf8("\U0001F600 \U0001D15E");
    EXPECT_EQ(utf8mac_to(pairs), pairs);
    // Lone characters are ordinary text, never taken for a one-unit entry; a trailing mark
    // that no entry continues with stays; jamo and an excluded character's decomposition
    // stay decomposed.
    for (const QString& kept : {units({0x003B, 0x0060, 0x03B9, 0x00C6, 0x0259, 0x0300}), units({0x00E9, 0x0301}),
                                units({0x1112, 0x1161, 0x11AB}), units({0x004E, 0x0300})})
        EXPECT_EQ(utf8mac_from(kept), kept) << hex(kept);
    const QString name = QString::fromUtf8("Cr\u00e8me \u00c5 \u1f82\u1ff4; \u03b9 \u04dc\u0f73 \ud55c \u212b.jpg");
    EXPECT_EQ(utf8mac_from(utf8mac_to(name)), name) << hex(name);

    // Every multi-unit entry, framed by characters that no decomposition begins with,
    // composes back (the longest match first) and decomposes only once.
    int tried = 0;
    for (auto it = utf8mac_tpl().constBegin(); it != utf8mac_tpl().constEnd(); ++it) {
        if (it->count < 2)
            continue;
        const QString framed = QStringLiteral("/") + QChar(it.key()) + QStringLiteral("b");
        EXPECT_EQ(utf8mac_from(utf8mac_to(framed)), framed) << std::hex << it.key();
        EXPECT_EQ(utf8mac_to(utf8mac_to(framed)), utf8mac_to(framed)) << std::hex << it.key();
        ++tried;
    }
    EXPECT_GT(tried, 900);
}
