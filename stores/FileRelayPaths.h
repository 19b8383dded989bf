#pragma once

#include <QDir>
#include <QHash>
#include <QString>

// Maps the attachment file names that a device stores to the copies under one
// "file-relay" folder. The names are data from the device, so a name that leads outside
// that folder (still absolute after the mapping, climbing with "..", or reaching out
// through a symbolic link on the way) gives an empty path and is never followed. The
// folders checked are remembered, so one instance serves a whole reading.
class _FileRelayPaths {
public:
    explicit _FileRelayPaths(const QDir& fileRelay);

    // The local path of `filename`: one leading "/" removed, a leading "~/" replaced by
    // "var/mobile/", the characters \ : * ? " < > | LF CR TAB removed, the result taken
    // under the folder. Empty when the name is empty after that or leads outside.
    QString localPath(const QString& filename);

private:
    bool inside(const QString& realPath) const;
    bool folderInside(const QString& folder);

    QString m_root;      // the folder, absolute and clean
    QString m_realRoot;  // the same with links resolved; empty while it does not exist
    QHash<QString, bool> m_folders;
};
