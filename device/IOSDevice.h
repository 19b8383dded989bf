#pragma once

#include <QString>

// One iPhone, connected or kept as a saved snapshot, shared by QSharedPointer between
// the main window, the tree and the workers. The main window fills the fields; a saved
// snapshot carries its folder's name in DeviceName and its folder's path in UDID.
class IOSDevice {
public:
    IOSDevice();
    virtual ~IOSDevice();

    QString DeviceName;      // lockdown "DeviceName"
    QString UDID;            // the device's identifier; a snapshot's folder path
    QString ProductVersion;  // lockdown "ProductVersion", such as "10.3.1"
    QString ProductType;     // lockdown "ProductType"
    QString BackupPasscode;  // password of its encrypted backup, once the user gave it
    QString Country;         // lower-case country part of the device's locale
};
