#include "core/files/FolderWalk.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::function<void(const QByteArray&, bool)>& stepForTest()
{
    static std::function<void(const QByteArray&, bool)> step;
    return step;
}

void step(const QByteArray& name, bool climbing)
{
    if (stepForTest())
        stepForTest()(name, climbing);
}

bool same(const struct stat& st, dev_t dev, ino_t ino)
{
    return st.st_dev == dev && st.st_ino == ino;
}

}  // namespace

void detail::setFolderWalkStepForTest(std::function<void(const QByteArray& name, bool climbing)> step)
{
    stepForTest() = std::move(step);
}

Fd FolderWalk::climb(int folder, dev_t dev, ino_t ino, bool& moved)
{
    moved = false;
    Fd up(::openat(folder, "..", folderFlags));
    struct stat st;
    if (!up.ok() || ::fstat(up.get(), &st) != 0) {
        const int reason = errno;
        up = Fd();
        errno = reason;
        return up;
    }
    moved = !same(st, dev, ino);
    return moved ? Fd() : std::move(up);
}

bool FolderWalk::failed(int number)
{
    return failed(QString::fromLocal8Bit(std::strerror(number)));
}

bool FolderWalk::failed(const QString& reason)
{
    if (ok && error)
        *error = reason;
    ok = false;
    return false;
}

bool FolderWalk::moved()
{
    return failed(QStringLiteral("A folder of it was moved elsewhere meanwhile; nothing there was touched."));
}

bool FolderWalk::inPlace(int folder) const
{
    const Level& top = levels.front();
    struct stat st;
    if (dir >= 0 && (::fstatat(dir, top.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !same(st, top.dev, top.ino)))
        return false;
    // Up as many levels as the walk went down, a path of ".." at a time.
    Fd up;
    int from = folder;
    for (size_t left = levels.size() - 1; left > 0;) {
        const size_t hops = std::min<size_t>(left, PATH_MAX / 3 - 1);
        QByteArray path = QByteArray("../").repeated(int(hops));
        path.chop(1);
        up = Fd(::openat(from, path.constData(), folderFlags));
        if (!up.ok())
            return false;
        from = up.get();
        left -= hops;
    }
    return ::fstat(from, &st) == 0 && same(st, top.dev, top.ino);
}

// Reads the folder once, whole, before anything changes in it.
bool FolderWalk::enter(const Fd& folder, const QByteArray& name)
{
    step(name, false);
    struct stat st;
    if (::fstat(folder.get(), &st) != 0)
        return failed(errno);
    levels.push_back({name, st.st_dev, st.st_ino, {}});
    if (!inPlace(folder.get()))
        return moved();
    DIR* stream = ::fdopendir(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!stream)
        return failed(errno);
    ::rewinddir(stream);  // a duplicate shares its position with a descriptor read before
    QList<Entry> entries;
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        struct stat childStat;
        if (entry->d_type == DT_UNKNOWN && ::fstatat(folder.get(), entry->d_name, &childStat, AT_SYMLINK_NOFOLLOW) == 0)
            isFolder = S_ISDIR(childStat.st_mode);
        entries.append({entry->d_name, isFolder});
        errno = 0;
    }
    const int readError = errno;
    ::closedir(stream);
    if (readError != 0)
        failed(readError);
    return (ok || !stopAtFailure) && visit(folder.get(), name, int(levels.size()) - 1, entries, levels.back().folders);
}

bool FolderWalk::walk(int above, const QByteArray& name, Fd top)
{
    if (!top.ok())
        return failed(errno);
    dir = above;
    levels.clear();
    Fd current = std::move(top);
    if (!enter(current, name))
        return false;
    while (!levels.empty()) {
        Level& level = levels.back();
        if (!level.folders.isEmpty()) {
            const QByteArray child = level.folders.takeLast();
            Fd next(::openat(current.get(), child.constData(), folderFlags));
            if (next.ok()) {
                current = std::move(next);
                if (!enter(current, child))
                    return false;
            } else if (errno == ELOOP || errno == ENOTDIR) {
                if (!notFolder(current.get(), child))
                    return false;
            } else if (errno != ENOENT) {
                failed(errno);
            }
            if (!ok && stopAtFailure)
                return false;
            continue;
        }
        step(level.name, true);
        const Level done = std::move(level);
        levels.pop_back();
        int holder = dir;
        if (!levels.empty()) {
            bool elsewhere = false;
            Fd up = climb(current.get(), levels.back().dev, levels.back().ino, elsewhere);
            if (!up.ok())
                return elsewhere ? moved() : failed(errno);
            current = std::move(up);
            holder = current.get();
        }
        if (!leave(holder, done.name, int(levels.size())) || (!ok && stopAtFailure))
            return false;
    }
    return ok;
}
