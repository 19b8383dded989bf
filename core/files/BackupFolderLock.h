#pragma once

#include "core/files/Fd.h"

#include <QDir>
#include <QString>

// Holds a backup folder for one change to it, across threads and processes: an exclusive
// open file description lock (F_OFD_SETLK) on the whole of a hidden file of the
// program's own inside the folder, ".parvellix-lock", which every copy of the program
// takes, whatever its data folder and whether or not the folder's file system takes
// flock(2); a file system that passes such locks on to its server (a network share) then
// excludes other computers too. Where flock works, an exclusive flock(2) on the folder
// is taken as well, which is all that earlier versions take. The system lets both go when
// the holder closes them or dies (a kill, a crash), so no lock is ever left behind. Only
// the program's own changes take it; another program is not held.
//
// The lock file is made when missing (through the open folder, no link followed, a
// regular file only) and never removed while the folder is in use: a lock file removed
// while another run opens it would hold nothing. It is hidden, so no listing of the
// backup shows it, it is no temporary, so no sweep takes it, and a removal of the whole
// folder takes it only when no run holds it. Where it cannot be made or locked (a
// read-only folder, a file system without file locks), no change is made: refusalText
// says why.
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
    // Whether another window or copy holds `folder` at this moment, asked without taking
    // the lock for longer than the asking and without making its lock file: a reader
    // writes nothing into the folder.
    static bool busyNow(const QDir& folder);

private:
    Fd fd;
    Fd ownLock;  // the lock file, locked
    bool heldElsewhere = false;
    QString why;
};

namespace detail {
// Test hook: flock(2) on a backup folder fails with the error number `error` (0: it is
// tried as usual).
void failFolderFlockForTest(int error);
}  // namespace detail
