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

}  // namespace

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
