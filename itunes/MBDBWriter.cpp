// Adding files to an index and writing it back.
#include "itunes/MBDBParser.h"

#include "itunes/BackupManifest.h"
#include "itunes/MBDBFile.h"

#include "platform/sqlite/Sqlite3DB.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <stdexcept>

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

bool compareMBDBItemLess(const MBDBParser::_MBDBItem& a, const MBDBParser::_MBDBItem& b)
{
    const int byDomain = QString::compare(a.domain.toString(), b.domain.toString(), Qt::CaseSensitive);
    if (byDomain != 0)
        return byDomain < 0;
    return QString::compare(a.path.toString(), b.path.toString(), Qt::CaseSensitive) < 0;
}

bool MBDBParser::appendFile(MBDBItemMap& map, bool secondKey, const QString& localFile, const QString& domain,
                            const QString& path, long long size, const ProtectionClsKeyInfo* firstKey,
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
    const long long newSize = size >= 1 ? size : local.size();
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

void MBDBParser::save2File(QList<_MBDBItem> items, BackupManifest& backup)
{
    std::stable_sort(items.begin(), items.end(), compareMBDBItemLess);
    if (isIos10Mbdb(backup.dir)) {
        saveManifestDb(items, backup);
        return;
    }
    // Written aside and renamed over the old index only when whole.
    QSaveFile file(backup.dir.absoluteFilePath(QStringLiteral("Manifest.mbdb")));
    if (!file.open(QIODevice::WriteOnly))
        failWith(file.errorString());
    writeMbdbRecords(file, items);
    if (!file.commit())
        failWith(file.errorString());
}

void MBDBParser::saveManifestDb(const QList<_MBDBItem>& items, BackupManifest& backup)
{
    const bool keyed = !backup.manifestDbKey.isEmpty();
    const QString path = keyed ? backup.decryptedDbPath : backup.dir.absoluteFilePath(QStringLiteral("Manifest.db"));
    Sqlite3DB db;
    openManifestDbThrow(db, path, true, backup.dir.absoluteFilePath(QStringLiteral("Manifest.db")));
    const QByteArray key = fileDescKeyOf(db, backup.passcode);
    db.beginTran();
    try {
        for (const _MBDBItem& item : items) {
            if (!item.removed && !item.added && !item.modified)
                continue;
            const QString id = item.backupFileName();
            if (item.removed) {
                Sqlite3Sql sql("delete from Files where fileID=?");
                sql.addTextParam(id);
                db.executeThrow(sql);
                detail::checkIndexWriteHook();
                continue;
            }
            const int flags = item.isFolder() ? 2 : (item.linkTarget.isValid() ? 4 : 1);
            const QByteArray archive = mbFilePlist(item);
            const QVariant file = key.isEmpty() ? QVariant(archive)
                                                : QVariant(QString::fromLatin1(encryptFileDescThrow(archive, key).toBase64()));
            Sqlite3Sql sql;
            if (item.added) {
                // Also an item appended twice (marked modified too): it may have no row yet.
                sql = Sqlite3Sql("replace into Files(fileID,domain,relativePath,flags,file) values(?,?,?,?,?)");
                sql.addTextParam(id);
                sql.addTextParam(item.domain.toString());
                sql.addTextParam(item.path.toString());
                sql.addIntParam(flags);
                sql.addValueParam(file);
            } else {
                sql = Sqlite3Sql("update Files set file=?,domain=?,relativePath=?,flags=? where fileID=?");
                sql.addValueParam(file);
                sql.addTextParam(item.domain.toString());
                sql.addTextParam(item.path.toString());
                sql.addIntParam(flags);
                sql.addTextParam(id);
            }
            db.executeThrow(sql);
            detail::checkIndexWriteHook();
        }
        db.commitTran();
    } catch (...) {
        db.rollbackTran();
        throw;
    }
    db.close();
    if (keyed)
        BackupManifest::encryptFileThrow(path, backup.dir.absoluteFilePath(QStringLiteral("Manifest.db")), backup.manifestDbKey,
                                         backup.manifestDbPadded);
}
