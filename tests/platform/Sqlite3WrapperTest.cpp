#include "platform/sqlite/Sqlite3DB.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sqlite3.h>

namespace {

class Sqlite3WrapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.filePath("t.db");
        db.openThrow(path, Sqlite3DB::ReadWriteCreate);
        db.executeThrow("create table t (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT '', n INTEGER, "
                        "big INTEGER, data BLOB, r REAL)");
    }

    QTemporaryDir dir;
    QString path;
    Sqlite3DB db;
};

TEST_F(Sqlite3WrapperTest, BindsEveryParameterTypeAndReadsItBackByName)
{
    Sqlite3Sql insert("insert into t (name, n, big, data, r) values (?, ?, ?, ?, 2.5)");
    insert.addTextParam(QString::fromUtf8("Zoë \xF0\x9F\x98\x84"));
    insert.addIntParam(-7);
    insert.addInt64Param(9007199254740993LL);
    insert.addBlobParam(QByteArray("a\0b\0c", 5));
    db.executeThrow(insert);
    EXPECT_EQ(db.lastInsertId(), 1);

    Sqlite3Cursor c = db.queryThrow("select rowid as ROWID, * from t");
    ASSERT_TRUE(c.moveNext());
    EXPECT_EQ(c.getText("NAME"), QString::fromUtf8("Zoë \xF0\x9F\x98\x84"));
    EXPECT_EQ(c.getInt("n"), -7);
    EXPECT_EQ(c.getInt64("big"), 9007199254740993LL);
    EXPECT_EQ(c.getBlob("data"), QByteArray("a\0b\0c", 5));
    EXPECT_EQ(c.getInt64("rowid"), 1);  // case-insensitive lookup
    EXPECT_EQ(c.getText(1).toInt(), 1);
    EXPECT_FALSE(c.moveNext());
}

TEST_F(Sqlite3WrapperTest, MissingColumnsAndNullsGiveEmptyValues)
{
    db.executeThrow("insert into t (name) values ('x')");
    Sqlite3Cursor c = db.queryThrow("select * from t");
    // Before the first row nothing is current.
    EXPECT_EQ(c.getText("name"), QString());
    ASSERT_TRUE(c.moveNext());
    EXPECT_EQ(c.getInt("n"), 0);
    EXPECT_EQ(c.getInt64("big"), 0);
    EXPECT_TRUE(c.getBlob("data").isEmpty());
    EXPECT_TRUE(c.getText("no_such_column").isEmpty());
    EXPECT_EQ(c.getInt64("_last"), 0);
    EXPECT_TRUE(c.getBlob("_photo").isEmpty());
    EXPECT_TRUE(c.getText(99).isEmpty());
    EXPECT_EQ(c.getInt64(-1), 0);
}

TEST_F(Sqlite3WrapperTest, ColumnsResolvedOnceReadByPosition)
{
    db.executeThrow("insert into t (name, n, data) values ('x', -3, x'0102')");
    Sqlite3Cursor c = db.queryThrow("select rowid as ROWID, * from t");
    // Resolved before the first row, matched like the getters by name.
    const int n = c.columnIndex("N");
    const int data = c.columnIndex("data");
    EXPECT_EQ(c.columnIndex("rowid"), 0);
    EXPECT_EQ(c.columnIndex("missing"), -1);
    EXPECT_EQ(c.getInt(n), 0);  // no current row yet
    ASSERT_TRUE(c.moveNext());
    EXPECT_EQ(c.getInt(n), -3);
    EXPECT_EQ(c.getBlob(data), QByteArray("\x01\x02", 2));
    EXPECT_EQ(c.getInt(-1), 0);
    EXPECT_EQ(c.getInt(99), 0);
    EXPECT_TRUE(c.getBlob(c.columnIndex("missing")).isEmpty());
    EXPECT_FALSE(c.moveNext());
    EXPECT_EQ(c.getInt(n), 0);  // past the last row
}

TEST_F(Sqlite3WrapperTest, CursorCopiesShareOneStatementAndPosition)
{
    for (int i = 0; i < 3; ++i) {
        Sqlite3Sql s("insert into t (n) values (?)");
        s.addIntParam(i);
        db.executeThrow(s);
    }
    Sqlite3Cursor first = db.queryThrow("select n from t order by n");
    {
        Sqlite3Cursor copy = first;
        ASSERT_TRUE(copy.moveNext());
        EXPECT_EQ(first.getInt("n"), 0);
        Sqlite3Cursor third(copy);
        ASSERT_TRUE(third.moveNext());
    }
    EXPECT_EQ(first.getInt("n"), 1);
    EXPECT_EQ(first.count(), 3);
    EXPECT_EQ(first.getInt("n"), 1);  // counting leaves the position alone
    ASSERT_TRUE(first.moveNext());
    EXPECT_EQ(first.getInt("n"), 2);
    EXPECT_FALSE(first.moveNext());
}

TEST_F(Sqlite3WrapperTest, CursorOutlivingItsConnectionIsSafe)
{
    db.executeThrow("insert into t (n) values (1)");
    Sqlite3Cursor c = db.queryThrow("select n from t");
    ASSERT_TRUE(c.moveNext());
    db.close();
    EXPECT_EQ(c.getInt("n"), 1);  // the statement keeps the closed connection alive
}

TEST_F(Sqlite3WrapperTest, RowsCopyBetweenTablesLeavingOutNamedColumns)
{
    db.executeThrow("insert into t (id, name, n, data) values (5, 'five', 55, x'00ff00')");
    Sqlite3Cursor c = db.queryThrow("select * from t");
    ASSERT_TRUE(c.moveNext());
    Sqlite3Row row = c.getRow();
    EXPECT_EQ(row.val("n").toLongLong(), 55);
    EXPECT_FALSE(row.val("big").isValid());

    db.executeThrow(row.insertSql("t", {"id"}));
    const long long newId = db.lastInsertId();
    EXPECT_EQ(newId, 6);
    Sqlite3Sql check("select name, data, big is null as bignull from t where id=?");
    check.addInt64Param(newId);
    Sqlite3Cursor copied = db.queryThrow(check);
    ASSERT_TRUE(copied.moveNext());
    EXPECT_EQ(copied.getText("name"), "five");
    EXPECT_EQ(copied.getBlob("data"), QByteArray("\0\xff\0", 3));
    EXPECT_EQ(copied.getInt("bignull"), 1);  // NULL stays NULL

    row["name"] = QString("renamed");
    row["extra \"quoted\""] = 1;
    EXPECT_THROW(db.executeThrow(row.insertSql("t", {"id"})), std::runtime_error);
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

TEST_F(Sqlite3WrapperTest, TransactionsCommitAndRollBack)
{
    db.beginTran();
    db.executeThrow("insert into t (n) values (1)");
    db.rollbackTran();
    EXPECT_EQ(db.queryThrow("select * from t").count(), 0);

    db.beginTran();
    db.executeThrow("insert into t (n) values (2)");
    db.commitTran();
    EXPECT_EQ(db.queryThrow("select * from t").count(), 1);
}

TEST_F(Sqlite3WrapperTest, FailedCommitThrowsAndKeepsTheTransactionOpen)
{
    db.executeThrow("create table p (id INTEGER PRIMARY KEY)");
    db.executeThrow("create table c (p INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)");
    db.executeThrow("PRAGMA foreign_keys=ON");
    db.beginTran();
    db.executeThrow("insert into c values (42)");
    EXPECT_THROW(db.commitTran(), std::runtime_error);
    EXPECT_FALSE(sqlite3_get_autocommit(db.handle()));
    db.rollbackTran();
    EXPECT_EQ(db.queryThrow("select * from c").count(), 0);
}

TEST_F(Sqlite3WrapperTest, ErrorsNameTheFailure)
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

    QString error;
    EXPECT_NE(db.exec("create table t (x); create table u (y);", error), 0);
    EXPECT_TRUE(error.contains("already exists"));
    EXPECT_EQ(db.exec("create table u (y); insert into u values (1); insert into u values (2);", error), 0);
    EXPECT_EQ(db.queryThrow("select * from u").count(), 2);
}

TEST_F(Sqlite3WrapperTest, TableInfoDescribesColumns)
{
    const auto info = db.tbInfo("t");
    ASSERT_EQ(info.size(), 6);
    EXPECT_TRUE(info["id"].isIntPrimaryKey);
    EXPECT_TRUE(info["name"].notNull);
    EXPECT_TRUE(info["name"].hasDefault);
    EXPECT_TRUE(info["name"].isText());
    EXPECT_TRUE(info["big"].isInteger());
    EXPECT_TRUE(info["data"].isBlob());
    EXPECT_TRUE(info["r"].isReal());
    EXPECT_FALSE(info["n"].isIntPrimaryKey);
    EXPECT_TRUE(db.tbInfo("nothing").isEmpty());

    db.executeThrow("create table k (a INT PRIMARY KEY, b NUMERIC, c)");
    const auto k = db.tbInfo("k");
    EXPECT_FALSE(k["a"].isIntPrimaryKey);  // INT is not INTEGER: no rowid alias
    EXPECT_TRUE(k["b"].isNumeric());
    EXPECT_TRUE(k["c"].isBlob());
}

TEST(Sqlite3Open, FailedOpenLeavesTheObjectClosed)
{
    QTemporaryDir dir;
    Sqlite3DB db;
    EXPECT_THROW(db.openThrow(dir.filePath("missing.db"), Sqlite3DB::ReadWrite), std::runtime_error);
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(QFile::exists(dir.filePath("missing.db")));
    EXPECT_THROW(db.queryThrow("select 1"), std::runtime_error);

    db.openThrow(dir.filePath("new.db"), Sqlite3DB::ReadWriteCreate);
    db.executeThrow("create table x (a)");
    db.close();

    Sqlite3DB readOnly;
    readOnly.openThrow(dir.filePath("new.db"), Sqlite3DB::ReadOnly);
    EXPECT_THROW(readOnly.executeThrow("insert into x values (1)"), std::runtime_error);
    EXPECT_EQ(readOnly.queryThrow("select * from x").count(), 0);
}

}  // namespace
