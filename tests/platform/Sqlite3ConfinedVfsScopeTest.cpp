// What the confinement lets a connection reach beyond its own file: the nameless
// temporary files of SQLite's own work, and a file attached only while the program admits
// one, never after.
#include "platform/sqlite/Sqlite3ConfinedVfs.h"
#include "platform/sqlite/Sqlite3DB.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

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

}  // namespace
