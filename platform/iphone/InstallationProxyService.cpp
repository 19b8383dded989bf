#include "platform/iphone/SimDevice.h"
#include "platform/iphone/SimServices.h"
#include "platform/iphone/SimSocket.h"

namespace simservices {

namespace {

// The profile's user apps with only the asked attributes (all of them when none are asked).
PlistPtr currentList(const SimDevice& device, plist_t options)
{
    PlistPtr list(plist_new_array());
    const QString type = simplist::stringAt(options, "ApplicationType");
    if (!type.isEmpty() && type != "User" && type != "Any")
        return list;
    QStringList attributes;
    plist_t asked = simplist::item(options, "ReturnAttributes");
    for (uint32_t i = 0; i < simplist::size(asked); ++i)
        attributes.append(simplist::string(simplist::at(asked, i)));
    for (const QVariant& app : device.applications()) {
        QVariantMap map = app.toMap();
        map.insert("ApplicationType", "User");
        if (!attributes.isEmpty()) {
            for (const QString& key : map.keys())
                if (!attributes.contains(key))
                    map.remove(key);
        }
        plist_array_append_item(list.get(), simplist::fromVariant(map).release());
    }
    return list;
}

}  // namespace

// installation_proxy: "Browse" answers in the status-list form that libimobiledevice
// reads (one "BrowsingApplications" message with the current list, then "Complete").
void serveInstallationProxy(SimDevice& device, SimSocket& socket)
{
    for (;;) {
        PlistPtr request = socket.readPlist();
        if (!request)
            return;
        const QString command = simplist::stringAt(request.get(), "Command");
        plist_t options = simplist::item(request.get(), "ClientOptions");
        device.log("installation_proxy", command, simplist::stringAt(options, "ApplicationType"),
                   simplist::toVariant(request.get()));
        if (command != "Browse") {
            PlistPtr reply(plist_new_dict());
            simplist::setString(reply.get(), "Error", "UnknownCommand");
            simplist::setString(reply.get(), "ErrorDescription", "Unknown command " + command);
            if (!socket.writeXmlPlist(reply.get()))
                return;
            continue;
        }
        PlistPtr list = currentList(device, options);
        const uint32_t total = simplist::size(list.get());
        if (total > 0) {
            PlistPtr part(plist_new_dict());
            simplist::setInt(part.get(), "CurrentAmount", total);
            simplist::setInt(part.get(), "CurrentIndex", 0);
            simplist::set(part.get(), "CurrentList", list.release());
            simplist::setString(part.get(), "Status", "BrowsingApplications");
            simplist::setInt(part.get(), "Total", total);
            if (!socket.writeXmlPlist(part.get()))
                return;
        }
        PlistPtr done(plist_new_dict());
        simplist::setString(done.get(), "Status", "Complete");
        if (!socket.writeXmlPlist(done.get()))
            return;
    }
}

}  // namespace simservices
