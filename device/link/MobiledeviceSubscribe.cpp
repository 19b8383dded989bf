#include "device/link/MobiledeviceSubscribe.h"

#include "device/link/DeviceConnections.h"

#include <libimobiledevice/libimobiledevice.h>

namespace {

// Runs on libimobiledevice's event thread. Network devices and every event but an
// addition or a removal are ignored.
void subscribe(const idevice_event_t* event, void* userData)
{
    if (!event || !userData || event->conn_type != CONNECTION_USBMUXD || !event->udid)
        return;
    auto* watcher = static_cast<MobiledeviceSubscribe*>(userData);
    if (event->event == IDEVICE_DEVICE_ADD)
        watcher->invokeNewDevice(QString::fromLatin1(event->udid));
    else if (event->event == IDEVICE_DEVICE_REMOVE)
        watcher->invokeKickDevice(QString::fromLatin1(event->udid));
}

}  // namespace

MobiledeviceSubscribe::MobiledeviceSubscribe(QObject* parent)
    : QObject(parent)
{
}

MobiledeviceSubscribe::~MobiledeviceSubscribe()
{
    stop();
}

bool MobiledeviceSubscribe::start()
{
    // The subscription is process-wide: one made earlier would deliver every event a
    // second time.
    idevice_event_unsubscribe();
    deviceCount.storeRelease(0);
    return idevice_event_subscribe(subscribe, this) == IDEVICE_E_SUCCESS;
}

void MobiledeviceSubscribe::stop()
{
    idevice_event_unsubscribe();
}

// The signals go out on the object's own thread (queued), so that no receiver, not even
// one connected directly, ever runs on the library's event thread.
void MobiledeviceSubscribe::invokeNewDevice(const QString& udid)
{
    deviceCount.ref();
    QMetaObject::invokeMethod(this, [this, udid] { emit newDevice(udid); }, Qt::QueuedConnection);
}

void MobiledeviceSubscribe::invokeKickDevice(const QString& udid)
{
    // The jobs on the device end now, from here: a link that hangs would hold them for
    // minutes, and the GUI thread may be busy.
    DeviceConnections::unplug(udid);
    deviceCount.deref();
    QMetaObject::invokeMethod(this, [this, udid] { emit kickDevice(udid); }, Qt::QueuedConnection);
}
