// The raw SQLite reader checked against SQLite itself on files it built, and on files
// crafted to loop.
#include "recovery/Sqlite3File.h"
#include "recovery/SqliteFileReaders.h"
#include "tests/recovery/CarveTestDb.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QHash>
#include <QTemporaryDir>

using namespace carvetest;

namespace {

QList<int> intColumn(sqlite3* db, const QString& sql)
{
    QList<int> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        out << sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return out;
}

struct Shape {
    int pageSize;
    int reserved;
    const char* encoding;
};

class Sqlite3FileOracleTest : public ::testing::TestWithParam<Shape> {};

}  // namespace

TEST(Sqlite3FileTest, OpenRefusesWhatIsNotAPageSize)
{
    QTemporaryDir tmp;
    const struct { int stored; int size; bool ok; int pageSize; } cases[] = {
        {4096, 10000, true, 4096}, {1, 70000, true, 65536}, {32768, 40000, true, 32768}, {512, 600, true, 512},
        {0, 4096, false, 0}, {1000, 4096, false, 0}, {256, 4096, false, 0}, {4096, 17, false, 0}};
    for (const auto& c : cases) {
        QByteArray bytes(c.size, '\0');
        if (c.size >= 18) {
            bytes[16] = char(c.stored >> 8);
            bytes[17] = char(c.stored & 0xff);
        }
        const QString path = tmp.filePath(QString::number(c.stored));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
        out.close();
        Sqlite3File file(path);
        if (!c.ok) {
            EXPECT_THROW(file.open(), std::runtime_error) << c.stored;
            continue;
        }
        file.open();
        EXPECT_EQ(file.pageSize, c.pageSize);
        EXPECT_EQ(file.pages(), c.size / c.pageSize);
    }
    Sqlite3File missing(tmp.filePath("none"));
    EXPECT_THROW(missing.open(), std::runtime_error);
    long long value = 7;
    EXPECT_EQ(sqlitefile_varint(&value, "\x81\x00", "\x81\x00" + 1), 0);  // its last byte lies at the bound
    EXPECT_EQ(value, 7);
    EXPECT_EQ(sqlitefile_varint(&value, "\xff\xff\xff\xff\xff\xff\xff\xff\xff", "\xff\xff\xff\xff\xff\xff\xff\xff\xff" + 9), 9);
    EXPECT_EQ(value, -1);
}

TEST_P(Sqlite3FileOracleTest, PagesCellsAndFreeListAgreeWithSqlite)
{
    const Shape shape = GetParam();
    QTemporaryDir tmp;
    const QString path = tmp.filePath("o.db");
    sqlite3* db = openNew(path, shape.pageSize, shape.reserved, shape.encoding);
    exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, a, b, c TEXT); CREATE INDEX t_a ON t(a);");
    const int rows = shape.pageSize == 65536 ? 600 : 3000;
    exec(db, QString("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                     "INSERT INTO t SELECT i, CASE i % 9 WHEN 0 THEN NULL WHEN 1 THEN i % 2 WHEN 2 THEN -i * 100 "
                     "WHEN 3 THEN i * 100000 WHEN 4 THEN i * 10000000 WHEN 5 THEN i * 1099511627776 "
                     "WHEN 6 THEN i * 1.5 WHEN 7 THEN randomblob(i % 40) ELSE -i END, "
                     "CASE WHEN i % 50 = 0 THEN printf('%%.*c', 10000, 'x') || i ELSE 'Grüße ' || i END, "
                     "printf('日本 %%d', i) FROM n;")
                 .arg(rows));
    exec(db, "DELETE FROM t WHERE id % 7 = 0 OR id BETWEEN 100 AND 400;");
    const QHash<qint64, QStringList> expected = selectAll(db, "SELECT id, id, a, b, c FROM t");
    const QList<int> dbstatLeaves = intColumn(db, "SELECT pageno FROM dbstat WHERE name='t' AND pagetype='leaf' ORDER BY path");
    const QList<int> dbstatIndexLeaves =
        intColumn(db, "SELECT pageno FROM dbstat WHERE name='t_a' AND pagetype='leaf' ORDER BY path");
    const long long freePages = scalar(db, "PRAGMA freelist_count");
    const int root = int(scalar(db, "SELECT rootpage FROM sqlite_master WHERE name='t'"));
    const int indexRoot = int(scalar(db, "SELECT rootpage FROM sqlite_master WHERE name='t_a'"));
    if (shape.pageSize == 512)
        EXPECT_GE(scalar(db, "SELECT max(length(path)) FROM dbstat WHERE name='t'"), 9);  // three levels
    sqlite3_close(db);

    Sqlite3File file(path);
    file.open();
    EXPECT_EQ(file.usableSize(), shape.pageSize - shape.reserved);
    QList<int> leaves;
    QHash<qint64, QStringList> decoded;
    for (const _SqliteBtreePage& leaf : file.leafs(file.btreePage(root))) {
        leaves << leaf.pageNo;
        for (const char* cell : leaf.cells) {
            const _SqliteFileRowData row = file.cellRowData(file.pageCellRow(leaf, cell));
            for (const QVariant& v : row.values)
                decoded[row.rowid] << render(v);
        }
    }
    EXPECT_EQ(leaves, dbstatLeaves);
    EXPECT_EQ(decoded, expected);
    QList<int> indexLeaves;
    for (const _SqliteBtreePage& leaf : file.leafs(file.btreePage(indexRoot)))
        indexLeaves << leaf.pageNo;
    EXPECT_EQ(indexLeaves, dbstatIndexLeaves);

    long long listed = 0;
    for (const _SqliteFreeTrunkPage& trunk : file.freeTrunkChain())
        listed += 1 + trunk.leafPages.size();
    EXPECT_EQ(listed, freePages);
    EXPECT_EQ(file.totalFreeListPages(), freePages);
}

INSTANTIATE_TEST_SUITE_P(Shapes, Sqlite3FileOracleTest,
                         ::testing::Values(Shape{512, 0, "UTF-8"}, Shape{4096, 12, "UTF-16le"},
                                           Shape{65536, 0, "UTF-16be"}));
