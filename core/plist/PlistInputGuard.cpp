#include "core/plist/PlistInputGuard.h"

#include <QVector>

#include <cctype>
#include <cstring>

namespace {

const qint64 headerSize = 8;
const qint64 trailerSize = 32;

quint64 readBigEndian(const uchar* p, int n)
{
    quint64 value = 0;
    for (int i = 0; i < n; ++i)
        value = (value << 8) | p[i];
    return value;
}

// The parts of a binary property list that the check walks.
struct BinaryLayout {
    const uchar* bytes = nullptr;
    qint64 objectEnd = 0;  // where the trailer begins
    int offsetSize = 0;
    int refSize = 0;
    quint64 numObjects = 0;
    quint64 offsetTable = 0;
};

// Reads the header of object `index`: its marker, and its count (the low four bits of
// the marker, or the integer after it when those are all set), leaving `pos` on what
// follows. False when the header lies outside the data.
bool objectHeader(const BinaryLayout& l, quint64 index, uchar& marker, quint64& count, qint64& pos)
{
    const quint64 offset = readBigEndian(l.bytes + l.offsetTable + index * l.offsetSize, l.offsetSize);
    if (offset < quint64(headerSize) || offset >= quint64(l.objectEnd))
        return false;
    pos = qint64(offset);
    marker = l.bytes[pos++];
    count = marker & 0x0F;
    if (count != 0x0F)
        return true;
    if (pos >= l.objectEnd)
        return false;
    const uchar intMarker = l.bytes[pos++];
    if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3)
        return false;
    const int width = 1 << (intMarker & 0x0F);
    if (l.objectEnd - pos < width)
        return false;
    count = readBigEndian(l.bytes + pos, width);
    pos += width;
    return true;
}

// Finds the references of object `index`, or for a string or data object the bytes
// libplist allocates for its copy (a UTF-16 string becomes UTF-8 in a buffer of four
// bytes per unit and one more). False when its header, its references or its text lie
// outside the data; another scalar gives isContainer = false and no bytes.
bool objectRefs(const BinaryLayout& l, quint64 index, bool& isContainer, qint64& refsPos, quint64& refCount,
                quint64& keyRefs, qint64& heldBytes)
{
    uchar marker = 0;
    quint64 count = 0;
    qint64 pos = 0;
    if (!objectHeader(l, index, marker, count, pos))
        return false;
    const int kind = marker >> 4;
    isContainer = kind == 0xA || kind == 0xC || kind == 0xD;  // array, set, dictionary
    heldBytes = 0;
    if (kind == 0x4 || kind == 0x5 || kind == 0x6) {  // data, ASCII string, UTF-16 string
        const quint64 unit = kind == 0x6 ? 2 : 1;
        if (count > quint64(l.objectEnd - pos) / unit)
            return false;
        heldBytes = kind == 0x4 ? qint64(count) : kind == 0x5 ? qint64(count) + 1 : 4 * (qint64(count) + 1);
    }
    if (!isContainer)
        return true;  // the rest of a scalar is left to libplist
    const quint64 room = quint64(l.objectEnd - pos) / quint64(l.refSize);
    const quint64 perEntry = kind == 0xD ? 2 : 1;
    if (count > room / perEntry)
        return false;
    refsPos = pos;
    refCount = count * perEntry;
    keyRefs = kind == 0xD ? count : 0;
    return true;
}

// A dictionary key stored as UTF-16 must hold no NUL unit: libplist 2.2 turns it into a
// key whose length disagrees with its text and then aborts on an assertion when the key
// is read. False also when the string does not fit in the data.
bool keyObjectAcceptable(const BinaryLayout& l, quint64 index)
{
    uchar marker = 0;
    quint64 units = 0;
    qint64 pos = 0;
    if (!objectHeader(l, index, marker, units, pos))
        return false;
    if ((marker >> 4) != 0x6)
        return true;
    if (units > quint64(l.objectEnd - pos) / 2)
        return false;
    for (quint64 i = 0; i < units; ++i, pos += 2)
        if (l.bytes[pos] == 0 && l.bytes[pos + 1] == 0)
            return false;
    return true;
}

struct Frame {
    quint64 index;
    qint64 refsPos;
    quint64 refCount;
    quint64 keyRefs;  // the first keyRefs references of a dictionary name its keys
    quint64 next;
    qint64 nodes;  // nodes of the expanded subtree so far, this container included
    qint64 bytes;  // bytes of its strings, keys and data so far
    int depth;     // nesting below and including this container
};

enum class Refusal { None, Damaged, Cycle, NulKey, TooDeep, TooManyNodes, TooManyBytes };

QString words(Refusal refusal, qint64 size, qint64 nodeLimit, qint64 byteLimit)
{
    switch (refusal) {
    case Refusal::None:
        break;
    case Refusal::Damaged:
        return QStringLiteral("it is a damaged binary property list");
    case Refusal::Cycle:
        return QStringLiteral("it is a damaged binary property list: a value of it contains itself");
    case Refusal::NulKey:
        return QStringLiteral("it is a damaged binary property list: a key holds a NUL character or lies "
                              "outside the data");
    case Refusal::TooDeep:
        return QStringLiteral("its values nest deeper than %1 levels").arg(PlistInputGuard::maxDepth);
    case Refusal::TooManyNodes:
        return QStringLiteral("its %1 bytes refer to their values so often that reading them would make more "
                              "than %2 values")
            .arg(size)
            .arg(nodeLimit);
    case Refusal::TooManyBytes:
        return QStringLiteral("its %1 bytes refer to their strings and data so often that reading them would "
                              "take more than %2 bytes")
            .arg(size)
            .arg(byteLimit);
    }
    return QString();
}

// The walk of a binary property list's objects from its top one: what its tree would
// hold is left in `nodes` and `bytes` when it stays within the limits.
Refusal binaryRefusalOf(const QByteArray& data, qint64 nodeLimit, qint64 byteLimit, qint64& nodes, qint64& bytes)
{
    const qint64 size = data.size();
    if (size < headerSize + trailerSize)
        return Refusal::Damaged;
    BinaryLayout l;
    l.bytes = reinterpret_cast<const uchar*>(data.constData());
    l.objectEnd = size - trailerSize;
    const uchar* trailer = l.bytes + l.objectEnd;
    l.offsetSize = trailer[6];
    l.refSize = trailer[7];
    l.numObjects = readBigEndian(trailer + 8, 8);
    const quint64 top = readBigEndian(trailer + 16, 8);
    l.offsetTable = readBigEndian(trailer + 24, 8);
    if (l.offsetSize < 1 || l.offsetSize > 8 || l.refSize < 1 || l.refSize > 8)
        return Refusal::Damaged;
    if (l.numObjects == 0 || top >= l.numObjects)
        return Refusal::Damaged;
    if (l.offsetTable < quint64(headerSize) || l.offsetTable > quint64(l.objectEnd))
        return Refusal::Damaged;
    if (l.numObjects > (quint64(l.objectEnd) - l.offsetTable) / quint64(l.offsetSize))
        return Refusal::Damaged;

    // Depth-first walk from the top object with an explicit stack; each object is
    // examined once and remembered, so the work is linear in the number of references.
    enum : quint8 { Unseen = 0, Active = 1, Done = 2 };
    const int count = int(l.numObjects);  // at most the data size
    QVector<quint8> state(count, Unseen);
    QVector<quint16> depthOf(count, 0);
    QVector<qint64> nodesOf(count, 0);
    QVector<qint64> bytesOf(count, 0);
    QVector<bool> keyChecked(count, false);
    QVector<Frame> stack;

    // Adds a finished child to the container on top of the stack.
    auto addChild = [&](quint64 child) {
        Frame& parent = stack.last();
        parent.nodes += nodesOf[int(child)];
        parent.bytes += bytesOf[int(child)];
        parent.depth = qMax(parent.depth, depthOf[int(child)] + 1);
        if (stack.size() + depthOf[int(child)] > PlistInputGuard::maxDepth)
            return Refusal::TooDeep;
        if (parent.nodes > nodeLimit)
            return Refusal::TooManyNodes;
        return parent.bytes > byteLimit ? Refusal::TooManyBytes : Refusal::None;
    };
    // None: accepted, and finished (its figures are in depthOf, nodesOf and bytesOf)
    // unless `pushed`; anything else refuses the list.
    auto enter = [&](quint64 index, bool& pushed) {
        pushed = false;
        if (state[int(index)] == Done)
            return Refusal::None;
        if (state[int(index)] == Active)
            return Refusal::Cycle;
        bool isContainer = false;
        qint64 refsPos = 0;
        quint64 refCount = 0;
        quint64 keyRefs = 0;
        qint64 heldBytes = 0;
        if (!objectRefs(l, index, isContainer, refsPos, refCount, keyRefs, heldBytes))
            return Refusal::Damaged;
        if (!isContainer) {
            state[int(index)] = Done;
            nodesOf[int(index)] = 1;
            bytesOf[int(index)] = heldBytes;
            return heldBytes > byteLimit ? Refusal::TooManyBytes : Refusal::None;
        }
        if (stack.size() >= PlistInputGuard::maxDepth)
            return Refusal::TooDeep;
        state[int(index)] = Active;
        stack.append(Frame{index, refsPos, refCount, keyRefs, 0, 1, 0, 1});
        pushed = true;
        return Refusal::None;
    };

    bool pushed = false;
    Refusal refusal = enter(top, pushed);
    while (refusal == Refusal::None && !stack.isEmpty()) {
        Frame& frame = stack.last();
        if (frame.next < frame.refCount) {
            const quint64 child = readBigEndian(l.bytes + frame.refsPos + frame.next * quint64(l.refSize), l.refSize);
            const bool isKey = frame.next < frame.keyRefs;
            ++frame.next;
            if (child >= l.numObjects)
                return Refusal::Damaged;
            if (isKey && !keyChecked[int(child)]) {
                if (!keyObjectAcceptable(l, child))
                    return Refusal::NulKey;
                keyChecked[int(child)] = true;
            }
            refusal = enter(child, pushed);  // may grow the stack: `frame` is stale after this
            if (refusal == Refusal::None && !pushed)
                refusal = addChild(child);
            continue;
        }
        const Frame done = stack.takeLast();
        state[int(done.index)] = Done;
        depthOf[int(done.index)] = quint16(done.depth);
        nodesOf[int(done.index)] = done.nodes;
        bytesOf[int(done.index)] = done.bytes;
        if (!stack.isEmpty())
            refusal = addChild(done.index);
    }
    nodes = nodesOf[int(top)];
    bytes = bytesOf[int(top)];
    return refusal;
}

}  // namespace

QString PlistInputGuard::binaryRefusal(const QByteArray& data, Allowance* shared)
{
    const Allowance taken = shared ? *shared : Allowance();
    const qint64 size = taken.size + data.size();
    const qint64 nodeLimit = maxNodes(size) - taken.nodes;
    const qint64 byteLimit = maxBytes(size) - taken.bytes;
    qint64 nodes = 0;
    qint64 bytes = 0;
    const Refusal refusal = binaryRefusalOf(data, nodeLimit, byteLimit, nodes, bytes);
    if (refusal == Refusal::None && shared)
        *shared = Allowance{size, taken.nodes + nodes, taken.bytes + bytes};
    return words(refusal, data.size(), nodeLimit, byteLimit);
}

namespace {

bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':';
}

// True when the text at `i` (a '<') starts an array or dict element, in any letter case.
bool opensContainer(const char* p, int n, int i)
{
    for (const char* name : {"array", "dict"}) {
        const int len = int(std::strlen(name));
        if (i + 1 + len > n)
            continue;
        bool same = true;
        for (int k = 0; k < len && same; ++k)
            same = std::tolower(static_cast<unsigned char>(p[i + 1 + k])) == name[k];
        if (same && (i + 1 + len == n || !isNameChar(p[i + 1 + len])))
            return true;
    }
    return false;
}

// True when the text at `i` is "</array" or "</dict" followed by optional blanks and '>'.
bool closesContainer(const char* p, int n, int i)
{
    for (const char* name : {"array", "dict"}) {
        const int len = int(std::strlen(name));
        if (i + 2 + len > n || std::strncmp(p + i + 2, name, size_t(len)) != 0)
            continue;
        int j = i + 2 + len;
        while (j < n && std::isspace(static_cast<unsigned char>(p[j])))
            ++j;
        if (j < n && p[j] == '>')
            return true;
    }
    return false;
}

int find(const char* p, int n, int from, const char* needle)
{
    const int len = int(std::strlen(needle));
    for (int i = from; i + len <= n; ++i)
        if (std::memcmp(p + i, needle, size_t(len)) == 0)
            return i;
    return -1;
}

// The index of the '>' that ends a tag or declaration begun before `from`, skipping quoted
// text and, for declarations, bracketed parts; n when there is none.
int tagEnd(const char* p, int n, int from)
{
    char quote = 0;
    int brackets = 0;
    for (int i = from; i < n; ++i) {
        const char c = p[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            brackets = qMax(0, brackets - 1);
        } else if (c == '>' && brackets == 0) {
            return i;
        }
    }
    return n;
}

}  // namespace

QString PlistInputGuard::xmlRefusal(const QByteArray& data)
{
    const QString tooDeep = words(Refusal::TooDeep, 0, 0, 0);
    const char* p = data.constData();
    const int n = data.size();
    int depth = 0;
    // Every container opening inside [from, to) counts, whatever surrounds it.
    auto countOpenings = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            if (p[i] == '<' && opensContainer(p, n, i) && ++depth > maxDepth)
                return false;
        return true;
    };
    int i = 0;
    while (i < n) {
        if (p[i] != '<') {
            ++i;
            continue;
        }
        int end = -1;
        if (i + 4 <= n && std::memcmp(p + i, "<!--", 4) == 0) {
            const int close = find(p, n, i + 4, "-->");
            end = close < 0 ? n : close + 3;
        } else if (i + 9 <= n && std::memcmp(p + i, "<![CDATA[", 9) == 0) {
            const int close = find(p, n, i + 9, "]]>");
            end = close < 0 ? n : close + 3;
        } else if (i + 2 <= n && std::memcmp(p + i, "<?", 2) == 0) {
            const int close = find(p, n, i + 2, "?>");
            end = close < 0 ? n : close + 2;
        } else if (i + 2 <= n && std::memcmp(p + i, "<!", 2) == 0) {
            end = qMin(n, tagEnd(p, n, i + 2) + 1);
        } else if (i + 1 < n && p[i + 1] == '/') {
            // A closing tag counts only in its plain form; anything inside it is skipped.
            if (closesContainer(p, n, i))
                depth = qMax(0, depth - 1);
            end = qMin(n, tagEnd(p, n, i + 2) + 1);
        } else {
            // An element's opening tag: its attributes are skipped like a comment.
            const int close = tagEnd(p, n, i + 1);
            const bool selfClosing = close < n && p[close - 1] == '/';
            if (opensContainer(p, n, i) && !selfClosing && ++depth > maxDepth)
                return tooDeep;
            if (!countOpenings(i + 1, close))
                return tooDeep;
            i = qMin(n, close + 1);
            continue;
        }
        if (!countOpenings(i + 1, end))
            return tooDeep;
        i = end;
    }
    return QString();
}
