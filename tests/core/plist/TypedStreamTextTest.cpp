// The text of attributedBody archives: real blobs from Messages, the longer length forms,
// and archives that break off, refer to nothing or nest without end.
#include "core/plist/TypedStreamText.h"

#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QtEndian>

namespace {

using testenv::streamtypedBlob;

// An NSString archive around `length` (encoded) and `text`.
QByteArray stringArchive(const QByteArray& length, const QByteArray& text)
{
    return QByteArray::fromHex("040B73747265616D747970656481E80384014084848408" "4E53537472696E67018584012B") +
           length + text + QByteArray::fromHex("86");
}

// An archive of about `size` bytes whose work grows with the square of its size without a
// bound: an array of n structs, each of n members that take no bytes and one char, then a
// string. Empty arrays ("[0c]") spend the work in type codes, empty structs ("{}") in values.
QByteArray costlyArchive(int size, const QByteArray& member = "[0c]")
{
    const int n = size / (member.size() + 1);
    const QByteArray type = "[" + QByteArray::number(n) + "{a=" + member.repeated(n) + "c}]";
    const QByteArray group = QByteArray::fromHex("8482") + QByteArray(4, '\0') + type + QByteArray(n, '\x01');
    QByteArray archive = stringArchive("\x02", "ok");
    archive.insert(16, group);  // after the header
    qToLittleEndian<qint32>(type.size(), archive.data() + 18);
    return archive;
}

TEST(TypedStreamTextTest, ReadsTheFirstStringOrSaysWhyNot)
{
    const QByteArray longText(300, 'x');
    const QByteArray header = QByteArray::fromHex("040B73747265616D747970656481E803");
    const struct {
        QByteArray archive;
        QString text;  // empty with a fault unless `decodes`
        bool decodes;
        bool cutShort = false;
    } cases[] = {
        {streamtypedBlob("AttributedBodyTextOnly"), "Noter test", true},
        {streamtypedBlob("AttributedBodyTextOnly2"), "Test 3", true},
        {streamtypedBlob("MultiPart"), QString::fromUtf8("\xEF\xBF\xBCtest 1\xEF\xBF\xBCtest 2 \xEF\xBF\xBCtest 3"), true},
        {streamtypedBlob("URL"), "https://github.com/ReagentX/Logria", true},
        {streamtypedBlob("WeirdText"), QString::fromUtf8("\xF0\x9D\x96\x8D\xF0\x9D\x96\x8A\xF0\x9D\x96\x91\xF0\x9D\x96\x91"
                                                  "\xF0\x9D\x96\x94 \xF0\x9D\x96\x9C\xF0\x9D\x96\x94\xF0\x9D\x96\x97"
                                                  "\xF0\x9D\x96\x91\xF0\x9D\x96\x89"), true},
        {streamtypedBlob("Blank"), "", true},
        // Its string claims 157 bytes, more than the archive holds: what is there, as far as
        // it is text (a structure byte follows), cut short.
        {streamtypedBlob("ExtraData"), "This is parsing  ", true, true},
        {stringArchive("\x0A", "ab\xF0\x9F"), "ab", true, true},  // up to the last whole character
        {costlyArchive(1 << 16), "", false},  // the work allowed by its size runs out
        {costlyArchive(1 << 20), "", false},
        {costlyArchive(100), "ok", true},     // the same shape, small enough
        {costlyArchive(1 << 16, "{}"), "", false},
        {costlyArchive(100, "{}"), "ok", true},
        {stringArchive(QByteArray::fromHex("812C01"), longText), longText, true},
        {stringArchive(QByteArray::fromHex("822C010000"), longText), longText, true},
        {stringArchive(QByteArray::fromHex("822C010100"), longText), longText, true, true},
        {stringArchive(QByteArray::fromHex("FF"), "x"), "", false},
        {QByteArray::fromHex("040B747970656473747265616D81E803"), "", false},
        // References one past the end of the string table, empty or of one entry, and of
        // the object table of one entry.
        {header + QByteArray::fromHex("92"), "", false},
        {header + QByteArray::fromHex("840140848493"), "", false},
        {header + QByteArray::fromHex("8401408493"), "", false},
        {header + QByteArray::fromHex("840140849F"), "", false},
        {header + QByteArray::fromHex("84014084848405" "4E534F626A0085") + QByteArray::fromHex("928493").repeated(40), "",
         false},
        {header + QByteArray::fromHex("84055B3939395D"), "", false},
        // No string of its own (nil): not the name of an attribute either.
        {header + QByteArray::fromHex("84014084848412" "4E5341747472696275746564537472696E67" "008484084E534F626A6563740085"
                                      "92859284848" "40C4E5344696374696F6E61727900949284848408" "4E53537472696E6701"
                                      "9484012B036B6579868686"), "", false},
        {QByteArray(), "", false},
    };
    for (const auto& c : cases) {
        const TypedStreamText got = TypedStreamText::decode(c.archive);
        EXPECT_EQ(got.text, c.text) << c.archive.toHex().toStdString();
        EXPECT_EQ(got.fault == nullptr, c.decodes) << c.archive.toHex().toStdString();
        EXPECT_EQ(got.cutShort, c.cutShort) << c.archive.toHex().toStdString();
        // Every shorter piece of the archive ends cleanly as well.
        for (int size = 0; size < c.archive.size() && c.archive.size() < 4096; ++size)
            TypedStreamText::decode(c.archive.left(size));
    }
}

}  // namespace
