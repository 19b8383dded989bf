#pragma once

#include "core/files/BackupFolderLock.h"
#include "core/files/RunFile.h"

#include <memory>

// The steps of the start-up that come before anything is read or written in the data
// folder, and the check of the disk it lies on.
namespace ProgramStart {

// What keeps other runs out of the data folder while this one lives.
struct DataFolderOwner {
    std::unique_ptr<BackupFolderLock> lock;
    // Where the folder takes none of the system's locks: the run file that names this run.
    std::unique_ptr<RunFile> runFile;
};

// Takes the data folder (made when missing) for this run, for as long as the process
// lives: one run of the program per data folder. The system lets its lock go when the
// process ends in any way (a quit, a crash, a kill), so a lock is never left behind; where
// the folder takes no such lock, a run file of a run that ended on this computer is taken
// over (RunFile). When another live run holds the folder, or something else than the
// program's own file stands under the name of its lock file or run file, or the run file
// is another computer's, the user is told in a box what stands in the way and how to go
// on (its words also go to the standard error, where messages go before the daily log is
// installed) and null is returned: that start must end, and has changed nothing in the
// folder, its mode included. Where the folder can be locked in no way (it may only be
// read, or it can not be made), the run goes on without a lock.
std::unique_ptr<DataFolderOwner> claimDataFolder();

// Tells the user once, in a box, when the data folder lies on a disk without file locks,
// where no database of the program can be kept; true then.
bool warnIfDataFolderTakesNoLocks();

}  // namespace ProgramStart
