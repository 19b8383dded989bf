#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

// Replaces stored files of a backup folder together with its index, so that a stop at any
// point (a kill, a crash, a power cut) leaves what the next change to the folder settles
// (settleThrow) before it begins: the old files under the old index, or the new ones
// under the new index.
//
// Each new file is staged beside its stored name as "<stored>.parvellix-new"; the old one
// is moved to "<stored>.parvellix-old" when the new one takes its name, and stays until
// the new index stands. Before the first of those renames the hidden list
// ".parvellix-swap" (written aside, renamed into the folder when whole) names the stored
// files and whether each was there; once the new index is whole beside the old one and
// before it replaces it, the list records the index's name, size and SHA-256 too. The
// rename of the index decides: an index on disk that is the recorded one means the change
// stands (the old files go), anything else means it never did (each old file is put back,
// and a stored file that was not there goes), unless the index is neither the recorded
// one nor the one the list found when it began (its "< " line): then another writer (a
// phone's backup, iTunes) has written the folder since, its stored files stay as they
// are, and only the staged and old files go. The list goes last. Staged files that no
// list names were never in place and go; an old file whose stored file is missing is put
// back. An old file beside a stored file that no list names is left: which of the two the
// index means is not known.
class StoredFileSwap {
public:
    explicit StoredFileSwap(const QDir& backupFolder);

    static QString stagedName(const QString& stored);
    static QString keptName(const QString& stored);

    // Lists `storedFiles` (absolute paths inside the folder) before any is replaced.
    void beginThrow(const QStringList& storedFiles);
    // Records `copy`, the whole new index about to be renamed over `index`.
    void recordIndexThrow(const QString& copy, const QString& index);
    // The new index stands: the old files go, then the list.
    void finishThrow();
    // The new index never stood: each old file is put back, then the list goes.
    void undoThrow();

    // Settles what a stopped change left in the folder. Throws std::runtime_error,
    // keeping the list, when a file cannot be moved or removed.
    static void settleThrow(const QDir& backupFolder);

private:
    struct Entry {
        bool had;      // the stored file was there before the change
        QString name;  // relative to the folder
    };
    // Writes the list: the entries, the index line found at the start, the recorded one.
    void writeListThrow() const;
    enum Way { Forward, Back, Drop };
    void settleListThrow(Way way);
    void sweepThrow() const;

    QDir folder;
    QList<Entry> entries;
    QByteArray index;   // the recorded index line, empty until recorded
    QByteArray before;  // the index line when the list began, empty without an index
};
