// A database from outside is read with its logs only when they are regular files, and
// opening it neither waits on a file beside it nor copies more than they hold.
#include "platform/sqlite/Sqlite3DB.h"
#include "stores/ReadOnlySource.h"

#include "tests/support/CraftedJournal.h"
#include "tests/support/FifoWatchdog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// A database of a few pages.
QString makeDb(const QTemporaryDir& dir)
{
    const QString path = dir.filePath("a.db");
    Sqlite3DB db;
    db.openThrow(path, Sqlite3DB::ReadWriteCreate);
    db.executeThrow("create table t (x)");
    db.executeThrow("insert into t values (zeroblob(9000))");
    return path;
}

// The text opening `path` throws; empty when it opens.
QString openError(const QString& path)
{
    try {
        Sqlite3DB db;
        openUntouchedThrow(db, path);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// The bytes every file under `folder` takes on disk.
qint64 bytesOnDisk(const QString& folder)
{
    qint64 bytes = 0;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        struct stat st;
        if (::lstat(QFile::encodeName(info.filePath()).constData(), &st) == 0)
            bytes += qint64(st.st_blocks) * 512;
    }
    return bytes;
}

}  // namespace

// A named pipe no one writes, as either log or as the file itself, and a link to
// another file as a log: opening ends at once with words that say what it is, and the
// file a link names stays as it was.
TEST(ReadOnlySourceTest, AnythingButARegularFileBesideTheDatabaseIsRefusedInWords)
{
    for (const char* suffix : {"-wal", "-journal", ""}) {
        SCOPED_TRACE(suffix);
        QTemporaryDir dir;
        QString path = makeDb(dir);
        if (!*suffix)
            path = dir.filePath("pipe.db");
        ASSERT_EQ(::mkfifo(QFile::encodeName(path + suffix).constData(), 0600), 0);
        const FifoWatchdog watchdog(path + suffix);
        EXPECT_EQ(openError(path), QStringLiteral("can not read %1: it is a named pipe, not a regular file").arg(path + suffix));
        EXPECT_FALSE(watchdog.unblocked());
    }
    QTemporaryDir dir;
    const QString path = makeDb(dir), other = dir.filePath("other.db");
    ASSERT_TRUE(QFile::copy(path, other));
    ASSERT_TRUE(testjournal::writeBytes(other + "-journal", testjournal::journalHeader(1, 4096)));
    const qint64 before = QFileInfo(other).size();
    ASSERT_TRUE(QFile::link(other + "-journal", path + "-journal"));
    EXPECT_EQ(openError(path), QStringLiteral("can not read %1-journal: it is a link, not a regular file").arg(path));
    EXPECT_TRUE(QFile::exists(other + "-journal"));
    EXPECT_EQ(QFileInfo(other).size(), before);
}

// A journal of 8 GiB that holds nothing on disk is refused at once as larger than a log
// of the file can be, and nothing is written; a file of a GiB, sparse, with its journal
// is copied as it lies on disk: the copy takes no more room than the file.
TEST(ReadOnlySourceTest, ACopyTakesNoMoreThanTheFilesHoldOnDisk)
{
    QTemporaryDir dir, copies;
    const QString path = makeDb(dir);
    {
        QFile journal(path + "-journal");
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
        ASSERT_TRUE(journal.resize(qint64(8) << 30));
    }
    const QString error = openError(path);
    EXPECT_TRUE(error.startsWith(QStringLiteral("can not read %1-journal: it is larger than").arg(path))) << error.toStdString();
    EXPECT_THROW(copyApplyingLogThrow(path, copies.filePath("copy.db"), {}), std::runtime_error);
    EXPECT_LT(bytesOnDisk(copies.path()), 1 << 20);

    // A hole of a GiB past the file's last page, which SQLite never reads, and a journal
    // whose first byte is 0 (never played back): the copy keeps the hole.
    ASSERT_TRUE(QFile(path).resize(qint64(1) << 30));
    ASSERT_TRUE(QFile(path + "-journal").resize(4096));
    const QString copy = copies.filePath("sparse.db");
    copyApplyingLogThrow(path, copy, {});
    EXPECT_LT(bytesOnDisk(copies.path()), 1 << 20);
    Sqlite3DB db;
    db.openThrow(copy, Sqlite3DB::ReadOnly);
    EXPECT_EQ(db.scalarKeptThrow(Sqlite3Sql("select length(x) from t")), 9000);
}

// The database checked as a regular file, then its name given to a named pipe or a link to
// another database before SQLite opens it: what is read is the file that was checked,
// without waiting, and errors still name it.
TEST(ReadOnlySourceTest, SqliteReadsTheFileThatWasChecked)
{
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "pipe" : "link");
        QTemporaryDir dir;
        const QString path = makeDb(dir), other = dir.filePath("other.db");
        {
            Sqlite3DB db;
            db.openThrow(other, Sqlite3DB::ReadWriteCreate);
            db.executeThrow("create table elsewhere (x)");
        }
        detail::setUntouchedOpenStepForTest([&] {
            ASSERT_TRUE(QFile::remove(path));  // held open, the checked file is gone from its folder
            if (pipe)
                ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            else
                ASSERT_TRUE(QFile::link(other, path));
        });
        const FifoWatchdog watchdog(path);
        Sqlite3DB db;
        openUntouchedThrow(db, path);
        detail::setUntouchedOpenStepForTest({});
        EXPECT_FALSE(watchdog.unblocked());
        EXPECT_EQ(db.scalarKeptThrow(Sqlite3Sql("select count(*) from t")), 1);
        EXPECT_EQ(db.shownFile().described, "The database " + path);
    }
}
