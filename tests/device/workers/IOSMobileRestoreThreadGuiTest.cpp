#include "device/workers/IOSMobileRestoreThread.h"

#include "core/widgets/ProgressForm.h"
#include "tests/device/link/SimPhone.h"
#include "tests/support/MessageBoxRecorder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

struct Outcome {
    int result;
    QString box;
};

Outcome restore(SimPhone& phone, const QDir& root, const QString& passcode, const QString& substitute = QString())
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
