#include "itunes/BackupManifest.h"

#include "itunes/QOpenSSLEVPAES.h"

#include "core/files/DataFolder.h"
#include "core/plist/PlistCFType.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimeZone>
#include <QtDebug>
#include <QtEndian>

#include <plist/plist.h>

#include <stdexcept>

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
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(16) == kSqliteMagic;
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

const char kDecryptedIndex[] = "Manifest-decrypted.db";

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
        // With the working copies of it that an index write makes.
        for (const QString& name : cache.entryList({QLatin1String(kDecryptedIndex) + QLatin1Char('*')}, QDir::Files)) {
            if (!QFile::remove(cache.absoluteFilePath(name)))
                qWarning() << "cannot remove the decrypted backup index" << cache.absoluteFilePath(name);
        }
    }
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
    const QString path = dir.absoluteFilePath(QStringLiteral("Manifest.plist"));
    QFile file(path);
    if (!file.exists())
        failWith(QStringLiteral("Cannot find ") + path);
    if (!file.open(QIODevice::ReadOnly))
        failWith(QStringLiteral("Cannot read %1. %2").arg(path, file.errorString()));
    QString refusal;
    const PlistCFType plist = PlistCFType::createCFPropertyList(file.readAll(), &refusal);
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
    const QFileInfo status(dir.absoluteFilePath(QStringLiteral("Status.plist")));
    values.Date = status.exists() ? status.lastModified() : plistDate(plist.get(QStringLiteral("Date")));
    info = values;
    displayName = values.DeviceName.isEmpty() ? dir.dirName() : values.DeviceName;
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
    passcode.clear();
    if (!unlockWithPasscode(password.toUtf8(), keybag))
        return false;
    if (!keybag.attributes.contains(QStringLiteral("DPIC")) || !keybag.attributes.contains(QStringLiteral("DPSL"))) {
        passcode = password;
        return true;
    }

    const QByteArray wrapped = info.ManifestKey.mid(4);
    QByteArray key;
    for (auto it = keybag.classKeys.constBegin(); it != keybag.classKeys.constEnd() && key.isEmpty(); ++it)
        key = unwrapKeyForClass(keybag, it.key(), wrapped);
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

    // The decrypted index goes to our own cache folder, never into the backup.
    const QString folder = cacheFolder();
    g_mkPrivatePath(folder);
    const QString target = QDir(folder).absoluteFilePath(QLatin1String(kDecryptedIndex));
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        failWith(QStringLiteral("can not open %1. %2").arg(source, in.errorString()));
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        failWith(QStringLiteral("can not create %1. %2").arg(target, out.errorString()));
    QOpenSSLEVPAES aes;
    if (!aes.cbcAll(key, QByteArray(16, '\0'), false, &in, &out, 8192, false))
        failWith(QStringLiteral("can not decrypt %1. %2").arg(source, aes.errorString()));
    if (!out.commit())
        failWith(QStringLiteral("can not write %1. %2").arg(target, out.errorString()));
    manifestDbPadded = cutIndexPadding(target, source);
    manifestDbKey = key;
    decryptedDbPath = target;
    passcode = password;
    return true;
}
