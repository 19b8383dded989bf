#pragma once

#include "core/files/Fd.h"

#include <QDir>

// Holds a backup folder for one change to it, across threads and processes: an exclusive
// flock(2) on the folder itself, which the system lets go when the holder closes it or
// dies (a kill, a crash), so no lock is ever left behind and nothing is written into the
// folder for it. Only the program's own changes take it; another program is not held.
class BackupFolderLock {
public:
    // Tries to take the lock on `folder` without waiting.
    explicit BackupFolderLock(const QDir& folder);

    // Whether this object holds the folder; when not, whether another does.
    bool held() const { return fd.ok(); }
    bool busy() const { return heldElsewhere; }
    // The open folder, while held: its entries can be reached without following a link
    // in its path again.
    int folderFd() const { return fd.get(); }

    // The words for a change refused because another holds `folder`.
    static QString busyText(const QDir& folder);

private:
    Fd fd;
    bool heldElsewhere = false;
};
