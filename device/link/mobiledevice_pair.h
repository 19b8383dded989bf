#pragma once

#include <QString>

#include <memory>

class DeviceConnections;

// Makes a device trust this computer. The main window calls pair() again on the same
// object each time the user presses Retry after choosing Trust on the device.
class mobiledevice_pair {
public:
    explicit mobiledevice_pair(const QString& udid);

    // True when the computer is trusted; otherwise false with `error` set to the help
    // text and the detail of this attempt. Given a job's connections, an interrupt of the
    // job ends the attempt (false).
    bool pair(const std::shared_ptr<DeviceConnections>& connections = nullptr);

    // The reason a pairing request failed, for the box's "Error detail:" line.
    static QString pairingDetail(int lockdownError);

    QString udid;
    // HTML text of the last failure.
    QString error;
    // The last attempt was refused on the device ("Don't Trust"): the reason, for the
    // prompt that asks to try again; empty otherwise.
    QString refusal;
};
