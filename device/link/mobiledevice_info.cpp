#include "device/link/mobiledevice_info.h"

#include "device/link/iDevice.h"

PlistCFType mobiledevice_info(const QString& udid, const QString& domain, const QString& key,
                              const std::shared_ptr<DeviceConnections>& connections)
{
    iDevice dev(udid, connections);
    if (!dev.open())
        return PlistCFType();
    return mobiledevice_info(&dev, domain, key);
}

PlistCFType mobiledevice_info(iDevice* dev, const QString& domain, const QString& key)
{
    if (!dev || !dev->client)
        return PlistCFType();
    const QByteArray domainUtf8 = domain.toUtf8();
    const QByteArray keyUtf8 = key.toUtf8();
    plist_t node = nullptr;
    if (lockdownd_get_value(dev->client, domain.isEmpty() ? nullptr : domainUtf8.constData(),
                            key.isEmpty() ? nullptr : keyUtf8.constData(), &node) != LOCKDOWN_E_SUCCESS) {
        if (node)
            plist_free(node);
        return PlistCFType();
    }
    return PlistCFType(node, true);
}

bool mobiledevice_set(iDevice* dev, const QString& domain, const QString& key, const PlistCFType& value)
{
    if (!dev || !dev->client || !value.ref())
        return false;
    // lockdownd_set_value takes over the node it is given and frees it.
    plist_t copy = plist_copy(value.ref());
    return lockdownd_set_value(dev->client, domain.toUtf8().constData(), key.toUtf8().constData(), copy)
           == LOCKDOWN_E_SUCCESS;
}

bool mobiledevice_set(const QString& udid, const QString& domain, const QString& key, const PlistCFType& value)
{
    iDevice dev(udid);
    if (!dev.open())
        return false;
    return mobiledevice_set(&dev, domain, key, value);
}
