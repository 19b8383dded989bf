// The raw SQLite reader and the carver checked against SQLite itself on files it built,
// and walks over files crafted to loop.
#include "platform/sqlite/Sqlite3DB.h"
#include "recovery/CarveLayout.h"
#include "recovery/RecoveryPass.h"
#include "recovery/Sqlite3File.h"
#include "recovery/SqliteFileReaders.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <ostream>
#include <stdexcept>

namespace {

void exec(sqlite3* db, const QString& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

sqlite3* openNew(const QString& path, int pageSize, int reserved = 0, const QString& encoding = "UTF-8")
{
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    if (reserved)
        sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserved);
    exec(db, QString("PRAGMA page_size=%1; PRAGMA encoding='%2'; PRAGMA secure_delete=OFF; PRAGMA auto_vacuum=NONE;")
                 .arg(pageSize)
                 .arg(encoding));
    return db;
}

template <typename Row>
void eachRow(sqlite3* db, const QString& sql, Row row)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        row(st);
    sqlite3_finalize(st);
}

long long scalar(sqlite3* db, const QString& sql)
{
    long long v = -1;
    eachRow(db, sql, [&](sqlite3_stmt* st) { v = sqlite3_column_int64(st, 0); });
    return v;
}

QList<int> intColumn(sqlite3* db, const QString& sql)
{
    QList<int> out;
    eachRow(db, sql, [&](sqlite3_stmt* st) { out << sqlite3_column_int(st, 0); });
    return out;
}

// A value as "<type>:<value>", so that an int and a long long of one number compare equal.
QString render(const QVariant& v)
{
    const int t = int(v.type());
    return t == QVariant::Invalid ? "null"
           : t == QVariant::Int || t == QVariant::LongLong ? "i:" + QString::number(v.toLongLong())
           : t == QVariant::Double ? "r:" + QString::number(v.toDouble(), 'g', 17)
           : t == QVariant::ByteArray ? "b:" + v.toByteArray().toHex() : "t:" + v.toString();
}

QString render(sqlite3_stmt* st, int col)
{
    const int t = sqlite3_column_type(st, col);
    if (t == SQLITE_BLOB)
        return "b:" + QByteArray(static_cast<const char*>(sqlite3_column_blob(st, col)), sqlite3_column_bytes(st, col)).toHex();
    return t == SQLITE_NULL ? "null"
           : t == SQLITE_INTEGER ? "i:" + QString::number(sqlite3_column_int64(st, col))
           : t == SQLITE_FLOAT ? "r:" + QString::number(sqlite3_column_double(st, col), 'g', 17)
                               : "t:" + QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, col)));
}

// Rows by column 0; column 1 is the rowid alias, rendered as null as the record stores it.
QHash<qint64, QStringList> selectAll(sqlite3* db, const QString& sql)
{
    QHash<qint64, QStringList> rows;
    eachRow(db, sql, [&](sqlite3_stmt* st) {
        for (int c = 1; c < sqlite3_column_count(st); ++c)
            rows[sqlite3_column_int64(st, 0)] << (c == 1 ? "null" : render(st, c));
    });
    return rows;
}

QString save(QTemporaryDir& tmp, const QByteArray& bytes)
{
    const QString path = tmp.filePath(QString::number(qHash(bytes)));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write a test file");
    return path;
}

struct Shape {
    int pageSize;
    int reserved;
    const char* encoding;
};

// Printed by value, so that the test names that carry it stay the same from build to build.
void PrintTo(const Shape& shape, std::ostream* out)
{
    *out << shape.pageSize << " bytes, " << shape.reserved << " reserved, " << shape.encoding;
}

class Sqlite3FileOracleTest : public ::testing::TestWithParam<Shape> {};

}  // namespace

TEST(Sqlite3FileTest, OpenRefusesWhatIsNotAPageSize)
{
    QTemporaryDir tmp;
    const struct { int stored; int size; bool ok; int pageSize; } cases[] = {
        {4096, 10000, true, 4096}, {1, 70000, true, 65536}, {32768, 40000, true, 32768}, {512, 600, true, 512},
        {0, 4096, false, 0}, {1000, 4096, false, 0}, {256, 4096, false, 0}, {4096, 17, false, 0},
        {4096, 0, false, 0}};
    for (const auto& c : cases) {
        QByteArray bytes(c.size, '\0');
        if (c.size >= 18) {
            bytes[16] = char(c.stored >> 8);
            bytes[17] = char(c.stored & 0xff);
        }
        Sqlite3File file(save(tmp, bytes));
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
    exec(db, QString("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                     "INSERT INTO t SELECT i, CASE i % 9 WHEN 0 THEN NULL WHEN 1 THEN i % 2 WHEN 2 THEN -i * 100 "
                     "WHEN 3 THEN i * 100000 WHEN 4 THEN i * 10000000 WHEN 5 THEN i * 1099511627776 "
                     "WHEN 6 THEN i * 1.5 WHEN 7 THEN randomblob(i % 40) ELSE -i END, "
                     "CASE WHEN i % 50 = 0 THEN printf('%%.*c', 10000, 'x') || i ELSE 'Grüße ' || i END, "
                     "printf('日本 %%d', i) FROM n;")
                 .arg(shape.pageSize == 65536 ? 600 : 3000));
    exec(db, "DELETE FROM t WHERE id % 7 = 0 OR id BETWEEN 100 AND 400;");
    const QHash<qint64, QStringList> expected = selectAll(db, "SELECT id, id, a, b, c FROM t");
    const QString leavesOf = "SELECT pageno FROM dbstat WHERE name='%1' AND pagetype='leaf' ORDER BY path";
    const QList<int> dbstatLeaves = intColumn(db, leavesOf.arg("t")), dbstatIndexLeaves = intColumn(db, leavesOf.arg("t_a"));
    const long long freePages = scalar(db, "PRAGMA freelist_count");
    const int root = int(scalar(db, "SELECT rootpage FROM sqlite_master WHERE name='t'"));
    const int indexRoot = int(scalar(db, "SELECT rootpage FROM sqlite_master WHERE name='t_a'"));
    if (shape.pageSize == 512) {
        EXPECT_GE(scalar(db, "SELECT max(length(path)) FROM dbstat WHERE name='t'"), 9);  // three levels
    }
    sqlite3_close(db);

    Sqlite3File file(path);
    file.open();
    EXPECT_EQ(file.usableSize(), shape.pageSize - shape.reserved);
    QList<int> leaves, indexLeaves;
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
                                           Shape{65536, 0, "UTF-16be"}),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                             return QString("Page%1Reserved%2%3")
                                 .arg(info.param.pageSize)
                                 .arg(info.param.reserved)
                                 .arg(QString(info.param.encoding).remove('-'))
                                 .toStdString();
                         });

namespace {

struct Carved {
    int exact = 0;           // rows found with every value exact
    int inFile = 0;          // deleted rows whose marker is still in the file
    bool lastPage = false;   // the row whose overflow chain ends on the file's last page is exact
};

// Carves a 2,000-row table after 30 % of it was deleted, through the course every recovery
// takes; row 2001, written last, has an overflow chain that ends on the file's last page.
Carved carveDeleted(bool secureDelete)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("c.db");
    sqlite3* db = openNew(path, 4096);
    exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, marker TEXT NOT NULL, n INTEGER, r REAL, note TEXT, data BLOB);"
             "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 2000) INSERT INTO t "
             "SELECT i, printf('m%05dx', i), CASE WHEN i % 3 THEN i * 1000 ELSE 0 END, i * 0.25, "
             "CASE WHEN i % 5 THEN substr(printf('%.*c', 90, 'n') || i, 1, i % 70) END, randomblob(i % 11) FROM k;"
             "INSERT INTO t VALUES (2001, 'm02001x', 7, 0.5, printf('%.*c', 9000, 'z'), x'01');");
    EXPECT_EQ(scalar(db, "SELECT max(pageno) FROM dbstat WHERE name='t' AND pagetype='overflow'"),
              scalar(db, "PRAGMA page_count"));
    const char* deleted = "id % 10 IN (2, 5) OR id BETWEEN 1201 AND 1400 OR id = 2001";
    const QHash<qint64, QStringList> expected = selectAll(db, QString("SELECT id, id, marker, n, r, note, data FROM t WHERE %1").arg(deleted));
    exec(db, QString("PRAGMA secure_delete=%1; DELETE FROM t WHERE %2;").arg(secureDelete ? "ON" : "OFF", deleted));
    const int root = int(scalar(db, "SELECT rootpage FROM sqlite_master WHERE name='t'"));
    sqlite3_close(db);

    const QList<_SqliteCol> layout = {
        _SqliteCol("ROWID", "INTEGER", false, false, true), _SqliteCol("marker", "TEXT", true, false, false),
        _SqliteCol("n", "INTEGER", false, false, false),    _SqliteCol("r", "REAL", false, false, false),
        _SqliteCol("note", "TEXT", false, false, false),    _SqliteCol("data", "BLOB", false, false, false)};
    Sqlite3File file(path);
    file.open();
    RecoveryProgress none(nullptr);
    RecoveryPass pass(file, none);
    QList<_SqliteFileRowData> rows;
    pass.freeListPhase([&](const _SqliteFileRowData& row) { rows << row; });
    pass.addTableLeaves(root);
    pass.freeSpacePhase({layout}, nullptr, [&](int, const QList<_SqliteFileRowData>& carved) {
        rows += carved;
        return false;
    });
    QSet<QString> exact;
    Carved result;
    for (const _SqliteFileRowData& row : rows) {
        QStringList values;
        for (const QVariant& v : row.values)
            values << render(v);
        const int id = values.value(1).mid(3, 5).toInt();
        if (expected.value(id) == values && (row.rowid == 0 || row.rowid == id))
            exact << values[1];
    }
    result.exact = exact.size();
    result.lastPage = exact.contains("t:m02001x");
    QFile raw(path);
    raw.open(QIODevice::ReadOnly);
    const QByteArray bytes = raw.readAll();
    for (const QStringList& values : expected)
        result.inFile += bytes.contains(values[1].mid(2).toUtf8());
    return result;
}

void putInt32(QByteArray& b, int at, int v)
{
    for (int k = 0; k < 4; ++k)
        b[at + k] = char(quint32(v) >> (24 - 8 * k));
}

// A 512-byte-page file of `count` pages of zeros, with the page size set.
QByteArray blankFile(int count)
{
    QByteArray bytes(512 * count, '\0');
    bytes[16] = 2;
    return bytes;
}

// Table message's columns as the recovery reads them from the file's schema.
QList<_SqliteCol> messageLayout(const QString& path)
{
    Sqlite3DB schema;
    schema.openThrow(path, SQLITE_OPEN_READONLY);
    return storedColumns(schema, "message");
}

// The rows, rendered one a line in order, that a recovery carves from the free space and
// free pages of table message, whose root page is `root`, with the layout of the file's own
// schema.
std::string carvedMessages(const QString& path, int root)
{
    const QList<_SqliteCol> layout = messageLayout(path);
    Sqlite3File file(path);
    file.open();
    RecoveryProgress none(nullptr);
    RecoveryPass pass(file, none);
    QStringList rows;
    const auto keep = [&](const _SqliteFileRowData& row) {
        QStringList values;
        for (const QVariant& v : row.values)
            values << render(v);
        rows << values.join(' ');
    };
    pass.freeListPhase(keep);
    pass.addTableLeaves(root);
    pass.freeSpacePhase({layout}, nullptr, [&](int, const QList<_SqliteFileRowData>& carved) {
        std::for_each(carved.begin(), carved.end(), keep);
        return false;
    });
    rows.sort();
    return rows.join('\n').toStdString();
}

// The rows of `expected` as carvedMessages renders them.
std::string rendered(const QHash<qint64, QStringList>& expected)
{
    QStringList rows;
    for (const QStringList& values : expected)
        rows << values.join(' ');
    rows.sort();
    return rows.join('\n').toStdString();
}

// An interior table page with one cell (left child `left`, key 1 at 0x1f0) and right child `right`.
void interior(QByteArray& b, int pageNo, int left, int right)
{
    const int at = (pageNo - 1) * 512;
    b[at] = 5;
    b[at + 4] = 1;
    putInt32(b, at + 8, right);
    b[at + 12] = 0x01;
    b[at + 13] = char(0xf0);
    putInt32(b, at + 0x1f0, left);
    b[at + 0x1f4] = 1;
}

}  // namespace

TEST(Sqlite3FileCarveTest, DeletedRowsComeBackWithAllTheirValues)
{
    const Carved off = carveDeleted(false);
    EXPECT_GE(off.inFile, 500);
    EXPECT_GE(off.exact * 100, off.inFile * 95) << off.exact << " of " << off.inFile;
    EXPECT_TRUE(off.lastPage);
    EXPECT_EQ(carveDeleted(true).exact, 0);
}

// A message-like table whose columns all accept NULL, rowids 14,001 to 18,000 (2- and
// 3-byte rowid varints), a guid, a text of 40 to 90 bytes and three integers; 30 % of it
// deleted here and there. Freed cells whose header lost the cell's prefix, in free
// blocks and in the unallocated gaps that deletions at the content start leave, sit
// behind zeros and cell pointers that a chance match of NULLs would take.
TEST(Sqlite3FileCarveTest, EveryDeletedTextComesBackAndNoOther)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("m.db");
    sqlite3* db = openNew(path, 4096);
    exec(db, "CREATE TABLE message(ROWID INTEGER PRIMARY KEY, guid TEXT, text TEXT, handle_id INTEGER, date INTEGER,"
             " is_from_me INTEGER); BEGIN;");
    quint32 seed = 7;
    const auto next = [&seed](quint32 below) { return (seed = seed * 1103515245u + 12345u) / 65536u % below; };
    const QStringList words = QString("see you at the station tomorrow bring keys map ok lol love now when").split(' ');
    QHash<QString, qint64> rowOfText;
    QHash<qint64, QByteArray> cellOf;  // guid, text
    for (int id = 14001; id <= 18000; ++id) {
        QString text;
        for (const int length = 40 + int(next(51)); text.size() < length;)
            text += words[int(next(quint32(words.size())))] + ' ';
        text.truncate(text.size() - 1);
        text = text.left(90);
        rowOfText.insert(text, id);
        const QString guid = QString("%1-%2").arg(next(1u << 30), 8, 16, QChar('0')).arg(id);
        cellOf.insert(id, (guid + text).toUtf8());
        exec(db, QString("INSERT INTO message VALUES(%1, '%2', '%3', %4, %5, %6)")
                     .arg(id).arg(guid, text).arg(next(400)).arg(300000000 + next(1u << 28)).arg(id % 2));
    }
    exec(db, "COMMIT; DELETE FROM message WHERE ROWID % 10 IN (1, 4, 7);");
    QSet<QString> live;
    eachRow(db, "SELECT text FROM message", [&](sqlite3_stmt* st) { live << render(st, 0).mid(2); });
    const int root = int(scalar(db, "SELECT rootpage FROM sqlite_master WHERE name='message'"));
    sqlite3_close(db);

    const QList<_SqliteCol> layout = messageLayout(path);
    Sqlite3File file(path);
    file.open();
    RecoveryProgress none(nullptr);
    RecoveryPass pass(file, none);
    QSet<qint64> exact;
    QStringList falseTexts;
    const auto judge = [&](const _SqliteFileRowData& row) {
        const QString text = row.values.value(2).toString();
        const qint64 id = rowOfText.value(text);
        if (!id)
            falseTexts << text;
        else if (!live.contains(text) && row.values.value(1).toString().endsWith(QString("-%1").arg(id)))
            exact << id;
    };
    pass.freeListPhase(judge);
    pass.addTableLeaves(root);
    pass.freeSpacePhase({layout}, nullptr, [&](int, const QList<_SqliteFileRowData>& rows) {
        std::for_each(rows.begin(), rows.end(), judge);
        return false;
    });
    EXPECT_EQ(falseTexts, QStringList());
    // Of rowids of 2 and of 3 bytes: deleted rows whose guid and text are still in the file
    // (the last leaf's were written over when it was merged), and those that come back.
    QFile raw(path);
    raw.open(QIODevice::ReadOnly);
    const QByteArray bytes = raw.readAll();
    int deleted[2] = {0, 0}, found[2] = {0, 0};
    for (auto it = rowOfText.cbegin(); it != rowOfText.cend(); ++it) {
        const qint64 id = it.value();
        if (id % 10 % 3 == 1 && bytes.contains(cellOf[id])) {
            ++deleted[id >= 16384];
            found[id >= 16384] += exact.contains(id);
        }
    }
    for (int wide : {0, 1})
        EXPECT_GE(found[wide] * 1000, deleted[wide] * 998) << found[wide] << " of " << deleted[wide];
}

// A table of 2,000 columns, every value 1 but the first column's (the row's number):
// each freed record header is a run of 1,999 bytes that pass every column's test at
// each position, yet the deleted rows come back, with and without a rowid alias.
TEST(Sqlite3FileCarveTest, ATableOfTwoThousandColumnsGivesBackItsRows)
{
    for (const bool alias : {true, false}) {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("wide.db");
        sqlite3* db = openNew(path, 4096);
        QStringList columns, ones;
        for (int c = 1; c < 2000; ++c) {
            columns << QString("c%1 INTEGER").arg(c);
            ones << "1";
        }
        exec(db, QString("CREATE TABLE message(%1%2); BEGIN;").arg(alias ? "ROWID INTEGER PRIMARY KEY, " : "", columns.join(',')));
        for (int id = 2; id <= 21; ++id) {
            ones[0] = QString::number(id);
            exec(db, QString("INSERT INTO message(rowid, %1) VALUES(%2, %3)")
                         .arg(columns.join(',').remove(" INTEGER")).arg(id).arg(ones.join(',')));
        }
        exec(db, "COMMIT; DELETE FROM message WHERE ROWID % 2 = 0;");
        sqlite3_close(db);
        const QList<_SqliteCol> layout = messageLayout(path);

        Sqlite3File file(path);
        file.open();
        QSet<int> found;
        for (int no = 1; no <= file.pages(); ++no) {
            const _SqliteBtreePage page = file.btreePage(no);
            for (const _SqliteFileRowData& row : page.isBtreePage() ? file.recoverFreeBlockRows(layout, 0, page, nullptr)
                                                                    : file.recoverFreeBlockRowsRaw(layout, 0, no, 0, nullptr))
                if (row.values.size() == 2000 && row.values.count(QVariant(1)) == 1998)
                    found << row.values[1].toInt();
        }
        QSet<int> deleted;
        for (int id = 2; id <= 21; id += 2)
            deleted << id;
        EXPECT_EQ(found & deleted, deleted) << alias;
    }
}

// A freed cell of a table without a rowid alias, (a TEXT, b INTEGER, c TEXT NOT NULL) =
// (NULL, 7, 'hello'), whose block header took its first serial type, merged with a cell
// freed before it: it may end where that cell's header begins (a of no bytes: NULL or an
// empty text, which nothing tells apart) or at the block's end (a of ten bytes that are no
// text), so it gives no row.
TEST(Sqlite3FileCarveTest, AFreedCellOfTwoPossibleEndsGivesNoRow)
{
    QTemporaryDir tmp;
    QByteArray bytes = blankFile(2);
    const int page = 512, block = page + 300;
    bytes[page] = 13;  // a table leaf, its free block at 300, its content from 300
    bytes[page + 2] = char(300 & 0xff);
    bytes[page + 1] = char(300 >> 8);
    bytes[page + 5] = char(300 >> 8);
    bytes[page + 6] = char(300 & 0xff);
    const QByteArray cells = QByteArray::fromHex("00000016"       // block header over payload size, rowid, header length, type of a
                                                 "01170768656c6c6f"  // types of b and c, then 7 and 'hello'
                                                 "0000000a000000000000");  // the cell freed before: its own block header
    bytes.replace(block, cells.size(), cells);
    Sqlite3File file(save(tmp, bytes));
    file.open();
    const QList<_SqliteCol> layout = {_SqliteCol("rowid", "INTEGER", false, false, false),
                                      _SqliteCol("a", "TEXT", false, false, false), _SqliteCol("b", "INTEGER", false, false, false),
                                      _SqliteCol("c", "TEXT", true, false, false)};
    EXPECT_EQ(file.recoverFreeBlockRows(layout, 0, file.btreePage(2), nullptr).size(), 0);
    // With a NOT NULL, no bytes can only be an empty text: the row comes back.
    QList<_SqliteCol> notNull = layout;
    notNull[1].notNull = true;
    const QList<_SqliteFileRowData> rows = file.recoverFreeBlockRows(notNull, 0, file.btreePage(2), nullptr);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].values, (QList<QVariant>{QVariant(), QString(""), 7, QString("hello")}));
}

TEST(Sqlite3FileCarveTest, CraftedLoopsEndAtOnce)
{
    QTemporaryDir tmp;
    QByteArray bytes = blankFile(45);
    bytes[100] = 13;  // page 1: a leaf whose free block at 256 points to itself
    bytes[102] = 1;
    bytes[256] = 1;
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

// Table message whose later columns are NOT NULL (three flags, 0 or 1, that take no body
// bytes, then a text and a number): of 30 rows, 3 are deleted, and 3 are deleted and written
// again 5 to 7 bytes shorter, so that SQLite puts each new cell at the end of the old one's
// free block and leaves the block header and 1 to 3 of the old flags' serial types. Those
// end at the block's end where the text and the number would follow: they are no row.
TEST(Sqlite3FileCarveTest, TypesThatEndWithTheirBlockBeforeNotNullColumnsAreNoRow)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("n.db");
    sqlite3* db = openNew(path, 4096);
    exec(db, "CREATE TABLE message(ROWID INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c INTEGER, text TEXT NOT NULL,"
             " n INTEGER NOT NULL);"
             "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 30) INSERT INTO message "
             "SELECT i, i % 2, i / 2 % 2, i / 4 % 2, printf('row %02d abcdefghijklmnopqrst', i), i * 1000 FROM k;");
    for (const int cut : {1, 2, 3}) {  // a 38-byte cell written again as one of 34 - cut bytes
        const int id = 2 + 5 * cut;
        exec(db, QString("DELETE FROM message WHERE ROWID = %1; INSERT INTO message VALUES(%1, 1, 1, 1, "
                         "printf('%.*c', %2, 'w'), %3);").arg(id).arg(23 - cut).arg(id * 1000));
    }
    const char* deleted = "ROWID IN (5, 15, 25)";
    const QHash<qint64, QStringList> expected =
        selectAll(db, QString("SELECT ROWID, ROWID, a, b, c, text, n FROM message WHERE %1").arg(deleted));
    exec(db, QString("DELETE FROM message WHERE %1;").arg(deleted));
    const int root = int(scalar(db, "SELECT rootpage FROM sqlite_master WHERE name='message'"));
    sqlite3_close(db);

    EXPECT_EQ(carvedMessages(path, root), rendered(expected));
}

// Table message of 1,000 columns that all accept NULL, its rows a text and a number with
// NULLs between them, so that each record header is a long run of zeros, and the gaps and
// free blocks hold zeros in front of the freed cells. Zeros pass every column's test at
// each position; unless such positions are passed over before their serial types are read,
// they use up the work a byte range allows and the deleted rows behind them are lost.
TEST(Sqlite3FileCarveTest, ZerosBeforeAFreedCellOfANullableLayoutCostLittle)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("z.db");
    sqlite3* db = openNew(path, 4096);
    QStringList columns;
    for (int c = 1; c < 1000; ++c)
        columns << QString("c%1").arg(c);
    exec(db, QString("CREATE TABLE message(ROWID INTEGER PRIMARY KEY, c1 TEXT, %1 INTEGER);").arg(columns.mid(1).join(" INTEGER, ")));
    exec(db, "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 40) "
             "INSERT INTO message(ROWID, c1, c999) SELECT i, printf('text of row %d', i), i * 7 FROM k;");
    const char* deleted = "ROWID % 3 = 1";
    const QHash<qint64, QStringList> expected =
        selectAll(db, QString("SELECT ROWID, ROWID, %1 FROM message WHERE %2").arg(columns.join(','), deleted));
    exec(db, QString("DELETE FROM message WHERE %1;").arg(deleted));
    const int root = int(scalar(db, "SELECT rootpage FROM sqlite_master WHERE name='message'"));
    sqlite3_close(db);

    EXPECT_EQ(carvedMessages(path, root), rendered(expected));
}
