#pragma once

#include <QHash>
#include <QString>

#include <functional>

class Sqlite3DB;

// Opens a message source that is only read (a copy of a device's file, the Mac's live
// chat.db) read-only, so that nothing about the file changes: a read-write connection
// would fold a -wal file lying beside it into the file when it closes. `prepare` runs on
// the new connection; then `tableSqls` is filled with every table's CREATE text by name.
// On any failure the connection is closed again and the map emptied, so that the next
// attempt starts afresh, and the exception passes on.
void openSourceReadOnly(Sqlite3DB& db, const QString& path, QHash<QString, QString>& tableSqls,
                        const std::function<void()>& prepare = {});
