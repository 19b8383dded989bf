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
// does, allows characters that local names avoid, and does not tell a composed accent
// from a decomposed one (a Mac file system stores both as one name), so every component
// of the path goes through localName(): this is the one mapping of device names to names
// below the folder, for the copies written there and for the readers that look them up.
class _FileRelayPaths {
public:
    explicit _FileRelayPaths(const QDir& fileRelay);

    // The local path of `filename`: one leading "/" removed, a leading "~/" replaced by
    // "var/mobile/", each component passed through localName(), the result taken under
    // the folder. Empty when the name is empty after that or leads outside. A component
    // whose local name is missing on disk while its folder holds the same name in another
    // Unicode normalisation, or the local name that earlier versions gave the component
    // (a copy kept by an earlier version), resolves to that entry.
    QString localPath(const QString& filename);

    // The local name of one component of a device path, for the copies written below the
    // folder and for the readers alike. Names that differ only in the composition of
    // their characters (canonically equivalent, or as a Mac file system decomposes them)
    // meet; any two other names get two names, so no two files of a device share a copy.
    // The normalised text of a name is its normalisation form C decomposed as a Mac file
    // system does and composed again (repeated until that changes nothing), so the
    // composed, the decomposed and the Mac's form of every letter give one text:
    // - a name of at most kMaxFileNameBytes bytes of UTF-8 without a removed character
    //   (\ : * ? " < > | LF CR TAB U+0000) maps to its normalised text (a plain ASCII
    //   name: to itself);
    // - any other name to a coined one of at most kLongNameBytes bytes: the start of its
    //   stem (leading dots left out, "_" when nothing is left) and its extension (from
    //   the last dot, when that takes at most kExtensionBytes bytes), removed characters
    //   left out, joined by kCoinedMark and 32 hexadecimal digits of the SHA-256 of the
    //   whole normalised name. The mark is a removed character, so a coined name is never
    //   a name that maps to itself.
    // Never empty, "." or ".." unless the component is one of them.
    static QString localName(const QString& component);

    static const char kCoinedMark = ':';
    static const int kLongNameBytes = 200;
    static const int kExtensionBytes = 40;

private:
    enum class Place { Inside, Missing, Outside };  // Missing: inside, not on disk when looked at

    // `path` (absolute and clean) names something below the folder.
    bool below(const QString& path) const;
    bool inside(const QString& realPath) const;
    Place place(const QString& folder);
    // `path` with each missing component that its folder holds in another normalisation
    // replaced by that entry; `first` is the index in `path` where the components begin.
    // `earlierNames` holds, by local name, the local names that earlier versions gave the
    // components where they differ.
    QString existingForm(const QString& path, int first, const QHash<QString, QString>& earlierNames);
    // The entry of `folder` whose local name is `name` while its own name is another, or
    // empty; each folder is listed once.
    QString otherForm(const QString& folder, const QString& name);

    QString m_root;      // the folder, absolute and clean
    QString m_realRoot;  // the same with links resolved; empty while it does not exist
    QHash<QString, Place> m_folders;
    // Per folder, the entries whose local name is not their own name, by that local name.
    QHash<QString, QHash<QString, QString>> m_otherForms;
};
