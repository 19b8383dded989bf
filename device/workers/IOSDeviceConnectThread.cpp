#include "device/workers/IOSDeviceConnectThread.h"

#include "core/widgets/ProgressForm.h"
#include "device/link/DeviceConnections.h"
#include "device/link/mobiledevice_info.h"
#include "device/link/mobiledevice_pair.h"

IOSDeviceConnectThread::IOSDeviceConnectThread(mobiledevice_pair& pairing, ProgressForm& form, QObject* parent)
    : QThread(parent), pairing(pairing), form(form), connections(std::make_shared<DeviceConnections>(pairing.udid))
{
    connect(&form, &ProgressForm::userCancel, this, &IOSDeviceConnectThread::cancel);
}

IOSDeviceConnectThread::~IOSDeviceConnectThread() = default;

void IOSDeviceConnectThread::cancel()
{
    connections->interrupt();
}

void IOSDeviceConnectThread::run()
{
    form.invokeUpdateProgress(tr("Connecting to your iPhone..."), 0, QString());
    paired = pairing.pair(connections);
    if (paired) {
        values = mobiledevice_info(pairing.udid, QString(), QString(), connections);
        locale = mobiledevice_info(pairing.udid, QStringLiteral("com.apple.international"), QStringLiteral("Locale"),
                                   connections)
                     .CFStringQString();
    }
    if (connections->isUnplugged())
        form.invokeErrorOccurred(DeviceConnections::lostText());
    else if (!connections->isInterrupted())
        form.invokeSucceed(QString());
}
