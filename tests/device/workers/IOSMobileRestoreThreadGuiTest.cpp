#include "device/workers/IOSMobileRestoreThread.h"

#include "core/widgets/ProgressForm.h"
#include "tests/device/link/SimPhone.h"
#include "tests/support/MessageBoxRecorder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

struct Outcome {
    int result;
    QString box;
};

// Runs the worker on the phone; `beforeStart` may act on the form, the worker and the
// boxes first.
Outcome restore(SimPhone& phone, const QDir& root, const QString& passcode, const QString& substitute = QString(),
                const std::function<void(ProgressForm&, QThread&, MessageBoxRecorder&)>& beforeStart = {})
{
    auto device = QSharedPointer<IOSDevice>::create();
    device->UDID = phone.udid();
    MessageBoxRecorder boxes;
    ProgressForm form(QString(), nullptr);
    IOSMobileRestoreThread worker(false, device, root, true, form, nullptr);
    worker.manifestDbSubstitute = substitute;
    if (!passcode.isEmpty())
        worker.setBackupPasscode(passcode);
    phone.device->clearRequests();
    if (beforeStart)
        beforeStart(form, worker, boxes);
    worker.start();
    const int result = form.exec();
    form.waitForThread(worker, true);
    return {result, boxes.boxes.isEmpty() ? QString() : boxes.boxes.last().text};
}

QVariantMap restoreOptions(SimPhone& phone)
{
    for (const SimRequest& request : phone.device->requests("mobilebackup2"))
        if (request.name == "Restore")
            return request.body.toMap().value("Options").toMap();
    return {};
}

}  // namespace

// The device asks for Manifest.db and must get the rewritten manifest: the folder's own
// one is no database here, so the restore succeeds only with the substitute.
TEST(IOSMobileRestoreThread, SendsTheSubstituteManifestAndTheNonDefaultOptions)
{
    const SimContentSpec spec = SimContentBuilder::typical();
    SimPhone phone(spec, true);
    QTemporaryDir root;
    const QDir folder(root.filePath(phone.udid()));
    SimContentBuilder::write(folder.path(), spec);
    QFile::rename(folder.filePath("Manifest.db"), folder.filePath("Manifest-sys.db"));
    writeFile(folder.filePath("Manifest.db"), "not a database");

    EXPECT_EQ(restore(phone, QDir(root.path()), QString(), "Manifest-sys.db").result, 1);
    EXPECT_EQ(restoreOptions(phone), (QVariantMap{{"RestoreSystemFiles", true}, {"RestorePreserveSettings", true},
                                                  {"RestoreDontCopyBackup", true}}));

    phone.device->setScript(SimScript().message({"DLMessageDisconnect"}));
    restore(phone, QDir(root.path()), "pass word");
    EXPECT_EQ(restoreOptions(phone).value("Password"), "pass word");
}

TEST(IOSMobileRestoreThread, OnlyErrorDomain205DeletesTheFolder)
{
    SimPhone phone;
    QTemporaryDir root;
    const QDir folder(root.filePath(phone.udid()));
    for (const auto& c : {std::make_pair(QString("Failed (mberrordomain/205)"), false),
                          std::make_pair(QString("Failed (MBErrorDomain/206)"), true)}) {
        SCOPED_TRACE(c.first.toStdString());
        QDir().mkpath(folder.path());
        phone.device->setScript(SimScript().message(processMessage(205, c.first)));
        const Outcome run = restore(phone, QDir(root.path()), QString());
        EXPECT_EQ(run.result, 0);
        EXPECT_TRUE(run.box.contains(c.first));
        EXPECT_TRUE(run.box.contains("Note: You can restart your device to try again."));
        EXPECT_EQ(folder.exists(), c.second);
    }
}

// The cancel question holds the transfer: until it is answered the phone gets no further
// file and no end of a list of files, so a transfer that would have ended meanwhile has
// not, and Yes leaves the phone as it was. No lets it end; a phone unplugged meanwhile
// is told in words for the user. A phone that has had the end of a list and then says
// nothing past the wait after Yes may have applied it: the user is told so.
TEST(IOSMobileRestoreThread, TheCancelQuestionHoldsTheTransfer)
{
    SimContentSpec spec = SimContentBuilder::typical();
    SimPhone phone(spec, true);
    const QByteArray before = phone.smsDb();
    QTemporaryDir root;
    phone.writeChangedBackup(spec, root.path());
    enum Answer { Silent, Yes, Unplugged, No };
    for (const Answer answer : {Silent, Yes, Unplugged, No}) {
        SCOPED_TRACE(answer);
        bool endedWhileAsked = false, changedWhileAsked = false;
        // The silent phone has an empty list of files ended (its first reply: the frame of
        // length 0), then says nothing more.
        phone.device->setScript(answer != Silent ? SimScript()
                                                 : SimScript()
                                                       .message({"DLMessageDownloadFiles", QVariantList(), QVariantMap(), 0.0})
                                                       .readRaw(4)
                                                       .readUntilQuiet(60000));
        const auto due = [&] {  // the phone has the request (the silent one, the list's end)
            for (const SimRequest& request : phone.device->requests("mobilebackup2"))
                if (request.name == "Restore")
                    return answer != Silent || !phone.device->scriptReplies().isEmpty();
            return false;
        };
        // The phone answers the request only once the question is open.
        phone.device->contentMutex().lock();
        const Outcome run = restore(phone, QDir(root.path()), QString(), QString(),
                                    [&](ProgressForm& form, QThread& worker, MessageBoxRecorder& boxes) {
            boxes.respond = [&](QMessageBox& box) {
                if (!box.text().contains("Cancel?"))
                    return int(QMessageBox::Ok);
                phone.device->contentMutex().unlock();
                if (answer == Unplugged)
                    phone.sim.detach(phone.udid());
                if (answer == Unplugged || answer == No)
                    return int(QMessageBox::No);
                QTest::qWait(1500);  // far longer than the whole transfer takes
                endedWhileAsked = worker.isFinished();
                changedWhileAsked = phone.smsDb() != before;
                return int(QMessageBox::Yes);
            };
            auto* press = new QTimer(&form);
            QObject::connect(press, &QTimer::timeout, [&, press] {
                if (due() && press->isActive()) {
                    press->stop();
                    form.cancel();
                }
            });
            press->start(5);
        });
        EXPECT_EQ(run.result, answer == No ? 1 : 0);
        EXPECT_FALSE(endedWhileAsked || changedWhileAsked);
        EXPECT_EQ(phone.smsDb() == before, answer != No);
        EXPECT_EQ(run.box.contains("Please Keep your iPhone connected"), answer == Unplugged) << run.box.toStdString();
        EXPECT_FALSE(run.box.contains("backup2tool")) << run.box.toStdString();
        EXPECT_EQ(run.box == ProgressForm::outcomeUnknownText(), answer == Silent) << run.box.toStdString();
        if (answer == Unplugged)
            phone.sim.attach(phone.device);
    }
}
