#pragma once

#include <QDir>
#include <QString>

class BackupFolderLock;

// Removes the backup folder `folder` while `lock` holds it, so that no other run changes
// it meanwhile: everything in it, reached through the open folder, as g_removeEntryAt
// removes it (hidden entries that the program did not make stay, and so the folder
// does); then, unless `keepFolder`, its lock file and the folder itself. A removal by
// path (g_delDirCascade) keeps a lock file that a run holds, the caller's own too, and
// so never removes a held folder. True when all of it is gone (the folder may stay with
// only a lock file that another run made in it meanwhile); false with the reason in
// `error` (lock.refusalText() when it is not held), also when anything else was made in
// it meanwhile. Where the lock's check stops it (BackupFolderLock::confirmThrow), nothing
// is removed, unless no other copy can have taken the folder meanwhile
// (BackupFolderLock::othersKeptOut): then everything but what stands under the lock
// file's name goes, and the folder stays; false either way, with the stop's words.
bool g_removeHeldFolder(const BackupFolderLock& lock, const QDir& folder, bool keepFolder, QString* error = nullptr);
