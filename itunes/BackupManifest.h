#pragma once

#include <QByteArray>
#include <QDir>
#include <QObject>
#include <QString>

// One opened iTunes-format backup folder. The index code reads its members directly.
class BackupManifest : public QObject {
    Q_OBJECT
public:
    // The absolute path of the backup folder. Reads nothing.
    explicit BackupManifest(const QString& path, QObject* parent = nullptr);

    // Writes `destination` as the AES-256-CBC encryption (zero vector, PKCS#7) of
    // `source`, or as a plain copy when `key` is empty. The output is written aside and
    // renamed over the destination only when whole.
    static void encryptFileThrow(const QString& source, const QString& destination, const QByteArray& key);

    QDir dir;                 // the backup folder
    QByteArray manifestDbKey; // key of an encrypted Manifest.db; empty otherwise
    QString decryptedDbPath;  // the decrypted copy of an encrypted Manifest.db
    QString passcode;         // the password that unlocked the backup; empty when plain
};
