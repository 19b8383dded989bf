#include "ui/window/ProgramStart.h"

#include "core/files/DataFolder.h"
#include "core/files/Product.h"
#include "core/files/RegularFile.h"
#include "core/files/TemporaryName.h"
#include "core/widgets/Tips.h"
#include "platform/sqlite/Sqlite3FileError.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace ProgramStart {

namespace {

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path).toHtmlEscaped();
}

QString runningText(const QDir& folder)
{
    return QObject::tr("%1 is already running with the data folder %2. Only one copy of the program can use a "
                       "data folder at a time: switch to the window that is open, or quit it before starting the "
                       "program again.")
        .arg(g_productTitle(), shown(folder.absolutePath()));
}

// Something else than the program's own `file` stands under the name `name` in `folder`.
QString strangeEntryText(const QDir& folder, const char* name, mode_t kind, const QString& file)
{
    return QObject::tr("%1 can not make sure that it is the only copy running with the data folder %2: %3 is %4, "
                       "not a %5 of this program. Remove %3 and start the program again.")
        .arg(g_productTitle(), shown(folder.absolutePath()), shown(folder.absoluteFilePath(QLatin1String(name))),
             QLatin1String(g_fileKindText(kind)), file);
}

QString otherComputerText(const QDir& folder, const QString& computer)
{
    return QObject::tr("%1 may be running with the data folder %2 on the computer %3: its run file %4 says so, "
                       "and the disk of the folder has no file locks by which this could be checked. Only one copy "
                       "of the program can use a data folder at a time: once the program has ended on %3, remove "
                       "%4 and start the program again.")
        .arg(g_productTitle(), shown(folder.absolutePath()), computer.toHtmlEscaped(),
             shown(folder.absoluteFilePath(QLatin1String(g_runFileName))));
}

// Why another run may hold the folder, in words; empty when this run may go on.
QString refusal(const QDir& folder, DataFolderOwner& owner)
{
    const BackupFolderLock& lock = *owner.lock;
    if (lock.busy())
        return runningText(folder);
    if (lock.strangeEntry() != 0)
        return strangeEntryText(folder, g_folderLockName, lock.strangeEntry(), QObject::tr("lock file"));
    if (lock.held() || !lock.takesNoLocks())
        return QString();
    owner.runFile = std::make_unique<RunFile>(folder);
    switch (owner.runFile->state()) {
    case RunFile::State::Running:
        return runningText(folder);
    case RunFile::State::OtherComputer:
        return otherComputerText(folder, owner.runFile->computer());
    case RunFile::State::Strange:
        return strangeEntryText(folder, g_runFileName, owner.runFile->strangeEntry(), QObject::tr("run file"));
    case RunFile::State::Taken: {
        // The lock's try made its file and removed it again; left in place, as it is where
        // locks work, the file spares the folder that change by a later start that ends.
        const Fd made(::open(QFile::encodeName(folder.absoluteFilePath(QLatin1String(g_folderLockName))).constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        break;
    }
    case RunFile::State::Failed:
        break;
    }
    return QString();
}

}  // namespace

std::unique_ptr<DataFolderOwner> claimDataFolder()
{
    // Nothing changes in the folder before it is this run's: not even its mode.
    const QDir folder = g_dataSaveDirAsFound();
    auto owner = std::make_unique<DataFolderOwner>();
    owner->lock = std::make_unique<BackupFolderLock>(folder);
    const QString refused = refusal(folder, *owner);
    if (!refused.isEmpty()) {
        Tips::warning(refused);
        return nullptr;
    }
    g_dataSaveDir();  // made private now
    return owner;
}

bool warnIfDataFolderTakesNoLocks()
{
    // A file of its own to ask on, hidden and named as the program's temporaries are, and
    // removed again at once.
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
