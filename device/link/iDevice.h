#pragma once

#include <QString>

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

// Every device client of the program introduces itself with this label.
extern const char* const g_deviceClientLabel;

// The handles of one short device conversation: the device, looked up by UDID among
// the devices usbmuxd knows (never over the network), and a lockdownd client on it.
// It owns both handles: the client is freed before the device.
class iDevice {
public:
    explicit iDevice(const QString& udid);
    ~iDevice();
    iDevice(const iDevice&) = delete;
    iDevice& operator=(const iDevice&) = delete;

    // idevice_error_t; 0 when the device was found.
    int newDevice();
    // lockdownd_error_t of a connection with the pairing handshake; it succeeds only on a
    // device that trusts this computer.
    int lockdowndWithHandshake();
    // lockdownd_error_t of a plain connection without the handshake.
    int lockdown();
    // newDevice() and then lockdowndWithHandshake(); true when both succeed.
    bool open();

    QString udid;
    idevice_t device = nullptr;
    lockdownd_client_t client = nullptr;
};
