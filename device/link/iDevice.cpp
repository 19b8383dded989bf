#include "device/link/iDevice.h"

const char* const g_deviceClientLabel = "QUORVALLENT";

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
