#include "core/vcard/CARD_Parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

using Events = std::vector<std::string>;

// Every callback as one line of text: "P name|param=value|bare" for a header, "D <bytes>"
// for a value and "E" for the end of a property.
struct Recorder {
    Events events;
    int result = -1;

    static void onProp(void* userData, const char* name, const char** params)
    {
        std::string line = std::string("P ") + name;
        for (const char** p = params; *p; p += 2)
            line += "|" + std::string(p[0]) + (p[1] ? "=" + std::string(p[1]) : "");
        static_cast<Recorder*>(userData)->events.push_back(line);
    }
    static void onData(void* userData, const char* data, int len)
    {
        auto* self = static_cast<Recorder*>(userData);
        EXPECT_EQ(data == nullptr, len == 0);
        self->events.push_back(data ? "D " + std::string(data, static_cast<size_t>(len)) : "E");
    }
};

// Parses `input` in consecutive pieces that end at `cuts` (none: in one call); stops at
// the first failure as a caller would.
Recorder run(const std::string& input, const std::vector<size_t>& cuts = {})
{
    Recorder rec;
    CARD_Parser* p = CARD_ParserCreate();
    CARD_SetUserData(p, &rec);
    CARD_SetPropHandler(p, Recorder::onProp);
    CARD_SetDataHandler(p, Recorder::onData);
    size_t from = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t to = i < cuts.size() ? cuts[i] : input.size();
        rec.result = CARD_Parse(p, input.data() + from, static_cast<int>(to - from), i == cuts.size());
        if (!rec.result)
            break;
        from = to;
    }
    CARD_ParserFree(p);
    return rec;
}

TEST(CardTokenizer, WellFormedInput)
{
    const struct {
        std::string input;
        Events expected;
    } cases[] = {
        // Headers: blanks in names and parameters dropped, bare parameters, case and group kept.
        {"TEL;TYPE=CELL:+1 555 0100\r\n", {"P TEL|TYPE=CELL", "D +1 555 0100", "E"}},
        {"T EL ; TY PE = CE LL :   x  y\n", {"P TEL|TYPE=CELL", "D x  y", "E"}},
        {"item1.tel;CELL;PREF:tel:+1;ext=2\n", {"P item1.tel|CELL|PREF", "D tel:+1;ext=2", "E"}},
        {"NOTE:   \nX:\n", {"P NOTE", "E", "P X", "E"}},
        {"FN:Ann", {"P FN", "D Ann", "E"}},
        {"X;P=a\\;b\\\\c;Q=1:v\n", {"P X|P=a;b\\c|Q=1", "D v", "E"}},
        {"X;P=a\\:v\n", {"P X|P=a", "D v", "E"}},
        // Folding: the break and one blank become one space; further blanks stay.
        {"NOTE:ABC\r\n\t  DEF\r\n", {"P NOTE", "D ABC   DEF", "E"}},
        // An empty line ends the line before it and never folds; a blank-only line folds.
        {"A:1\r\n\r\n B:2\r\n", {"P A", "D 1", "E", "P B", "D 2", "E"}},
        {"A:1\n\n\tB:2\n", {"P A", "D 1", "E", "P B", "D 2", "E"}},
        {"A:1\r\n \r\nB:2\r\n", {"P A", "D 1 ", "E", "P B", "D 2", "E"}},
        {"\n  \r\ngarbage\nA:1\n", {"P A", "D 1", "E"}},
        {"X;TYPE=CELL\r\nA:1\r\nY;P=\\\nB:2\n", {"P A", "D 1", "E", "P B", "D 2", "E"}},  // header without ":"
        // Quoted-printable: "%X"-like digits; a soft break joins the next line without a
        // space, dropping one leading blank; an empty line after it ends the value.
        {"N;QUOTED-PRINTABLE:a=3db=0D=0Ac\n", {"P N|QUOTED-PRINTABLE", "D a=b\r\nc", "E"}},
        {"X;ENCODING=quoted-printable:= A|=4G|=G1|\n", {"P X|ENCODING=quoted-printable", "D \n|\x04|\0|"s, "E"}},
        {"N;QUOTED-PRINTABLE:abc=\r\nX:y\r\n", {"P N|QUOTED-PRINTABLE", "D abcX:y", "E"}},
        {"N;QUOTED-PRINTABLE:abc=\r\n def=\n\t g\r\n", {"P N|QUOTED-PRINTABLE", "D abcdef g", "E"}},
        {"N;QUOTED-PRINTABLE:abc=\r\n\r\n X:y\r\n", {"P N|QUOTED-PRINTABLE", "D abc", "E", "P X", "D y", "E"}},
        {"N;QUOTED-PRINTABLE:abc=4", {"P N|QUOTED-PRINTABLE", "D abc", "E"}},
        // Base64: folded with whitespace inside, "=" ends a group, short groups completed.
        {"P;ENCODING=BASE64:SGVs\r\n bG8s IHdv\r\n \tcmxk IQ==\r\nX:1\r\n",
         {"P P|ENCODING=BASE64", "D Hello, world!", "E", "P X", "D 1", "E"}},
        {"K;ENCODING=b:AAEC/w==\n", {"P K|ENCODING=b", "D \0\x01\x02\xFF"s, "E"}},
        {"K;B:QQ=xQUJD\n", {"P K|B", "D AABC", "E"}},
        {"K;B:QUJDREU", {"P K|B", "D ABCDE", "E"}},
        {"K;B:QUJDR\nX:1\n", {"P K|B", "D ABC", "E", "P X", "D 1", "E"}},
        {"K;B:QUJDQU*\nX:1\n", {"P K|B", "D ABC", "E", "P X", "D 1", "E"}},
        // The encoding: a later match wins, an empty ENCODING chooses nothing, and it
        // belongs to its own property only.
        {"X;ENCODING=BASE64;ENCODING=8BIT:=41\n", {"P X|ENCODING=BASE64|ENCODING=8BIT", "D =41", "E"}},
        {"X;QUOTED-PRINTABLE;TYPE=WORK:=41\n", {"P X|QUOTED-PRINTABLE|TYPE=WORK", "D A", "E"}},
        {"X;ENCODING:=41\n", {"P X|ENCODING", "D =41", "E"}},
        {"X;B:QQ==\nY:QQ==\n", {"P X|B", "D A", "E", "P Y", "D QQ==", "E"}},
    };
    for (const auto& c : cases) {
        const Recorder rec = run(c.input);
        EXPECT_EQ(rec.result, 1) << c.input;
        EXPECT_EQ(rec.events, c.expected) << c.input;
    }
}

TEST(CardTokenizer, MalformedInputStopsAfterWhatCameBefore)
{
    // Empty parameter names or values; invalid Base64 in a complete group, whose value is
    // not delivered.
    for (const char* bad : {"TEL;:555", "TEL;TYPE=:555", "TEL;TYPE=;X:555", "TEL; \t:555", "P;B:QU*D", "P;B:*UJD",
                            "P;B:QUJ*", "P;B:QQ*=", "P;B:=QQQ"}) {
        const Recorder rec = run("A:1\n"s + bad + "\nB:2\n");
        EXPECT_EQ(rec.result, 0) << bad;
        const Events expected = bad[0] == 'P' ? Events{"P A", "D 1", "E", "P P|B"} : Events{"P A", "D 1", "E"};
        EXPECT_EQ(rec.events, expected) << bad;
    }
    // A header without ":" at the end of the input gives nothing and is no failure.
    const Recorder unfinished = run("A:1\nX;P=1");
    EXPECT_EQ(unfinished.result, 1);
    EXPECT_EQ(unfinished.events, (Events{"P A", "D 1", "E"}));
}

TEST(CardTokenizer, LongLinesAndManyParameters)
{
    // A short value after a long one: the big buffer is given back at the end of its line.
    std::string big(300000, 'x');
    for (size_t i = 0; i < big.size(); i += 7)
        big[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(run("NOTE:" + big + "\nFN:Z\n").events, (Events{"P NOTE", "D " + big, "E", "P FN", "D Z", "E"}));

    std::string header = "X", expected = "P X";
    for (int i = 0; i < 500; ++i) {
        const std::string param = "p" + std::to_string(i) + (i % 2 ? "=v" + std::to_string(i) : "");
        header += ";" + param;
        expected += "|" + param;
    }
    EXPECT_EQ(run(header + ":1\n").events, (Events{expected, "D 1", "E"}));
}

TEST(CardTokenizer, PiecesSplitAnywhereGiveTheSameCallbacks)
{
    const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\n"
                             "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0;=E4=B8=89;;;\r\n"
                             "NOTE;QUOTED-PRINTABLE:line one=0D=0Aline=\r\n two\r\n"
                             "item1.ADR;TYPE=\"home,pref\";LABEL=a\\;b:;;1 Main St;Town;;12345;Land\r\n\n\n"
                             "PHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlE\r\n"
                             " QVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\r\nX-EMPTY:\r\nEND:VCARD\r\n";
    // A malformed input fails in the piece that holds the fault, after the same callbacks.
    const std::string malformed = "A:1\r\nB;ENCODING=BASE64:QUJD\r\n QU*D\r\nC:3\r\n";
    // Phone exports: two cards with an empty line between them; a 2.1 card whose folded
    // Base64 photo ends with an empty line; quoted-printable soft breaks without a blank.
    const std::string twoCards = "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n\r\nBEGIN:VCARD\r\nFN:Bob\r\nEND:VCARD\r\n";
    const std::string android = "BEGIN:VCARD\r\nVERSION:2.1\r\nPHOTO;ENCODING=BASE64;JPEG:/9j/4AAQSkZJRgABAQ\r\n"
                                "  AAAQABAAD/2w==\r\n\r\nEND:VCARD\r\n";
    const std::string softBreaks = "BEGIN:VCARD\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0=\r\n=E4=B8=89;;;\r\n"
                                   "NOTE;QUOTED-PRINTABLE:a=\r\n=\r\nb\r\nEND:VCARD\r\n";
    const std::map<std::string, Events> expected = {
        {twoCards, {"P BEGIN", "D VCARD", "E", "P FN", "D Ann", "E", "P END", "D VCARD", "E",
                    "P BEGIN", "D VCARD", "E", "P FN", "D Bob", "E", "P END", "D VCARD", "E"}},
        {android, {"P BEGIN", "D VCARD", "E", "P VERSION", "D 2.1", "E", "P PHOTO|ENCODING=BASE64|JPEG",
                   "D \xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xDB"s, "E",
                   "P END", "D VCARD", "E"}},
        {softBreaks, {"P BEGIN", "D VCARD", "E", "P N|CHARSET=UTF-8|ENCODING=QUOTED-PRINTABLE",
                      "D \xE5\xBC\xA0\xE4\xB8\x89;;;", "E", "P NOTE|QUOTED-PRINTABLE", "D ab", "E", "P END", "D VCARD", "E"}},
    };
    for (const std::string& input : {card, malformed, twoCards, android, softBreaks}) {
        const Recorder whole = run(input);
        ASSERT_EQ(whole.result, input == malformed ? 0 : 1);
        ASSERT_GE(whole.events.size(), 4u);
        if (expected.count(input)) {
            EXPECT_EQ(whole.events, expected.at(input));
        }
        std::vector<size_t> everyByte;
        for (size_t cut = 0; cut <= input.size(); ++cut) {
            const Recorder split = run(input, {cut});
            EXPECT_EQ(split.result, whole.result) << "cut at " << cut;
            EXPECT_EQ(split.events, whole.events) << "cut at " << cut;
            if (cut > 0 && cut < input.size())
                everyByte.push_back(cut);
        }
        EXPECT_EQ(run(input, everyByte).events, whole.events);
    }
}

TEST(CardTokenizer, RandomInputIsReadSafelyAndTheSameInPieces)
{
    // Token soup from a fixed-seed generator: read without fault (the sanitizer build
    // checks memory) and with the same callbacks however it is cut.
    static const char* const tokens[] = {"BEGIN", "END", ":", ";", "=", "\\", "\r\n", "\n", " ", "\t", "\r",
                                         "ENCODING", "b", "BASE64", "QUOTED-PRINTABLE", "8BIT", "QUJD", "=4",
                                         "=E5", "==", "*", "x", "TEL", "\xFF"};
    const size_t tokenCount = sizeof tokens / sizeof tokens[0];
    uint32_t state = 12345;
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return (state >> 8) & 0xFFFFFF;
    };
    int withCallbacks = 0, failed = 0;
    for (int round = 0; round < 300; ++round) {
        std::string input;
        for (int i = static_cast<int>(next() % 80); i > 0; --i) {
            const size_t t = next() % (tokenCount + 1);  // the extra one is a NUL byte
            input += t == tokenCount ? std::string(1, '\0') : std::string(tokens[t]);
        }
        const Recorder whole = run(input);
        const Recorder split = run(input, {input.empty() ? 0 : next() % (input.size() + 1)});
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
