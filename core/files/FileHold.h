#pragma once

#include "core/files/Fd.h"

#include <QByteArray>
#include <QString>

#include <functional>

// A hold on a working file that a live run uses (a working copy of a database, a file
// being written before it is renamed into place), across threads and processes: a shared
// flock(2) on the file, which the system lets go when the holder closes it or dies (a
// kill, a crash). A sweep of leftovers removes such a file only when it can take the
// exclusive lock itself (removeIfFree), and unlinks it while holding that lock, so no
// live run loses its file and what a dead run left still goes.
//
// A new working file is made held (create): it is created, locked, and then checked to
// be still the file under its name before the caller writes anything into it, so there
// is no moment in which a sweep could take a file the run means to fill.
//
// On a file system that takes no flock(2) (some network shares) nothing can tell a live
// run's file from a dead one's: a hold there is the open file alone (held() is still
// true, the run goes on), and removeIfFree keeps every file there, so what a run that
// died left stays until it is removed by other means.
class FileHold {
public:
    FileHold() = default;
    // Holds the existing file at `path` (a link is not followed). held() false when it
    // is missing or is not a regular file.
    explicit FileHold(const QString& path);
    // Makes the new file `path` (mode 0600; never over an existing one) and holds it
    // before anything is written into it. held() false when it cannot be made; error()
    // says why.
    static FileHold create(const QString& path);
    // The same for the new entry `name` of the open folder `dir`; errno is EEXIST where
    // something stands under the name.
    static FileHold createAt(int dir, const QByteArray& name);

    // Whether no sweep removes the file while this object lives.
    bool held() const { return fd.ok(); }
    // The open file (read and write when made by create), -1 when not held.
    int handle() const { return fd.get(); }
    // The system's words for why nothing is held.
    QString error() const { return why; }
    // Lets the file go (the object goes too, any time).
    void release() { fd = Fd(); }
    // Hands the open file over to the caller, with the hold: it lasts until the caller
    // closes the descriptor (and every copy of it).
    int takeHandle() { return fd.release(); }

    // Removes the file `path`, unless a live run holds it. True when it is removed or
    // was absent; false, the file kept, when a run holds it or it cannot be told
    // (errno EWOULDBLOCK when held or, on a file system that takes no flock, when it may
    // be; else why).
    static bool removeIfFree(const QString& path);
    // The same for the entry `name` of the open folder `dir` (a link is removed as a link).
    static bool removeIfFreeAt(int dir, const QByteArray& name);
    // Whether a live run holds the entry `name` of the open folder `dir` at this moment.
    static bool heldAt(int dir, const QByteArray& name);

private:
    FileHold(Fd fd, QString why)
        : fd(std::move(fd)), why(std::move(why))
    {
    }
    // Takes the shared lock on `fd` and checks that `name` in `dir` still names it.
    static FileHold holdOpen(Fd fd, int dir, const QByteArray& name);

    Fd fd;
    QString why;
};

namespace detail {
// Test hook: `step` runs between a new file's making and its hold (empty: nothing runs).
void setFileHoldMadeStepForTest(std::function<void()> step);
// Test hook: flock(2) on a working file fails with the error number `error` (0: it is
// tried as usual).
void failFileFlockForTest(int error);
}  // namespace detail
