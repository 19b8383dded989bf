#include "core/files/BackupFolderLock.h"

#include "core/files/ErrnoText.h"
#include "core/files/TemporaryName.h"

#include <QFile>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

std::atomic<int> g_flockError{0};

// 0 when the folder open at `folder` is locked, else the error number.
int flockFolder(int folder)
{
    if (const int error = g_flockError)
        return error;
    return ::flock(folder, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

// Whether `error` says that the file system takes no lock of that kind rather than that
// the lock failed.
bool lockUnsupported(int error)
{
    return error == EOPNOTSUPP || error == ENOLCK || error == EINVAL || error == ENOSYS;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the exclusive open file description lock on the whole lock file of the open
// folder `folder`, made when missing: 0 with the file in `file`, else the error number
// (EAGAIN when another holds it, EISDIR when something but a regular file has its name).
int lockFileIn(int folder, Fd& file)
{
    // A removal of the whole folder may take the name between the open and the lock:
    // the lock then holds a file that no one else finds, so it is taken again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        Fd open(::openat(folder, g_folderLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
        if (!open.ok())
            return errno == ELOOP ? EISDIR : errno;
        struct stat opened {}, named {};
        if (::fstat(open.get(), &opened) != 0)
            return errno;
        if (!S_ISREG(opened.st_mode))
            return EISDIR;
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(open.get(), F_OFD_SETLK, &whole) != 0)
            return errno == EACCES ? EAGAIN : errno;
        if (::fstatat(folder, g_folderLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, opened)) {
            file = std::move(open);
            return 0;
        }
    }
    return EAGAIN;
}

}  // namespace

void detail::failFolderFlockForTest(int error)
{
    g_flockError = error;
}

BackupFolderLock::BackupFolderLock(const QDir& folder)
{
    const QString path = QDir::toNativeSeparators(folder.absolutePath());
    Fd open(::open(QFile::encodeName(folder.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!open.ok()) {
        why = QStringLiteral("can not open the backup folder %1. %2").arg(path, g_errnoText());
        return;
    }
    // Earlier versions of the program take only the flock; where it works it is kept too.
    const int error = flockFolder(open.get());
    heldElsewhere = error == EWOULDBLOCK;
    if (error != 0 && (heldElsewhere || !lockUnsupported(error))) {
        why = heldElsewhere ? busyText(folder)
                            : QStringLiteral("can not lock the backup folder %1. %2").arg(path, g_errnoText(error));
        return;
    }
    const int fileError = lockFileIn(open.get(), ownLock);
    if (fileError == 0) {
        fd = std::move(open);
        return;
    }
    heldElsewhere = fileError == EAGAIN;
    const QString lockFile = QDir::toNativeSeparators(folder.absoluteFilePath(QLatin1String(g_folderLockName)));
    if (heldElsewhere)
        why = busyText(folder);
    else if (lockUnsupported(fileError))
        why = QStringLiteral("The backup folder %1 can not be locked against a second change: its file system does "
                             "not support file locks (%2).")
                  .arg(path, g_errnoText(fileError));
    else
        why = QStringLiteral("The backup folder %1 can not be locked against a second change: its lock file %2 can "
                             "not be used (%3).")
                  .arg(path, lockFile,
                       fileError == EISDIR ? QStringLiteral("it is not a regular file") : g_errnoText(fileError));
}

bool BackupFolderLock::busyNow(const QDir& folder)
{
    const Fd open(::open(QFile::encodeName(folder.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!open.ok())
        return false;
    const int error = flockFolder(open.get());
    if (error == EWOULDBLOCK)
        return true;
    if (error == 0)
        ::flock(open.get(), LOCK_UN);
    // Every holder made the lock file before locking it: where there is none, none holds it.
    const Fd file(::openat(open.get(), g_folderLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file.ok() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return ::fcntl(file.get(), F_OFD_GETLK, &whole) == 0 && whole.l_type != F_UNLCK;
}

QString BackupFolderLock::busyText(const QDir& folder)
{
    return QStringLiteral("The backup %1 is being changed by another window or copy of this program. Try again "
                          "once that change has finished.")
        .arg(QDir::toNativeSeparators(folder.absolutePath()));
}
