#pragma once

// Assembles binary property lists byte by byte, so that tests can build well-formed ones
// with known content and crafted ones (cycles, shared subtrees, broken tables) that no
// writer would produce.
#include <QByteArray>
#include <QVector>

#include <cstring>

namespace bplist {

inline QByteArray bigEndian(quint64 value, int width)
{
    QByteArray out(width, '\0');
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        out[i] = char(value & 0xFF);
    return out;
}

// An object's marker with its count: inline below 15, else followed by an integer.
inline QByteArray marker(int kind, quint64 count)
{
    if (count < 15)
        return QByteArray(1, char((kind << 4) | int(count)));
    return QByteArray(1, char((kind << 4) | 0xF)) + char(0x13) + bigEndian(count, 8);
}

// Object encoders; references are written `refSize` bytes wide.
struct Writer {
    int refSize = 2;

    QByteArray refs(const QVector<quint64>& list) const
    {
        QByteArray out;
        for (quint64 r : list)
            out += bigEndian(r, refSize);
        return out;
    }
    QByteArray array(const QVector<quint64>& items) const { return marker(0xA, quint64(items.size())) + refs(items); }
    QByteArray dict(const QVector<quint64>& keys, const QVector<quint64>& values) const
    {
        return marker(0xD, quint64(keys.size())) + refs(keys) + refs(values);
    }
    static QByteArray ascii(const QByteArray& text) { return marker(0x5, quint64(text.size())) + text; }
    static QByteArray integer(quint64 value) { return QByteArray(1, char(0x13)) + bigEndian(value, 8); }
    static QByteArray date(double seconds)
    {
        quint64 bits = 0;
        std::memcpy(&bits, &seconds, sizeof bits);
        return QByteArray(1, char(0x33)) + bigEndian(bits, 8);
    }

    // The whole file: header, objects, offset table (4-byte offsets), trailer.
    QByteArray assemble(const QVector<QByteArray>& objects, quint64 top = 0) const
    {
        QByteArray out("bplist00");
        QVector<quint64> offsets;
        for (const QByteArray& object : objects) {
            offsets.append(quint64(out.size()));
            out += object;
        }
        const quint64 table = quint64(out.size());
        for (quint64 offset : offsets)
            out += bigEndian(offset, 4);
        out += QByteArray(6, '\0');
        out += char(4);
        out += char(refSize);
        out += bigEndian(quint64(objects.size()), 8);
        out += bigEndian(top, 8);
        out += bigEndian(table, 8);
        return out;
    }
};

// Overwrites `width` bytes at `pos` with a big-endian value.
inline void overwrite(QByteArray& file, int pos, quint64 value, int width)
{
    const QByteArray bytes = bigEndian(value, width);
    for (int i = 0; i < width; ++i)
        file[pos + i] = bytes[i];
}

}  // namespace bplist
