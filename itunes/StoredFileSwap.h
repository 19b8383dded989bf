#pragma once

#include "core/files/ConfinedFolder.h"
#include "itunes/ChangeList.h"

#include <QDir>
#include <QString>
#include <QStringList>

class BackupFolderLock;

// Replaces stored files of a backup folder together with its index, so that a stop at any
// point (a kill, a crash, a power cut) leaves what the next change to the folder, or its
// next opening, settles (settleThrow) before anything reads it: the old files under the
// old index, or the new ones under the new index. The caller holds the folder
// (BackupFolderLock) for the whole change and for a settle.
//
// Before any file is staged, the change's hidden list, under a name of its own
// (".parvellix-swap-<6 letters or digits>", written aside, renamed into the folder when
// whole), names the stored files and whether each was there, and "the index" as found:
// Manifest.db or Manifest.mbdb with the size and SHA-256 of each of its files, the logs
// that SQLite plays over it ("-journal", "-wal") included. Each new file is staged beside
// its stored name as "<stored>.parvellix-new"; the old one is moved to
// "<stored>.parvellix-old" when the new one takes its name, and stays until the new index
// stands. Once the new index is whole beside the old one, the list records its
// size and SHA-256; then the logs beside the old index are moved aside the same way, so
// that no log of the old index lies beside the new one, and the new index is renamed
// over the old one.
//
// That rename decides: an index on disk that is the recorded one means the change stands
// (the old files and logs go), an index that is the one found at the start (a log moved
// aside counting as in place) means it never did (each old file and log is put back,
// and a stored file that was not there goes), and any other means that another writer
// (a phone's backup, iTunes) has changed the index since: its stored files stay as they
// are, and only the staged and old files go. The list goes last. Every list found is
// settled so, one that earlier versions left as ".parvellix-swap" too. A change that its
// lock check stops (BackupFolderLock::confirmThrow) still settles its own list where no
// other copy can have changed the folder meanwhile (BackupFolderLock::othersKeptOut);
// elsewhere the list stays. Nothing else is looked for but the program's own hidden
// names beside the index (and, once, what earlier versions left); an old file beside a
// stored file that no list names is left, and a change that would replace that stored
// file is refused: which of the two the index means is not known.
//
// Every entry is reached through the folder that the lock holds open (ConfinedFolder): a
// link, or a special file, where a subfolder, a stored file, the index, a log or the list
// should be is refused in words, and nothing outside the folder is read or changed. The
// list is read only up to the most that a merge writes into a backup of its size.
class StoredFileSwap {
public:
    // The change to `backupFolder`, which `lock` holds.
    StoredFileSwap(const BackupFolderLock& lock, const QDir& backupFolder);

    // The folder, as the change reaches its entries.
    const ConfinedFolder& confined() const { return folder; }
    // Before each step that writes into the folder: throws, before anything is written,
    // when the change no longer holds it (BackupFolderLock::confirmThrow). Each step of
    // this class that writes calls it itself.
    void confirmHeldThrow() const;

    static QString stagedName(const QString& stored);
    static QString keptName(const QString& stored);

    // Lists `storedFiles` (absolute paths inside the folder) and the index, before any
    // new file is staged.
    void beginThrow(const QStringList& storedFiles);
    // Records `copy`, the whole new index about to be renamed over `index`.
    void recordIndexThrow(const QString& copy, const QString& index);
    // Moves the logs found beside the index aside.
    void setLogsAsideThrow();
    // The new index stands: the old files go, then the list.
    void finishThrow();
    // The new index never stood: each old file is put back, then the list goes.
    void undoThrow();

    // Settles what a stopped change left in the folder, and removes the temporaries that
    // only a change under the lock writes (what a temporary of any other run left stays
    // unless no run holds it: sweep). Throws std::runtime_error, keeping the list, when
    // a file the list names cannot be moved or removed. Unless the file
    // `sweptMark` (outside the folder; empty: none) exists, it then goes once through the
    // whole folder for the staged and old files that earlier versions, which listed them
    // only once all were staged, may have left beside any stored file, and writes it.
    static void settleThrow(const BackupFolderLock& lock, const QDir& backupFolder,
                            const QString& sweptMark = QString());
    // The same when the folder is opened to be read, unless a change to it is running
    // (another holds it) or no lock can be had (a read-only folder). Without anything
    // left, it writes nothing into the folder, not even the lock's file.
    static void settleOnOpenThrow(const QDir& backupFolder, const QString& sweptMark = QString());
    // The mark in a backup's cache folder.
    static QString sweptMarkIn(const QString& cacheFolder);

private:
    // The folder as `looked` reaches it, to look for what is left, not to change it.
    explicit StoredFileSwap(const ConfinedFolder& looked);
    void writeListThrow() const;
    // The most bytes a list of this folder may hold: what a merge writes into a backup of
    // its index's size.
    qint64 listBoundThrow() const;
    enum Way { Forward, Back, Drop };
    void settleListThrow(Way way);
    // Settles the list `name` that a stopped change left.
    void settleLeftThrow(const QString& name);
    // Removes the program's temporaries from the folder, under its lock; one that may be a
    // live run's, or that cannot be removed, stays (logged).
    void sweep() const;
    // What earlier versions may have left beside stored files, and its settling.
    QStringList earlierLeftoversThrow() const;
    void sweepEarlierThrow(const QStringList& left) const;
    static void writeMark(const QString& sweptMark);

    const BackupFolderLock* lock = nullptr;  // none for a look that changes nothing
    ConfinedFolder folder;
    QString listFile;  // the change's list, a name of its own
    QList<ChangeLine> changes;
    QByteArray index;          // the recorded index line, empty until recorded
    QList<QByteArray> before;  // the lines of the index and its logs when the list began
};
