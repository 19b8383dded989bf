#include "itunes/BackupFolderLock.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>

BackupFolderLock::BackupFolderLock(const QDir& folder)
{
    Fd open(::open(QFile::encodeName(folder.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (open.ok() && ::flock(open.get(), LOCK_EX | LOCK_NB) == 0)
        fd = std::move(open);
    else
        heldElsewhere = open.ok() && errno == EWOULDBLOCK;
}

QString BackupFolderLock::busyText(const QDir& folder)
{
    return QStringLiteral("The backup %1 is being changed by another window or copy of this program. Try again "
                          "once that change has finished.")
        .arg(QDir::toNativeSeparators(folder.absolutePath()));
}
