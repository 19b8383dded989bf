#include "device/IOSDevice.h"
#include "device/IosBackupTemp.h"
#include "device/workers/IOSMobileBackupThread.h"

#include "core/widgets/ProgressForm.h"
#include "device/link/DeviceConnections.h"
#include "tests/device/link/SimPhone.h"
#include "tests/support/MessageBoxRecorder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

TEST(IOSDevice, SettingsCheckWarnsOnlyForTheCheckedSettings)
{
    SimPhone phone;
    IOSDevice device;
    device.UDID = phone.udid();
    const struct {
        bool cloud, encrypt, checkEncryption, passes;
        const char* picture;
    } cases[] = {
        {false, false, true, true, nullptr},
        {true, false, false, false, ":res/close_icloudbk.jpg"},
        {true, true, true, false, ":res/close_icloudbk.jpg"},  // the cloud warning only
        {false, true, false, true, nullptr},
        {false, true, true, false, ":res/close_itunesbkenc.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture ? c.picture : "passes");
        phone.device->setValue("com.apple.mobile.backup", "CloudBackupEnabled", c.cloud);
        phone.device->setValue("com.apple.mobile.backup", "WillEncrypt", c.encrypt);
        MessageBoxRecorder boxes;
        EXPECT_EQ(device.checkiTunesBackupSettings(true, c.checkEncryption), c.passes);
        ASSERT_EQ(boxes.boxes.size(), c.picture ? 1 : 0);
        if (c.picture) {
            EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
            EXPECT_TRUE(boxes.boxes[0].text.contains(c.picture));
            EXPECT_TRUE(QFile::exists(c.picture));
        }
    }
    MessageBoxRecorder boxes;
    device.UDID = "0000-not-attached";
    EXPECT_TRUE(device.checkiTunesBackupSettings(true, true));
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST(IOSDevice, VersionListAndFolders)
{
    IOSDevice device;
    device.ProductVersion = "10.3.1";
    EXPECT_EQ(device.versionList(), QList<int>({10, 3, 1}));
    device.ProductVersion.clear();
    EXPECT_TRUE(device.versionList().isEmpty());

    QDir().mkpath(iosbackup_temp_dir("sys").filePath("udid"));
    QDir().mkpath(iosbackup_temp_dir("other").path());
    iosbackup_clear_temp("sys");
    EXPECT_FALSE(iosbackup_temp_dir("sys").exists());
    EXPECT_TRUE(iosbackup_temp_dir("other").exists());
}

// An identifier that is no plain name would make the worker delete the area itself or a
// folder outside it.
TEST(IOSDevice, WorkersRefuseIdentifiersThatAreNoFolderName)
{
    QTemporaryDir outside;
    const QDir sys = iosbackup_temp_dir("sys");
    for (const QString& udid : {QString(), QString(".."), QString("a/b"), outside.path(), QString(65, 'a')}) {
        SCOPED_TRACE(udid.toStdString());
        QDir().mkpath(sys.filePath("a/b"));
        QDir().mkpath(iosbackup_temp_dir("sibling").path());
        auto device = QSharedPointer<IOSDevice>::create();
        device->UDID = udid;
        MessageBoxRecorder boxes;
        ProgressForm form(QString(), nullptr);
        IOSMobileBackupThread worker(false, device, true, "sys", form, nullptr);
        worker.start();
        EXPECT_EQ(form.exec(), 0);
        form.waitForThread(worker, true);
        EXPECT_TRUE(QFileInfo::exists(sys.filePath("a/b")));
        EXPECT_TRUE(iosbackup_temp_dir("sibling").exists());
        EXPECT_TRUE(QFileInfo::exists(outside.path()));
    }
}

// The settings are read under a form: with lockdownd silent, a cancel 1.5 s later gives
// up the road long before the library's own receive time-out (30 s) would let it go.
TEST(IOSDevice, ASettingsCheckOfASilentPhoneIsCancelled)
{
    SimPhone phone;
    IOSDevice device;
    device.UDID = phone.udid();
    phone.device->stallServiceFrom("lockdownd", 1);
    QElapsedTimer sinceCancel;
    QTimer cancelling;
    cancelling.setInterval(10);
    QObject::connect(&cancelling, &QTimer::timeout, [&] {
        if (phone.device->requests("lockdownd").isEmpty())
            return;
        cancelling.stop();
        QTimer::singleShot(1500, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* form = qobject_cast<ProgressForm*>(widget); form && form->isVisible()) {
                    sinceCancel.start();
                    form->cancelNow();
                }
        });
    });
    cancelling.start();
    MessageBoxRecorder boxes;
    EXPECT_FALSE(device.checkiTunesBackupSettings(true, false));
    EXPECT_TRUE(sinceCancel.isValid() && sinceCancel.elapsed() < 10000);
    phone.device->stallService("lockdownd", false);
    phone.device->dropConnections();
    EXPECT_TRUE(DeviceConnections::waitForSteps(std::chrono::seconds(30)));
}
