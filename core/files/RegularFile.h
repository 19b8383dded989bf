#pragma once

#include "core/files/Fd.h"

#include <QByteArray>
#include <QString>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

// A file from outside opened for reading only when it is a regular file: a link is not
// followed, and a named pipe, a device, a socket or a folder is refused without waiting
// on it. The open descriptor reads (and blocks) as usual once it is known to be a file.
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
    // Writes the whole file, at most `limit` bytes, to the open file `out`; throws as
    // readAllThrow (and when writing fails).
    void copyToThrow(int out, qint64 limit, const QString& shown) const;

private:
    // Reads the file in pieces, each given to `take`, throwing as readAllThrow.
    void readEachThrow(qint64 limit, const QString& shown, const std::function<void(const char*, ssize_t)>& take) const;

    Fd fd;
    struct stat st {};
    int error = 0;
};
