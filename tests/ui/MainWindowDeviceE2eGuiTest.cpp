// A plugged-in iPhone's road to its device node, against the simulated iPhone.
#include "core/widgets/ProgressForm.h"
#include "device/IOSDevice.h"
#include "platform/iphone/SimContent.h"
#include "platform/iphone/SimContentBuilder.h"
#include "platform/iphone/SimulatedIphone.h"
#include "stores/FileRelayPaths.h"
#include "tests/itunes/BackupFixture.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/ui/ITunesBackupDriver.h"
#include "tests/ui/LateBackupCancel.h"
#include "tests/ui/MainWindowFixture.h"
#include "ui/dialogs/PasscodeDlg.h"
#include "ui/models/TreeNodes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDirIterator>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest/QTest>

#include <unistd.h>

struct DeviceWindow : TestWindow {
    using MainWindow::deviceSubscribe;
    using MainWindow::miBackupAll;
    using MainWindow::miExportAll;
    QString exportPath;
    QString askPath(PathDialog, const QString&, const QString&, const QString&, QString* filter) override
    {
        *filter = "Text Files(*.txt)";
        return exportPath;
    }
};

// One encrypted device refused, unplugged and finally shown, then a plain one shown.
TEST(MainWindowDeviceE2eTest, DevicesBecomeNodesUnlessRefusedOrUnplugged)
{
    Home home;
    QTemporaryDir temp;
    SimContentSpec spec = SimContentBuilder::typical("pw");
    spec.udid = "00008030-0000000000000D01";
    spec.trust = "pending";
    spec.cloudBackup = true;
    // An attachment whose name is longer than a local file name can be.
    const QString longName = "Library/SMS/Attachments/ab/01/" + QString(QChar(0xE9)).repeated(150) + ".txt";
    {
        SmsDbFixture db(temp.filePath("sms.db"), SmsDbLayout::device());
        for (const int n : {2, 3, 1}) {  // stored in an order that is not their dates' order
            const QString number = QString("+1555000%1").arg(n);
            const long long h = db.addHandle(number), chat = db.addChat(number, {h});
            for (int i = 0; i < n; ++i)
                db.addMessage(chat, h, "m", 600000000 + n * 1000 + i);
        }
    }
    spec.files[0].bytes = fixture::readAll(temp.filePath("sms.db"));
    spec.files.append({"MediaDomain", longName, "long-named bytes"});
    SimContentBuilder::write(temp.filePath("d"), spec);
    SimulatedIphone sim;
    sim.exportAddress();
    MessageBoxRecorder boxes(QMessageBox::Abort);
    DeviceWindow w;
    std::shared_ptr<SimDevice> d = sim.attach(temp.filePath("d"));
    const auto road = [&](const std::function<bool()>& ended) { return QTest::qWaitFor(ended, 60000); };
    const auto backups = [&] {
        const QList<SimRequest> log = d->requests("mobilebackup2");
        return std::count_if(log.begin(), log.end(), [](const SimRequest& r) { return r.name == "Backup"; });
    };
    const auto replug = [&] {
        sim.detach(d->udid());
        sim.attach(d);
        boxes.boxes.clear();
    };
    ASSERT_TRUE(road([&] { return boxes.boxes.size() == 2; }));  // the trust box, then the pairing error
    EXPECT_TRUE(boxes.boxes[0].text.endsWith("<img src=\":res/trust_iphone.png\"/>"));
    EXPECT_TRUE(boxes.boxes[1].text.contains("launch iTunes"));
    EXPECT_EQ(boxes.boxes[0].buttons, QMessageBox::Abort | QMessageBox::Retry);

    // "Don't Trust" tapped on the device after a first Retry: the next prompt says so.
    d->setTrust(SimTrust::Denied, 2);  // the handshake and the pairing of the first attempt
    boxes.respond = [&](QMessageBox&) { return int(boxes.boxes.size() == 1 ? QMessageBox::Retry : QMessageBox::Abort); };
    replug();
    ASSERT_TRUE(road([&] { return boxes.boxes.size() == 3; }));
    EXPECT_TRUE(boxes.boxes[0].text.contains("You need to allow this computer"));
    EXPECT_TRUE(boxes.boxes[1].text.contains("Your iPhone refused to trust this computer."));
    EXPECT_EQ(boxes.boxes[1].buttons, QMessageBox::Abort | QMessageBox::Retry);
    boxes.respond = nullptr;

    boxes.answer = QMessageBox::Retry;  // Retry until trusted; then iCloud backup refuses
    d->setTrust(SimTrust::Trusted, 2);
    replug();
    ASSERT_TRUE(road([&] { return boxes.boxes.size() == 2; }));
    EXPECT_TRUE(boxes.boxes[1].text.contains("turn off iCloud backup"));
    EXPECT_TRUE(boxes.boxes[0].text.contains("Trust"));
    EXPECT_EQ(backups(), 0);

    // Announced again and unplugged during its backup: no second backup, no node.
    d->setValue("com.apple.mobile.backup", "CloudBackupEnabled", false);
    d->setEnding(SimEnding{SimEnding::Stall, 0, QString()});
    QStringList passwords{"wrong", "pw", "pw"};
    std::function<void()> beforePassword = [&] {  // unplugged and plugged in again
        QSignalSpy kicked(&w.deviceSubscribe, &MobiledeviceSubscribe::kickDevice);
        QSignalSpy added(&w.deviceSubscribe, &MobiledeviceSubscribe::newDevice);
        sim.detach(d->udid());
        EXPECT_TRUE(QTest::qWaitFor([&] { return kicked.count() == 1; })) << "the unplugged phone was not let go";
        sim.attach(d);
        EXPECT_TRUE(QTest::qWaitFor([&] { return added.count() == 1; })) << "the phone plugged in again was not found";
    };
    bool busy = false, stalled = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (busy || !modal)
            return;
        busy = true;
        if (auto* dlg = qobject_cast<PasscodeDlg*>(modal)) {
            if (beforePassword)
                std::exchange(beforePassword, nullptr)();
            dlg->findChild<QLineEdit*>("txtPasscode")->setText(passwords.takeFirst());
            dlg->btnOKPressed();
        } else if (qobject_cast<ProgressForm*>(modal) && backups() == 1 && !stalled) {
            emit w.deviceSubscribe.newDevice(d->udid());
            sim.detach(d->udid());
            stalled = true;
        }
        busy = false;
    });
    poll.start(5);
    replug();
    ASSERT_TRUE(road([&] { return !boxes.boxes.isEmpty(); }));  // the backup's error
    EXPECT_EQ(backups(), 1);
    EXPECT_TRUE(boxes.boxes.last().text.contains("Connection to device lost.")) << boxes.boxes.last().text.toStdString();

    // The password (a wrong one first) while it is unplugged and plugged in again: only the
    // next road adds the node.
    d->setEnding(SimEnding{SimEnding::Finish, 0, QString()});
    replug();
    ASSERT_TRUE(road([&] { return w.currentSourceNode(); }));
    EXPECT_TRUE(passwords.isEmpty());
    ASSERT_EQ(w.treeModel->rootDevice()->children.size(), 1);
    auto* node = static_cast<_IOSDeviceItemNode*>(w.currentSourceNode());
    EXPECT_EQ(QStringList({node->text, node->device->UDID, node->device->Country, node->device->BackupPasscode}),
              QStringList({"Test iPhone", d->udid(), "us", "pw"}));
    QList<qint32> lasts;
    for (const AbsTreeItemModel::_ItemNode* chat : node->children)
        lasts << static_cast<const _ChatSessionItemNode*>(chat)->chatMerge.last;
    EXPECT_TRUE(lasts.size() == 3 && std::is_sorted(lasts.rbegin(), lasts.rend()));
    const auto count = [](const QString& smsDb) { return SmsDbFixture(smsDb).scalar("select count(*) from message"); };
    EXPECT_EQ(w.smsModel->messageList().size(), count(temp.filePath("sms.db")));
    _FileRelayPaths relay(QDir(node->device->cacheDir().filePath("file-relay")));
    EXPECT_EQ(fixture::readAll(relay.localPath("~/" + longName)), "long-named bytes");  // where the readers look
    const SimContent content(temp.filePath("d"), "pw");
    QSet<QString> appFiles;  // none may reach the disk
    for (const SimManifestRow& row : content.rows())
        appFiles << (row.domain.startsWith("AppDomain") ? row.fileId : QString());
    for (QDirIterator it(home.dir.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        EXPECT_FALSE(appFiles.contains(QFileInfo(it.next()).fileName())) << it.filePath().toStdString();

    // The plain sample: its node comes last.
    const QString plain =
        fixture::copyTree(PARVELLIX_FIXTURES_DIR "/../../platform/iphone/samples/plain", temp.filePath("plain"));
    sim.attach(plain);
    ASSERT_TRUE(road([&] { return w.treeModel->rootDevice()->children.size() == 2 && w.currentSourceNode() != node; }));
    EXPECT_EQ(w.currentSourceNode(), w.treeModel->rootDevice()->children.last());
    EXPECT_EQ(w.smsModel->messageList().size(), count(plain + "/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28"));
}

// An attachment that the cache of the phone's backup cannot read (its stored file cut
// short) is left out of the node: backing up or exporting the node's messages says so.
TEST(MainWindowDeviceE2eTest, BackupAndExportOfANodeTellWhatItsCacheLeftOut)
{
    Home home;
    const QString content = fixture::copyTree(PARVELLIX_FIXTURES_DIR "/../../platform/iphone/samples/encrypted",
                                              home.dir.filePath("content"));
    ASSERT_EQ(::truncate(QFile::encodeName(content + "/7e/7e95d1e69776c50fe5bfc19d202d14ff24e743b1"), 1024), 0);
    SimulatedIphone sim;
    sim.exportAddress();
    MessageBoxRecorder boxes;
    ITunesBackupDriver driver;
    driver.password = "sample-password";
    DeviceWindow w;
    sim.attach(content);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.currentSourceNode(); }, 60000));
    w.miBackupAll();
    w.exportPath = home.dir.filePath("out.txt");
    w.miExportAll();
    const QString told = " 1 file could not be read and was left out: &quot;IMG_0001.jpeg&quot; of the conversation with "
                         "+15551230001; it holds 1024 bytes, the backup's index says 2048.";
    ASSERT_EQ(boxes.boxes.size(), 2);
    EXPECT_EQ(boxes.boxes[0].text, "Successfully Backup 2 Messages to local Database." + told);
    EXPECT_TRUE(boxes.boxes[1].text.startsWith("Successfully exported 2 Messages." + told + "<br/>"))
        << boxes.boxes[1].text.toStdString();
}

// A cancel confirmed as the phone ends the backup of its connection (its finished
// Status.plist in place, its last word sent while the question is open) ends the read:
// no node, nothing told after the question. That backup is kept: the next connection's
// backup sends no file, and the phone is shown.
TEST(MainWindowDeviceE2eTest, ACancelAsThePhoneEndsItsBackupShowsNoNodeAndKeepsTheBackup)
{
    Home home;
    const QString content = fixture::copyTree(PARVELLIX_FIXTURES_DIR "/../../platform/iphone/samples/plain",
                                              home.dir.filePath("content"));
    SimulatedIphone sim;
    sim.exportAddress();
    MessageBoxRecorder boxes;
    DeviceWindow w;
    const std::shared_ptr<SimDevice> d = sim.attach(content);
    {
        const LateBackupCancel cancel(*d, w, boxes);  // before the road's first event
        ASSERT_TRUE(QTest::qWaitFor([&] { return cancel.answered; }, 60000));
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.treeModel->rootDevice()->children.isEmpty());
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, "Are You Sure You Want To Cancel?");

    boxes.respond = nullptr;
    sim.detach(d->udid());
    sim.attach(d);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.treeModel->rootDevice()->children.size() == 1; }, 60000));
    const QList<SimRequest> log = d->requests("mobilebackup2");
    const auto sent = std::find_if(log.rbegin(), log.rend(), [](const SimRequest& r) { return r.name == "FilesSent"; });
    ASSERT_NE(sent, log.rend());
    EXPECT_EQ(sent->detail, "0");
    EXPECT_EQ(boxes.boxes.size(), 1);
}
