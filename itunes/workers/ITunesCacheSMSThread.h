#pragma once

#include "itunes/BackupManifest.h"
#include "itunes/BkCacheDb.h"

#include "core/files/LeftOutFiles.h"

#include <QDir>
#include <QSet>
#include <QThread>

#include <functional>

class ProgressForm;
class ProgressSteps;

// Copies the backup's "Library/SMS" and "Library/AddressBook" trees (decrypted where the
// backup is encrypted) into the mirror "file-relay/var/mobile/Library" of a cache folder.
// The cache index "manifest.db" remembers the date of every copied file and the size and
// digest of its stored file, so a later run copies only what changed or went missing,
// and a merge can tell whether the stored file is still the one its copy came from (a
// stored file that changed while it was copied gets no size and digest). Each run leaves
// in the index and the mirror only the files the backup's index holds now (a log of a
// database that a later backup dropped is emptied, so SQLite plays nothing over the
// newer database), so that a merge takes an id without a row as a file the backup lacks.
// The sweep of cut-off copies at the start leaves those that a live run holds (FileHold).
// Files are named below the mirror as _FileRelayPaths maps device names. A file other
// than the message database whose stored file cannot be read (a plain one not as long as
// the index says included) is logged, left out (it shows as missing) and counted in
// leftOut() by its copy's path, named by its path in the backup; a cancel or any other
// failure removes the mirror and the index and nothing else of the cache folder.
class ITunesCacheSMSThread : public QThread {
    Q_OBJECT
public:
    // The cache folder "itunes_cache/<dirPathMd5>" of the data folder.
    ITunesCacheSMSThread(BackupManifest& backup, ProgressForm& form, QObject* parent = nullptr);
    ITunesCacheSMSThread(BackupManifest& backup, const QDir& cacheFolder, ProgressForm& form, QObject* parent = nullptr);

    const QDir& cacheDir() const { return m_cacheDir; }
    // The files the last run could not read and left out.
    const LeftOutFiles& leftOut() const { return m_leftOut; }

protected:
    void run() override;
    // Copies one node of the file tree into `target`, recursively, each file a step of
    // `steps`; throws -1 on cancel.
    void copy(const BackupManifest::_FileNode* node, QDir target, ProgressSteps& steps);

private:
    QString mirrorPath() const;
    void removeWhatThisRunWrote();
    // Adds the copy of every file below `node` to m_mirrorFiles.
    void listMirrorFiles(const BackupManifest::_FileNode* node, const QDir& target);
    // Removes from `folder`, and below, every copy that m_mirrorFiles does not list.
    void pruneMirrorThrow(const QString& folder);
    // Takes the copy `path` out of the mirror: a log is emptied, anything else removed
    // unless a live run holds it. Throws when a log stays as it was.
    void removeFromMirrorThrow(const QString& path);

    BackupManifest& m_backup;
    ProgressForm& m_form;
    QDir m_cacheDir;
    BkCacheDb m_cacheDb;
    int m_files = 0;  // files reached in this run
    QSet<QString> m_mirrorFiles;  // the copies of the files the index holds
    QSet<QString> m_recorded;     // the ids whose copy this run made or found unchanged
    LeftOutFiles m_leftOut;
};

namespace detail {
// Test hook: runs once a stored file (`stored`, its path) is copied, before it is read
// for its digest (empty: nothing).
void setCacheCopiedStepForTest(std::function<void(const QString& stored)> step);
}  // namespace detail
