#include "platform/sqlite/Sqlite3FileError.h"

#include <QDebug>
#include <QFile>
#include <sqlite3.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sqlite3files {

namespace {

// The file systems (their device numbers) that locksUnsupported found to take no locks.
std::mutex g_withoutLocksMutex;
std::set<dev_t> g_withoutLocks;

}  // namespace

bool isDamaged(int rc)
{
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

QString unwritableProblem(int rc)
{
    switch (rc) {
    case SQLITE_READONLY_ROLLBACK:
    case SQLITE_READONLY_RECOVERY:
        return QStringLiteral("cannot be read: a change to it was left unfinished when the program writing it "
                              "stopped (its journal or write-ahead log lies beside it), and it is open for reading "
                              "only, so that change cannot be undone.");
    case SQLITE_BUSY_RECOVERY:
        return QStringLiteral("cannot be read now: another program is finishing a change to it that was left "
                              "unfinished. Try again in a moment.");
    default:
        break;
    }
    if ((rc & 0xff) == SQLITE_READONLY)
        return QStringLiteral("cannot be changed: it, or the folder it lies in, may only be read. Check that you may "
                              "write to both.");
    return QString();
}

bool locksUnsupported(const QString& path)
{
    using FcntlCall = int (*)(int, int, ...);
    FcntlCall call = &::fcntl;
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs && vfs->iVersion >= 3 && vfs->xGetSystemCall) {
        if (sqlite3_syscall_ptr own = vfs->xGetSystemCall(vfs, "fcntl"))
            call = reinterpret_cast<FcntlCall>(own);
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    const bool failed = call(fd, F_GETLK, &probe) != 0;
    const int error = errno;
    const bool unsupported = failed && (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL);
    struct stat st {};
    if (unsupported && ::fstat(fd, &st) == 0) {
        const std::lock_guard<std::mutex> guard(g_withoutLocksMutex);
        g_withoutLocks.insert(st.st_dev);
    }
    ::close(fd);
    return unsupported;
}

QString noLocksProblem()
{
    return QStringLiteral("cannot be used: the disk it lies on does not support file locks (a network share, for "
                          "example), and without them the program's databases can not be kept whole. Use the "
                          "program from a home folder on a disk of this computer.");
}

bool locksRefused(sqlite3* db, int rc)
{
    if ((rc & 0xff) != SQLITE_BUSY && rc != SQLITE_IOERR_LOCK)
        return false;
    // Asked of its file system without opening the file: closing a handle of this
    // process on it would drop every lock that SQLite holds on it.
    const char* name = sqlite3_db_filename(db, "main");
    struct stat st {};
    if (!name || !*name || ::stat(name, &st) != 0)
        return false;
    const std::lock_guard<std::mutex> guard(g_withoutLocksMutex);
    return g_withoutLocks.count(st.st_dev) > 0;
}

void throwUnreadable(const Sqlite3FileName& file, const QString& problem, const QString& report)
{
    qWarning().noquote() << file.described << QStringLiteral("(%1)").arg(file.path) << "cannot be read:" << report;
    QString text = file.described + QLatin1Char(' ') + problem;
    if (!file.remedy.isEmpty())
        text += QLatin1Char(' ') + file.remedy;
    throw std::runtime_error(text.toStdString());
}

void throwDamaged(const Sqlite3FileName& file, const QString& report)
{
    throwUnreadable(file, QStringLiteral("is damaged and cannot be read."), report);
}

}  // namespace sqlite3files
