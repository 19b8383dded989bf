#include "itunes/MBDBFile.h"

#include "core/files/RegularFile.h"

#include <QFile>
#include <QtEndian>

#include <stdexcept>

namespace {

const char kHeader[6] = {'m', 'b', 'd', 'b', 0x05, 0x00};

[[noreturn]] void failOn(QIODevice& file)
{
    throw std::runtime_error(file.errorString().toUtf8().toStdString());
}

void readExactly(QIODevice& file, char* out, qint64 size)
{
    if (file.read(out, size) != size)
        failOn(file);
}

void writeExactly(QIODevice& file, const char* data, qint64 size)
{
    if (file.write(data, size) != size)
        failOn(file);
}

// Unsigned integers are stored big-endian, in their full width.
template <typename T>
T readBigEndian(QIODevice& file)
{
    uchar b[sizeof(T)];
    readExactly(file, reinterpret_cast<char*>(b), sizeof(T));
    return qFromBigEndian<T>(b);
}

template <typename T>
void writeBigEndian(QIODevice& file, T value)
{
    uchar b[sizeof(T)];
    qToBigEndian<T>(value, b);
    writeExactly(file, reinterpret_cast<const char*>(b), sizeof(T));
}

MBDBParser::_MBDBItem readRecord(QIODevice& file)
{
    MBDBParser::_MBDBItem item;
    item.domain = g_readBinary(file);
    item.path = g_readBinary(file);
    item.linkTarget = g_readBinary(file);
    item.digest = g_readBinary(file);
    item.encryptionKey = g_readBinary(file);
    item.mode = g_readInt16(file);
    item.inodeHigh = g_readInt32(file);
    item.inode = g_readInt32(file);
    item.userId = g_readInt32(file);
    item.groupId = g_readInt32(file);
    item.lastModified = g_readInt32(file);
    item.lastStatusChange = g_readInt32(file);
    item.birth = g_readInt32(file);
    item.size = qint64(readBigEndian<quint64>(file));
    item.protectionClass = qint8(g_readByte(file));
    const int count = g_readByte(file);  // at most 255 by its width
    for (int i = 0; i < count; ++i) {
        MBDBParser::_MBDBProperty property;
        property.name = g_readBinary(file);
        property.value = g_readBinary(file);
        item.properties.append(property);
    }
    return item;
}

}  // namespace

quint16 g_readInt16(QIODevice& file)
{
    return readBigEndian<quint16>(file);
}

quint32 g_readInt32(QIODevice& file)
{
    return readBigEndian<quint32>(file);
}

quint8 g_readByte(QIODevice& file)
{
    char b;
    readExactly(file, &b, 1);
    return quint8(b);
}

MBDBParser::_MBDBBinary g_readBinary(QIODevice& file)
{
    MBDBParser::_MBDBBinary value;
    value.length = g_readInt16(file);
    if (value.isValid()) {
        value.data = file.read(value.length);  // at most 65,534 bytes by the width
        if (value.data.size() != value.length)
            failOn(file);
    }
    return value;
}

void g_writeInt16(QIODevice& file, const unsigned short& value)
{
    writeBigEndian<quint16>(file, value);
}

void g_writeInt32(QIODevice& file, const unsigned int& value)
{
    writeBigEndian<quint32>(file, value);
}

void g_writeByte(QIODevice& file, char value)
{
    writeExactly(file, &value, 1);
}

void g_writeBinary(QIODevice& file, const MBDBParser::_MBDBBinary& value)
{
    // A string whose byte count does not fit the 16-bit length (or is cut by it) would
    // be written short and shift every field after it.
    const int declared = value.isValid() ? value.length : 0;
    if (value.data.size() != declared)
        throw std::runtime_error(QStringLiteral("Manifest.mbdb can not hold a string of %1 bytes (the limit is 65,534).")
                                     .arg(value.data.size())
                                     .toStdString());
    g_writeInt16(file, value.length);
    if (declared > 0)
        writeExactly(file, value.data.constData(), declared);
}

QList<MBDBParser::_MBDBItem> readMbdbFile(const QString& path, const QString& shown)
{
    const QString named = shown.isEmpty() ? path : shown;
    const RegularFile regular(path);  // never a link or a named pipe
    regular.requireThrow(named);
    QFile file;
    if (!file.open(regular.handle(), QIODevice::ReadOnly))
        failOn(file);
    QList<MBDBParser::_MBDBItem> items;
    file.read(6);  // the header is not checked
    while (!file.atEnd()) {
        MBDBParser::_MBDBItem item;
        try {
            item = readRecord(file);
        } catch (const std::runtime_error&) {
            throw std::runtime_error(QStringLiteral("corrupt index %1: the file ends inside a record at byte %2.")
                                         .arg(named)
                                         .arg(file.pos())
                                         .toUtf8()
                                         .toStdString());
        }
        // A record without a domain is read whole (its fields are in the file all the
        // same) and left out: nothing can be stored under it.
        if (item.domain.isValid())
            items.append(item);
    }
    return items;
}

void writeMbdbRecords(QIODevice& file, const QList<MBDBParser::_MBDBItem>& items)
{
    writeExactly(file, kHeader, sizeof kHeader);
    for (const MBDBParser::_MBDBItem& item : items) {
        if (item.removed)
            continue;
        if (item.properties.size() > 255)
            throw std::runtime_error(QStringLiteral("Manifest.mbdb can not hold %1 properties for %2 (the limit is 255).")
                                         .arg(item.properties.size())
                                         .arg(item.path.toString())
                                         .toUtf8()
                                         .toStdString());
        g_writeBinary(file, item.domain);
        g_writeBinary(file, item.path);
        g_writeBinary(file, item.linkTarget);
        g_writeBinary(file, item.digest);
        g_writeBinary(file, item.encryptionKey);
        g_writeInt16(file, item.mode);
        g_writeInt32(file, item.inodeHigh);
        g_writeInt32(file, quint32(item.inode));
        g_writeInt32(file, item.userId);
        g_writeInt32(file, item.groupId);
        g_writeInt32(file, item.lastModified);
        g_writeInt32(file, item.lastStatusChange);
        g_writeInt32(file, item.birth);
        writeBigEndian<quint64>(file, quint64(item.size));
        g_writeByte(file, char(item.protectionClass));
        g_writeByte(file, char(item.properties.size()));
        for (const MBDBParser::_MBDBProperty& property : item.properties) {
            g_writeBinary(file, property.name);
            g_writeBinary(file, property.value);
        }
        detail::checkIndexWriteHook();
    }
}
