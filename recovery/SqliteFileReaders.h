#pragma once

#include <QByteArray>

#include <cstdint>
#include <cstring>

// Bounded readers of an SQLite file mapping. Every reader takes the read position `p`
// and `end`, one past the last byte it may read: a value that does not lie wholly
// before `end` reads as 0 (a varint as length 0 with its value untouched), a byte run
// is cut at `end`. All multi-byte numbers of the file format are big-endian.

inline qint8 sqlitefile_byte(const char* p, const char* end)
{
    return p < end ? qint8(*p) : qint8(0);
}

inline qint16 sqlitefile_int16(const char* p, const char* end)
{
    if (p >= end || end - p < 2)
        return 0;
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return qint16(quint16((u[0] << 8) | u[1]));
}

inline qint32 sqlitefile_int32(const char* p, const char* end)
{
    if (p >= end || end - p < 4)
        return 0;
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return qint32((quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]));
}

inline qint64 sqlitefile_int64(const char* p, const char* end)
{
    if (p >= end || end - p < 8)
        return 0;
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    quint64 v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | u[i];
    return qint64(v);
}

// Copies min(n, end - p) bytes into `buffer` (room for n bytes); the count copied.
inline int sqlitefile_bytes(void* buffer, int n, const char* p, const char* end)
{
    if (p >= end || n < 1)
        return 0;
    const int k = end - p < n ? int(end - p) : n;
    std::memcpy(buffer, p, size_t(k));
    return k;
}

// min(n, end - p) bytes; a null array when there are none.
inline QByteArray sqlitefile_bytearr(int n, const char* p, const char* end)
{
    if (p >= end || n < 1)
        return QByteArray();
    const int k = end - p < n ? int(end - p) : n;
    return QByteArray(p, k);
}

// One SQLite variable-length integer: its length (1 to 9), the value through `value`;
// 0 and `value` untouched when a byte it needs lies at or past `end`.
inline int sqlitefile_varint(long long* value, const char* p, const char* end)
{
    if (p >= end)
        return 0;
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (u[0] < 0x80) {
        *value = u[0];
        return 1;
    }
    quint64 v = 0;
    for (int i = 0; i < 8; ++i) {
        if (p + i >= end)
            return 0;
        v = (v << 7) | (u[i] & 0x7f);
        if (!(u[i] & 0x80)) {
            *value = qint64(v);
            return i + 1;
        }
    }
    if (p + 8 >= end)
        return 0;
    v = (v << 8) | u[8];
    *value = qint64(v);
    return 9;
}

// Bytes that the variable-length encoding of `v` takes (a negative value takes 9).
inline int sqlitefile_varint_lengh(const long long& v)
{
    if (v < 0)
        return 9;
    int n = 1;
    for (quint64 limit = 128; n < 9 && quint64(v) >= limit; limit <<= 7)
        ++n;
    return n;
}
