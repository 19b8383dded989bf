#include "core/files/FileHold.h"

#include "core/files/ErrnoText.h"
#include "core/files/SameFile.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

const int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
const int fileFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

std::atomic<int> g_flockError{0};

// The file system takes no flock(2).
bool unsupported(int error)
{
    return error == EOPNOTSUPP || error == ENOLCK || error == ENOSYS || error == EINVAL;
}

// flock(2) without giving up on a signal; 0, or the error number.
int lockFile(int fd, int operation)
{
    if (const int error = g_flockError)
        return error;
    int result;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

// The folder of `path`, open, and the name in it.
Fd openFolderOf(const QString& path, QByteArray& name)
{
    const QFileInfo info(path);
    name = QFile::encodeName(info.fileName());
    return Fd(::open(QFile::encodeName(info.absolutePath()).constData(), folderFlags));
}

std::function<void()> g_madeStep;

}  // namespace

void detail::setFileHoldMadeStepForTest(std::function<void()> step)
{
    g_madeStep = std::move(step);
}

void detail::failFileFlockForTest(int error)
{
    g_flockError = error;
}

FileHold::FileHold(const QString& path)
{
    QByteArray name;
    const Fd dir = openFolderOf(path, name);
    Fd file(dir.ok() ? ::openat(dir.get(), name.constData(), O_RDONLY | fileFlags) : -1);
    struct stat st;
    if (!file.ok() || ::fstat(file.get(), &st) != 0) {
        why = g_errnoText();
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        why = QStringLiteral("It is not a regular file.");
        return;
    }
    *this = holdOpen(std::move(file), dir.get(), name);
}

FileHold FileHold::create(const QString& path)
{
    QByteArray name;
    const Fd dir = openFolderOf(path, name);
    if (!dir.ok())
        return FileHold(Fd(), g_errnoText());
    return createAt(dir.get(), name);
}

FileHold FileHold::createAt(int dir, const QByteArray& name)
{
    // A sweep may take the new file between its making and its lock; it is made again then.
    for (int attempt = 0; attempt < 8; ++attempt) {
        Fd file(::openat(dir, name.constData(), O_RDWR | O_CREAT | O_EXCL | fileFlags, 0600));
        if (!file.ok()) {
            const int error = errno;
            FileHold none(Fd(), g_errnoText(error));
            errno = error;  // kept for a caller that tells EEXIST apart
            return none;
        }
        ::fchmod(file.get(), 0600);
        if (g_madeStep)
            g_madeStep();
        FileHold hold = holdOpen(std::move(file), dir, name);
        if (hold.held() || ::faccessat(dir, name.constData(), F_OK, AT_SYMLINK_NOFOLLOW) == 0)
            return hold;
    }
    return FileHold(Fd(), QStringLiteral("It was removed each time it was made."));
}

FileHold FileHold::holdOpen(Fd fd, int dir, const QByteArray& name)
{
    // A sweep holds its exclusive lock only while it removes the file: this waits for it.
    const int error = lockFile(fd.get(), LOCK_SH);
    if (error != 0 && !unsupported(error))
        return FileHold(Fd(), g_errnoText(error));
    // Held from here on; a sweep that came first took the name with it.
    if (!g_namesFile(dir, name.constData(), fd.get()))
        return FileHold(Fd(), QStringLiteral("It was removed meanwhile."));
    return FileHold(std::move(fd), QString());
}

bool FileHold::removeIfFree(const QString& path)
{
    QByteArray name;
    const Fd dir = openFolderOf(path, name);
    if (!dir.ok())
        return errno == ENOENT;
    return removeIfFreeAt(dir.get(), name);
}

bool FileHold::removeIfFreeAt(int dir, const QByteArray& name)
{
    Fd file(::openat(dir, name.constData(), O_RDONLY | fileFlags));
    if (!file.ok()) {
        if (errno == ENOENT)
            return true;
        // A link, or what no run holds (a folder is no working file).
        if (errno != ELOOP && errno != ENXIO)
            return false;
        return ::unlinkat(dir, name.constData(), 0) == 0 || errno == ENOENT;
    }
    struct stat st;
    if (::fstat(file.get(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    // Only a regular file is ever held; the unlink comes while this holds it alone. Where
    // no lock can be taken, a live run's file cannot be told from a dead one's: it stays.
    if (S_ISREG(st.st_mode)) {
        const int error = lockFile(file.get(), LOCK_EX | LOCK_NB);
        errno = unsupported(error) ? EWOULDBLOCK : error;
        if (error != 0)
            return false;
    }
    if (!g_namesFile(dir, name.constData(), file.get())) {
        if (errno == ENOENT)
            return true;
        errno = EWOULDBLOCK;  // another file took the name meanwhile: the next sweep sees to it
        return false;
    }
    return ::unlinkat(dir, name.constData(), 0) == 0 || errno == ENOENT;
}

bool FileHold::heldAt(int dir, const QByteArray& name)
{
    const Fd file(::openat(dir, name.constData(), O_RDONLY | fileFlags));
    struct stat st;
    if (!file.ok() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return lockFile(file.get(), LOCK_EX | LOCK_NB) != 0;  // the lock goes with the descriptor
}
