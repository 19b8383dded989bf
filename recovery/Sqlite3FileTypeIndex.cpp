#include "recovery/Sqlite3FileTypeIndex.h"

#include "recovery/SqliteFileReaders.h"
#include "recovery/SqliteRecordValues.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

const quint8 kAnyClass = 0x7f;

// The classes a whole varint of up to eight bytes may have, by its first byte and the
// lowest bit of its last byte (index first * 2 + bit).
struct FirstByteClasses {
    quint8 of[512];
    FirstByteClasses()
    {
        for (int first = 0; first < 256; ++first)
            for (int bit = 0; bit < 2; ++bit) {
                quint8 c = Sqlite3FileTypeIndex::classOf(first);
                if (first == 0x80)
                    c = kAnyClass;
                else if (first > 0x80)
                    c = bit ? Sqlite3FileTypeIndex::Text : Sqlite3FileTypeIndex::Blob;
                of[first * 2 + bit] = c;
            }
    }
};

const FirstByteClasses firstByteClasses;

}  // namespace

quint8 Sqlite3FileTypeIndex::classOf(qint64 type)
{
    if (type < 0 || type == 10 || type == 11)
        return Any;
    if (type == 0)
        return Null;
    if (type == 7)
        return Real;
    if (type < 12)
        return Integer;
    return (type & 1) ? Text : Blob;
}

quint8 Sqlite3FileTypeIndex::accepted(const _SqliteCol& c, bool& real)
{
    // A column has one affinity, so the tests stop at the first.
    quint8 m = Any;
    real = false;
    if (c.isInteger()) {
        m |= Integer;
    } else if (c.isText()) {
        m |= Text;
    } else if (c.isBlob()) {
        m |= Blob;
    } else if (c.isReal()) {
        m |= Real | Integer;
        real = true;
    } else {
        m |= Integer | Real;
    }
    if (!(c.notNull || c.primaryKey || (c.hasDefault && !c.defaultNull)))
        m |= Null;
    return m;
}

SqliteCarveColumns::SqliteCarveColumns(const QList<_SqliteCol>& cols)
    : accepts(size_t(cols.size()), 0), nullableFrom(size_t(cols.size()) + 1, 1)
{
    for (int i = 1; i < cols.size(); ++i) {
        bool real = false;
        accepts[size_t(i)] = Sqlite3FileTypeIndex::accepted(cols[i], real);
        if (real)
            realColumns.push_back(i);
    }
    for (int i = cols.size() - 1; i >= 1; --i)
        nullableFrom[size_t(i)] = (accepts[size_t(i)] & Sqlite3FileTypeIndex::Null) && nullableFrom[size_t(i) + 1];
}

Sqlite3FileTypeIndex::Sqlite3FileTypeIndex(const char* begin, const char* end, qint64 fileSize)
    : m_begin(begin), m_end(end), m_fileSize(fileSize)
{
}

void Sqlite3FileTypeIndex::build(const char* from)
{
    m_base = from;
    const int entries = int(std::min<qint64>(kWindow, m_end - from)) + kLookahead + 1;
    // Positions with nine bytes before the end hold a whole varint.
    const int whole = int(std::max<qint64>(0, std::min<qint64>(entries, m_end - from - 8)));
    const quint8* classes = firstByteClasses.of;
    quint8* const lengths = m_length;
    quint8* const cls = m_class;
    for (size_t i = 0; i < size_t(whole); ++i) {
        quint64 w;
        std::memcpy(&w, from + i, sizeof w);
        w = qFromLittleEndian(w);
        // The lowest byte without its high bit ends the varint; with none among the
        // eight, the varint takes nine bytes and may be of any class.
        const quint64 stops = ~w & 0x8080808080808080ULL;
        if (!stops) {
            lengths[i] = 9;
            cls[i] = kAnyClass;
            continue;
        }
        const unsigned bit = unsigned(__builtin_ctzll(stops));  // 7, 15, ... 63
        lengths[i] = quint8((bit >> 3) + 1);
        cls[i] = classes[((w & 0xff) << 1) | ((w >> (bit - 7)) & 1)];
    }
    // Positions at or past the end read as type 0 of length 0; the last few before it
    // are decoded one by one, as a varint there may run past the end.
    const int inside = int(std::min<qint64>(entries, m_end - from));
    for (int i = std::max(whole, inside); i < entries; ++i) {
        m_length[i] = 0;
        m_class[i] = Null;
    }
    for (int i = whole; i < inside; ++i) {
        long long t = 0;
        const int length = sqlitefile_varint(&t, from + i, m_end);
        if (!length)
            t = 0;
        m_length[i] = quint8(length);
        m_class[i] = sqliteSerialTypeSize(t) > m_fileSize ? quint8(TooLong) : classOf(t);
    }
}

const char* Sqlite3FileTypeIndex::nextCandidate(const char* p, const quint8 accepts[3])
{
    if (p < m_begin)
        p = m_begin;
    // For a class set c below 128, c + 127 has bit 7 set exactly when c is not empty:
    // the three tests become one branch.
    const unsigned a0 = accepts[0] & kAnyClass, a1 = accepts[1] & kAnyClass, a2 = accepts[2] & kAnyClass;
    const quint8* classes = firstByteClasses.of;
    while (p < m_end) {
        if (!m_base || p < m_base || p - m_base >= kWindow) {
            // Runs of one-byte types that column 1 refuses (zeros, mostly) are passed
            // over before the next window is worked out.
            const auto* u = reinterpret_cast<const unsigned char*>(p);
            const auto* const stop = reinterpret_cast<const unsigned char*>(m_end);
            while (u < stop && *u < 0x80 && !(a0 & classes[*u * 2]))
                ++u;
            p = reinterpret_cast<const char*>(u);
            if (p == m_end)
                break;
            build(p);
        }
        const size_t stop = size_t(std::min<qint64>(kWindow, m_end - m_base));
        const quint8* length = m_length;
        const quint8* cls = m_class;
        size_t i = size_t(p - m_base);
        for (; i < stop; ++i) {
            const size_t second = i + length[i];
            const size_t third = second + length[second];
            if (((a0 & cls[i]) + 127) & ((a1 & cls[second]) + 127) & ((a2 & cls[third]) + 127) & 128)
                return m_base + i;
        }
        p = m_base + stop;
    }
    return m_end;
}
