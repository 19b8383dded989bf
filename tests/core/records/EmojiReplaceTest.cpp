#include "core/records/EmojiReplace.h"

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

TEST(EmojiReplace, SingleUnitsAndSurrogatePairs)
{
    QStringList codes;
    const QString text = QString("a") + QChar(0xE415) + QChar(0x3030) + QChar(0xE000) + QChar(0xE537) +
                         QString::fromUcs4(U"x\U0001F604\U0001F300");
    EXPECT_EQ(brackets(text, &codes), "a<E415><3030><E000><E537>x<1F604><1F300>");
    EXPECT_EQ(codes, (QStringList{"E415", "3030", "E000", "E537", "1F604", "1F300"}));
    // Symbols of the list, not their neighbours; pairs of other high surrogates are not
    // emoji; a lone surrogate is copied (at the very end it is never read past).
    for (ushort u : {0x203C, 0x2049, 0x21AA, 0x25FE, 0x2935, 0x2B1C})
        EXPECT_EQ(brackets(QString(QChar(u))), "<" + QString::number(u, 16).toUpper() + ">");
    const QChar high(0xD83D);
    for (const QString& kept : {QString(QChar(0x203B)), QString(QChar(0x2B1D)), QString(QChar(0xE538)),
                                QString(QChar(0x2122)), QString::fromUcs4(U"\U0001D400\U00020000 ümlaut"),
                                QString("end") + high, QString("a") + high + "bc", QString(QChar(0xDE04)) + "z"})
        EXPECT_EQ(brackets(kept), kept);
    EXPECT_EQ(brackets(QString(high) + QChar(0xE415)), QString(high) + "<E415>");
}

}  // namespace
