#pragma once

#include "device/link/DeviceConnections.h"

#include <QString>

#include <memory>

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

// Every device client of the program introduces itself with this label.
extern const char* const g_deviceClientLabel;

// The handles of one short device conversation: the device, looked up by UDID among
// the devices usbmuxd knows (never over the network), and a lockdownd client on it.
// It owns both handles: the client is freed before the device. Given the job's
// connections, open() runs as a step of the job and the client is watched by it, so
// that an interrupt ends every wait on the device, the closing of the session included.
class iDevice {
public:
    explicit iDevice(const QString& udid, std::shared_ptr<DeviceConnections> connections = nullptr);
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
    // newDevice() and then lockdowndWithHandshake(); true when both succeed. False also
    // when the job was interrupted; `handshakeResult` tells a device that was found but
    // refused the handshake (the device handle is then held).
    bool open();
    // Frees the lockdownd client (ending its session), watched while it does.
    void closeClient();

    QString udid;
    std::shared_ptr<DeviceConnections> connections;
    idevice_t device = nullptr;
    lockdownd_client_t client = nullptr;
    int handshakeResult = 0;

private:
    // Watches the client just made.
    void watchClient();
    DeviceConnections::Watch clientWatch;
};

// The socket under a service client of libimobiledevice 1.3, so that another thread can
// shut it down and end a receive the library would otherwise wait out (a cancel against
// a silent device). Each client struct of the library begins with a pointer to the
// layer below it; `layers` is how many lead down to the connection: 4 for mobilebackup2
// (device link, property list service, service, connection), 3 for lockdownd and
// installation_proxy (property list service, service, connection), 2 for AFC. -1 when
// what is found there is no socket.
int g_serviceSocket(const void* client, int layers);
