// IOSDevice::checkiTunesBackupSettings: the one member of the device record that shows a
// message box, built here with the widgets so that device/ stays headless.
#include "device/IOSDevice.h"

#include "core/plist/PlistCFType.h"
#include "core/widgets/ProgressForm.h"
#include "core/widgets/Tips.h"
#include "device/link/DeviceConnections.h"
#include "device/link/mobiledevice_info.h"

#include <QThread>

#include <memory>

bool IOSDevice::checkiTunesBackupSettings(bool checkCloudBackup, bool checkEncryption) const
{
    // Read under a form whose cancel ends the read of a silent phone (the road is then
    // given up).
    const auto connections = std::make_shared<DeviceConnections>(UDID);
    PlistCFType domain;
    ProgressForm form{QString()};
    form.setStep(true);  // of the road or the transfer, which a confirmed cancel ends
    QObject::connect(&form, &ProgressForm::userCancel, [connections] { connections->interrupt(); });
    const std::unique_ptr<QThread> reading(QThread::create([&] {
        form.invokeUpdateProgress(QObject::tr("Checking the backup settings of your iPhone..."), 0, QString());
        domain = mobiledevice_info(UDID, QStringLiteral("com.apple.mobile.backup"), QString(), connections);
        if (connections->isUnplugged())
            form.invokeErrorOccurred(DeviceConnections::lostText());
        else if (!connections->isInterrupted())
            form.invokeSucceed(QString());
    }));
    reading->start();
    const bool read = form.exec() == QDialog::Accepted && !form.rejected;
    form.waitForThread(*reading, true);
    if (!read)
        return false;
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
