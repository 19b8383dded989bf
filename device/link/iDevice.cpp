#include "device/link/iDevice.h"

#include <csignal>

#include <sys/stat.h>

const char* const g_deviceClientLabel = "QUORVALLENT";

namespace {

// libimobiledevice writes a TLS session straight to the usbmuxd socket (OpenSSL's socket
// BIO, without MSG_NOSIGNAL): a device unplugged in the middle of a session would end the
// whole program with SIGPIPE. Ignored, the write fails with EPIPE and the road reports it.
const bool g_sigpipeIgnored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();

}  // namespace

iDevice::iDevice(const QString& udid)
    : udid(udid)
{
}

iDevice::~iDevice()
{
    if (client)
        lockdownd_client_free(client);
    if (device)
        idevice_free(device);
}

int iDevice::newDevice()
{
    return idevice_new_with_options(&device, udid.toUtf8().constData(), IDEVICE_LOOKUP_USBMUX);
}

int iDevice::lockdowndWithHandshake()
{
    return lockdownd_client_new_with_handshake(device, &client, g_deviceClientLabel);
}

int iDevice::lockdown()
{
    return lockdownd_client_new(device, &client, g_deviceClientLabel);
}

bool iDevice::open()
{
    return newDevice() == IDEVICE_E_SUCCESS && lockdowndWithHandshake() == LOCKDOWN_E_SUCCESS;
}

int g_serviceSocket(const void* client, int layers)
{
    const void* layer = client;
    for (int i = 0; i < layers && layer; ++i)
        layer = *static_cast<const void* const*>(layer);
    int fd = -1;
    struct stat info;
    if (!layer || idevice_connection_get_fd(static_cast<idevice_connection_t>(const_cast<void*>(layer)), &fd) != IDEVICE_E_SUCCESS
        || fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
        return -1;
    return fd;
}
