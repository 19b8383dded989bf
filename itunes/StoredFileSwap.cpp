#include "itunes/StoredFileSwap.h"

#include "core/files/DataFolder.h"
#include "core/files/ErrnoText.h"
#include "core/files/Fd.h"
#include "core/files/FileSha256.h"
#include "core/files/RenameOver.h"
#include "core/files/TemporaryName.h"
#include "itunes/BackupFolderLock.h"
#include "stores/ReadOnlySource.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char kList[] = ".parvellix-swap";
const char kStagedSuffix[] = ".parvellix-new";
const char kKeptSuffix[] = ".parvellix-old";

[[noreturn]] void failWith(const QString& text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

const QStringList& indexNames()
{
    static const QStringList names{QStringLiteral("Manifest.db"), QStringLiteral("Manifest.mbdb")};
    return names;
}

// A name the list may change, relative to the folder: a stored file (its id, in its
// subfolder in new folders), or a log beside the index.
bool isChangeableName(const QString& name)
{
    static const QRegularExpression form(QStringLiteral("^(([0-9a-f]{2}/)?[0-9a-f]{40}|Manifest\\.db-(journal|wal))$"));
    return form.match(name).hasMatch();
}

bool removeIfThere(const QString& path)
{
    return !QFileInfo(path).isFile() || QFile::remove(path);
}

// "<mark> <name> <size> <SHA-256 hex>" of the file `path`; empty when it cannot be read.
QByteArray indexLine(const QString& path, const QString& name, const char* mark = "= ")
{
    QFile file(path);
    const QByteArray sha = file.open(QIODevice::ReadOnly) ? g_fileSha256(file) : QByteArray();
    if (sha.isEmpty())
        return QByteArray();
    return mark + name.toUtf8() + ' ' + QByteArray::number(file.size()) + ' ' + sha.toHex();
}

// Whether the index file that `line` records ("= ") is the one in `folder` now.
bool isIndexNow(const QDir& folder, const QByteArray& line)
{
    const QList<QByteArray> recorded = line.split(' ');
    return recorded.size() == 4 && indexNames().contains(QString::fromLatin1(recorded[1]))
           && indexLine(folder.absoluteFilePath(QString::fromLatin1(recorded[1])), QString::fromLatin1(recorded[1]))
                  == line;
}

// The index as its readers see it: the lines ("< ") of the index file and of each log
// beside it. With `keptLogs`, a log moved aside counts as in place.
QList<QByteArray> indexView(const QDir& folder, bool keptLogs)
{
    QList<QByteArray> lines;
    for (const QString& name : indexNames()) {
        const QString path = folder.absoluteFilePath(name);
        if (!QFileInfo(path).isFile())
            continue;
        lines << indexLine(path, name, "< ");
        for (const QString& suffix : logSuffixes()) {
            QString log = path + suffix;
            if (keptLogs && !QFileInfo(log).isFile())
                log = StoredFileSwap::keptName(log);
            if (QFileInfo(log).isFile())
                lines << indexLine(log, name + suffix, "< ");
        }
        break;
    }
    return lines;
}

void syncFolder(const QDir& folder)
{
    const Fd fd(::open(QFile::encodeName(folder.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.ok())
        ::fsync(fd.get());
}

}  // namespace

StoredFileSwap::StoredFileSwap(const QDir& backupFolder) : folder(backupFolder.absolutePath())
{
}

QString StoredFileSwap::stagedName(const QString& stored)
{
    return stored + QLatin1String(kStagedSuffix);
}

QString StoredFileSwap::keptName(const QString& stored)
{
    return stored + QLatin1String(kKeptSuffix);
}

void StoredFileSwap::writeListThrow() const
{
    QByteArray list;
    for (const ChangeLine& entry : entries)
        list += entry.text();
    for (const QByteArray& line : before)
        list += line + '\n';
    if (!index.isEmpty())
        list += index + '\n';
    QSaveFile file(folder.absoluteFilePath(QLatin1String(kList)));
    if (!file.open(QIODevice::WriteOnly) || file.write(list) != list.size() || !file.commit())
        failWith(QStringLiteral("can not write %1. %2").arg(file.fileName(), file.errorString()));
}

void StoredFileSwap::beginThrow(const QStringList& storedFiles)
{
    entries.clear();
    index.clear();
    before = indexView(folder, false);
    for (const QString& stored : storedFiles) {
        // An old file that no list names lies beside it: which of the two the index
        // means is not known, and replacing it would lose one.
        if (QFileInfo::exists(keptName(stored)))
            failWith(QStringLiteral("%1 can not be replaced: an older copy of it, %2, lies beside it, left by a change "
                                    "that was not finished, and which of the two the backup's index means is not "
                                    "known. Move one of them out of the backup folder and try again.")
                         .arg(QDir::toNativeSeparators(stored), QDir::toNativeSeparators(keptName(stored))));
        entries.append({QFileInfo(stored).isFile(), folder.relativeFilePath(stored)});
    }
    writeListThrow();
}

void StoredFileSwap::recordIndexThrow(const QString& copy, const QString& indexFile)
{
    const QString name = QFileInfo(indexFile).fileName();
    index = indexLine(copy, name);
    if (index.isEmpty())
        failWith(QStringLiteral("can not read %1").arg(copy));
    // The logs beside the index are listed now, before they are moved aside.
    for (const QString& suffix : logSuffixes()) {
        const QString log = indexFile + suffix;
        if (QFileInfo(log).isFile() && !QFileInfo::exists(keptName(log)))
            entries.append({true, name + suffix});
    }
    writeListThrow();
}

void StoredFileSwap::setLogsAsideThrow()
{
    for (const ChangeLine& entry : entries) {
        if (isChangeableName(entry.name) && entry.name.startsWith(QLatin1String("Manifest"))) {
            const QString log = folder.absoluteFilePath(entry.name);
            if (!g_renameOver(log, keptName(log)))
                failWith(QStringLiteral("can not move %1 aside. %2").arg(log, g_errnoText()));
        }
    }
    syncFolder(folder);
}

void StoredFileSwap::finishThrow()
{
    settleListThrow(Forward);
}

void StoredFileSwap::undoThrow()
{
    settleListThrow(Back);
}

void StoredFileSwap::settleListThrow(Way way)
{
    for (const ChangeLine& entry : entries) {
        const QString stored = folder.absoluteFilePath(entry.name);
        const QString kept = keptName(stored);
        bool done = removeIfThere(stagedName(stored));
        if (way != Back)
            done &= removeIfThere(kept);
        else if (QFileInfo(kept).isFile())
            done &= g_renameOver(kept, stored);
        else if (!entry.had)
            done &= removeIfThere(stored);
        if (!done)
            failWith(QStringLiteral("can not settle the change to %1 left unfinished: %2 can not be %3.")
                         .arg(folder.path(), stored, way != Back ? QStringLiteral("kept") : QStringLiteral("put back")));
    }
    if (!QFile::remove(folder.absoluteFilePath(QLatin1String(kList))) && folder.exists(QLatin1String(kList)))
        failWith(QStringLiteral("can not remove %1").arg(folder.absoluteFilePath(QLatin1String(kList))));
    entries.clear();
}

void StoredFileSwap::sweepThrow() const
{
    // Only the folder's own entries: the program writes its temporaries nowhere else in it.
    const Fd dir(::open(QFile::encodeName(folder.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* stream = dir.ok() ? ::fdopendir(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0)) : nullptr;
    if (!stream)
        failWith(QStringLiteral("can not read the folder %1. %2").arg(folder.path(), g_errnoText()));
    QList<QByteArray> left;
    while (const dirent* entry = ::readdir(stream)) {
        const QByteArray name(entry->d_name);
        if (name != kList && g_isTemporaryName(name))
            left << name;
    }
    ::closedir(stream);
    for (const QByteArray& name : left) {
        if (::unlinkat(dir.get(), name.constData(), 0) != 0 && errno != ENOENT)
            failWith(QStringLiteral("can not remove %1. %2")
                         .arg(folder.absoluteFilePath(QFile::decodeName(name)), g_errnoText()));
    }
}

void StoredFileSwap::sweepEarlierThrow() const
{
    const QStringList forms{QLatin1String("*") + QLatin1String(kStagedSuffix), QLatin1String("*") + QLatin1String(kKeptSuffix)};
    for (QDirIterator it(folder.path(), forms, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString left = it.next();
        const QString stored = left.chopped(int(qstrlen(kKeptSuffix)));  // both suffixes are as long
        if (!isChangeableName(folder.relativeFilePath(stored)) || stored.endsWith(QLatin1String("-journal"))
            || stored.endsWith(QLatin1String("-wal")))
            continue;
        // A staged file was never in place; an old one goes back only where nothing is.
        const bool done = left.endsWith(QLatin1String(kStagedSuffix)) ? QFile::remove(left)
                                                                       : QFileInfo::exists(stored) || g_renameOver(left, stored);
        if (!done)
            failWith(QStringLiteral("can not remove or put back %1").arg(left));
    }
}

void StoredFileSwap::settleThrow(const QDir& backupFolder, const QString& sweptMark)
{
    StoredFileSwap swap(backupFolder);
    QFile list(swap.folder.absoluteFilePath(QLatin1String(kList)));
    if (list.exists()) {
        if (!list.open(QIODevice::ReadOnly))
            failWith(QStringLiteral("can not read %1. %2").arg(list.fileName(), list.errorString()));
        for (const QByteArray& line : list.readAll().split('\n')) {
            ChangeLine entry;
            if (line.startsWith("= "))
                swap.index = line;
            else if (line.startsWith("< "))
                swap.before << line;
            // The list is written whole: a line naming anything but a stored file or a
            // log of the index is not the program's, and is not followed.
            else if (ChangeLine::read(line, entry) && isChangeableName(entry.name))
                swap.entries.append(entry);
        }
        Way way = Drop;
        if (isIndexNow(swap.folder, swap.index))
            way = Forward;
        else if (swap.before.isEmpty() || indexView(swap.folder, true) == swap.before)
            way = Back;
        swap.settleListThrow(way);
    }
    swap.sweepThrow();
    if (!sweptMark.isEmpty() && !QFileInfo::exists(sweptMark)) {
        swap.sweepEarlierThrow();
        QFile mark(sweptMark);
        if (!g_mkPrivatePath(QFileInfo(sweptMark).path()) || !mark.open(QIODevice::WriteOnly))
            qWarning("StoredFileSwap: can not write %s", qPrintable(sweptMark));
        g_makeFilePrivate(sweptMark);
    }
}

void StoredFileSwap::settleOnOpenThrow(const QDir& backupFolder, const QString& sweptMark)
{
    const BackupFolderLock lock(backupFolder);
    if (lock.held())
        settleThrow(backupFolder, sweptMark);
}

QString StoredFileSwap::sweptMarkIn(const QString& cacheFolder)
{
    return QDir(cacheFolder).absoluteFilePath(QStringLiteral("earlier-merge-files-swept"));
}
