#include "core/files/AbsDb.h"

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
        openThrow(m_path, ReadWriteCreate);
        executeThrow("create table if not exists item (id INTEGER PRIMARY KEY, name TEXT, data BLOB)");
    }
    int count(const char* table = "item") { return tableRows(table).size(); }

private:
    QString m_path;
};

TEST(AbsDb, EditBatchesCommitRollBackAndReportAFailedCommit)
{
    QTemporaryDir dir;
    TestDb db(dir.filePath("db.sqlite"));
    db.endEdit(true);  // no batch: nothing opens
    EXPECT_FALSE(QFile::exists(dir.filePath("db.sqlite")));

    db.beginEdit();
    db.executeThrow("insert into item (name) values ('gone')");
    db.endEdit(false);
    db.beginEdit();
    db.beginEdit();  // no nesting: one endEdit ends both
    db.executeThrow("insert into item (name) values ('kept')");
    db.endEdit(true);
    EXPECT_FALSE(db.inEdit);
    EXPECT_EQ(TestDb(dir.filePath("db.sqlite")).count(), 1);

    db.executeThrow("PRAGMA foreign_keys=ON");
    db.executeThrow("create table ref (p INTEGER REFERENCES item(id) DEFERRABLE INITIALLY DEFERRED)");
    db.beginEdit();
    db.executeThrow("insert into ref values (99)");
    EXPECT_THROW(db.endEdit(true), std::runtime_error);
    EXPECT_TRUE(db.inEdit);
    db.endEdit(false);
    EXPECT_EQ(db.count("ref"), 0);
}

TEST(AbsDb, TableRowsCopyIntoAnotherDatabase)
{
    QTemporaryDir dir;
    TestDb source(dir.filePath("a.sqlite"));
    source.openCheck();
    source.executeThrow("insert into item (id, name, data) values (7, 'seven', x'0001')");
    const QList<Sqlite3Row> rows = source.tableRows("item");
    ASSERT_EQ(rows.size(), 1);
    TestDb target(dir.filePath("b.sqlite"));
    EXPECT_EQ(target.insertSqlRow(rows[0], "item", {}), 7);      // keeps its rowid
    EXPECT_EQ(target.insertSqlRow(rows[0], "item", {"id"}), 8);  // gets a new one
    EXPECT_EQ(target.tableRows("item").value(1).val("data").toByteArray(), QByteArray("\0\1", 2));
    EXPECT_THROW(target.tableRows("not a name"), std::runtime_error);
}

}  // namespace
