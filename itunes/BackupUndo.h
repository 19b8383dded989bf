#pragma once

#include "itunes/ChangeList.h"

#include <QDir>
#include <QString>
#include <QStringList>

// What a change to a backup folder replaces, kept beside the folder ("<folder>.undo")
// until the change is known to stand: the index files and the stored files of the
// change. The kept state outlives the program: a change that a crash or kill left
// undecided is settled by whoever finds it next (recover()).
//
// Stored files are kept as hard links (a copy where the file system has none): the
// change must replace a stored file by a new one, never write into it.
class BackupUndo {
public:
    explicit BackupUndo(const QDir& backupFolder);

    // Keeps the index files and the stored files of `fileIds`; a file not there yet is
    // put back as absent, and so are `temporaryNames` (relative to the folder), files of
    // the change's own. Each is reached in the folder without following a link
    // (ConfinedFolder). Throws std::runtime_error, keeping nothing, when it cannot: a
    // file that is a link or a special file, or lies in a linked folder, is refused in
    // words.
    void keepThrow(const QStringList& fileIds, const QStringList& temporaryNames);
    // From now on only deleting the folder settles the change: it may leave the folder
    // (the folder is being restored to a device), so that the folder found again after a
    // crash is no longer known to match what was kept from. False when the mark cannot
    // be written.
    bool markDiscardOnly();
    // The change stands: what was kept goes.
    void drop();
    // Puts the folder back as it was kept, removing and renaming only inside it, through
    // its open folders (no link followed). When that fails (a folder now at a kept
    // file's name, a disk gone read-only), the folder is deleted whole, so that the next
    // backup into it is a full one. False when it was deleted, or failed to be.
    bool putBack();
    // Deletes the folder and what was kept; false when anything of it stays.
    bool discard();
    // Why the last markDiscardOnly, putBack or discard failed, in words for the user.
    QString error() const;
    // Whether a change is kept.
    bool pending() const;

    // Settles a change that was left undecided: put back when it had not begun to
    // leave the folder, else the folder is deleted. Nothing kept: nothing done. Why the
    // change is still undecided (the folder could be neither put back nor deleted), in
    // words; empty once it is settled.
    static QString recover(const QDir& backupFolder);

private:
    // A file that was there ("+") has its copy kept under its line number.
    QList<ChangeLine> readEntries() const;
    bool removeKept();

    QDir folder;
    QDir undo;
    QString failure;
};
