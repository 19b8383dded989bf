// Adding files to an index and writing it back.
#include "itunes/MBDBParser.h"

#include "core/files/ConfinedFolder.h"
#include "core/files/ErrnoText.h"
#include "core/files/RegularFile.h"
#include "core/files/RenameOver.h"
#include "itunes/BackupManifest.h"
#include "itunes/MBDBFile.h"

#include "platform/sqlite/Sqlite3DB.h"
#include "stores/ReadOnlySource.h"

#include <QDateTime>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<int> g_failAfter{-1};
std::atomic<int> g_written{0};

constexpr quint16 kNewFolderMode = 0x41C0;
constexpr quint16 kNewFileMode = 0x81A4;
constexpr quint32 kMobileUser = 501;

MBDBParser::_MBDBItem newItem(MBDBParser::MBDBItemMap& map, const QString& domain, const QString& path,
                              quint16 mode, quint32 time)
{
    MBDBParser::_MBDBItem item;
    item.domain.setVal(domain.toUtf8());
    item.path.setVal(path.toUtf8());
    item.mode = mode;
    item.inode = quint64(quint32(++map.inodeCounter));
    item.userId = kMobileUser;
    item.groupId = kMobileUser;
    item.lastModified = item.lastStatusChange = item.birth = time;
    item.added = true;
    return item;
}

[[noreturn]] void failWith(const QString& text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

// The backup's folder as the index write reaches it: the folder that a merge's lock holds,
// or, without one, the folder at the backup's path, opened once.
ConfinedFolder indexFolderThrow(const BackupManifest& backup, const ConfinedFolder* held)
{
    ConfinedFolder folder = held ? ConfinedFolder(held->path(), held->fd()) : ConfinedFolder(backup.dir.absolutePath());
    if (!folder.ok())
        failWith(QStringLiteral("can not write the index of %1: its folder can not be opened. %2")
                     .arg(QDir::toNativeSeparators(backup.dir.absolutePath()), g_errnoText()));
    return folder;
}

// Whether a log that SQLite plays over the file `name` of `folder` lies beside it; a log
// that is no regular file (a link, a named pipe) is refused in words.
bool hasLogsThrow(const ConfinedFolder& folder, const QString& name)
{
    bool any = false;
    for (const QString& suffix : logSuffixes())
        any = folder.openFileThrow(name + suffix).ok() || any;
    return any;
}

// Renames the whole new copy `work` over the index `name` of `folder`, which holds both,
// keeping the index's permissions: an index that is a link, or no file, is refused.
void replaceIndexThrow(const ConfinedFolder& folder, QTemporaryFile& work, const QString& name,
                       const MBDBParser::IndexReplaceHook& beforeReplace)
{
    const QString index = QDir(folder.path()).filePath(name);
    const QString copy = QFileInfo(work.fileName()).fileName();
    struct stat info;
    const ConfinedFolder::Kind kind = folder.kindThrow(name, &info);
    if (kind == ConfinedFolder::File)
        ::fchmodat(folder.fd(), QFile::encodeName(copy).constData(), info.st_mode & 07777, 0);
    else if (kind != ConfinedFolder::Missing)
        folder.refuseThrow(name, "file");
    if (beforeReplace)
        beforeReplace(QDir(folder.path()).filePath(copy), index);
    // SQLite would play a log of the old index over the new one.
    if (hasLogsThrow(folder, name))
        failWith(QStringLiteral("can not write %1: a log of the old index lies beside it.").arg(index));
    try {
        folder.renameThrow(copy, name);
    } catch (const std::exception& e) {
        failWith(QStringLiteral("can not write %1. %2").arg(index, QString::fromUtf8(e.what())));
    }
    work.setAutoRemove(false);
}

}  // namespace

void detail::failIndexWriteAfterForTest(int records)
{
    g_written = 0;
    g_failAfter = records;
}

void detail::checkIndexWriteHook()
{
    const int limit = g_failAfter;
    if (limit >= 0 && ++g_written > limit)
        throw std::runtime_error("index write failed (test hook)");
}

bool MBDBParser::appendFile(MBDBItemMap& map, bool secondKey, const QString& localFile, const QString& domain,
                            const QString& path, std::optional<long long> size, const ProtectionClsKeyInfo* firstKey,
                            const ProtectionClsKeyInfo* secondKeyInfo, QString* error)
{
    if (domain.isEmpty())
        return true;
    if (!isSafeRelativePath(path)) {
        // Such a path would land outside the domain's folder when the phone restores it.
        if (error)
            *error = QStringLiteral("MBDBParser::appendFile(%1) error. The path is not a plain relative path.").arg(path);
        return false;
    }
    const QFileInfo local(localFile);
    const quint32 time = quint32(local.lastModified().toSecsSinceEpoch());

    QString parent = path;
    for (int i = parent.lastIndexOf(QLatin1Char('/')); i >= 1; i = parent.lastIndexOf(QLatin1Char('/'))) {
        parent = parent.left(i);
        const QString id = getFileHashName(domain, parent);
        const auto it = map.items.constFind(id);
        if (it != map.items.constEnd()) {
            if (it->isFolder())
                break;
            if (error)
                *error = QStringLiteral("MBDBParser::appendFile(%1) error. \"%2\" is not a folder.").arg(path, parent);
            return false;
        }
        map.items.insert(id, newItem(map, domain, parent, kNewFolderMode, time));
    }

    const QString id = getFileHashName(domain, path);
    const long long newSize = size ? *size : local.size();
    auto it = map.items.find(id);
    if (it == map.items.end()) {
        _MBDBItem item = newItem(map, domain, path, kNewFileMode, time);
        item.protectionClass = secondKey ? 4 : 3;
        it = map.items.insert(id, item);
    } else {
        it->modified = true;
    }
    // The caller has just put this content under the item's name, so the size follows it.
    it->size = newSize;
    if (secondKey)
        it->digest.setVal(readFileHash(localFile));
    it->lastModified = it->lastStatusChange = it->birth = time;
    if (secondKey && secondKeyInfo)
        it->encryptionKey = secondKeyInfo->encryptionKey;
    else if (!secondKey && firstKey)
        it->encryptionKey = firstKey->encryptionKey;
    return true;
}

void MBDBParser::save2File(QList<_MBDBItem> items, BackupManifest& backup, const IndexReplaceHook& beforeReplace,
                           const ConfinedFolder* held)
{
    const ConfinedFolder folder = indexFolderThrow(backup, held);
    // The index of the folder itself: Manifest.db where there is no Manifest.mbdb.
    if (isIos10Mbdb(folder)) {
        // Only the marked records become rows, so only they are put in order.
        QList<_MBDBItem> marked;
        for (const _MBDBItem& item : qAsConst(items))
            if (item.removed || item.added || item.modified)
                marked.append(item);
        sortMBDBItems(marked);
        saveManifestDb(marked, backup, beforeReplace, folder);
        return;
    }
    sortMBDBItems(items);
    const QString name = QStringLiteral("Manifest.mbdb");
    const QString index = backup.dir.absoluteFilePath(name);
    QTemporaryFile work(folder.reach(QStringLiteral(".Manifest-XXXXXX.mbdb")));
    if (!work.open())
        failWith(QStringLiteral("can not write %1. %2").arg(index, work.errorString()));
    writeMbdbRecords(work, items);
    if (!work.flush() || ::fsync(work.handle()) != 0)
        failWith(QStringLiteral("can not write %1. %2").arg(index, work.errorString()));
    work.close();
    replaceIndexThrow(folder, work, name, beforeReplace);
}

namespace {

// Each failure of a copy gives the reason of the file that failed, after the program's words.
[[noreturn]] void copyFailed(const QString& source, const QString& to, const QString& why, bool reading)
{
    failWith(reading ? QStringLiteral("can not copy %1: it can not be read. %2").arg(source, why)
                     : QStringLiteral("can not copy %1 to %2. %3").arg(source, to, why));
}

// Copies the open index `in` into the empty file `out`: no more than it held when it was
// opened (one that grows meanwhile is refused), each byte at its offset, so that its holes
// stay holes and a sparse index writes no more than it holds on disk.
void copyOpenIndexThrow(const RegularFile& in, const QString& source, int out)
{
    in.copyToThrow(out, in.status().st_size, source);
}

// The index `name` of the open folder `dir` (AT_FDCWD: a path), shown as `source`, as a
// file from outside: a regular file only, so that a named pipe in its place is refused at
// once rather than waited on, and a link is not followed.
RegularFile openIndexThrow(int dir, const QString& name, const QString& source)
{
    RegularFile in(dir, QFile::encodeName(name));
    if (!in.ok())
        copyFailed(source, QString(), in.errorText(), true);
    return in;
}

// Copies the open index `in` (shown as `source`) into `work`, which it opens (and so
// names) and closes.
void copyIntoThrow(const RegularFile& in, const QString& source, QTemporaryFile& work)
{
    if (!work.open())
        copyFailed(source, work.fileTemplate(), work.errorString(), false);
    copyOpenIndexThrow(in, source, work.handle());
    work.close();
}

}  // namespace

void MBDBParser::copyIndexThrow(const QString& source, QTemporaryFile& work)
{
    copyIntoThrow(openIndexThrow(AT_FDCWD, source, source), source, work);
}

void MBDBParser::copyIndexThrow(const QString& source, const FileHold& work)
{
    copyOpenIndexThrow(openIndexThrow(AT_FDCWD, source, source), source, work.handle());
}

namespace {

// Writes the marked items into the open index `db` (the backup's `index`), in one transaction.
void writeRowsThrow(Sqlite3DB& db, const QList<MBDBParser::_MBDBItem>& items, const QByteArray& key, const QString& index)
{
    db.beginTran();
    try {
        for (const MBDBParser::_MBDBItem& item : items) {
            if (!item.removed && !item.added && !item.modified)
                continue;
            const QString id = item.backupFileName();
            // An item appended (also twice, marked modified too) may have a row already.
            if (item.removed || item.added) {
                Sqlite3Sql sql("delete from Files where fileID=?");
                sql.addTextParam(id);
                db.executeThrow(sql);
            }
            if (item.removed) {
                detail::checkIndexWriteHook();
                continue;
            }
            const int flags = item.isFolder() ? 2 : (item.linkTarget.isValid() ? 4 : 1);
            const QByteArray archive = MBDBParser::mbFilePlist(item);
            const QVariant file = key.isEmpty()
                                      ? QVariant(archive)
                                      : QVariant(QString::fromLatin1(MBDBParser::encryptFileDescThrow(archive, key).toBase64()));
            // Each statement changes the item's own row and no other: "or abort" keeps a
            // uniqueness the file declares from deleting the rows the new one would
            // match (SQLite's REPLACE), and fails the write instead.
            Sqlite3Sql sql;
            if (item.added) {
                sql = Sqlite3Sql("insert or abort into Files(fileID,domain,relativePath,flags,file) values(?,?,?,?,?)");
                sql.addTextParam(id);
                sql.addTextParam(item.domain.toString());
                sql.addTextParam(item.path.toString());
                sql.addIntParam(flags);
                sql.addValueParam(file);
            } else {
                sql = Sqlite3Sql("update or abort Files set file=?,domain=?,relativePath=?,flags=? where fileID=?");
                sql.addValueParam(file);
                sql.addTextParam(item.domain.toString());
                sql.addTextParam(item.path.toString());
                sql.addIntParam(flags);
                sql.addTextParam(id);
            }
            try {
                db.executeThrow(sql);
            } catch (const std::exception& e) {
                failWith(QStringLiteral("can not write %1: it does not take the row of %2 (%3). %4")
                             .arg(index, item.path.toString(), item.domain.toString(), QString::fromUtf8(e.what())));
            }
            detail::checkIndexWriteHook();
        }
        db.commitTran();
    } catch (...) {
        db.rollbackTran();
        throw;
    }
}

}  // namespace

void MBDBParser::saveManifestDb(const QList<_MBDBItem>& items, BackupManifest& backup, const IndexReplaceHook& beforeReplace,
                                const ConfinedFolder& folder)
{
    const QString name = QStringLiteral("Manifest.db");
    const QString index = backup.dir.absoluteFilePath(name);
    // The index is written in a copy beside it that replaces it only when whole: a stop
    // at any point leaves either the old index or the new one, without a journal.
    QTemporaryFile work(folder.reach(QStringLiteral(".Manifest-XXXXXX.db")));
    if (!backup.manifestDbKey.isEmpty()) {
        // The decrypted copy is the program's own; the index gets it encrypted, whole. The
        // rows go into a copy of it (held as the copy is) that takes its place only once
        // the index stands, so that after a failure it still reads as the index does.
        QString rows;
        FileHold rowsHold = backup.newDecryptedCopyThrow(rows);
        auto removeRows = qScopeGuard([&] { QFile::remove(rows); });
        copyIndexThrow(backup.decryptedDbPath, rowsHold);
        {
            Sqlite3DB db;
            openManifestDbThrow(db, rows, true, index);
            writeRowsThrow(db, items, fileDescKeyOf(db, backup.passcode), index);
        }
        // Encrypted straight into the copy: the merge leaves no other temporary beside the
        // index, so what a stopped one left goes under the folder's lock.
        if (!work.open())
            failWith(QStringLiteral("can not write %1. %2").arg(index, work.errorString()));
        BackupManifest::encryptIntoThrow(rows, work, index, backup.manifestDbKey, backup.manifestDbPadded);
        if (!work.flush() || ::fsync(work.handle()) != 0)
            failWith(QStringLiteral("can not write %1. %2").arg(index, work.errorString()));
        work.close();
        // The index stands with no log beside it once replaced: the stamp of the copy alone.
        const QByteArray written = BackupManifest::indexStampThrow(work.fileName());
        replaceIndexThrow(folder, work, name, beforeReplace);
        removeRows.dismiss();
        if (!g_renameOver(rows, backup.decryptedDbPath)) {
            QFile::remove(backup.decryptedDbPath);
            backup.decryptedDbPath = rows;
        }
        backup.decryptedHold = std::move(rowsHold);  // the hold goes with the file
        backup.decryptedFrom = written;
        return;
    }
    // A change that another writer left unfinished is undone (or a log checkpointed) in a
    // private copy, as the index's readers see it; the index and its logs stay as they
    // are until the new index replaces them.
    if (hasLogsThrow(folder, name)) {
        QTemporaryDir applied;
        if (!applied.isValid())
            failWith(QStringLiteral("can not write %1: no temporary folder for its copy").arg(index));
        const QString copy = applied.filePath(name);
        Sqlite3FileName shown = describedIndex();
        shown.path = index;
        copyApplyingLogThrow(folder.reach(name), copy, shown);
        copyIndexThrow(copy, work);
    } else {
        copyIntoThrow(openIndexThrow(folder.fd(), name, index), index, work);
    }
    {
        Sqlite3DB db;
        openManifestDbThrow(db, work.fileName(), true, index);
        writeRowsThrow(db, items, fileDescKeyOf(db, backup.passcode), index);
    }
    const QString copy = QFileInfo(work.fileName()).fileName();
    if (hasLogsThrow(folder, copy))  // closing did not bring the change into the file
        failWith(QStringLiteral("can not write %1: its new copy %2 was left with a log.").arg(index, folder.pathOf(copy)));
    replaceIndexThrow(folder, work, name, beforeReplace);
}
