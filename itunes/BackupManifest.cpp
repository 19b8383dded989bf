#include "itunes/BackupManifest.h"

#include "itunes/QOpenSSLEVPAES.h"

#include "core/files/ConfinedFolder.h"
#include "core/files/DataFolder.h"
#include "core/files/ErrnoText.h"
#include "core/files/FileSha256.h"
#include "core/files/RegularFile.h"
#include "core/files/RenameOver.h"
#include "core/plist/PlistCFType.h"
#include "stores/ReadOnlySource.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTimeZone>
#include <QtDebug>
#include <QtEndian>

#include <plist/plist.h>

#include <cerrno>
#include <stdexcept>

#include <unistd.h>

namespace {

[[noreturn]] void failWith(const QString& text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

// A property-list date (seconds from 2001-01-01 UTC) as a local date and time; null for
// anything else.
QDateTime plistDate(const PlistCFType& value)
{
    plist_t node = value.ref();
    if (!node || plist_get_node_type(node) != PLIST_DATE)
        return QDateTime();
    int32_t sec = 0;
    int32_t usec = 0;
    plist_get_date_val(node, &sec, &usec);
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addSecs(sec).toLocalTime();
}

const QByteArray kSqliteMagic("SQLite format 3\0", 16);

bool isPlainSqlite(const QString& path)
{
    const RegularFile regular(path);  // never a named pipe waited on
    QFile file;
    return regular.ok() && file.open(regular.handle(), QIODevice::ReadOnly) && file.read(16) == kSqliteMagic;
}

// Whether `length` bytes make a whole SQLite file of `header` (its first 100 bytes): the
// page size times the header's page count, or, where that count does not hold (an older
// writer's), a whole number of pages.
bool isWholeSqlite(const QByteArray& header, qint64 length)
{
    if (header.size() < 100 || !header.startsWith(kSqliteMagic))
        return false;
    const auto* h = reinterpret_cast<const uchar*>(header.constData());
    const quint16 size = qFromBigEndian<quint16>(h + 16);
    const qint64 pageSize = size == 1 ? 65536 : size;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0)
        return false;
    const quint32 pages = qFromBigEndian<quint32>(h + 28);
    if (pages != 0 && qFromBigEndian<quint32>(h + 24) == qFromBigEndian<quint32>(h + 92))
        return length == pageSize * pages;
    return length > 0 && length % pageSize == 0;
}

// The regular file `path` (named `shown` in words) open for reading as `read`: a link, a
// pipe or a device there is refused in words without waiting on it. Not open when it is
// missing and `optional`.
struct RegularRead {
    RegularRead(const QString& path, const QString& shown, bool optional = false)
        : file(path)
    {
        if (optional && file.missing())
            return;
        file.requireThrow(shown);
        if (!read.open(file.handle(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            failWith(QStringLiteral("can not read %1. %2").arg(shown, read.errorString()));
    }

    RegularFile file;
    QFile read;
};

// Encrypted bytes hold no run of zeros as long as a hole: a sparse file is no encrypted
// index, and reading it whole would cost what it claims rather than what it holds on disk.
void requireNoHolesThrow(const RegularFile& file, const QString& path)
{
    if (file.heldBytes() < file.status().st_size)
        failWith(QStringLiteral("can not read %1: it has holes (a sparse file), which no encrypted index has.").arg(path));
}

// The size and SHA-256 of the open file `file` (`path`), read from its start.
QByteArray fileStampThrow(QFile& file, const QString& path)
{
    const QByteArray stamp = g_fileSizeSha256(file);
    if (stamp.isEmpty())
        failWith(QStringLiteral("can not read %1. %2").arg(path, file.errorString()));
    return stamp;
}

// The decrypted index at `path` may end in a PKCS#7 block (as devices write it) or not
// (as some tools do). The block is cut off only when it is valid and what remains is a
// whole database; true when it was. Throws when the file is no database at all.
bool cutIndexPadding(const QString& path, const QString& source)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        failWith(QStringLiteral("can not open %1. %2").arg(path, file.errorString()));
    const QByteArray header = file.read(100);
    if (!header.startsWith(kSqliteMagic)) {
        file.remove();
        failWith(QStringLiteral("The password is right, but the backup's index %1 does not decrypt to a database "
                                "with it: the backup's Manifest.plist does not match its Manifest.db.")
                     .arg(source));
    }
    const qint64 length = file.size();
    if (length < 16 || isWholeSqlite(header, length) || !file.seek(length - 16))
        return false;
    const QByteArray tail = file.read(16);
    const int pad = uchar(tail.at(tail.size() - 1));
    if (tail.size() != 16 || pad < 1 || pad > 16 || tail.right(pad) != QByteArray(pad, char(pad))
        || !isWholeSqlite(header, length - pad))
        return false;
    if (!file.resize(length - pad))
        failWith(QStringLiteral("can not write %1. %2").arg(path, file.errorString()));
    return true;
}

}  // namespace

BackupManifest::BackupManifest(const QString& path, QObject* parent) : QObject(parent), dir(path) {}

namespace {

// Each backup object's decrypted index, and the working copies an index write makes of
// it: "Manifest-decrypted-<6 letters>.db".
const char kDecryptedIndex[] = "Manifest-decrypted-";

}  // namespace

BackupManifest::~BackupManifest()
{
    delete root;
    if (!decryptedDbPath.isEmpty())
        QFile::remove(decryptedDbPath);
}

void BackupManifest::removeLeftDecryptedIndexes()
{
    const QDir caches(g_dataSaveDir().absoluteFilePath(QStringLiteral("itunes_cache")));
    for (const QString& folder : caches.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QDir cache(caches.absoluteFilePath(folder));
        // Also the one name that all backup objects once shared. A copy that a live run
        // (here or in another process) holds stays, and so do the logs beside it; the
        // names come sorted, each copy before its logs.
        for (const QString& name : cache.entryList({QStringLiteral("Manifest-decrypted*")}, QDir::Files, QDir::Name)) {
            const QString path = cache.absoluteFilePath(name);
            const bool log = name.endsWith(QLatin1String("-journal")) || name.endsWith(QLatin1String("-wal"))
                             || name.endsWith(QLatin1String("-shm"));
            if (log && QFileInfo::exists(path.left(path.lastIndexOf(QLatin1Char('-')))))
                continue;
            if (!FileHold::removeIfFree(path) && errno != EWOULDBLOCK)
                qWarning() << "cannot remove the decrypted backup index" << path << g_errnoText();
        }
    }
}

FileHold BackupManifest::newHeldFileThrow(const QString& folder, const QString& prefix, const QString& suffix,
                                          QString& path)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (;;) {
        QString name = prefix;
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
        path = QDir(folder).absoluteFilePath(name + suffix);
        FileHold hold = FileHold::create(path);
        if (hold.held())
            return hold;
        const QFileInfo taken(path);  // by another file: another name is drawn
        if (!taken.exists() && !taken.isSymLink())
            failWith(QStringLiteral("can not create %1. %2").arg(path, hold.error()));
    }
}

FileHold BackupManifest::newDecryptedCopyThrow(QString& path) const
{
    const QString folder = cacheFolder();
    g_mkPrivatePath(folder);
    return newHeldFileThrow(folder, QLatin1String(kDecryptedIndex), QStringLiteral(".db"), path);
}

QStringList BackupManifest::iTunesBackupDirs()
{
    return {g_osAppDir().absoluteFilePath(QStringLiteral("MobileSync/Backup"))};
}

QString BackupManifest::dirPathMd5() const
{
    return g_pathHash(dir.absolutePath());
}

QString BackupManifest::cacheFolder() const
{
    return g_dataSaveDir().absoluteFilePath(QStringLiteral("itunes_cache/") + dirPathMd5());
}

void BackupManifest::readManifestInfo()
{
    info = readInfoThrow(dir.absolutePath());
    displayName = info.DeviceName.isEmpty() ? dir.dirName() : info.DeviceName;
}

BackupManifest::_InfoPlist BackupManifest::readInfoThrow(const QString& root) const
{
    const QString path = dir.absoluteFilePath(QStringLiteral("Manifest.plist"));
    // Never a link or a named pipe, nor larger than 64 MiB.
    const RegularFile file(root + QStringLiteral("/Manifest.plist"));
    if (file.missing())
        failWith(QStringLiteral("Cannot find ") + path);
    QString refusal;
    const PlistCFType plist = PlistCFType::createCFPropertyList(file.readAllThrow(qint64(64) << 20, path), &refusal);
    if (!plist.isCFDictionary())
        failWith(QStringLiteral("Cannot read %1: %2.")
                     .arg(path, plist.ref() ? QStringLiteral("it holds no dictionary") : refusal));

    _InfoPlist values;
    const PlistCFType lockdown = plist.get(QStringLiteral("Lockdown"));
    values.UniqueDeviceID = lockdown.get(QStringLiteral("UniqueDeviceID")).CFStringQString();
    values.DeviceName = lockdown.get(QStringLiteral("DeviceName")).CFStringQString();
    values.ProductType = lockdown.get(QStringLiteral("ProductType")).CFStringQString();
    values.ProductVersion = lockdown.get(QStringLiteral("ProductVersion")).CFStringQString();
    values.SerialNumber = lockdown.get(QStringLiteral("SerialNumber")).CFStringQString();
    values.IsEncrypted = plist.get(QStringLiteral("IsEncrypted")).CFNumberBool(false);
    values.BackupKeyBag = plist.get(QStringLiteral("BackupKeyBag")).CFDataBytes();
    values.ManifestKey = plist.get(QStringLiteral("ManifestKey")).CFDataBytes();
    const QFileInfo status(root + QStringLiteral("/Status.plist"));
    values.Date = status.exists() ? status.lastModified() : plistDate(plist.get(QStringLiteral("Date")));
    return values;
}

QByteArray BackupManifest::unwrapManifestKey(const QByteArray& stored) const
{
    const QByteArray wrapped = stored.mid(4);
    QByteArray key;
    for (auto it = keybag.classKeys.constBegin(); it != keybag.classKeys.constEnd() && key.isEmpty(); ++it)
        key = unwrapKeyForClass(keybag, it.key(), wrapped);
    return key;
}

bool BackupManifest::setPasscodeNoUIThrow(const QString& password)
{
    // Nothing of an earlier attempt stays.
    keybag = parseKeybag(info.BackupKeyBag);
    manifestDbKey.clear();
    manifestDbPadded = true;
    if (!decryptedDbPath.isEmpty())
        QFile::remove(decryptedDbPath);
    decryptedDbPath.clear();
    decryptedHold.release();
    decryptedFrom.clear();
    passcode.clear();
    if (!unlockWithPasscode(password.toUtf8(), keybag))
        return false;
    if (!keybag.attributes.contains(QStringLiteral("DPIC")) || !keybag.attributes.contains(QStringLiteral("DPSL"))) {
        passcode = password;
        return true;
    }

    const QByteArray key = unwrapManifestKey(info.ManifestKey);
    const QString source = dir.absoluteFilePath(QStringLiteral("Manifest.db"));
    if (key.isEmpty()) {
        if (!QFileInfo::exists(source) || isPlainSqlite(source)) {
            passcode = password;
            return true;
        }
        failWith(QStringLiteral("The password is right, but the key of the backup's index %1 can not be unwrapped "
                                "with it: the backup's Manifest.plist does not match its Manifest.db.")
                     .arg(source));
    }

    decryptIndexThrow(key, dir.absolutePath());
    manifestDbKey = key;
    passcode = password;
    return true;
}

QByteArray BackupManifest::indexStampThrow(const QString& index, const QString& shown)
{
    const QString named = shown.isEmpty() ? index : shown;
    RegularRead file(index, named);
    requireNoHolesThrow(file.file, named);
    return indexStampThrow(file.read, index, named);
}

QByteArray BackupManifest::indexStampThrow(QFile& open, const QString& index, const QString& shown)
{
    QByteArray stamp = fileStampThrow(open, shown);
    for (const QString& suffix : logSuffixes()) {
        RegularRead log(index + suffix, shown + suffix, true);
        stamp += '\n' + suffix.toLatin1() + ' ' + (log.read.isOpen() ? fileStampThrow(log.read, shown + suffix) : QByteArray());
    }
    return stamp;
}

void BackupManifest::decryptIndexThrow(const QByteArray& key, const QString& root)
{
    // The decrypted index goes to our own cache folder, never into the backup, under a
    // name of this object's own that no other run's sweep takes while it lives.
    const QString source = dir.absoluteFilePath(QStringLiteral("Manifest.db"));
    const QString reach = root + QStringLiteral("/Manifest.db");
    QString target;
    FileHold hold = newDecryptedCopyThrow(target);
    auto removeTarget = qScopeGuard([&] { QFile::remove(target); });
    RegularRead file(reach, source);
    requireNoHolesThrow(file.file, source);
    QFile& in = file.read;
    // What is decrypted is what is stamped: the same open file, read twice.
    const QByteArray stamp = indexStampThrow(in, reach, source);
    if (!in.seek(0))
        failWith(QStringLiteral("can not read %1. %2").arg(source, in.errorString()));
    QFile out;
    if (!out.open(hold.handle(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        failWith(QStringLiteral("can not create %1. %2").arg(target, out.errorString()));
    QOpenSSLEVPAES aes;
    if (!aes.cbcAll(key, QByteArray(16, '\0'), false, &in, &out, 8192, false))
        failWith(QStringLiteral("can not decrypt %1. %2").arg(source, aes.errorString()));
    if (!out.flush())
        failWith(QStringLiteral("can not write %1. %2").arg(target, out.errorString()));
    out.close();
    const bool padded = cutIndexPadding(target, source);
    // The copy keeps its name for the object's life; the hold goes with the file.
    if (decryptedDbPath.isEmpty())
        decryptedDbPath = target;
    else if (!g_renameOver(target, decryptedDbPath))
        failWith(QStringLiteral("can not write %1. %2").arg(decryptedDbPath, g_errnoText()));
    removeTarget.dismiss();
    decryptedHold = std::move(hold);
    manifestDbPadded = padded;
    decryptedFrom = stamp;
}

bool BackupManifest::refreshDecryptedIndexThrow(const ConfinedFolder* held)
{
    if (manifestDbKey.isEmpty())
        return false;
    const QString root = held ? held->reach() : dir.absolutePath();
    if (!decryptedDbPath.isEmpty() && QFileInfo::exists(decryptedDbPath)
        && indexStampThrow(root + QStringLiteral("/Manifest.db"), dir.absoluteFilePath(QStringLiteral("Manifest.db")))
               == decryptedFrom)
        return false;
    // A new backup of the iPhone into the folder brings a new key for the index, and may
    // bring a keybag that the keys unlocked here no longer match: new files would get
    // keys that it does not open.
    const _InfoPlist now = readInfoThrow(root);
    const QByteArray key = now.ManifestKey == info.ManifestKey ? manifestDbKey : unwrapManifestKey(now.ManifestKey);
    if (now.BackupKeyBag != info.BackupKeyBag || key.isEmpty())
        failWith(QStringLiteral("The backup %1 was changed by another program since it was opened: its keys are not "
                                "the ones it was unlocked with. Open it again and repeat the transfer.")
                     .arg(QDir::toNativeSeparators(dir.absolutePath())));
    decryptIndexThrow(key, root);
    info.ManifestKey = now.ManifestKey;
    manifestDbKey = key;
    return true;
}
