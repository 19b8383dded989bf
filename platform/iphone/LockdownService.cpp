#include "platform/iphone/SimDevice.h"
#include "platform/iphone/SimServices.h"
#include "platform/iphone/SimSocket.h"

#include <QThread>
#include <QUuid>

namespace simservices {

namespace {

const QStringList kServices = {
    "com.apple.afc",
    "com.apple.mobile.installation_proxy",
    "com.apple.mobile.notification_proxy",
    "com.apple.mobilebackup2",
};

QString detailOf(const QString& request, plist_t r)
{
    if (request == "GetValue" || request == "SetValue" || request == "RemoveValue")
        return simplist::stringAt(r, "Domain") + "/" + simplist::stringAt(r, "Key");
    if (request == "StartService")
        return simplist::stringAt(r, "Service");
    if (request == "StartSession")
        return simplist::stringAt(r, "HostID");
    if (request == "Pair" || request == "ValidatePair" || request == "Unpair")
        return simplist::stringAt(simplist::item(r, "PairRecord"), "HostID");
    return QString();
}

}  // namespace

bool startTls(SimDevice& device, SimSocket& socket, const QString& service, const SimPairing& pairing)
{
    QString error;
    const bool started = socket.startTls(pairing, error);
    device.log(service, started ? "TLS" : "TLSRefused", started ? socket.tlsDescription() : error);
    return started;
}

// lockdownd: one property list per request, each reply naming the request; a reply
// without "Error" is a success. A session runs TLS from the StartSession reply to the
// StopSession reply, with the certificates of the host's pairing.
void serveLockdown(SimDevice& device, SimSocket& socket)
{
    QString session, sessionHost;
    for (;;) {
        PlistPtr request = socket.readPlist();
        if (!request || plist_get_node_type(request.get()) != PLIST_DICT)
            return;
        plist_t r = request.get();
        const QString name = simplist::stringAt(r, "Request");
        // Decided before the request shows in the log: a test that sees it there and then
        // lifts the stall does not get an answer to it after all.
        const bool stalled = device.stallsRequest("lockdownd");
        device.log("lockdownd", name, detailOf(name, r), simplist::toVariant(r));
        if (stalled) {
            while (socket.readPlist()) {
            }
            return;
        }
        if (const int delay = device.answerDelay("lockdownd"))
            QThread::msleep(ulong(delay));

        PlistPtr reply(plist_new_dict());
        plist_t out = reply.get();
        simplist::setString(out, "Request", name);
        QString error;

        if (name == "QueryType") {
            simplist::setString(out, "Type", "com.apple.mobile.lockdown");
        } else if (name == "GetValue") {
            const QString domain = simplist::stringAt(r, "Domain");
            const QString key = simplist::stringAt(r, "Key");
            const QVariant value = device.value(domain, key);
            PlistPtr node = simplist::fromVariant(value);
            if (!node) {
                error = "MissingValue";
            } else {
                if (!domain.isEmpty())
                    simplist::setString(out, "Domain", domain);
                if (!key.isEmpty())
                    simplist::setString(out, "Key", key);
                simplist::set(out, "Value", node.release());
            }
        } else if (name == "SetValue") {
            const QString key = simplist::stringAt(r, "Key");
            plist_t value = simplist::item(r, "Value");
            if (!value)
                error = "MissingValue";
            else
                device.setValue(simplist::stringAt(r, "Domain"), key, simplist::toVariant(value));
        } else if (name == "Pair") {
            plist_t record = simplist::item(r, "PairRecord");
            const QString hostId = simplist::stringAt(record, "HostID");
            if (hostId.isEmpty() || simplist::data(simplist::item(record, "HostCertificate")).isEmpty()
                || simplist::data(simplist::item(record, "DeviceCertificate")).isEmpty())
                error = "InvalidPairRecord";
            else
                error = device.pair(hostId, SimPairing{simplist::data(simplist::item(record, "HostCertificate")),
                                                       simplist::data(simplist::item(record, "RootCertificate")),
                                                       simplist::data(simplist::item(record, "DeviceCertificate"))});
            if (error.isEmpty()) {
                const QByteArray bag = device.escrowBag();
                simplist::set(out, "EscrowBag", plist_new_data(bag.constData(), uint64_t(bag.size())));
            }
        } else if (name == "ValidatePair") {
            if (!device.isPairedHost(simplist::stringAt(simplist::item(r, "PairRecord"), "HostID")))
                error = "InvalidHostID";
        } else if (name == "Unpair") {
            device.unpair(simplist::stringAt(simplist::item(r, "PairRecord"), "HostID"));
        } else if (name == "StartSession") {
            const QString hostId = simplist::stringAt(r, "HostID");
            if (!device.isPairedHost(hostId)) {
                error = "InvalidHostID";
            } else {
                simplist::setString(out, "SessionID", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
                simplist::setBool(out, "EnableSessionSSL", true);
                if (!socket.writeXmlPlist(out) || !startTls(device, socket, "lockdownd", device.pairing(hostId)))
                    return;
                session = simplist::stringAt(out, "SessionID");
                sessionHost = hostId;
                continue;
            }
        } else if (name == "StopSession") {
            if (!socket.writeXmlPlist(out))
                return;
            if (socket.isTls())
                socket.endTls();
            session.clear();
            continue;
        } else if (name == "StartService") {
            const QString service = simplist::stringAt(r, "Service");
            if (session.isEmpty())
                error = "SessionInactive";
            else if (device.isServiceRefused(service))
                error = "ServiceProhibited";
            else if (!kServices.contains(service))
                error = "InvalidService";
            else {
                simplist::setString(out, "Service", service);
                simplist::setInt(out, "Port", device.openService(service, sessionHost));
                simplist::setBool(out, "EnableServiceSSL", device.isServiceSsl(service));
            }
        } else if (name == "Goodbye") {
            simplist::setString(out, "Result", "Success");
            socket.writeXmlPlist(out);
            return;
        } else {
            error = "InvalidRequest";
        }
        if (!error.isEmpty())
            simplist::setString(out, "Error", error);
        if (!socket.writeXmlPlist(out))
            return;
    }
}

void serve(SimDevice& device, const QString& service, SimSocket& socket)
{
    if (service == "com.apple.afc")
        serveAfc(device, socket);
    else if (service == "com.apple.mobile.installation_proxy")
        serveInstallationProxy(device, socket);
    else if (service == "com.apple.mobile.notification_proxy")
        serveNotificationProxy(device, socket);
    else if (service == "com.apple.mobilebackup2")
        serveMobileBackup2(device, socket);
}

}  // namespace simservices
