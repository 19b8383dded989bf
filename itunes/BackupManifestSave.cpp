// A pruned copy of Manifest.db, as a restore sends it to the phone.
#include "itunes/BackupManifest.h"

#include "core/files/RenameOver.h"
#include "platform/sqlite/Sqlite3DB.h"
#include "stores/ReadOnlySource.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// The message files a restore always carries when they are in the backup.
const char* const kFixedEntries[][2] = {
    {"HomeDomain", "Library/SMS/sms.db"},
    {"HomeDomain", "Library/SMS/sms.db-wal"},
    {"HomeDomain", "Library/SMS/sms.db-shm"},
    {"HomeDomain", "Library/Preferences/com.apple.MobileSMS.plist"},
};

[[noreturn]] void failWith(const QString& text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

bool isFixedEntry(const QString& domain, const QString& path)
{
    for (const auto& entry : kFixedEntries) {
        if (domain == QLatin1String(entry[0]) && path == QLatin1String(entry[1]))
            return true;
    }
    return false;
}

}  // namespace

void BackupManifest::saveManifestDbAsThrow(bool allButApps, QSet<QString> extraDomains, QString path,
                                           void (*edit)(Sqlite3DB*))
{
    if (!MBDBParser::isIos10Mbdb(dir)) {
        qWarning() << "BackupManifest::saveManifestDbAsThrow: the backup" << dir.absolutePath()
                   << "has a Manifest.mbdb; nothing written";
        return;
    }
    // An encrypted index is copied as it is now, not as it was when it was unlocked.
    refreshDecryptedIndexThrow();
    const bool keyed = !manifestDbKey.isEmpty();
    QString source = keyed ? decryptedDbPath : dir.absoluteFilePath(QStringLiteral("Manifest.db"));
    // An index left mid-change is read with its log applied, in a private copy.
    QTemporaryDir applied;
    if (!logsBeside(source).isEmpty()) {
        copyApplyingLogThrow(source, applied.filePath(QStringLiteral("Manifest.db")), MBDBParser::describedIndex());
        source = applied.filePath(QStringLiteral("Manifest.db"));
    }
    // The working copy is one of the program's temporaries, held while it is written so
    // that no sweep takes it from a live run: a plaintext copy of an encrypted index is a
    // decrypted copy in our cache folder (a stopped run's goes with the next start); a
    // plain one is made beside `path`, hidden, so that it can be renamed onto it (a stopped
    // run's goes with the sweep of the folder's temporaries, g_isTemporaryName).
    const QString workFolder = keyed ? cacheFolder() : QFileInfo(path).absolutePath();
    QDir().mkpath(workFolder);
    // Earlier versions named it "Manifest-<6 letters>.tmp", visible, in the same folder:
    // what a stopped run of one left goes, unless a live run holds it.
    const QDir works(workFolder);
    for (const QString& left : works.entryList({QStringLiteral("Manifest-??????.tmp")}, QDir::Files))
        FileHold::removeIfFree(works.absoluteFilePath(left));
    QString work;
    const FileHold hold = keyed ? newDecryptedCopyThrow(work)
                                : newHeldFileThrow(workFolder, QStringLiteral(".Manifest-"), QStringLiteral(".tmp"), work);
    auto removeWork = qScopeGuard([&] { QFile::remove(work); });
    MBDBParser::copyIndexThrow(source, hold);

    Sqlite3DB db;
    MBDBParser::openManifestDbThrow(db, work, true, dir.absoluteFilePath(QStringLiteral("Manifest.db")));
    db.beginTran();
    try {
        QList<long long> drop;
        Sqlite3Cursor rows = db.queryThrow("select rowid, domain, relativePath, flags from Files");
        while (rows.moveNext()) {
            const int flags = rows.getInt(QStringLiteral("flags"));
            if (flags == 2 || flags == 4)
                continue;  // folders and links stay
            const QString domain = rows.getText(QStringLiteral("domain"));
            const QString relative = rows.getText(QStringLiteral("relativePath"));
            const bool wanted = extraDomains.contains(domain) || isFixedEntry(domain, relative)
                                || (allButApps && !domain.startsWith(QLatin1String("AppDomain")));
            // The id is recomputed from domain and path, so the check stays in the folder.
            const QString id = MBDBParser::getFileHashName(domain, relative);
            if (!wanted || !QFileInfo::exists(MBDBParser::getBKFilePath(dir, id, false)))
                drop.append(rows.getInt64(QStringLiteral("rowid")));
        }
        for (long long rowid : drop) {
            Sqlite3Sql sql("delete from Files where rowid=?");
            sql.addInt64Param(rowid);
            db.executeKeptThrow(sql);
        }
        if (edit)
            edit(&db);
        db.commitTran();
    } catch (...) {
        db.rollbackTran();
        throw;
    }
    db.close();

    if (keyed) {
        encryptFileThrow(work, path, manifestDbKey, manifestDbPadded);
        return;
    }
    if (!g_renameOver(work, path))
        failWith(QStringLiteral("can not write %1. %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    removeWork.dismiss();
}
