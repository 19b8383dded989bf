#include "core/files/BackupFolderLock.h"

#include "core/files/ErrnoText.h"
#include "core/files/RegularFile.h"
#include "core/files/SameFile.h"
#include "core/files/TemporaryName.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

std::atomic<int> g_flockError{0};
std::atomic<int> g_fileLockError{0};

// Results of taking the lock file beside the error numbers: something else than a regular
// file stands under its name; the file is held for reading only.
constexpr int kNotRegular = -1;
constexpr int kShared = -2;
// The entry changed between its look and its open: looked at again.
constexpr int kChanged = -3;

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

// Whether `error` says that this user may not open or make the lock file for writing.
bool notWritable(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

// Whether the lock file's name in `folder` names the open file `file`.
bool namesFile(int folder, int file)
{
    return g_namesFile(folder, g_folderLockName, file);
}

// An open file description lock of `type` on the whole of `file`: 0, or the error number
// (EAGAIN when another holds it).
int lockWhole(int file, short type)
{
    if (const int error = g_fileLockError)
        return error;
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    if (::fcntl(file, F_OFD_SETLK, &whole) == 0)
        return 0;
    return errno == EACCES ? EAGAIN : errno;
}

// Opens the lock file of `folder` with `flags` (O_RDWR or O_RDONLY) only when it is a
// regular file: what stands under the name is asked first (into `st`), and nothing else
// is ever opened; the open follows no link and does not wait, and is checked to be what
// was asked about. 0, kNotRegular, kChanged, or the error number.
int openLockFile(int folder, int flags, Fd& file, struct stat& st)
{
    if (::fstatat(folder, g_folderLockName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return kNotRegular;
    Fd open(::openat(folder, g_folderLockName, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!open.ok())
        return errno == ELOOP || errno == ENOENT || errno == ENXIO ? kChanged : errno;
    struct stat opened {};
    if (::fstat(open.get(), &opened) != 0)
        return errno;
    if (!S_ISREG(opened.st_mode) || !g_sameFile(opened, st))
        return kChanged;
    file = std::move(open);
    return 0;
}

// Makes the missing lock file of `folder` so that every user who may write the folder can
// open it for a lock: its group's and others' write permission follow the folder's, and
// its group is the folder's, whatever the umask and the maker's group.
int makeLockFile(int folder, Fd& file)
{
    Fd made(::openat(folder, g_folderLockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!made.ok())
        return errno == EEXIST ? kChanged : errno;
    struct stat dir {};
    mode_t mode = 0644;
    if (::fstat(folder, &dir) == 0) {
        mode |= dir.st_mode & (S_IWGRP | S_IWOTH);
        if (::fchown(made.get(), uid_t(-1), dir.st_gid) != 0)
            mode &= ~mode_t(S_IWGRP);  // another group's members may not write it then
    }
    ::fchmod(made.get(), mode);
    file = std::move(made);
    return 0;
}

// Takes the lock on the lock file of `folder`, made when missing: 0 with the file in
// `file` held for writing, kShared with it held for reading (it cannot be opened for
// writing), kNotRegular with what stands under the name in `kind`, EAGAIN when another
// holds it, else the error number. A file made here whose lock fails is removed again.
int takeLockFile(int folder, Fd& file, mode_t& kind)
{
    // A removal of the whole folder may take the name between the open and the lock:
    // the lock then holds a file that no one else finds, so it is taken again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        Fd open;
        struct stat st {};
        bool shared = false;
        bool made = false;
        int error = openLockFile(folder, O_RDWR, open, st);
        if (notWritable(error)) {
            shared = true;
            error = openLockFile(folder, O_RDONLY, open, st);
        } else if (error == ENOENT) {
            made = true;
            error = makeLockFile(folder, open);
        }
        if (error == kChanged)
            continue;
        if (error == kNotRegular)
            kind = st.st_mode;
        if (error != 0)
            return error;
        const int locked = lockWhole(open.get(), shared ? F_RDLCK : F_WRLCK);
        if (locked != 0) {
            if (made && locked != EAGAIN && namesFile(folder, open.get()))
                ::unlinkat(folder, g_folderLockName, 0);
            return locked;
        }
        if (namesFile(folder, open.get())) {
            file = std::move(open);
            return shared ? kShared : 0;
        }
    }
    return EAGAIN;
}

// Whether the system's table of locks lists a flock(2) on the folder `dir`: looked up
// rather than tried, so that a change tried at the same moment is not refused. False
// where the table cannot be read.
bool flockListed(const struct stat& dir)
{
    std::ifstream table("/proc/locks");
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(dir.st_dev), minor(dir.st_dev),
                  static_cast<unsigned long>(dir.st_ino));
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:247066 0 EOF"; a waiter's line has "->".
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string number, type, mode, access, pid, file;
        fields >> number >> type >> mode >> access >> pid >> file;
        if (type == "FLOCK" && file == wanted)
            return true;
    }
    return false;
}

}  // namespace

void detail::failFolderFlockForTest(int error)
{
    g_flockError = error;
}

void detail::failFolderFileLockForTest(int error)
{
    g_fileLockError = error;
}

BackupFolderLock::BackupFolderLock(const QDir& folder)
    : path(QDir::toNativeSeparators(folder.absolutePath()))
{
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
    flockHeld = error == 0;
    mode_t kind = 0;
    const int fileError = takeLockFile(open.get(), ownLock, kind);
    if (fileError == 0 || (fileError == kShared && flockHeld)) {
        fd = std::move(open);
        return;
    }
    ownLock = Fd();
    heldElsewhere = fileError == EAGAIN;
    // Where only the lock file fails, the flock serves alone, as in earlier versions.
    if (flockHeld && (lockUnsupported(fileError) || notWritable(fileError))) {
        fd = std::move(open);
        return;
    }
    const QString lockFile = QDir::toNativeSeparators(folder.absoluteFilePath(QLatin1String(g_folderLockName)));
    const QString refused = QStringLiteral("The backup folder %1 can not be locked against a second change: ").arg(path);
    entryKind = fileError == kNotRegular ? kind : 0;
    noLocks = !flockHeld && lockUnsupported(fileError);
    if (heldElsewhere)
        why = busyText(folder);
    else if (fileError == kNotRegular)
        why = refused + QStringLiteral("%1 is %2, not a lock file of this program. Remove it and try again.")
                            .arg(lockFile, QLatin1String(g_fileKindText(kind)));
    else if (lockUnsupported(fileError))
        why = refused + QStringLiteral("its file system does not support file locks (%1). Copy the backup to a disk "
                                       "of this computer first and choose that copy.")
                            .arg(g_errnoText(fileError));
    else
        why = refused + QStringLiteral("its lock file %1 can not be used (%2).")
                            .arg(lockFile, g_errnoText(fileError == kShared ? EACCES : fileError));
}

void BackupFolderLock::confirmThrow() const
{
    // Held by the flock alone from the start: there is no file to lose.
    if (!held() || !ownLock.ok() || namesFile(fd.get(), ownLock.get()))
        return;
    // Every other change makes the file when it finds none, and leaves it: a file under
    // the name that is not the one held means another change may have run meanwhile.
    struct stat named {};
    int error = ::fstatat(fd.get(), g_folderLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST : errno;
    mode_t kind = 0;
    if (error == EEXIST && !S_ISREG(named.st_mode)) {
        error = kNotRegular;
        kind = named.st_mode;
    }
    if (error == ENOENT) {
        Fd taken;
        error = takeLockFile(fd.get(), taken, kind);
        if (error == 0 || (error == kShared && flockHeld)) {
            ownLock = std::move(taken);
            return;
        }
        if (error != EAGAIN && flockHeld) {
            ownLock = Fd();
            return;
        }
    }
    const QString text = error == EEXIST || error == EAGAIN
        ? QStringLiteral("The backup %1 may have been changed by another window or copy of this program while this "
                         "change ran: its lock file was removed and made anew meanwhile. This change stops here; open "
                         "the backup again and repeat it.")
              .arg(path)
        : error == kNotRegular
        ? QStringLiteral("The backup %1 is no longer locked against a second change: its lock file was removed "
                         "meanwhile, and %2 is %3 now, not a lock file of this program. This change stops here; "
                         "remove it and repeat the change.")
              .arg(path, QDir::toNativeSeparators(QDir(path).absoluteFilePath(QLatin1String(g_folderLockName))),
                   QLatin1String(g_fileKindText(kind)))
        : QStringLiteral("The backup %1 is no longer locked against a second change: its lock file was removed "
                         "meanwhile and can not be made again (%2). This change stops here.")
              .arg(path, g_errnoText(error == kShared ? EACCES : error));
    throw std::runtime_error(text.toStdString());
}

bool BackupFolderLock::othersKeptOut() const
{
    if (!held())
        return false;
    // Every copy tries the flock before anything else, and none opens anything but a
    // regular file under the lock file's name.
    struct stat named {};
    return flockHeld
           || (::fstatat(fd.get(), g_folderLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(named.st_mode));
}

bool BackupFolderLock::busyNow(const QDir& folder)
{
    const Fd open(::open(QFile::encodeName(folder.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat dir {};
    if (!open.ok() || ::fstat(open.get(), &dir) != 0)
        return false;
    if (g_flockError == 0 && flockListed(dir))
        return true;
    // Asked of the lock file without taking it; where there is none, no change holds it
    // but by the flock.
    Fd file;
    struct stat st {};
    if (openLockFile(open.get(), O_RDONLY, file, st) != 0 || g_fileLockError != 0)
        return false;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return ::fcntl(file.get(), F_OFD_GETLK, &whole) == 0 && whole.l_type != F_UNLCK;
}

bool BackupFolderLock::removeLockFileIfFreeAt(int dir)
{
    // Unlinked while this holds its lock, so that no run that opened it meanwhile takes a
    // lock that no one else would see. Where the file system takes no such lock, no run
    // can hold it.
    Fd file;
    struct stat st {};
    const int error = openLockFile(dir, O_RDWR, file, st);
    if (error != 0)
        return error == ENOENT;
    const int locked = lockWhole(file.get(), F_WRLCK);
    if (locked != 0 && !lockUnsupported(locked))
        return false;
    if (!namesFile(dir, file.get()))
        return false;  // another took the name meanwhile: it stays
    return ::unlinkat(dir, g_folderLockName, 0) == 0 || errno == ENOENT;
}

QString BackupFolderLock::busyText(const QDir& folder)
{
    return QStringLiteral("The backup %1 is being changed by another window or copy of this program. Try again "
                          "once that change has finished.")
        .arg(QDir::toNativeSeparators(folder.absolutePath()));
}
