#include "recovery/Sqlite3File.h"

#include "recovery/SqliteFileReaders.h"
#include "recovery/SqliteRecordValues.h"

#include <QtDebug>

#include <unordered_set>
#include <vector>

// Cell layouts (varints are SQLite variable-length integers):
//   13 table leaf      varint payload size P, varint rowid, local payload, [4-byte first overflow page]
//   5  table interior  4-byte left child, varint key
//   10 index leaf      varint P, local payload, [4-byte first overflow page]
//   2  index interior  4-byte left child, varint P, local payload, [4-byte first overflow page]
// With U the usable size: X = U - 35 on table leaves and ((U - 12) * 64 / 255) - 23 on
// index pages is the largest payload kept whole; M = ((U - 12) * 32 / 255) - 23 the
// smallest local part; a larger payload keeps K = M + (P - M) % (U - 4) bytes local when
// K <= X, else M, and the rest on overflow pages of a 4-byte next number and U - 4 bytes.

_SqlitePageCellRow Sqlite3File::pageCellRow(const _SqliteBtreePage& page, const char* cell) const
{
    _SqlitePageCellRow row;
    if (!mapBegin || !cell)
        return row;
    const char* pos = cell;
    if (!page.isLeaf()) {
        row.leftChild = sqlitefile_int32(pos, mapEnd);
        row.cellSize = 4;
        pos += 4;
    }
    long long value = 0;
    int len = 0;
    if (!page.isLeaf() && !page.isIndex()) {
        len = sqlitefile_varint(&value, pos, mapEnd);
        row.key = len ? value : 0;
        row.cellSize += len;
        row.payload = pos + len;
        return row;
    }
    len = sqlitefile_varint(&value, pos, mapEnd);
    row.payloadSize = len ? value : 0;
    row.cellSize += len;
    pos += len;
    if (!page.isIndex()) {
        value = 0;
        len = sqlitefile_varint(&value, pos, mapEnd);
        row.key = len ? value : 0;
        row.cellSize += len;
        pos += len;
    }
    row.payload = pos;
    // A payload larger than the whole file cannot be real; it is read as none.
    if (row.payloadSize <= 0 || row.payloadSize > fileSize)
        return row;

    const int U = m_usable;
    const int X = page.isIndex() ? ((U - 12) * 64 / 255) - 23 : U - 35;
    const int M = ((U - 12) * 32 / 255) - 23;
    if (row.payloadSize <= X) {
        row.localSize = int(row.payloadSize);
        row.cellSize += row.localSize;
        return row;
    }
    const qint64 K = M + (row.payloadSize - M) % (U - 4);
    row.localSize = K <= X ? int(K) : M;
    row.firstOverflow = row.payload < mapEnd && mapEnd - row.payload >= row.localSize
                            ? sqlitefile_int32(row.payload + row.localSize, mapEnd)
                            : 0;
    row.cellSize += row.localSize + 4;
    return row;
}

QByteArray Sqlite3File::gatherPayload(const char* local, int localSize, int firstOverflow, qint64 size) const
{
    QByteArray out;
    if (size <= 0 || size > fileSize)
        return out;
    if (localSize > 0 && local && local < mapEnd)
        out.append(local, int(qMin<qint64>(localSize, mapEnd - local)));
    qint64 remaining = size - qMax(localSize, 0);
    // A chain ends at page 1 or a number past the file, at the first page it has
    // already passed, and after at most pages() pages.
    std::unordered_set<int> seen;
    const int perPage = m_usable - 4;
    for (int next = firstOverflow; remaining > 0 && next >= 2 && next <= pages() && seen.insert(next).second;) {
        const char* start = pageAddress(next);
        next = sqlitefile_int32(start, mapEnd);
        const int n = int(qMin<qint64>(perPage, remaining));
        const char* content = start + 4;
        if (content < mapEnd)
            out.append(content, int(qMin<qint64>(n, mapEnd - content)));
        remaining -= n;
    }
    return out;
}

QByteArray Sqlite3File::cellRowPayload(const _SqlitePageCellRow& cell) const
{
    return gatherPayload(cell.payload, cell.localSize, cell.firstOverflow, cell.payloadSize);
}

_SqliteFileRowData Sqlite3File::cellRowData(const _SqlitePageCellRow& cell) const
{
    _SqliteFileRowData row;
    row.rowid = cell.key;
    const QByteArray payload = cellRowPayload(cell);
    if (payload.isEmpty())
        return row;
    const char* begin = payload.constData();
    const char* end = begin + payload.size();
    long long headerLen = 0;
    const int hl = sqlitefile_varint(&headerLen, begin, end);
    if (!hl) {
        qWarning("Sqlite3File::rowData, read header length failed.");
        return row;
    }
    std::vector<qint64> types;
    const char* pos = begin + hl;
    while (pos - begin < headerLen) {
        long long type = 0;
        const int len = sqlitefile_varint(&type, pos, end);
        if (!len) {
            qWarning("Sqlite3File::rowData, read column type failed.");
            return row;
        }
        types.push_back(type);
        pos += len;
    }
    sqliteDecodeValues(types.data(), int(types.size()), pos, end, m_encoding, row.values);
    return row;
}
