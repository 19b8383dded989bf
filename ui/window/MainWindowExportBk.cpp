// The export of chosen messages into an iTunes backup on this computer, which the user's
// own tools can then restore to an iPhone.
#include "ui/window/MainWindow.h"

#include "core/country/CountryInfo.h"
#include "core/widgets/ProgressForm.h"
#include "core/widgets/Tips.h"
#include "device/workers/IOS6RestoreMessagesThread.h"
#include "itunes/BackupManifest.h"
#include "itunes/workers/IOSMergeWAFiles2iTunesBKThread.h"
#include "stores/IOS6MessageDb.h"
#include "ui/window/RunWorker.h"

#include <exception>

void MainWindow::export2ITunesBK(QList<_MsgMessage*> messages)
{
    // The password of an encrypted backup lives only in this manifest object.
    const QSharedPointer<BackupManifest> backup = chooseITunesBackup();
    if (!backup || !cacheITunesBackup(*backup))
        return;
    try {
        // Numbers are merged as they are: no country formats them.
        const _CountryInfo country;
        IOS6MessageDb target(QDir(backup->cacheFolder()), country, false);
        // Only the chat and handle layout can take the merge; stop before anything is written.
        if (AbsIOSMessageDb::checkDbType(target.iosDbPath) != 6) {
            Tips::warning(tr("IDS_CANT_RESTORE_IOS_VERSION_BELOW_60"));
            return;
        }

        ProgressForm mergeForm(QString(), this);
        IOS6RestoreMessagesThread merge(country, messages, &target, mergeForm, nullptr);
        if (!runWorker(mergeForm, merge))
            return;

        // The file merge stages every file and puts the backup back when it fails or is
        // cancelled, so a failed export leaves the backup as it was.
        ProgressForm writeForm(QString(), this);
        IOSMergeWAFiles2iTunesBKThread write(*backup, merge.items, writeForm);
        if (!runWorker(writeForm, write))
            return;

        if (merge.unknownChatCount > 0)
            Tips::info(tr("IDS_SUC_RESTORE_%1_MESSAGES_TO_IOS_%2_UNKNOWN_NUMBER")
                           .arg(merge.validCount)
                           .arg(merge.unknownChatCount));
        else
            Tips::info(tr("IDS_SUC_RESTORE_%1_MESSAGES_TO_IOS").arg(merge.validCount));
    } catch (const std::exception& e) {
        Tips::error(QString::fromUtf8(e.what()));
    }
}
