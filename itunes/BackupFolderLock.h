#pragma once

#include "core/files/Fd.h"

#include <QDir>
#include <QString>

// Holds a backup folder for one change to it, across threads and processes: an exclusive
// flock(2) on the folder itself, which the system lets go when the holder closes it or
// dies (a kill, a crash), so no lock is ever left behind and nothing is written into the
// folder for it. Only the program's own changes take it; another program is not held.
//
// On a file system that takes no flock(2) (some network shares) the lock is an open file
// description lock on a file of the program's own in its data folder, named after the
// folder's device and inode, which the system lets go alike; those files stay (a lock
// file removed while another run waits on it would hold nothing).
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
    // When not held, the words for a change refused for it: busyText, or the cause.
    QString refusalText() const { return why; }

    // The words for a change refused because another holds `folder`.
    static QString busyText(const QDir& folder);

private:
    Fd fd;
    Fd ownLock;  // the lock file, where the folder's file system takes no flock
    bool heldElsewhere = false;
    QString why;
};

namespace detail {
// Test hook: flock(2) on a backup folder fails with the error number `error` (0: it is
// tried as usual).
void failFolderFlockForTest(int error);
}  // namespace detail
