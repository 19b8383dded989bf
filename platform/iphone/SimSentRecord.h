#pragma once

#include <QHash>
#include <QString>
#include <QVariantMap>

// A content file's state as the file system keeps it. Its change time moves with every
// write, truncation, rename into place or change of its modification time, and no one
// can set it back: a file whose bytes changed is in another state, whatever its size and
// modification time say.
struct SimFileState {
    qint64 size = -1;  // -1: no regular file there
    qint64 mtimeNs = 0;
    qint64 ctimeNs = 0;
    quint64 inode = 0;
    quint64 device = 0;
    // Whether the file last changed before the tick of the clock that dates its changes
    // in which it was read: a later change within that tick could leave its state as it
    // was read. Not part of the state.
    bool settled = false;

    bool operator==(const SimFileState& other) const;
    // The state of the file at `path` (a link there is not followed, and is no regular file).
    static SimFileState of(const QString& path);
};

// What the device's last finished backup left on the computer: the state of each content
// file (by file ID) when it was sent, or found unchanged since, and the computer's listing
// of that backup's Manifest.plist right after the run. It vouches for a file only while
// the computer lists its backup's Manifest.plist as then: a folder replaced by an older
// copy, or another folder, gets every file. A fresh device has an empty record, which
// vouches for nothing.
class SimSentRecord {
public:
    // Whether the record is of the computer's backup that lists its folder so (the
    // DLContentsOfDirectory answer for "<UDID>").
    bool holdsFor(const QVariantMap& hostListing) const;
    // Whether the file was sent in this very state.
    bool sentAs(const QString& fileId, const SimFileState& state) const;
    // Records a file the computer has in this state; an unsettled state is not recorded.
    void add(const QString& fileId, const SimFileState& state);
    // Ties the record to the backup as the computer lists its folder at the run's end;
    // without a Manifest.plist there it holds for no backup.
    void seal(const QVariantMap& hostListing);

private:
    QVariantMap m_hostManifest;
    QHash<QString, SimFileState> m_files;
};
