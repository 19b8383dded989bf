#include "itunes/BackupManifest.h"

#include "itunes/QOpenSSLEVPAES.h"

#include "core/files/DataFolder.h"
#include "core/plist/PlistCFType.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimeZone>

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

bool isPlainSqlite(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(16) == QByteArray("SQLite format 3\0", 16);
}

}  // namespace

BackupManifest::BackupManifest(const QString& path, QObject* parent) : QObject(parent), dir(path) {}

BackupManifest::~BackupManifest()
{
    delete root;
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
    const PlistCFType plist = PlistCFType::createCFPropertyList(file.readAll());
    if (!plist.isCFDictionary())
        failWith(QStringLiteral("Cannot read %1: it is not a property list.").arg(path));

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
    QDir().mkpath(folder);
    const QString target = QDir(folder).absoluteFilePath(QStringLiteral("Manifest-decrypted.db"));
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        failWith(QStringLiteral("can not open %1. %2").arg(source, in.errorString()));
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        failWith(QStringLiteral("can not create %1. %2").arg(target, out.errorString()));
    QOpenSSLEVPAES aes;
    if (!aes.cbcAll(key, QByteArray(16, '\0'), false, &in, &out, 8192))
        failWith(QStringLiteral("can not decrypt %1. %2").arg(source, aes.errorString()));
    if (!out.commit())
        failWith(QStringLiteral("can not write %1. %2").arg(target, out.errorString()));
    manifestDbKey = key;
    decryptedDbPath = target;
    passcode = password;
    return true;
}
