#pragma once

#include "core/plist/PlistCFType.h"

#include <QString>

#include <memory>

class DeviceConnections;
class iDevice;

// Lockdown values by domain and key. An empty domain is the default domain; an empty
// key reads the whole domain as a dictionary. A failure gives a value without node.
// The UDID forms open the device with the pairing handshake and release it before they
// return; given a job's connections, an interrupt of the job ends the read.
PlistCFType mobiledevice_info(const QString& udid, const QString& domain, const QString& key,
                              const std::shared_ptr<DeviceConnections>& connections = nullptr);
// `dev` must be open.
PlistCFType mobiledevice_info(iDevice* dev, const QString& domain, const QString& key);

// Sets a lockdown value to a copy of `value`, which must hold a node. The domain and the
// key always go as text ("" when empty). False when the device is missing, not open, or
// refuses the value.
bool mobiledevice_set(iDevice* dev, const QString& domain, const QString& key, const PlistCFType& value);
bool mobiledevice_set(const QString& udid, const QString& domain, const QString& key, const PlistCFType& value);
