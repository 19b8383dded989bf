#include "device/link/mobiledevice_pair.h"

#include "device/link/iDevice.h"

#include <QObject>

QString mobiledevice_pair::pairingDetail(int code)
{
    switch (code) {
    case LOCKDOWN_E_PASSWORD_PROTECTED:
        return QObject::tr("Your iPhone is locked with a passcode. Please unlock it and try again.");
    case LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING:
        return QObject::tr("Your iPhone is waiting for an answer: please tap \"Trust\" on it, then try again.");
    case LOCKDOWN_E_USER_DENIED_PAIRING:
        return QObject::tr("Your iPhone refused to trust this computer. Please unplug it, plug it in again and tap "
                           "\"Trust\".");
    default:
        return QObject::tr("Pairing failed, error code %1.").arg(code);
    }
}

mobiledevice_pair::mobiledevice_pair(const QString& udid)
    : udid(udid)
{
}

bool mobiledevice_pair::pair(const std::shared_ptr<DeviceConnections>& connections)
{
    // Each attempt reports only its own detail: a text kept from an earlier attempt
    // would otherwise be wrapped in the help text once more on every Retry.
    error.clear();
    refusal.clear();
    iDevice dev(udid, connections);
    if (dev.open()) {
        return true;
    } else if (!dev.device) {
        error = "No device found.";
    } else if (const int code = dev.lockdown(); code != LOCKDOWN_E_SUCCESS) {
        error = QString::asprintf("Could not connect to lockdownd, error code %d\n", code);
    } else if (const int paired = lockdownd_pair(dev.client, nullptr); paired == LOCKDOWN_E_SUCCESS) {
        return true;
    } else {
        error = pairingDetail(paired);
        if (paired == LOCKDOWN_E_USER_DENIED_PAIRING)
            refusal = error;
    }
    error = QString("%1<br/><br/>Error detail: %2")
                .arg(QObject::tr("Please launch iTunes (Finder if MacOS 10.15 or above) first and then "
                                 "re-connect your iPhone. Once your iPhone is visible in iTunes (Finder if "
                                 "MacOS 10.15 or above), please restart Quorvallent software."),
                     error);
    return false;
}
