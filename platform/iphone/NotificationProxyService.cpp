#include "platform/iphone/SimDevice.h"
#include "platform/iphone/SimServices.h"
#include "platform/iphone/SimSocket.h"

namespace simservices {

// notification_proxy: observations and posts are logged; "Shutdown" is answered with
// "ProxyDeath" before the device closes the connection, as a device does.
void serveNotificationProxy(SimDevice& device, SimSocket& socket)
{
    for (;;) {
        PlistPtr request = socket.readPlist();
        if (!request)
            return;
        const QString command = simplist::stringAt(request.get(), "Command");
        device.log("notification_proxy", command, simplist::stringAt(request.get(), "Name"),
                   simplist::toVariant(request.get()));
        if (command == "Shutdown") {
            PlistPtr reply(plist_new_dict());
            simplist::setString(reply.get(), "Command", "ProxyDeath");
            socket.writeXmlPlist(reply.get());
            return;
        }
    }
}

}  // namespace simservices
