// The transfer of chosen messages to an iPhone, end to end against the simulated iPhone.
#include "core/widgets/ProgressForm.h"
#include "device/IOSDevice.h"
#include "device/IosBackupTemp.h"
#include "device/backup2/backup2tool.h"
#include "itunes/MBDBParser.h"
#include "platform/iphone/SimContent.h"
#include "platform/iphone/SimulatedIphone.h"
#include "stores/IOS5MessageDb.h"
#include "tests/itunes/BackupFixture.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/ui/ITunesBackupDriver.h"
#include "tests/ui/MainWindowFixture.h"
#include "ui/models/TreeNodes.h"

#include <QApplication>
#include <QDirIterator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest/QTest>

struct TransferWindow : TestWindow {
    using MainWindow::deviceNode;
    using MainWindow::deviceSubscribe;
    using MainWindow::iosDeviceConnected;
    using MainWindow::iosDeviceDisconnected;
    using MainWindow::miDb2IAll;
};

// The simulated phone on a content folder, plugged in, and the window, its boxes answered.
struct TransferRig {
    SimulatedIphone sim;
    std::shared_ptr<SimDevice> phone;
    QString udid;
    MessageBoxRecorder boxes;
    ITunesBackupDriver driver;
    TransferWindow w;

    explicit TransferRig(const QString& content)
        : phone((sim.exportAddress(), sim.attach(content))), udid(phone->udid())
    {
    }
    // The conversations of the phone's node once its road has added it.
    QStringList plugged()
    {
        return QTest::qWaitFor([&] { return w.deviceNode(udid); }, 60000) ? childTexts(w.deviceNode(udid))
                                                                           : QStringList();
    }
};

// A local database "Work" of two conversations, the first with the picture `bytes`, and a
// copy of the phone sample `sample` (a restore changes it); returns the copy's path.
QString writeTransferSources(const Home& home, const QByteArray& bytes, const QString& sample)
{
    const QDir db(home.data("local_databases").filePath("Work"));
    home.fill(db, {"+15551230001", "+15557770002"});
    SmsDbFixture(SmsDbFixture::smsDbPath(db)).addAttachment(1, "~/Library/SMS/Attachments/7a/01/p.jpg");
    fixture::writeFile(db.filePath("file-relay/var/mobile/Library/SMS/Attachments/7a/01/p.jpg"), bytes);
    return fixture::copyTree(PARVELLIX_FIXTURES_DIR "/../../platform/iphone/samples/" + sample,
                             home.dir.filePath("content"));
}

// Two local messages, one with a picture, to each sample, the only connected device; the
// plain phone is unplugged and plugged in again in the notes box: its node stays and its
// road waits until the transfer has ended. Plugged in again, each shows the new
// conversation. An iOS 5 target is refused before the device is asked.
TEST(MainWindowRestoreTest, TransfersChosenMessagesAndAttachmentsToEachSample)
{
    for (const QString& password : {QString(), QString("sample-password")}) {
        Home home;
        home.fill(QDir(home.data("virtual_ios").filePath("Saved")), {"s"});
        const QString content = writeTransferSources(home, QByteArray("\xff\0jpeg", 6),
                                                     password.isEmpty() ? "plain" : "encrypted");
        TransferRig rig(content);
        rig.driver.password = password;
        ASSERT_EQ(rig.plugged().size(), 1);
        const auto backups = [&] {
            const QList<SimRequest> log = rig.phone->requests("mobilebackup2");
            return std::count_if(log.begin(), log.end(), [](const SimRequest& r) { return r.name == "Backup"; });
        };
        bool kept = true;
        rig.boxes.respond = [&](QMessageBox& box) {
            if (password.isEmpty() && box.text().startsWith("Notes:")) {
                rig.w.iosDeviceDisconnected(rig.udid);
                rig.w.iosDeviceConnected(rig.udid);  // plugged in again: its road waits for the transfer
                kept &= backups() == 1;
            }
            kept &= rig.w.deviceNode(rig.udid) != nullptr;
            return int(QMessageBox::Ok);
        };
        rig.w.setCurrent(rig.w.treeModel->rootLocalDb()->children.value(0));
        rig.w.miDb2IAll();

        EXPECT_EQ(rig.boxes.boxes.value(1).text,
                  "Successfully recovered 2 messages to iPhone. Now please disconnect your iPhone from computer.");
        EXPECT_TRUE(kept);
        for (QDirIterator it(home.dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            EXPECT_FALSE(it.next().contains(QRegularExpression("sms\\.db\\d+|Manifest-sys\\.db"))) << "left behind: " << it.filePath().toStdString();
        EXPECT_EQ(rig.driver.offered, QStringList({"Test iPhone"}));
        EXPECT_EQ(backups(), password.isEmpty() ? 2 : 1);  // the road after the transfer
        EXPECT_EQ(rig.driver.passwordAsked, password.isEmpty() ? 0 : 1);  // the road's, then kept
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
        const QList<SimRequest> log = rig.phone->requests("mobilebackup2");
        EXPECT_TRUE(
            std::any_of(log.begin(), log.end(), [](const SimRequest& r) { return r.detail.endsWith(", 0 missing"); }));
        rig.sim.detach(rig.udid);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.w.deviceNode(rig.udid); }, 10000));
        rig.sim.attach(rig.phone);
        EXPECT_EQ(rig.plugged().size(), 2);

        const auto old = QSharedPointer<IOSDevice>::create(*rig.w.deviceNode(rig.udid)->device);
        rig.w.treeModel->addIOSDevice(QSharedPointer<AbsMessageDb>(new IOS5MessageDb(home.data("5"), {})), old, false);
        rig.phone->clearRequests();
        rig.boxes.boxes.clear();
        rig.w.restore2ios({});
        EXPECT_EQ(rig.boxes.boxes.value(0).text, "IDS_CANT_RESTORE_IOS_VERSION_BELOW_60");
        EXPECT_EQ(rig.boxes.boxes.size() + rig.phone->requests("lockdownd").size(), 1);
    }
}

// The messages of the sms.db `bytes`, written to `path` to be counted.
long long messageCount(const QByteArray& bytes, const QString& path)
{
    fixture::writeFile(path, bytes);
    return SmsDbFixture(path).scalar("select count(*) from message");
}

// The phone's files copied again from the sample after a transfer (its sms.db at the
// same length, dated later) and read again: the program's copy of the phone's sms.db is
// the phone's, and the transfer of one message adds exactly that one to the phone.
TEST(MainWindowRestoreTest, APhoneCopiedAgainAtTheSameLengthIsReadAsItIsNow)
{
    Home home;
    const QString content = writeTransferSources(home, QByteArray("\xff\0jpeg", 6), "plain");
    home.fill(QDir(home.data("local_databases").filePath("One")), {"+15559990003"});
    const auto phoneMessages = [&] {
        return messageCount(SimContent(content, QString()).extract("HomeDomain", "Library/SMS/sms.db"),
                            home.dir.filePath("phone-sms.db"));
    };
    const long long sample = phoneMessages();
    TransferRig rig(content);
    ASSERT_EQ(rig.plugged().size(), 1);
    const auto transfer = [&](const QString& db) {
        for (const AbsTreeItemModel::_ItemNode* node : rig.w.treeModel->rootLocalDb()->children)
            if (node->text == db)
                rig.w.setCurrent(node);
        rig.boxes.boxes.clear();
        rig.w.miDb2IAll();
        for (const ShownBox& box : rig.boxes.boxes)
            if (box.text.startsWith("Successfully"))
                return box.text.section(" Now", 0, 0);
        return QString();
    };
    ASSERT_EQ(transfer("Work"), "Successfully recovered 2 messages to iPhone.");
    ASSERT_EQ(phoneMessages(), sample + 2);

    ASSERT_EQ(QProcess::execute("cp", {"-r", PARVELLIX_FIXTURES_DIR "/../../platform/iphone/samples/plain/.", content}), 0);
    ASSERT_EQ(phoneMessages(), sample);
    rig.sim.detach(rig.udid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.w.deviceNode(rig.udid); }, 10000));
    rig.sim.attach(rig.phone);
    EXPECT_EQ(rig.plugged().size(), 1);
    const QString sms = MBDBParser::getFileHashName("HomeDomain", "Library/SMS/sms.db");
    QFile copy(iosbackup_temp_dir("sys").filePath(rig.udid + "/" + sms.left(2) + "/" + sms));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(messageCount(copy.readAll(), home.dir.filePath("program-sms.db")), sample);

    EXPECT_EQ(transfer("One"), "Successfully recovered 1 messages to iPhone.");
    EXPECT_EQ(phoneMessages(), sample + 1);
}

// A transfer with a large picture that does not finish (refused, cancelled with Yes or
// unplugged while it sends, killed then or just before) leaves the phone shown as it is
// when read again, the folders its merge made gone; one that finishes shows the new
// conversation. Where the phone may hold either (killed while it is sent, silent after a
// list of files), the next read is a full backup. A killed one is told once, at the next
// read, as far as it is known.
TEST(MainWindowRestoreTest, OnlyAFinishedTransferShowsItsMessagesWhenThePhoneIsReadAgain)
{
    enum End { Refused, Cancelled, Unplugged, Killed, KilledBeforeRestore, Silent, Finished };
    const struct {
        End end;
        int chats;  // of the node read again
        bool full;  // that read sends every file again
        QString told;  // by that read
    } cases[] = {
        {Refused, 1, false, {}},
        {Cancelled, 1, false, {}},
        {Unplugged, 1, false, {}},
        {Killed, 1, true,
         "The last transfer of messages to the iPhone \"Test iPhone\" did not finish. The restore to the iPhone had "
         "begun: the iPhone's Messages show whether it took the messages; if they are not there, transfer them again."},
        {KilledBeforeRestore, 1, false,
         "The last transfer of messages to the iPhone \"Test iPhone\" did not finish. The iPhone was not changed: its "
         "messages are as before the transfer. Transfer the messages again."},
        {Silent, 1, true, {}},
        {Finished, 2, false, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        Home home;
        const QString content = writeTransferSources(home, QByteArray(8 << 20, 'j'), "plain");
        const QByteArray phoneSms = SimContent(content, QString()).extract("HomeDomain", "Library/SMS/sms.db");
        TransferRig rig(content);
        ASSERT_EQ(rig.plugged().size(), 1);
        const auto sent = [&] {  // files sent by the last backup
            const QList<SimRequest> log = rig.phone->requests("mobilebackup2");
            const auto last = std::find_if(log.rbegin(), log.rend(), [](const SimRequest& r) { return r.name == "FilesSent"; });
            return last == log.rend() ? -1 : last->detail.toInt();
        };
        // What a full backup sends: every file of the phone as it is then (a finished
        // transfer adds files, and the restored ones are sent again).
        const auto all = [&] {
            const QList<SimManifestRow> rows = SimContent(content, QString()).rows();
            return int(std::count_if(rows.begin(), rows.end(), [](const SimManifestRow& r) { return r.flags == 1; }));
        };
        EXPECT_EQ(sent(), all());
        if (c.end == Refused)
            rig.phone->setEnding(SimEnding{SimEnding::ProcessMessage, 1, "The restore was refused"});
        // An empty list of files, its end read (its first reply: the frame of length 0),
        // then nothing more.
        if (c.end == Silent)
            rig.phone->setScript(SimScript().message({"DLMessageDownloadFiles", QVariantList(), QVariantMap(), 0.0})
                                     .readRaw(4).readUntilQuiet(60000));
        // The phone holds a restore that is to end short until the question is up,
        // however slowly the question comes, so that it never has every file before it:
        // the cancelled phone until the answer (it asks for no file before the cancel);
        // the unplugged and the killed one until the question has held the transfer,
        // which then stops before the first file that the phone asks for.
        const bool killed = c.end == Killed || c.end == KilledBeforeRestore;
        const bool endsShort = c.end == Cancelled || c.end == Unplugged || killed;
        rig.phone->holdRestores(endsShort);
        // Once the phone has the request: the end of this case, once.
        const QDir area = iosbackup_temp_dir("sys");
        const QString killedAt = home.dir.filePath("killed");
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* form = qobject_cast<ProgressForm*>(QApplication::activeModalWidget());
            const QList<SimRequest> log = rig.phone->requests("mobilebackup2");
            if (c.end == Refused || c.end == Finished || !form
                || std::none_of(log.begin(), log.end(), [](const SimRequest& r) { return r.name == "Restore"; })
                || (c.end == Silent && rig.phone->scriptReplies().isEmpty()))  // the silent one: after the list's end
                return;
            poll.stop();
            const auto letGo = [&] { rig.phone->holdRestores(false); };
            if (c.end == Cancelled)
                QObject::connect(form, &ProgressForm::userCancel, letGo);
            else  // after the transfer's own hold, which the form connected first
                QObject::connect(form, &ProgressForm::cancelAsked, letGo);
            form->cancel();
        });
        poll.start(5);
        // The question holds the transfer before its next file: what the disk holds then
        // is what a kill leaves, and without the mark of the restore, what a kill just
        // before the restore leaves; unplugged then, the phone has no list of files ended.
        rig.boxes.respond = [&](QMessageBox& box) {
            if (!box.text().contains("Cancel?"))
                return int(QMessageBox::Ok);
            QTest::qWait(200);
            if (killed)
                fixture::copyTree(area.path(), killedAt);
            if (c.end == KilledBeforeRestore) {
                EXPECT_TRUE(QFile::remove(killedAt + "/" + rig.udid + ".undo/discard-only"));
            }
            if (c.end == Unplugged) {  // answered once the removal has reached the job
                QSignalSpy kicked(&rig.w.deviceSubscribe, &MobiledeviceSubscribe::kickDevice);
                rig.sim.detach(rig.udid);
                EXPECT_TRUE(kicked.wait(10000));
            }
            return int(c.end == Unplugged ? QMessageBox::No : QMessageBox::Yes);
        };
        rig.w.setCurrent(rig.w.treeModel->rootLocalDb()->children.value(0));
        rig.w.miDb2IAll();
        poll.stop();
        EXPECT_EQ(SimContent(content, QString()).extract("HomeDomain", "Library/SMS/sms.db") == phoneSms,
                  c.end != Finished);
        if (killed) {  // the next start finds what the kill left
            ASSERT_TRUE(QDir(area.path()).removeRecursively() && !fixture::copyTree(killedAt, area.path()).isEmpty());
        }
        rig.phone->setEnding(SimEnding{SimEnding::Finish, 0, QString()});
        rig.phone->setScript(SimScript());
        if (c.end != Unplugged)
            rig.sim.detach(rig.udid);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.w.deviceNode(rig.udid); }, 10000));
        const auto told = [&] {
            QStringList texts;
            for (const ShownBox& box : rig.boxes.boxes)
                if (box.text.contains("did not finish"))
                    texts << box.text;
            rig.boxes.boxes.clear();
            return texts;
        };
        told();
        rig.sim.attach(rig.phone);
        EXPECT_EQ(rig.plugged().size(), c.chats);
        EXPECT_EQ(told(), c.told.isEmpty() ? QStringList() : QStringList(c.told));
        EXPECT_EQ(sent() == all(), c.full) << sent() << " of " << all();
        const QString stored = MBDBParser::getFileHashName("MediaDomain", "Library/SMS/Attachments/7a/01/p.jpg");
        EXPECT_EQ(QDir(area.filePath(rig.udid)).exists(stored.left(2) + "/" + stored), c.end == Finished);
        EXPECT_EQ(QDir(area.filePath(rig.udid)).exists(stored.left(2)), c.end == Finished);
        if (!killed)
            continue;
        // Told once: what the kill left is gone, and the next read says nothing of it.
        EXPECT_FALSE(QFileInfo::exists(area.filePath(rig.udid + ".undo")));
        rig.sim.detach(rig.udid);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.w.deviceNode(rig.udid); }, 10000));
        rig.sim.attach(rig.phone);
        EXPECT_EQ(rig.plugged().size(), c.chats);
        EXPECT_EQ(told(), QStringList());
    }
}

// A cancel confirmed between the end of the restore's last list of files and its status
// lets the phone's word in: the phone finishes, and the transfer is told as finished
// before the cancel, with its success, not as one whose outcome is unknown; the backup on
// this computer is kept as the phone now holds it.
TEST(MainWindowRestoreTest, ACancelAtTheEndOfTheLastListOfFilesLetsThePhoneFinish)
{
    Home home;
    const QString content = writeTransferSources(home, QByteArray("\xff\0jpeg", 6), "plain");
    TransferRig rig(content);
    ASSERT_EQ(rig.plugged().size(), 1);
    // The restore's lists: the backup's index, then its files.
    int lists = 0;
    detail::setListEndStepForTest([&] {
        if (++lists != 2)
            return;
        QMetaObject::invokeMethod(
            qApp,
            [] {
                auto* form = qobject_cast<ProgressForm*>(QApplication::activeModalWidget());
                ASSERT_TRUE(form);
                form->cancel();
            },
            Qt::BlockingQueuedConnection);
    });
    const auto noStep = qScopeGuard([] { detail::setListEndStepForTest({}); });
    rig.w.setCurrent(rig.w.treeModel->rootLocalDb()->children.value(0));
    rig.w.miDb2IAll();

    EXPECT_EQ(lists, 2);
    QStringList told;
    for (const ShownBox& box : rig.boxes.boxes.mid(1))
        told << box.text;
    EXPECT_EQ(told, QStringList({"Are You Sure You Want To Cancel?", ProgressForm::finishedBeforeCancelText(),
                                 "Successfully recovered 2 messages to iPhone. Now please disconnect your iPhone from "
                                 "computer."}));
    const QString stored = MBDBParser::getFileHashName("MediaDomain", "Library/SMS/Attachments/7a/01/p.jpg");
    EXPECT_TRUE(QFileInfo::exists(iosbackup_temp_dir("sys").filePath(rig.udid + "/" + stored.left(2) + "/" + stored)));
    EXPECT_EQ(SimContent(content, QString()).extract("MediaDomain", "Library/SMS/Attachments/7a/01/p.jpg"),
              QByteArray("\xff\0jpeg", 6));
}

// A chosen message whose attachment's file is missing goes to the phone without it, and
// the transfer's success names the file as left out.
TEST(MainWindowRestoreTest, TheSuccessNamesAnAttachmentWhoseFileIsMissing)
{
    Home home;
    const QString content = writeTransferSources(home, QByteArray("jpeg"), "plain");
    const QDir db(home.data("local_databases").filePath("Work"));
    ASSERT_TRUE(QFile::remove(db.filePath("file-relay/var/mobile/Library/SMS/Attachments/7a/01/p.jpg")));
    TransferRig rig(content);
    ASSERT_EQ(rig.plugged().size(), 1);
    rig.w.setCurrent(rig.w.treeModel->rootLocalDb()->children.value(0));
    rig.w.miDb2IAll();

    EXPECT_EQ(rig.boxes.boxes.value(1).text,
              "Successfully recovered 2 messages to iPhone. Now please disconnect your iPhone from computer. 1 file "
              "could not be read and was left out: &quot;p.jpg&quot; of the conversation with +15551230001; it is "
              "missing.");
    EXPECT_THROW(SimContent(content, QString()).extract("MediaDomain", "Library/SMS/Attachments/7a/01/p.jpg"),
                 std::exception);
}
