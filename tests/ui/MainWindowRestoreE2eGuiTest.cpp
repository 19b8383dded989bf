// The transfer of chosen messages to an iPhone, end to end against the simulated iPhone.
#include "core/widgets/ProgressForm.h"
#include "device/IOSDevice.h"
#include "device/IosBackupTemp.h"
#include "device/backup2/backup2tool.h"
#include "device/link/DeviceConnections.h"
#include "itunes/BackupUndo.h"
#include "itunes/MBDBParser.h"
#include "platform/iphone/SimContent.h"
#include "platform/iphone/SimulatedIphone.h"
#include "stores/IOS5MessageDb.h"
#include "tests/itunes/BackupFixture.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/ui/CancelWhen.h"
#include "tests/ui/ITunesBackupDriver.h"
#include "tests/ui/LateBackupCancel.h"
#include "tests/ui/MainWindowFixture.h"
#include "ui/models/TreeNodes.h"

#include <QApplication>
#include <QDirIterator>
#include <QEvent>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest/QTest>

#include <functional>
#include <utility>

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

// How many requests `name` the phone's mobilebackup2 service got ("Backup", "Restore").
long asked(const SimDevice& phone, const char* name)
{
    const QList<SimRequest> log = phone.requests("mobilebackup2");
    return std::count_if(log.begin(), log.end(), [name](const SimRequest& r) { return r.name == name; });
}

// A restore that the phone answers with an empty list of files, reads the end of that
// list (its first reply: the frame of length 0), then says nothing more.
SimScript silentAfterList()
{
    return SimScript()
        .message({"DLMessageDownloadFiles", QVariantList(), QVariantMap(), 0.0})
        .readRaw(4)
        .readUntilQuiet(60000);
}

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
        const auto backups = [&] { return asked(*rig.phone, "Backup"); };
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
        EXPECT_EQ(backups(), password.isEmpty() ? 3 : 2);  // the transfer's own, then the road after it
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

// The messages of the sms.db `bytes`, written to `path` to be counted; with `text`,
// those of that text.
long long messageCount(const QByteArray& bytes, const QString& path, const QString& text = QString())
{
    fixture::writeFile(path, bytes);
    SmsDbFixture db(path);
    if (text.isEmpty())
        return db.scalar("select count(*) from message");
    return db.scalar("select count(*) from message where text = '" + text + "'");
}

// The content files that the phone's last backup sent (its log's FilesSent), -1 before any.
int filesSent(const SimDevice& phone)
{
    const QList<SimRequest> log = phone.requests("mobilebackup2");
    const auto last = std::find_if(log.rbegin(), log.rend(), [](const SimRequest& r) { return r.name == "FilesSent"; });
    return last == log.rend() ? -1 : last->detail.toInt();
}

// What a full backup of the phone sends: every file of its content as it is now.
int contentFiles(const QString& content)
{
    const QList<SimManifestRow> rows = SimContent(content, QString()).rows();
    return int(std::count_if(rows.begin(), rows.end(), [](const SimManifestRow& r) { return r.flags == 1; }));
}

// The sms.db that the phone with the content folder `content` holds.
QByteArray phoneSmsDb(const QString& content)
{
    return SimContent(content, QString()).extract("HomeDomain", "Library/SMS/sms.db");
}

// The texts of the boxes after the notes of a transfer.
QStringList toldAfterNotes(const MessageBoxRecorder& boxes)
{
    QStringList told;
    for (const ShownBox& box : boxes.boxes.mid(1))
        told << box.text;
    return told;
}

// The local database named `db` made current and transferred whole.
void transferDb(TransferRig& rig, const QString& db)
{
    for (const AbsTreeItemModel::_ItemNode* node : rig.w.treeModel->rootLocalDb()->children)
        if (node->text == db)
            rig.w.setCurrent(node);
    rig.w.miDb2IAll();
}

// Runs `then` once a transfer's backup has ended: when the first progress form closes
// after the phone was asked for a backup, before the restore connects. A knob of the
// phone's set then reaches the restore, not the backup.
class AfterTransferBackup : public QObject {
public:
    AfterTransferBackup(const SimDevice& phone, std::function<void()> then)
        : m_phone(phone), m_then(std::move(then)), m_backups(asked(phone, "Backup"))
    {
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_then && event->type() == QEvent::Hide && qobject_cast<ProgressForm*>(watched)
            && asked(m_phone, "Backup") > m_backups)
            std::exchange(m_then, nullptr)();
        return false;
    }

private:
    const SimDevice& m_phone;
    std::function<void()> m_then;
    long m_backups;
};

// The phone's files copied again from the sample after a transfer (its sms.db at the
// same length, dated later) and read again: the program's copy of the phone's sms.db is
// the phone's, and the transfer of one message adds exactly that one to the phone.
TEST(MainWindowRestoreTest, APhoneCopiedAgainAtTheSameLengthIsReadAsItIsNow)
{
    Home home;
    const QString content = writeTransferSources(home, QByteArray("\xff\0jpeg", 6), "plain");
    home.fill(QDir(home.data("local_databases").filePath("One")), {"+15559990003"});
    const auto phoneMessages = [&] {
        return messageCount(phoneSmsDb(content),
                            home.dir.filePath("phone-sms.db"));
    };
    const long long sample = phoneMessages();
    TransferRig rig(content);
    ASSERT_EQ(rig.plugged().size(), 1);
    const auto transfer = [&](const QString& db) {
        rig.boxes.boxes.clear();
        transferDb(rig, db);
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
        const QByteArray phoneSms = phoneSmsDb(content);
        TransferRig rig(content);
        ASSERT_EQ(rig.plugged().size(), 1);
        // What a full backup sends: every file of the phone as it is then (a finished
        // transfer adds files, and the restored ones are sent again).
        const auto sent = [&] { return filesSent(*rig.phone); };
        const auto all = [&] { return contentFiles(content); };
        EXPECT_EQ(sent(), all());
        // The restore's, once the backup that the transfer starts with has ended.
        const AfterTransferBackup restoreEnds(*rig.phone, [&] {
            if (c.end == Refused)
                rig.phone->setEnding(SimEnding{SimEnding::ProcessMessage, 1, "The restore was refused"});
            if (c.end == Silent)
                rig.phone->setScript(silentAfterList());
        });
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
        EXPECT_EQ(phoneSmsDb(content) == phoneSms,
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
    EXPECT_EQ(toldAfterNotes(rig.boxes), QStringList({"Are You Sure You Want To Cancel?", ProgressForm::finishedBeforeCancelText(),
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

// A message that reaches the phone after the program read it (its sms.db written in
// place at the same length) stays on it through a transfer of one message, which adds
// that one: the transfer's backup gets that sms.db, and only that file. The success is
// shown only once the computer's copy of the phone is settled: a kill while it is up
// leaves the next start nothing to settle.
TEST(MainWindowRestoreTest, ATransferKeepsWhatThePhoneGotAfterItWasRead)
{
    Home home;
    const QString content = writeTransferSources(home, QByteArray("jpeg"), "plain");
    home.fill(QDir(home.data("local_databases").filePath("One")), {"+15559990003"});
    TransferRig rig(content);
    ASSERT_EQ(rig.plugged().size(), 1);
    const QString sms = MBDBParser::getFileHashName("HomeDomain", "Library/SMS/sms.db");
    const QString stored = content + "/" + sms.left(2) + "/" + sms;
    const QString added = home.dir.filePath("added.db");
    ASSERT_TRUE(QFile::copy(stored, added));
    const long long before = messageCount(fixture::readAll(added), home.dir.filePath("before.db"));
    {
        SmsDbFixture phone(added);
        const long long chat = phone.scalar("select chat_id from chat_handle_join order by chat_id limit 1");
        phone.addMessage(chat, phone.scalar("select handle_id from chat_handle_join where chat_id = "
                                            + QString::number(chat)),
                         "added on the phone", 700000000);
    }
    ASSERT_EQ(QFileInfo(added).size(), QFileInfo(stored).size());
    QFile phoneFile(stored);  // in place: the same file, written later
    ASSERT_TRUE(phoneFile.open(QIODevice::WriteOnly) && phoneFile.write(fixture::readAll(added)) > 0);
    phoneFile.close();

    const QDir area = iosbackup_temp_dir("sys");
    QString unsettled = "no success shown";
    BackupUndo::Found left = BackupUndo::Found::MayHaveLeft;
    rig.boxes.respond = [&](QMessageBox& box) {
        if (box.text().startsWith("Successfully")) {  // what a start after a kill now finds
            const QString killed = fixture::copyTree(area.path(), home.dir.filePath("killed"));
            unsettled = BackupUndo::recover(QDir(killed).filePath(rig.udid), &left);
        }
        return int(QMessageBox::Ok);
    };
    int sent = -1;
    const AfterTransferBackup backedUp(*rig.phone, [&] { sent = filesSent(*rig.phone); });
    transferDb(rig, "One");

    EXPECT_EQ(rig.boxes.boxes.value(1).text.section(" Now", 0, 0), "Successfully recovered 1 messages to iPhone.");
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(unsettled, QString());
    EXPECT_EQ(left, BackupUndo::Found::Nothing);
    const QByteArray phone = phoneSmsDb(content);
    const QString read = home.dir.filePath("phone.db");
    EXPECT_EQ(messageCount(phone, read), before + 2);
    EXPECT_EQ(messageCount(phone, read, "added on the phone"), 1);
    EXPECT_EQ(messageCount(phone, read, "+15559990003"), 1);
}

// A transfer whose outcome the phone never told (cancelled after the end of the
// restore's list of files) is told so and never as a success, and the computer's copy of
// the phone goes; a transfer after it in the same run backs the phone up whole and
// succeeds.
TEST(MainWindowRestoreTest, ATransferAfterOneWhoseOutcomeIsUnknownBacksThePhoneUpWhole)
{
    Home home;
    const QString content = writeTransferSources(home, QByteArray("jpeg"), "plain");
    TransferRig rig(content);
    ASSERT_EQ(rig.plugged().size(), 1);
    const AfterTransferBackup silent(*rig.phone, [&] { rig.phone->setScript(silentAfterList()); });
    {
        const CancelWhen cancel([&] { return !rig.phone->scriptReplies().isEmpty(); });
        transferDb(rig, "Work");
    }

    EXPECT_EQ(toldAfterNotes(rig.boxes), QStringList({"Are You Sure You Want To Cancel?", ProgressForm::outcomeUnknownText()}));
    EXPECT_FALSE(iosbackup_temp_dir("sys").exists(rig.udid));

    rig.phone->setScript(SimScript());
    rig.boxes.boxes.clear();
    const int whole = contentFiles(content);
    transferDb(rig, "Work");
    EXPECT_EQ(rig.boxes.boxes.value(1).text,
              "Successfully recovered 2 messages to iPhone. Now please disconnect your iPhone from computer.");
    EXPECT_EQ(filesSent(*rig.phone), whole);
    const QByteArray phone = phoneSmsDb(content);
    EXPECT_EQ(messageCount(phone, home.dir.filePath("phone.db"), "+15557770002"), 1);
    EXPECT_EQ(SimContent(content, QString()).extract("MediaDomain", "Library/SMS/Attachments/7a/01/p.jpg"), "jpeg");
}

// A cancel during the backup that a transfer starts with (the phone silent after its
// files) ends the transfer there: no restore is asked, the phone keeps its sms.db, and
// nothing is told after the cancel's question.
TEST(MainWindowRestoreTest, ACancelDuringTheTransfersBackupLeavesThePhoneAsItWas)
{
    Home home;
    const QString content = writeTransferSources(home, QByteArray("jpeg"), "plain");
    const QByteArray phoneSms = phoneSmsDb(content);
    TransferRig rig(content);
    ASSERT_EQ(rig.plugged().size(), 1);
    rig.phone->setEnding(SimEnding{SimEnding::Stall, 0, QString()});
    {
        // After the road's backup, the transfer's.
        const CancelWhen cancel([&] { return asked(*rig.phone, "Backup") + asked(*rig.phone, "Restore") > 1; });
        transferDb(rig, "Work");
    }

    EXPECT_EQ(rig.boxes.boxes.size(), 2);  // the notes, then the cancel's question
    EXPECT_EQ(rig.boxes.boxes.last().text, "Are You Sure You Want To Cancel?");
    EXPECT_EQ(asked(*rig.phone, "Backup"), 2);
    EXPECT_EQ(asked(*rig.phone, "Restore"), 0);
    EXPECT_EQ(phoneSmsDb(content), phoneSms);
}

// Transfers "Work", its boxes counted from there: the backup that the transfer starts
// with sends no file, and the transfer succeeds.
void transferWithoutSentFiles(TransferRig& rig)
{
    rig.boxes.boxes.clear();
    int sent = -1;
    const AfterTransferBackup backedUp(*rig.phone, [&] { sent = filesSent(*rig.phone); });
    transferDb(rig, "Work");
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(rig.boxes.boxes.value(1).text.section(" Now", 0, 0), "Successfully recovered 2 messages to iPhone.");
}

// On a phone unchanged since it was read, plain or encrypted, the backup that a transfer
// starts with sends no file, and the transfer goes on to its success.
TEST(MainWindowRestoreTest, TheBackupBeforeATransferToAnUnchangedPhoneSendsNoFile)
{
    for (const QString& password : {QString(), QString("sample-password")}) {
        Home home;
        const QString content =
            writeTransferSources(home, QByteArray("jpeg"), password.isEmpty() ? "plain" : "encrypted");
        TransferRig rig(content);
        rig.driver.password = password;
        ASSERT_EQ(rig.plugged().size(), 1);
        transferWithoutSentFiles(rig);
    }
}

// A cancel confirmed as the phone ends the backup that a transfer starts with (its
// finished Status.plist in place, its last word sent while the question is open) stops
// the transfer: no restore, nothing told after the question, the phone as it was. That
// backup is kept: the next transfer's backup sends no file, and that transfer succeeds.
TEST(MainWindowRestoreTest, ACancelAsThePhoneEndsTheTransfersBackupStopsTheTransfer)
{
    Home home;
    const QString content = writeTransferSources(home, QByteArray("jpeg"), "plain");
    const QByteArray phoneSms = phoneSmsDb(content);
    TransferRig rig(content);
    ASSERT_EQ(rig.plugged().size(), 1);
    {
        const LateBackupCancel cancel(*rig.phone, rig.w, rig.boxes);
        transferDb(rig, "Work");
        EXPECT_TRUE(cancel.answered);
    }
    EXPECT_EQ(toldAfterNotes(rig.boxes), QStringList("Are You Sure You Want To Cancel?"));
    EXPECT_EQ(asked(*rig.phone, "Restore"), 0);
    EXPECT_EQ(phoneSmsDb(content), phoneSms);

    rig.boxes.respond = nullptr;
    transferWithoutSentFiles(rig);
}

// A transfer whose own backup fails (the phone refuses its backup service, or drops the
// connection after its files) says why in an error box and stops there: no restore, the
// phone as it was.
TEST(MainWindowRestoreTest, ATransferWhoseBackupFailsIsToldAndLeavesThePhoneAsItWas)
{
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused);
        Home home;
        const QString content = writeTransferSources(home, QByteArray("jpeg"), "plain");
        const QByteArray phoneSms = phoneSmsDb(content);
        TransferRig rig(content);
        ASSERT_EQ(rig.plugged().size(), 1);
        if (refused)
            rig.phone->refuseService("com.apple.mobilebackup2");
        else
            rig.phone->setEnding(SimEnding{SimEnding::DropConnection, 0, QString()});
        transferDb(rig, "Work");

        ASSERT_EQ(rig.boxes.boxes.size(), 2);  // the notes, then the failure
        EXPECT_EQ(rig.boxes.boxes[1].icon, QMessageBox::Critical);
        EXPECT_TRUE(rig.boxes.boxes[1].text.contains(refused ? "start service com.apple.mobilebackup2 failed"
                                                             : "Connection to device lost"))
            << rig.boxes.boxes[1].text.toStdString();
        EXPECT_EQ(asked(*rig.phone, "Restore"), 0);
        EXPECT_EQ(phoneSmsDb(content), phoneSms);
    }
}

// A cancel while the phone is silent on the backup connection of the backup that a
// transfer starts with (it never began that backup) stops the transfer and leaves the
// program's copy of the phone and its index as the last backup left them: the next
// transfer's backup sends no file.
TEST(MainWindowRestoreTest, ACancelBeforeThePhoneBeginsTheTransfersBackupKeepsTheCopyOfThePhone)
{
    Home home;
    const QString content = writeTransferSources(home, QByteArray("jpeg"), "plain");
    TransferRig rig(content);
    ASSERT_EQ(rig.plugged().size(), 1);
    const QDir area = iosbackup_temp_dir("sys");
    const QMap<QString, QByteArray> copy = fixture::folderState(area.path());
    ASSERT_TRUE(copy.contains(area.filePath(rig.udid + ".dname.sqlite")));
    rig.phone->clearRequests();
    rig.phone->stallService("mobilebackup2");
    {
        const CancelWhen cancel([&] { return asked(*rig.phone, "Stalled") > 0; });
        transferDb(rig, "Work");
    }
    EXPECT_EQ(toldAfterNotes(rig.boxes), QStringList("Are You Sure You Want To Cancel?"));
    EXPECT_TRUE(fixture::folderState(area.path()) == copy) << "the copy of the phone changed";

    // The silent connection ends, and the step left waiting on it with it.
    rig.phone->stallService("mobilebackup2", false);
    rig.phone->dropConnections();
    ASSERT_TRUE(DeviceConnections::waitForSteps(std::chrono::seconds(30)));
    transferWithoutSentFiles(rig);
}
