#include "itunes/BackupUndo.h"

#include "core/files/ConfinedFolder.h"
#include "core/files/DataFolder.h"
#include "core/files/ErrnoText.h"
#include "core/files/Fd.h"
#include "core/files/HeldFolderRemoval.h"
#include "core/files/RegularFile.h"
#include "itunes/ChangeList.h"
#include "itunes/MBDBParser.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtDebug>

#include <cerrno>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The list of what was kept; its presence means a change is undecided.
const char kList[] = "kept";
// Present once only deleting the folder settles the change: it may have left the folder
// (empty), or putting it back failed (kPutBackFailed).
const char kDiscardOnly[] = "discard-only";
const char kPutBackFailed[] = "put back failed";
// The folders that were not there when the change was kept, each above those in it.
const char kMade[] = "made";
// More than any of those files holds: a line a file of the change.
constexpr qint64 kKeptFileLimit = qint64(16) << 20;

// The index in either layout, with the files SQLite may leave beside it.
const QStringList& indexNames()
{
    static const QStringList names{QStringLiteral("Manifest.db"), QStringLiteral("Manifest.db-journal"),
                                   QStringLiteral("Manifest.db-wal"), QStringLiteral("Manifest.db-shm"),
                                   QStringLiteral("Manifest.mbdb")};
    return names;
}

const int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Keeps the file `name` of `folder` as `copy` in the open folder `kept`: a second name for
// it where the file system has hard links (and `mayLink`), else a copy of its bytes.
// False when neither can be made.
bool keepCopy(const ConfinedFolder& folder, const QString& name, int kept, const QByteArray& copy, bool mayLink)
{
    QByteArray base;
    const Fd dir = folder.parentThrow(name, false, base);
    if (mayLink && dir.ok() && ::linkat(dir.get(), base.constData(), kept, copy.constData(), 0) == 0)
        return true;
    const RegularFile from = folder.openFileThrow(name);
    const Fd to(::openat(kept, copy.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!from.ok() || !to.ok())
        return false;
    from.copyToThrow(to.get(), std::numeric_limits<qint64>::max(), folder.pathOf(name));
    return true;
}

}  // namespace

BackupUndo::BackupUndo(const QDir& backupFolder, const BackupFolderLock* held)
    : folder(backupFolder.absolutePath()), undo(backupFolder.absolutePath() + QStringLiteral(".undo")), given(held)
{
}

const BackupFolderLock* BackupUndo::lock() const
{
    if (given)
        return given->held() ? given : nullptr;
    return own && own->held() ? own.get() : nullptr;
}

bool BackupUndo::hold()
{
    if (lock())
        return true;
    if (!given)
        own = std::make_unique<BackupFolderLock>(folder);
    if (lock())
        return true;
    failure = given ? given->refusalText() : own->refusalText();
    return false;
}

bool BackupUndo::mayPutBack()
{
    const BackupFolderLock* held = lock();
    try {
        if (held)
            held->confirmThrow();
        return true;
    } catch (const std::exception& e) {
        // What the change did is still its own where no other copy can have taken the
        // folder since.
        if (held->othersKeptOut())
            return true;
        failure = QString::fromUtf8(e.what());
        return false;
    }
}

void BackupUndo::letGo()
{
    own.reset();
}

bool BackupUndo::pending() const
{
    return undo.exists(QLatin1String(kList));
}

void BackupUndo::keepThrow(const QStringList& fileIds, const QStringList& temporaryNames)
{
    // Held from here until the change is settled.
    if (!hold())
        throw std::runtime_error(failure.toUtf8().toStdString());
    lock()->confirmThrow();
    // Whatever an earlier run left is settled before anything new is kept.
    if (undo.exists()) {
        const QString unsettled = settleHeld();
        if (!unsettled.isEmpty())
            throw std::runtime_error(unsettled.toUtf8().toStdString());
    }
    const ConfinedFolder top(folder.absolutePath());
    if (!top.ok())
        throw std::runtime_error(QStringLiteral("%1 is gone").arg(folder.path()).toUtf8().toStdString());
    QStringList names = indexNames();
    for (const QString& id : fileIds)
        names << folder.relativeFilePath(MBDBParser::getBKFilePath(folder, id, false));
    names.removeDuplicates();

    const auto fail = [this](const QString& text) {
        removeKept();
        throw std::runtime_error(text.toUtf8().toStdString());
    };
    if (!g_mkPrivatePath(undo.path()))
        fail(QStringLiteral("cannot create %1").arg(undo.path()));
    const Fd kept(::open(QFile::encodeName(undo.absolutePath()).constData(), kFolderFlags));
    // A line's number names the copy kept for it.
    QByteArray list;
    int line = 0;
    QString failed;
    QStringList made;
    // The folders on the way to a file the change adds that it will make.
    const auto noteMadeFolders = [&top, &made](const QString& name) {
        const QStringList parts = name.split(QLatin1Char('/'));
        for (int n = 1; n < parts.size(); ++n) {
            const QString folderName = parts.mid(0, n).join(QLatin1Char('/'));
            if (!made.contains(folderName) && top.kindThrow(folderName) == ConfinedFolder::Missing)
                made << folderName;
        }
    };
    try {
        for (const QString& name : names) {
            // Each reached in the folder without following a link: a file that is a link,
            // or lies in a linked folder, is refused, and nothing outside is kept.
            const ConfinedFolder::Kind kind = top.kindThrow(name);
            if (kind != ConfinedFolder::File && kind != ConfinedFolder::Missing)
                top.refuseThrow(name, "file");
            const bool had = kind == ConfinedFolder::File;
            if (!had)
                noteMadeFolders(name);
            // The index is rewritten in place: only a copy keeps it.
            if (had && !keepCopy(top, name, kept.get(), QByteArray::number(line), !indexNames().contains(name)))
                throw std::runtime_error(QStringLiteral("cannot keep a copy of %1 in %2. %3")
                                             .arg(top.pathOf(name), undo.path(), g_errnoText())
                                             .toUtf8()
                                             .toStdString());
            list += ChangeLine{had, name}.text();
            ++line;
        }
        for (const QString& name : temporaryNames) {
            noteMadeFolders(name);
            list += ChangeLine{false, name}.text();
        }
    } catch (const std::exception& e) {
        failed = QString::fromUtf8(e.what());
    }
    if (!failed.isEmpty())
        fail(failed);
    QByteArray folders;
    for (const QString& name : made)
        folders += ChangeLine{false, name}.text();
    // The list last: until it is there, nothing is undecided.
    for (const auto& [name, bytes] : {std::make_pair(kMade, folders), std::make_pair(kList, list)}) {
        QSaveFile file(undo.absoluteFilePath(QLatin1String(name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            fail(QStringLiteral("cannot write %1. %2").arg(file.fileName(), file.errorString()));
    }
}

bool BackupUndo::markDiscardOnly()
{
    return writeDiscardMark(false);
}

bool BackupUndo::writeDiscardMark(bool putBackFailed)
{
    QFile mark(undo.absoluteFilePath(QLatin1String(kDiscardOnly)));
    const QByteArray why = putBackFailed ? QByteArray(kPutBackFailed) : QByteArray();
    if (mark.open(QIODevice::WriteOnly) && mark.write(why) == why.size())
        return true;
    failure = QStringLiteral("%1 cannot be written (%2).").arg(mark.fileName(), mark.errorString());
    qWarning() << "BackupUndo:" << failure;
    return false;
}

void BackupUndo::drop()
{
    // One held by another run is that run's to settle.
    if (hold() || !folder.exists())
        removeKept();
    letGo();
}

QByteArray BackupUndo::readKeptThrow(const char* name, bool required) const
{
    const QString path = undo.absoluteFilePath(QLatin1String(name));
    const RegularFile file(path);
    return file.missing() && !required ? QByteArray() : file.readAllThrow(kKeptFileLimit, path);
}

QList<ChangeLine> BackupUndo::readEntries() const
{
    QList<ChangeLine> entries;
    for (const QByteArray& line : readKeptThrow(kList, true).split('\n')) {
        ChangeLine entry;
        // A list that names anything outside the folder is not ours to follow.
        if (!line.isEmpty() && !ChangeLine::read(line, entry))
            throw std::runtime_error("unreadable list of kept files");
        if (!line.isEmpty())
            entries.append(entry);
    }
    return entries;
}

bool BackupUndo::putBack()
{
    const bool settled = (hold() || !folder.exists()) && putBackHeld();
    letGo();
    return settled;
}

bool BackupUndo::discard()
{
    const bool settled = (hold() || !folder.exists()) && discardHeld();
    letGo();
    return settled;
}

bool BackupUndo::putBackHeld()
{
    if (!pending() || !folder.exists())
        return removeKept();
    failure.clear();
    if (!mayPutBack())
        return false;
    try {
        const QList<ChangeLine> entries = readEntries();
        // Every removal and rename goes through the open folders, the one the lock holds
        // first, never through a link that a folder of the backup may have become meanwhile.
        const BackupFolderLock* held = lock();
        const ConfinedFolder top = held ? ConfinedFolder(folder.absolutePath(), held->folderFd())
                                        : ConfinedFolder(folder.absolutePath());
        const Fd kept(::open(QFile::encodeName(undo.absolutePath()).constData(), kFolderFlags));
        if (!top.ok() || !kept.ok())
            failure = g_errnoText();
        for (int n = 0; failure.isEmpty() && n < entries.size(); ++n) {
            const QByteArray copy = QByteArray::number(n);
            QByteArray base;
            // A kept copy that is gone was put back by a put-back that was cut short.
            if (entries[n].had && ::faccessat(kept.get(), copy.constData(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
                const Fd dir = top.parentThrow(entries[n].name, true, base);
                if (::renameat(kept.get(), copy.constData(), dir.get(), base.constData()) != 0)
                    failure = top.pathOf(entries[n].name) + QStringLiteral(": ") + g_errnoText();
            } else if (!entries[n].had) {
                const Fd dir = top.parentThrow(entries[n].name, false, base);
                if (dir.ok() && ::unlinkat(dir.get(), base.constData(), 0) != 0 && errno != ENOENT)
                    failure = top.pathOf(entries[n].name) + QStringLiteral(": ") + g_errnoText();
            }
        }
        if (failure.isEmpty())
            removeMadeFolders(top);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure.isEmpty())
        return removeKept();
    qWarning() << "BackupUndo: cannot put back" << folder.path() << failure << "; it is deleted";
    const QString cause = failure;
    // Half put back: from now on only deleting it settles it.
    writeDiscardMark(true);
    discardHeld();
    failure = QStringLiteral("The backup %1 could not be put back as it was (%2)").arg(folder.path(), cause)
              + (failure.isEmpty() ? QStringLiteral("; it was deleted, so that the next one is made whole.")
                                   : QStringLiteral(", nor deleted: %1").arg(failure));
    return false;
}

void BackupUndo::removeMadeFolders(const ConfinedFolder& top) const
{
    try {
        // None made, or kept by an earlier version: empty.
        const QList<QByteArray> lines = readKeptThrow(kMade).split('\n');
        for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
            ChangeLine entry;
            QByteArray base;
            if (!ChangeLine::read(*line, entry))
                continue;
            // Only an empty folder goes, and a link at its name is no folder.
            const Fd dir = top.parentThrow(entry.name, false, base);
            if (dir.ok() && ::unlinkat(dir.get(), base.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT
                && errno != ENOTEMPTY && errno != EEXIST)
                qWarning() << "BackupUndo: the folder" << top.pathOf(entry.name) << "stays:" << g_errnoText();
        }
    } catch (const std::exception& e) {
        qWarning() << "BackupUndo: the folders the change made stay:" << e.what();
    }
}

bool BackupUndo::discardHeld()
{
    QString error;
    // Removed while held, so that no other run starts on it half removed. A folder that
    // is gone (a step of the change removed it) leaves only what was kept to go.
    const BackupFolderLock* held = lock();
    if (held && folder.exists() && !g_removeHeldFolder(*held, folder, false, &error))
        failure = QStringLiteral("%1 cannot be deleted (%2).").arg(folder.path(), error);
    else if (!held && folder.exists())
        failure = QStringLiteral("%1 cannot be deleted (%2).").arg(folder.path(), failure);
    else if (!removeKept())
        failure = QStringLiteral("%1 cannot be deleted.").arg(undo.path());
    else
        failure.clear();
    if (failure.isEmpty())
        return true;
    // Kept, so that the next attempt tries again.
    qWarning() << "BackupUndo:" << failure;
    return false;
}

QString BackupUndo::error() const
{
    return failure;
}

bool BackupUndo::removeKept()
{
    // The list goes first: without it the rest is nothing undecided.
    QFile::remove(undo.absoluteFilePath(QLatin1String(kList)));
    return !undo.exists() || g_delDirCascade(undo.path());
}

QString BackupUndo::recover(const QDir& backupFolder, Found* found)
{
    return BackupUndo(backupFolder).settle(found);
}

QString BackupUndo::settle(Found* found)
{
    if (found)
        *found = Found::Nothing;
    if (!undo.exists())
        return QString();
    if (!hold() && folder.exists()) {
        // Held by another run: what is kept is that live run's, no leftover.
        const bool busy = own ? own->busy() : given && given->busy();
        letGo();
        return busy ? QString() : failure;
    }
    const QString unsettled = settleHeld(found);
    letGo();
    return unsettled;
}

QString BackupUndo::settleHeld(Found* found)
{
    Found was = Found::Nothing;
    if (!pending()) {
        removeKept();
    } else if (undo.exists(QLatin1String(kDiscardOnly))) {
        // Unless it says otherwise, the change may have left the folder.
        bool notLeft = false;
        try {
            notLeft = readKeptThrow(kDiscardOnly) == kPutBackFailed;
        } catch (const std::exception& e) {
            qWarning() << "BackupUndo:" << e.what();
        }
        was = notLeft ? Found::NotLeft : Found::MayHaveLeft;
        discardHeld();
    } else {
        was = Found::NotLeft;
        putBackHeld();
    }
    const bool settled = !pending();
    if (found)
        *found = settled ? was : Found::Nothing;
    return settled ? QString() : error();
}
