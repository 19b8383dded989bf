#pragma once

#include "core/files/BackupFolderLock.h"

#include <QLockFile>

#include <memory>

// The steps of the start-up that come before anything is read or written in the data
// folder, and the check of the disk it lies on.
namespace ProgramStart {

// What keeps other runs out of the data folder while this one lives.
struct DataFolderOwner {
    std::unique_ptr<BackupFolderLock> lock;
    // Where the folder takes none of the system's locks: a lock file that names this
    // process, taken over only once that process has ended.
    std::unique_ptr<QLockFile> lockFile;
};

// Takes the data folder (made when missing) for this run, for as long as the process
// lives: one run of the program per data folder. The system lets its lock go when the
// process ends in any way (a quit, a crash, a kill), so a lock is never left behind;
// where the folder takes no such lock, a lock file of a run that ended is taken over.
// When another live run holds the folder, the user is told in a box (whose words also go
// to the standard error, where messages go before the daily log is installed) and null
// is returned: that start must end without touching the folder. Where the folder cannot
// be locked at all (it may only be read), the run goes on without a lock.
std::unique_ptr<DataFolderOwner> claimDataFolder();

// Tells the user once, in a box, when the data folder lies on a disk without file locks,
// where no database of the program can be kept; true then.
bool warnIfDataFolderTakesNoLocks();

}  // namespace ProgramStart
