#include "device/backup2/DeviceFolder.h"

#include "core/files/DataFolder.h"
#include "core/files/Fd.h"
#include "core/files/FileHold.h"
#include "core/files/FolderWalk.h"
#include "core/files/SameFile.h"
#include "core/files/TemporaryName.h"
#include "core/files/TreeRemoval.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDebug>

namespace {

// An entry an operation acts on: the folder that holds it and its name there.
struct Place {
    Fd parent;
    QByteArray name;
};

std::atomic<bool> walkOnly{false};
// The kernel answered openat2 with ENOSYS once: it has none, and the walk takes over.
std::atomic<bool> noOpenat2{false};

const int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool isHidden(const char* name)
{
    return name[0] == '.';
}

// Failures that mean the path would have left the folder.
bool refusedErrno(int error)
{
    return error == EXDEV || error == ELOOP;
}

int resultOf(int error, int failure)
{
    return refusedErrno(error) ? DeviceFolder::Refused : failure;
}

// Opens the folder `name` in `dir` without following a link; a link there fails with
// ELOOP, anything else but a folder with ENOTDIR.
int openChild(int dir, const char* name)
{
    const int child = ::openat(dir, name, folderFlags | O_NOFOLLOW);
    if (child < 0 && (errno == ENOTDIR || errno == ELOOP)) {
        struct stat st;
        errno = ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    }
    return child;
}

int openBeneath(int dir, const char* path)
{
    open_how how{};
    how.flags = folderFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename elsewhere raced a ".." of a link's text; the kernel asks to retry.
    for (int tries = 0;; ++tries) {
        const long opened = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
        if (opened >= 0 || errno != EAGAIN || tries == 8)
            return static_cast<int>(opened);
    }
}

// The folder name of `path` that begins at `begin`, and where it ends; false with EXDEV
// for an empty name, "." or "..".
bool partAt(const QByteArray& path, int begin, QByteArray& part, int& end)
{
    const int slash = path.indexOf('/', begin);
    end = slash < 0 ? path.size() : slash;
    part = path.mid(begin, end - begin);
    if (!part.isEmpty() && part != "." && part != "..")
        return true;
    errno = EXDEV;
    return false;
}

// The deepest folder that exists along `path` below `base`, resolved now, never out of
// it; `reached` gets the length of the part of `path` it stands for, all of it when the
// whole path exists. Only with `deepest` does a missing folder end the search there
// rather than fail with ENOENT.
Fd deepestAlong(int base, QByteArray& path, bool deepest, int& reached)
{
    reached = path.size();
    if (!walkOnly && !noOpenat2) {
        Fd whole(openBeneath(base, path.constData()));
        // EPERM: a seccomp filter that predates openat2 (as some container runtimes
        // have) refuses what it does not know.
        if (!whole.ok() && (errno == ENOSYS || errno == EPERM))
            noOpenat2 = true;
        else if (whole.ok() || errno != ENOENT || !deepest)
            return whole;
    }
    if (!walkOnly && !noOpenat2) {
        // The path resolves up to its first missing folder: a binary search over the
        // ends of its folders finds the last that opens.
        QList<int> ends;
        for (int slash = path.indexOf('/'); slash >= 0; slash = path.indexOf('/', slash + 1))
            ends.append(slash);
        Fd found(::fcntl(base, F_DUPFD_CLOEXEC, 0));
        int exists = -1, missing = ends.size();
        while (found.ok() && missing - exists > 1) {
            const int middle = (exists + missing) / 2;
            path[ends[middle]] = '\0';
            Fd probe(openBeneath(base, path.constData()));
            path[ends[middle]] = '/';
            if (probe.ok()) {
                found = std::move(probe);
                exists = middle;
            } else if (errno == ENOENT) {
                missing = middle;
            } else {
                return probe;
            }
        }
        reached = exists < 0 ? 0 : ends[exists];
        return found;
    }
    // The walk: one folder at a time, following no link.
    Fd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
    QByteArray part;
    for (int begin = 0, end = 0; current.ok() && begin <= path.size(); begin = end + 1) {
        if (!partAt(path, begin, part, end))
            return Fd();
        Fd next(openChild(current.get(), part.constData()));
        if (!next.ok() && errno == ENOENT && deepest) {
            reached = begin == 0 ? 0 : begin - 1;
            return current;
        }
        current = std::move(next);
    }
    return current;
}

// The folder at `relative` below the folder `base`, resolved now, never out of it; with
// `create`, the missing folders are made down from the deepest one that exists. -1 in
// `base`: a folder that does not exist. A path of PATH_MAX bytes or more is refused, as
// openat2 refuses it.
Fd folderAt(int base, const QString& relative, bool create)
{
    if (base < 0) {
        errno = ENOENT;
        return Fd();
    }
    if (relative.isEmpty())
        return Fd(::fcntl(base, F_DUPFD_CLOEXEC, 0));
    QByteArray local = QFile::encodeName(relative);
    if (local.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return Fd();
    }
    int reached = 0;
    Fd found = deepestAlong(base, local, create, reached);
    QByteArray part;
    for (int begin = reached == 0 ? 0 : reached + 1, end = 0; found.ok() && begin <= local.size(); begin = end + 1) {
        if (!partAt(local, begin, part, end)
            || (::mkdirat(found.get(), part.constData(), 0777) != 0 && errno != EEXIST))
            return Fd();
        found = Fd(openChild(found.get(), part.constData()));
    }
    return found;
}

// The place of the entry `relative` below `base`. The folder itself has none: it is
// refused (EXDEV), as the entry of every operation that changes what it names.
bool placeOf(int base, const QString& relative, bool create, Place& place)
{
    if (QFile::encodeName(relative).size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    const int slash = relative.lastIndexOf('/');
    place.name = QFile::encodeName(relative.mid(slash + 1));
    if (place.name.isEmpty() || place.name == "." || place.name == "..") {
        errno = EXDEV;
        return false;
    }
    place.parent = folderAt(base, slash < 0 ? QString() : relative.left(slash), create);
    return place.parent.ok();
}

QDateTime mtimeOf(const struct stat& st)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

// The names in a folder, hidden ones left out, read whole before anything changes it.
QList<QByteArray> namesIn(int dir)
{
    QList<QByteArray> names;
    DIR* stream = ::fdopendir(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!stream)
        return names;
    ::rewinddir(stream);
    while (const dirent* entry = ::readdir(stream))
        if (!isHidden(entry->d_name))
            names.append(entry->d_name);
    ::closedir(stream);
    return names;
}

QString errorText(int error = errno)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool statAt(int dir, const char* name, struct stat& st)
{
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int failWith(QString& error, const QString& text, int result = QFile::CopyError)
{
    error = text;
    return result;
}

int copyFileAt(int fromDir, const char* from, int toDir, const char* to, mode_t mode, QString& error)
{
    const Fd in(::openat(fromDir, from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.ok())
        return errno == ENOENT ? 0 : failWith(error, errorText());
    struct stat st;
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    const Fd out(::openat(toDir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
    if (!out.ok())
        return failWith(error, errorText());
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0 ? 0 : failWith(error, errorText());
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.get(), buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno != EINTR)
                return failWith(error, errorText());
            done += std::max<ssize_t>(put, 0);
        }
    }
}

// Copies the regular file `from` in `fromDir` (described by `st`) onto `to` in `toDir`,
// which is replaced unless it is a folder; anything else but a regular file is left out.
int copyFileEntry(int fromDir, const char* from, const struct stat& st, int toDir, const char* to, QString& error)
{
    if (!S_ISREG(st.st_mode))
        return 0;
    struct stat target;
    const bool exists = statAt(toDir, to, target);
    if (exists && S_ISDIR(target.st_mode))
        return failWith(error, "Destination is a folder.");
    if (exists)
        ::unlinkat(toDir, to, 0);
    return copyFileAt(fromDir, from, toDir, to, st.st_mode, error);
}

// Opens the folder `to` in `toDir` as a copy's destination, making it when missing; a link
// there is replaced, a file is an error.
Fd destinationFolder(int toDir, const char* to, QString& error, int& result)
{
    struct stat target;
    const bool exists = statAt(toDir, to, target);
    if (exists && S_ISLNK(target.st_mode)) {
        ::unlinkat(toDir, to, 0);
    } else if (exists && !S_ISDIR(target.st_mode)) {
        result = failWith(error, "Destination is a file.");
        return Fd();
    }
    if (!(exists && S_ISDIR(target.st_mode)) && ::mkdirat(toDir, to, 0777) != 0 && errno != EEXIST) {
        result = failWith(error, errorText());
        return Fd();
    }
    Fd out(openChild(toDir, to));
    if (!out.ok())
        result = failWith(error, errorText(), resultOf(errno, QFile::CopyError));
    return out;
}

// A folder tree copied one folder at a time: the walk goes through the source while the
// copy goes down and up the destination beside it, so however deep the tree, a few
// descriptors are held. The first failure ends the copy; what was copied before stays.
class TreeCopy : public FolderWalk {
public:
    TreeCopy(Fd destination, QString& error)
        : FolderWalk(&error), out(std::move(destination)), text(error)
    {
        stopAtFailure = true;
    }

    int run(int fromDir, const char* from)
    {
        struct stat st;
        if (::fstat(out.get(), &st) != 0)
            return failWith(text, errorText());
        made.push_back(st);
        return walk(fromDir, from, Fd(openChild(fromDir, from))) ? 0 : result;
    }

private:
    bool stop(int code)
    {
        result = code;
        return failed(text);
    }

    bool visit(int folder, const QByteArray& name, int depth, const QList<Entry>& entries, QList<QByteArray>& folders) override
    {
        if (depth > 0) {
            int code = QFile::CopyError;
            Fd child = destinationFolder(out.get(), name, text, code);
            struct stat st;
            if (!child.ok() || ::fstat(child.get(), &st) != 0)
                return stop(code);
            out = std::move(child);
            made.push_back(st);
        }
        for (const Entry& entry : entries) {
            struct stat st;
            // A source that reaches the destination's top (the destination lies inside the
            // source) is not copied into itself again.
            if (isHidden(entry.name) || !statAt(folder, entry.name, st)
                || g_sameFile(st, made.front()))
                continue;
            if (S_ISDIR(st.st_mode))
                folders.append(entry.name);
            else if (const int code = copyFileEntry(folder, entry.name, st, out.get(), entry.name, text))
                return stop(code);
        }
        return true;
    }

    bool notFolder(int, const QByteArray&) override { return true; }

    bool leave(int, const QByteArray&, int depth) override
    {
        made.pop_back();
        if (depth == 0)
            return true;
        bool elsewhere = false;
        Fd up = climb(out.get(), made.back().st_dev, made.back().st_ino, elsewhere);
        if (!up.ok())
            return stop(failWith(text, "The copy was moved elsewhere meanwhile."));
        out = std::move(up);
        return true;
    }

    Fd out;                         // the destination folder of the deepest level
    std::vector<struct stat> made;  // the destination's folders from its top down
    QString& text;
    int result = QFile::CopyError;
};

// Whether the relative `path` is `folder` or lies below it, by their text.
bool within(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + '/');
}

// The two ends of a move or copy, `st` describing the source, with the folders above
// the target made. False with the operation's `result` when it ends here: a missing
// source (or one neither file nor folder) changes nothing; a folder never goes into
// itself.
bool endsOf(int base, const QString& from, const QString& to, Place& source, struct stat& st, Place& target,
            QString& error, int failure, int& result)
{
    if (within(to, from)) {
        result = DeviceFolder::Refused;
        return false;
    }
    if (!placeOf(base, from, false, source) || !statAt(source.parent.get(), source.name, st)) {
        result = resultOf(errno, 0);
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
        result = 0;
        return false;
    }
    if (!placeOf(base, to, true, target)) {
        error = errorText();
        result = resultOf(errno, failure);
        return false;
    }
    return true;
}

}  // namespace

DeviceFolder::~DeviceFolder()
{
    close();
}

void DeviceFolder::setWalkOnly(bool walk)
{
    walkOnly = walk;
    noOpenat2 = false;
}

void DeviceFolder::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    lock = nullptr;
    own.reset();
}

bool DeviceFolder::confirmed(QString& error) const
{
    try {
        if (lock)
            lock->confirmThrow();
        return true;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        return false;
    }
}

void DeviceFolder::openUnlockedThrow(const QDir& root, const QString& udid)
{
    openFolderThrow(root, udid, false);
}

void DeviceFolder::openThrow(const QDir& root, const QString& udid, bool create, const BackupFolderLock* held)
{
    openFolderThrow(root, udid, create);
    if (fd < 0)
        return;
    if (!held) {
        own = std::make_unique<BackupFolderLock>(QDir(path));
        held = own.get();
    }
    // The lock opens the folder by its path again: it must hold the folder opened here.
    struct stat opened, locked;
    const bool same = held->held() && ::fstat(fd, &opened) == 0 && ::fstat(held->folderFd(), &locked) == 0
                      && g_sameFile(opened, locked);
    if (same) {
        lock = held;
        return;
    }
    const QString why = held->held() ? QString("The device's backup folder %1 was replaced while it was opened.").arg(path)
                                     : held->refusalText();
    close();
    throw std::runtime_error(why.toHtmlEscaped().toStdString());
}

void DeviceFolder::openFolderThrow(const QDir& root, const QString& udid, bool create)
{
    close();
    name = udid;
    path = root.absoluteFilePath(udid);
    const auto fail = [&](const QString& why) {
        throw std::runtime_error(QString("The device's backup folder %1 %2").arg(path.toHtmlEscaped(), why).toStdString());
    };
    if (udid.isEmpty() || udid.contains('/') || udid.contains(QChar::Null) || udid == "." || udid == "..")
        fail("is not a folder name.");
    if (create)
        g_mkPrivatePath(root.absolutePath());
    const Fd rootFd(::open(QFile::encodeName(root.absolutePath()).constData(), folderFlags));
    if (!rootFd.ok()) {
        if (errno == ENOENT && !create)
            return;
        fail(QString("cannot be opened: %1").arg(errorText()));
    }
    const QByteArray local = QFile::encodeName(udid);
    if (create && ::mkdirat(rootFd.get(), local.constData(), 0700) != 0 && errno != EEXIST)
        fail(QString("cannot be made: %1").arg(errorText()));
    fd = openChild(rootFd.get(), local.constData());
    if (fd >= 0) {
        // The backup holds the phone's messages: the folder is this user's only, also one
        // that an older run made open to others.
        struct stat st;
        if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
            qWarning() << "cannot make the device's backup folder private:" << path;
        return;
    }
    if (errno == ENOENT && !create)
        return;
    if (errno == ELOOP)
        fail("is a symbolic link; nothing is read or written through it.");
    if (errno == ENOTDIR)
        fail("is not a folder.");
    fail(QString("cannot be opened: %1").arg(errorText()));
}

QString DeviceFolder::besidePath(const QString& suffix) const
{
    if (path.isEmpty())
        throw std::logic_error("DeviceFolder::besidePath before openThrow");
    return path + suffix;
}

QString DeviceFolder::displayPath(const QString& relative) const
{
    return relative.isEmpty() ? path : path + '/' + relative;
}

bool DeviceFolder::relativeOf(const QString& devicePath, bool itself, QString& relative) const
{
    // A path the kernel could not take in one piece (PATH_MAX, as openat2 answers) is refused
    // before anything is resolved, under either way of resolving.
    if (devicePath.isEmpty() || devicePath.contains(QChar::Null) || QDir::isAbsolutePath(devicePath)
        || devicePath.toUtf8().size() >= PATH_MAX)
        return false;
    const QString clean = QDir::cleanPath(devicePath);
    if (!within(clean, name) || (clean == name && !itself))
        return false;
    relative = clean.mid(name.size() + 1);
    return true;
}

int DeviceFolder::list(const QString& relative, QList<Entry>& entries) const
{
    const Fd dir = folderAt(fd, relative, false);
    if (!dir.ok())
        return resultOf(errno, 0);
    for (const QByteArray& child : namesIn(dir.get())) {
        struct stat st;
        if (statAt(dir.get(), child, st) && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
            entries.append({QFile::decodeName(child), S_ISDIR(st.st_mode) ? 2 : 1, st.st_size, mtimeOf(st)});
    }
    return 0;
}

bool DeviceFolder::info(const QString& relative, Entry& entry) const
{
    Place place;
    struct stat st;
    if (!placeOf(fd, relative, false, place) || !statAt(place.parent.get(), place.name, st))
        return false;
    entry = {QFile::decodeName(place.name), S_ISDIR(st.st_mode) ? 2 : 1, st.st_size, mtimeOf(st)};
    return true;
}

int DeviceFolder::makeFolder(const QString& relative) const
{
    Place place;
    if (!placeOf(fd, relative, true, place))
        return resultOf(errno, 0);
    if (::mkdirat(place.parent.get(), place.name, 0777) != 0 && errno != EEXIST)
        return resultOf(errno, 0);
    return 0;
}

int DeviceFolder::openToWrite(const QString& relative, Upload& file, QString& error) const
{
    Place place;
    struct stat st;
    if (!confirmed(error))
        return QFile::OpenError;
    if (!placeOf(fd, relative, true, place)) {
        error = errorText();
        return resultOf(errno, QFile::OpenError);
    }
    if (statAt(place.parent.get(), place.name, st) && S_ISDIR(st.st_mode)) {
        error = errorText(EISDIR);
        return QFile::OpenError;
    }
    // A temporary name of the program's own, which no listing shows and the next run's
    // sweep removes when this one ends without unwinding (while it is open, it is held:
    // no sweep takes it); another file of that name is left, and a new name drawn.
    QByteArray temporary;
    int opened = -1;
    for (int tries = 0; opened < 0 && tries < 8; ++tries) {
        temporary = g_newTemporaryName();
        FileHold hold = FileHold::createAt(place.parent.get(), temporary);
        opened = hold.takeHandle();
        if (opened < 0 && errno != EEXIST)
            break;
    }
    if (opened < 0) {
        error = errorText();
        return QFile::OpenError;
    }
    file.dir = std::move(place.parent);
    file.temporary = temporary;
    file.name = place.name;
    if (!file.open(opened, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(opened);
        error = file.errorString();
        return QFile::OpenError;
    }
    return 0;
}

DeviceFolder::Upload::~Upload()
{
    close();
    if (!temporary.isEmpty())
        ::unlinkat(dir.get(), temporary.constData(), 0);
}

int DeviceFolder::Upload::finish(QString& error)
{
    close();
    if (temporary.isEmpty())
        return 0;
    if (::renameat(dir.get(), temporary.constData(), dir.get(), name.constData()) != 0) {
        error = errorText();
        return QFile::RenameError;
    }
    temporary.clear();
    return 0;
}

int DeviceFolder::openToRead(const QString& relative, QFile& file, QString& error) const
{
    Place place;
    if (!placeOf(fd, relative, false, place))
        return refusedErrno(errno) ? Refused : 0;
    const int opened = ::openat(place.parent.get(), place.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR || errno == ENXIO)
            return 0;
        error = errorText();
        return QFile::OpenError;
    }
    struct stat st;
    if (::fstat(opened, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(opened);
        return 0;
    }
    if (!file.open(opened, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        ::close(opened);
    return 0;
}

int DeviceFolder::move(const QString& from, const QString& to, QString& error) const
{
    Place source, target;
    struct stat st;
    int result = 0;
    if (!confirmed(error))
        return QFile::RenameError;
    if (!endsOf(fd, from, to, source, st, target, error, QFile::RenameError, result))
        return result;
    if (!g_removeEntryAt(target.parent.get(), target.name, &error))
        return QFile::RenameError;
    if (::renameat(source.parent.get(), source.name, target.parent.get(), target.name) != 0) {
        error = errorText();
        return QFile::RenameError;
    }
    return 0;
}

int DeviceFolder::copy(const QString& from, const QString& to, QString& error) const
{
    Place source, target;
    struct stat st;
    int result = 0;
    if (!confirmed(error))
        return QFile::CopyError;
    if (!endsOf(fd, from, to, source, st, target, error, QFile::CopyError, result))
        return result;
    if (!S_ISDIR(st.st_mode))
        return copyFileEntry(source.parent.get(), source.name, st, target.parent.get(), target.name, error);
    result = QFile::CopyError;
    Fd destination = destinationFolder(target.parent.get(), target.name, error, result);
    return destination.ok() ? TreeCopy(std::move(destination), error).run(source.parent.get(), source.name) : result;
}

bool DeviceFolder::removeTemporaries(QString& error) const
{
    return fd < 0 || (confirmed(error) && g_removeTemporariesIn(fd, &error));
}

int DeviceFolder::remove(const QString& relative, QString& error) const
{
    Place place;
    if (!confirmed(error))
        return QFile::RemoveError;
    if (!placeOf(fd, relative, false, place)) {
        if (errno == ENOENT || errno == ENOTDIR)
            return 0;
        error = errorText();
        return resultOf(errno, QFile::RemoveError);
    }
    return g_removeEntryAt(place.parent.get(), place.name, &error) ? 0 : QFile::RemoveError;
}
