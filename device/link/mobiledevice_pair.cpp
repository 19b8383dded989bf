#include "device/link/mobiledevice_pair.h"

#include "device/link/iDevice.h"

#include <QObject>

mobiledevice_pair::mobiledevice_pair(const QString& udid)
    : udid(udid)
{
}

bool mobiledevice_pair::pair()
{
    // Each attempt reports only its own detail: a text kept from an earlier attempt
    // would otherwise be wrapped in the help text once more on every Retry.
    error.clear();
    iDevice dev(udid);
    if (dev.newDevice() != IDEVICE_E_SUCCESS) {
        error = "No device found.";
    } else if (dev.lockdowndWithHandshake() == LOCKDOWN_E_SUCCESS) {
        return true;
    } else if (const int code = dev.lockdown(); code != LOCKDOWN_E_SUCCESS) {
        error = QString::asprintf("Could not connect to lockdownd, error code %d\n", code);
    } else if (lockdownd_pair(dev.client, nullptr) == LOCKDOWN_E_SUCCESS) {
        return true;
    }
    error = QString("%1<br/><br/>Error detail: %2")
                .arg(QObject::tr("Please launch iTunes (Finder if MacOS 10.15 or above) first and then "
                                 "re-connect your iPhone. Once your iPhone is visible in iTunes (Finder if "
                                 "MacOS 10.15 or above), please restart Quorvallent software."),
                     error);
    return false;
}
