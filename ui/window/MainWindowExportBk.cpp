// The export of chosen messages into an iTunes backup on this computer, which the user's
// own tools can then restore to an iPhone.
#include "ui/window/MainWindow.h"

#include "core/country/CountryInfo.h"
#include "core/widgets/Tips.h"
#include "itunes/BackupManifest.h"

#include <exception>

void MainWindow::export2ITunesBK(QList<_MsgMessage*> messages)
{
    // The password of an encrypted backup lives only in this manifest object.
    const QSharedPointer<BackupManifest> backup = chooseITunesBackup();
    if (!backup || !cacheITunesBackup(*backup))
        return;
    try {
        // Numbers are merged as they are: no country formats them.
        BackupMerge counts;
        if (!mergeIntoBackup(*backup, _CountryInfo(), messages, counts))
            return;
        if (counts.skipped > 0)
            Tips::info(tr("IDS_SUC_RESTORE_%1_MESSAGES_TO_IOS_%2_UNKNOWN_NUMBER").arg(counts.merged).arg(counts.skipped)
                       + counts.leftOut.sentence());
        else
            Tips::info(tr("IDS_SUC_RESTORE_%1_MESSAGES_TO_IOS").arg(counts.merged) + counts.leftOut.sentence());
    } catch (const std::exception& e) {
        Tips::error(QString::fromUtf8(e.what()));
    }
}
