#pragma once

#include <QString>

class SimDevice;
class SimSocket;

// The device's services, each serving one connection until the host closes it.
namespace simservices {

void serveLockdown(SimDevice& device, SimSocket& socket);
// Dispatches a started service by its name.
void serve(SimDevice& device, const QString& service, SimSocket& socket);

void serveAfc(SimDevice& device, SimSocket& socket);
void serveInstallationProxy(SimDevice& device, SimSocket& socket);
void serveNotificationProxy(SimDevice& device, SimSocket& socket);
void serveMobileBackup2(SimDevice& device, SimSocket& socket);

}  // namespace simservices
