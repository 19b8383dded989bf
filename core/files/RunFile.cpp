#include "core/files/RunFile.h"

#include "core/files/RegularFile.h"
#include "core/files/SameFile.h"
#include "core/files/TemporaryName.h"

#include <QFile>
#include <QSysInfo>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

const char g_runFileName[] = ".parvellix-run";

namespace {

// More than any run file holds.
constexpr qint64 kLimit = 4096;

// The file name of the program that the process `pid` runs, as its run file names it;
// empty when that can not be told (another user's process), and `gone` when there is no
// such process or it has ended (a zombie runs no program).
QByteArray programOf(qint64 pid, bool& gone)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%lld/exe", static_cast<long long>(pid));
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target);
    gone = n < 0 && errno == ENOENT;
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
        return QByteArray();
    QByteArray path(target, static_cast<int>(n));
    const QByteArray deleted(" (deleted)");  // the program was replaced on disk since
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray ownLines()
{
    bool gone = false;
    return QByteArray::number(static_cast<qint64>(::getpid())) + '\n' + programOf(::getpid(), gone) + '\n'
           + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n'
           + QSysInfo::bootUniqueId() + '\n';
}

// What the run file's `lines` say: Taken where the run they name has ended (or they name
// none), Running, or OtherComputer with its name in `computer`.
RunFile::State judge(const QByteArray& lines, QString& computer)
{
    const QList<QByteArray> parts = lines.split('\n');
    bool number = false;
    const qint64 pid = parts.value(0).trimmed().toLongLong(&number);
    if (!number || pid <= 0 || pid == ::getpid())
        return RunFile::State::Taken;
    const QByteArray host = parts.value(2), machine = parts.value(3), boot = parts.value(4);
    const QByteArray ownMachine = QSysInfo::machineUniqueId();
    const bool here = !machine.isEmpty() && !ownMachine.isEmpty()
                          ? machine == ownMachine
                          : host.isEmpty() || host == QSysInfo::machineHostName().toUtf8();
    if (!here) {
        computer = QString::fromUtf8(host.isEmpty() ? machine : host);
        return RunFile::State::OtherComputer;
    }
    if (!boot.isEmpty() && boot != QSysInfo::bootUniqueId())
        return RunFile::State::Taken;  // this computer has started again since
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return RunFile::State::Taken;
    bool gone = false;
    const QByteArray program = programOf(pid, gone);
    if (gone || (!program.isEmpty() && !parts.value(1).isEmpty() && program != parts.value(1)))
        return RunFile::State::Taken;
    return RunFile::State::Running;
}

// Puts the entry `from` of `dir` under the name `to` where nothing stands under it: 0,
// EEXIST, or the error number.
int placeNew(int dir, const char* from, const char* to)
{
    if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // A file system without that (a network share) makes a hard link at once.
    if (::linkat(dir, from, dir, to, 0) != 0)
        return errno;
    ::unlinkat(dir, from, 0);
    return 0;
}

// Makes the run file of `dir` for this run, whole before it stands under its name: 0 with
// its status in `st`, EEXIST when another stands there, else the error number.
int makeRunFile(int dir, struct stat& st)
{
    const QByteArray temporary = g_newTemporaryName();
    const Fd file(::openat(dir, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.ok())
        return errno;
    const QByteArray lines = ownLines();
    int error = ::write(file.get(), lines.constData(), static_cast<size_t>(lines.size())) == lines.size() ? 0 : EIO;
    if (error == 0 && ::fstat(file.get(), &st) != 0)
        error = errno;
    if (error == 0)
        error = placeNew(dir, temporary.constData(), g_runFileName);
    if (error != 0)
        ::unlinkat(dir, temporary.constData(), 0);
    return error;
}

}  // namespace

RunFile::RunFile(const QDir& folder)
    : dir(::open(QFile::encodeName(folder.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    failure = dir.ok() ? EAGAIN : errno;
    for (int attempt = 0; dir.ok() && attempt < 8; ++attempt) {
        const RegularFile file(dir.get(), g_runFileName);
        if (file.missing()) {
            failure = makeRunFile(dir.get(), made);
            if (failure == EEXIST)
                continue;  // another start made one meanwhile: it is judged
            result = failure == 0 ? State::Taken : State::Failed;
            return;
        }
        if (!file.ok() && file.status().st_mode != 0 && !S_ISREG(file.status().st_mode)) {
            entryKind = file.status().st_mode;
            result = State::Strange;
            return;
        }
        QByteArray lines;  // a file that can not be read names no run
        try {
            lines = file.readAllThrow(kLimit, QString());
        } catch (const std::runtime_error&) {
        }
        result = judge(lines, otherComputer);
        if (result != State::Taken)
            return;
        // The run it names has ended: moved aside, and removed when it is the file judged;
        // else it is another start's new one, put back.
        const QByteArray aside = g_newTemporaryName();
        if (::renameat(dir.get(), g_runFileName, dir.get(), aside.constData()) != 0) {
            failure = errno;
            if (failure == ENOENT)
                continue;
            break;
        }
        struct stat moved {};
        if (::fstatat(dir.get(), aside.constData(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && !g_sameFile(moved, file.status())
            && placeNew(dir.get(), aside.constData(), g_runFileName) == 0)
            continue;
        ::unlinkat(dir.get(), aside.constData(), 0);
    }
    result = State::Failed;
}

RunFile::~RunFile()
{
    struct stat named {};
    if (result == State::Taken && ::fstatat(dir.get(), g_runFileName, &named, AT_SYMLINK_NOFOLLOW) == 0
        && g_sameFile(named, made))
        ::unlinkat(dir.get(), g_runFileName, 0);
}
