#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

class SimContent;
class SimDevice;
class SimDeviceLink;

// The device's side of a mobilebackup2 Backup: it asks for free space, makes the
// folders it needs, uploads a Status.plist that says "uploading", lists what the host
// already holds (copying the host's last Manifest.db into Snapshot when there is one),
// uploads every content file the host lacks at its size (under "<UDID>/<xx>/<fileID>",
// with the device's own name for it), then the manifests through "<UDID>/Snapshot",
// moves them up and removes Snapshot (with the older message names below iOS 10).
class SimBackupRun {
public:
    SimBackupRun(SimDevice& device, SimDeviceLink& link, const QVariantMap& request);
    // Everything but the final message; without `withManifests` it stops after the
    // content files (a run that is to fail). Throws SimHostGone or std::runtime_error.
    void run(bool withManifests);
    // The backup's Status.plist (binary) with this "SnapshotState": "uploading" while a
    // run writes the backup, "finished" at its end.
    static QByteArray statusPlist(const QDateTime& date, const QString& uuid, bool full, const QString& snapshotState);

private:
    struct Upload {
        QString deviceName;
        QString backupName;
        QString path;      // a file to stream, or
        QByteArray bytes;  // bytes held in memory
        qint64 size = 0;
    };
    void uploadBatch(const QList<Upload>& files);
    void sendFile(const Upload& file);
    QByteArray manifestPlist(const SimContent& content) const;

    SimDevice& m_device;
    SimDeviceLink& m_link;
    QVariantMap m_request;
    qint64 m_total = 0;
    qint64 m_sent = 0;
};
