#include "stores/ReadOnlySource.h"

#include "platform/sqlite/Sqlite3DB.h"

void openSourceReadOnly(Sqlite3DB& db, const QString& path, QHash<QString, QString>& tableSqls,
                        const std::function<void()>& prepare)
{
    db.openThrow(path, Sqlite3DB::ReadOnly);
    try {
        if (prepare)
            prepare();
        Sqlite3Cursor cursor = db.queryThrow("select * from sqlite_master where type='table'");
        while (cursor.moveNext())
            tableSqls.insert(cursor.getText(QStringLiteral("name")), cursor.getText(QStringLiteral("sql")));
    } catch (...) {
        db.close();
        tableSqls.clear();
        throw;
    }
}
