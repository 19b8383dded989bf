#pragma once

#include <QList>
#include <QVariant>

// Decoding the body of an SQLite record, shared by the cell reader and the carver.
//
//   serial type  bytes       value
//   0, 10, 11    0           null (also any negative type from a 9-byte varint)
//   1 2 3 4      1 2 3 4     int, big-endian two's complement
//   5 6          6 8         long long
//   7            8           double, big-endian IEEE 754
//   8 9          0           int 0, int 1
//   even >= 12   (N-12)/2    QByteArray
//   odd >= 13    (N-13)/2    QString in the file's text encoding, up to the first zero
//
// Values that reach past `end`: a 1, 2, 4 or 8-byte integer reads 0; a 3- or 6-byte
// integer and a real take the bytes present with zeros for the rest; blobs and texts
// take the bytes present.

// Content bytes of a serial type (0 for negative types).
inline qint64 sqliteSerialTypeSize(qint64 type)
{
    static const int fixed[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
    if (type < 0)
        return 0;
    return type < 12 ? fixed[type] : (type - 12) / 2;
}

// Appends one value per type to `out`, reading from `pos` (moved on) up to `end`.
// `encoding`: 1 UTF-8, 2 UTF-16le, 3 UTF-16be.
void sqliteDecodeValues(const qint64* types, int count, const char*& pos, const char* end, int encoding,
                        QList<QVariant>& out);

// Whether every text among `types`, read from `pos` up to `end`, decodes whole: it lies
// before `end`, holds no zero byte (code unit) and, in UTF-8, is well-formed. A record
// read at the wrong place seldom passes.
bool sqliteTextsClean(const qint64* types, int count, const char* pos, const char* end, int encoding);
