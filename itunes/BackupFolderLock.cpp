#include "itunes/BackupFolderLock.h"

#include "core/files/DataFolder.h"
#include "core/files/ErrnoText.h"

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

// Whether `error` says that the file system takes no flock rather than that it failed.
bool flockUnsupported(int error)
{
    return error == EOPNOTSUPP || error == ENOLCK || error == EINVAL;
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
    const int error = flockFolder(open.get());
    if (error == 0) {
        fd = std::move(open);
        return;
    }
    heldElsewhere = error == EWOULDBLOCK;
    if (heldElsewhere || !flockUnsupported(error)) {
        why = heldElsewhere ? busyText(folder)
                            : QStringLiteral("can not lock the backup folder %1. %2").arg(path, g_errnoText(error));
        return;
    }
    // The same folder reached by another path, or mounted again, has the same device and inode.
    struct stat st {};
    const bool known = ::fstat(open.get(), &st) == 0;
    const QString locks = g_dataSaveDir().absoluteFilePath(QStringLiteral("backup_locks"));
    const QString name = QStringLiteral("%1/%2-%3.lock")
                             .arg(locks)
                             .arg(qulonglong(st.st_dev), 0, 16)
                             .arg(qulonglong(st.st_ino), 0, 16);
    errno = 0;
    Fd own(known && g_mkPrivatePath(locks)
               ? ::open(QFile::encodeName(name).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)
               : -1);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (own.ok() && ::fcntl(own.get(), F_OFD_SETLK, &whole) == 0) {
        fd = std::move(open);
        ownLock = std::move(own);
        return;
    }
    const int ownError = errno;
    heldElsewhere = own.ok() && (ownError == EAGAIN || ownError == EACCES);
    why = heldElsewhere ? busyText(folder)
                        : QStringLiteral("The backup folder %1 can not be locked against a second change: its file system "
                                         "does not support file locks (%2), and the program's own lock file %3 can not "
                                         "be used either (%4).")
                              .arg(path, g_errnoText(error), QDir::toNativeSeparators(name),
                                   ownError ? g_errnoText(ownError) : QStringLiteral("its folder can not be made"));
}

QString BackupFolderLock::busyText(const QDir& folder)
{
    return QStringLiteral("The backup %1 is being changed by another window or copy of this program. Try again "
                          "once that change has finished.")
        .arg(QDir::toNativeSeparators(folder.absolutePath()));
}
