// The transfer of chosen messages to an iPhone, end to end against the simulated iPhone.
#include "device/IOSDevice.h"
#include "platform/iphone/SimContent.h"
#include "stores/IOS5MessageDb.h"
#include "tests/device/link/SimPhone.h"
#include "tests/itunes/BackupFixture.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/ui/ITunesBackupDriver.h"
#include "tests/ui/MainWindowFixture.h"
#include "ui/models/TreeNodes.h"

#include <QtTest/QTest>

struct TransferWindow : TestWindow {
    using MainWindow::deviceNode;
    using MainWindow::iosDeviceDisconnected;
    using MainWindow::miDb2IAll;
    // Waits for the road of a device plugged in; its conversations then.
    QStringList plugged(const QString& udid)
    {
        if (!QTest::qWaitFor([&] { return deviceNode(udid) != nullptr; }, 60000))
            return {};
        QCoreApplication::processEvents();  // its selection
        return childTexts(deviceNode(udid));
    }
};

// Two local messages, one with a picture, to each sample; the plain phone is unplugged in
// the notes box: its node goes only when the transfer has ended. Plugged in again, each
// shows the new conversation.
TEST(MainWindowRestoreTest, TransfersChosenMessagesAndAttachmentsToEachSample)
{
    for (const QString& password : {QString(), QString("sample-password")}) {
        Home home;
        const QDir db(home.data("local_databases").filePath("Work"));
        home.fill(db, {"+15551230001", "+15557770002"});
        SmsDbFixture(SmsDbFixture::smsDbPath(db)).addAttachment(1, "~/Library/SMS/Attachments/7a/01/p.jpg");
        QDir().mkpath(db.filePath("file-relay/var/mobile/Library/SMS/Attachments/7a/01"));
        QFile picture(db.filePath("file-relay/var/mobile/Library/SMS/Attachments/7a/01/p.jpg"));
        ASSERT_TRUE(picture.open(QIODevice::WriteOnly) && picture.write("\xff\0jpeg", 6) && picture.flush());
        const QString content = home.dir.filePath("content");  // a copy: the restore changes it
        fixture::copyTree(PARVELLIX_FIXTURES_DIR "/../../platform/iphone/samples/" +
                              QString(password.isEmpty() ? "plain" : "encrypted"), content);
        SimulatedIphone sim;
        sim.exportAddress();
        const std::shared_ptr<SimDevice> phone = sim.attach(content);
        const QString udid = phone->udid();
        MessageBoxRecorder boxes;
        ITunesBackupDriver driver;
        driver.password = password;
        TransferWindow w;
        ASSERT_EQ(w.plugged(udid).size(), 1);
        bool kept = true;
        boxes.respond = [&](QMessageBox& box) {
            if (password.isEmpty() && box.text().startsWith("Notes:"))
                w.iosDeviceDisconnected(udid);
            kept &= w.deviceNode(udid) != nullptr;
            return int(QMessageBox::Ok);
        };
        w.setCurrent(w.treeModel->rootLocalDb()->children.value(0));
        w.miDb2IAll();

        EXPECT_EQ(boxes.boxes.value(1).text,
                  "Successfully recovered 2 messages to iPhone. Now please disconnect your iPhone from computer.");
        EXPECT_TRUE(kept);
        EXPECT_EQ(w.deviceNode(udid) == nullptr, password.isEmpty());
        EXPECT_EQ(driver.passwordAsked, password.isEmpty() ? 0 : 1);  // the road's, then kept
        const SimContent sent(content, password);
        EXPECT_EQ(sent.extract("MediaDomain", "Library/SMS/Attachments/7a/01/p.jpg"), QByteArray("\xff\0jpeg", 6));
        QFile sms(home.dir.filePath("sms.db"));
        ASSERT_TRUE(sms.open(QIODevice::WriteOnly) && sms.write(sent.extract("HomeDomain", "Library/SMS/sms.db")));
        sms.close();
        SmsDbFixture device(sms.fileName());
        EXPECT_EQ(device.scalar("select count(*) from chat"), 2);  // the device's own and one new
        EXPECT_EQ(device.scalar("select count(*) from message m join chat_message_join j on j.message_id = m.rowid "
                                "join chat c on c.rowid = j.chat_id where m.text = c.chat_identifier"), 2);
        // The device got the pruned manifest, which lists only the files the backup holds.
        EXPECT_EQ(phone->requests("mobilebackup2").last().detail.right(10), " 0 missing");
        sim.detach(udid);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.deviceNode(udid); }, 10000));
        sim.attach(phone);
        EXPECT_EQ(w.plugged(udid).size(), 2);
    }
}

// Only connected devices are offered; an iOS 5 target is refused before the device is asked.
TEST(MainWindowRestoreTest, OffersConnectedDevicesAndRefusesAnIos5TargetUntouched)
{
    Home home;
    home.fill(QDir(home.data("virtual_ios").filePath("Saved")), {"s"});
    const SimPhone phone(SimContentBuilder::typical(), true);
    MessageBoxRecorder boxes;
    TransferWindow w;
    auto old = QSharedPointer<IOSDevice>::create();
    old->UDID = phone.udid();
    old->DeviceName = "Old";
    w.treeModel->addIOSDevice(QSharedPointer<AbsMessageDb>(new IOS5MessageDb(home.data("5"), {})), old, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.treeModel->rootDevice()->children.size() == 3; }, 60000));
    phone.device->clearRequests();
    boxes.boxes.clear();
    ITunesBackupDriver driver;
    w.restore2ios({});
    EXPECT_EQ(driver.offered, QStringList({"Old", "Test iPhone"}));
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes.first().text, "IDS_CANT_RESTORE_IOS_VERSION_BELOW_60");
    EXPECT_TRUE(phone.device->requests("lockdownd").isEmpty());
}
