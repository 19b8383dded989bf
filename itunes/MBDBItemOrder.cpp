// The writer's order of index records, without decoding a string per comparison.
#include "itunes/MBDBParser.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The bytes a field's text is made of: up to the first NUL, none when the field is not valid.
struct TextBytes {
    const char* data;
    int size;
};

TextBytes textBytes(const MBDBParser::_MBDBBinary& field)
{
    if (!field.isValid())
        return {nullptr, 0};
    const char* data = field.data.constData();
    const void* nul = std::memchr(data, 0, size_t(field.data.size()));
    return {data, nul ? int(static_cast<const char*>(nul) - data) : field.data.size()};
}

// Where `a` and `b` first differ (at most the shorter size), and whether a byte before
// that is outside ASCII. Eight bytes at a time: index paths share long prefixes.
int firstDifference(TextBytes a, TextBytes b, bool& nonAscii)
{
    const int shorter = a.size < b.size ? a.size : b.size;
    quint64 highBits = 0;
    int i = 0;
    for (; i + 8 <= shorter; i += 8) {
        quint64 x, y;
        std::memcpy(&x, a.data + i, 8);
        std::memcpy(&y, b.data + i, 8);
        if (x != y)
            break;
        highBits |= x;
    }
    for (; i < shorter && a.data[i] == b.data[i]; ++i)
        highBits |= quint8(a.data[i]);
    nonAscii = (highBits & 0x8080808080808080ull) != 0;
    return i;
}

// Negative, zero or positive as the texts of `left` and `right` (whose bytes are `a` and
// `b`) compare by UTF-16 code units.
int compareText(const MBDBParser::_MBDBBinary& left, TextBytes a, const MBDBParser::_MBDBBinary& right, TextBytes b)
{
    bool nonAscii = false;
    const int i = firstDifference(a, b, nonAscii);
    // Past an ASCII prefix each byte is one code unit, so the first differing byte (or
    // the end of the shorter) decides. Other bytes (non-ASCII text, a leading byte order
    // mark, malformed UTF-8) are decoded as the text is read, and compared as such.
    const int ca = i < a.size ? quint8(a.data[i]) : -1;
    const int cb = i < b.size ? quint8(b.data[i]) : -1;
    if (nonAscii || ca >= 0x80 || cb >= 0x80)
        return QString::compare(left.toString(), right.toString(), Qt::CaseSensitive);
    return ca - cb;
}

// A record with the bytes of its texts found once, for a sort that compares them often.
struct Keyed {
    TextBytes domain;
    TextBytes path;
    const MBDBParser::_MBDBItem* item;
    int index;
};

bool keyedLess(const Keyed& a, const Keyed& b)
{
    const int byDomain = compareText(a.item->domain, a.domain, b.item->domain, b.domain);
    if (byDomain != 0)
        return byDomain < 0;
    return compareText(a.item->path, a.path, b.item->path, b.path) < 0;
}

}  // namespace

bool compareMBDBItemLess(const MBDBParser::_MBDBItem& a, const MBDBParser::_MBDBItem& b)
{
    return keyedLess({textBytes(a.domain), textBytes(a.path), &a, 0}, {textBytes(b.domain), textBytes(b.path), &b, 0});
}

void sortMBDBItems(QList<MBDBParser::_MBDBItem>& items)
{
    std::vector<Keyed> keys;
    keys.reserve(size_t(items.size()));
    items.detach();
    for (int i = 0; i < items.size(); ++i) {
        const MBDBParser::_MBDBItem& item = items.at(i);
        keys.push_back({textBytes(item.domain), textBytes(item.path), &item, i});
    }
    std::stable_sort(keys.begin(), keys.end(), keyedLess);
    QList<MBDBParser::_MBDBItem> sorted;
    sorted.reserve(items.size());
    for (const Keyed& key : keys)
        sorted.append(std::move(items[key.index]));
    items = std::move(sorted);
}
