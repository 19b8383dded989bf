#include "platform/iphone/SimBackupRun.h"

#include "platform/iphone/SimContent.h"
#include "platform/iphone/SimDevice.h"
#include "platform/iphone/SimDeviceLink.h"
#include "platform/iphone/SimPlist.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QUuid>

namespace {

constexpr int kChunk = 262144;
constexpr int kBatchFiles = 1000;
constexpr qint64 kBatchBytes = 32 << 20;
const char kStatusPath[] = "/var/mobile/Library/Backup/Status.plist";

// A host that could not copy or move the backup's files fails the run.
void expectDone(const char* what, qint64 status)
{
    if (status != 0)
        throw SimRunFailure(1, QString("Error trying to %1 files on the computer").arg(what), int(status),
                            "The computer answered with a failure");
}

QByteArray binaryPlist(const QVariant& value)
{
    PlistPtr node = simplist::fromVariant(value);
    return simplist::toBinary(node.get());
}

}  // namespace

SimBackupRun::SimBackupRun(SimDevice& device, SimDeviceLink& link, const QVariantMap& request)
    : m_device(device), m_link(link), m_request(request)
{
}

void SimBackupRun::sendFile(const Upload& f)
{
    m_link.sendFrame(f.deviceName.toUtf8());
    m_link.sendFrame(f.backupName.toUtf8());
    if (f.path.isEmpty()) {
        for (int at = 0; at < f.bytes.size(); at += kChunk)
            m_link.sendCoded(0x0C, f.bytes.mid(at, kChunk));
    } else {
        QFile file(f.path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(("cannot read " + f.path).toStdString());
        QByteArray chunk;
        while (!(chunk = file.read(kChunk)).isEmpty())
            m_link.sendCoded(0x0C, chunk);
    }
    m_link.sendCoded(0x00, QByteArray());
    m_sent += f.size;
}

void SimBackupRun::uploadBatch(const QList<Upload>& files)
{
    if (files.isEmpty())
        return;
    qint64 bytes = 0;
    for (const Upload& f : files)
        bytes += f.size;
    const double progress = m_total > 0 ? 100.0 * double(m_sent) / double(m_total) : 0.0;
    m_link.send(QVariantList{"DLMessageUploadFiles", QVariantMap(), progress, bytes});
    for (const Upload& f : files)
        sendFile(f);
    m_link.sendFrame(QByteArray());  // an empty name ends the list
    QString description;
    const qint64 status = m_link.awaitStatus(&description);
    if (status != 0)
        return m_device.log("mobilebackup2", "UploadStatus", QString::number(status) + " " + description);
    for (const Upload& f : files)
        if (!f.fileId.isEmpty())
            m_record.add(f.fileId, f.state);
}

QByteArray SimBackupRun::manifestPlist(const SimContent& content) const
{
    QVariantMap manifest = content.manifestPlist();
    if (manifest.isEmpty())
        manifest = QVariantMap{{"IsEncrypted", false}, {"Version", "10.0"}, {"SystemDomainsVersion", "24.0"},
                               {"WasPasscodeSet", false}, {"Applications", QVariantMap()}};
    QVariantMap lockdown;
    for (const char* key : {"BuildVersion", "DeviceName", "ProductType", "ProductVersion", "SerialNumber", "UniqueDeviceID"})
        lockdown.insert(key, m_device.value(QString(), key));
    manifest.insert("Lockdown", lockdown);
    manifest.insert("Date", m_device.backupDate());
    return binaryPlist(manifest);
}

QByteArray SimBackupRun::statusPlist(const QDateTime& date, const QString& uuid, bool full, const QString& snapshotState)
{
    return binaryPlist(QVariantMap{{"BackupState", "new"},
                                   {"Date", date},
                                   {"IsFullBackup", full},
                                   {"SnapshotState", snapshotState},
                                   {"UUID", uuid},
                                   {"Version", "3.3"}});
}

void SimBackupRun::run(bool withManifests)
{
    const SimContent content(m_device.contentFolder(), m_device.password());
    const QString udid = m_device.udid();
    const bool full = m_request.value("Options").toMap().value("ForceFullBackup").toBool();
    const QVariantList apps = m_device.applications();

    // What the content holds, by prefix folder.
    QMap<QString, QList<Upload>> byPrefix;
    for (const SimManifestRow& row : content.rows()) {
        const QString path = content.storedPath(row.fileId);
        const QFileInfo info(path);
        if (row.flags != 1 || !info.isFile()) {
            if (row.flags == 1)
                m_device.log("mobilebackup2", "MissingContentFile", row.domain + "-" + row.relativePath);
            continue;
        }
        Upload u;
        u.deviceName = simmanifest::deviceName(row.domain, row.relativePath, apps);
        u.backupName = udid + "/" + row.fileId.left(2) + "/" + row.fileId;
        u.path = path;
        u.size = info.size();
        u.fileId = row.fileId;
        u.state = SimFileState::of(path);
        byPrefix[row.fileId.left(2)].append(u);
    }

    PlistPtr space;
    m_link.send(QVariantList{"DLMessageGetFreeDiskSpace"});
    m_link.awaitStatus(nullptr, &space);
    m_link.send(QVariantList{"DLMessageCreateDirectory", udid + "/Snapshot"});
    m_link.awaitStatus();
    // Until the run finishes, the computer's backup says it is being written.
    const QByteArray uploading = statusPlist(m_device.backupDate(), m_device.backupUuid(), full, "uploading");
    uploadBatch({Upload{kStatusPath, udid + "/Status.plist", {}, uploading, uploading.size()}});
    PlistPtr held;
    m_link.send(QVariantList{"DLContentsOfDirectory", udid});
    m_link.awaitStatus(nullptr, &held);
    // An incremental backup starts from the computer's last database.
    if (simplist::item(held.get(), "Manifest.db")) {
        m_link.send(QVariantList{"DLMessageCopyItem", udid + "/Manifest.db", udid + "/Snapshot/Manifest.db"});
        expectDone("copy", m_link.awaitStatus());
    }
    m_link.send(QVariantList{"DLContentsOfDirectory", udid + "/Snapshot"});
    m_link.awaitStatus();

    // A file is sent again unless it is as the device sent it to this backup of the
    // host's: the host's times say little (whole seconds, or another time zone), and a
    // file can change at its length (a message database) or take an older time.
    const SimSentRecord last = m_device.sentRecord();
    const bool known = !full && last.holdsFor(simplist::toVariant(held.get()).toMap());
    QList<Upload> todo;
    for (auto it = byPrefix.begin(); it != byPrefix.end(); ++it) {
        const QString folder = udid + "/" + it.key();
        PlistPtr listing;
        m_link.send(QVariantList{"DLContentsOfDirectory", folder});
        m_link.awaitStatus(nullptr, &listing);
        const QVariantMap listed = simplist::toVariant(listing.get()).toMap();
        bool any = false;
        for (const Upload& u : it.value()) {
            const QVariantMap entry = listed.value(u.fileId).toMap();
            if (known && !entry.isEmpty() && entry.value("DLFileSize").toLongLong() == u.size
                && last.sentAs(u.fileId, u.state)) {
                m_record.add(u.fileId, u.state);
                continue;
            }
            todo.append(u);
            any = true;
        }
        if (any) {
            m_link.send(QVariantList{"DLMessageCreateDirectory", folder});
            m_link.awaitStatus();
        }
    }

    const QByteArray manifest = manifestPlist(content), status = statusPlist(m_device.backupDate(), m_device.backupUuid(), full, "finished");
    QFile db(QDir(m_device.contentFolder()).filePath("Manifest.db"));
    m_total = manifest.size() + status.size() + db.size();
    for (const Upload& u : todo)
        m_total += u.size;

    QList<Upload> batch;
    qint64 batchBytes = 0;
    for (const Upload& u : todo) {
        batch.append(u);
        batchBytes += u.size;
        if (batch.size() >= kBatchFiles || batchBytes >= kBatchBytes) {
            uploadBatch(batch);
            batch.clear();
            batchBytes = 0;
        }
    }
    uploadBatch(batch);
    m_device.log("mobilebackup2", "FilesSent", QString::number(todo.size()));
    if (!withManifests)
        return;

    const QString snap = udid + "/Snapshot/";
    Upload dbFile{"/var/mobile/Library/Backup/Manifest.db", snap + "Manifest.db", db.fileName(), {}, db.size()};
    Upload plistFile{"/var/mobile/Library/Backup/Manifest.plist", snap + "Manifest.plist", {}, manifest, manifest.size()};
    Upload statusFile{kStatusPath, snap + "Status.plist", {}, status, status.size()};
    uploadBatch({dbFile, plistFile, statusFile});
    QVariantMap moves;
    for (const char* name : {"Manifest.db", "Manifest.plist", "Status.plist"})
        moves.insert(snap + name, udid + "/" + name);
    // Before iOS 10 a phone named these DLMessageMoveFiles and DLMessageRemoveFiles.
    const bool older = m_device.value(QString(), "ProductVersion").toString().section('.', 0, 0).toInt() < 10;
    m_link.send(QVariantList{older ? "DLMessageMoveFiles" : "DLMessageMoveItems", moves, QVariantMap(), 100.0});
    expectDone("move", m_link.awaitStatus());
    m_link.send(QVariantList{older ? "DLMessageRemoveFiles" : "DLMessageRemoveItems", QVariantList{udid + "/Snapshot"},
                             QVariantMap(), 100.0});
    m_link.awaitStatus();
    // The record holds for the backup as the host lists it now.
    PlistPtr finished;
    m_link.send(QVariantList{"DLContentsOfDirectory", udid});
    m_link.awaitStatus(nullptr, &finished);
    m_record.seal(simplist::toVariant(finished.get()).toMap());
    m_device.setSentRecord(m_record);
}
