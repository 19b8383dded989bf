#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

// One row of a Manifest.db "Files" table, as the device reads it.
struct SimManifestRow {
    QString fileId;  // 40 lower-case hexadecimal digits, checked
    QString domain;
    QString relativePath;
    int flags = 0;   // 1 file, 2 folder, 4 link
    QByteArray file; // the MBFile archive
};

// The device's own reader and writer of Manifest.db files (plain SQLite), over the
// SQLite C interface. Rows whose fileID is not 40 hexadecimal digits are left out, so
// no path built from an id can leave the backup folder.
namespace simmanifest {

// Throws std::runtime_error naming the file when it cannot be read as a manifest.
QList<SimManifestRow> readRows(const QString& path);
// Replaces (or adds) the rows of the same file ids in one transaction.
void replaceRows(const QString& path, const QList<SimManifestRow>& rows);
bool isFileId(const QString& id);
// The part of the device's file system that a row's domain stands for.
QString deviceName(const QString& domain, const QString& relativePath, const QVariantList& apps);

}  // namespace simmanifest
