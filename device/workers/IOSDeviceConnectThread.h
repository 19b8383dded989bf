#pragma once

#include "core/plist/PlistCFType.h"

#include <QString>
#include <QThread>

#include <memory>

class DeviceConnections;
class ProgressForm;
class mobiledevice_pair;

// Asks an arriving iPhone to trust this computer and reads what identifies it, under a
// ProgressForm: every connection goes through one owner that the form's cancel
// interrupts, so a phone gone silent holds nobody. A cancelled run reports nothing; a run
// whose phone was unplugged reports the lost connection.
class IOSDeviceConnectThread : public QThread {
    Q_OBJECT
public:
    IOSDeviceConnectThread(mobiledevice_pair& pairing, ProgressForm& form, QObject* parent);
    ~IOSDeviceConnectThread() override;

    // After the run: whether the device trusts this computer, and then its lockdown
    // values (the default domain) and its locale name.
    bool paired = false;
    PlistCFType values;
    QString locale;

public slots:
    void cancel();

protected:
    void run() override;

private:
    mobiledevice_pair& pairing;
    ProgressForm& form;
    const std::shared_ptr<DeviceConnections> connections;
};
