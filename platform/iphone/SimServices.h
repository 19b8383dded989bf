#pragma once

#include <QString>

class SimDevice;
class SimSocket;
struct SimPairing;

// The device's services, each serving one connection until the host closes it.
namespace simservices {

void serveLockdown(SimDevice& device, SimSocket& socket);
// Starts TLS on the connection with the pairing's certificates and logs the outcome under
// `service` ("TLS" with the version, cipher and the certificate the host presented, or
// "TLSRefused" with the reason); false when the handshake failed.
bool startTls(SimDevice& device, SimSocket& socket, const QString& service, const SimPairing& pairing);
// Dispatches a started service by its name.
void serve(SimDevice& device, const QString& service, SimSocket& socket);

void serveAfc(SimDevice& device, SimSocket& socket);
void serveInstallationProxy(SimDevice& device, SimSocket& socket);
void serveNotificationProxy(SimDevice& device, SimSocket& socket);
void serveMobileBackup2(SimDevice& device, SimSocket& socket);

}  // namespace simservices
