#include "core/CountryInfo.h"
#include "core/CountryLibDb.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <thread>
#include <vector>

namespace {

_CountryInfo country(const QString& pnum, const QString& numc, const QString& r1)
{
    _CountryInfo info;
    info.pnum = pnum;
    info.numc = numc;
    info.regex = "^" + r1 + "$";
    return info;
}

// A German table entry in the shape of older numbering data: a mobile branch first,
// then fixed-line branches, the second of which is a 2, 4 or 6 and 5 to 13 digits.
_CountryInfo germanyOfManyBranches()
{
    return country("49", "7,8,9,10,11,12",
                   R"(1(?:5[0-25-9]\d{8}|6[023]\d{7,8}|7\d{8,9})|[246]\d{5,13}|3(?:0\d{3,13}|[3-9]\d{4,13}))");
}

// The shipped table, read through a CountryLibDb over the test's own data folder.
_CountryInfo shipped(const QString& code)
{
    CountryLibDb db{QString()};
    bool found = false;
    const _CountryInfo info = db.infoByCode(code, &found);
    EXPECT_TRUE(found) << code.toStdString();
    return info;
}

struct Example {
    const char* country;  // a code of the shipped table, "DE-old" or "" for the empty country
    const char* number;
    const char* expected;
};

TEST(CountryInfoFormat, ExamplesFormatAsExpected)
{
    const Example examples[] = {
        // United States: with or without the trunk 1, punctuation stripped.
        {"US", "(212) 555-0123", "+12125550123"},
        {"US", "1-212-555-0123", "+12125550123"},
        {"US", "12125550123", "+12125550123"},
        {"US", "+1 212 555 0123", "+12125550123"},
        {"US", "555-0123", "5550123"},
        // United Kingdom: mobile numbers only; a London number is left alone.
        {"GB", "07400 123456", "+447400123456"},
        {"GB", "7400123456", "+447400123456"},
        {"GB", "447400123456", "+447400123456"},
        {"GB", "02079460000", "02079460000"},
        // A pattern of several top-level branches: the middle one matches inside the
        // number, so the trunk 0 stays (old data folders hold tables like this).
        {"DE-old", "030 1234567", "+490301234567"},
        {"DE-old", "01701234567", "+4901701234567"},
        // The shipped German entry anchors its whole pattern: mobile numbers lose the
        // trunk 0, and a Berlin fixed-line number is left as dialled.
        {"DE", "0170 1234567", "+491701234567"},
        {"DE", "+49 170 1234567", "+491701234567"},
        {"DE", "030 1234567", "0301234567"},
        // Letters or an at sign: lower-cased, nothing else touched.
        {"US", "John.Appleseed@iCloud.COM", "john.appleseed@icloud.com"},
        {"US", "Call ME (Now)", "call me (now)"},
        {"GB", "+44 7400 X", "+44 7400 x"},
        // Only ASCII letters count as letters; other letters and full-width digits are
        // stripped like any punctuation.
        {"US", "αβ 212 555 0123", "+12125550123"},
        {"US", "２１２5550123", "5550123"},
        // The empty country accepts only the length 0: numbers are only stripped.
        {"", "(212) 555-0123", "2125550123"},
        {"", "07400 123456", "07400123456"},
        {"", "+1 212 555 0123", "+12125550123"},
        {"", "MiXeD@Case", "mixed@case"},
    };
    for (const Example& e : examples) {
        const QString code = QString::fromLatin1(e.country);
        const _CountryInfo info =
            code.isEmpty() ? _CountryInfo() : code == "DE-old" ? germanyOfManyBranches() : shipped(code);
        EXPECT_EQ(info.formatNumber(QString::fromUtf8(e.number)).toStdString(), e.expected)
            << e.country << " " << e.number;
    }
}

TEST(CountryInfoFormat, StepsApplyInOrder)
{
    // Both the number and the number without its 0 fit: the whole number wins.
    const _CountryInfo both = country("9", "4,5", R"(\d+)");
    EXPECT_EQ(both.formatNumber("01234"), "+901234");
    // Only the number without its first 0 fits.
    const _CountryInfo trunk = country("9", "4", R"([1-9]\d{3})");
    EXPECT_EQ(trunk.formatNumber("01234"), "+91234");
    // The calling code is already there: only the remaining length is checked.
    const _CountryInfo code = country("99", "3", R"(7\d\d)");
    EXPECT_EQ(code.formatNumber("99123"), "+99123");
    // Nothing fits.
    EXPECT_EQ(code.formatNumber("98123"), "98123");
    // A "+" anywhere ends the work after stripping.
    EXPECT_EQ(code.formatNumber("12+3"), "12+3");
}

TEST(CountryInfoFormat, EmptyPatternLeavesOnlyTheCallingCodeStep)
{
    const _CountryInfo empty = country("247", "5", "");
    EXPECT_FALSE(empty._isMatch("40123"));
    EXPECT_EQ(empty.formatNumber("40123"), "40123");
    EXPECT_EQ(empty.formatNumber("24740123"), "+24740123");
}

TEST(CountryInfoFormat, AddressWithoutDigitsStaysEmpty)
{
    // The empty country accepts the length 0, and every text begins with its empty
    // calling code; an address of punctuation alone must not become a lone "+".
    const _CountryInfo none;
    EXPECT_EQ(none.formatNumber(""), "");
    EXPECT_EQ(none.formatNumber(" ()-"), "");
    EXPECT_EQ(shipped("GB").formatNumber("-"), "");
}

TEST(CountryInfoLength, CommaListWithEmptyAndBadParts)
{
    const _CountryInfo info = country("1", "10,,x,7", "");
    EXPECT_TRUE(info._isLengthValid(10));
    EXPECT_TRUE(info._isLengthValid(7));
    EXPECT_TRUE(info._isLengthValid(0));  // the empty part and "x" count as 0
    EXPECT_FALSE(info._isLengthValid(8));
    EXPECT_FALSE(info._isLengthValid(-1));

    const _CountryInfo plain = country("1", "9,10", "");
    EXPECT_FALSE(plain._isLengthValid(0));
    EXPECT_FALSE(plain._isLengthValid(1));  // "10" is not split into digits

    EXPECT_TRUE(_CountryInfo()._isLengthValid(0));
    EXPECT_FALSE(_CountryInfo()._isLengthValid(10));
}

TEST(CountryInfoMatch, AnchorsBindOnlyTheOuterBranches)
{
    const _CountryInfo info = country("1", "4", R"(1\d|2\d|3\d)");  // "^1\d|2\d|3\d$"
    EXPECT_TRUE(info._isMatch("15"));
    EXPECT_TRUE(info._isMatch("15999"));   // first branch, anchored only at the start
    EXPECT_FALSE(info._isMatch("915"));
    EXPECT_TRUE(info._isMatch("99935"));   // last branch, anchored only at the end
    EXPECT_FALSE(info._isMatch("359"));
    EXPECT_TRUE(info._isMatch("92599"));   // middle branch, anywhere
    EXPECT_FALSE(info._isMatch("999"));

    const _CountryInfo grouped = country("1", "4", R"((?:1\d|2\d|3\d))");
    EXPECT_FALSE(grouped._isMatch("92599"));
    EXPECT_TRUE(grouped._isMatch("25"));
}

TEST(CountryInfoMatch, CaseSensitiveAndEmptyOrBrokenPatterns)
{
    EXPECT_FALSE(_CountryInfo()._isMatch(""));
    EXPECT_FALSE(_CountryInfo()._isMatch("123"));
    const _CountryInfo letters = country("1", "1", "a");
    EXPECT_TRUE(letters._isMatch("a"));
    EXPECT_FALSE(letters._isMatch("A"));
    // A pattern that does not compile never matches and does not stop formatting.
    const _CountryInfo broken = country("1", "3", "(12");
    EXPECT_FALSE(broken._isMatch("123"));
    EXPECT_EQ(broken.formatNumber("123"), "123");
}

TEST(CountryInfoPattern, CopiesFollowTheirOwnPattern)
{
    _CountryInfo a = country("1", "2", R"(1\d)");
    EXPECT_TRUE(a._isMatch("12"));
    _CountryInfo b = a;  // shares the compiled pattern
    EXPECT_TRUE(b._isMatch("12"));
    b.regex = "^2\\d$";  // a changed field is compiled anew for that copy only
    EXPECT_FALSE(b._isMatch("12"));
    EXPECT_TRUE(b._isMatch("22"));
    EXPECT_TRUE(a._isMatch("12"));
    EXPECT_FALSE(a._isMatch("22"));
    a = b;
    EXPECT_TRUE(a._isMatch("22"));
    a.regex.clear();
    EXPECT_FALSE(a._isMatch("22"));
    EXPECT_TRUE(b._isMatch("22"));
}

TEST(CountryInfoPattern, CopiesFormatFromSeveralThreads)
{
    const _CountryInfo gb = shipped("GB");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&gb, &wrong, t] {
            // Half the threads share one value, the others use their own copies.
            const _CountryInfo own = gb;
            const _CountryInfo& info = t % 2 ? own : gb;
            for (int i = 0; i < 500; ++i) {
                if (info.formatNumber("07400 123456") != "+447400123456" ||
                    info.formatNumber("02079460000") != "02079460000")
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
