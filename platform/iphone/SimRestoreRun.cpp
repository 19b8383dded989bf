#include "platform/iphone/SimRestoreRun.h"

#include "platform/iphone/SimContent.h"
#include "platform/iphone/SimCrypto.h"
#include "platform/iphone/SimDevice.h"
#include "platform/iphone/SimDeviceLink.h"
#include "platform/iphone/SimMbFile.h"
#include "platform/iphone/SimPlist.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QTemporaryDir>

namespace {

constexpr quint32 kMaxName = 4096;
constexpr quint32 kMaxFrame = 8u << 20;
constexpr int kBatch = 500;
constexpr int kFailed = 1;
constexpr int kBadPassword = 207;
constexpr int kBadBackup = 205;   // the backup on the computer cannot be read
constexpr int kNoSuchFile = 4;

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A source identifier names one folder of the host's backup root, nothing more.
bool isFolderName(const QString& name)
{
    return !name.isEmpty() && name.size() <= 128 && !name.contains('/') && !name.contains('\\') && name != "."
           && name != "..";
}

}  // namespace

SimRestoreRun::SimRestoreRun(SimDevice& device, SimDeviceLink& link, const QVariantMap& request)
    : m_device(device), m_link(link), m_request(request)
{
}

QString SimRestoreRun::stagingPath(const QString& backupName) const
{
    return m_staging + "/" + QString(backupName).replace('/', '_');
}

void SimRestoreRun::download(const QStringList& paths, QSet<QString>& received, QSet<QString>& missing)
{
    const QSet<QString> asked(paths.begin(), paths.end());
    m_link.send(QVariantList{"DLMessageDownloadFiles", QVariant(paths), QVariantMap(), m_progress});
    for (;;) {
        const quint32 nameLength = m_link.readLength(kMaxName);
        if (nameLength == 0)
            break;
        const QString name = QString::fromUtf8(m_link.readBytes(nameLength));
        if (!asked.contains(name))
            throw SimRunFailure(kFailed, "the host sent a file that was not asked for: " + name);
        QFile out(stagingPath(name));
        if (!out.open(QIODevice::WriteOnly))
            throw std::runtime_error(("cannot write " + out.fileName()).toStdString());
        for (bool done = false; !done;) {
            const quint32 length = m_link.readLength(kMaxFrame);
            if (length == 0)
                throw SimRunFailure(kFailed, "the transfer of " + name + " broke off");
            const QByteArray body = m_link.readBytes(length);
            switch (body.at(0)) {
            case 0x0C:
                if (out.write(body.constData() + 1, body.size() - 1) != body.size() - 1)
                    throw std::runtime_error(("cannot write " + out.fileName()).toStdString());
                break;
            case 0x00:
                received.insert(name);
                done = true;
                break;
            case 0x06:
                missing.insert(name);
                out.remove();
                done = true;
                break;
            default:
                throw SimRunFailure(kFailed, QString("the transfer of %1 carried the code %2").arg(name).arg(int(body.at(0))));
            }
        }
    }
    QString description;
    const qint64 status = m_link.awaitStatus(&description);
    if (status != 0)
        m_device.log("mobilebackup2", "DownloadStatus", QString::number(status) + " " + description);
}

QString SimRestoreRun::source() const
{
    const QString source = m_request.value("SourceIdentifier", m_device.udid()).toString();
    if (!isFolderName(source))
        throw SimRunFailure(kFailed, "the source identifier is not a folder name: " + source);
    return source;
}

QList<SimManifestRow> SimRestoreRun::hostRows(const SimContent& content, const QString& password,
                                              QSet<QString>& received, QSet<QString>& missing)
{
    const QString manifestDb = source() + "/Manifest.db", manifestPlist = source() + "/Manifest.plist";
    download({manifestPlist, manifestDb}, received, missing);
    if (!received.contains(manifestDb) || !received.contains(manifestPlist))
        throw SimRunFailure(kBadBackup, "Error reading backup database", kNoSuchFile,
                            QString("No such file or directory at path \"%1\"")
                                .arg(received.contains(manifestDb) ? manifestPlist : manifestDb));

    PlistPtr plist = simplist::parse(readAll(stagingPath(manifestPlist)));
    const QVariantMap hostManifest = simplist::toVariant(plist.get()).toMap();
    QString plainDb = stagingPath(manifestDb);
    if (hostManifest.value("IsEncrypted").toBool() != content.isEncrypted())
        throw SimRunFailure(kFailed, "the backup's encryption is not the device's");
    if (content.isEncrypted()) {
        if (hostManifest.value("BackupKeyBag") != content.manifestPlist().value("BackupKeyBag"))
            throw SimRunFailure(kFailed, "the backup's keybag is not the device's");
        SimKeybag keybag;
        QByteArray manifestKey;
        if (!SimContent::unlock(hostManifest, password.toUtf8(), keybag, manifestKey))
            throw SimRunFailure(kBadPassword, "The backup password is not correct");
        const QByteArray plain = simcrypto::aesCbcDecrypt(manifestKey, readAll(plainDb));
        plainDb = m_staging + "/Manifest-plain.db";
        QFile out(plainDb);
        if (plain.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(plain) != plain.size())
            throw SimRunFailure(kFailed, "cannot decrypt the backup's Manifest.db");
    }
    try {
        return simmanifest::readRows(plainDb);
    } catch (const std::exception& e) {
        throw SimRunFailure(kFailed, QString::fromUtf8(e.what()));
    }
}

QString SimRestoreRun::info()
{
    QTemporaryDir staging;
    m_staging = staging.path();
    QSet<QString> received, missing;
    const QString name = source() + "/Info.plist";
    download({name}, received, missing);
    PlistPtr plist = simplist::parse(readAll(stagingPath(name)));
    if (!plist)
        throw SimRunFailure(kBadBackup, "Error reading backup properties", kNoSuchFile,
                            QString("No such file or directory at path \"%1\"").arg(name));
    return QString::fromUtf8(simplist::toXml(plist.get()));
}

QString SimRestoreRun::list()
{
    const SimContent content(m_device.contentFolder(), m_device.password());
    QTemporaryDir staging;
    m_staging = staging.path();
    QSet<QString> received, missing;
    const QList<SimManifestRow> rows = hostRows(content, m_device.password(), received, missing);
    // RFC 4180 fields: quoted when they hold a comma, a quote or a line break.
    auto field = [](QString text) {
        if (!text.contains(',') && !text.contains('"') && !text.contains('\n') && !text.contains('\r'))
            return text;
        return '"' + text.replace('"', "\"\"") + '"';
    };
    QString csv = "Domain,Path,Size,FileID\r\n";
    for (const SimManifestRow& row : rows)
        if (row.flags == 1)
            csv += QStringList{field(row.domain), field(row.relativePath),
                               QString::number(SimMbFile::read(row.file).size), row.fileId}
                       .join(',')
                   + "\r\n";
    return csv;
}

void SimRestoreRun::run()
{
    QMutexLocker contentLock(&m_device.contentMutex());
    const QVariantMap options = m_request.value("Options").toMap();
    const QString source = this->source();
    SimContent content(m_device.contentFolder(), m_device.password());
    const QString password = options.value("Password").toString();
    if (content.isEncrypted() && password != m_device.password())
        throw SimRunFailure(kBadPassword, "The backup password is not correct");

    QTemporaryDir staging(m_device.contentFolder() + "/.restore-XXXXXX");
    m_staging = staging.path();
    QSet<QString> received, missing;
    const QList<SimManifestRow> rows = hostRows(content, password, received, missing);

    QMap<QString, SimManifestRow> byName;
    for (const SimManifestRow& row : rows)
        if (row.flags == 1)
            byName.insert(source + "/" + row.fileId.left(2) + "/" + row.fileId, row);
    const QStringList names = byName.keys();
    for (int at = 0; at < names.size(); at += kBatch) {
        m_progress = names.isEmpty() ? 100.0 : 100.0 * at / names.size();
        download(names.mid(at, kBatch), received, missing);
    }

    QList<SimManifestRow> restored;
    QMap<QString, QString> staged;
    for (auto it = byName.begin(); it != byName.end(); ++it) {
        if (!received.contains(it.key()))
            continue;
        restored.append(it.value());
        staged.insert(it.value().fileId, stagingPath(it.key()));
    }
    m_device.log("mobilebackup2", "Restored", QString("%1 files, %2 missing").arg(restored.size()).arg(missing.size()));
    content.replace(restored, staged);
}
