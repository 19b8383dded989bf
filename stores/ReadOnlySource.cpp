#include "stores/ReadOnlySource.h"

#include "core/files/ConfinedFolder.h"
#include "core/files/ErrnoText.h"
#include "core/files/RegularFile.h"
#include "platform/sqlite/Sqlite3DB.h"

#include <QFile>
#include <QTemporaryDir>

#include <limits>
#include <stdexcept>

const QStringList& logSuffixes()
{
    static const QStringList suffixes{QStringLiteral("-wal"), QStringLiteral("-journal")};
    return suffixes;
}

namespace {

// A log holds at most a copy of each page of its file (a rollback journal, the pages as
// they were before the change) or the pages written since the last checkpoint (a
// write-ahead log): no more than the file's size, and what a change may write besides.
const qint64 kLogAllowance = qint64(128) << 20;

std::function<void()> g_openStep;  // the test seam between the check and the open

// Copies the regular file `from` (named `shown`), at most `limit` bytes, into the new
// file `to`, holes as holes.
void copyRegularThrow(const RegularFile& from, const QString& shown, const QString& to, qint64 limit)
{
    from.requireThrow(shown);
    const Fd out(::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok())
        throw std::runtime_error(QStringLiteral("can not open database %1: it cannot be copied to be read (%2)")
                                     .arg(shown, g_errnoText())
                                     .toStdString());
    from.copyToThrow(out.get(), limit, shown);
}

}  // namespace

QStringList logsBeside(const QString& path, const QString& shown)
{
    QStringList logs;
    for (const QString& suffix : logSuffixes()) {
        const RegularFile log(path + suffix);
        if (log.missing())
            continue;
        log.requireThrow((shown.isEmpty() ? path : shown) + suffix);
        logs.append(suffix);
    }
    return logs;
}

void copyApplyingLogThrow(const QString& path, const QString& copy, const Sqlite3FileName& shown)
{
    const QString named = shown.path.isEmpty() ? path : shown.path;
    const RegularFile main(path);
    copyRegularThrow(main, named, copy, std::numeric_limits<qint64>::max());
    for (const QString& suffix : logsBeside(path, named))
        copyRegularThrow(RegularFile(path + suffix), named + suffix, copy + suffix, main.status().st_size + kLogAllowance);
    Sqlite3DB writer;
    writer.describeFile(shown);  // a damaged file is named as its original
    writer.openThrow(copy, Sqlite3DB::ReadWrite);
    writer.guardOutsideFile(named);  // the log is played back within its bounds
    writer.executeThrow("select count(*) from sqlite_master");
    writer.executeThrow("PRAGMA journal_mode=DELETE");
}

void detail::setUntouchedOpenStepForTest(std::function<void()> step)
{
    g_openStep = std::move(step);
}

void openUntouchedThrow(Sqlite3DB& db, const QString& path, const QString& shown)
{
    const QString named = shown.isEmpty() ? path : shown;
    const RegularFile main(path);  // never a link, nor anything that waits to be read
    if (main.missing())
        throw std::runtime_error(QStringLiteral("can not open database %1: no such file").arg(named).toStdString());
    main.requireThrow(named);
    if (logsBeside(path, named).isEmpty()) {
        if (g_openStep)
            g_openStep();
        // SQLite opens the very file that was checked, through its descriptor: whatever
        // its name leads to by now (a named pipe, a link) is not reached.
        db.openImmutableThrow(ConfinedFolder::pathOfOpen(main.handle()), named);
    } else {
        // The copy's folder is removed at once; the open connection keeps its bytes until it closes.
        QTemporaryDir folder;
        if (!folder.isValid())
            throw std::runtime_error(
                QStringLiteral("can not open database %1: no temporary folder for its copy").arg(named).toStdString());
        const QString copy = folder.filePath(QStringLiteral("source.db"));
        copyApplyingLogThrow(path, copy, db.shownFile(named));
        db.openImmutableThrow(copy);
    }
    db.guardOutsideFile(named);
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

