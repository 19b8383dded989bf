// A transfer's merge into the device's backup folder, run by another process and held at
// each of its steps, while this process does what a second start does on seeing the
// phone: it settles a transfer left undecided, then starts a backup run into the folder.
// Both leave the folder as it is, also when the transfer has gone on to restoring it to
// the phone, the run says why in words, and the merge then stands whole: its sms.db reads
// back as written, plain and encrypted.
#include "core/files/BackupFolderLock.h"
#include "device/backup2/backup2tool.h"
#include "itunes/BackupUndo.h"
#include "tests/itunes/BackupFixture.h"
#include "tests/itunes/workers/MergeInChild.h"
#include "tests/itunes/workers/WorkerRun.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// The steps of the merge that the child reports (MergeInChild): its list written, all
// staged, each of its two files taking its stored name, the index whole, the index's
// logs set aside, the index replaced.
const int kSteps = 7;

// The merge as a transfer runs it: the files it replaces kept by its undo, under whose
// lock it runs, then dropped once it stands. With `restoring`, the undo is marked as
// when the folder is being restored to the phone: only deleting it would settle it.
bool restoring = false;
int mergeUnderUndo(BackupManifest& backup, const QList<MergeItem>& items)
{
    BackupUndo undo(backup.dir);
    QStringList ids;
    for (const MergeItem& item : items)
        ids << MBDBParser::getFileHashName(item.domain, item.path);
    undo.keepThrow(ids, {});
    if (restoring && !undo.markDiscardOnly())
        return 0;
    ProgressForm form{QString()};
    IOSMergeWAFiles2iTunesBKThread thread(backup, items, form);
    thread.useHeldLock(undo.lock());
    const int merged = runWorker(thread, form);
    if (merged == 1)
        undo.drop();
    return merged;
}

}  // namespace

TEST(TransferUnderLock, ASecondStartLeavesAMergeIntoTheDeviceFolderWhole)
{
    MessageBoxRecorder boxes;
    for (const QString name : {"b-plain-db", "d-ios10"}) {
        for (int step = 0; step < kSteps * 2; ++step) {
            restoring = step >= kSteps;
            SCOPED_TRACE(name.toStdString() + " held at step " + std::to_string(step % kSteps)
                         + (restoring ? ", restoring" : ""));
            QTemporaryDir temp;
            const QString folder = fixture::copyOf(name, temp);
            QString refused;
            const bool merged = whileMergeHeld(name, folder, temp, step % kSteps, [&] {
                const auto before = fixture::folderState(folder);
                EXPECT_EQ(BackupUndo::recover(QDir(folder)), QString());
                try {
                    backup2tool(name, QDir(temp.path()), {}).runThrow(_backup2tool_req(backup2tool_backup));
                } catch (const std::exception& e) {
                    refused = QString::fromUtf8(e.what());
                }
                EXPECT_EQ(fixture::folderState(folder), before);
                EXPECT_TRUE(QFileInfo::exists(folder + ".undo/kept"));
            }, {}, mergeUnderUndo);

            EXPECT_TRUE(merged);
            EXPECT_EQ(refused, BackupFolderLock::busyText(QDir(folder)).toHtmlEscaped());
            BackupManifest backup(folder);
            fixture::openUnlocked(backup, name);
            EXPECT_EQ(copiedOut(backup, "HomeDomain", "Library/SMS/sms.db", temp.filePath("out")),
                      "first merge's sms.db");
        }
    }
}
