#pragma once

#include "core/files/BackupFolderLock.h"
#include "itunes/ChangeList.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <memory>

class ConfinedFolder;

// What a change to a backup folder replaces, kept beside the folder ("<folder>.undo")
// until the change is known to stand: the index files and the stored files of the
// change. The kept state outlives the program: a change that a crash or kill left
// undecided is settled by whoever finds it next (recover()).
//
// Stored files are kept as hard links (a copy where the file system has none): the
// change must replace a stored file by a new one, never write into it.
//
// Every change it makes to the folder, and to what it keeps, is made under the folder's
// BackupFolderLock: taken by keepThrow and held until the change is settled (drop,
// putBack, discard, settle), so that the steps of the change run under it too (lock()),
// and no other run takes what is kept for a crash's leftover. One that the caller
// already holds is used instead: a second lock of one folder refuses itself.
class BackupUndo {
public:
    explicit BackupUndo(const QDir& backupFolder, const BackupFolderLock* held = nullptr);

    // Keeps the index files and the stored files of `fileIds`; a file not there yet is
    // put back as absent, and so are `temporaryNames` (relative to the folder), files of
    // the change's own. Each is reached in the folder without following a link
    // (ConfinedFolder). Throws std::runtime_error, keeping nothing, when it cannot: a
    // file that is a link or a special file, or lies in a linked folder, is refused in
    // words, and so is a folder that another run holds (BackupFolderLock::refusalText).
    void keepThrow(const QStringList& fileIds, const QStringList& temporaryNames);
    // From now on only deleting the folder settles the change: it may leave the folder
    // (the folder is being restored to a device), so that the folder found again after a
    // crash is no longer known to match what was kept from. False when the mark cannot
    // be written.
    bool markDiscardOnly();
    // The change stands: what was kept goes.
    void drop();
    // The lock held for the change, to be used by its steps; null when none is held.
    const BackupFolderLock* lock() const;
    // Puts the folder back as it was kept, removing and renaming only inside it, through
    // its open folders (no link followed), and removes the folders that the change made
    // once they are empty again (one that holds anything else stays). When that fails (a folder now at a kept
    // file's name, a disk gone read-only), the folder is deleted whole, so that the next
    // backup into it is a full one. False when it was deleted, or failed to be. A change
    // that its lock check stops is still put back where no other copy can have taken the
    // folder meanwhile; where one may have, nothing is touched and what was kept stays.
    bool putBack();
    // Deletes the folder and what was kept; false when anything of it stays. Stopped by
    // the lock check, it deletes what it may as g_removeHeldFolder does, and keeps what was
    // kept.
    bool discard();
    // Why the last markDiscardOnly, putBack or discard failed, in words for the user.
    QString error() const;
    // Whether a change is kept.
    bool pending() const;

    // What a settling found and settled: nothing (nothing kept, another run's change, or
    // one that is still undecided), a change that had not begun to leave the folder, or
    // one that may have left it (marked by markDiscardOnly).
    enum class Found { Nothing, NotLeft, MayHaveLeft };

    // Settles a change that was left undecided: put back when it had not begun to
    // leave the folder, else the folder is deleted. Nothing kept: nothing done. Why the
    // change is still undecided (the folder could be neither put back nor deleted, or
    // not locked), in words; empty once it is settled, and then `found` says what was.
    // A folder that another run holds is left as it is, with what is kept for it: that
    // run is alive and settles its own change.
    static QString recover(const QDir& backupFolder, Found* found = nullptr);
    // recover() of this object's change, through the lock it holds.
    QString settle(Found* found = nullptr);

private:
    // Holds the folder: false, with why in `failure`, when it cannot be held.
    bool hold();
    // Before the put-back: whether the lock still holds the folder, or its check stops
    // the change where no other copy can have taken the folder since
    // (BackupFolderLock::othersKeptOut), so that what the change did is still its own to
    // put back; else false with why in `failure`.
    bool mayPutBack();
    // Lets the folder go once the change is settled, or as far as it could be (a lock
    // that was handed in stays with its holder).
    void letGo();
    bool putBackHeld();
    // Removes the folders that were not there when the change was kept, those that are
    // empty, the deepest first; one that cannot be removed stays.
    void removeMadeFolders(const ConfinedFolder& top) const;
    bool discardHeld();
    QString settleHeld(Found* found = nullptr);
    // markDiscardOnly, saying why: with `putBackFailed` the change never left the folder.
    bool writeDiscardMark(bool putBackFailed);
    // The file `name` of what is kept, read only as a regular file (no link followed, a
    // pipe never waited on) and up to a bound; empty when missing, unless `required`.
    // Throws in words.
    QByteArray readKeptThrow(const char* name, bool required = false) const;
    // A file that was there ("+") has its copy kept under its line number.
    QList<ChangeLine> readEntries() const;
    bool removeKept();

    QDir folder;
    QDir undo;
    QString failure;
    const BackupFolderLock* given;
    std::unique_ptr<BackupFolderLock> own;
};
