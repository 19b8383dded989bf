#include "device/workers/IOSMobileBackupThread.h"

#include "core/widgets/ProgressForm.h"
#include "device/IosBackupTemp.h"
#include "device/backup2/backup2tool.h"
#include "tests/device/link/SimPhone.h"
#include "tests/support/MessageBoxRecorder.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

namespace {

QByteArray plist(const QByteArray& dictBody)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + dictBody + "</dict></plist>";
}

struct Outcome {
    int result;
    QString box;  // the text of the one box shown, if any
};

// Runs the worker on the phone; `beforeStart` may act on the form first.
Outcome backUp(SimPhone& phone, const std::function<void(ProgressForm&)>& beforeStart = {})
{
    auto device = QSharedPointer<IOSDevice>::create();
    device->UDID = phone.udid();
    device->ProductVersion = "14.3";
    MessageBoxRecorder boxes;
    ProgressForm form(QString(), nullptr);
    IOSMobileBackupThread worker(true, device, true, "sys", form, nullptr);
    if (beforeStart)
        beforeStart(form);
    worker.start();
    const int result = form.rejected ? 0 : form.exec();
    form.waitForThread(worker, true);
    return {result, boxes.boxes.isEmpty() ? QString() : boxes.boxes.last().text};
}

}  // namespace

TEST(IOSMobileBackupThread, KeepsOnlyAFinishedBackupOfTheSameVersion)
{
    SimPhone phone;
    QDir folder(iosbackup_temp_dir("sys").filePath(phone.udid()));
    const QByteArray finished = plist("<key>SnapshotState</key><string>finished</string>");
    const QByteArray manifest = plist("<key>Lockdown</key><dict><key>ProductVersion</key><string>14.3</string></dict>");
    const struct {
        const char* name;
        QByteArray status, manifestPlist;
        const char* index;
        bool kept;
    } cases[] = {
        {"finished, Manifest.db", finished, manifest, "Manifest.db", true},
        {"Manifest.mbdb only", finished, manifest, "Manifest.mbdb", true},
        {"no Status.plist", QByteArray(), manifest, "Manifest.db", false},
        {"no index", finished, manifest, nullptr, false},
        {"no Manifest.plist", finished, QByteArray(), "Manifest.db", false},
        {"not finished", plist("<key>SnapshotState</key><string>uploading</string>"), manifest, "Manifest.db", false},
        {"unreadable Status.plist", "bplist00\xff garbage", manifest, "Manifest.db", false},
        {"other iOS version", finished,
         plist("<key>Lockdown</key><dict><key>ProductVersion</key><string>14.2</string></dict>"), "Manifest.db", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folder.removeRecursively();
        writeFile(folder.filePath("marker"), "x");
        if (!c.status.isEmpty())
            writeFile(folder.filePath("Status.plist"), c.status);
        if (!c.manifestPlist.isEmpty())
            writeFile(folder.filePath("Manifest.plist"), c.manifestPlist);
        if (c.index)
            writeFile(folder.filePath(c.index), "index");
        phone.device->setScript(SimScript().message(processMessage(0, "")));
        EXPECT_EQ(backUp(phone).result, c.kept ? 1 : 0);
        EXPECT_EQ(QFile::exists(folder.filePath("marker")), c.kept);
    }
}

TEST(IOSMobileBackupThread, FailuresDeleteTheFolderAndExplain)
{
    SimPhone phone;
    QDir folder(iosbackup_temp_dir("sys").filePath(phone.udid()));
    const struct {
        QString deviceText, begins;
        bool original;
    } cases[] = {
        {"the connection to device lost here", "Connection to device lost. Please try the following solutions:", false},
        {"wait until Setup is finished", "Failed to connect your iPhone. Please try the following solutions:", false},
        {"disk on fire", "error code:7. <br/><br/>disk on fire", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceText.toStdString());
        writeFile(folder.filePath("Status.plist"), "x");
        phone.device->setScript(SimScript().message(processMessage(7, c.deviceText)));
        const Outcome run = backUp(phone);
        EXPECT_EQ(run.result, 0);
        EXPECT_FALSE(folder.exists());
        EXPECT_TRUE(run.box.contains(c.begins)) << run.box.toStdString();
        EXPECT_EQ(run.box.contains(c.deviceText), c.original);
        EXPECT_TRUE(run.box.contains("Note: You can follow this <a href=") && run.box.contains("<b>tutorial</b>"));
    }
}

// The pending restore list goes before the backup; a cancel pressed before the session
// sends no backup request at all.
TEST(IOSMobileBackupThread, ClearsTheRestoreListAndKeepsAnEarlyCancel)
{
    SimPhone phone;
    const QString restoreList = phone.device->afcFolder() + "/iTunesRestore/RestoreApplications.plist";
    writeFile(restoreList, "list");
    phone.device->setScript(SimScript().message({"DLMessageDisconnect"}));
    backUp(phone);
    EXPECT_FALSE(QFile::exists(restoreList));

    phone.device->clearRequests();
    backUp(phone, [](ProgressForm& form) { form.cancelNow(); });
    for (const SimRequest& request : phone.device->requests("mobilebackup2"))
        EXPECT_NE(request.name, "Backup");
    EXPECT_FALSE(phone.device->requests("afc").isEmpty());
}

namespace {

// The device uploads one file, then reads the host's status response.
SimScript& upload(SimScript& script, const QString& udid, const QString& name, const QByteArray& bytes)
{
    return script.message({"DLMessageUploadFiles", QVariantMap(), 0.0, bytes.size()})
        .raw(SimScript::frame("/var/mobile/Library/SMS/" + name.toUtf8()) + SimScript::frame(udid.toUtf8() + "/" + name.toUtf8())
             + SimScript::codedFrame(0x0C, bytes) + SimScript::codedFrame(0x00, QByteArray()) + SimScript::frame(QByteArray()))
        .readMessage();
}

}  // namespace

// A cancel confirmed once the device has ended its backup well keeps that backup and
// says so; one that comes while this run's files lie beside an earlier finished backup
// (kept for an incremental run) leaves no such mixture behind.
TEST(IOSMobileBackupThread, ACancelKeepsOnlyABackupTheDeviceEnded)
{
    SimPhone phone;
    const QString udid = phone.udid();
    QDir folder(iosbackup_temp_dir("sys").filePath(udid));
    const QByteArray manifest = plist("<key>Lockdown</key><dict><key>ProductVersion</key><string>14.3</string></dict>");
    const QString newFile = "3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28";
    SimScript midRun;
    upload(midRun, udid, newFile, "new sms.db").readUntilQuiet(60000);
    SimScript ended;
    upload(upload(ended, udid, "Manifest.plist", manifest), udid, "Manifest.db", "index")
        .statusUpload(udid, "finished")
        .readUntilQuiet(2000)
        .message(processMessage(0, ""));
    const struct {
        const char* name;
        SimScript script;
        int uploads;  // the cancel comes once the device has read this many status responses
        bool kept;
    } cases[] = {{"mid-run, beside an earlier backup", midRun, 1, false}, {"after the device's end", ended, 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folder.removeRecursively();
        if (!c.kept) {  // an earlier finished backup of the same version, kept for this run
            writeFile(folder.filePath("Status.plist"), plist("<key>SnapshotState</key><string>finished</string>"));
            writeFile(folder.filePath("Manifest.plist"), manifest);
            writeFile(folder.filePath("Manifest.db"), "old index");
        }
        phone.device->setScript(c.script);
        auto device = QSharedPointer<IOSDevice>::create();
        device->UDID = udid;
        device->ProductVersion = "14.3";
        MessageBoxRecorder boxes;
        ProgressForm form(QString(), nullptr);
        IOSMobileBackupThread worker(true, device, true, "sys", form, nullptr);
        // The device has ended when the question is answered: the worker goes on receiving
        // while it is open.
        boxes.respond = [&](QMessageBox&) {
            QTest::qWaitFor([&] { return worker.isFinished(); }, 30000);
            return int(QMessageBox::Yes);
        };
        QTimer press;
        QObject::connect(&press, &QTimer::timeout, [&] {
            if (phone.device->scriptReplies().size() < c.uploads)
                return;
            press.stop();
            if (c.kept)
                form.cancel();
            else
                form.cancelNow();
        });
        press.start(5);
        worker.start();
        EXPECT_EQ(form.exec(), 0);
        form.waitForThread(worker, true);
        EXPECT_EQ(backup2tool::isFinishedBackup(folder), c.kept);
        EXPECT_FALSE(backup2tool::isFinishedBackup(folder) && QFile::exists(folder.filePath(newFile)));
        EXPECT_EQ(boxes.boxes.isEmpty() ? QString() : boxes.boxes.last().text,
                  c.kept ? ProgressForm::finishedBeforeCancelText() : QString());
        phone.device->clearRequests();
    }
}
