#include "core/records/EmojiReplace.h"

#include <algorithm>
#include <iterator>

namespace {

// Symbols of the Basic Multilingual Plane that are shown as emoji (ascending).
const ushort kSymbolEmoji[] = {
    0x203C, 0x2049, 0x2139, 0x2194, 0x2195, 0x21A9, 0x21AA, 0x231A, 0x231B, 0x23EB, 0x23EC,
    0x23F0, 0x23F3, 0x24C2, 0x25AA, 0x25AB, 0x25FB, 0x25FC, 0x25FD, 0x25FE, 0x2611, 0x267B,
    0x2693, 0x26AA, 0x26AB, 0x26C5, 0x26D4, 0x2705, 0x2709, 0x270F, 0x2712, 0x2714, 0x2744,
    0x2747, 0x274E, 0x2795, 0x2796, 0x2797, 0x27B0, 0x2934, 0x2935, 0x2B1B, 0x2B1C, 0x3030,
};

bool isSingleUnitEmoji(ushort unit)
{
    if (unit >= 0xE000 && unit <= 0xE537)
        return true;
    return std::binary_search(std::begin(kSymbolEmoji), std::end(kSymbolEmoji), unit);
}

QString hexCode(uint codePoint)
{
    return QString::number(codePoint, 16).toUpper();
}

}  // namespace

QString emoji_replace(const QString& text, QString (*handler)(void*, QString), void* context)
{
    QString single;
    single.reserve(text.size());
    for (const QChar c : text) {
        if (isSingleUnitEmoji(c.unicode()))
            single += handler(context, hexCode(c.unicode()));
        else
            single += c;
    }

    QString result;
    result.reserve(single.size());
    const int n = single.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = single.at(i);
        const bool emojiPlane = c.unicode() == 0xD83C || c.unicode() == 0xD83D;
        if (emojiPlane && i + 1 < n && single.at(i + 1).isLowSurrogate()) {
            result += handler(context, hexCode(QChar::surrogateToUcs4(c, single.at(i + 1))));
            ++i;
        } else {
            result += c;
        }
    }
    return result;
}
