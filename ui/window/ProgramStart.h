#pragma once

#include "core/files/BackupFolderLock.h"

#include <memory>

// The steps of the start-up that come before anything is read or written in the data
// folder, and the check of the disk it lies on.
namespace ProgramStart {

// Takes the data folder (made when missing) for this run, for as long as the process
// lives: one run of the program per data folder. The system lets the lock go when the
// process ends in any way (a quit, a crash, a kill), so a lock is never left behind. When
// another live run holds it, the user is told in a box (whose words also go to the
// standard error, where messages go before the daily log is installed) and null is
// returned: that start must end without touching the folder. Where the folder cannot be
// locked at all, the run goes on without the lock (the checks that follow tell why).
std::unique_ptr<BackupFolderLock> claimDataFolder();

// Tells the user once, in a box, when the data folder lies on a disk without file locks,
// where no database of the program can be kept; true then.
bool warnIfDataFolderTakesNoLocks();

}  // namespace ProgramStart
