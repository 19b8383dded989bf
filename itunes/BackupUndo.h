#pragma once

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
    // the change's own. Throws std::runtime_error, keeping nothing, when it cannot.
    void keepThrow(const QStringList& fileIds, const QStringList& temporaryNames);
    // From now on only deleting the folder settles the change: it may leave the folder
    // (the folder is being restored to a device), so that the folder found again after a
    // crash is no longer known to match what was kept from.
    void markDiscardOnly();
    // The change stands: what was kept goes.
    void drop();
    // Puts the folder back as it was kept. When that fails, the folder is deleted whole,
    // so that the next backup into it is a full one. False when it was deleted.
    bool putBack();
    // Deletes the folder and what was kept.
    bool discard();
    // Whether a change is kept.
    bool pending() const;

    // Settles a change that was left undecided: put back when it had not begun to
    // leave the folder, else the folder is deleted. Nothing kept: nothing done.
    static void recover(const QDir& backupFolder);

private:
    struct Entry {
        bool had;      // the file was there, and its copy is kept under its line number
        QString name;  // relative to the folder
    };
    QList<Entry> readEntries() const;
    bool removeKept();

    QDir folder;
    QDir undo;
};
