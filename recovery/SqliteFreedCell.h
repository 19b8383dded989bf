#pragma once

#include "recovery/SqliteFileReaders.h"
#include "recovery/SqliteRecordValues.h"

// What freeing a cell leaves on a table leaf. SQLite writes a free-block header over the
// cell's first four bytes:
//
//   offset width  meaning
//   0      2      offset of the next free block on the page, 0 for none (always further on)
//   2      2      size of the block, the cell's own bytes and, when it was merged with a
//                 block that followed, up to that block's end
//
// A cell freed just before the block in front of it is merged into that block and keeps
// its prefix (payload size, rowid, header) whole.

// Whether the four bytes at y, on the page at `pageStart` of `pageSize` bytes, are such a
// header of a block of at least 6 bytes that ends by `end` (y + 4 <= end). Most bytes
// fail the size, so it is tested first.
inline bool sqliteFreeBlockHeaderAt(const char* pageStart, int pageSize, const char* y, const char* end)
{
    const auto* u = reinterpret_cast<const unsigned char*>(y);
    const int size = (u[2] << 8) | u[3];
    if (size < 6 || size > end - y)
        return false;
    const int next = (u[0] << 8) | u[1];
    return next == 0 || (next > y - pageStart && next < pageSize);
}

// Whether a whole cell of a table leaf, of any layout, starts at y and ends by `end`: its
// payload size, rowid and header length, then serial types that fill the header and whose
// contents, with the header, fill the payload.
inline bool sqliteWholeCellAt(const char* y, const char* end)
{
    long long payload = 0, rowid = 0, header = 0;
    const int p = sqlitefile_varint(&payload, y, end);
    if (!p || p > 3)
        return false;
    const int r = sqlitefile_varint(&rowid, y + p, end);
    if (!r || rowid <= 0 || payload < 2)
        return false;
    const char* h = y + p + r;
    const int hl = sqlitefile_varint(&header, h, end);
    if (!hl || hl > 2 || header <= hl || header > payload)
        return false;
    const char* typesEnd = h + header;
    if (typesEnd > end)
        return false;
    qint64 body = 0;
    for (const char* q = h + hl; q < typesEnd;) {
        long long t = 0;
        const int len = sqlitefile_varint(&t, q, typesEnd);
        if (!len || t < 0 || t == 10 || t == 11)
            return false;
        body += sqliteSerialTypeSize(t);
        q += len;
    }
    return header + body == payload;
}
