#pragma once

#include "platform/sqlite/Sqlite3DB.h"

#include <QDir>
#include <QSet>
#include <QString>

// The cache index "manifest.db" of a cache folder: the date (Unix seconds) at which each
// backup item (by file id) was last copied, with the size and SHA-1 of the stored file
// it was copied from (columns added to an index of an older version when it opens). Ids
// match with ASCII letters in either case, through an index on the ids without case
// (created when missing). Opened (or created from ":res/cache_db.sql") on first use;
// writes go in transactions committed every few hundred dates and at close(), so a crash
// keeps what was committed.
class BkCacheDb {
public:
    explicit BkCacheDb(const QString& path);
    ~BkCacheDb();
    BkCacheDb(const BkCacheDb&) = delete;
    BkCacheDb& operator=(const BkCacheDb&) = delete;

    // The recorded date of the id, 0 when none; `found` tells the two apart.
    int fileDateSecs(const QString& id, bool* found = nullptr);
    // Records the date: updates a row whose date differs, inserts a missing one.
    void setFileDate(const QString& id, int date);
    // What the id's row records; `found` false when it has none.
    struct FileState {
        bool found = false;
        int date = 0;
        qint64 size = -1;  // -1: not recorded (a row of an older version)
        QByteArray digest;
    };
    FileState fileState(const QString& id);
    // What the index at `path` records for the id, read without creating or changing the
    // index (not found when there is none); throws when it cannot be read.
    static FileState recordedIn(const QString& path, const QString& id);
    // The cache index of `cacheFolder`.
    static QString pathIn(const QDir& cacheFolder);
    // Records the date, stored size and digest of the id, inserting a missing row.
    void setFileState(const QString& id, int date, qint64 size, const QByteArray& digest);
    // Removes the row of every id but `ids` (compared as the other statements compare
    // them), so that no row outlives the file a later backup dropped.
    void keepOnly(const QSet<QString>& ids);
    // Commits and closes; the next call opens the index again.
    void close();

private:
    void openThrow();
    static FileState stateIn(Sqlite3DB& db, const QString& id);
    // Runs the update when the id has a row, else the insert; commits every few hundred.
    void writeRow(const QString& id, const Sqlite3Sql& update, const Sqlite3Sql& insert);

    QString m_path;
    Sqlite3DB m_db;
    int m_pending = 0;
};
