#include "itunes/StoredFileSwap.h"

#include "core/files/BackupFolderLock.h"
#include "core/files/DataFolder.h"
#include "core/files/ErrnoText.h"
#include "core/files/Fd.h"
#include "core/files/FileSha256.h"
#include "core/files/TemporaryName.h"
#include "core/files/TreeRemoval.h"
#include "stores/ReadOnlySource.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Each change's list has a name of its own, ".parvellix-swap-<6 letters or digits>";
// earlier versions named every list ".parvellix-swap".
const char kList[] = ".parvellix-swap";
const char kStagedSuffix[] = ".parvellix-new";
const char kKeptSuffix[] = ".parvellix-old";
// Room in the list for the stored files a merge adds, beyond the backup's own: some
// 90,000 lines. Each stored file the backup has takes more bytes in its index than its
// line in the list.
constexpr qint64 kListAllowance = 4 << 20;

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

// Whether the temporary `name` is one that only a change under the folder's lock writes
// (a new index written aside, with its logs, or the list written aside): whoever holds
// the lock finds it left by a run that is gone. Other temporaries in a backup folder (a
// file of a phone's backup being received, a transfer's copy of the index) are written
// without it.
bool isLockedChangeName(const QByteArray& name)
{
    static const QRegularExpression form(QStringLiteral(
        "^\\.(Manifest-[A-Za-z0-9]{6}\\.(db|mbdb)(-journal|-wal|-shm|\\.[A-Za-z0-9]{6})?|parvellix-swap\\.[A-Za-z0-9]{6})$"));
    return form.match(QString::fromLatin1(name)).hasMatch();
}

// Whether `name` is a change's list, of this version or an earlier one.
bool isListName(const QByteArray& name)
{
    static const QRegularExpression form(QStringLiteral("^\\.parvellix-swap(-[A-Za-z0-9]{6})?$"));
    return form.match(QString::fromLatin1(name)).hasMatch();
}

// kList, `separator` and 6 letters or digits drawn at random: a change's list ('-'), or
// the copy of a list written aside of it ('.').
QByteArray listName(char separator)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name = QByteArray(kList) + separator;
    for (int i = 0; i < 6; ++i)
        name += letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)];
    return name;
}

// Removes `name` when it is a file; a link or anything else there is not the program's.
void removeFileThrow(const ConfinedFolder& folder, const QString& name)
{
    if (folder.kindThrow(name) == ConfinedFolder::File)
        folder.removeThrow(name);
}

// "<mark> <name> <size> <SHA-256 hex>" of the file `file`; empty when it cannot be read.
QByteArray indexLine(const ConfinedFolder& folder, const QString& file, const QString& name, const char* mark = "= ")
{
    const RegularFile opened = folder.openFileThrow(file);
    QFile read;
    if (!opened.ok() || !read.open(opened.handle(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return QByteArray();
    const QByteArray stamp = g_fileSizeSha256(read);
    return stamp.isEmpty() ? QByteArray() : mark + name.toUtf8() + ' ' + stamp;
}

// Whether the index file that `line` records ("= ") is the one in `folder` now.
bool isIndexNow(const ConfinedFolder& folder, const QByteArray& line)
{
    const QList<QByteArray> recorded = line.split(' ');
    if (recorded.size() != 4 || !indexNames().contains(QString::fromLatin1(recorded[1])))
        return false;
    const QString name = QString::fromLatin1(recorded[1]);
    return folder.kindThrow(name) == ConfinedFolder::File && indexLine(folder, name, name) == line;
}

// The index as its readers see it: the lines ("< ") of the index file and of each log
// beside it. With `keptLogs`, a log moved aside counts as in place.
QList<QByteArray> indexView(const ConfinedFolder& folder, bool keptLogs)
{
    QList<QByteArray> lines;
    for (const QString& name : indexNames()) {
        if (folder.kindThrow(name) != ConfinedFolder::File)
            continue;
        lines << indexLine(folder, name, name, "< ");
        for (const QString& suffix : logSuffixes()) {
            QString log = name + suffix;
            if (keptLogs && folder.kindThrow(log) != ConfinedFolder::File)
                log = StoredFileSwap::keptName(log);
            if (folder.kindThrow(log) == ConfinedFolder::File)
                lines << indexLine(folder, log, name + suffix, "< ");
        }
        break;
    }
    return lines;
}

// A staged file, the copy it was written in aside of its name (".parvellix-new.<6>"), or
// an old file, as earlier versions, which listed them only once all were staged, may have
// left them beside any stored file.
const QRegularExpression& earlierLeftoverForm()
{
    static const QRegularExpression form(QStringLiteral("^(.+)\\.parvellix-(new(\\.[A-Za-z0-9]{6})?|old)$"));
    return form;
}

// The names in the open folder `fd`, but "." and "..".
QList<QByteArray> namesIn(int fd)
{
    DIR* stream = fd >= 0 ? ::fdopendir(::fcntl(fd, F_DUPFD_CLOEXEC, 0)) : nullptr;
    if (!stream)
        failWith(QStringLiteral("can not read a folder of the backup. %1").arg(g_errnoText()));
    // The copy shares its place in the folder with `fd`: it starts again from the top.
    ::rewinddir(stream);
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(stream)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(stream);
    return names;
}

}  // namespace

StoredFileSwap::StoredFileSwap(const BackupFolderLock& lock, const QDir& backupFolder)
    : lock(&lock), folder(backupFolder.absolutePath(), lock.folderFd()), listFile(QString::fromLatin1(listName('-')))
{
}

void StoredFileSwap::confirmHeldThrow() const
{
    if (lock)
        lock->confirmThrow();
}

StoredFileSwap::StoredFileSwap(const ConfinedFolder& looked)
    : folder(looked.path(), looked.fd())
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

qint64 StoredFileSwap::listBoundThrow() const
{
    struct stat info;
    for (const QString& name : indexNames()) {
        if (folder.kindThrow(name, &info) == ConfinedFolder::File)
            return kListAllowance + info.st_size;
    }
    return kListAllowance;
}

void StoredFileSwap::writeListThrow() const
{
    QByteArray list;
    for (const ChangeLine& entry : changes)
        list += entry.text();
    for (const QByteArray& line : before)
        list += line + '\n';
    if (!index.isEmpty())
        list += index + '\n';
    if (list.size() > listBoundThrow())
        failWith(QStringLiteral("The change to %1 takes more files than one change may: change fewer at a time.")
                     .arg(QDir::toNativeSeparators(folder.path())));
    confirmHeldThrow();
    folder.replaceFileThrow(listFile, list, listName('.'));
}

void StoredFileSwap::beginThrow(const QStringList& storedFiles)
{
    changes.clear();
    index.clear();
    before = indexView(folder, false);
    for (const QString& stored : storedFiles) {
        const QString name = folder.nameOfThrow(stored);
        const ConfinedFolder::Kind kind = folder.kindThrow(name);
        if (kind != ConfinedFolder::File && kind != ConfinedFolder::Missing)
            folder.refuseThrow(name, "file");
        // An old file that no list names lies beside it: which of the two the index
        // means is not known, and replacing it would lose one.
        if (folder.kindThrow(keptName(name)) != ConfinedFolder::Missing)
            failWith(QStringLiteral("%1 can not be replaced: an older copy of it, %2, lies beside it, left by a change "
                                    "that was not finished, and which of the two the backup's index means is not "
                                    "known. Move one of them out of the backup folder and try again.")
                         .arg(folder.pathOf(name), folder.pathOf(keptName(name))));
        changes.append({kind == ConfinedFolder::File, name});
    }
    writeListThrow();
}

void StoredFileSwap::recordIndexThrow(const QString& copy, const QString& indexFile)
{
    const QString name = folder.nameOfThrow(indexFile);
    index = indexLine(folder, folder.nameOfThrow(copy), name);
    if (index.isEmpty())
        failWith(QStringLiteral("can not read %1").arg(copy));
    // The logs beside the index are listed now, before they are moved aside.
    for (const QString& suffix : logSuffixes()) {
        const QString log = name + suffix;
        if (folder.kindThrow(log) == ConfinedFolder::File && folder.kindThrow(keptName(log)) == ConfinedFolder::Missing)
            changes.append({true, log});
    }
    writeListThrow();
}

void StoredFileSwap::setLogsAsideThrow()
{
    confirmHeldThrow();
    for (const ChangeLine& entry : changes) {
        if (isChangeableName(entry.name) && entry.name.startsWith(QLatin1String("Manifest")))
            folder.renameThrow(entry.name, keptName(entry.name));
    }
    folder.sync();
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
    // A change stopped by its lock check still settles what it did itself, where no other
    // copy can have changed the folder meanwhile.
    try {
        confirmHeldThrow();
    } catch (const std::exception&) {
        if (!lock->othersKeptOut())
            throw;
    }
    for (const ChangeLine& entry : changes) {
        const QString& stored = entry.name;
        const QString kept = keptName(stored);
        try {
            removeFileThrow(folder, stagedName(stored));
            if (way != Back)
                removeFileThrow(folder, kept);
            else if (folder.kindThrow(kept) == ConfinedFolder::File)
                folder.renameThrow(kept, stored);
            else if (!entry.had)
                removeFileThrow(folder, stored);
        } catch (const std::exception& e) {
            failWith(QStringLiteral("can not settle the change to %1 left unfinished: %2 can not be %3. %4")
                         .arg(QDir::toNativeSeparators(folder.path()), folder.pathOf(stored),
                              way != Back ? QStringLiteral("kept") : QStringLiteral("put back"), QString::fromUtf8(e.what())));
        }
    }
    folder.removeThrow(listFile);
    changes.clear();
}

void StoredFileSwap::sweep() const
{
    // Only the folder's own entries: the program writes its temporaries nowhere else in it.
    // A leftover that stays is no reason to refuse the backup: it is only space.
    QList<QByteArray> names;
    try {
        names = namesIn(folder.fd());
    } catch (const std::exception& e) {
        qWarning("StoredFileSwap: %s", e.what());
    }
    for (const QByteArray& name : names) {
        if (isListName(name) || !g_isTemporaryName(name))
            continue;
        // This run holds the lock: a file that only a change under it writes is a dead
        // run's. Any other stays while a live run holds it, and where no file system lock
        // tells (no flock), always. A folder under such a name is not the program's.
        int error = 0;
        struct stat info;
        if (!isLockedChangeName(name))
            error = g_removeTemporaryAt(folder.fd(), name);
        else if (::fstatat(folder.fd(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode)
                 && ::unlinkat(folder.fd(), name.constData(), 0) != 0 && errno != ENOENT)
            error = errno;
        if (error != 0)
            qWarning("StoredFileSwap: %s stays: %s", qPrintable(folder.pathOf(QFile::decodeName(name))),
                     error == EWOULDBLOCK ? "a run may still use it" : qPrintable(g_errnoText(error)));
    }
}

QStringList StoredFileSwap::earlierLeftoversThrow() const
{
    // Stored files lie in the folder, or in its subfolders named by their ids' first two
    // digits; none is gone into through a link.
    static const QRegularExpression subfolder(QStringLiteral("^[0-9a-f]{2}$"));
    QStringList names;
    for (const QByteArray& top : namesIn(folder.fd())) {
        const QString name = QFile::decodeName(top);
        names << name;
        if (!subfolder.match(name).hasMatch() || folder.kindThrow(name) != ConfinedFolder::Folder)
            continue;
        const Fd sub(::openat(folder.fd(), top.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        for (const QByteArray& inner : namesIn(sub.get()))
            names << name + QLatin1Char('/') + QFile::decodeName(inner);
    }
    QStringList left;
    for (const QString& name : names) {
        const QRegularExpressionMatch match = earlierLeftoverForm().match(name);
        const QString stored = match.captured(1);
        if (match.hasMatch() && isChangeableName(stored) && !stored.endsWith(QLatin1String("-journal"))
            && !stored.endsWith(QLatin1String("-wal")))
            left << name;
    }
    return left;
}

void StoredFileSwap::sweepEarlierThrow(const QStringList& left) const
{
    for (const QString& name : left) {
        const QRegularExpressionMatch match = earlierLeftoverForm().match(name);
        const QString stored = match.captured(1);
        try {
            // A staged file was never in place; an old one goes back only where nothing is.
            if (folder.kindThrow(name) != ConfinedFolder::File)
                continue;
            if (match.captured(2) != QLatin1String("old"))
                folder.removeThrow(name);
            else if (folder.kindThrow(stored) == ConfinedFolder::Missing)
                folder.renameThrow(name, stored);
        } catch (const std::exception& e) {
            failWith(QStringLiteral("can not remove or put back %1. %2").arg(folder.pathOf(name), QString::fromUtf8(e.what())));
        }
    }
}

void StoredFileSwap::settleThrow(const BackupFolderLock& lock, const QDir& backupFolder, const QString& sweptMark)
{
    StoredFileSwap swap(lock, backupFolder);
    if (!swap.folder.ok())
        failWith(QStringLiteral("can not open the backup folder %1.").arg(QDir::toNativeSeparators(backupFolder.absolutePath())));
    for (const QByteArray& name : namesIn(swap.folder.fd())) {
        if (isListName(name))
            swap.settleLeftThrow(QString::fromLatin1(name));
    }
    swap.confirmHeldThrow();
    swap.sweep();
    if (!sweptMark.isEmpty() && !QFileInfo::exists(sweptMark)) {
        swap.sweepEarlierThrow(swap.earlierLeftoversThrow());
        writeMark(sweptMark);
    }
}

void StoredFileSwap::settleLeftThrow(const QString& name)
{
    listFile = name;
    changes.clear();
    index.clear();
    before.clear();
    // Taken only as a regular file, and only as long as a list of the program's can be:
    // a link, a pipe or a device under its name, or a longer file, is refused at once.
    const RegularFile list = folder.openFileThrow(name);
    if (!list.ok())
        return;
    const QByteArray bytes = list.readAllThrow(listBoundThrow(), folder.pathOf(name));
    for (const QByteArray& line : bytes.split('\n')) {
        ChangeLine entry;
        if (line.startsWith("= "))
            index = line;
        else if (line.startsWith("< "))
            before << line;
        // The list is written whole: a line naming anything but a stored file or a log
        // of the index is not the program's, and is not followed.
        else if (ChangeLine::read(line, entry) && isChangeableName(entry.name))
            changes.append(entry);
    }
    Way way = Drop;
    if (isIndexNow(folder, index))
        way = Forward;
    else if (before.isEmpty() || indexView(folder, true) == before)
        way = Back;
    settleListThrow(way);
}

void StoredFileSwap::settleOnOpenThrow(const QDir& backupFolder, const QString& sweptMark)
{
    // Reading a backup writes nothing into it: the lock, and its file, are taken only
    // when a stopped change left something to settle. Where the lock cannot be had (a
    // change running, a folder that is read-only), the backup is read as it is.
    {
        const ConfinedFolder look(backupFolder.absolutePath());
        if (!look.ok())
            return;
        bool left = false;
        for (const QByteArray& name : namesIn(look.fd()))
            left = left || isListName(name) || g_isTemporaryName(name);
        if (!left && !sweptMark.isEmpty() && !QFileInfo::exists(sweptMark)) {
            StoredFileSwap swap(look);
            left = !swap.earlierLeftoversThrow().isEmpty();
            if (!left)
                writeMark(sweptMark);
        }
        if (!left)
            return;
    }
    const BackupFolderLock lock(backupFolder);
    if (lock.held())
        settleThrow(lock, backupFolder, sweptMark);
}

void StoredFileSwap::writeMark(const QString& sweptMark)
{
    QFile mark(sweptMark);
    if (!g_mkPrivatePath(QFileInfo(sweptMark).path()) || !mark.open(QIODevice::WriteOnly))
        qWarning("StoredFileSwap: can not write %s", qPrintable(sweptMark));
    g_makeFilePrivate(sweptMark);
}

QString StoredFileSwap::sweptMarkIn(const QString& cacheFolder)
{
    // Renamed once the sweep took the copies of staged files too, so that it runs again.
    return QDir(cacheFolder).absoluteFilePath(QStringLiteral("earlier-merge-files-swept-2"));
}
