#pragma once

#include "itunes/BackupManifest.h"
#include "itunes/BkCacheDb.h"

#include <QList>
#include <QString>
#include <QThread>

#include <functional>

class BackupFolderLock;
class ConfinedFolder;
class ProgressForm;
class StoredFileSwap;

// Puts local files into a backup folder: each is stored under its hashed name (encrypted
// in an encrypted backup with a fresh key of its own, wrapped with its class key) and
// listed in the index, which is written
// at the end. Every file is staged beside its stored name first; only when all are
// staged and no cancel came are they moved into place and the index written, so a
// cancel or failure leaves the backup as it was. The staging, the moves and the index
// are one StoredFileSwap, under a BackupFolderLock that refuses a second merge into the
// backup while this one runs: each merge, and each opening of the backup, first settles
// what a stopped one left in the folder. The index, and each stored file, are read
// through the folder that the lock holds open, whatever its path names meanwhile. Under
// the lock, before anything is staged, each item built from a stored file
// (_Item::expected) is compared with what is stored now: another writer's newer file
// refuses the merge in words and stays as it is.
class IOSMergeWAFiles2iTunesBKThread : public QThread {
    Q_OBJECT
public:
    struct _Item {
        QString domain;
        QString localFile;
        QString path;
        bool overwrite = false;  // replace a file already stored under the name
        bool secondKey = false;  // protection class 4 (else 3)
        // The stored file that was read to build localFile (its size and digest as the
        // cache recorded them when it copied it): a stored file found otherwise under the
        // lock refuses the merge. Not found: nothing was read (a new file), not compared.
        BkCacheDb::FileState expected;
        // The file was absent when localFile was built (the cache run found none in the
        // index): the index read under the lock listing one refuses the merge.
        bool expectedAbsent = false;
        // Replaces only a file that the index read under the lock lists; where it lists
        // none, the item is left out (no such file is added).
        bool onlyWhereIndexed = false;

        _Item(QString domain, QString localFile, QString path, bool overwrite, bool secondKey)
            : domain(std::move(domain)), localFile(std::move(localFile)), path(std::move(path)),
              overwrite(overwrite), secondKey(secondKey)
        {
        }
    };

    IOSMergeWAFiles2iTunesBKThread(BackupManifest& backup, const QList<_Item>& items, ProgressForm& form,
                                   QObject* parent = nullptr);

    // Index entries of each item's domain (any case) at or below its path (whole path
    // components, any case) are removed from the index when it is written.
    void setRemoveItems(const QList<_Item>& items);
    // The lock on the backup's folder that the caller holds for a change of which this
    // merge is a step (set before start(), outliving the run): the merge runs under it
    // rather than taking one of its own, which that one would refuse.
    void useHeldLock(const BackupFolderLock* lock) { heldLock = lock; }

protected:
    void run() override;

private:
    struct Staged {
        QString temp;    // the new content, beside its stored name
        QString stored;  // where it goes
    };

    void merge();
    // Writes the staged files, created through `folder`, and adds the items to `map`;
    // `replaced` gives, by item, its entry in `staged`, or why it has none.
    void stage(const StoredFileSwap& swap, MBDBParser::MBDBItemMap& map, const QList<Staged>& staged,
               const QList<int>& replaced);
    void markRemovals(MBDBParser::MBDBItemMap& map) const;
    void commit(StoredFileSwap& swap, const QList<Staged>& staged, MBDBParser::MBDBItemMap& map);

    BackupManifest& backup;
    QList<_Item> items;
    QList<_Item> removeItems;
    ProgressForm& form;
    const BackupFolderLock* heldLock = nullptr;
};

namespace detail {
// Test hook: runs once the list of the merge's files is written, once all files are
// staged, before each takes its stored name (the old file moved aside), once the new
// index is whole and recorded, once the logs beside the old index are set aside, and
// once the new index replaced the old one (empty: nothing).
void setMergeCommitStepForTest(std::function<void()> step);
// Test hook: runs once the merge holds the backup's folder, before it reads the index
// (empty: nothing).
void setMergeLockedStepForTest(std::function<void()> step);
}  // namespace detail
