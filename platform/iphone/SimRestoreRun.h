#pragma once

#include "platform/iphone/SimManifestDb.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QVariantMap>

class SimContent;
class SimDevice;
class SimDeviceLink;

// The device's side of a mobilebackup2 Restore: it checks the options (an encrypted
// content needs its own password), downloads the backup's manifests, reads the received
// Manifest.db with its own reader (decrypting it with the password), downloads every
// file row, and only when every transfer arrived whole puts the received files and
// their rows into the content. A file the host lacks is left as it is. The Info and List
// requests read the host's backup the same way.
class SimRestoreRun {
public:
    SimRestoreRun(SimDevice& device, SimDeviceLink& link, const QVariantMap& request);
    // Throws SimRunFailure (content unchanged), SimHostGone or std::runtime_error.
    void run();
    // Info: the backup's Info.plist as the host holds it (XML text).
    QString info();
    // List: the files of the backup's Manifest.db (decrypted with the device's own backup
    // password) as CSV: "Domain,Path,Size,FileID", then one line per file.
    QString list();

private:
    // The source identifier: one folder name of the host's backup root.
    QString source() const;
    // Downloads the backup's Manifest.plist and Manifest.db and reads the rows.
    QList<SimManifestRow> hostRows(const SimContent& content, const QString& password, QSet<QString>& received,
                                   QSet<QString>& missing);
    // Downloads `paths` (backup names) into the staging folder; fills `received` with the
    // backup names that arrived whole and `missing` with those the host lacked.
    void download(const QStringList& paths, QSet<QString>& received, QSet<QString>& missing);
    QString stagingPath(const QString& backupName) const;

    SimDevice& m_device;
    SimDeviceLink& m_link;
    QVariantMap m_request;
    QString m_staging;
    double m_progress = 0;
};
