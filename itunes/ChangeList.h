#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The lines of a list the program keeps of its own change to a backup folder (a merge's
// StoredFileSwap, a transfer's BackupUndo): "+ <name>" for a file that was there before
// the change, "- <name>" for one that was not, each name relative to the folder. The
// list is the program's own, but it lies in a folder that another may have written: a
// name that could reach outside the folder is never followed.
struct ChangeLine {
    bool had = false;
    QString name;

    QByteArray text() const;
    // Reads an entry line; false for any other line, and for a name that is empty,
    // absolute, or has an empty, "." or ".." part.
    static bool read(const QByteArray& line, ChangeLine& entry);
};
