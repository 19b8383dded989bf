#include "ui/window/ProgramStart.h"

#include "core/files/DataFolder.h"
#include "core/files/Product.h"
#include "core/files/TemporaryName.h"
#include "core/widgets/Tips.h"
#include "platform/sqlite/Sqlite3FileError.h"

namespace ProgramStart {

std::unique_ptr<BackupFolderLock> claimDataFolder()
{
    const QDir folder = g_dataSaveDir();
    auto lock = std::make_unique<BackupFolderLock>(folder);
    if (lock->held() || !lock->busy())
        return lock;
    Tips::warning(QObject::tr("%1 is already running with the data folder %2. Only one copy of the program can "
                              "use a data folder at a time: switch to the window that is open, or quit it before "
                              "starting the program again.")
                      .arg(g_productTitle(), QDir::toNativeSeparators(folder.absolutePath()).toHtmlEscaped()));
    return nullptr;
}

bool warnIfDataFolderTakesNoLocks()
{
    // The lock file of claimDataFolder: the probe leaves no file of its own behind.
    const QDir folder = g_dataSaveDir();
    if (!sqlite3files::locksUnsupported(folder.absoluteFilePath(QLatin1String(g_folderLockName))))
        return false;
    Tips::warning(QObject::tr("The data folder %1 ").arg(QDir::toNativeSeparators(folder.absolutePath()).toHtmlEscaped())
                  + sqlite3files::noLocksProblem());
    return true;
}

}  // namespace ProgramStart
