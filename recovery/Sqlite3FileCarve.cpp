#include "recovery/Sqlite3File.h"

#include "recovery/Sqlite3FileTypeIndex.h"
#include "recovery/SqliteFileReaders.h"
#include "recovery/SqliteFreedCell.h"
#include "recovery/SqliteRecordValues.h"

#include <QtDebug>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

// The carver. A freed cell of a table leaf becomes a free block whose first four bytes
// (next free block, block size) overwrite the cell's payload-length varint, its rowid
// varint and often the record's header-length varint; the serial types and the body
// behind them survive. In the unallocated gap of a page, cells can survive whole.
//
// recoverRows slides over a byte range and asks at every position p whether the bytes
// there are the serial types of columns 1 to n-1 of a record of the candidate layout:
//
//   [payload size][rowid][header length][column 0: 00] p:[type 1]...[type n-1] q:[body ...]
//
// A position that passes the column tests is decoded, offered to the row filter and,
// when kept, the scan goes on 4 bytes past the record's local part. Sqlite3FileTypeIndex
// passes over most positions before that, from a table of varint lengths and classes.
// A record is founded on what lies in front of it: its cell's prefix (rowid, header
// length, the 00 of a rowid alias) or, where that was overwritten, the free-block header
// that overwrote it, whose block ends where the cell does. Without either, a run of
// zeros before a block's header passes the tests of a layout whose columns accept NULL,
// and the scan would then step over the freed cell behind it.

namespace {

using C = Sqlite3FileTypeIndex;

// The rowid of a record found at p when the cell prefix in front of it survived: the
// column-0 byte (00), the header-length varint equal to H, the rowid varint, and the
// payload-length varint equal to P, all read backwards no further than `floor`.
// 0 when they do not all agree.
qint64 survivingRowid(const char* floor, const char* p, qint64 H, int h, qint64 P, int col0Bytes)
{
    if (p - floor < col0Bytes + h)
        return 0;
    if (col0Bytes && p[-1] != 0)
        return 0;
    const char* hs = p - col0Bytes - h;
    long long v = 0;
    if (sqlitefile_varint(&v, hs, p - col0Bytes) != h || v != H)
        return 0;
    for (int r = 1; r <= 9 && hs - floor >= r; ++r) {
        const char* rs = hs - r;
        long long rowid = 0;
        if (sqlitefile_varint(&rowid, rs, hs) != r)
            continue;
        for (int l = 1; l <= 9 && rs - floor >= l; ++l) {
            long long payload = 0;
            if (sqlitefile_varint(&payload, rs - l, rs) == l && payload == P)
                return rowid > 0 ? rowid : 0;
        }
    }
    return 0;
}

// The keys of a page's live cells by an address (a cell's start or its end), found by
// binary search; of cells given at the same address the last one counts.
class KeyByAddress {
public:
    bool isEmpty() const { return m_entries.empty(); }
    void add(const char* at, qint64 key) { m_entries.push_back({at, key}); }
    void sort()
    {
        std::stable_sort(m_entries.begin(), m_entries.end(),
                         [](const Entry& a, const Entry& b) { return std::less<const char*>()(a.at, b.at); });
    }
    const qint64* find(const char* at) const
    {
        auto after = std::upper_bound(m_entries.begin(), m_entries.end(), at, [](const char* x, const Entry& e) {
            return std::less<const char*>()(x, e.at);
        });
        if (after == m_entries.begin() || (after - 1)->at != at)
            return nullptr;
        return &(after - 1)->key;
    }

private:
    struct Entry {
        const char* at;
        qint64 key;
    };
    std::vector<Entry> m_entries;
};

const char* advance(const char* p, const char* end, qint64 by)
{
    return end - p > by ? p + by : end;
}

// One scan of a byte range against one layout.
struct CarveScan {
    const char* begin;
    const char* end;
    int n;                       // columns of the layout
    int col0Bytes;               // 1 when column 0 is the rowid alias (a NULL type in the header)
    qint64 prefixLen;
    qint64 fileSize;
    const quint8* accepts;       // the classes each column accepts
    const quint8* nullableFrom;  // per column: 1 when it and every later one accept NULL
    const char* mapBegin;
    const char* mapEnd;
    int pageSize;
    int usableSize;
    SqliteCarveBudget& budget;   // spent by every serial type read
    // Serial types of a candidate, one per column from 1 on; `written` entries from the
    // start may be other than 0, the rest are 0.
    struct Types {
        std::vector<qint64> t;
        size_t written = 0;
    };
    Types types;
    mutable Types scratch;     // the types of intactHeaderAt
    mutable bool cut = false;  // the last typesAt read past the range's end

    enum Result { Miss, Empty, Match };

    // The serial types at p: Match with q (where the body starts) and the body size S,
    // Empty for a candidate of NULLs only, Miss when a column refuses its type.
    // Types that lie past the range's end read as NULL of no bytes, so the columns left
    // then pass together when they all accept NULL, without a test each.
    Result typesAt(const char* p, const char*& q, qint64& S, Types& out) const
    {
        q = p;
        S = prefixLen;
        cut = false;
        bool content = false;
        if (budget.exhausted())
            return Miss;
        for (int i = 1; i < n; ++i) {
            long long t = 0;
            const int len = sqlitefile_varint(&t, q, end);
            if (!len) {
                cut = true;
                budget.spend(i);
                if (!nullableFrom[size_t(i)])
                    return Miss;
                if (out.written > size_t(i - 1))
                    std::fill(out.t.begin() + (i - 1), out.t.begin() + qint64(out.written), 0);
                out.written = size_t(i - 1);
                return content ? Match : Empty;
            }
            const quint8 cls = C::classOf(t);
            const qint64 size = sqliteSerialTypeSize(t);
            if (!(accepts[size_t(i)] & cls) || size > fileSize) {
                budget.spend(i);
                return Miss;
            }
            out.t[size_t(i - 1)] = t;
            out.written = qMax(out.written, size_t(i));
            // An empty text or blob carries nothing either.
            content |= (cls & (C::Null | C::Any)) == 0 && (size > 0 || t == 8 || t == 9);
            S += size;
            q += len;
        }
        budget.spend(n - 1);
        return content ? Match : Empty;
    }

    // The header-length varint H (of h bytes) for T bytes of serial types.
    void headerSize(qint64 T, qint64& H, int& h) const
    {
        h = 1;
        while (sqlitefile_varint_lengh(h + col0Bytes + T) > h)
            ++h;
        H = h + col0Bytes + T;
    }

    // A record at p whose header start survived: the column-0 byte and the header length
    // in front of its serial types agree with them.
    bool intactHeaderAt(const char* p) const
    {
        if (p - begin < col0Bytes + 1 || (col0Bytes && p[-1] != 0) || !roomForTypes(p))
            return false;
        const char* q;
        qint64 S;
        if (typesAt(p, q, S, scratch) != Match)
            return false;
        qint64 H;
        int h;
        headerSize(q - p, H, h);
        long long stored = 0;
        return p - begin >= col0Bytes + h && sqlitefile_varint(&stored, p - col0Bytes - h, p - col0Bytes) == h &&
               stored == H;
    }

    // The start of the page that holds the byte before p (p > mapBegin).
    const char* pageBefore(const char* p) const { return mapBegin + (p - 1 - mapBegin) / pageSize * pageSize; }

    // Whether what lies in front of p may found a record there (read before its serial
    // types): a header length that leaves room for them, or a free-block header of a
    // block that stays on the page, ending where a header length of up to three bytes
    // and the 00 of a rowid alias may have begun.
    bool foundationPossible(const char* p) const
    {
        if ((!col0Bytes || (p > begin && p[-1] == 0)) && roomForTypes(p))
            return true;
        if (p - 1 < mapBegin)
            return false;
        const char* pageStart = pageBefore(p);
        for (int j = 0; j < 3 + col0Bytes; ++j) {
            const char* c = p - 4 - j;
            if (c < pageStart)
                break;
            const auto* u = reinterpret_cast<const unsigned char*>(c);
            const qint64 at = c - pageStart, next = (u[0] << 8) | u[1], size = (u[2] << 8) | u[3];
            if ((next == 0 || (next > at && next < usableSize)) && size >= 4 + j && at + size <= usableSize)
                return true;
        }
        return false;
    }

    // Whether a header length ends in front of p (before the 00 of a rowid alias) that
    // leaves as many bytes of serial types as the layout's columns can take: one to nine
    // bytes each, fewer only where the range ends. Read before the types themselves, so
    // that a record header of many columns is not decoded again at each of its bytes.
    bool roomForTypes(const char* p) const
    {
        const char* at = p - col0Bytes;
        const qint64 least = qMax<qint64>(0, qMin<qint64>(n - 1, end - p - 8)), most = 9 * qint64(n - 1);
        for (int h = 1; h <= 3 && at - begin >= h; ++h) {
            long long stored = 0;
            if (sqlitefile_varint(&stored, at - h, at) == h && stored - h - col0Bytes >= least &&
                stored - h - col0Bytes <= most)
                return true;
        }
        return false;
    }

    // Whether the header that freeing a cell wrote over its first four bytes
    // (SqliteFreedCell.h) lies in front of a record found at p, whose header length is H
    // of h bytes, that lost the start of its header: ending at p, or before the last
    // bytes of that header length and the 00 of a rowid alias that it left (a longer
    // prefix leaves the whole header length, which intactHeaderAt reads). Its block stays
    // on the page and ends with the cell at `cellEnd`, or within the 3 bytes SQLite
    // leaves as a fragment, or where a cell freed before (a header of its own) or after
    // it (whole) begins, into which it was merged. The bytes in front of a chance match
    // (zeros, text, cell pointers) seldom pass.
    bool freedCellBefore(const char* p, qint64 H, int h, const char* cellEnd) const
    {
        if (p - 1 < mapBegin)
            return false;
        const char* pageStart = pageBefore(p);
        // The header length and the 00 of a rowid alias as the cell stored them: the block
        // header may have left the last bytes of them.
        char prefix[12];
        for (int k = 0; k < h; ++k)
            prefix[k] = char(k == h - 1 ? H & 0x7f : 0x80 | ((H >> (7 * (h - 1 - k))) & 0x7f));
        prefix[h] = 0;
        const int stored = h + col0Bytes;
        for (int j = 0; j < stored; ++j) {
            const char* c = p - 4 - j;
            if (c < pageStart || (j && p[-j] != prefix[stored - j]))
                break;
            const auto* u = reinterpret_cast<const unsigned char*>(c);
            const qint64 at = c - pageStart, next = (u[0] << 8) | u[1], size = (u[2] << 8) | u[3];
            if ((next != 0 && (next <= at || next >= usableSize)) || size < cellEnd - c || at + size > usableSize ||
                size > mapEnd - c)
                continue;
            const char* blockEnd = c + size;
            if (blockEnd - cellEnd <= 3)
                return true;
            for (const char* y = cellEnd; y <= cellEnd + 3 && blockEnd - y >= 6; ++y)
                if (sqliteFreeBlockHeaderAt(pageStart, pageSize, y, blockEnd) || sqliteWholeCellAt(y, blockEnd))
                    return true;
        }
        return false;
    }

    // Whether a record with an intact header, whose serial types all lie in the range,
    // starts after p and before `until`: then the candidate at p, whose own header is not
    // intact, is a chance match over real data.
    bool intactHeaderWithin(const char* p, const char* until) const
    {
        if (until > end)
            until = end;
        if (!col0Bytes) {
            for (const char* x = p + 1; x < until; ++x)
                if (intactHeaderAt(x) && !cut)
                    return true;
            return false;
        }
        // With a rowid alias an intact header ends in its column-0 byte 00.
        for (const char* zero = p; zero + 1 < until;) {
            zero = static_cast<const char*>(std::memchr(zero, 0, size_t(until - 1 - zero)));
            if (!zero)
                return false;
            if (intactHeaderAt(++zero) && !cut)
                return true;
        }
        return false;
    }
};

}  // namespace

QList<_SqliteFileRowData> Sqlite3File::recoverRows(const QList<_SqliteCol>& cols, short prefixLen, int usableSize,
                                                   const char* begin, const char* end, const SqliteRowFilter& filter) const
{
    QList<_SqliteFileRowData> result;
    SqliteCarveBudget budget(end - begin);
    carveRows(cols, SqliteCarveColumns(cols), budget, prefixLen, usableSize, begin, end, filter, result);
    return result;
}

void Sqlite3File::carveRows(const QList<_SqliteCol>& cols, const SqliteCarveColumns& classes,
                            SqliteCarveBudget& budget, short prefixLen, int usableSize, const char* begin,
                            const char* end, const SqliteRowFilter& filter, QList<_SqliteFileRowData>& result) const
{
    if (!mapBegin || !begin || begin >= end || begin < mapBegin || begin >= mapEnd)
        return;
    if (end > mapEnd)
        end = mapEnd;
    const int n = cols.size();
    if (n < 2) {
        qWarning("tbCols size < 2.");
        return;
    }
    if (usableSize < 480 || prefixLen < 0)
        return;

    CarveScan scan{begin,    end,    n,        cols[0].primaryKey ? 1 : 0, prefixLen, fileSize, classes.accepts.data(),
                   classes.nullableFrom.data(), mapBegin, mapEnd, pageSize, usableSize, budget, {}, {}};
    scan.types.t.assign(size_t(n - 1), 0);
    scan.scratch.t.assign(size_t(n - 1), 0);
    const qint64 U = usableSize;
    const qint64 X = U - 35;
    const qint64 M = ((U - 12) * 32 / 255) - 23;

    // Most positions fail on one of the first three columns; the index finds the next
    // one that does not without decoding a varint twice.
    quint8 firstColumns[3];
    for (int i = 1; i <= 3; ++i)
        firstColumns[i - 1] = i < n ? scan.accepts[size_t(i)] : quint8(0xff);
    Sqlite3FileTypeIndex index(begin, end, fileSize);

    const char* p = begin;
    while ((p = index.nextCandidate(p, firstColumns)) < end) {
        if (budget.exhausted()) {
            qWarning("carving stopped at byte %lld of the file: its bytes pass the tests of a %d-column layout at too "
                     "many places", qint64(p - mapBegin), n);
            break;
        }
        if (!scan.foundationPossible(p)) {
            ++p;
            continue;
        }
        const char* q;
        qint64 S;
        const CarveScan::Result found = scan.typesAt(p, q, S, scan.types);
        if (found == CarveScan::Miss) {
            ++p;
            continue;
        }
        if (found == CarveScan::Empty) {
            // A candidate of NULLs only carries nothing; over a run of zero bytes every
            // position up to the last whose types still lie in the run is the same.
            const char* z = p;
            while (z < end && *z == 0)
                ++z;
            p = qMax(p + 1, z - (n - 2));
            continue;
        }

        qint64 H;
        int h;
        scan.headerSize(q - p, H, h);
        const qint64 P = H + S;
        if (P > fileSize) {
            ++p;
            continue;
        }
        qint64 B = S;
        bool spills = false;
        int firstOverflow = 0;
        if (P > X) {
            spills = true;
            const qint64 K = M + (P - M) % (U - 4);
            B = (K <= X ? K : M) - H;
            if (B < 0 || end - q < B + 4) {
                ++p;
                continue;
            }
            firstOverflow = sqlitefile_int32(q + B, end);
            if (firstOverflow <= 0 || firstOverflow > pages()) {
                ++p;
                continue;
            }
        }
        const qint64 rowid = survivingRowid(begin, p, H, h, P, scan.col0Bytes);
        // A record whose header lost its start needs the free-block header in front of it
        // and no better-founded record inside it.
        const char* cellEnd = advance(q, mapEnd, B + (spills ? 4 : 0));
        if (!rowid && !scan.intactHeaderAt(p) &&
            (!scan.freedCellBefore(p, H, h, cellEnd) || scan.intactHeaderWithin(p, advance(q, end, B)))) {
            ++p;
            continue;
        }

        _SqliteFileRowData row;
        row.rowid = rowid;
        row.values.reserve(n);
        QByteArray spilled;
        const char* body = q;
        const char* bodyEnd = advance(q, end, S);
        if (spills) {
            spilled = gatherPayload(q, int(B), firstOverflow, S);
            body = spilled.constData();
            bodyEnd = body + spilled.size();
        }
        const char* pos = body;
        if (prefixLen > 0) {
            row.values.append(QByteArray(pos, int(qMin<qint64>(prefixLen, bodyEnd - pos))));
            pos = advance(pos, bodyEnd, prefixLen);
        } else {
            row.values.append(QVariant());
        }
        if (!budget.spend(n) || !sqliteTextsClean(scan.types.t.data(), n - 1, pos, bodyEnd, m_encoding)) {
            ++p;
            continue;
        }
        sqliteDecodeValues(scan.types.t.data(), n - 1, pos, bodyEnd, m_encoding, row.values);
        for (int i : classes.realColumns)
            if (C::classOf(scan.types.t[size_t(i - 1)]) == C::Integer)
                row.values[i] = row.values[i].toDouble();

        if (filter && !filter(row)) {
            ++p;
            continue;
        }
        result.append(std::move(row));
        // The next cell may follow at once: its payload size, rowid and header length
        // (and the 00 of a rowid alias) come before its serial types.
        p = advance(q, end, B + (spills ? 4 : 0) + 3 + scan.col0Bytes);
    }
}

QList<_SqliteFileRowData> Sqlite3File::recoverFreeBlockRows(const QList<_SqliteCol>& cols, short prefixLen,
                                                            const _SqliteBtreePage& page, const SqliteRowFilter& filter) const
{
    if (!page.isLeaf())
        return recoverFreeBlockRowsRaw(cols, prefixLen, page.pageNo, 8, filter);
    QList<_SqliteFileRowData> rows;
    if (!mapBegin || !page.pageStart || page.pageStart >= mapEnd)
        return rows;
    const char* pageEnd = advance(page.pageStart, mapEnd, pageSize);
    // The unallocated gap: from the end of the live cell pointers (after the leaf header,
    // and the file header on page 1) up to the cell content area, whose stored 0 means
    // 65536. The pointers hold nothing of a deleted row, though their pairs of small
    // numbers look like free-block headers in front of chance matches.
    const int contentStart = page.cellContentStart == 0 && pageSize == 65536 ? 65536 : page.cellContentStart;
    const char* gapEnd = advance(page.pageStart, pageEnd, contentStart);
    const char* gapBegin = advance(page.header, gapEnd, 8 + 2 * qint64(page.cells.size()));
    const SqliteCarveColumns classes(cols);
    if (contentStart > 0 && gapBegin < gapEnd)
        carveRegion(cols, classes, prefixLen, page.pageStart, gapBegin, 0, gapEnd, filter, rows);
    // Live cells of a table leaf lie in rowid order, the higher rowid lower on the page.
    // A free block that fills the space between two live cells whose rowids differ by
    // two held the row with the rowid between them, which its own header lost.
    KeyByAddress keyAtStart, keyAtEnd;  // filled when first needed
    auto neighbourRowid = [&](const char* blockBegin, const char* blockEnd) -> qint64 {
        if (page.type != 13)
            return 0;
        if (keyAtStart.isEmpty()) {
            for (const char* cell : page.cells) {
                const _SqlitePageCellRow row = pageCellRow(page, cell);
                keyAtStart.add(cell, row.key);
                keyAtEnd.add(cell + row.cellSize, row.key);
            }
            keyAtStart.sort();
            keyAtEnd.sort();
        }
        const qint64* higher = keyAtEnd.find(blockBegin);
        const qint64* lower = keyAtStart.find(blockEnd);
        return higher && lower && *higher - *lower == 2 ? *lower + 1 : 0;
    };
    for (const char* block : page.freeBlocks) {
        if (block + 4 > pageEnd)
            continue;
        const int size = quint16(sqlitefile_int16(block + 2, pageEnd));
        if (size < 5)
            continue;
        const int before = rows.size();
        carveRegion(cols, classes, prefixLen, page.pageStart, block, 4, advance(block, pageEnd, size), filter, rows);
        if (rows.size() == before + 1 && rows.last().rowid == 0)
            rows.last().rowid = neighbourRowid(block, block + size);
    }
    return rows;
}

QList<_SqliteFileRowData> Sqlite3File::recoverFreeBlockRowsRaw(const QList<_SqliteCol>& cols, short prefixLen,
                                                               int pageNo, int offset, const SqliteRowFilter& filter) const
{
    if (pageNo < 1 || !mapBegin || offset < 0 || offset >= pageSize)
        return {};
    const char* start = pageAddress(pageNo);
    if (start >= mapEnd)
        return {};
    const char* windowEnd = advance(start, mapEnd, pageSize);
    const char* windowBegin = advance(start, windowEnd, offset);
    QList<_SqliteFileRowData> rows;
    carveRegion(cols, SqliteCarveColumns(cols), prefixLen, start, windowBegin, 0, windowEnd, filter, rows);
    return rows;
}

void Sqlite3File::carveRegion(const QList<_SqliteCol>& cols, const SqliteCarveColumns& classes, short prefixLen,
                              const char* pageStart, const char* begin, int skip, const char* end,
                              const SqliteRowFilter& filter, QList<_SqliteFileRowData>& out) const
{
    QList<QPair<const char*, const char*>> rebuilt;
    if (prefixLen == 0) {
        SqliteCarveBudget rebuildBudget(end - begin);
        rebuildCells(cols, classes, rebuildBudget, pageStart, begin, end, filter, out, rebuilt);
    }
    SqliteCarveBudget budget(end - begin);
    const char* from = advance(begin, end, skip);
    for (const auto& cell : rebuilt) {
        if (cell.first > from)
            carveRows(cols, classes, budget, prefixLen, m_usable, from, cell.first, filter, out);
        from = qMax(from, cell.second);
    }
    if (from < end)
        carveRows(cols, classes, budget, prefixLen, m_usable, from, end, filter, out);
}
