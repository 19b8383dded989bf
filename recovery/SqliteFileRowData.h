#pragma once

#include <QList>
#include <QVariant>

#include <functional>

// The parsed header of one cell of a b-tree page; `payload` points into the mapping.
struct _SqlitePageCellRow {
    qint64 key = 0;          // rowid of a table-leaf cell, dividing key of a table-interior cell
    qint64 payloadSize = 0;  // as the cell declares it
    int localSize = 0;       // payload bytes stored in the cell itself
    int leftChild = 0;       // interior cells only
    int firstOverflow = 0;   // 0 when the payload is wholly local
    int cellSize = 0;
    const char* payload = nullptr;
};

// One decoded row: its rowid (0 when unknown) and one value per column.
struct _SqliteFileRowData {
    qint64 rowid = 0;
    QList<QVariant> values;
};

// A row filter of the carver: true keeps the row; an empty filter keeps every row.
using SqliteRowFilter = std::function<bool(const _SqliteFileRowData&)>;
