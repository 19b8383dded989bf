#include "device/link/iDevice.h"

#include <csignal>
#include <utility>

#include <sys/socket.h>
#include <sys/stat.h>

const char* const g_deviceClientLabel = "QUORVALLENT";

namespace {

// libimobiledevice writes a TLS session straight to the usbmuxd socket (OpenSSL's socket
// BIO, without MSG_NOSIGNAL): a device unplugged in the middle of a session would end the
// whole program with SIGPIPE. Ignored, the write fails with EPIPE and the road reports it.
const bool g_sigpipeIgnored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();

}  // namespace

iDevice::iDevice(const QString& udid, std::shared_ptr<DeviceConnections> connections)
    : udid(udid), connections(std::move(connections))
{
}

iDevice::~iDevice()
{
    closeClient();
    if (device)
        idevice_free(device);
}

void iDevice::closeClient()
{
    if (client)
        lockdownd_client_free(client);
    client = nullptr;
    clientWatch = DeviceConnections::Watch();
}

void iDevice::watchClient()
{
    if (connections && client)
        clientWatch = connections->watch(client, 3);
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
    const int result = lockdownd_client_new(device, &client, g_deviceClientLabel);
    watchClient();
    return result;
}

bool iDevice::open()
{
    handshakeResult = 0;
    if (!connections)
        return newDevice() == IDEVICE_E_SUCCESS && (handshakeResult = lockdowndWithHandshake()) == LOCKDOWN_E_SUCCESS;
    // libimobiledevice hands out the client only after its handshake: the handshake runs
    // as a step of the job, on handles of its own.
    const auto made = std::make_shared<iDevice>(udid);
    const bool ended = connections->runStep(
        [made] {
            if (made->newDevice() == IDEVICE_E_SUCCESS)
                made->handshakeResult = made->lockdowndWithHandshake();
        },
        [made] {
            // Left behind: the session is not closed politely on a device that may be silent.
            if (made->client)
                ::shutdown(g_serviceSocket(made->client, 3), SHUT_RDWR);
        });
    if (!ended)
        return false;
    device = std::exchange(made->device, nullptr);
    client = std::exchange(made->client, nullptr);
    handshakeResult = made->handshakeResult;
    watchClient();
    return device && client && handshakeResult == LOCKDOWN_E_SUCCESS;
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
