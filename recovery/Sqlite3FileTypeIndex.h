#pragma once

#include "platform/sqlite/SqliteCol.h"

#include <QList>
#include <QtGlobal>

#include <vector>

// A quick first test of the carver's candidate records. For every position of a byte
// range it keeps the length of the varint there and the classes its serial type may
// have, worked out once per window of positions; a candidate then needs three table
// reads to show whether columns 1 to 3 may accept their serial types, instead of
// decoding the same varints again at every position.
//
// The lengths are exact; the classes are a superset, read from the first and last byte
// of the varint alone: a varint of two to eight bytes whose first byte is not 0x80 has
// a value of at least 128, a text or a blob by its lowest bit. Everything else (a first
// byte 0x80, a 9-byte varint) may be any class, and the decoding that follows decides.
// Near the end of the range every varint is decoded: one that runs past the end reads
// as type 0 of length 0, as the bounded reader gives it; so does every position at or
// past the end.
class Sqlite3FileTypeIndex {
public:
    // TooLong: a blob or text longer than the whole file, which no column accepts.
    enum Class : quint8 { Integer = 1, Real = 2, Null = 4, Blob = 8, Text = 16, Any = 32, TooLong = 64 };

    // The class of serial type `type` (a negative type comes from a 9-byte varint).
    static quint8 classOf(qint64 type);
    // The classes column `c` accepts: Any always, its affinity's (a REAL column also
    // integers, which SQLite writes for a real without a fraction), and Null unless the
    // column is NOT NULL, the rowid alias or has a default other than NULL. `real` tells
    // a column of REAL affinity.
    static quint8 accepted(const _SqliteCol& c, bool& real);

    Sqlite3FileTypeIndex(const char* begin, const char* end, qint64 fileSize);
    Sqlite3FileTypeIndex(const Sqlite3FileTypeIndex&) = delete;
    Sqlite3FileTypeIndex& operator=(const Sqlite3FileTypeIndex&) = delete;

    // The first position from p on whose first three serial types may pass the column
    // tests: `accepts` holds the classes columns 1 to 3 accept (all bits for a column
    // the layout lacks). `end` when there is none.
    const char* nextCandidate(const char* p, const quint8 accepts[3]);

private:
    static const int kWindow = 2048;
    // Positions past the window that the test of its last position reads: two varints.
    static const int kLookahead = 18;
    static const int kEntries = kWindow + kLookahead + 1;

    void build(const char* from);

    const char* m_begin;
    const char* m_end;
    qint64 m_fileSize;
    const char* m_base = nullptr;  // position of entry 0; null before the first window
    // Per position: the length of the varint and its classes. Left uninitialised:
    // build() writes every entry the window reads.
    quint8 m_length[kEntries];
    quint8 m_class[kEntries];
};

// The classes each column of a carve layout accepts (Sqlite3FileTypeIndex::accepted; entry
// 0, the rowid, unused) and its columns of REAL affinity, worked out once per page instead
// of once per byte range.
struct SqliteCarveColumns {
    explicit SqliteCarveColumns(const QList<_SqliteCol>& cols);
    std::vector<quint8> accepts;
    std::vector<quint8> nullableFrom;  // per column (and one past the last): 1 when it and every later one accept NULL
    std::vector<int> realColumns;
};

// The work a carve may spend on a byte range, in serial types read and values decoded:
// a fixed amount per byte, so that a layout of many columns over crafted bytes (a record
// header that every position of it passes) costs no more per byte than a narrow one.
// Real pages need a small part of it; a range that exhausts it is carved no further.
struct SqliteCarveBudget {
    static const int kPerByte = 64;
    explicit SqliteCarveBudget(qint64 bytes) : left(kPerByte * (bytes + 64)) {}
    // Spends `work`; false once the budget is gone.
    bool spend(qint64 work) { return (left -= work) >= 0; }
    bool exhausted() const { return left < 0; }
    qint64 left;
};
