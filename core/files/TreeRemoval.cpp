#include "core/files/TreeRemoval.h"

#include "core/files/Fd.h"

#include <QList>

#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One folder on the way down: its name in the folder above, who it is, and its folders
// that are still to be emptied.
struct Level {
    QByteArray name;
    dev_t dev = 0;
    ino_t ino = 0;
    QList<QByteArray> folders;
    bool keeps = false;  // something in it stays: a hidden entry or a failure below
};

class Removal {
public:
    explicit Removal(QString* error)
        : error(error)
    {
    }

    bool run(int dir, const QByteArray& name);

private:
    bool failed(int number);
    bool enter(const Fd& folder, const QByteArray& name);
    // Removes `name` in `dir` as a non-folder; a missing entry is no failure.
    void unlinkAt(int dir, const QByteArray& name);

    QString* error;
    bool ok = true;
    std::vector<Level> levels;
};

bool Removal::failed(int number)
{
    if (ok && error)
        *error = QString::fromLocal8Bit(std::strerror(number));
    ok = false;
    if (!levels.empty())
        levels.back().keeps = true;
    return false;
}

void Removal::unlinkAt(int dir, const QByteArray& name)
{
    if (::unlinkat(dir, name.constData(), 0) != 0 && errno != ENOENT)
        failed(errno);
}

// Reads the folder once, whole, before anything changes in it: its non-folders go now,
// its folders are kept for later.
bool Removal::enter(const Fd& folder, const QByteArray& name)
{
    struct stat st;
    if (::fstat(folder.get(), &st) != 0)
        return failed(errno);
    levels.push_back({name, st.st_dev, st.st_ino, {}, false});
    DIR* stream = ::fdopendir(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!stream)
        return failed(errno);
    QList<QByteArray> names;
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        if (entry->d_name[0] != '.')
            names.append(entry->d_name);
        else if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            levels.back().keeps = true;
    }
    const int readError = errno;
    ::closedir(stream);
    if (readError != 0)
        failed(readError);
    for (const QByteArray& child : names) {
        struct stat childStat;
        if (::fstatat(folder.get(), child.constData(), &childStat, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                failed(errno);
        } else if (S_ISDIR(childStat.st_mode)) {
            levels.back().folders.append(child);
        } else {
            unlinkAt(folder.get(), child);
        }
    }
    return true;
}

bool Removal::run(int dir, const QByteArray& name)
{
    struct stat st;
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || failed(errno);
    Fd current(S_ISDIR(st.st_mode) ? ::openat(dir, name.constData(), folderFlags) : -1);
    if (!current.ok()) {
        // Not a folder, or no longer one.
        if (!S_ISDIR(st.st_mode) || errno == ELOOP || errno == ENOTDIR)
            unlinkAt(dir, name);
        else if (errno != ENOENT)
            failed(errno);
        return ok;
    }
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
                unlinkAt(current.get(), child);  // it turned into something else meanwhile
            } else if (errno != ENOENT) {
                failed(errno);
            }
            continue;
        }
        const Level done = std::move(level);
        levels.pop_back();
        int above = dir;
        if (!levels.empty()) {
            Fd up(::openat(current.get(), "..", folderFlags));
            struct stat upStat;
            if (!up.ok() || ::fstat(up.get(), &upStat) != 0)
                return failed(errno);
            if (upStat.st_dev != levels.back().dev || upStat.st_ino != levels.back().ino)
                return failed(ESTALE);
            current = std::move(up);
            above = current.get();
        }
        if (::unlinkat(above, done.name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            if (!(done.keeps && (errno == ENOTEMPTY || errno == EEXIST)))
                failed(errno);
            else if (!levels.empty())
                levels.back().keeps = true;
        }
    }
    return ok;
}

}  // namespace

bool g_removeEntryAt(int dir, const QByteArray& name, QString* error)
{
    return Removal(error).run(dir, name);
}
