#include "device/backup2/Backup2ToolHook.h"

#include "core/files/DataFolder.h"

#include <QFileInfo>

namespace {

const QDir::Filters listing = QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot;

void makeParent(const QString& path)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (!QFileInfo(parent).isDir())
        QDir().mkpath(parent);
}

// Removes whatever is at `path` when it is a link or a file.
void removeNonFolder(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        QFile::remove(path);
}

}  // namespace

Backup2ToolHook::~Backup2ToolHook() = default;

void Backup2ToolHook::beginThrow(QDir root, QString udid) {}

bool Backup2ToolHook::onHandleMsgContinue(QDir root, QString udid, PlistCFType message, int& code, QString& error)
{
    return true;
}

QList<Backup2ToolHook::DirItem> Backup2ToolHook::dirContents(QDir root, QString path)
{
    QList<DirItem> items;
    const QDir dir(root.absoluteFilePath(path));
    for (const QFileInfo& entry : dir.entryInfoList(listing, QDir::Unsorted))
        items.append({entry.fileName(), entry.isDir() ? 2 : 1, entry.size(), entry.lastModified()});
    return items;
}

void Backup2ToolHook::recvFileBegin(QDir root, QString udid, QString backupName, QString deviceName) {}

int Backup2ToolHook::recvFileOpenWrite(QDir root, QString backupName, QFile& file, QString& error)
{
    makeParent(file.fileName());
    removeNonFolder(file.fileName());  // a link there is replaced, not written through
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = file.errorString();
        return file.error();
    }
    return 0;
}

void Backup2ToolHook::recvFileEnd(QDir root, QString backupName, quint64 bytes) {}

int Backup2ToolHook::moveFile(QDir root, QString from, QString to, QString& error)
{
    const QString src = root.absoluteFilePath(from);
    const QString dst = root.absoluteFilePath(to);
    const QFileInfo source(src);
    if (!source.exists() && !source.isSymLink())
        return 0;
    if (QFileInfo(dst).isDir() && !QFileInfo(dst).isSymLink())
        rmdir_recursive(dst);
    else
        QFile::remove(dst);
    makeParent(dst);
    QFile file(src);
    if (!file.rename(dst)) {
        error = file.errorString();
        return file.error();
    }
    return 0;
}

int Backup2ToolHook::removeFile(QDir root, QString path, QString& error)
{
    const QString local = root.absoluteFilePath(path);
    const QFileInfo info(local);
    if (info.isDir() && !info.isSymLink())
        rmdir_recursive(local);
    else if (info.exists() || info.isSymLink())
        QFile::remove(local);
    return 0;
}

int Backup2ToolHook::copyFile(QDir root, QString from, QString to, QString& error)
{
    return copy_recursive(root.absoluteFilePath(from), root.absoluteFilePath(to), error);
}

int Backup2ToolHook::mkdir(QDir root, QString path, QString& error)
{
    const QString local = root.absoluteFilePath(path);
    if (!QFileInfo::exists(local) && !QFileInfo(local).isSymLink())
        QDir().mkpath(local);
    return 0;
}

void rmdir_recursive(const QString& path)
{
    g_delDirCascade(path);
}

int copy_recursive(const QString& src, const QString& dst, QString& error)
{
    const QFileInfo source(src);
    if (source.isSymLink())
        return 0;
    const QFileInfo target(dst);
    if (source.isFile()) {
        if (target.isDir() && !target.isSymLink()) {
            error = "Destination is a folder.";
            return QFile::CopyError;
        }
        removeNonFolder(dst);
        makeParent(dst);
        QFile file(src);
        if (!file.copy(dst)) {
            error = file.errorString();
            return file.error();
        }
        return 0;
    }
    if (!source.isDir())
        return 0;
    if (target.isSymLink())
        QFile::remove(dst);
    else if (target.exists() && !target.isDir()) {
        error = "Destination is a file.";
        return QFile::CopyError;
    }
    if (!QFileInfo(dst).isDir())
        QDir().mkpath(dst);
    for (const QFileInfo& entry : QDir(src).entryInfoList(listing, QDir::Unsorted)) {
        if (const int result = copy_recursive(entry.absoluteFilePath(), QDir(dst).filePath(entry.fileName()), error))
            return result;
    }
    return 0;
}
