// Carving deleted rows out of free space, and walks over files crafted to loop.
#include "recovery/Sqlite3File.h"
#include "tests/recovery/CarveTestDb.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

using namespace carvetest;

namespace {

QList<_SqliteCol> sixColumns()
{
    return {_SqliteCol("ROWID", "INTEGER", false, false, true), _SqliteCol("marker", "TEXT", true, false, false),
            _SqliteCol("n", "INTEGER", false, false, false),    _SqliteCol("r", "REAL", false, false, false),
            _SqliteCol("note", "TEXT", false, false, false),    _SqliteCol("data", "BLOB", false, false, false)};
}

// Carves a 2,000-row table after 30 % of it was deleted: {rows found with every value
// exact, deleted rows whose marker is still in the file}.
QPair<int, int> carveDeleted(bool secureDelete)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("c.db");
    sqlite3* db = openNew(path, 4096);
    exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, marker TEXT NOT NULL, n INTEGER, r REAL, note TEXT, data BLOB);"
             "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 2000) INSERT INTO t "
             "SELECT i, printf('m%05dx', i), CASE WHEN i % 3 THEN i * 1000 ELSE 0 END, i * 0.25, "
             "CASE WHEN i % 5 THEN substr(printf('%.*c', 90, 'n') || i, 1, i % 70) END, randomblob(i % 11) FROM k;");
    const char* deleted = "id % 10 IN (2, 5) OR id BETWEEN 1201 AND 1400";
    const QHash<qint64, QStringList> expected = selectAll(db, QString("SELECT id, id, marker, n, r, note, data FROM t WHERE %1").arg(deleted));
    exec(db, QString("PRAGMA secure_delete=%1; DELETE FROM t WHERE %2;").arg(secureDelete ? "ON" : "OFF", deleted));
    const int root = int(scalar(db, "SELECT rootpage FROM sqlite_master WHERE name='t'"));
    sqlite3_close(db);

    QFile raw(path);
    raw.open(QIODevice::ReadOnly);
    const QByteArray bytes = raw.readAll();
    Sqlite3File file(path);
    file.open();
    QSet<QString> exact;
    for (const _SqliteFileRowData& row : carveTable(file, root, sixColumns())) {
        QStringList values;
        for (const QVariant& v : row.values)
            values << render(v);
        const int id = values.value(1).mid(3, 5).toInt();
        if (expected.value(id) == values && (row.rowid == 0 || row.rowid == id))
            exact << values[1];
    }
    int inFile = 0;
    for (const QStringList& values : expected)
        inFile += bytes.contains(values[1].mid(2).toUtf8());
    return {exact.size(), inFile};
}

// A 512-byte-page file with `count` pages of zeros and the page size set.
QByteArray blankFile(int count)
{
    QByteArray bytes(512 * count, '\0');
    bytes[16] = 2;
    return bytes;
}

void putInt32(QByteArray& b, int at, int v)
{
    for (int k = 0; k < 4; ++k)
        b[at + k] = char(quint32(v) >> (24 - 8 * k));
}

// An interior table page with one cell (left child `left`) and right child `right`.
void interior(QByteArray& b, int pageNo, int left, int right)
{
    const int at = (pageNo - 1) * 512;
    b[at] = 5;
    b[at + 4] = 1;
    putInt32(b, at + 8, right);
    b[at + 12] = 0x01;  // cell pointer 0x01f0
    b[at + 13] = char(0xf0);
    putInt32(b, at + 0x1f0, left);
    b[at + 0x1f4] = 1;  // key
}

QString save(QTemporaryDir& tmp, const QByteArray& bytes)
{
    const QString path = tmp.filePath(QString::number(qHash(bytes)));
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(bytes);
    return path;
}

}  // namespace

TEST(Sqlite3FileCarveTest, DeletedRowsComeBackWithAllTheirValues)
{
    const QPair<int, int> off = carveDeleted(false);
    EXPECT_GE(off.second, 500);
    EXPECT_GE(off.first * 100, off.second * 95) << off.first << " of " << off.second;
    EXPECT_EQ(carveDeleted(true).first, 0);
}

TEST(Sqlite3FileCarveTest, CraftedLoopsEndAtOnce)
{
    QTemporaryDir tmp;
    QByteArray bytes = blankFile(45);
    bytes[100] = 13;  // page 1: a leaf whose free block points to itself
    bytes[102] = 1;   // first free block at 256
    bytes[256] = 1;   // next: 256
    bytes[259] = 40;
    putInt32(bytes, 32, 3);  // trunk page 3 pointing to itself
    putInt32(bytes, 2 * 512, 3);
    interior(bytes, 2, 2, 2);  // its own parent
    for (int level = 0; level < 20; ++level) {  // pages 4..43: a diamond of 20 levels over leaf 44
        const int a = 4 + 2 * level, next = level == 19 ? 44 : a + 2;
        interior(bytes, a, next, next + (level == 19 ? 0 : 1));
        interior(bytes, a + 1, next, next + (level == 19 ? 0 : 1));
    }
    bytes[43 * 512] = 13;
    Sqlite3File file(save(tmp, bytes));
    file.open();
    EXPECT_EQ(file.btreePage(1).freeBlocks.size(), 1);
    EXPECT_EQ(file.freeTrunkChain().size(), 1);
    EXPECT_EQ(file.allBTreePages(file.btreePage(2)).size(), 1);
    EXPECT_EQ(file.allBTreePages(file.btreePage(4)).size(), 40);
    EXPECT_EQ(file.leafs(file.btreePage(4)).size(), 1);

    QByteArray chain = blankFile(100002);  // a chain of 100,000 interior pages
    for (int no = 2; no <= 100001; ++no)
        interior(chain, no, 0, no + 1);
    Sqlite3File deep(save(tmp, chain));
    deep.open();
    EXPECT_EQ(deep.allBTreePages(deep.btreePage(2)).size(), 100001);
}
