// IOSDevice::checkiTunesBackupSettings: the one member of the device record that shows a
// message box, built here with the widgets so that device/ stays headless.
#include "device/IOSDevice.h"

#include "core/plist/PlistCFType.h"
#include "core/widgets/Tips.h"
#include "device/link/mobiledevice_info.h"

bool IOSDevice::checkiTunesBackupSettings(bool checkCloudBackup, bool checkEncryption) const
{
    const PlistCFType domain = mobiledevice_info(UDID, QStringLiteral("com.apple.mobile.backup"), QString());
    if (!domain.isCFDictionary())
        return true;
    if (checkCloudBackup && domain.get(QStringLiteral("CloudBackupEnabled")).CFNumberBool(false)) {
        Tips::warning(QStringLiteral("Failed to transfer data to device. Please turn off iCloud backup on your iPhone "
                                     "to try again.<br/><br/><img src=\":res/close_icloudbk.jpg\"/>"));
        return false;
    }
    if (checkEncryption && domain.get(QStringLiteral("WillEncrypt")).CFNumberBool(false)) {
        Tips::warning(QStringLiteral("Failed to transfer data to device. Your iTunes backup is encrypted. Please run "
                                     "iTunes on computer and then uncheck \"Encrypt iPhone backup\" option to try "
                                     "again.<br/><br/><img src=\":res/close_itunesbkenc.jpg\"/>"));
        return false;
    }
    return true;
}
