#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

// Writes content folders for the simulated iPhone: an iTunes-format backup folder in
// the Manifest.db layout (plain, or encrypted with a password) with "device.plist".
// Tests and benchmarks build their devices with it.
struct SimContentFile {
    QString domain;
    QString relativePath;
    QByteArray bytes;
};

struct SimContentApp {
    QString bundleId;
    QString containerUuid;                 // upper-case UUID of the data container
    QMap<QString, QString> groupUuids;     // group container id to its UUID
};

struct SimContentSpec {
    QString udid = "00008030-000A1B2C3D4E5F60";
    QString deviceName = "Test iPhone";
    QString productVersion = "14.3";
    QString productType = "iPhone12,1";
    QString locale = "en_US";
    QString trust = "trusted";   // trusted, pending, denied or passcode
    int pendingAttempts = 0;
    bool cloudBackup = false;
    QString password;            // not empty: an encrypted content
    int keybagIterations = 10;   // small counts keep the tests quick
    QList<SimContentApp> apps;
    QList<SimContentFile> files;
    QVariantMap extraValues;     // more default-domain lockdown values
};

class SimContentBuilder {
public:
    // Two user apps, a message database, an attachment and app files: what the tests
    // of the device roads need. The sms.db is a small device-schema database.
    static SimContentSpec typical(const QString& password = QString());

    // Writes the whole content into `folder` (created); throws std::runtime_error.
    static void write(const QString& folder, const SimContentSpec& spec);
    // Writes only device.plist (the profile) into `folder`.
    static void writeProfile(const QString& folder, const SimContentSpec& spec);

    // The folder path that the device uses for an app's data or group container.
    static QString containerPath(const QString& uuid);
    static QString groupPath(const QString& uuid);
};
