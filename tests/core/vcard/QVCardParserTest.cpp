#include "core/vcard/QVCardParser.h"

#include <gtest/gtest.h>

namespace {

using Card = QVCardParser::Card;
using Property = QVCardParser::_Property;

Property prop(const QString& name, const QByteArray& value, const QMap<QString, QString>& params = {})
{
    Property p;
    p.name = name;
    p.params = params;
    p.value = value;
    return p;
}

// The last property of `card` named `name` (exact case).
Property named(const Card& card, const QString& name)
{
    const auto map = vCardPropertiesMap(card);
    EXPECT_TRUE(map.contains(name)) << name.toStdString();
    return map.contains(name) ? *map.value(name) : Property();
}

TEST(QVCardParser, CardsAreTheBlocksBetweenBeginAndEndUpToAFault)
{
    const QList<Card> cards = QVCardParser::parse("VERSION:3.0\n"  // outside any card: dropped
                                                  "BEGIN:VCARD\nFN:Ann\nEND:VCARD\nNOTE:between\n"
                                                  "BEGIN:VCARD\nFN:Bob\nbegin:vcard\nend:vcard\nEND:VCARD\n"
                                                  "BEGIN:VCARD\r\nEND:VCARD\r\n");
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0].size(), 1);
    ASSERT_EQ(cards[1].size(), 3);  // BEGIN and END count only in capitals
    EXPECT_EQ(cards[1][1].name, "begin");
    EXPECT_TRUE(cards[2].isEmpty());

    // A bad Base64 group: the photo keeps an empty value and nothing after it is read.
    const QList<Card> bad = QVCardParser::parse("BEGIN:VCARD\r\nFN:Ann\r\nPHOTO;ENCODING=BASE64:QUJD\r\n QU*D\r\n"
                                                "TEL:555\r\nEND:VCARD\r\nBEGIN:VCARD\r\nEND:VCARD\r\n");
    ASSERT_EQ(bad.size(), 1);
    ASSERT_EQ(bad[0].size(), 2);
    EXPECT_TRUE(bad[0][1].value.isEmpty());
    // A file cut off in the middle of a value gives what was read, the last value too.
    const QList<Card> cut = QVCardParser::parse("BEGIN:VCARD\nFN:Ann\nPHOTO;ENCODING=b:QUJDRA");
    ASSERT_EQ(cut.size(), 1);
    EXPECT_EQ(named(cut[0], "PHOTO").value, "ABCD");
}

TEST(QVCardParser, TextInTheCharsetSplitAtUnescapedSemicolons)
{
    EXPECT_EQ(prop("N", "Ren\xE9", {{"CHARSET", "ISO-8859-1"}}).toString(), QString::fromUtf8("Ren\xC3\xA9"));
    // An unknown charset, or a lower-case key, falls back to the local 8-bit text.
    EXPECT_EQ(prop("N", "plain", {{"CHARSET", "X-NO-SUCH"}}).toString(), "plain");
    EXPECT_EQ(prop("N", "plain", {{"charset", "UTF-16"}}).toString(), "plain");
    const std::pair<QByteArray, QStringList> fields[] = {
        {"a;;b;", {"a", "", "b"}}, {"a\\;b\\\\;c", {"a;b\\", "c"}}, {"n\\nb\\,x", {"nnb,x"}}, {"", {}}, {"end\\", {"end"}},
    };
    for (const auto& f : fields)
        EXPECT_EQ(prop("N", f.first, {{"CHARSET", "UTF-8"}}).values(), f.second) << f.first.constData();
}

TEST(QVCardParser, PropertiesOfAPhoneExport)
{
    // A later parameter of a name replaces an earlier one, a bare one is empty, and the
    // last property of a name is the one the map gives.
    const QList<Card> cards = QVCardParser::parse(
        "BEGIN:VCARD\r\nVERSION:3.0\r\nORG:Example\\, Inc.;R&D\r\nitem1.EMAIL;type=INTERNET;type=pref;X-FLAG:j@example.com\r\n"
        "NOTE:first\r\nNOTE:Met at the\r\n  conference\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0;=E4=B8=89;;;\r\n"
        "END:VCARD\r\n");
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(named(cards[0], "ORG").values(), (QStringList{"Example, Inc.", "R&D"}));
    EXPECT_EQ(named(cards[0], "item1.EMAIL").params, (QMap<QString, QString>{{"type", "pref"}, {"X-FLAG", ""}}));
    EXPECT_EQ(named(cards[0], "NOTE").toString(), "Met at the  conference");
    EXPECT_EQ(named(cards[0], "N").values(), (QStringList{QString::fromUtf8("\xE5\xBC\xA0"), QString::fromUtf8("\xE4\xB8\x89"), "", ""}));
}

TEST(QVCardParser, WrittenCardsReadBack)
{
    // A soft break once lineLength - 3 characters are out; negative lengths cannot loop.
    EXPECT_EQ(QVCardParser::encodeQuoted("a=b c\xE5", 0), "a=3Db=20c=E5");
    EXPECT_EQ(QVCardParser::encodeQuoted("a\nbc", 6), "a=0A=\r\n bc");
    EXPECT_EQ(QVCardParser::encodeQuoted("ab", -1), "a=\r\n b=\r\n ");
    EXPECT_EQ(QVCardParser::encodeBase64("Hello, world!", 8), "SGVsbG8s\r\n IHdvcmxk\r\n IQ==");

    QByteArray all;
    for (int i = 0; i < 1000; ++i)
        all.append(static_cast<char>(i * 37));
    for (int lineLength : {1, 4, 76}) {
        // Soft breaks "=\r\n " (none for 0) vanish when read back.
        const Card card{prop("Q", QVCardParser::encodeQuoted(all, lineLength - 1), {{"ENCODING", "QUOTED-PRINTABLE"}}),
                        prop("B", QVCardParser::encodeBase64(all, lineLength), {{"ENCODING", "b"}}),
                        prop("TEL", "+1 555", {{"TYPE", "CELL"}, {"PREF", "1"}})};
        const QList<Card> back = QVCardParser::parse(QVCardParser::vcard2Bytes(card));
        ASSERT_EQ(back.size(), 1);
        ASSERT_EQ(back[0].size(), 3);
        EXPECT_EQ(back[0][0].value, all) << lineLength;
        EXPECT_EQ(back[0][1].value, all) << lineLength;
        EXPECT_EQ(back[0][2].params, card[2].params);
        EXPECT_EQ(back[0][2].value, "+1 555");
    }
    EXPECT_EQ(QVCardParser::vcard2Bytes({prop("TEL", "1", {{"TYPE", "HOME"}})}), "BEGIN:VCARD\r\nTEL;TYPE=HOME:1\r\nEND:VCARD\r\n");
}

}  // namespace
