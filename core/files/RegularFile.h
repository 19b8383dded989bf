#pragma once

#include "core/files/Fd.h"

#include <QByteArray>
#include <QString>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

// A file from outside opened for reading only when it is a regular file: what the entry
// is is asked first (a link is not followed, and a named pipe, a device, a socket or a
// folder is refused without being opened), and the open neither follows a link nor
// waits, in case the entry changed in between. The open descriptor reads as usual.
class RegularFile {
public:
    // Opens `name` in the folder `dirFd` (AT_FDCWD: the working folder; an absolute name
    // needs no folder). Whether it worked, and why not, is asked afterwards.
    RegularFile(int dirFd, const QByteArray& name);
    explicit RegularFile(const QString& path);

    bool ok() const { return fd.ok(); }
    // Whether there was no entry of that name at all (not an error for an optional file).
    bool missing() const { return error == ENOENT; }
    // Why it did not open, in words ("it is a named pipe, not a regular file").
    QString errorText() const;
    // Throws std::runtime_error "can not read <shown>: <why>" unless it is open.
    void requireThrow(const QString& shown) const;

    int handle() const { return fd.get(); }
    // The file's size and blocks as it was opened.
    const struct stat& status() const { return st; }

    // The whole file, which must hold at most `limit` bytes; a larger one (or one that
    // grows past it while read) throws in words naming `shown`, before reading much.
    QByteArray readAllThrow(qint64 limit, const QString& shown) const;
    // The bytes the file holds on disk: its length less its holes (parts never written,
    // which read as zeros) as the file system tells them; all of it where it tells none.
    // A compressed file holds all of its length (its blocks on disk are fewer). The file's
    // offset is left where it was.
    qint64 heldBytes() const;
    // Copies the whole file, at most `limit` bytes, into the empty regular file `out`,
    // each byte at its own offset: only what the file holds on disk is read and written,
    // its holes stay holes (a sparse file of many GiB costs nothing). Throws as
    // readAllThrow, and when writing fails.
    void copyToThrow(int out, qint64 limit, const QString& shown) const;

    // Reads what the file holds, in pieces at their offsets (holes passed over), each
    // given to `take`; throws as readAllThrow.
    void readEachThrow(qint64 limit, const QString& shown,
                       const std::function<void(qint64, const char*, ssize_t)>& take) const;

private:
    Fd fd;
    struct stat st {};
    int error = 0;
};

// What an entry of the kind `mode` is, in words ("a named pipe").
const char* g_fileKindText(mode_t mode);

namespace detail {
// Test hook: `step` runs between the check of what an entry is and its opening (empty:
// nothing runs).
void setRegularFileOpenStepForTest(std::function<void()> step);
}  // namespace detail
