#include "core/files/HeldFolderRemoval.h"

#include "core/files/BackupFolderLock.h"
#include "core/files/FolderWalk.h"
#include "core/files/TemporaryName.h"
#include "core/files/TreeRemoval.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Empties the top folder of the walk but for its lock file, going no deeper itself; or,
// with `onlyLook`, only looks whether anything but a lock file is in it.
class Emptying : public FolderWalk {
public:
    explicit Emptying(QString* error, bool onlyLook = false)
        : FolderWalk(error), onlyLook(onlyLook)
    {
    }
    using FolderWalk::walk;
    bool kept = false;  // something but the lock file stays

private:
    bool visit(int folder, const QByteArray&, int, const QList<Entry>& entries, QList<QByteArray>&) override
    {
        for (const Entry& entry : entries) {
            if (!entry.folder && entry.name == g_folderLockName)
                continue;
            if (onlyLook) {
                kept = true;
                continue;
            }
            if (entry.name.startsWith('.') && (entry.folder || !g_isTemporaryName(entry.name))) {
                kept = true;
                failed(QStringLiteral("It holds hidden files (names beginning with \".\") that this program did "
                                      "not make, which are kept."));
                continue;
            }
            QString why;
            const int error = !entry.folder && g_isTemporaryName(entry.name) ? g_removeTemporaryAt(folder, entry.name)
                              : g_removeEntryAt(folder, entry.name, &why) ? 0
                                                                           : -1;
            if (error != 0) {
                kept = true;
                if (error > 0)
                    failed(error);
                else
                    failed(why);
            }
        }
        return true;
    }
    bool notFolder(int, const QByteArray&) override { return true; }
    bool leave(int, const QByteArray&, int) override { return true; }

    const bool onlyLook;
};

}  // namespace

bool g_removeHeldFolder(const BackupFolderLock& lock, const QDir& folder, bool keepFolder, QString* error)
{
    if (!lock.held()) {
        if (error)
            *error = lock.refusalText();
        return false;
    }
    // Stopped by the lock check, the removal still empties the folder where no other copy
    // can have taken it meanwhile; what stands under the lock file's name then stays, and
    // so does the folder, with the stop's words.
    QString stopped;
    try {
        lock.confirmThrow();
    } catch (const std::exception& e) {
        stopped = QString::fromUtf8(e.what());
        if (!lock.othersKeptOut()) {
            if (error)
                *error = stopped;
            return false;
        }
    }
    Emptying emptying(error);
    const bool emptied =
        emptying.walk(-1, QByteArray(), Fd(::fcntl(lock.folderFd(), F_DUPFD_CLOEXEC, 0))) && !emptying.kept;
    if (!stopped.isEmpty() && error)
        *error = stopped;
    if (!emptied || !stopped.isEmpty())
        return false;
    if (keepFolder)
        return true;
    // The holder may take its own lock file: a run that opens it meanwhile finds it
    // locked, and one that opens the folder after this finds it gone or makes a new one.
    if (::unlinkat(lock.folderFd(), g_folderLockName, 0) != 0 && errno != ENOENT) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (::rmdir(QFile::encodeName(folder.absolutePath()).constData()) == 0 || errno == ENOENT)
        return true;
    // Another run that made a new lock file in it meanwhile keeps it; anything else made
    // in it meanwhile stays, and the removal says so.
    if (errno == ENOTEMPTY) {
        Emptying look(nullptr, true);
        if (look.walk(-1, QByteArray(), Fd(::fcntl(lock.folderFd(), F_DUPFD_CLOEXEC, 0))) && !look.kept)
            return true;
        if (error)
            *error = QStringLiteral("Files were made in it meanwhile, which are kept.");
        return false;
    }
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}
