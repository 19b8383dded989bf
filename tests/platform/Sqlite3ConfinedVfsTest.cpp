// A connection reaches no file but its own, whatever its journal names or it is asked to
// attach, and still plays back the journal and log of a change left unfinished.
#include "platform/sqlite/Sqlite3ConfinedVfs.h"
#include "platform/sqlite/Sqlite3DB.h"
#include "tests/support/CraftedJournal.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testjournal;

namespace {

// A file of a table t of `rows` rows.
void makeDb(const QString& path, int rows)
{
    Sqlite3DB db;
    db.openThrow(path, Sqlite3DB::ReadWriteCreate);
    db.executeThrow("create table t (x)");
    for (int i = 0; i < rows; ++i)
        db.executeThrow("insert into t values (1)");
}

// Each form of journal, naming a file by its full path, one by a name that is taken from
// the working folder, and the connection's own file: the file named stays. The file is
// read as it stands (another file named is never looked for, so the change counts as
// done), or, when the journal names the file itself, fails to be read.
TEST(Sqlite3ConfinedVfsTest, AJournalNamingAnotherFileNeverReachesIt)
{
    enum class Named { FullPath, Relative, Itself };
    for (const Form form : kForms) {
        for (const Named name : {Named::FullPath, Named::Relative, Named::Itself}) {
            SCOPED_TRACE(std::string(formName(form)) + ", name " + std::to_string(int(name)));
            QTemporaryDir dir, elsewhere;
            const WorkingFolder working(elsewhere.path());
            const QString path = dir.filePath("a.db");
            makeDb(path, 3);
            const QString victim = name == Named::Itself ? path : elsewhere.filePath("victim.txt");
            if (name != Named::Itself) {
                ASSERT_TRUE(writeBytes(victim, QByteArray(2000, 'v')));
            }
            const qint64 victimBytes = QFileInfo(victim).size();
            const QByteArray named = name == Named::Relative ? QByteArray("victim.txt") : QFile::encodeName(victim);
            ASSERT_TRUE(writeBytes(path + "-journal", namingJournal(form, named, quint32(QFileInfo(path).size() / 4096))));
            Sqlite3DB db;
            db.openThrow(path, Sqlite3DB::ReadWrite);
            EXPECT_TRUE(sqlite3confined::isConfined(db.handle()));
            if (name == Named::Itself)
                EXPECT_THROW(db.scalarKeptThrow(Sqlite3Sql("select count(*) from t")), std::runtime_error);
            else
                EXPECT_EQ(db.scalarKeptThrow(Sqlite3Sql("select count(*) from t")), 3);
            db.close();
            EXPECT_EQ(QFileInfo(victim).size(), victimBytes) << "the file the journal names is gone";
        }
    }
}

// An attached file, one that exists or a new one, is refused: neither is read, made or
// changed; the connection's own file still is.
TEST(Sqlite3ConfinedVfsTest, AttachingAnyOtherFileFails)
{
    QTemporaryDir dir;
    makeDb(dir.filePath("a.db"), 1);
    makeDb(dir.filePath("other.db"), 2);
    const QByteArray other = [&] {
        QFile file(dir.filePath("other.db"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    Sqlite3DB db;
    db.openThrow(dir.filePath("a.db"), Sqlite3DB::ReadWrite);
    for (const QString& name : {dir.filePath("other.db"), dir.filePath("new.db"), dir.filePath("a.db-journal")}) {
        QString error;
        EXPECT_NE(db.exec(QStringLiteral("attach '%1' as o; create table o.y (z); insert into o.t values (9)").arg(name),
                          error),
                  SQLITE_OK)
            << name.toStdString();
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("new.db")));
    QFile file(dir.filePath("other.db"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == other);
    db.executeThrow("insert into t values (2)");
    EXPECT_EQ(db.scalarKeptThrow(Sqlite3Sql("select count(*) from t")), 2);
}

// A writer killed in its change, with a rollback journal (the change so large that it
// wrote into the file) or a write-ahead log: the change is undone, or the log read.
TEST(Sqlite3ConfinedVfsTest, AChangeLeftUnfinishedIsStillUndoneOrItsLogRead)
{
    for (const bool wal : {false, true}) {
        SCOPED_TRACE(wal ? "wal" : "journal");
        QTemporaryDir dir;
        const QString path = dir.filePath("a.db");
        makeDb(path, 5);
        if (fork() == 0) {
            sqlite3* db = nullptr;
            sqlite3_open(QFile::encodeName(path).constData(), &db);
            sqlite3_exec(db, wal ? "PRAGMA journal_mode=WAL; insert into t values (2)"
                                 : "PRAGMA cache_size=2; BEGIN; delete from t; insert into t with recursive "
                                   "c(i) as (select 1 union all select i + 1 from c where i < 500) "
                                   "select randomblob(3000) from c",
                         nullptr, nullptr, nullptr);
            raise(SIGKILL);
        }
        wait(nullptr);
        ASSERT_TRUE(QFileInfo(path + (wal ? "-wal" : "-journal")).size() > 0);
        Sqlite3DB db;
        db.openThrow(path, Sqlite3DB::ReadWrite);
        EXPECT_EQ(db.scalarKeptThrow(Sqlite3Sql("select count(*) from t")), wal ? 6 : 5);
        EXPECT_EQ(db.scalarKeptThrow(Sqlite3Sql("select count(*) from t where x=1")), 5);
        db.close();
        EXPECT_FALSE(QFile::exists(path + "-journal"));
        EXPECT_FALSE(QFile::exists(path + "-wal"));
    }
}

// An ATTACH that names the default VFS in a URI (written out, or computed as it runs),
// or a VACUUM INTO one, is refused too, on a connection opened by name and on one opened
// by URI: no file is read or made. The program's own ATTACH still works on both.
TEST(Sqlite3ConfinedVfsTest, OnlyTheProgramsOwnAttachPasses)
{
    QTemporaryDir dir;
    makeDb(dir.filePath("a.db"), 1);
    makeDb(dir.filePath("other.db"), 2);
    const QString other = QUrl::fromLocalFile(dir.filePath("other.db")).toString(),
                  made = QUrl::fromLocalFile(dir.filePath("new.db")).toString();
    for (const bool immutable : {false, true}) {
        SCOPED_TRACE(immutable);
        Sqlite3DB db;
        if (immutable)
            db.openImmutableThrow(dir.filePath("a.db"));
        else
            db.openThrow(dir.filePath("a.db"), Sqlite3DB::ReadWrite);
        for (const QString& sql : {QStringLiteral("attach '%1?vfs=unix' as o; select count(*) from o.t").arg(other),
                                   QStringLiteral("attach '%1' || '?vfs=unix' as o; select count(*) from o.t").arg(other),
                                   QStringLiteral("vacuum into '%1?vfs=unix'").arg(made)}) {
            QString error;
            EXPECT_NE(db.exec(sql, error), SQLITE_OK) << sql.toStdString();
            EXPECT_FALSE(QFile::exists(dir.filePath("new.db"))) << sql.toStdString();
        }
        db.attachThrow(dir.filePath("other.db"), "mine");
        EXPECT_EQ(db.scalarKeptThrow(Sqlite3Sql("select count(*) from mine.t")), 2);
    }
}

}  // namespace
