#include "device/workers/IOSMobileBackupThread.h"

#include "core/files/BackupFolderLock.h"
#include "core/files/DataFolder.h"
#include "core/files/HeldFolderRemoval.h"
#include "core/files/Product.h"
#include "core/plist/PlistCFType.h"
#include "core/widgets/ProgressForm.h"
#include "device/IosBackupTemp.h"
#include "device/backup2/FakeBackup2ToolHook.h"
#include "device/backup2/backup2tool.h"
#include "device/link/mobiledevice_afc.h"

#include <QFile>
#include <QScopeGuard>

#include <optional>

IOSMobileBackupThread::IOSMobileBackupThread(bool showTutorialNote, QSharedPointer<IOSDevice> device,
                                             bool includeAll, const QString& rootName, ProgressForm& form,
                                             QObject* parent)
    : QThread(parent)
    , showTutorialNote(showTutorialNote)
    , device(device)
    , form(&form)
    , backupRoot(iosbackup_temp_dir(rootName))
    , hook(QSharedPointer<FakeBackup2ToolHook>::create())
{
    hook->includeAll = includeAll;
    tool = new backup2tool(device->UDID, backupRoot, hook, nullptr);
    // Connected here, not in run(): a cancel pressed before the session starts is kept by
    // the tool, which then never contacts the device.
    form.holdWith(tool);
}

IOSMobileBackupThread::~IOSMobileBackupThread()
{
    tool->deleteLater();
}

void IOSMobileBackupThread::backupUpdate(double progress, QString status1, QString status2)
{
    form->invokeUpdateProgress(status1, int(progress), status2);
}

void IOSMobileBackupThread::run()
{
    form->invokeUpdateProgress(QStringLiteral("Loading data from Device..."), 0, QString());
    const QString udid = device->UDID;
    if (!iosbackup_is_device_name(udid)) {
        form->invokeErrorOccurred(tr("The device identifier \"%1\" is not valid.").arg(udid.toHtmlEscaped()));
        return;
    }

    // A pending list of applications to restore would make the device refuse the backup.
    // The deletion may fail; the backup goes on either way.
    {
        mobiledevice_afc afc(udid, tool->connections);
        if (afc.startService())
            afc.del(QStringLiteral("/iTunesRestore/RestoreApplications.plist"));
        afc.closeService();
    }

    const QDir deviceDir(backupRoot.absoluteFilePath(udid));
    // A folder that is there is held from here on, and the run writes it under this
    // lock; one that the run makes, it holds itself while it is open.
    std::optional<BackupFolderLock> lock;
    bool reused = false;
    if (deviceDir.exists()) {
        lock.emplace(deviceDir);
        if (!lock->held()) {
            form->invokeErrorOccurred(lock->refusalText().toHtmlEscaped());
            return;
        }
        const QString leftOver = reuseOrDelete(deviceDir, *lock, reused);
        if (!leftOver.isEmpty()) {
            form->invokeErrorOccurred(leftOver);
            return;
        }
    }
    const BackupFolderLock* held = lock ? &*lock : nullptr;
    tool->heldLock = held;
    const auto unheld = qScopeGuard([this] { tool->heldLock = nullptr; });

    connect(tool, &backup2tool::update, this, &IOSMobileBackupThread::backupUpdate);
    // What a run that ends short of the device's good end leaves (the text of what could
    // not be removed, else empty): a reused backup that the run did not write into stays
    // as it was, and the next backup sends only what changed. One that it wrote into holds
    // new files beside that backup's manifests, which no later transfer may take for a
    // backup, and a folder emptied or made for the run holds no backup at all: either goes.
    const auto leaveUnfinished = [&] {
        return reused && !tool->changedFolder() ? QString() : removeUnfinished(deviceDir, held);
    };
    try {
        tool->runThrow(_backup2tool_req(backup2tool_backup));
        // A cancel after the device's good end keeps the backup and reports it.
        if (tool->isCancel() && !tool->finished()) {
            // Told although cancelled: the form keeps it in the log.
            const QString leftOver = leaveUnfinished();
            if (!leftOver.isEmpty())
                form->invokeErrorOccurred(leftOver);
            return;
        }
        form->invokeSucceed(QString());
    } catch (const std::exception& e) {
        const QString leftOver = leaveUnfinished();
        form->invokeErrorOccurred(errorMessage(QString::fromUtf8(e.what()), showTutorialNote)
                                  + (leftOver.isEmpty() ? QString() : "<br/><br/>" + leftOver));
    }
}

QString IOSMobileBackupThread::removeUnfinished(const QDir& deviceDir, const BackupFolderLock* held, bool keepFolder)
{
    std::optional<BackupFolderLock> own;
    if (!held) {
        if (!deviceDir.exists())
            return QString();
        own.emplace(deviceDir);
        if (own->busy())
            return QString();
        held = &*own;
    }
    QString error;
    if (g_removeHeldFolder(*held, deviceDir, keepFolder, &error))
        return QString();
    return tr("The unfinished backup in %1 could not be removed: %2")
        .arg(deviceDir.absolutePath().toHtmlEscaped(), error.toHtmlEscaped());
}

QString IOSMobileBackupThread::reuseOrDelete(const QDir& deviceDir, const BackupFolderLock& held, bool& kept) const
{
    const bool keep = backup2tool::isFinishedBackup(deviceDir)
                      && PlistCFType::createCFPropertyListFromFile(deviceDir.absoluteFilePath(QStringLiteral("Manifest.plist")))
                                 .get(QStringLiteral("Lockdown"))
                                 .get(QStringLiteral("ProductVersion"))
                                 .CFStringQString()
                             == device->ProductVersion;
    kept = keep;
    // The run goes on in the folder it holds.
    return keep ? QString() : removeUnfinished(deviceDir, &held, true);
}

QString IOSMobileBackupThread::errorMessage(const QString& what, bool showTutorialNote)
{
    QString message = what;
    const bool lost = what.contains(QLatin1String("Connection to device lost"), Qt::CaseInsensitive);
    if (lost || what.contains(QLatin1String("until Setup is finished"), Qt::CaseInsensitive)) {
        message = lost ? tr("Connection to device lost. Please try the following solutions: <br/><br/>")
                       : tr("Failed to connect your iPhone. Please try the following solutions: <br/><br/>");
        message += tr("A:<br/>Step 1) Restart your iPhone.<br/>Step 2) Connect your iPhone to iTunes to backup your "
                      "iPhone on computer. <br/>Step 3) Run Quorvallent software to try again. <br/><br/>");
        message += tr("B:<br/>Step 1) Delete the lockdown folder from your computer.(%1) <br/>Step 2) Connect your "
                      "iPhone to iTunes to backup your iPhone on computer.<br/>Step 3) Run Quorvallent software to try "
                      "again. <br/>")
                       .arg(g_serverLink(QStringLiteral("/guides/reset-lockdown-in-itunes.php"), tr("How to")));
    }
    if (showTutorialNote)
        message += tr("<br/><br/>Note: You can follow this %1 to try.")
                       .arg(g_serverLink(QStringLiteral("/transfer-messages-from-to-iphone-with-itunes.html"),
                                         tr("<b>tutorial</b>")));
    else
        message += tr("<br/><br/>Note: You can restart your device to try again.");
    return message;
}
