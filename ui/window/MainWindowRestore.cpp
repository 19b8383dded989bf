// The transfer of chosen messages to a connected iPhone: the device is backed up again
// into its temporary backup (it sends what changed since its connection made that
// backup, or all of it when a transfer whose outcome it never told took the backup
// away), the messages are merged into the device's sms.db there, and that backup is
// restored to the device: the device gets back what it held when the transfer began,
// with the messages added. The steps it shares with the device connection (the backup
// opened) and with the export to an iTunes backup (the merge written back) are here too.
#include "ui/window/MainWindow.h"

#include "core/country/CountryLibDb.h"
#include "core/files/Product.h"
#include "core/widgets/ProgressForm.h"
#include "core/widgets/Tips.h"
#include "device/IOSDevice.h"
#include "device/IosBackupTemp.h"
#include "device/workers/IOS6RestoreMessagesThread.h"
#include "device/workers/IOSMobileRestoreThread.h"
#include "itunes/BackupManifest.h"
#include "itunes/BackupUndo.h"
#include "stores/IOS6MessageDb.h"
#include "ui/dialogs/DataSourceSelForm.h"
#include "ui/dialogs/PasscodeDlg.h"
#include "ui/models/ItemModelMain.h"
#include "ui/models/TreeNodes.h"
#include "ui/window/RunWorker.h"

#include <QScopeGuard>

#include <exception>
#include <stdexcept>

namespace {

// The name under which the pruned copy of Manifest.db lies beside it; the device gets it
// whenever it asks for Manifest.db during the restore.
const QString kSystemManifest = QStringLiteral("Manifest-sys.db");

}  // namespace

QSharedPointer<BackupManifest> MainWindow::openDeviceBackup(IOSDevice& device)
{
    // The workers refuse any other name, and a path here would read outside the area.
    if (!iosbackup_is_device_name(device.UDID))
        throw std::runtime_error(("not a device identifier: " + device.UDID).toStdString());
    QSharedPointer<BackupManifest> backup(
        new BackupManifest(iosbackup_temp_dir(QStringLiteral("sys")).absoluteFilePath(device.UDID)));
    backup->readManifestInfo();
    if (!backup->info.IsEncrypted)
        return backup;
    if (!device.BackupPasscode.isEmpty() && backup->setPasscode(device.BackupPasscode))
        return backup;
    PasscodeDlg passcode(backup.data(), this);
    if (passcode.exec() != QDialog::Accepted)
        return {};
    device.BackupPasscode = passcode.passcode;
    return backup;
}

bool MainWindow::mergeIntoBackup(BackupManifest& backup, const _CountryInfo& country,
                                 const QList<_MsgMessage*>& messages, BackupMerge& counts, BackupUndo* undo)
{
    // Not opened here: the merge worker opens it.
    IOS6MessageDb target(QDir(backup.cacheFolder()), country, false);
    // Only the chat and handle layout can take the merge; stop before anything is written.
    if (AbsIOSMessageDb::checkDbType(target.iosDbPath) != 6) {
        Tips::warning(tr("IDS_CANT_RESTORE_IOS_VERSION_BELOW_60"));
        return false;
    }
    QList<IOSMergeWAFiles2iTunesBKThread::_Item> items;
    QString copy;
    FileHold copyHold;  // no sweep of another window takes the copy until it is written
    {
        ProgressForm form(QString(), this);
        IOS6RestoreMessagesThread merge(country, messages, &target, form, this);
        if (!runStep(form, merge))
            return false;
        items = merge.items;
        copy = merge.copyPath;
        copyHold = std::move(merge.copyHold);
        counts.merged = merge.validCount;
        counts.skipped = merge.unknownChatCount;
        counts.leftOut = merge.leftOut;
    }
    const auto removeCopy = qScopeGuard([&copy] { IOS6RestoreMessagesThread::removeCopy(copy); });
    if (undo) {
        QStringList ids;
        for (const IOSMergeWAFiles2iTunesBKThread::_Item& item : items)
            ids << MBDBParser::getFileHashName(item.domain, item.path);
        undo->keepThrow(ids, {kSystemManifest});
    }
    ProgressForm form(QString(), this);
    IOSMergeWAFiles2iTunesBKThread write(backup, items, form, this);
    // The undo holds the folder from its keeping on: the merge is a step under that lock.
    write.useHeldLock(undo ? undo->lock() : nullptr);
    // The write ends the export into an iTunes backup; a transfer (the one caller with an
    // undo) restores after it.
    return undo ? runStep(form, write) : runLastStep(form, write);
}

bool MainWindow::settleUnfinishedTransfer(const IOSDevice& device, bool* found)
{
    if (found)
        *found = false;
    if (!iosbackup_is_device_name(device.UDID))
        return true;
    BackupUndo::Found left = BackupUndo::Found::Nothing;
    const QString unsettled =
        BackupUndo::recover(iosbackup_temp_dir(QStringLiteral("sys")).absoluteFilePath(device.UDID), &left);
    if (!unsettled.isEmpty()) {
        Tips::error(tr("The copy of this iPhone's backup on this computer, left by a transfer that did not "
                       "finish, can be neither put back nor deleted: %1 Delete that folder, then connect the "
                       "iPhone again.")
                        .arg(unsettled));
        return false;
    }
    if (left == BackupUndo::Found::Nothing)
        return true;
    if (found)
        *found = true;
    // A warning box, which the daily log keeps as well.
    const QString name = device.DeviceName.toHtmlEscaped();
    if (left == BackupUndo::Found::NotLeft)
        Tips::warning(tr("The last transfer of messages to the iPhone \"%1\" did not finish. The iPhone was not "
                         "changed: its messages are as before the transfer. Transfer the messages again.")
                          .arg(name));
    else
        Tips::warning(tr("The last transfer of messages to the iPhone \"%1\" did not finish. The restore to the "
                         "iPhone had begun: the iPhone's Messages show whether it took the messages; if they are "
                         "not there, transfer them again.")
                          .arg(name));
    return true;
}

void MainWindow::restore2ios(QList<_MsgMessage*> messages)
{
    // The hold keeps a device unplugged during any modal step in the tree until the
    // transfer ends; the shares below keep its records whatever happens to the node.
    const WorkHold hold(*this);
    QSharedPointer<IOSDevice> device;
    QSharedPointer<AbsMessageDb> db;
    {
        DataSourceSelForm chooser(this);
        QList<DataSourceSelForm::_SelItem> items;
        for (_IOSDeviceItemNode* target : transferTargets())
            items.append(
                DataSourceSelForm::_SelItem(QStringLiteral(":res/iphone.png"), target->device->DeviceName, target));
        const auto* node = static_cast<const _IOSDeviceItemNode*>(chooser.execSel(tr("IDS_SEL_ONE_IOS_DEVICE"), items));
        if (!node)
            return;
        device = node->device;
        db = node->db;
    }
    // The merge and the restore use the device's backup folder: no road backs up into it
    // meanwhile.
    const DeviceWork work(*this, device->UDID);
    // Nothing is asked of the device before its database is known to fit.
    const auto* store = dynamic_cast<const AbsIOSMessageDb*>(db.data());
    if (!store || store->type() != 6) {
        Tips::warning(tr("IDS_CANT_RESTORE_IOS_VERSION_BELOW_60"));
        return;
    }
    if (!device->checkiTunesBackupSettings(true, false))
        return;
    if (!device->ProductType.startsWith(QStringLiteral("iPhone"), Qt::CaseInsensitive)
        && !Tips::question(tr("You can recover iMessage only to an iPad/iPod. Want to continue?")))
        return;
    const QString detail = g_serverLink(QStringLiteral("/guides/how-to-disable-find-my-iphone.html"), QStringLiteral("detail"));
    Tips::info(tr("Notes:<br/>1) \"Find My iPhone\" must be disabled on iPhone. Check %1.<br/>2) If your iPhone is "
                  "protected with a passcode, please go to your iPhone <b>Settings</b> -&gt; <b>Touch ID &amp; "
                  "Passcode</b> -&gt;<b>Turn Pasccode Off</b> to turn off passcode first.<br/><br/><img "
                  "src=\":res/turn-off-passcode-on-iphone.jpg\" width=\"250\"/>")
                   .arg(detail));

    try {
        // One that another run left since the device was read has changed the folder
        // that the node was read from: this transfer stops at the box.
        bool left = false;
        if (!settleUnfinishedTransfer(*device, &left) || left)
            return;
        // What changed on the device since it was read goes into the backup first, or the
        // restore would take it away.
        if (!backUpDevice(device))
            return;
        const QSharedPointer<BackupManifest> backup = openDeviceBackup(*device);
        if (!backup || !cacheITunesBackup(*backup))
            return;
        const _CountryInfo country = CountryLibDb(QString()).infoByCode(device->Country, nullptr);
        // Until the device is known to hold the merge, the backup is kept as the device
        // holds it: whatever ends the transfer short puts it back, or deletes it when the
        // device may hold either, so that the next read is a full backup. The next read
        // settles what a crash left. The undo holds the folder from the keeping of its
        // files until it is settled: the merge, the pruned index and the restore run under
        // its lock.
        BackupUndo undo(backup->dir);
        const auto settle = qScopeGuard([&undo] { undo.settle(); });
        BackupMerge counts;
        if (!mergeIntoBackup(*backup, country, messages, counts, &undo))
            return;
        if (const BackupFolderLock* held = undo.lock())
            held->confirmThrow();
        backup->saveManifestDbAsThrow(true, {}, backup->dir.filePath(kSystemManifest), nullptr);
        ProgressForm form(QString(), this);
        IOSMobileRestoreThread restore(true, device, iosbackup_temp_dir(QStringLiteral("sys")), true, form, this);
        restore.manifestDbSubstitute = kSystemManifest;
        restore.useHeldLock(undo.lock());
        if (!device->BackupPasscode.isEmpty())
            restore.setBackupPasscode(device->BackupPasscode);
        // Without the mark, a crash during the restore would put back a folder that the
        // device may no longer match.
        if (!undo.markDiscardOnly()) {
            Tips::error(tr("The messages were not transferred: the copy of the iPhone's backup on this computer "
                           "cannot be marked as being restored: %1")
                            .arg(undo.error()));
            return;
        }
        const bool restored = runLastStep(form, restore);
        QFile::remove(backup->dir.filePath(kSystemManifest));  // it served only this restore
        bool settled = true;
        switch (restore.deviceState()) {
        case IOSMobileRestoreThread::DeviceState::Restored:
            undo.drop();
            break;
        case IOSMobileRestoreThread::DeviceState::Untouched:
            settled = undo.putBack();
            break;
        case IOSMobileRestoreThread::DeviceState::Unknown:
            settled = undo.discard();
            break;
        }
        if (!settled)
            Tips::warning(tr("The copy of the iPhone's backup on this computer could not be left as the iPhone "
                             "holds it. %1")
                              .arg(undo.error())
                          + (undo.pending() ? tr(" It is tried again the next time the iPhone is connected.") : QString()));
        // A restore that the iPhone finished before a cancel took effect is told by the form
        // as finished; what it transferred, and what it left out, is told as after any other.
        if (!restored && restore.deviceState() != IOSMobileRestoreThread::DeviceState::Restored)
            return;
        if (counts.skipped > 0)
            Tips::info(tr("Successfully recovered %1 messages to iPhone. %2 messages with unknown contact info can't "
                          "be recovered. Please right click the messages to set contact info to try again.")
                           .arg(counts.merged)
                           .arg(counts.skipped)
                       + counts.leftOut.sentence());
        else
            Tips::info(tr("Successfully recovered %1 messages to iPhone. Now please disconnect your iPhone from "
                          "computer.")
                           .arg(counts.merged)
                       + counts.leftOut.sentence());
    } catch (const std::exception& e) {
        Tips::error(QString::fromUtf8(e.what()));
    }
}
