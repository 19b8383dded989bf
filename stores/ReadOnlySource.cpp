#include "stores/ReadOnlySource.h"

#include "platform/sqlite/Sqlite3DB.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <stdexcept>

const QStringList& logSuffixes()
{
    static const QStringList suffixes{QStringLiteral("-wal"), QStringLiteral("-journal")};
    return suffixes;
}

QStringList logsBeside(const QString& path)
{
    QStringList logs;
    for (const QString& suffix : logSuffixes()) {
        if (QFileInfo::exists(path + suffix))
            logs.append(suffix);
    }
    return logs;
}

void copyApplyingLogThrow(const QString& path, const QString& copy, const Sqlite3FileName& shown)
{
    for (const QString& suffix : QStringList{QString()} + logsBeside(path)) {
        if (!QFile::copy(path + suffix, copy + suffix))
            throw std::runtime_error(
                QStringLiteral("can not open database %1: it cannot be copied to be read").arg(path + suffix).toStdString());
        QFile(copy + suffix).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    Sqlite3DB writer;
    writer.describeFile(shown);  // a damaged file is named as its original
    writer.openThrow(copy, Sqlite3DB::ReadWrite);
    writer.guardOutsideFile(path);  // the log is played back within its bounds
    writer.executeThrow("select count(*) from sqlite_master");
    writer.executeThrow("PRAGMA journal_mode=DELETE");
}

void openUntouchedThrow(Sqlite3DB& db, const QString& path)
{
    if (!QFileInfo(path).isFile())
        throw std::runtime_error(QStringLiteral("can not open database %1: no such file").arg(path).toStdString());
    if (logsBeside(path).isEmpty()) {
        db.openImmutableThrow(path);
    } else {
        // The copy's folder is removed at once; the open connection keeps its bytes until it closes.
        QTemporaryDir folder;
        if (!folder.isValid())
            throw std::runtime_error(
                QStringLiteral("can not open database %1: no temporary folder for its copy").arg(path).toStdString());
        const QString copy = folder.filePath(QStringLiteral("source.db"));
        copyApplyingLogThrow(path, copy, db.shownFile(path));
        db.openImmutableThrow(copy);
    }
    db.guardOutsideFile(path);
}

void openSourceReadOnly(Sqlite3DB& db, const QString& path, QHash<QString, QString>& tableSqls,
                        const std::function<void()>& prepare)
{
    openUntouchedThrow(db, path);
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

