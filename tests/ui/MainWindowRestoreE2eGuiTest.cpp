// The transfer of chosen messages to an iPhone, end to end against the simulated iPhone.
#include "device/IOSDevice.h"
#include "platform/iphone/SimContent.h"
#include "platform/iphone/SimulatedIphone.h"
#include "stores/IOS5MessageDb.h"
#include "tests/itunes/BackupFixture.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/ui/ITunesBackupDriver.h"
#include "tests/ui/MainWindowFixture.h"
#include "ui/models/TreeNodes.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QtTest/QTest>

struct TransferWindow : TestWindow {
    using MainWindow::deviceNode;
    using MainWindow::iosDeviceConnected;
    using MainWindow::iosDeviceDisconnected;
    using MainWindow::miDb2IAll;
};

// Two local messages, one with a picture, to each sample, the only connected device; the
// plain phone is unplugged and plugged in again in the notes box: its node stays and its
// road waits until the transfer has ended. Plugged in again, each shows the new
// conversation. An iOS 5 target is refused before the device is asked.
TEST(MainWindowRestoreTest, TransfersChosenMessagesAndAttachmentsToEachSample)
{
    for (const QString& password : {QString(), QString("sample-password")}) {
        Home home;
        const QDir db(home.data("local_databases").filePath("Work"));
        home.fill(db, {"+15551230001", "+15557770002"});
        home.fill(QDir(home.data("virtual_ios").filePath("Saved")), {"s"});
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
        const auto plugged = [&] {  // the road's node, its conversations
            return QTest::qWaitFor([&] { return w.deviceNode(udid); }, 60000) ? childTexts(w.deviceNode(udid))
                                                                               : QStringList();
        };
        ASSERT_EQ(plugged().size(), 1);
        const auto backups = [&] {
            const QList<SimRequest> log = phone->requests("mobilebackup2");
            return std::count_if(log.begin(), log.end(), [](const SimRequest& r) { return r.name == "Backup"; });
        };
        bool kept = true;
        boxes.respond = [&](QMessageBox& box) {
            if (password.isEmpty() && box.text().startsWith("Notes:")) {
                w.iosDeviceDisconnected(udid);
                w.iosDeviceConnected(udid);  // plugged in again: its road waits for the transfer
                kept &= backups() == 1;
            }
            kept &= w.deviceNode(udid) != nullptr;
            return int(QMessageBox::Ok);
        };
        w.setCurrent(w.treeModel->rootLocalDb()->children.value(0));
        w.miDb2IAll();

        EXPECT_EQ(boxes.boxes.value(1).text,
                  "Successfully recovered 2 messages to iPhone. Now please disconnect your iPhone from computer.");
        EXPECT_TRUE(kept);
        for (QDirIterator it(home.dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            EXPECT_FALSE(it.next().contains(QRegularExpression("sms\\.db\\d+|Manifest-sys\\.db"))) << "left behind: " << it.filePath().toStdString();
        EXPECT_EQ(driver.offered, QStringList({"Test iPhone"}));
        EXPECT_EQ(backups(), password.isEmpty() ? 2 : 1);  // the road after the transfer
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
        const QList<SimRequest> log = phone->requests("mobilebackup2");
        EXPECT_TRUE(
            std::any_of(log.begin(), log.end(), [](const SimRequest& r) { return r.detail.endsWith(", 0 missing"); }));
        sim.detach(udid);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.deviceNode(udid); }, 10000));
        sim.attach(phone);
        EXPECT_EQ(plugged().size(), 2);

        const auto old = QSharedPointer<IOSDevice>::create(*w.deviceNode(udid)->device);
        w.treeModel->addIOSDevice(QSharedPointer<AbsMessageDb>(new IOS5MessageDb(home.data("5"), {})), old, false);
        phone->clearRequests();
        boxes.boxes.clear();
        w.restore2ios({});
        EXPECT_EQ(boxes.boxes.value(0).text, "IDS_CANT_RESTORE_IOS_VERSION_BELOW_60");
        EXPECT_EQ(boxes.boxes.size() + phone->requests("lockdownd").size(), 1);
    }
}
