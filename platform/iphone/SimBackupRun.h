#pragma once

#include "platform/iphone/SimSentRecord.h"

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
// uploads every content file that changed since the computer's copy was made (under
// "<UDID>/<xx>/<fileID>", with the device's own name for it), then the manifests through
// "<UDID>/Snapshot", moves them up and removes Snapshot (with the older message names
// below iOS 10), and lists the host's folder once more to tie its record to the backup.
// A file is left out only when the device's record (SimSentRecord) holds for the host's
// backup and has the file in the state it is still in, and the host lists it at its
// size; a full backup sends every file.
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
        QString fileId = {};  // a content file's ID (empty: a manifest or status), and
        SimFileState state = {};  // its state before it was read
    };
    // Uploads the files; the content files among them go into the run's record once
    // the host has taken them.
    void uploadBatch(const QList<Upload>& files);
    void sendFile(const Upload& file);
    QByteArray manifestPlist(const SimContent& content) const;

    SimDevice& m_device;
    SimDeviceLink& m_link;
    QVariantMap m_request;
    qint64 m_total = 0;
    qint64 m_sent = 0;
    SimSentRecord m_record;
};
