#include "device/link/mobiledevice_sync.h"

#include "device/link/iDevice.h"
#include "device/link/mobiledevice_info.h"

#include <cstdlib>
#include <stdexcept>

namespace {

QString failureText(const char* what, int code)
{
    return QString("%1 return %2.").arg(QLatin1String(what)).arg(static_cast<qint64>(code));
}

[[noreturn]] void fail(const char* what, int code)
{
    throw std::runtime_error(failureText(what, code).toStdString());
}

void check(const char* what, mobilesync_error_t code)
{
    if (code != MOBILESYNC_E_SUCCESS)
        fail(what, code);
}

}  // namespace

_mobiledevice_sync_ctx::_mobiledevice_sync_ctx(const QString& dataClass, const QString& deviceAnchor,
                                               const QString& computerAnchor)
    : dataClass(dataClass), deviceAnchor(deviceAnchor), computerAnchor(computerAnchor)
{
}

mobiledevice_sync_client::~mobiledevice_sync_client()
{
    if (client)
        mobilesync_client_free(client);
}

mobilesync_error_t mobilesync_ready_to_send_changes_from_computer_nocheck(mobilesync_client_t client)
{
    return mobilesync_ready_to_send_changes_from_computer(client);
}

void mobiledevice_sync_start_throw(const QString& udid, const _mobiledevice_sync_ctx& ctx,
                                   mobiledevice_sync_client& client)
{
    iDevice dev(udid);
    if (const int code = dev.newDevice(); code != IDEVICE_E_SUCCESS)
        fail("mobiledevice_sync_start_throw: open device failed.", code);
    if (const mobilesync_error_t code = mobilesync_client_start_service(dev.device, &client.client, g_deviceClientLabel);
        code != MOBILESYNC_E_SUCCESS)
        fail("mobiledevice_sync_start_throw: start service failed.", code);

    mobilesync_anchors_t anchors = mobilesync_anchors_new(ctx.deviceAnchor.toUtf8().constData(),
                                                          ctx.computerAnchor.toUtf8().constData());
    mobilesync_sync_type_t syncType = MOBILESYNC_SYNC_TYPE_FAST;
    uint64_t deviceDataClassVersion = 0;
    char* errorDescription = nullptr;
    const mobilesync_error_t code = mobilesync_start(client.client, ctx.dataClass.toUtf8().constData(), anchors, 106,
                                                     &syncType, &deviceDataClassVersion, &errorDescription);
    mobilesync_anchors_free(anchors);
    const QString description = QString::fromUtf8(errorDescription ? errorDescription : "");
    std::free(errorDescription);
    if (code != MOBILESYNC_E_SUCCESS)
        throw std::runtime_error(
            (failureText("mobiledevice_sync_start_throw: start failed.", code) + ' ' + description).toStdString());
}

void mobiledevice_sync_start_recv_all_records_throw(mobiledevice_sync_client& client)
{
    if (client.client)
        check("mobilesync_get_all_records_from_device failed.", mobilesync_get_all_records_from_device(client.client));
}

void mobiledevice_sync_start_send_to_device_throw(mobiledevice_sync_client& client)
{
    if (client.client)
        check("mobilesync_ready_to_send_changes_from_computer failed.",
              mobilesync_ready_to_send_changes_from_computer_nocheck(client.client));
}

bool mobiledevice_sync_record_next_throw(mobiledevice_sync_client& client, PlistCFType& entities,
                                         PlistCFType* actions)
{
    if (!client.client)
        return false;
    plist_t entitiesNode = nullptr;
    plist_t actionsNode = nullptr;
    uint8_t isLastRecord = 0;
    check("mobilesync_receive_changes failed.",
          mobilesync_receive_changes(client.client, &entitiesNode, &isLastRecord, &actionsNode));
    entities = PlistCFType(entitiesNode, true);
    if (actions)
        *actions = PlistCFType(actionsNode, true);
    else if (actionsNode)
        plist_free(actionsNode);
    check("mobilesync_acknowledge_changes_from_device failed.", mobilesync_acknowledge_changes_from_device(client.client));
    return isLastRecord == 0;
}

PlistCFType mobiledevice_sync_send_throw(mobiledevice_sync_client& client, const PlistCFType& entities,
                                         bool isLastRecord, const PlistCFType& actions)
{
    if (!client.client)
        return PlistCFType();
    check("mobilesync_send_changes failed.",
          mobilesync_send_changes(client.client, entities.ref(), isLastRecord ? 1 : 0, actions.ref()));
    plist_t mapping = nullptr;
    check("mobilesync_remap_identifiers failed.", mobilesync_remap_identifiers(client.client, &mapping));
    return PlistCFType(mapping, true);
}

void mobiledevice_sync_send_finish_throw(mobiledevice_sync_client& client)
{
    if (client.client)
        check("mobilesync_finish failed.", mobilesync_finish(client.client));
}

bool mobiledevice_sync_set_tethered_throw(const QString& udid, const QString& key, bool disable)
{
    PlistCFType settings = PlistCFType::createCFDictionary();
    settings.put("DisableTethered", PlistCFType::createCFBoolean(disable));
    return mobiledevice_set(udid, "com.apple.mobile.tethered_sync", key, settings);
}
