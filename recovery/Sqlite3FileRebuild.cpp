#include "recovery/Sqlite3File.h"

#include "recovery/Sqlite3FileTypeIndex.h"
#include "recovery/SqliteFileReaders.h"
#include "recovery/SqliteFreedCell.h"
#include "recovery/SqliteRecordValues.h"

#include <vector>

// Cells of tables without a rowid alias whose first bytes a free-block header overwrote.
// A small row of such a table is stored as
//
//   [payload size P: 1 byte][rowid: 1 byte][header length H: 1 byte][type 1][type 2] ... [body]
//
// and freeing it writes the block's next offset and size over its first four bytes: P,
// the rowid, H and the first byte of column 1's serial type are lost, while the carver
// needs every type. Where the cell ended gives them back: at the end of the block its
// overwritten bytes describe, or where the next cell begins (one freed before it, merged
// into the block, keeps a free-block header of its own; one freed after it is whole).
// With the end, P is known; with the types of columns 2 to n read from the bytes that
// survived, H and the size of column 1's value follow, and the column's declared type
// names its serial type. Only the ends that give column 1 a size its type allows are
// tried. A rebuilt row is kept only when that is unambiguous (a value of no bytes in a
// nullable column, or 8 bytes in a column that may hold an integer or a real, is not),
// every value decodes whole and its texts are clean.
// A larger row (P or the rowid of two bytes or more) keeps its types and is carved as
// usual.

namespace {

using C = Sqlite3FileTypeIndex;

// The serial type of a value of `size` bytes in column `c`; -1 when there is none or more
// than one.
qint64 serialTypeFor(const _SqliteCol& c, qint64 size)
{
    if (c.isText())
        return size > 0 || c.notNull ? 2 * size + 13 : -1;
    if (c.isBlob())
        return size > 0 ? 2 * size + 12 : -1;
    static const int intType[] = {-1, 1, 2, 3, 4, -1, 5, -1, 6};
    if (size < 1 || size > 8)
        return -1;
    if (size == 8 && !c.isInteger())
        return c.isReal() ? 7 : -1;
    return intType[size];
}

// Whether a cell of the layout that nothing overwrote starts at y and ends by `end`: a
// payload size of one byte, a rowid, and a header whose length and serial types (each
// in the classes `accepts` gives its column) add up to that payload.
bool intactCellAt(const QList<_SqliteCol>& cols, const quint8* accepts, const char* y, const char* end)
{
    long long payload = 0, rowid = 0, header = 0;
    if (sqlitefile_varint(&payload, y, end) != 1)
        return false;
    const int r = sqlitefile_varint(&rowid, y + 1, end);
    if (!r || sqlitefile_varint(&header, y + 1 + r, end) != 1 || header < cols.size() || end - y < 1 + r + payload)
        return false;
    const char* q = y + 2 + r;
    qint64 body = 0;
    for (int i = 1; i < cols.size(); ++i) {
        long long t = 0;
        const int len = sqlitefile_varint(&t, q, end);
        if (!len || !(accepts[i] & C::classOf(t)))
            return false;
        body += sqliteSerialTypeSize(t);
        q += len;
    }
    return q - (y + 1 + r) == header && header + body == payload;
}

}  // namespace

const char* Sqlite3File::rebuildCellAt(const QList<_SqliteCol>& cols, const SqliteCarveColumns& classes,
                                       SqliteCarveBudget& budget, const char* pageStart, const char* cell,
                                       const char* blockEnd, const SqliteRowFilter& filter,
                                       _SqliteFileRowData& row) const
{
    const int n = cols.size();
    const quint8* accepts = classes.accepts.data();
    // A rebuilt cell holds at most 129 bytes (a payload size of one byte).
    const char* last = blockEnd - cell > 129 ? cell + 129 : blockEnd;
    std::vector<qint64> types(size_t(n - 1), 0);
    const quint8 firstAccepts = accepts[1];
    for (int firstLength = 1; firstLength <= 2; ++firstLength) {
        // Types 2 to n follow the lost first byte (and, for a 2-byte type 1, its second).
        const char* q = cell + 3 + firstLength;
        if (firstLength == 2 && quint8(cell[4]) >= 0x80)
            continue;
        qint64 known = 0;
        bool ok = true, content = false;
        // A header of at most 127 bytes: its length takes one byte.
        for (int i = 2; i < n && ok; ++i) {
            ok = q - cell <= 129;
            long long t = 0;
            const int len = sqlitefile_varint(&t, q, last);
            ok = ok && len > 0 && (accepts[i] & C::classOf(t)) && !(C::classOf(t) & C::Any);
            types[size_t(i - 1)] = t;
            content |= t != 0;
            known += sqliteSerialTypeSize(t);
            q += len;
        }
        // The surviving types must carry something besides NULL: column 1 alone, whose
        // type is inferred, is no evidence of a row.
        const qint64 H = q - (cell + 2);
        if (!budget.spend(H) || !ok || !content || H > 127 || known > last - q)
            continue;
        // Each end the cell may have gives column 1 a size, and that size its type; a
        // type of one byte (below 128) is a text or blob of at most 57 bytes.
        const char* body = q + known;
        const char* stop = firstLength == 1 && last - body > 57 ? body + 57 : last;
        for (const char* e = firstLength == 1 ? body : body + 58; e <= stop; ++e) {
            const qint64 first = serialTypeFor(cols[1], e - (q + known));
            if (first < 0 || !(firstAccepts & C::classOf(first)) || sqlitefile_varint_lengh(first) != firstLength ||
                (firstLength == 2 && quint8(cell[4]) != (first & 0x7f)) || e - cell < 6 || !budget.spend(n))
                continue;
            const bool boundary = e == blockEnd || (blockEnd - e >= 6 && (sqliteFreeBlockHeaderAt(pageStart, pageSize, e, blockEnd) ||
                                                                          intactCellAt(cols, accepts, e, blockEnd)));
            types[0] = first;
            if (!boundary || !sqliteTextsClean(types.data(), n - 1, q, e, m_encoding))
                continue;
            row = _SqliteFileRowData();
            row.values.append(QVariant());
            const char* pos = q;
            sqliteDecodeValues(types.data(), n - 1, pos, e, m_encoding, row.values);
            for (int i : classes.realColumns)
                if (C::classOf(types[size_t(i - 1)]) == C::Integer)
                    row.values[i] = row.values[i].toDouble();
            if (!filter || filter(row))
                return e;
        }
    }
    return nullptr;
}

void Sqlite3File::rebuildCells(const QList<_SqliteCol>& cols, const SqliteCarveColumns& classes,
                               SqliteCarveBudget& budget, const char* pageStart, const char* begin, const char* end,
                               const SqliteRowFilter& filter, QList<_SqliteFileRowData>& out,
                               QList<QPair<const char*, const char*>>& rebuilt) const
{
    // A rebuilt cell's header holds at most 127 bytes, a serial type per column.
    if (cols.size() < 3 || cols.size() > 128 || cols[0].primaryKey || !pageStart)
        return;
    _SqliteFileRowData row;
    for (const char* x = begin; end - x >= 8 && !budget.exhausted();) {
        // The cell ends at the end of the block its overwritten bytes describe, or where
        // the next cell begins: one freed before it keeps a free-block header of its own,
        // one freed after it is whole.
        const char* cellEnd =
            sqliteFreeBlockHeaderAt(pageStart, pageSize, x, end)
                ? rebuildCellAt(cols, classes, budget, pageStart, x, x + quint16(sqlitefile_int16(x + 2, end)), filter,
                                row)
                : nullptr;
        if (!cellEnd) {
            ++x;
            continue;
        }
        out.append(std::move(row));
        rebuilt.append(qMakePair(x, cellEnd));
        x = cellEnd;
    }
}
