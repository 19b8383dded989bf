#include "ui/window/ProgramStart.h"

#include "core/files/DataFolder.h"
#include "core/files/Product.h"
#include "core/files/TemporaryName.h"
#include "core/widgets/Tips.h"
#include "platform/sqlite/Sqlite3FileError.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace ProgramStart {

std::unique_ptr<DataFolderOwner> claimDataFolder()
{
    const QDir folder = g_dataSaveDir();
    auto owner = std::make_unique<DataFolderOwner>();
    owner->lock = std::make_unique<BackupFolderLock>(folder);
    bool busy = owner->lock->busy();
    if (!owner->lock->held() && !busy) {
        // Only a lock file whose process has ended is stale, however old it is.
        owner->lockFile = std::make_unique<QLockFile>(folder.absoluteFilePath(QStringLiteral(".parvellix-run")));
        owner->lockFile->setStaleLockTime(0);
        busy = !owner->lockFile->tryLock(0) && owner->lockFile->error() == QLockFile::LockFailedError;
    }
    if (!busy)
        return owner;
    Tips::warning(QObject::tr("%1 is already running with the data folder %2. Only one copy of the program can "
                              "use a data folder at a time: switch to the window that is open, or quit it before "
                              "starting the program again.")
                      .arg(g_productTitle(), QDir::toNativeSeparators(folder.absolutePath()).toHtmlEscaped()));
    return nullptr;
}

bool warnIfDataFolderTakesNoLocks()
{
    // A file of its own to ask on, removed again at once (named as a temporary, so that a
    // sweep takes it should the process die in between).
    const QDir folder = g_dataSaveDir();
    const QByteArray probe = QFile::encodeName(folder.absoluteFilePath(QLatin1String(g_newTemporaryName())));
    const int made = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made < 0)
        return false;
    ::close(made);
    const bool without = sqlite3files::locksUnsupported(QFile::decodeName(probe));
    ::unlink(probe.constData());
    if (without)
        Tips::warning(QObject::tr("The data folder %1 ")
                          .arg(QDir::toNativeSeparators(folder.absolutePath()).toHtmlEscaped())
                      + sqlite3files::noLocksProblem());
    return without;
}

}  // namespace ProgramStart
