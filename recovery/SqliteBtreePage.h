#pragma once

#include <QList>

// One parsed b-tree page of a mapped SQLite file. The addresses point into the mapping
// of the Sqlite3File that parsed the page and are valid while that file is open.
//
//   page header (at `header`: the page start, or 100 bytes in on page 1)
//   offset width  content
//   0      1      type: 2 interior index, 5 interior table, 10 leaf index, 13 leaf table
//   1      2      offset of the first free block (0: none)
//   3      2      number of cells
//   5      2      start of the cell content area (0 stands for 65536)
//   7      1      fragmented free bytes
//   8      4      right-most child (interior pages only)
//   then the cell pointer array, 2 bytes a cell; every stored offset counts from the page start
struct _SqliteBtreePage {
    int firstFreeblock = 0;     // header bytes 1-2, unsigned
    int cellContentStart = 0;   // header bytes 5-6, unsigned, as stored
    quint8 type = 0;            // 0 when the header lies beyond the mapping
    quint8 fragmented = 0;
    int rightChild = 0;         // interior pages only
    int pageNo = 0;
    const char* pageStart = nullptr;
    const char* header = nullptr;
    QList<const char*> cells;       // in cell pointer order
    QList<const char*> freeBlocks;  // in chain order

    bool isBtreePage() const { return type == 2 || type == 5 || type == 10 || type == 13; }
    bool isIndex() const { return (type & 2) != 0; }
    bool isLeaf() const { return (type & 8) != 0; }
};

// One parsed free-list trunk page:
//   offset 0: next trunk page (0 on the last); 4: count k; 8: k leaf page numbers, 4 bytes each
struct _SqliteFreeTrunkPage {
    int pageNo = 0;
    const char* pageStart = nullptr;
    int nextTrunk = 0;
    QList<int> leafPages;
};
