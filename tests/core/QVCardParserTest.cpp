#include "core/QVCardParser.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// The properties of `card` named `name` (exact case), in order.
QList<Property> named(const Card& card, const QString& name)
{
    QList<Property> out;
    for (const Property& p : card) {
        if (p.name == name)
            out.append(p);
    }
    return out;
}

const Property& only(const Card& card, const QString& name)
{
    static const Property none;
    const auto it = std::find_if(card.begin(), card.end(), [&](const Property& p) { return p.name == name; });
    EXPECT_EQ(named(card, name).size(), 1) << name.toStdString();
    return it == card.end() ? none : *it;
}

TEST(QVCardParser, CardsAreTheBlocksBetweenBeginAndEnd)
{
    const QList<Card> cards = QVCardParser::parse("VERSION:3.0\n"  // outside any card: dropped
                                                  "BEGIN:VCARD\nFN:Ann\nEND:VCARD\n"
                                                  "NOTE:between\n"
                                                  "BEGIN:VCARD\nFN:Bob\nTEL:1\nbegin:vcard\nFN:lower\nend:vcard\nEND:VCARD\n"
                                                  "begin:vcard\nFN:outside\nend:vcard\n");
    ASSERT_EQ(cards.size(), 2);
    ASSERT_EQ(cards[0].size(), 1);
    EXPECT_EQ(cards[0][0].name, "FN");
    EXPECT_EQ(cards[0][0].value, "Ann");
    // BEGIN and END count only in capitals: lower-case ones are ordinary properties
    // inside a card and dropped outside one.
    ASSERT_EQ(cards[1].size(), 5);
    EXPECT_EQ(cards[1][1].name, "TEL");
    EXPECT_EQ(cards[1][2].name, "begin");
    EXPECT_EQ(cards[1][3].value, "lower");
    EXPECT_EQ(cards[1][4].name, "end");

    EXPECT_TRUE(QVCardParser::parse("").isEmpty());
    EXPECT_TRUE(QVCardParser::parse("FN:no card\n").isEmpty());
    // An empty card still counts.
    EXPECT_EQ(QVCardParser::parse("BEGIN:VCARD\r\nEND:VCARD\r\n").size(), 1);
}

TEST(QVCardParser, MalformedInputKeepsWhatCameBefore)
{
    // The Base64 group "QU*D" is malformed: the photo keeps an empty value and nothing
    // after it is read.
    const QList<Card> cards = QVCardParser::parse("BEGIN:VCARD\r\nFN:Ann\r\n"
                                                  "PHOTO;ENCODING=BASE64:QUJD\r\n QU*D\r\n"
                                                  "TEL:555\r\nEND:VCARD\r\n"
                                                  "BEGIN:VCARD\r\nFN:Bob\r\nEND:VCARD\r\n");
    ASSERT_EQ(cards.size(), 1);
    ASSERT_EQ(cards[0].size(), 2);
    EXPECT_EQ(cards[0][0].value, "Ann");
    EXPECT_EQ(cards[0][1].name, "PHOTO");
    EXPECT_TRUE(cards[0][1].value.isEmpty());

    // An empty parameter value stops the reading at that line.
    const QList<Card> cut = QVCardParser::parse("BEGIN:VCARD\nFN:Ann\nTEL;TYPE=:1\nEMAIL:a@b\nEND:VCARD\n");
    ASSERT_EQ(cut.size(), 1);
    ASSERT_EQ(cut[0].size(), 1);
    EXPECT_EQ(cut[0][0].name, "FN");

    // A file cut off in the middle of a value gives what was read, the last value too.
    const QList<Card> truncated = QVCardParser::parse("BEGIN:VCARD\nFN:Ann\nPHOTO;ENCODING=b:QUJDRA");
    ASSERT_EQ(truncated.size(), 1);
    EXPECT_EQ(only(truncated[0], "PHOTO").value, "ABCD");
}

TEST(QVCardParser, TextInTheCardsCharset)
{
    Property p = prop("N", "\xE5\xBC\xA0", {{"CHARSET", "UTF-8"}});
    EXPECT_EQ(p.toString(), QString(QChar(0x5F20)));
    p.params["CHARSET"] = "ISO-8859-1";
    p.value = "Ren\xE9";
    EXPECT_EQ(p.toString(), QString::fromUtf8("Ren\xC3\xA9"));
    // An unknown charset, or a lower-case key, falls back to the local 8-bit text.
    p.params.clear();
    p.params["CHARSET"] = "X-NO-SUCH-CHARSET";
    p.value = "plain text";
    EXPECT_EQ(p.toString(), "plain text");
    p.params.clear();
    p.params["charset"] = "UTF-16";
    EXPECT_EQ(p.toString(), "plain text");
}

TEST(QVCardParser, ValuesSplitAtUnescapedSemicolons)
{
    auto fields = [](const QByteArray& value) { return prop("N", value, {{"CHARSET", "UTF-8"}}).values(); };
    EXPECT_EQ(fields("a;;b;"), (QStringList{"a", "", "b"}));
    EXPECT_EQ(fields("a\\;b"), (QStringList{"a;b"}));
    EXPECT_EQ(fields("a\\\\;b"), (QStringList{"a\\", "b"}));
    EXPECT_EQ(fields("line\\nbreak\\,x"), (QStringList{"linenbreak,x"}));
    EXPECT_EQ(fields(";;"), (QStringList{"", ""}));
    EXPECT_EQ(fields(""), QStringList());
    EXPECT_EQ(fields("trailing\\"), (QStringList{"trailing"}));
    EXPECT_EQ(fields(";;1 Main St;Town;;12345;Land"), (QStringList{"", "", "1 Main St", "Town", "", "12345", "Land"}));
}

TEST(QVCardParser, Version21Sample)
{
    // Written as older phones export: bare encoding parameters, quoted-printable
    // with a charset, a Base64 photo over folded lines.
    const QByteArray photo = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489");
    QByteArray text = "BEGIN:VCARD\r\n"
                      "VERSION:2.1\r\n"
                      "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0;=E4=B8=89;;;\r\n"
                      "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0=E4=B8=89\r\n"
                      "TEL;CELL;PREF:+86 138 0000 0000\r\n"
                      "TEL;HOME;VOICE:010-1234567\r\n"
                      "EMAIL;INTERNET:zhang@example.com\r\n"
                      "NOTE;ENCODING=QUOTED-PRINTABLE:First=0D=0ASecond\r\n"
                      "PHOTO;ENCODING=BASE64;PNG:";
    const QByteArray b64 = photo.toBase64();
    text += b64.left(20) + "\r\n " + b64.mid(20, 10) + "\r\n " + b64.mid(30) + "\r\n";
    text += "END:VCARD\r\n";

    const QList<Card> cards = QVCardParser::parse(text);
    ASSERT_EQ(cards.size(), 1);
    const Card& c = cards[0];
    ASSERT_EQ(c.size(), 8);
    EXPECT_EQ(only(c, "VERSION").toString(), "2.1");
    EXPECT_EQ(only(c, "N").values(), (QStringList{QString::fromUtf8("\xE5\xBC\xA0"), QString::fromUtf8("\xE4\xB8\x89"), "", ""}));
    EXPECT_EQ(only(c, "FN").toString(), QString::fromUtf8("\xE5\xBC\xA0\xE4\xB8\x89"));
    const QList<Property> tels = named(c, "TEL");
    ASSERT_EQ(tels.size(), 2);
    EXPECT_EQ(tels[0].toString(), "+86 138 0000 0000");
    EXPECT_EQ(tels[0].params.keys(), (QStringList{"CELL", "PREF"}));
    EXPECT_EQ(tels[1].toString(), "010-1234567");
    EXPECT_EQ(only(c, "NOTE").value, "First\r\nSecond");
    EXPECT_EQ(only(c, "PHOTO").value, photo);
}

TEST(QVCardParser, Version30Sample)
{
    // In the manner of a phone's own export: lower-case parameter names, groups,
    // escaped commas, "ENCODING=b" for the photo folded at 75 characters.
    const QByteArray photo = QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000ffdb004300") + QByteArray(150, '\x11');
    QByteArray folded;
    const QByteArray b64 = "PHOTO;ENCODING=b;TYPE=JPEG:" + photo.toBase64();
    for (int i = 0; i < b64.size(); i += 74)
        folded += (i ? "\r\n " : "") + b64.mid(i, 74);
    const QByteArray text = "BEGIN:VCARD\r\n"
                            "VERSION:3.0\r\n"
                            "PRODID:-//Example Corp.//Phone 15.0//EN\r\n"
                            "N:Appleseed;John;;;\r\n"
                            "FN:John Appleseed\r\n"
                            "ORG:Example\\, Inc.;R&D\r\n"
                            "TITLE:Engineer\r\n"
                            "item1.EMAIL;type=INTERNET;type=pref;X-FLAG:john@example.com\r\n"
                            "item1.X-ABLabel:_$!<Other>!$_\r\n"
                            "TEL;type=CELL;type=VOICE;type=pref:+1 (555) 010-0100\r\n"
                            "item2.ADR;type=HOME;type=pref:;;1 Infinite Loop;Cupertino;CA;95014;United States\r\n"
                            "BDAY:1980-04-01\r\n"
                            "NOTE:Met at the\r\n  conference\r\n" +
                            folded + "\r\nEND:VCARD\r\n";
    const QList<Card> cards = QVCardParser::parse(text);
    ASSERT_EQ(cards.size(), 1);
    const Card& c = cards[0];
    ASSERT_EQ(c.size(), 13);
    EXPECT_EQ(only(c, "N").values(), (QStringList{"Appleseed", "John", "", ""}));
    EXPECT_EQ(only(c, "ORG").values(), (QStringList{"Example, Inc.", "R&D"}));
    // A later parameter of the same name replaces an earlier one; a bare one is empty.
    const Property& email = only(c, "item1.EMAIL");
    EXPECT_EQ(email.params.size(), 2);
    EXPECT_EQ(email.params.value("type"), "pref");
    EXPECT_EQ(email.params.value("X-FLAG", "absent"), "");
    EXPECT_EQ(only(c, "item1.X-ABLabel").toString(), "_$!<Other>!$_");
    EXPECT_EQ(only(c, "TEL").toString(), "+1 (555) 010-0100");
    EXPECT_EQ(only(c, "item2.ADR").values(),
              (QStringList{"", "", "1 Infinite Loop", "Cupertino", "CA", "95014", "United States"}));
    EXPECT_EQ(only(c, "NOTE").toString(), "Met at the  conference");
    EXPECT_EQ(only(c, "PHOTO").value, photo);
}

TEST(QVCardParser, Version40Sample)
{
    // vCard 4.0 keeps binary data in data: URIs, which are text to this reader.
    const QByteArray text = "BEGIN:VCARD\r\n"
                            "VERSION:4.0\r\n"
                            "FN:Simon Perreault\r\n"
                            "N:Perreault;Simon;;;ing. jr\\,M.Sc.\r\n"
                            "BDAY:--0203\r\n"
                            "GENDER:M\r\n"
                            "LANG;PREF=1:fr\r\n"
                            "TEL;VALUE=uri;TYPE=\"work,voice\";PREF=1:tel:+1-418-656-9254;ext=102\r\n"
                            "EMAIL;TYPE=work:simon.perreault@viagenie.ca\r\n"
                            "PHOTO:data:image/jpeg;base64,MIICajCCAdOgAwIBAgICBEUwDQYJKoZIhv\r\n"
                            "END:VCARD\r\n";
    const QList<Card> cards = QVCardParser::parse(text);
    ASSERT_EQ(cards.size(), 1);
    const Card& c = cards[0];
    ASSERT_EQ(c.size(), 9);
    EXPECT_EQ(only(c, "N").values(), (QStringList{"Perreault", "Simon", "", "", "ing. jr,M.Sc."}));
    const Property& tel = only(c, "TEL");
    EXPECT_EQ(tel.params.value("TYPE"), "\"work,voice\"");
    EXPECT_EQ(tel.params.value("VALUE"), "uri");
    EXPECT_EQ(tel.toString(), "tel:+1-418-656-9254;ext=102");
    EXPECT_EQ(only(c, "PHOTO").value, "data:image/jpeg;base64,MIICajCCAdOgAwIBAgICBEUwDQYJKoZIhv");
    EXPECT_EQ(only(c, "BDAY").toString(), "--0203");
}

TEST(QVCardParser, QuotedPrintableWriter)
{
    EXPECT_EQ(QVCardParser::encodeQuoted("a=b c\xE5", 0), "a=3Db=20c=E5");
    EXPECT_EQ(QVCardParser::encodeQuoted("", 10), "");
    // A soft break once lineLength - 3 characters are out, after each byte that reaches it.
    EXPECT_EQ(QVCardParser::encodeQuoted("abcdef", 5), "ab=\r\n cd=\r\n ef=\r\n ");
    EXPECT_EQ(QVCardParser::encodeQuoted("a\nbc", 6), "a=0A=\r\n bc");
    // Short or negative lengths cannot loop: a break after every byte.
    EXPECT_EQ(QVCardParser::encodeQuoted("ab", 2), "a=\r\n b=\r\n ");
    EXPECT_EQ(QVCardParser::encodeQuoted("ab", -1), "a=\r\n b=\r\n ");

    // Every byte value survives a trip through the reader.
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));
    const QList<Card> cards = QVCardParser::parse("BEGIN:VCARD\nX;ENCODING=QUOTED-PRINTABLE:" +
                                                  QVCardParser::encodeQuoted(all, 0) + "\nEND:VCARD\n");
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(only(cards[0], "X").value, all);
}

TEST(QVCardParser, Base64Writer)
{
    EXPECT_EQ(QVCardParser::encodeBase64("Hello, world!", 8), "SGVsbG8s\r\n IHdvcmxk\r\n IQ==");
    EXPECT_EQ(QVCardParser::encodeBase64("Hello!", 8), "SGVsbG8h");
    EXPECT_EQ(QVCardParser::encodeBase64("", 8), "");
    EXPECT_EQ(QVCardParser::encodeBase64("Hello, world!", 0), "SGVsbG8sIHdvcmxkIQ==");

    QByteArray data;
    for (int i = 0; i < 1000; ++i)
        data.append(static_cast<char>((i * 37) & 0xFF));
    for (int lineLength : {1, 3, 4, 75, 76}) {
        const QList<Card> cards = QVCardParser::parse("BEGIN:VCARD\r\nPHOTO;ENCODING=b:" +
                                                      QVCardParser::encodeBase64(data, lineLength) + "\r\nEND:VCARD\r\n");
        ASSERT_EQ(cards.size(), 1) << lineLength;
        EXPECT_EQ(only(cards[0], "PHOTO").value, data) << lineLength;
    }
}

TEST(QVCardParser, CardWriterAndPropertyMap)
{
    const QByteArray picture("\x01\x02\xFF\x00 png", 8);
    Card card{prop("FN", "Ann Lee"),
              prop("TEL", "+1 555", {{"TYPE", "CELL"}, {"PREF", "1"}}),
              prop("TEL", "+1 777", {{"TYPE", "HOME"}}),
              prop("PHOTO", QVCardParser::encodeBase64(picture, 76), {{"ENCODING", "b"}, {"TYPE", "PNG"}})};
    const QByteArray text = QVCardParser::vcard2Bytes(card);
    EXPECT_EQ(text, "BEGIN:VCARD\r\nFN:Ann Lee\r\nTEL;PREF=1;TYPE=CELL:+1 555\r\nTEL;TYPE=HOME:+1 777\r\n"
                    "PHOTO;ENCODING=b;TYPE=PNG:AQL/ACBwbmc=\r\nEND:VCARD\r\n");
    EXPECT_EQ(QVCardParser::vcard2Bytes({}), "BEGIN:VCARD\r\nEND:VCARD\r\n");

    const QList<Card> back = QVCardParser::parse(text);
    ASSERT_EQ(back.size(), 1);
    ASSERT_EQ(back[0].size(), 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back[0][i].name, card[i].name);
        EXPECT_EQ(back[0][i].params, card[i].params);
        EXPECT_EQ(back[0][i].value, card[i].value);
    }
    EXPECT_EQ(back[0][3].value, picture);

    const QMap<QString, const Property*> map = vCardPropertiesMap(card);
    EXPECT_EQ(map.keys(), (QStringList{"FN", "PHOTO", "TEL"}));
    EXPECT_EQ(map.value("TEL"), &card[2]);
    EXPECT_EQ(map.value("FN"), &card[0]);
    EXPECT_TRUE(vCardPropertiesMap({}).isEmpty());
}

}  // namespace
