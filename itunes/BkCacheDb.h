#pragma once

#include "platform/sqlite/Sqlite3DB.h"

#include <QString>

// The cache index "manifest.db" of a cache folder: the date (Unix seconds) at which each
// backup item (by file id) was last copied. Opened (or created from ":res/cache_db.sql")
// on first use; writes go in transactions committed every few hundred dates and at
// close(), so a crash keeps what was committed.
class BkCacheDb {
public:
    explicit BkCacheDb(const QString& path);
    ~BkCacheDb();
    BkCacheDb(const BkCacheDb&) = delete;
    BkCacheDb& operator=(const BkCacheDb&) = delete;

    // The recorded date of the id ("like" match), 0 when none; `found` tells the two apart.
    int fileDateSecs(const QString& id, bool* found = nullptr);
    // Records the date: updates a row whose date differs, inserts a missing one.
    void setFileDate(const QString& id, int date);
    // Commits and closes; the next call opens the index again.
    void close();

private:
    void openThrow();

    QString m_path;
    Sqlite3DB m_db;
    int m_pending = 0;
};
