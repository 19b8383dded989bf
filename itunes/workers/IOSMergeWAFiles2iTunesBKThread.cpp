#include "itunes/workers/IOSMergeWAFiles2iTunesBKThread.h"

#include "core/files/BackupFolderLock.h"
#include "core/files/ConfinedFolder.h"
#include "core/files/ErrnoText.h"
#include "core/widgets/ProgressForm.h"
#include "core/widgets/ProgressSteps.h"
#include "itunes/StoredFileSwap.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

std::function<void()> g_commitStep = [] {};
std::function<void()> g_lockedStep = [] {};

// An item's place among the staged files when its stored file is not replaced.
constexpr int kStays = -1;    // it stays, and the item is indexed
constexpr int kSkipped = -2;  // no file, or a name given twice: the item is left out

[[noreturn]] void failWith(const QString& text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

// Whether the stored file `path` of `folder` is still the one recorded as read: its
// size, then its digest, read through one descriptor.
bool isAsRead(const ConfinedFolder& folder, const QString& path, const BkCacheDb::FileState& read)
{
    const RegularFile file = folder.openFileThrow(folder.nameOfThrow(path));
    return file.ok() && file.status().st_size == read.size
           && MBDBParser::readFileHash(ConfinedFolder::pathOfOpen(file.handle())) == read.digest;
}

bool isAtOrBelow(const QString& path, const QString& prefix)
{
    if (prefix.isEmpty())
        return true;
    return path.compare(prefix, Qt::CaseInsensitive) == 0
           || path.startsWith(prefix + QLatin1Char('/'), Qt::CaseInsensitive);
}

}  // namespace

void detail::setMergeCommitStepForTest(std::function<void()> step)
{
    g_commitStep = step ? std::move(step) : [] {};
}

void detail::setMergeLockedStepForTest(std::function<void()> step)
{
    g_lockedStep = step ? std::move(step) : [] {};
}

IOSMergeWAFiles2iTunesBKThread::IOSMergeWAFiles2iTunesBKThread(BackupManifest& backup, const QList<_Item>& items,
                                                               ProgressForm& form, QObject* parent)
    : QThread(parent), backup(backup), items(items), form(form)
{
}

void IOSMergeWAFiles2iTunesBKThread::setRemoveItems(const QList<_Item>& list)
{
    removeItems = list;
}

void IOSMergeWAFiles2iTunesBKThread::run()
{
    try {
        merge();
        form.invokeSucceed(QString());
    } catch (int) {
    } catch (const std::exception& e) {
        form.invokeErrorOccurred(QString::fromUtf8(e.what()));
    }
}

void IOSMergeWAFiles2iTunesBKThread::merge()
{
    form.invokeUpdateProgress(tr("Transferring files..."), 0, QString());
    // No other merge of this program changes the folder meanwhile, nor settles this one's
    // files as left over.
    std::optional<BackupFolderLock> own;
    if (!heldLock)
        own.emplace(backup.dir);
    const BackupFolderLock& lock = heldLock ? *heldLock : *own;
    if (!lock.held())
        failWith(lock.refusalText());
    StoredFileSwap::settleThrow(lock, backup.dir, StoredFileSwap::sweptMarkIn(backup.cacheFolder()));
    g_lockedStep();
    StoredFileSwap swap(lock, backup.dir);
    // The index, and each stored file, as the locked folder holds them: whatever the
    // backup's path names meanwhile is not read.
    const ConfinedFolder& folder = swap.confined();
    MBDBParser::MBDBItemMap map = MBDBParser::parse(backup, &folder);

    // Which items replace their stored file, known before anything is written, so that
    // the list names every file the merge stages.
    QList<Staged> staged;
    QList<int> replaced;  // by item: its index in `staged`, kStays, or kSkipped
    QSet<QString> stagedNames;
    for (const _Item& item : items) {
        replaced.append(kSkipped);
        if (item.path.isEmpty() || item.localFile.isEmpty() || !QFileInfo(item.localFile).isFile())
            continue;
        const QString id = MBDBParser::getFileHashName(item.domain, item.path);
        const QString stored = MBDBParser::getBKFilePath(folder, id);
        // A name given twice keeps the first file: one staged copy per stored file.
        if (stagedNames.contains(stored))
            continue;
        // Built from a stored file that another writer has replaced since, or without one
        // that another writer has added to the index since: its work would be lost.
        if ((item.expected.found && !isAsRead(folder, stored, item.expected))
            || (item.expectedAbsent && map.items.contains(id)))
            failWith(tr("The backup %1 changed since it was opened: its %2 is no longer the one this transfer "
                        "was built from. Nothing was written. Open the backup again and repeat the transfer.")
                         .arg(QDir::toNativeSeparators(backup.dir.absolutePath()), item.path));
        if (item.onlyWhereIndexed && !map.items.contains(id))
            continue;
        replaced.last() = kStays;
        // A stored file that the index lacks is replaced like a new one.
        if (item.overwrite || folder.kindThrow(folder.nameOfThrow(stored)) == ConfinedFolder::Missing
            || !map.items.contains(id)) {
            replaced.last() = staged.size();
            staged.append({StoredFileSwap::stagedName(stored), stored});
            stagedNames.insert(stored);
        }
    }
    QStringList stored;
    for (const Staged& s : staged)
        stored << s.stored;
    swap.beginThrow(stored);
    try {
        g_commitStep();
        stage(swap, map, staged, replaced);
        commit(swap, staged, map);
    } catch (...) {
        bool undone = true;
        try {
            swap.undoThrow();
        } catch (const std::exception& e) {
            // The list stays: the next opening of the backup settles it.
            qWarning("IOSMergeWAFiles2iTunesBKThread: %s", e.what());
            undone = false;
        }
        // A failure says what became of what the merge had written; a cancel goes on as it is.
        try {
            throw;
        } catch (const std::exception& e) {
            const QString what = undone ? tr("The backup was left as it was before this change.")
                                        : tr("What this change had written could not be taken back yet: it is "
                                             "settled when the backup is opened next.");
            QString text = QString::fromUtf8(e.what()).trimmed();
            if (!text.endsWith(QLatin1Char('.')))
                text += QLatin1Char('.');
            failWith(text + QLatin1Char(' ') + what);
        }
    }
    try {
        swap.finishThrow();
    } catch (const std::exception& e) {
        // The merge stands; the next opening removes what is left of the old files.
        qWarning("IOSMergeWAFiles2iTunesBKThread: %s", e.what());
    }
}

void IOSMergeWAFiles2iTunesBKThread::stage(const StoredFileSwap& swap, MBDBParser::MBDBItemMap& map,
                                           const QList<Staged>& staged, const QList<int>& replaced)
{
    const ConfinedFolder& folder = swap.confined();
    const bool encrypted = backup.info.IsEncrypted;
    const int total = items.size();
    // The files, and then the backup's index.
    ProgressSteps progress(form, QString(), total + 1);
    for (int n = 1; n <= total; ++n) {
        const _Item& item = items[n - 1];
        if (form.cancelRequested())
            throw -1;
        progress.step(n, tr("File: %1").arg(item.path.mid(item.path.lastIndexOf(QLatin1Char('/')) + 1)));
        if (replaced[n - 1] == kSkipped)
            continue;
        const QString id = MBDBParser::getFileHashName(item.domain, item.path);
        const bool replace = replaced[n - 1] >= 0;
        const QString stored = MBDBParser::getBKFilePath(folder, id);
        // Every file written gets a key of its own, of the class that the item asks for.
        MBDBParser::ProtectionClsKeyInfo key;
        // The file the index describes, held as it was reached in the folder: the staged
        // file, created there, or the stored file left as it is.
        Fd held;
        if (replace) {
            const Staged& s = staged[replaced[n - 1]];
            if (encrypted)
                key = backup.newFileKeyThrow(item.secondKey ? 4 : 3);
            const qint64 size = QFileInfo(item.localFile).size();
            swap.confirmHeldThrow();
            held = folder.createFileThrow(folder.nameOfThrow(s.temp));
            QFile out;
            if (!out.open(held.get(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
                failWith(tr("can not write %1. %2").arg(s.temp, out.errorString()));
            BackupManifest::encryptIntoThrow(item.localFile, out, s.temp, key.key, true,
                                             [&](qint64 read) { progress.bytes(read, size); });
            if (!out.flush() || ::fsync(held.get()) != 0)
                failWith(tr("can not write %1. %2").arg(s.temp, g_errnoText()));
        } else {
            const RegularFile kept = folder.openFileThrow(folder.nameOfThrow(stored));
            kept.requireThrow(stored);
            held = Fd(::fcntl(kept.handle(), F_DUPFD_CLOEXEC, 0));
        }
        struct stat info;
        if (::fstat(held.get(), &info) != 0)
            failWith(tr("can not read %1. %2").arg(stored, g_errnoText()));
        // The index reads what it records of the file (its time, its digest) through the
        // descriptor, never through a name that may lead elsewhere meanwhile.
        const QString indexed = ConfinedFolder::pathOfOpen(held.get());
        qDebug("IOSMergeWAFiles2iTunesBKThread: %s ==> (%s) %s", qPrintable(stored), qPrintable(item.domain),
               qPrintable(item.path));

        // A stored file left as it is keeps its own key and size: another item's key
        // string would make it undecryptable.
        const MBDBParser::_MBDBItem before = replace ? MBDBParser::_MBDBItem() : map.items.value(id);
        QString error;
        if (!MBDBParser::appendFile(map, item.secondKey, indexed, item.domain, item.path,
                                    replace ? QFileInfo(item.localFile).size() : qint64(info.st_size), encrypted ? &key : nullptr,
                                    encrypted ? &key : nullptr, &error))
            failWith(error);
        MBDBParser::_MBDBItem& after = map.items[id];
        if (!replace) {
            after.encryptionKey = before.encryptionKey;
            after.size = before.size;
            after.protectionClass = before.protectionClass;
        } else if (encrypted) {
            after.protectionClass = key.protectionClass;
        }
    }
    markRemovals(map);
    if (form.cancelRequested())
        throw -1;
    progress.step(total + 1);
}

void IOSMergeWAFiles2iTunesBKThread::markRemovals(MBDBParser::MBDBItemMap& map) const
{
    if (removeItems.isEmpty())
        return;
    for (auto it = map.items.begin(); it != map.items.end(); ++it) {
        for (const _Item& remove : removeItems) {
            if (it->domain.toString().compare(remove.domain, Qt::CaseInsensitive) == 0
                && isAtOrBelow(it->path.toString(), remove.path)) {
                it->removed = true;
                qDebug("IOSMergeWAFiles2iTunesBKThread, remove, bk:%s, path:%s", qPrintable(it.key()),
                       qPrintable(it->path.toString()));
                break;
            }
        }
    }
}

void IOSMergeWAFiles2iTunesBKThread::commit(StoredFileSwap& swap, const QList<Staged>& staged,
                                            MBDBParser::MBDBItemMap& map)
{
    // Move the staged files into place, keeping each old one until the index is written,
    // so that a failure, or the next opening after a stop, can put everything back.
    g_commitStep();
    const ConfinedFolder& folder = swap.confined();
    for (const Staged& s : staged) {
        const QString stored = folder.nameOfThrow(s.stored);
        swap.confirmHeldThrow();
        if (folder.kindThrow(stored) != ConfinedFolder::Missing)
            folder.renameThrow(stored, StoredFileSwap::keptName(stored));
        g_commitStep();
        swap.confirmHeldThrow();
        folder.renameThrow(folder.nameOfThrow(s.temp), stored);
    }
    swap.confirmHeldThrow();
    MBDBParser::save2File(map.items.values(), backup, [&](const QString& copy, const QString& index) {
        swap.recordIndexThrow(copy, index);
        g_commitStep();
        // No log of the old index may lie beside the new one: SQLite would play it over it.
        swap.setLogsAsideThrow();
        g_commitStep();
        // The rename of the new index over the old one follows.
        swap.confirmHeldThrow();
    }, &folder);
    g_commitStep();
}
