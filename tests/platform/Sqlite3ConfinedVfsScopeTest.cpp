// What the confinement lets a connection reach beyond its own file: the nameless
// temporary files of SQLite's own work, and a file attached only while the program admits
// one, never after; and what it leaves alone: the connections it does not confine.
#include "platform/sqlite/Sqlite3ConfinedVfs.h"
#include "platform/sqlite/Sqlite3DB.h"
#include "tests/support/CraftedJournal.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// A sort larger than SQLite's page cache spills into temporary files, and VACUUM builds
// the new file in a temporary database: both work on a confined connection.
TEST(Sqlite3ConfinedVfsScopeTest, SqlitesOwnTemporaryFilesAreReachable)
{
    QTemporaryDir dir;
    Sqlite3DB db;
    db.openThrow(dir.filePath("a.db"), Sqlite3DB::ReadWriteCreate);
    ASSERT_TRUE(sqlite3confined::isConfined(db.handle()));
    db.executeThrow("create table t (x)");
    db.executeThrow("insert into t with recursive c(i) as (select 1 union all select i + 1 from c where i < 1500) "
                    "select randomblob(3000) from c");  // about 4.5 MB, past the cache's 2 MB
    EXPECT_EQ(db.scalarKeptThrow(Sqlite3Sql("select count(*) from (select x from t order by x limit -1 offset 1)")), 1499);
    db.executeThrow("create index byX on t (x)");
    db.executeThrow("delete from t where rowid % 2 = 0");
    db.executeThrow("vacuum");
    EXPECT_EQ(db.scalarKeptThrow(Sqlite3Sql("select count(*) from t")), 750);
}

// An admission lasts no longer than its scope, even when no file was opened under it (an
// in-memory database): an ATTACH run afterwards, on that connection or on one opened
// before, is refused.
TEST(Sqlite3ConfinedVfsScopeTest, AnAdmissionEndsWithItsScope)
{
    QTemporaryDir dir;
    {
        Sqlite3DB other;
        other.openThrow(dir.filePath("other.db"), Sqlite3DB::ReadWriteCreate);
        other.executeThrow("create table t (x)");
    }
    const QByteArray attach = "attach '" + QFile::encodeName(dir.filePath("other.db")) + "' as o; select count(*) from o.t";
    sqlite3* file = nullptr;
    ASSERT_EQ(sqlite3confined::open(QFile::encodeName(dir.filePath("a.db")).constData(), &file,
                                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE),
              SQLITE_OK);
    sqlite3* memory = nullptr;
    ASSERT_EQ(sqlite3confined::open(":memory:", &memory, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
    EXPECT_NE(sqlite3_exec(memory, attach.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    {
        Sqlite3DB mime;  // as the program opens one
        mime.openThrow(QStringLiteral(":memory:"), Sqlite3DB::ReadWrite);
    }
    EXPECT_NE(sqlite3_exec(file, attach.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(file, "create table mine (x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(memory);
    sqlite3_close(file);
}

// A connection opened on SQLite's default VFS after a confined one opens files as SQLite
// alone does, no link followed in a name's last part: a hot journal naming a descriptor's
// "/proc/self/fd/<n>" as the other journal of its change never opens the file that the
// descriptor holds. A confined connection still opens a file by its
// descriptor's name.
TEST(Sqlite3ConfinedVfsScopeTest, APlainConnectionOpensNoDescriptorsName)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.db"), heldPath = dir.filePath("held");
    {
        Sqlite3DB db;
        db.openThrow(path, Sqlite3DB::ReadWriteCreate);
        db.executeThrow("create table t (x)");
        db.executeThrow("insert into t values (1)");
    }
    const int main = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(main, 0);
    {
        Sqlite3DB confined;
        confined.openImmutableThrow(QStringLiteral("/proc/self/fd/%1").arg(main));
        EXPECT_EQ(confined.scalarKeptThrow(Sqlite3Sql("select count(*) from t")), 1);
    }
    ::close(main);

    // Not empty, or SQLite takes it for no file: it lists a journal that is not there.
    ASSERT_TRUE(testjournal::writeBytes(heldPath, QFile::encodeName(dir.filePath("gone-journal")) + '\0'));
    const int held = ::open(QFile::encodeName(heldPath).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(heldPath).constData(), IN_OPEN), 0);
    ASSERT_TRUE(testjournal::writeBytes(
        path + "-journal", testjournal::namingJournal(testjournal::Form::WholeHeader,
                                                      "/proc/self/fd/" + QByteArray::number(held),
                                                      quint32(QFileInfo(path).size() / 4096))));
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &plain, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_FALSE(sqlite3confined::isConfined(plain));
    sqlite3_exec(plain, "select count(*) from t", nullptr, nullptr, nullptr);  // plays the journal back, or fails to
    sqlite3_close(plain);

    alignas(inotify_event) char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 1) << "the descriptor's file was opened";
    ::close(watch);
    ::close(held);
}

}  // namespace
