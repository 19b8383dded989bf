#pragma once

#include <QDateTime>
#include <QString>

// The information of one path on the device's AFC file system.
class _AfcFileInfo {
public:
    _AfcFileInfo() = default;
    explicit _AfcFileInfo(const QString& name);

    // The device gave a file type.
    bool isValid() const;
    bool isFile() const;
    bool isDir() const;
    bool isLink() const;

    // The path exactly as it was asked for.
    QString name;
    // "st_size"; 0 when the device gives none.
    qint64 size = 0;
    // "st_mtime"; null when the device gives none.
    QDateTime mtime;
    // "st_ifmt": "S_IFREG", "S_IFDIR", "S_IFLNK", ...
    QString type;
};
