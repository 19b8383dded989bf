#pragma once

#include <QDir>
#include <QHash>
#include <QString>

// Maps the attachment file names that a device stores to the copies under one
// "file-relay" folder. The names are data from the device, so a name that leads outside
// that folder (still absolute after the mapping, climbing with "..", or reaching out
// through a symbolic link on the way) gives an empty path and is never followed. The
// folders checked are remembered, so one instance serves a whole reading.
//
// A device counts a name in characters and takes longer names than a local file system
// does, and allows characters that local names avoid, so every component of the path goes
// through localName(): this is the one mapping of device names to names below the folder,
// for the copies written there and for the readers that look them up.
class _FileRelayPaths {
public:
    explicit _FileRelayPaths(const QDir& fileRelay);

    // The local path of `filename`: one leading "/" removed, a leading "~/" replaced by
    // "var/mobile/", each component passed through localName(), the result taken under
    // the folder. Empty when the name is empty after that or leads outside.
    QString localPath(const QString& filename);

    // The local name of one component of a device path, for the copies written below the
    // folder and for the readers alike: the characters \ : * ? " < > | LF CR TAB removed
    // (white space at the ends is kept: a phone's name may begin or end with a blank),
    // then shortened(). Empty, "." or ".." when the component names no file of its own.
    static QString localName(const QString& component);
    // `name` itself when it takes at most kMaxFileNameBytes bytes of UTF-8 (the copies
    // kept so far are named so). A longer one becomes a name of at most kLongNameBytes
    // bytes: the start of its stem, "~", 16 hexadecimal digits of the SHA-256 of the whole
    // name, and its extension (from the last dot, when that takes at most kExtensionBytes
    // bytes), so two long names never meet and one name always maps the same way.
    static QString shortened(const QString& name);
    static const int kLongNameBytes = 200;
    static const int kExtensionBytes = 40;

private:
    bool inside(const QString& realPath) const;
    bool folderInside(const QString& folder);

    QString m_root;      // the folder, absolute and clean
    QString m_realRoot;  // the same with links resolved; empty while it does not exist
    QHash<QString, bool> m_folders;
};
