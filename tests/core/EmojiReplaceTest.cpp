#include "core/EmojiReplace.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// Writes each code as "<code>" and records it in the context list.
QString tag(void* context, QString code)
{
    static_cast<QStringList*>(context)->append(code);
    return "<" + code + ">";
}

QString brackets(const QString& text, QStringList* codes = nullptr)
{
    QStringList local;
    return emoji_replace(text, tag, codes ? codes : &local);
}

}  // namespace

TEST(EmojiReplace, SingleUnitEmoji)
{
    QStringList codes;
    const QString text = QString("a") + QChar(0xE415) + "b" + QChar(0x203C) + QChar(0x3030) + QChar(0xE000)
        + QChar(0xE537) + QChar(0xE538) + QChar(0xDFFF) + QChar(0x2122) + QChar(0x2B1C);
    EXPECT_EQ(brackets(text, &codes),
              QString("a<E415>b<203C><3030><E000><E537>") + QChar(0xE538) + QChar(0xDFFF) + QChar(0x2122) + "<2B1C>");
    EXPECT_EQ(codes, (QStringList{"E415", "203C", "3030", "E000", "E537", "2B1C"}));
    // Symbols of the list, not their neighbours.
    for (ushort u : {0x2049, 0x21AA, 0x25FE, 0x2611, 0x2797, 0x2935})
        EXPECT_EQ(brackets(QString(QChar(u))), "<" + QString::number(u, 16).toUpper() + ">");
    for (ushort u : {0x203B, 0x203D, 0x2193, 0x2B1D, 0x302F, 0xDFFF, 0xE538})
        EXPECT_EQ(brackets(QString(QChar(u))), QString(QChar(u)));
}

TEST(EmojiReplace, SurrogatePairs)
{
    QStringList codes;
    const QString text = QString::fromUcs4(U"x\U0001F604y\U0001F300\U0001F64F");
    EXPECT_EQ(brackets(text, &codes), "x<1F604>y<1F300><1F64F>");
    EXPECT_EQ(codes, (QStringList{"1F604", "1F300", "1F64F"}));

    // Pairs of other high surrogates are not emoji.
    const QString math = QString::fromUcs4(U"\U0001D400\U00020000");
    EXPECT_EQ(brackets(math), math);
    // Nothing else changes.
    EXPECT_EQ(brackets("plain text, ümlaut"), "plain text, ümlaut");
    EXPECT_EQ(brackets(QString()), QString());
}

TEST(EmojiReplace, LoneSurrogatesAreCopied)
{
    const QChar high(0xD83D);
    // At the very end of the text: copied, never read past.
    EXPECT_EQ(brackets(QString("end") + high), QString("end") + high);
    EXPECT_EQ(brackets(QString(high)), QString(high));
    // Followed by something that is not a low surrogate: the following text survives.
    EXPECT_EQ(brackets(QString("a") + high + "bc"), QString("a") + high + "bc");
    EXPECT_EQ(brackets(QString(high) + QChar(0xE415)), QString(high) + "<E415>");
    // A low surrogate alone is copied as well.
    EXPECT_EQ(brackets(QString(QChar(0xDE04)) + "z"), QString(QChar(0xDE04)) + "z");
}

TEST(EmojiReplace, TheSummaryHandler)
{
    auto handler = [](void*, QString) { return QString("[EMOJI]"); };
    EXPECT_EQ(emoji_replace(QString::fromUcs4(U"ok \U0001F44D") + QChar(0xE022), handler, nullptr),
              "ok [EMOJI][EMOJI]");
}
