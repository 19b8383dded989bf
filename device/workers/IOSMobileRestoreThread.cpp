#include "device/workers/IOSMobileRestoreThread.h"

#include "core/files/BackupFolderLock.h"
#include "core/files/HeldFolderRemoval.h"
#include "core/files/Product.h"
#include "core/widgets/ProgressForm.h"
#include "device/IosBackupTemp.h"
#include "device/backup2/backup2tool.h"

#include <optional>

IOSMobileRestoreThread::IOSMobileRestoreThread(bool showTutorialNote, QSharedPointer<IOSDevice> device,
                                               const QDir& backupRoot, bool sendOnlyNonDefault, ProgressForm& form,
                                               QObject* parent)
    : QThread(parent)
    , showTutorialNote(showTutorialNote)
    , device(device)
    , backupRoot(backupRoot)
    , form(&form)
    , tool(new backup2tool(device->UDID, backupRoot, {}, nullptr))
    , sendOnlyNonDefault(sendOnlyNonDefault)
{
    // Connected before the run, so that a cancel pressed before the session is kept.
    form.holdWith(tool);
}

IOSMobileRestoreThread::~IOSMobileRestoreThread()
{
    tool->deleteLater();
}

void IOSMobileRestoreThread::useHeldLock(const BackupFolderLock* lock)
{
    tool->heldLock = lock;
}

void IOSMobileRestoreThread::setBackupPasscode(const QString& passcode)
{
    this->passcode = passcode;
}

IOSMobileRestoreThread::DeviceState IOSMobileRestoreThread::deviceState() const
{
    if (tool->finished())
        return DeviceState::Restored;
    return tool->mayHaveApplied() ? DeviceState::Unknown : DeviceState::Untouched;
}

void IOSMobileRestoreThread::backupUpdate(double progress, QString status1, QString status2)
{
    form->invokeUpdateProgress(status1, int(progress), status2);
}

void IOSMobileRestoreThread::run()
{
    form->invokeUpdateProgress(tr("Transferring data to Device..."), 0, QString());
    if (!iosbackup_is_device_name(device->UDID)) {
        form->invokeErrorOccurred(tr("The device identifier \"%1\" is not valid.").arg(device->UDID.toHtmlEscaped()));
        return;
    }
    connect(tool, &backup2tool::update, this, &IOSMobileRestoreThread::backupUpdate);
    try {
        _backup2tool_req req(backup2tool_restore);
        req.onlyNonDefaultOptions = sendOnlyNonDefault;
        req.RestoreSystemFiles = restoreSystemFiles;
        req.RestoreShouldReboot = true;
        req.RestoreDontCopyBackup = true;
        req.RestorePreserveSettings = true;
        req.RemoveItemsNotRestored = false;
        req.Password = passcode;
        tool->manifestDbSubstitute = manifestDbSubstitute;
        tool->runThrow(req);
        // A restore that the device ended well is reported even after a cancel: the
        // device has changed.
        if (!tool->isCancel() || tool->finished())
            form->invokeSucceed(QString());
    } catch (const std::exception& e) {
        QString message = QString::fromUtf8(e.what()) + closingNote();
        if (message.contains(QLatin1String("MBErrorDomain/205"), Qt::CaseInsensitive)) {
            const QDir folder(backupRoot.absoluteFilePath(device->UDID));
            // Removed under the lock the restore read it under, or one of its own.
            std::optional<BackupFolderLock> own;
            if (!tool->heldLock)
                own.emplace(folder);
            QString error;
            if (folder.exists() && !g_removeHeldFolder(tool->heldLock ? *tool->heldLock : *own, folder, false, &error))
                message += tr("<br/><br/>The backup in %1 could not be removed: %2")
                               .arg(folder.absolutePath().toHtmlEscaped(), error.toHtmlEscaped());
        }
        form->invokeErrorOccurred(message);
    }
}

QString IOSMobileRestoreThread::closingNote() const
{
    if (showTutorialNote)
        return tr("<br/><br/>Tip: You can follow this %1 to try.")
            .arg(g_serverLink(QStringLiteral("/transfer-messages-from-to-iphone-with-itunes.html"), tr("<b>tutorial</b>")));
    return tr("<br/><br/>Note: You can restart your device to try again.");
}
