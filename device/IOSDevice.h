#pragma once

#include <QDir>
#include <QList>
#include <QString>

// One iPhone, connected or kept as a saved snapshot, shared by QSharedPointer between
// the main window, the tree and the workers. The main window fills the fields; a saved
// snapshot carries its folder's name in DeviceName and its folder's path in UDID.
class IOSDevice {
public:
    IOSDevice();
    virtual ~IOSDevice();

    // "ios_cache/<UDID>" in the data folder, created when missing (failure ignored).
    QDir cacheDir() const;
    // The numbers of ProductVersion in order: "10.3.1" gives 10, 3, 1.
    QList<int> versionList() const;
    // Reads the device's backup domain and, when iCloud backup (with checkCloudBackup) or
    // an encrypted iTunes backup (with checkEncryption) stands in the way, shows a warning
    // and returns false. A device that cannot be asked passes; a read the user cancelled
    // (it runs under a progress form) returns false. GUI thread only; it shows a message
    // box, so it is built into the workers' library (IOSDeviceSettings.cpp).
    bool checkiTunesBackupSettings(bool checkCloudBackup, bool checkEncryption) const;

    QString DeviceName;      // lockdown "DeviceName"
    QString UDID;            // the device's identifier; a snapshot's folder path
    QString ProductVersion;  // lockdown "ProductVersion", such as "10.3.1"
    QString ProductType;     // lockdown "ProductType"
    QString BackupPasscode;  // password of its encrypted backup, once the user gave it
    QString Country;         // lower-case country part of the device's locale
};
