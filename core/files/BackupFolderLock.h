#pragma once

#include "core/files/Fd.h"

#include <QDir>
#include <QString>

#include <sys/types.h>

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
// regular file only), writable by every user who may write the folder, and never removed
// while the folder is in use: a removal of the whole folder takes it only when no run
// holds it. Anything else under its name (a folder, a link, a named pipe, a device) is
// never opened: the change is refused in words that name it. Another hand (a cleaning
// tool, a sync client) may still remove the lock file while a change holds it, so a
// change confirms its hold before each step that writes (confirmThrow): it makes and
// locks the file again, or stops when another copy made one meanwhile.
//
// Where one of the two locks cannot be had the other serves alone, as in earlier
// versions: the folder's flock where the file system takes no open file description
// locks, or where the lock file cannot be opened for writing (another user's, made by an
// earlier version; it is then held for reading, which still keeps out every copy that
// takes it for writing). Only where neither can be had (a file system without file
// locks) is the change refused (refusalText says why), and a lock file made for it is
// removed again.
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
    // When refused for what stands under the lock file's name: its kind (st_mode); else 0.
    mode_t strangeEntry() const { return entryKind; }
    // Whether it was refused because the folder's file system takes neither lock.
    bool takesNoLocks() const { return noLocks; }

    // Called by the change before each step that writes into the folder: when the lock
    // file it holds is no longer under its name (someone removed it), it is made and
    // locked again. Throws std::runtime_error in words, before anything is written, when
    // another file stands there: another copy made it, and may have changed the folder
    // meanwhile.
    void confirmThrow() const;
    // Whether no other copy of the program can have taken the folder since this took it,
    // even where confirmThrow stops a change: this holds the folder's flock, or what
    // stands under the lock file's name is no regular file, through which no copy takes
    // a lock. A stopped change may then still put back what it did itself.
    bool othersKeptOut() const;

    // The words for a change refused because another holds `folder`.
    static QString busyText(const QDir& folder);
    // Whether another window or copy holds `folder` at this moment. Asking takes no lock
    // (so a change tried meanwhile is never refused for it) and makes nothing: a reader
    // writes nothing into the folder.
    static bool busyNow(const QDir& folder);
    // Removes the lock file of the open folder `dir` unless a run holds it; true when it
    // is gone. Anything else under its name stays.
    static bool removeLockFileIfFreeAt(int dir);

private:
    QString path;  // the folder, for the words
    Fd fd;
    mutable Fd ownLock;  // the lock file, locked; none where the flock serves alone
    bool flockHeld = false;
    bool heldElsewhere = false;
    QString why;
    mode_t entryKind = 0;
    bool noLocks = false;
};

namespace detail {
// Test hooks: flock(2) on a backup folder, or the open file description lock on its lock
// file, fails with the error number `error` (0: it is tried as usual).
void failFolderFlockForTest(int error);
void failFolderFileLockForTest(int error);
}  // namespace detail
