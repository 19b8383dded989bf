#pragma once

#include "device/backup2/Backup2ToolHook.h"
#include "platform/sqlite/Sqlite3DB.h"

#include <QDateTime>
#include <QList>
#include <QString>

// The index "<UDID>.dname.sqlite" of the files a device sent during a backup, kept or dropped:
// one row per file name (f), with its prefix folder (p), the device's own name (d), the
// bytes sent, the time and whether the file is on disk. One long transaction, committed
// every 10,000 inserts and by save() (when the object goes, if still open). Only open()
// and save() report failure; the other operations lose their effect silently.
class FakeDNameDb : public Sqlite3DB {
public:
    FakeDNameDb() = default;
    ~FakeDNameDb() override;

    // Opens (or creates, private) the index; a file without the table gets it. False
    // with the reason in `*err` when the file cannot be opened.
    bool open(const QString& path, QString* err);
    // Removes the index at `path` with its journal, a link as a link.
    static void removeFiles(const QString& path);
    // Commits what was written and closes the index: false when it was not open or the
    // commit failed (what was not committed is then lost).
    bool save();
    void insert(const QString& f, const QString& d, bool incl, const QDateTime& lastm);
    void update(const QString& f, const QDateTime& lastm, qint64 size);
    void remove(const QString& f);
    QString getDName(const QString& f);
    // The listing of one folder of the device's folder: "" the top (a folder item per
    // prefix, then the top's files), else the files of that prefix folder.
    QList<Backup2ToolHook::DirItem> items(const QString& p);

    // The prefix folder of a file name: its first two characters from 32 characters on.
    static QString prefixOf(const QString& f);

    static constexpr int commitEvery = 10000;

private:
    void createTableThrow();

    qint64 inserted = 0;
};
