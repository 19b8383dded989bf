#pragma once

#include <QByteArray>
#include <QString>

// The fields the device reads from, and writes into, a Manifest.db row's "file" column:
// an NSKeyedArchiver archive of class MBFile.
struct SimMbFile {
    qint64 size = 0;
    int protectionClass = 0;
    int mode = 0100644;
    QByteArray encryptionKey;  // 4-byte little-endian class, then the 40-byte wrapped key
    bool valid = false;

    // Reads an archive; `valid` stays false for bytes that are not one.
    static SimMbFile read(const QByteArray& archive);
    // A binary archive for a file at `relativePath` with these fields.
    QByteArray write(const QString& relativePath, qint64 inode) const;
};
