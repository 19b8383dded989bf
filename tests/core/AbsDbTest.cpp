#include "core/AbsDb.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// A database over one file with one table, created on first use.
class TestDb : public AbsDb {
public:
    explicit TestDb(QString path) : m_path(std::move(path)) {}
    void openCheck() override
    {
        if (isOpen())
            return;
        ++opens;
        openThrow(m_path, ReadWriteCreate);
        executeThrow("create table if not exists item (id INTEGER PRIMARY KEY, name TEXT, data BLOB)");
    }
    int count()
    {
        openCheck();
        return queryThrow("select * from item").count();
    }
    int opens = 0;

private:
    QString m_path;
};

class AbsDbTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath("db.sqlite"); }
};

TEST_F(AbsDbTest, EndEditWithoutBatchDoesNotOpen)
{
    TestDb db(path());
    db.endEdit(true);
    db.endEdit(false);
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(AbsDbTest, RollbackLeavesTableUnchangedAndCommitKeepsRows)
{
    TestDb db(path());
    db.beginEdit();
    EXPECT_TRUE(db.inEdit);
    db.executeThrow("insert into item (name) values ('gone')");
    db.endEdit(false);
    EXPECT_FALSE(db.inEdit);
    EXPECT_EQ(db.count(), 0);

    db.beginEdit();
    db.executeThrow("insert into item (name) values ('kept')");
    db.endEdit(true);
    db.endEdit(true);  // nothing left to end
    EXPECT_EQ(db.count(), 1);
    EXPECT_EQ(db.opens, 1);
}

TEST_F(AbsDbTest, SecondBeginIsEndedByOneEndEdit)
{
    TestDb db(path());
    db.beginEdit();
    db.beginEdit();
    db.executeThrow("insert into item (name) values ('a')");
    db.endEdit(true);
    EXPECT_FALSE(db.inEdit);
    TestDb other(path());
    EXPECT_EQ(other.count(), 1);
}

TEST_F(AbsDbTest, FailedCommitIsAFailureAndCanStillRollBack)
{
    TestDb db(path());
    db.openCheck();
    db.executeThrow("PRAGMA foreign_keys=ON");
    db.executeThrow("create table ref (p INTEGER REFERENCES item(id) DEFERRABLE INITIALLY DEFERRED)");
    db.beginEdit();
    db.executeThrow("insert into ref values (99)");
    EXPECT_THROW(db.endEdit(true), std::runtime_error);
    EXPECT_TRUE(db.inEdit);
    db.endEdit(false);
    EXPECT_FALSE(db.inEdit);
    EXPECT_EQ(db.queryThrow("select * from ref").count(), 0);
}

TEST_F(AbsDbTest, TableRowsAndInsertSqlRowCopyWholeRows)
{
    TestDb source(path());
    EXPECT_TRUE(source.tableRows("item").isEmpty());
    source.executeThrow("insert into item (id, name, data) values (7, 'seven', x'0001')");
    const QList<Sqlite3Row> rows = source.tableRows("item");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].val("name").toString(), "seven");
    EXPECT_EQ(rows[0].val("data").toByteArray(), QByteArray("\0\1", 2));

    TestDb target(dir.filePath("other.sqlite"));
    EXPECT_EQ(target.insertSqlRow(rows[0], "item", {}), 7);      // keeps its rowid
    EXPECT_EQ(target.insertSqlRow(rows[0], "item", {"id"}), 8);  // gets a new one
    EXPECT_EQ(target.count(), 2);
    EXPECT_THROW(target.tableRows("not a name"), std::runtime_error);
}

}  // namespace
