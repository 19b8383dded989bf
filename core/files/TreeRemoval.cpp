#include "core/files/TreeRemoval.h"

#include "core/files/BackupFolderLock.h"
#include "core/files/Fd.h"
#include "core/files/FileHold.h"
#include "core/files/FolderWalk.h"
#include "core/files/TemporaryName.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

const int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class Removal : public FolderWalk {
public:
    explicit Removal(QString* error)
        : FolderWalk(error)
    {
    }

    bool run(int dir, const QByteArray& name);

private:
    bool visit(int folder, const QByteArray& name, int depth, const QList<Entry>& entries,
               QList<QByteArray>& folders) override;
    bool notFolder(int folder, const QByteArray& name) override;
    bool leave(int above, const QByteArray& name, int depth) override;
    // Removes `name` in `dir` as a non-folder; a missing entry is no failure.
    void unlinkAt(int dir, const QByteArray& name);
    // A temporary that stays (`error` not 0) keeps its folder; only a held one is no failure.
    void keepTemporary(int error)
    {
        if (error != 0)
            keeps.back() = true;
        if (error != 0 && error != EWOULDBLOCK)
            failed(error);
    }

    std::vector<bool> keeps;  // by depth: something in that folder stays
};

void Removal::unlinkAt(int dir, const QByteArray& name)
{
    if (::unlinkat(dir, name.constData(), 0) != 0 && errno != ENOENT) {
        failed(errno);
        if (!keeps.empty())
            keeps.back() = true;
    }
}

bool Removal::visit(int folder, const QByteArray&, int depth, const QList<Entry>& entries, QList<QByteArray>& folders)
{
    keeps.resize(size_t(depth) + 1);
    keeps.back() = false;
    for (const Entry& entry : entries) {
        if (!entry.folder && entry.name == g_folderLockName) {
            if (!BackupFolderLock::removeLockFileIfFreeAt(folder))
                keeps.back() = true;
        } else if (entry.name.startsWith('.') && (entry.folder || !g_isTemporaryName(entry.name)))
            keeps.back() = true;
        else if (!entry.folder && g_isTemporaryName(entry.name))
            keepTemporary(g_removeTemporaryAt(folder, entry.name));
        else if (entry.folder)
            folders.append(entry.name);
        else
            unlinkAt(folder, entry.name);
    }
    return true;
}

bool Removal::notFolder(int folder, const QByteArray& name)
{
    unlinkAt(folder, name);  // it turned into something else meanwhile
    return true;
}

bool Removal::leave(int above, const QByteArray& name, int depth)
{
    const bool kept = keeps[size_t(depth)];
    keeps.resize(size_t(depth));
    if (::unlinkat(above, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return true;
    // What keeps a folder keeps the folders above it, which are no failures of their own;
    // the top staying is one.
    const bool keptByHidden = kept && (errno == ENOTEMPTY || errno == EEXIST);
    if (depth > 0)
        keeps.back() = true;
    else if (keptByHidden && ok)
        failed(QStringLiteral("It holds hidden files (names beginning with \".\") that this program did not make, "
                              "or that a running copy of it still uses, which are kept."));
    if (!keptByHidden)
        failed(errno);
    return true;
}

bool Removal::run(int dir, const QByteArray& name)
{
    struct stat st;
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || failed(errno);
    Fd top(S_ISDIR(st.st_mode) ? ::openat(dir, name.constData(), folderFlags) : -1);
    if (!top.ok()) {
        // Not a folder, or no longer one.
        if (!S_ISDIR(st.st_mode) || errno == ELOOP || errno == ENOTDIR)
            unlinkAt(dir, name);
        else if (errno != ENOENT)
            failed(errno);
        return ok;
    }
    return walk(dir, name, std::move(top));
}

class Sweep : public FolderWalk {
public:
    explicit Sweep(QString* error)
        : FolderWalk(error)
    {
    }
    using FolderWalk::walk;

private:
    bool visit(int folder, const QByteArray&, int, const QList<Entry>& entries, QList<QByteArray>& folders) override
    {
        for (const Entry& entry : entries) {
            if (entry.folder)
                folders.append(entry.name);
            else if (g_isTemporaryName(entry.name)) {
                const int error = g_removeTemporaryAt(folder, entry.name);
                if (error != 0 && error != EWOULDBLOCK)  // one a live run holds stays
                    failed(error);
            }
        }
        return true;
    }
    bool notFolder(int, const QByteArray&) override { return true; }
    bool leave(int, const QByteArray&, int) override { return true; }
};

}  // namespace

bool g_removeEntryAt(int dir, const QByteArray& name, QString* error)
{
    return Removal(error).run(dir, name);
}

bool g_removeTemporariesIn(int folder, QString* error)
{
    return Sweep(error).walk(-1, QByteArray(), Fd(::fcntl(folder, F_DUPFD_CLOEXEC, 0)));
}

int g_removeTemporaryAt(int folder, const QByteArray& name)
{
    const QByteArray owner = g_temporaryOwner(name);
    if (!owner.isEmpty() && FileHold::heldAt(folder, owner))
        return EWOULDBLOCK;
    errno = 0;
    return FileHold::removeIfFreeAt(folder, name) ? 0 : errno != 0 ? errno : EWOULDBLOCK;
}
