#include "core/CARD_Parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Every callback as one line of text: "P name|param=value|bare" for a header, "D <bytes>"
// for a value and "E" for the end of a property.
struct Recorder {
    std::vector<std::string> events;
    int result = -1;

    static void onProp(void* userData, const char* name, const char** params)
    {
        std::string line = std::string("P ") + name;
        for (const char** p = params; *p; p += 2) {
            line += "|";
            line += p[0];
            if (p[1])
                line += std::string("=") + p[1];
        }
        static_cast<Recorder*>(userData)->events.push_back(line);
    }
    static void onData(void* userData, const char* data, int len)
    {
        auto* self = static_cast<Recorder*>(userData);
        if (!data) {
            EXPECT_EQ(len, 0);
            self->events.push_back("E");
        } else {
            EXPECT_GT(len, 0);
            self->events.push_back("D " + std::string(data, static_cast<size_t>(len)));
        }
    }
};

CARD_Parser* newParser(Recorder& rec, bool withProp = true, bool withData = true)
{
    CARD_Parser* p = CARD_ParserCreate();
    EXPECT_NE(p, nullptr);
    CARD_SetUserData(p, &rec);
    if (withProp)
        CARD_SetPropHandler(p, Recorder::onProp);
    if (withData)
        CARD_SetDataHandler(p, Recorder::onData);
    return p;
}

// Parses `input` in one call.
Recorder run(const std::string& input)
{
    Recorder rec;
    CARD_Parser* p = newParser(rec);
    rec.result = CARD_Parse(p, input.data(), static_cast<int>(input.size()), 1);
    CARD_ParserFree(p);
    return rec;
}

// Parses `input` in consecutive pieces that end at `cuts`; stops at the first failure
// as a caller would.
Recorder runInPieces(const std::string& input, const std::vector<size_t>& cuts)
{
    Recorder rec;
    CARD_Parser* p = newParser(rec);
    size_t from = 0;
    rec.result = 1;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t to = i < cuts.size() ? cuts[i] : input.size();
        const bool last = i == cuts.size();
        rec.result = CARD_Parse(p, input.data() + from, static_cast<int>(to - from), last ? 1 : 0);
        if (!rec.result)
            break;
        from = to;
    }
    CARD_ParserFree(p);
    return rec;
}

using Events = std::vector<std::string>;

TEST(CardTokenizer, CreationVersionAndUserData)
{
    EXPECT_STREQ(CARD_ParserVersion(), "1.0");
    CARD_Parser* p = CARD_ParserCreate();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->lineBreakPending);
    EXPECT_TRUE(p->valueStart);
    EXPECT_EQ(p->state, 0);
    EXPECT_EQ(CARD_GetUserData(p), nullptr);
    int marker = 0;
    CARD_SetUserData(p, &marker);
    EXPECT_EQ(CARD_GetUserData(p), &marker);
    CARD_ParserFree(p);
    CARD_ParserFree(nullptr);
}

TEST(CardTokenizer, HeaderNameParametersAndValue)
{
    // Blanks inside a value stay after its first non-blank byte.
    EXPECT_EQ(run("TEL;TYPE=CELL:+1 555 0100\r\n").events, (Events{"P TEL|TYPE=CELL", "D +1 555 0100", "E"}));
    // Blanks in names and parameters are dropped; leading blanks of a value too.
    EXPECT_EQ(run("T EL ; TY PE = CE LL :   x  y\n").events, (Events{"P TEL|TYPE=CELL", "D x  y", "E"}));
    // Parameters without "=" have no value.
    EXPECT_EQ(run("TEL;CELL;PREF:555\n").events, (Events{"P TEL|CELL|PREF", "D 555", "E"}));
    // Names keep their case and group prefix; ":" and ";" inside a value are plain bytes.
    EXPECT_EQ(run("item1.tel;type=HOME:tel:+1;ext=2\n").events, (Events{"P item1.tel|type=HOME", "D tel:+1;ext=2", "E"}));
    // A value of blanks only is empty: just the end mark.
    EXPECT_EQ(run("NOTE:   \nX:\n").events, (Events{"P NOTE", "E", "P X", "E"}));
    // The last line needs no line break.
    EXPECT_EQ(run("FN:Ann").events, (Events{"P FN", "D Ann", "E"}));
}

TEST(CardTokenizer, EscapesInParameterValues)
{
    // "\;" and "\\" stand for themselves.
    EXPECT_EQ(run("X;P=a\\;b\\\\c;Q=1:v\n").events, (Events{"P X|P=a;b\\c|Q=1", "D v", "E"}));
    // A colon ends the header even right after a backslash.
    EXPECT_EQ(run("X;P=a\\:v\n").events, (Events{"P X|P=a", "D v", "E"}));
}

TEST(CardTokenizer, LineFoldingAndEmptyLines)
{
    // A line break and one blank become one space; further blanks stay.
    EXPECT_EQ(run("NOTE:ABC\r\n DEF\r\n").events, (Events{"P NOTE", "D ABC DEF", "E"}));
    EXPECT_EQ(run("NOTE:ABC\n\tDEF\n").events, (Events{"P NOTE", "D ABC DEF", "E"}));
    EXPECT_EQ(run("NOTE:ABC\r\n   DEF\r\n").events, (Events{"P NOTE", "D ABC   DEF", "E"}));
    // Folding works inside the header as well.
    EXPECT_EQ(run("TEL;TY\r\n PE=CELL:1\r\n").events, (Events{"P TEL|TYPE=CELL", "D 1", "E"}));
    // Empty lines vanish.
    EXPECT_EQ(run("A:1\n\n\nB:2\n").events, (Events{"P A", "D 1", "E", "P B", "D 2", "E"}));
    // A line of only CR right after a line break is whitespace: it folds the next line on.
    EXPECT_EQ(run("A:1\r\n\r\nB:2\r\n").events, (Events{"P A", "D 1 B:2", "E"}));
    // Leading whitespace and line breaks before the first property are harmless.
    EXPECT_EQ(run("\n\n  \r\nA:1\n").events, (Events{"P A", "D 1", "E"}));
    // A line without ":" at all is dropped when its line ends.
    EXPECT_EQ(run("garbage\nA:1\n").events, (Events{"P A", "D 1", "E"}));
}

TEST(CardTokenizer, QuotedPrintableValues)
{
    EXPECT_EQ(run("N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0\r\n").events,
              (Events{"P N|CHARSET=UTF-8|ENCODING=QUOTED-PRINTABLE", "D \xE5\xBC\xA0", "E"}));
    // The bare 2.1 form, lower-case digits, and "=" anywhere in a value.
    EXPECT_EQ(run("NOTE;QUOTED-PRINTABLE:a=3db=3D=0D=0Ac\n").events,
              (Events{"P NOTE|QUOTED-PRINTABLE", "D a=b=\r\nc", "E"}));
    // Digits are read like "%X": blanks first are skipped, a non-digit ends the number,
    // no digit at all gives a zero byte.
    EXPECT_EQ(run("X;ENCODING=quoted-printable:= A|=4G|=G1|\n").events,
              (Events{"P X|ENCODING=quoted-printable", std::string("D \n|\x04|") + '\0' + "|", "E"}));
    // A line ending in "=" ends the value unless the next line is folded on.
    EXPECT_EQ(run("NOTE;QUOTED-PRINTABLE:abc=\r\nX:y\r\n").events,
              (Events{"P NOTE|QUOTED-PRINTABLE", "D abc", "E", "P X", "D y", "E"}));
    EXPECT_EQ(run("NOTE;QUOTED-PRINTABLE:abc=\r\n def\r\n").events,
              (Events{"P NOTE|QUOTED-PRINTABLE", "D abc def", "E"}));
    // A cut-off escape at the end of the input is dropped with what it held.
    EXPECT_EQ(run("NOTE;QUOTED-PRINTABLE:abc=4").events, (Events{"P NOTE|QUOTED-PRINTABLE", "D abc", "E"}));
    EXPECT_EQ(run("NOTE;QUOTED-PRINTABLE:=").events, (Events{"P NOTE|QUOTED-PRINTABLE", "E"}));
}

TEST(CardTokenizer, Base64Values)
{
    // Folded over lines, with whitespace inside; vCard 3.0's ENCODING=b.
    EXPECT_EQ(run("PHOTO;ENCODING=BASE64;TYPE=JPEG:SGVs\r\n bG8s IHdv\r\n \tcmxk IQ==\r\nX:1\r\n").events,
              (Events{"P PHOTO|ENCODING=BASE64|TYPE=JPEG", "D Hello, world!", "E", "P X", "D 1", "E"}));
    EXPECT_EQ(run("KEY;ENCODING=b:AAEC/w==\n").events, (Events{"P KEY|ENCODING=b", std::string("D ") + '\0' + "\x01\x02\xFF", "E"}));
    EXPECT_EQ(run("KEY;BASE64:QQ==QUJD\n").events, (Events{"P KEY|BASE64", "D AABC", "E"}));
    // A "=" in the third place ends the group whatever the fourth holds.
    EXPECT_EQ(run("KEY;B:QQ=xQUJD\n").events, (Events{"P KEY|B", "D AABC", "E"}));
    // A group cut short at the end of the value is completed with "=".
    EXPECT_EQ(run("KEY;B:QUJDRA\n").events, (Events{"P KEY|B", "D ABCD", "E"}));
    EXPECT_EQ(run("KEY;B:QUJDREU\n").events, (Events{"P KEY|B", "D ABCDE", "E"}));
    EXPECT_EQ(run("KEY;B:QUJDREU").events, (Events{"P KEY|B", "D ABCDE", "E"}));
    // A group that cannot be completed (one character left, or an invalid character)
    // is dropped; the bytes before it stay, and the input goes on.
    EXPECT_EQ(run("KEY;B:QUJDR\nX:1\n").events, (Events{"P KEY|B", "D ABC", "E", "P X", "D 1", "E"}));
    EXPECT_EQ(run("KEY;B:QUJDQ*\nX:1\n").events, (Events{"P KEY|B", "D ABC", "E", "P X", "D 1", "E"}));
    EXPECT_EQ(run("KEY;B:Q*=\nX:1\n").events, (Events{"P KEY|B", "E", "P X", "D 1", "E"}));
    EXPECT_EQ(run("KEY;B:QUJDQU*\nX:1\n").events, (Events{"P KEY|B", "D ABC", "E", "P X", "D 1", "E"}));
}

TEST(CardTokenizer, EncodingChoice)
{
    // A later match replaces an earlier one; unknown names leave the choice alone.
    EXPECT_EQ(run("X;ENCODING=BASE64;ENCODING=8BIT:=41\n").events,
              (Events{"P X|ENCODING=BASE64|ENCODING=8BIT", "D =41", "E"}));
    EXPECT_EQ(run("X;QUOTED-PRINTABLE;CHARSET=UTF-8;TYPE=WORK:=41\n").events,
              (Events{"P X|QUOTED-PRINTABLE|CHARSET=UTF-8|TYPE=WORK", "D A", "E"}));
    // An ENCODING without value chooses nothing.
    EXPECT_EQ(run("X;ENCODING:=41\n").events, (Events{"P X|ENCODING", "D =41", "E"}));
    // The encoding is the property's own: the next property is read plainly.
    EXPECT_EQ(run("X;B:QQ==\nY:QQ==\n").events, (Events{"P X|B", "D A", "E", "P Y", "D QQ==", "E"}));
}

TEST(CardTokenizer, MalformedHeadersStopTheParse)
{
    // An empty parameter name or value fails; nothing after it is read.
    for (const char* input : {"A:1\nTEL;:555\nB:2\n", "A:1\nTEL;TYPE=:555\nB:2\n", "A:1\nTEL;TYPE=;X:555\nB:2\n",
                              "A:1\nTEL; \t:555\nB:2\n"}) {
        const Recorder rec = run(input);
        EXPECT_EQ(rec.result, 0) << input;
        EXPECT_EQ(rec.events, (Events{"P A", "D 1", "E"})) << input;
    }
    // An invalid Base64 character in a complete group fails the same way; the value
    // being read is not delivered.
    for (const char* input : {"A:1\nP;B:QU*D\nB:2\n", "A:1\nP;B:*UJD\nB:2\n", "A:1\nP;B:QUJ*\nB:2\n",
                              "A:1\nP;B:QQ*=\nB:2\n", "A:1\nP;B:=QQQ\nB:2\n"}) {
        const Recorder rec = run(input);
        EXPECT_EQ(rec.result, 0) << input;
        EXPECT_EQ(rec.events, (Events{"P A", "D 1", "E", "P P|B"})) << input;
    }
    // A header without ":" at the end of the input gives nothing and is no failure.
    const Recorder unfinished = run("A:1\nX;P=1");
    EXPECT_EQ(unfinished.result, 1);
    EXPECT_EQ(unfinished.events, (Events{"P A", "D 1", "E"}));
}

TEST(CardTokenizer, MissingCallbacks)
{
    // Without a header callback the encoding is never chosen: the value stays as written.
    Recorder valuesOnly;
    CARD_Parser* p = newParser(valuesOnly, false, true);
    const std::string input = "PHOTO;ENCODING=BASE64:QUJD\nN:x\n";
    EXPECT_EQ(CARD_Parse(p, input.data(), static_cast<int>(input.size()), 1), 1);
    CARD_ParserFree(p);
    EXPECT_EQ(valuesOnly.events, (Events{"D QUJD", "E", "D x", "E"}));

    // Without a value callback the headers still arrive, and a bad Base64 group cannot fail.
    Recorder headersOnly;
    p = newParser(headersOnly, true, false);
    const std::string bad = "PHOTO;ENCODING=BASE64:**!!\nN:x\n";
    EXPECT_EQ(CARD_Parse(p, bad.data(), static_cast<int>(bad.size()), 1), 1);
    CARD_ParserFree(p);
    EXPECT_EQ(headersOnly.events, (Events{"P PHOTO|ENCODING=BASE64", "P N"}));
}

TEST(CardTokenizer, LongLinesAndManyParameters)
{
    // Values far beyond the buffer's first steps, and a short one after a long one
    // (the big buffer is given back at the end of its line).
    std::string big(300000, 'x');
    for (size_t i = 0; i < big.size(); i += 7)
        big[i] = static_cast<char>('a' + i % 26);
    const Recorder rec = run("NOTE:" + big + "\nFN:Z\n");
    EXPECT_EQ(rec.events, (Events{"P NOTE", "D " + big, "E", "P FN", "D Z", "E"}));

    std::string header = "X";
    std::string expected = "P X";
    for (int i = 0; i < 500; ++i) {
        header += ";p" + std::to_string(i) + (i % 2 ? "=v" + std::to_string(i) : std::string());
        expected += "|p" + std::to_string(i) + (i % 2 ? "=v" + std::to_string(i) : std::string());
    }
    EXPECT_EQ(run(header + ":1\n").events, (Events{expected, "D 1", "E"}));
}

// A card with every construct the tokenizer knows, in CRLF form.
const std::string kMixedCard =
    "BEGIN:VCARD\r\n"
    "VERSION:2.1\r\n"
    "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0;=E4=B8=89;;;\r\n"
    "NOTE;QUOTED-PRINTABLE:line one=0D=0Aline=\r\n two\r\n"
    "TEL;CELL;PREF:+86 138 0000 0000\r\n"
    "item1.ADR;TYPE=\"home,pref\";LABEL=a\\;b:;;1 Main St;Town;;12345;Land\r\n"
    "\n"
    "\n"
    "PHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlE\r\n"
    " QVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\r\n"
    "X-EMPTY:\r\n"
    "END:VCARD\r\n";

TEST(CardTokenizer, PiecesSplitAnywhereGiveTheSameCallbacks)
{
    // A malformed input fails in the piece that holds the fault, after the same callbacks.
    const std::string malformed = "A:1\r\nB;ENCODING=BASE64:QUJD\r\n QU*D\r\nC:3\r\n";
    for (const std::string& input : {kMixedCard, malformed}) {
        const Recorder whole = run(input);
        ASSERT_EQ(whole.result, input == kMixedCard ? 1 : 0);
        ASSERT_GE(whole.events.size(), 4u);
        for (size_t cut = 0; cut <= input.size(); ++cut) {
            const Recorder split = runInPieces(input, {cut});
            EXPECT_EQ(split.result, whole.result) << "cut at " << cut;
            EXPECT_EQ(split.events, whole.events) << "cut at " << cut;
        }
        std::vector<size_t> everyByte;
        for (size_t i = 1; i < input.size(); ++i)
            everyByte.push_back(i);
        EXPECT_EQ(runInPieces(input, everyByte).events, whole.events);
    }
}

TEST(CardTokenizer, RandomInputIsReadSafelyAndTheSameInPieces)
{
    // Token soup from a fixed-seed generator: every input must be read without fault
    // (the sanitizer build checks memory) and give the same callbacks however it is cut.
    static const char* const tokens[] = {"BEGIN", "END", ":", ";", "=", "\\", "\r\n", "\n", " ", "\t", "\r",
                                         "ENCODING", "b", "BASE64", "QUOTED-PRINTABLE", "8BIT", "QUJD", "=4",
                                         "=E5", "==", "*", "x", "TEL", "\xFF"};
    const size_t tokenCount = sizeof tokens / sizeof tokens[0];
    uint32_t state = 12345;
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return (state >> 8) & 0xFFFFFF;
    };
    int withCallbacks = 0;
    int failed = 0;
    for (int round = 0; round < 300; ++round) {
        std::string input;
        const int count = static_cast<int>(next() % 80);
        for (int i = 0; i < count; ++i) {
            const size_t t = next() % (tokenCount + 1);  // the extra one is a NUL byte
            input += t == tokenCount ? std::string(1, '\0') : std::string(tokens[t]);
        }
        const Recorder whole = run(input);
        const size_t cut = input.empty() ? 0 : next() % (input.size() + 1);
        const Recorder split = runInPieces(input, {cut});
        EXPECT_EQ(split.result, whole.result) << "round " << round;
        EXPECT_EQ(split.events, whole.events) << "round " << round;
        withCallbacks += whole.events.empty() ? 0 : 1;
        failed += whole.result ? 0 : 1;
    }
    // The soup reaches both the callbacks and the failures.
    EXPECT_GT(withCallbacks, 100);
    EXPECT_GT(failed, 10);
}

}  // namespace
