#pragma once

#include "core/files/Fd.h"

#include <QDir>
#include <QString>

#include <sys/stat.h>

// Where a folder's file system takes no file locks, the hidden file ".parvellix-run" in it
// names the run of the program that uses the folder: its process number, the program's
// name, and the computer's name, machine identifier and boot identifier, one a line, as
// Qt's lock files have them (earlier versions kept a Qt lock file under this name, so each
// version reads the other's file).
//
// A start takes the file when there is none, and takes it over when the run it names has
// ended: its process on this computer is gone (or is another program's since), this
// computer has started again since, or the file names no process at all (a run killed
// while making it). The file of another computer is never taken over: only its user can
// tell when that run has ended. Only a regular file is read under the name (asked first,
// opened without following a link or waiting, a few KiB at most); anything else stays
// and is told.
//
// Without locks, two starts at one moment are kept apart by what the file system does at
// once: a new file is made whole under another name and put under its own only where
// none stands; one taken over is first moved aside and checked to be the one judged.
class RunFile {
public:
    enum class State {
        Taken,          // this run's now
        Running,        // a live run on this computer holds the folder
        OtherComputer,  // a run on another computer may hold it: computer()
        Strange,        // no regular file stands under the name: strangeEntry()
        Failed,         // it can not be made or read: error(); the folder may only be read
    };

    explicit RunFile(const QDir& folder);
    // The file goes with this run when it still is the one this made.
    ~RunFile();
    RunFile(const RunFile&) = delete;
    RunFile& operator=(const RunFile&) = delete;

    State state() const { return result; }
    QString computer() const { return otherComputer; }
    mode_t strangeEntry() const { return entryKind; }
    int error() const { return failure; }

private:
    Fd dir;
    struct stat made {};
    State result = State::Failed;
    QString otherComputer;
    mode_t entryKind = 0;
    int failure = 0;
};

extern const char g_runFileName[];
