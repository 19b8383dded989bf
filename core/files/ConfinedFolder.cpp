#include "core/files/ConfinedFolder.h"

#include "core/files/ErrnoText.h"
#include "core/files/TemporaryName.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace {

const int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A name that leads out of the folder, or to no entry of it.
[[noreturn]] void outsideThrow(const QString& name, const QString& folder)
{
    throw std::runtime_error(QStringLiteral("%1 does not lie in the folder %2.")
                                 .arg(QDir::toNativeSeparators(name), QDir::toNativeSeparators(folder))
                                 .toUtf8()
                                 .toStdString());
}

bool isLinkError(int error)
{
    return error == ELOOP || error == ENOTDIR || error == EMLINK;
}

}  // namespace

ConfinedFolder::ConfinedFolder(const QString& path)
    : folderPath(QDir(path).absolutePath()),
      top(::open(QFile::encodeName(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
}

ConfinedFolder::ConfinedFolder(const QString& path, int fd)
    : folderPath(QDir(path).absolutePath()), top(fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0))
{
}

QString ConfinedFolder::pathOf(const QString& name) const
{
    return QDir::toNativeSeparators(QDir(folderPath).absoluteFilePath(name));
}

QString ConfinedFolder::nameOfThrow(const QString& path) const
{
    const QString name = QDir::cleanPath(QDir(folderPath).relativeFilePath(path));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(name))
        outsideThrow(path, folderPath);
    return name;
}

void ConfinedFolder::failThrow(const QString& name, const char* expected, int error) const
{
    QString text;
    if (isLinkError(error))
        text = QStringLiteral("%1 is a link or not a %2: nothing inside the folder %3 is reached through a "
                              "link, so it is neither read nor changed.")
                   .arg(pathOf(name), QLatin1String(expected), QDir::toNativeSeparators(folderPath));
    else
        text = QStringLiteral("can not reach %1. %2").arg(pathOf(name), g_errnoText(error));
    throw std::runtime_error(text.toUtf8().toStdString());
}

QString ConfinedFolder::pathOfOpen(int fd)
{
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

QString ConfinedFolder::reach(const QString& name) const
{
    return name.isEmpty() ? pathOfOpen(fd()) : pathOfOpen(fd()) + QLatin1Char('/') + name;
}

void ConfinedFolder::refuseThrow(const QString& name, const char* expected) const
{
    failThrow(name, expected, ELOOP);
}

Fd ConfinedFolder::parentThrow(const QString& name, bool make, QByteArray& base) const
{
    if (!top.ok())
        failThrow(QString(), "folder", EBADF);
    QList<QByteArray> parts = QFile::encodeName(name).split('/');
    for (const QByteArray& part : parts) {
        if (part.isEmpty() || part == "." || part == "..")
            outsideThrow(name, folderPath);
    }
    base = parts.takeLast();
    Fd folder(::fcntl(top.get(), F_DUPFD_CLOEXEC, 0));
    QString reached;
    for (const QByteArray& part : parts) {
        reached += (reached.isEmpty() ? QString() : QStringLiteral("/")) + QFile::decodeName(part);
        int next = ::openat(folder.get(), part.constData(), kFolderFlags);
        if (next < 0 && errno == ENOENT && make && (::mkdirat(folder.get(), part.constData(), 0755) == 0 || errno == EEXIST))
            next = ::openat(folder.get(), part.constData(), kFolderFlags);
        if (next < 0 && errno == ENOENT)
            return Fd();
        if (next < 0)
            failThrow(reached, "folder", errno);
        folder = Fd(next);
    }
    return folder;
}

ConfinedFolder::Kind ConfinedFolder::kindThrow(const QString& name, struct stat* info) const
{
    QByteArray base;
    const Fd dir = parentThrow(name, false, base);
    struct stat own;
    struct stat& status = info ? *info : own;
    if (!dir.ok() || ::fstatat(dir.get(), base.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (dir.ok() && errno != ENOENT)
            failThrow(name, "file", errno);
        return Missing;
    }
    return S_ISREG(status.st_mode) ? File : S_ISDIR(status.st_mode) ? Folder : Other;
}

RegularFile ConfinedFolder::openFileThrow(const QString& name) const
{
    QByteArray base;
    const Fd dir = parentThrow(name, false, base);
    // An empty name finds nothing: a folder missing on the way reads as a missing file.
    RegularFile file(dir.ok() ? dir.get() : top.get(), dir.ok() ? base : QByteArray());
    if (!file.ok() && !file.missing())
        file.requireThrow(pathOf(name));
    return file;
}

Fd ConfinedFolder::createFileThrow(const QString& name, mode_t mode) const
{
    QByteArray base;
    const Fd dir = parentThrow(name, true, base);
    if (!dir.ok())
        failThrow(name, "file", ENOENT);
    if (::unlinkat(dir.get(), base.constData(), 0) != 0 && errno != ENOENT)
        failThrow(name, "file", errno == EISDIR ? ENOTDIR : errno);
    Fd file(::openat(dir.get(), base.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.ok())
        failThrow(name, "file", errno);
    return file;
}

void ConfinedFolder::replaceFileThrow(const QString& name, const QByteArray& bytes, const QByteArray& asideName) const
{
    QByteArray base;
    const Fd dir = parentThrow(name, true, base);
    const QByteArray aside = asideName.isEmpty() ? g_newTemporaryName() : asideName;
    const Fd file(dir.ok() ? ::openat(dir.get(), aside.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)
                           : -1);
    qint64 done = 0;
    for (ssize_t n = 0; file.ok() && done < bytes.size() && n >= 0; done += n)
        n = ::write(file.get(), bytes.constData() + done, size_t(bytes.size() - done));
    if (file.ok() && done == bytes.size() && ::fsync(file.get()) == 0
        && ::renameat(dir.get(), aside.constData(), dir.get(), base.constData()) == 0)
        return;
    const int error = dir.ok() ? errno : ENOENT;
    if (file.ok())
        ::unlinkat(dir.get(), aside.constData(), 0);
    throw std::runtime_error(QStringLiteral("can not write %1. %2").arg(pathOf(name), g_errnoText(error)).toUtf8().toStdString());
}

void ConfinedFolder::renameThrow(const QString& from, const QString& to) const
{
    QByteArray fromBase;
    QByteArray toBase;
    const Fd fromDir = parentThrow(from, false, fromBase);
    const Fd toDir = parentThrow(to, false, toBase);
    if (!fromDir.ok() || !toDir.ok())
        failThrow(fromDir.ok() ? to : from, "file", ENOENT);
    struct stat info;
    if (::fstatat(fromDir.get(), fromBase.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        failThrow(from, "file", errno);
    if (!S_ISREG(info.st_mode))
        failThrow(from, "file", ELOOP);
    if (::renameat(fromDir.get(), fromBase.constData(), toDir.get(), toBase.constData()) != 0)
        failThrow(to, "file", errno == EISDIR ? ENOTDIR : errno);
}

bool ConfinedFolder::removeThrow(const QString& name) const
{
    QByteArray base;
    const Fd dir = parentThrow(name, false, base);
    if (!dir.ok() || ::unlinkat(dir.get(), base.constData(), 0) == 0)
        return dir.ok();
    if (errno != ENOENT)
        failThrow(name, "file", errno == EISDIR ? ENOTDIR : errno);
    return false;
}

void ConfinedFolder::sync() const
{
    if (top.ok())
        ::fsync(top.get());
}
