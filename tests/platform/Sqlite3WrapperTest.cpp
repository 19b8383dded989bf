#include "platform/sqlite/Sqlite3DB.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class Sqlite3WrapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.openThrow(path, Sqlite3DB::ReadWriteCreate);
        db.executeThrow("create table t (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT '', n INT, data BLOB)");
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    Sqlite3DB db;
};

TEST_F(Sqlite3WrapperTest, ValuesRoundTripAndMissingOnesAreEmpty)
{
    const QString text = QString::fromUtf8("Zoë \xF0\x9F\x98\x84");
    Sqlite3Sql insert("insert into t (name, n, data) values (?, ?, ?), ('x', NULL, NULL)");
    insert.addTextParam(text);
    insert.addInt64Param(9007199254740993LL);
    insert.addBlobParam(QByteArray("a\0b\0c", 5));
    db.executeThrow(insert);

    Sqlite3Cursor c = db.queryThrow("select rowid as ROWID, * from t order by id");
    // Positions resolve before the first row, names match as the getters match them.
    const int n = c.columnIndex("N"), data = c.columnIndex("data");
    EXPECT_EQ(c.columnIndex("missing"), -1);
    EXPECT_EQ(c.getText("name"), QString());  // nothing is current before the first row
    EXPECT_EQ(c.getInt(n), 0);
    ASSERT_TRUE(c.moveNext());
    EXPECT_EQ(c.getText("NAME"), text);
    EXPECT_EQ(c.getInt64("n"), 9007199254740993LL);
    EXPECT_EQ(c.getBlob(data), QByteArray("a\0b\0c", 5));
    QList<Sqlite3Row> rows{c.getRow()};
    ASSERT_TRUE(c.moveNext());
    rows << c.getRow();
    EXPECT_EQ(c.getInt64("rowid"), 2);
    EXPECT_TRUE(c.getBlob("data").isEmpty() && c.getText("no_such_column").isEmpty() && c.getText(99).isEmpty());
    EXPECT_EQ(c.getInt64(-1) + c.getInt(-1) + c.getInt(99), 0);
    EXPECT_TRUE(c.getBlob(-1).isEmpty());
    EXPECT_FALSE(c.moveNext());
    EXPECT_EQ(c.getInt(n), 0);  // past the last row

    // Rows copied back keep their bytes, and NULL stays NULL.
    for (const Sqlite3Row& row : rows)
        db.executeThrow(row.insertSql("t", {"id", "ROWID"}));
    EXPECT_EQ(db.queryThrow("select * from t where id=3 and data=x'6100620063' and n=9007199254740993").count(), 1);
    EXPECT_EQ(db.queryThrow("select * from t where id=4 and data is null and n is null").count(), 1);
}

TEST_F(Sqlite3WrapperTest, CursorCopiesShareOnePositionAndOutliveTheConnection)
{
    db.executeThrow("insert into t (n) values (0), (1), (2)");
    Sqlite3Cursor first = db.queryThrow("select n from t order by n");
    {
        Sqlite3Cursor copy = first;
        ASSERT_TRUE(copy.moveNext() && Sqlite3Cursor(copy).moveNext());
    }
    EXPECT_EQ(first.count(), 3);
    EXPECT_EQ(first.getInt("n"), 1);  // counting leaves the position alone
    db.close();
    ASSERT_TRUE(first.moveNext());
    EXPECT_EQ(first.getInt("n"), 2);
}

TEST_F(Sqlite3WrapperTest, KeptStatementsServeManyRowsAndHoldNothingOpen)
{
    db.beginTran();
    for (int id : {1, 2, 3, 2}) {
        Sqlite3Sql insert("insert into t (id) values (?)");
        insert.addIntParam(id);
        if (db.scalarKeptThrow("select count(*) from t") < 3)
            db.executeKeptThrow(insert);
        else
            EXPECT_THROW(db.executeKeptThrow(insert), std::runtime_error);  // a duplicate
    }
    Sqlite3Sql from("select id from t where id >= ? order by id");
    from.addIntParam(2);
    EXPECT_EQ(db.scalarKeptThrow(from), 2);  // one row read of two
    db.commitTran();
    db.executeThrow("vacuum");  // refused while a statement is still running
    for (int i = 0; i < 100; ++i)  // many texts: the number kept stays bounded
        EXPECT_EQ(db.scalarKeptThrow(QString("select %1").arg(i)), i);
    db.close();
    db.openThrow(path, Sqlite3DB::ReadWrite);
    EXPECT_EQ(db.scalarKeptThrow("select count(*) from t"), 3);
}

TEST_F(Sqlite3WrapperTest, InsertRowsOfDifferentColumnSetsEachGetTheirStatement)
{
    const Sqlite3InsertColumns columns("t", {"name", "n", "data"});
    // Each row sets other columns; an unset one takes the table's default.
    const struct {
        QVariant name, n, data;
    } rows[] = {{"a", 1, QVariant()}, {QVariant(), 2, QByteArray("x")}, {"c", QVariant(), QByteArray()}, {"d", 4, QVariant()}};
    for (const auto& r : rows) {
        Sqlite3InsertRow row(columns);
        for (const auto& value : {std::make_pair(0, r.name), std::make_pair(1, r.n), std::make_pair(2, r.data)})
            if (value.second.isValid())
                row[value.first] = value.second;
        db.insertThrow(row);
    }
    QStringList stored;
    Sqlite3Cursor c = db.queryThrow("select name, n, quote(data) from t order by id");
    while (c.moveNext())
        stored << c.getText(0) + "|" + c.getText(1) + "|" + c.getText(2);
    EXPECT_EQ(stored.join(' ').toStdString(), "a|1|NULL |2|X'78' c||X'' d|4|NULL");
    db.close();  // the kept statements go with the connection
    db.openThrow(path, Sqlite3DB::ReadWrite);
    Sqlite3InsertRow again(columns);
    again[1] = 5;
    EXPECT_EQ(db.insertThrow(again), 5);
}

TEST_F(Sqlite3WrapperTest, FailuresThrowWithTheirReason)
{
    try {
        db.queryThrow("select * from missing_table");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing_table"), std::string::npos);
    }
    Sqlite3Sql wrongCount("select ?, ?");
    wrongCount.addIntParam(1);
    EXPECT_THROW(db.queryThrow(wrongCount), std::runtime_error);
    EXPECT_THROW(db.executeThrow("insert into t (name) values (NULL)"), std::runtime_error);
    EXPECT_THROW(db.executeThrow("-- only a comment"), std::runtime_error);
    // Column names are quoted: spaces and quotes in them stay one name, never SQL.
    db.executeThrow("create table q (\"two words\", \"a\"\"b\")");
    Sqlite3Row row;
    row["two words"] = "x";
    row["a\"b"] = 1;
    db.executeThrow(row.insertSql("q", {}));
    row["x\") values (1); drop table t; --"] = 1;
    EXPECT_THROW(db.executeThrow(row.insertSql("q", {})), std::runtime_error);
    EXPECT_EQ(db.queryThrow("select * from q where \"two words\"='x' and \"a\"\"b\"=1").count(), 1);
    QString error;
    EXPECT_NE(db.exec("create table u (y); create table t (x);", error), 0);
    EXPECT_TRUE(error.contains("already exists"));
    EXPECT_EQ(db.tbInfo("u").size(), 1);
}

// A guarded file: its tables are read only when they hold their rows, and no statement
// makes a value above the bound or runs past the work its size allows; every error
// names the file as the reader knows it.
TEST_F(Sqlite3WrapperTest, GuardedFileRefusesComputedTablesLongValuesAndEndlessWork)
{
    db.executeThrow("create table g (a, b AS (a || 'x'))");
    db.executeThrow("create table s (a, b AS (a || 'x') STORED)");
    db.executeThrow("create view v as select 1 as a");
    db.executeThrow("create virtual table f using fts4(x)");
    // Defaults as declared, quotes included: 64 bytes read, 65 do not.
    db.executeThrow(QStringLiteral("create table d64 (a DEFAULT '%1')").arg(QString(62, 'x')));
    db.executeThrow(QStringLiteral("create table d65 (a DEFAULT '%1')").arg(QString(63, 'x')));
    db.openThrow(path, Sqlite3DB::ReadOnly);
    db.guardOutsideFile("original.db");
    EXPECT_TRUE(db.hasStoredTableThrow("T") && db.hasStoredTableThrow("d64"));
    EXPECT_FALSE(db.hasStoredTableThrow("missing"));
    const struct {
        const char* table;
        const char* why;
    } refused[] = {{"g", "column \"b\""}, {"s", "column \"b\""}, {"v", "view"}, {"f", "virtual table"}, {"d65", "65 bytes"}};
    for (const auto& r : refused) {
        try {
            db.requireStoredTablesThrow({"t", r.table});
            ADD_FAILURE() << r.table;
        } catch (const std::runtime_error& e) {
            const QString text = e.what();
            EXPECT_TRUE(text.contains("original.db") && text.contains(QStringLiteral("\"%1\"").arg(r.table)) &&
                        text.contains(r.why))
                << e.what();
        }
    }
    EXPECT_THROW(db.requireStoredTablesThrow({"t", "missing"}), std::runtime_error);

    Sqlite3Sql longValue("select zeroblob(?)");
    longValue.addIntParam(Sqlite3DB::maxValueBytes + 1);
    const char* endless = "with recursive c(x) as (select 1 union all select x + 1 from c limit 20000000) "
                          "select count(*) from c";
    // Few steps, each making 45 MB: more than a second of processor time.
    const char* costly = "with recursive c(x) as (select 1 union all select x + 1 from c limit 1000) "
                         "select sum(length(hex(zeroblob(15000000 + x % 2)))) from c";
    // Twelve values of 32 MB at once: more than SQLite may hold.
    QStringList values;
    for (int i = 0; i < 12; ++i)
        values << QStringLiteral("hex(zeroblob(16000000 + x))");
    const Sqlite3Sql many(QStringLiteral("select %1 from (select 1 as x)").arg(values.join(", ")));
    for (const Sqlite3Sql& sql : {longValue, Sqlite3Sql(endless), Sqlite3Sql(costly), many}) {
        try {
            db.queryThrow(sql).moveNext();
            ADD_FAILURE() << sql.sql().toStdString();
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString(e.what()).contains("original.db")) << e.what();
        }
    }
    Sqlite3Sql longest("select length(zeroblob(?))");
    longest.addIntParam(Sqlite3DB::maxValueBytes);
    Sqlite3Cursor fits = db.queryThrow(longest);
    ASSERT_TRUE(fits.moveNext());
    EXPECT_EQ(fits.getInt(0), Sqlite3DB::maxValueBytes);
}

// The work a guarded statement may do grows with the files it reads: an ordinary file
// of a large schema loads it, and a small file may count over a large one attached.
TEST_F(Sqlite3WrapperTest, GuardedWorkIsSizedByEveryFileReadFromTheFirstStatementOn)
{
    QString schema = QStringLiteral("BEGIN;");
    for (int i = 0; i < 200; ++i)
        schema += QStringLiteral("create table t%1 (a, b); create index i%1 on t%1 (a);").arg(i);
    for (int i = 0; i < 100; ++i)
        schema += QStringLiteral("create trigger g%1 after insert on t%1 begin select 1; end;").arg(i);
    QString error;
    ASSERT_EQ(db.exec(schema + QStringLiteral("COMMIT;"), error), 0) << error.toStdString();
    Sqlite3DB large;
    large.openThrow(dir.filePath("large.db"), Sqlite3DB::ReadWriteCreate);
    ASSERT_EQ(large.exec("create table big (b); insert into big values (zeroblob(8000000))", error), 0);
    large.close();

    db.openThrow(path, Sqlite3DB::ReadOnly);
    db.guardOutsideFile("original.db");
    EXPECT_EQ(db.queryThrow("select * from sqlite_master").count(), 501);
    // Some 15 million steps: more than the small file allows, less than both files do.
    const char* count = "with recursive c(x) as (select 1 union all select x + 1 from c limit 1000000) "
                        "select count(*) from c";
    EXPECT_THROW(db.queryThrow(count).moveNext(), std::runtime_error);
    // A prepare that loads the schema again, changed by another connection, starts with
    // a budget of its own, not the one the refused statement used up.
    Sqlite3DB other;
    other.openThrow(path, Sqlite3DB::ReadWrite);
    other.executeThrow("create table added (a)");
    EXPECT_FALSE(db.queryThrow("select * from added").moveNext());
    db.attachThrow(dir.filePath("large.db"), "large");
    Sqlite3Cursor counted = db.queryThrow(count);
    ASSERT_TRUE(counted.moveNext());
    EXPECT_EQ(counted.getInt(0), 1000000);
}

TEST_F(Sqlite3WrapperTest, TableInfoFindsOnlyTheRowidAlias)
{
    db.executeThrow("create table k (a INT PRIMARY KEY, b NUMERIC, c)");
    db.executeThrow("create table m (a INTEGER, b, primary key (a, b))");
    const auto t = db.tbInfo("t");
    EXPECT_TRUE(t["id"].primaryKey && t["name"].notNull && t["name"].hasDefault && t["name"].isText());
    EXPECT_TRUE(db.tbInfo("k")["b"].isNumeric() && db.tbInfo("k")["c"].isBlob() && t["n"].isInteger());
    EXPECT_FALSE(db.tbInfo("k")["a"].primaryKey);  // INT is not INTEGER
    EXPECT_FALSE(db.tbInfo("m")["a"].primaryKey);  // part of a two-column key
    EXPECT_TRUE(db.tbInfo("nothing").isEmpty());
}

TEST(Sqlite3Open, FailedOpenLeavesTheObjectClosedAndReadOnlyRefusesWrites)
{
    QTemporaryDir dir;
    Sqlite3DB db;
    EXPECT_THROW(db.openThrow(dir.filePath("missing.db"), Sqlite3DB::ReadWrite), std::runtime_error);
    EXPECT_FALSE(db.isOpen() || QFile::exists(dir.filePath("missing.db")));
    EXPECT_THROW(db.queryThrow("select 1"), std::runtime_error);
    db.openThrow(dir.filePath("new.db"), Sqlite3DB::ReadWriteCreate);
    db.executeThrow("create table x (a)");
    db.close();
    Sqlite3DB readOnly;
    readOnly.openThrow(dir.filePath("new.db"), Sqlite3DB::ReadOnly);
    // Said in words: a write, then a change left unfinished (a hot journal) it cannot undo.
    for (const char* why : {"may only be read", "left unfinished"}) {
        try {
            readOnly.executeThrow(why[0] == 'm' ? "insert into x values (1)" : "select * from x");
            ADD_FAILURE() << why;
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString(e.what()).contains(why)) << e.what();
        }
        QFile::copy(testenv::sharedDir() + "/hostile-inputs/journal-inflates-file.db-journal", dir.filePath("new.db-journal"));
    }
}

// A connection that waits for a lock and gives up leaves every lock that this process
// holds on the file in place: another process still finds the write lock of the first.
TEST(Sqlite3Open, WaitingForALockDropsNoLockThisProcessHolds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    Sqlite3DB writer, waiter;
    writer.openThrow(path, Sqlite3DB::ReadWriteCreate);
    writer.executeThrow("create table x (a)");
    writer.executeThrow("begin immediate");
    waiter.openThrow(path, Sqlite3DB::ReadWrite);
    QString error;
    EXPECT_NE(waiter.exec("begin immediate", error), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
        struct flock reserved {};
        reserved.l_type = F_WRLCK;
        reserved.l_whence = SEEK_SET;
        reserved.l_start = 0x40000001;  // the byte a writer's transaction locks
        reserved.l_len = 1;
        ::_exit(fd >= 0 && ::fcntl(fd, F_GETLK, &reserved) == 0 && reserved.l_type != F_UNLCK ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write lock of this process was dropped";
}

}  // namespace
