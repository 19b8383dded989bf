#include "device/workers/IOSMobileBackupThread.h"

#include "core/files/BackupFolderLock.h"
#include "core/widgets/ProgressForm.h"
#include "device/IosBackupTemp.h"
#include "device/backup2/backup2tool.h"
#include "tests/device/workers/SilentPhone.h"
#include "tests/itunes/BackupFixture.h"
#include "tests/support/MessageBoxRecorder.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

QByteArray plist(const QByteArray& dictBody)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + dictBody + "</dict></plist>";
}

struct Outcome {
    int result;
    QString box;  // the text of the one box shown, if any
};

using BeforeStart = std::function<void(ProgressForm&, QThread&, MessageBoxRecorder&)>;

QSharedPointer<IOSDevice> deviceOf(const SimPhone& phone)
{
    auto device = QSharedPointer<IOSDevice>::create();
    device->UDID = phone.udid();
    device->ProductVersion = "14.3";
    return device;
}

// One run of the worker on the phone; `beforeStart` may act on the form, the worker and
// the boxes first. The form and the worker (and with it the worker's tool, which goes
// only after the worker) stay until the object goes.
struct WorkerRun {
    explicit WorkerRun(SimPhone& phone, const BeforeStart& beforeStart = {})
        : worker(true, deviceOf(phone), true, "sys", form, nullptr)
    {
        if (beforeStart)
            beforeStart(form, worker, boxes);
        worker.start();
        const int result = form.rejected ? 0 : form.exec();
        form.waitForThread(worker, true);
        outcome = {result, boxes.boxes.isEmpty() ? QString() : boxes.boxes.last().text};
    }

    MessageBoxRecorder boxes;
    ProgressForm form{QString(), nullptr};
    IOSMobileBackupThread worker;
    Outcome outcome;
};

Outcome backUp(SimPhone& phone, const BeforeStart& beforeStart = {})
{
    return WorkerRun(phone, beforeStart).outcome;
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
        // No server: the maker's pages are named, not linked.
        EXPECT_TRUE(run.box.contains("Note: You can follow this <b>tutorial</b> to try.") && !run.box.contains("<a "));
    }
    qputenv("PARVELLIX_SERVER", "help.example:8080");
    EXPECT_EQ(IOSMobileBackupThread::errorMessage("Connection to device lost", true).count("<a href=\"http://help.example:8080/"), 2);
    qunsetenv("PARVELLIX_SERVER");
}

// Another window or copy holds the device's folder (a transfer writing or restoring it):
// the backup says so and leaves the folder as it is, an unfinished backup in it too.
TEST(IOSMobileBackupThread, LeavesAFolderThatAnotherRunHoldsAndSaysSo)
{
    SimPhone phone;
    QDir folder(iosbackup_temp_dir("sys").filePath(phone.udid()));
    writeFile(folder.filePath("Status.plist"), "unfinished");
    const BackupFolderLock other(folder);
    ASSERT_TRUE(other.held());
    const Outcome run = backUp(phone);
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(run.box.contains("is being changed by another window or copy")) << run.box.toStdString();
    QFile status(folder.filePath("Status.plist"));
    EXPECT_TRUE(status.open(QIODevice::ReadOnly));
    EXPECT_EQ(status.readAll(), "unfinished");
}

// The pending restore list goes before the backup; a cancel pressed before the session
// asks nothing of the device.
TEST(IOSMobileBackupThread, ClearsTheRestoreListAndKeepsAnEarlyCancel)
{
    SimPhone phone;
    const QString restoreList = phone.device->afcFolder() + "/iTunesRestore/RestoreApplications.plist";
    writeFile(restoreList, "list");
    phone.device->setScript(SimScript().message({"DLMessageDisconnect"}));
    backUp(phone);
    EXPECT_FALSE(QFile::exists(restoreList));

    phone.device->clearRequests();
    backUp(phone, [](ProgressForm& form, QThread&, MessageBoxRecorder&) { form.cancelNow(); });
    for (const SimRequest& request : phone.device->requests("mobilebackup2"))
        EXPECT_NE(request.name, "Backup");
    EXPECT_TRUE(phone.device->requests().isEmpty());
}

// Wherever the phone falls silent in lockdownd (from its k-th request, for every request a
// backup makes: the handshakes, the services they start, the sessions they close), in the
// AFC service that clears the pending restore list, or in the backup service before its
// DeviceLink version, a cancel 1.5 s later ends the worker at once.
TEST(IOSMobileBackupThread, ACancelEndsTheWorkerWhereverThePhoneFallsSilent)
{
    SimPhone phone;
    const QSharedPointer<IOSDevice> device = deviceOf(phone);
    const SimScript finished = SimScript().message(processMessage(0, ""));
    phone.device->setScript(finished);
    backUp(phone);  // pairs
    phone.device->clearRequests();
    backUp(phone);
    const int requests = lockdowndRequests(*phone.device);
    ASSERT_GE(requests, 10);

    for (int k = 1; k <= requests + 2; ++k) {
        SCOPED_TRACE(k);
        phone.device->setScript(finished);
        phone.device->clearRequests();
        const bool lockdownd = k <= requests;
        const QString service = lockdownd ? "lockdownd" : k == requests + 1 ? "mobilebackup2" : "afc";
        phone.device->stallServiceFrom(service, lockdownd ? k : 1);
        ProgressForm form(QString(), nullptr);
        IOSMobileBackupThread worker(true, device, true, "sys", form, nullptr);
        cancelOnceSilent(phone, form, worker, service, [&] {
            return lockdownd ? lockdowndRequests(*phone.device) == k : !phone.device->requests(service).isEmpty();
        });
    }
}

// A cancel confirmed once the device has ended its backup well keeps that backup and
// says so; one that comes while this run's files lie beside an earlier finished backup
// (kept for an incremental run) leaves no such mixture behind.
TEST(IOSMobileBackupThread, ACancelKeepsOnlyABackupTheDeviceEnded)
{
    SimPhone phone;
    const QString u = phone.udid(), newFile = "3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28";
    QDir folder(iosbackup_temp_dir("sys").filePath(u));
    const QByteArray manifest = plist("<key>Lockdown</key><dict><key>ProductVersion</key><string>14.3</string></dict>");
    const auto upload = [&](SimScript& script, const QString& name, const QByteArray& bytes) -> SimScript& {
        return script.message({"DLMessageUploadFiles", QVariantMap(), 0.0, bytes.size()})
            .raw(SimScript::frame("/var/mobile/Library/SMS/" + name.toUtf8()) + SimScript::frame((u + "/" + name).toUtf8())
                 + SimScript::codedFrame(0x0C, bytes) + SimScript::codedFrame(0x00, "") + SimScript::frame(""))
            .readMessage();
    };
    for (const bool ended : {false, true}) {
        SCOPED_TRACE(ended);
        folder.removeRecursively();
        SimScript script;
        // The worker goes on receiving while the question is open: the phone ends the
        // backup only once the question is up, however slowly it comes.
        if (ended) {
            upload(upload(script, "Manifest.plist", manifest), "Manifest.db", "index")
                .statusUpload(u, "finished")
                .waitWhileHeld()
                .message(processMessage(0, ""));
        } else {  // an earlier finished backup of the same version, kept for this run
            writeFile(folder.filePath("Status.plist"), plist("<key>SnapshotState</key><string>finished</string>"));
            writeFile(folder.filePath("Manifest.plist"), manifest);
            writeFile(folder.filePath("Manifest.db"), "old index");
            upload(script, newFile, "new sms.db").readUntilQuiet(60000);
        }
        phone.device->setScript(script);
        phone.device->holdRestores(ended);
        const Outcome run = backUp(phone, [&](ProgressForm& form, QThread& worker, MessageBoxRecorder& boxes) {
            QObject::connect(&form, &ProgressForm::cancelAsked, [&] { phone.device->holdRestores(false); });
            boxes.respond = [&worker](QMessageBox&) {
                (void)QTest::qWaitFor([&] { return worker.isFinished(); }, 30000);
                return int(QMessageBox::Yes);
            };
            auto* press = new QTimer(&form);  // once the device has read this run's last status response
            QObject::connect(press, &QTimer::timeout, [&, press, ended] {
                if (phone.device->scriptReplies().size() == (ended ? 3 : 1) && press->isActive()) {
                    press->stop();
                    ended ? form.cancel() : form.cancelNow();
                }
            });
            press->start(5);
        });
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(backup2tool::isFinishedBackup(folder), ended);
        EXPECT_FALSE(backup2tool::isFinishedBackup(folder) && QFile::exists(folder.filePath(newFile)));
        EXPECT_EQ(run.box, ended ? ProgressForm::finishedBeforeCancelText() : QString());
    }
}

// The index that answers the phone's listings is saved as each run ends, not when the
// worker's tool goes (later, from the event loop): a backup begun while the last run's
// worker and tool are still there is listed every file that run got, and the phone sends
// only what changed since. A failed run's folder goes, and its index with it: the next
// backup gets every file.
TEST(IOSMobileBackupThread, EachBackupFindsTheFilesOfTheLastOneThatEnded)
{
    SimPhone phone(SimContentBuilder::typical(), true);
    const QDir root = iosbackup_temp_dir("sys");
    const QString u = phone.udid(), index = root.filePath(u + ".dname.sqlite");
    const QString smsDb = "3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28";
    QDir(root.filePath(u)).removeRecursively();
    QFile::remove(index);
    int contentFiles = 0;
    for (const SimManifestRow& row : SimContent(phone.dir.path(), QString()).rows())
        contentFiles += row.flags == 1;
    const QStringList all{QString::number(contentFiles)}, none{"0"}, one{"1"};

    std::vector<std::unique_ptr<WorkerRun>> runs;  // every worker stays to the end, its tool too
    const auto filesSent = [&](bool succeeds) {
        phone.device->clearRequests();
        runs.push_back(std::make_unique<WorkerRun>(phone));
        EXPECT_EQ(runs.back()->outcome.result, succeeds ? 1 : 0) << runs.back()->outcome.box.toStdString();
        QStringList sent;
        for (const SimRequest& request : phone.device->requests("mobilebackup2"))
            if (request.name == "FilesSent")
                sent.append(request.detail);
        return sent;
    };
    EXPECT_EQ(filesSent(true), all);
    EXPECT_EQ(filesSent(true), none);
    writeFile(phone.dir.filePath(smsDb), "a changed sms.db");
    EXPECT_EQ(filesSent(true), one);
    QFile copy(root.filePath(u + "/" + smsDb));
    EXPECT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "a changed sms.db");
    EXPECT_EQ(filesSent(true), none);

    writeFile(phone.dir.filePath(smsDb), "sms.db changed again");
    phone.device->setEnding(SimEnding{SimEnding::ProcessMessage, 7, "disk on fire"});
    EXPECT_EQ(filesSent(false), one);
    EXPECT_FALSE(root.exists(u));
    EXPECT_FALSE(QFile::exists(index));
    phone.device->setEnding(SimEnding{SimEnding::Finish, 0, {}});
    EXPECT_EQ(filesSent(true), all);
}

// After a whole backup, a run that ends short before it wrote into the folder (cancelled
// while the phone is silent on its backup connection, or after the version exchange and
// before the request; refused by the phone) leaves the folder and its index as they
// were: the next backup gets no file. A damaged index is made again rather than fail every
// run beside the backup that such runs keep. A run cancelled after any write into the
// folder (an upload, a removal, a new folder, a move or a copy) leaves neither.
TEST(IOSMobileBackupThread, OnlyARunThatWroteIntoTheBackupTakesItAway)
{
    SimPhone phone(SimContentBuilder::typical(), true);
    const QString u = phone.udid();
    const QDir root = iosbackup_temp_dir("sys"), folder(root.filePath(u));
    const QString index = root.filePath(u + ".dname.sqlite");
    const auto backUpWhole = [&] {
        phone.device->setScript(SimScript());
        phone.device->clearRequests();
        const Outcome run = backUp(phone);
        EXPECT_EQ(run.result, 1) << run.box.toStdString();
        for (const SimRequest& request : phone.device->requests("mobilebackup2"))
            if (request.name == "FilesSent")
                return request.detail;
        return QString();
    };
    const auto asked = [&](const QString& name) {
        for (const SimRequest& request : phone.device->requests("mobilebackup2"))
            if (request.name == name)
                return true;
        return false;
    };
    // The program's copy of the phone with its index: each file with its digest.
    const auto copyState = [&] {
        QStringList files;
        const QMap<QString, QByteArray> state = fixture::folderState(root.path());
        for (auto it = state.begin(); it != state.end(); ++it)
            files << root.relativeFilePath(it.key()) + ' ' + it.value().toHex();
        return files;
    };
    const QString all = backUpWhole();
    EXPECT_NE(all, "0");
    ASSERT_TRUE(QFile::exists(index));
    const QStringList whole = copyState();

    {
        SCOPED_TRACE("silent on its backup connection");
        phone.device->clearRequests();
        phone.device->stallService("mobilebackup2");
        ProgressForm form(QString(), nullptr);
        IOSMobileBackupThread worker(true, deviceOf(phone), true, "sys", form, nullptr);
        cancelOnceSilent(phone, form, worker, "mobilebackup2", [&] { return asked("Stalled"); });
        EXPECT_EQ(copyState(), whole);
    }
    {
        SCOPED_TRACE("after the version exchange");
        phone.device->clearRequests();
        backUp(phone, [&](ProgressForm& form, QThread&, MessageBoxRecorder& boxes) {
            // The question holds the run before its request; Yes once the phone has its Hello.
            boxes.respond = [&](QMessageBox&) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return asked("Hello"); }, 30000));
                return int(QMessageBox::Yes);
            };
            QTimer::singleShot(0, &form, &ProgressForm::cancel);
        });
        EXPECT_TRUE(asked("Hello"));
        EXPECT_FALSE(asked("Backup"));
        EXPECT_EQ(copyState(), whole);
    }
    {
        SCOPED_TRACE("refused");
        phone.device->setScript(SimScript().failure(208, "The backup was refused"));
        const Outcome run = backUp(phone);
        EXPECT_TRUE(run.box.contains("The backup was refused")) << run.box.toStdString();
        EXPECT_EQ(copyState(), whole);
    }
    EXPECT_EQ(backUpWhole(), "0");
    // A damaged index, which no failed run would ever mend, is made again: the backup
    // goes on, and the phone sends every file.
    writeFile(index, "not a database");
    EXPECT_EQ(backUpWhole(), all);

    const QString smsDb = u + "/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", manifest = u + "/Manifest.plist";
    const struct {
        const char* name;
        QVariantList message;  // one that the host answers with one status response
        QByteArray raw;
    } writes[] = {
        {"upload", {"DLMessageUploadFiles", QVariantMap(), 0.0, 3},
         SimScript::frame("/var/mobile/Library/SMS/sms.db") + SimScript::frame(smsDb.toUtf8())
             + SimScript::codedFrame(0x0C, "new") + SimScript::codedFrame(0x00, "") + SimScript::frame("")},
        {"removal", {"DLMessageRemoveItems", QVariantList{smsDb}, QVariantMap(), 100.0}, {}},
        {"new folder", {"DLMessageCreateDirectory", u + "/Snapshot"}, {}},
        {"move", {"DLMessageMoveItems", QVariantMap{{manifest, u + "/Moved.plist"}}, QVariantMap(), 100.0}, {}},
        {"copy", {"DLMessageCopyItem", manifest, u + "/Copied.plist"}, {}},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        if (!folder.exists())
            backUpWhole();
        ASSERT_TRUE(QFile::exists(index));
        SimScript script = SimScript().message(w.message);
        if (!w.raw.isEmpty())
            script.raw(w.raw);
        phone.device->setScript(script.readMessage().readUntilQuiet(60000));
        backUp(phone, [&](ProgressForm& form, QThread&, MessageBoxRecorder&) {
            auto* press = new QTimer(&form);  // once the phone has the answer to its write
            QObject::connect(press, &QTimer::timeout, [&, press] {
                if (phone.device->scriptReplies().size() == 1 && press->isActive()) {
                    press->stop();
                    form.cancelNow();
                }
            });
            press->start(5);
        });
        EXPECT_FALSE(folder.exists());
        EXPECT_FALSE(QFile::exists(index));
    }
}
