#pragma once

#include "platform/sqlite/SqliteCol.h"
#include "recovery/SqliteBtreePage.h"
#include "recovery/SqliteFileRowData.h"

#include <QFile>
#include <QList>
#include <QPair>
#include <QString>

struct SqliteCarveBudget;
struct SqliteCarveColumns;

// An SQLite 3 database file read as raw bytes, beside any connection to it: the file is
// mapped read-only once and never written. Pages count from 1; page n starts at file
// offset (n - 1) x pageSize, and page 1 carries the 100-byte file header first.
//
//   file header fields read (big-endian)
//   offset width  meaning
//   16     2      page size (1 stands for 65536)
//   20     1      reserved bytes at the end of every page
//   32     4      first free-list trunk page (0: empty free list)
//   36     4      total number of free-list pages
//   56     4      text encoding: 1 UTF-8, 2 UTF-16le, 3 UTF-16be
//
// Nothing here throws except open(); every read is bounded by the mapping, so damaged or
// crafted bytes give zero values, empty lists or misses, never a read outside the file.
// Every address handed out points into the mapping and is valid while the object lives.
class Sqlite3File : public QFile {
public:
    explicit Sqlite3File(const QString& path);
    Sqlite3File(const Sqlite3File&) = delete;
    Sqlite3File& operator=(const Sqlite3File&) = delete;

    // Opens read-only, maps the whole file and reads its header. Throws
    // std::runtime_error with "open %1 failed. %2", "map %1 failed. %2" or
    // "invalid page size." (a page size that is not a power of two from 512 to 65536,
    // or that leaves fewer than 480 usable bytes after the reserved bytes).
    void open();

    const char* pBegin() const { return mapBegin; }
    const char* pEnd() const { return mapEnd; }
    int firstFreeTrunkPage() const;
    int totalFreeListPages() const;
    int pages() const;
    // The bytes of a page that hold b-tree content: page size less the reserved bytes.
    int usableSize() const { return m_usable; }
    // 1 UTF-8, 2 UTF-16le, 3 UTF-16be.
    int textEncoding() const { return m_encoding; }

    // Pages and page walks.
    _SqliteBtreePage btreePage(int pageNo) const;
    _SqliteFreeTrunkPage freeTrunkPage(int pageNo) const;
    // The leaf pages at and under `page`, depth first, left to right.
    QList<_SqliteBtreePage> leafs(const _SqliteBtreePage& page) const;
    // `page` and every page under it, in pre-order.
    QList<_SqliteBtreePage> allBTreePages(const _SqliteBtreePage& page) const;
    // The trunk pages of the free list in chain order, each visited once.
    QList<_SqliteFreeTrunkPage> freeTrunkChain() const;

    // Cells and records.
    _SqlitePageCellRow pageCellRow(const _SqliteBtreePage& page, const char* cell) const;
    QByteArray cellRowPayload(const _SqlitePageCellRow& cell) const;
    _SqliteFileRowData cellRowData(const _SqlitePageCellRow& cell) const;

    // Carving deleted rows out of free space against a candidate layout `cols`
    // (column 0 the rowid alias). See Sqlite3FileCarve.cpp.
    QList<_SqliteFileRowData> recoverRows(const QList<_SqliteCol>& cols, short prefixLen, int usableSize,
                                          const char* begin, const char* end, const SqliteRowFilter& filter) const;
    QList<_SqliteFileRowData> recoverFreeBlockRows(const QList<_SqliteCol>& cols, short prefixLen,
                                                   const _SqliteBtreePage& page, const SqliteRowFilter& filter) const;
    QList<_SqliteFileRowData> recoverFreeBlockRowsRaw(const QList<_SqliteCol>& cols, short prefixLen, int pageNo,
                                                      int offset, const SqliteRowFilter& filter) const;

    qint64 fileSize = 0;
    const char* mapBegin = nullptr;
    const char* mapEnd = nullptr;
    int pageSize = 0;

private:
    const char* pageAddress(int pageNo) const;
    // The left child of an interior cell (0 on leaf pages or when it lies past the file).
    int leftChildOf(const _SqliteBtreePage& page, const char* cell) const;
    template <typename Visit>
    void walkTree(const _SqliteBtreePage& root, Visit visit) const;
    // Payload gathered from the local part and the overflow chain, at most `size` bytes.
    QByteArray gatherPayload(const char* local, int localSize, int firstOverflow, qint64 size) const;
    // Carves [begin, end) of the page at `pageStart` into `out`: cells whose first bytes
    // a free-block header overwrote are rebuilt first (Sqlite3FileRebuild.cpp), the rest
    // carved from `skip` bytes past `begin` on.
    void carveRegion(const QList<_SqliteCol>& cols, const SqliteCarveColumns& classes, short prefixLen,
                     const char* pageStart, const char* begin, int skip, const char* end, const SqliteRowFilter& filter,
                     QList<_SqliteFileRowData>& out) const;
    // The rebuilt cells of [begin, end), appended to `out` with their extents to `rebuilt`.
    void rebuildCells(const QList<_SqliteCol>& cols, const SqliteCarveColumns& classes, SqliteCarveBudget& budget,
                      const char* pageStart, const char* begin, const char* end, const SqliteRowFilter& filter,
                      QList<_SqliteFileRowData>& out, QList<QPair<const char*, const char*>>& rebuilt) const;
    // The row of the damaged cell at `cell` in a block ending at `blockEnd` that decodes
    // whole and passes the filter, and the cell's end; null when there is none.
    const char* rebuildCellAt(const QList<_SqliteCol>& cols, const SqliteCarveColumns& classes,
                              SqliteCarveBudget& budget, const char* pageStart, const char* cell,
                              const char* blockEnd, const SqliteRowFilter& filter, _SqliteFileRowData& row) const;
    // recoverRows appending to `out`, within `budget`.
    void carveRows(const QList<_SqliteCol>& cols, const SqliteCarveColumns& classes, SqliteCarveBudget& budget,
                   short prefixLen, int usableSize, const char* begin, const char* end, const SqliteRowFilter& filter,
                   QList<_SqliteFileRowData>& out) const;

    int m_usable = 0;
    int m_encoding = 1;
};
