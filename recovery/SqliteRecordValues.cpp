#include "recovery/SqliteRecordValues.h"

#include <QString>

#include <cstring>

namespace {

qint64 available(const char* pos, const char* end)
{
    return pos < end ? qint64(end - pos) : 0;
}

// A big-endian integer of `width` bytes, zero-filled past `end`, sign-extended.
qint64 bigEndian(const char* pos, const char* end, int width)
{
    const qint64 have = available(pos, end);
    quint64 v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | (i < have ? quint8(pos[i]) : 0u);
    const int shift = 64 - 8 * width;
    return shift > 0 ? qint64(v << shift) >> shift : qint64(v);
}

QString decodeText(const char* p, int n, int encoding)
{
    if (encoding == 1) {
        const void* zero = std::memchr(p, 0, size_t(n));
        return QString::fromUtf8(p, zero ? int(static_cast<const char*>(zero) - p) : n);
    }
    QString text;
    text.reserve(n / 2);
    for (int i = 0; i + 1 < n; i += 2) {
        const auto a = quint8(p[i]), b = quint8(p[i + 1]);
        const ushort unit = encoding == 2 ? ushort(a | (b << 8)) : ushort((a << 8) | b);
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

bool cleanText(const char* p, qint64 n, int encoding)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (encoding != 1) {
        for (qint64 i = 0; i + 1 < n; i += 2)
            if (u[i] == 0 && u[i + 1] == 0)
                return false;
        return n % 2 == 0;
    }
    for (qint64 i = 0; i < n; ++i) {
        const unsigned char b = u[i];
        if (b == 0)
            return false;
        if (b < 0x80)
            continue;
        const int more = (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        if (more < 0 || b == 0xc0 || b == 0xc1 || i + more >= n)
            return false;
        for (int k = 1; k <= more; ++k)
            if ((u[i + k] & 0xc0) != 0x80)
                return false;
        i += more;
    }
    return true;
}

}  // namespace

bool sqliteTextsClean(const qint64* types, int count, const char* pos, const char* end, int encoding)
{
    for (int i = 0; i < count; ++i) {
        const qint64 size = sqliteSerialTypeSize(types[i]);
        if (types[i] >= 13 && (types[i] & 1) && (available(pos, end) < size || !cleanText(pos, size, encoding)))
            return false;
        pos += qMin(size, available(pos, end));
    }
    return true;
}

void sqliteDecodeValues(const qint64* types, int count, const char*& pos, const char* end, int encoding,
                        QList<QVariant>& out)
{
    for (int i = 0; i < count; ++i) {
        const qint64 t = types[i];
        if (t < 0 || t == 0 || t == 10 || t == 11) {
            out.append(QVariant());
        } else if (t == 8 || t == 9) {
            out.append(QVariant(int(t - 8)));
        } else if (t <= 7) {
            const int width = int(sqliteSerialTypeSize(t));
            const bool whole = available(pos, end) >= width;
            const bool partialAllowed = t == 3 || t == 5 || t == 7;
            const qint64 v = whole || partialAllowed ? bigEndian(pos, end, width) : 0;
            if (t == 7) {
                double d;
                const quint64 bits = quint64(v);
                std::memcpy(&d, &bits, sizeof d);
                out.append(QVariant(d));
            } else if (t <= 4) {
                out.append(QVariant(int(v)));
            } else {
                out.append(QVariant(qlonglong(v)));
            }
            // Past `end` every later value reads as missing, so the position stops there.
            pos += qMin<qint64>(width, available(pos, end));
        } else {
            const qint64 taken = qMin(sqliteSerialTypeSize(t), available(pos, end));
            if (t % 2 == 0)
                out.append(QVariant(QByteArray(pos, int(taken))));
            else
                out.append(QVariant(decodeText(pos, int(taken), encoding)));
            pos += taken;
        }
    }
}
