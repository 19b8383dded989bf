// Carving deleted rows: a 100,000-row message-like table with 30 % of its rows deleted
// (scattered, so they end in free blocks inside live pages) is carved whole, against
// PRAGMA integrity_check on the same file as the baseline, once with a rowid alias as its
// first column, once without (where a free-block header overwrites the first serial
// type of a small row), and once as a table whose columns all accept NULL (a guid, a
// text of 40 to 90 bytes and three integers: the cells freed at a page's content start
// lie in its unallocated gap behind zeros and cell pointers); then the carver's
// throughput over 64 MB of zero bytes and of random bytes; then a table of 2,000 columns
// (every record header a run of bytes that pass every column's test at each position)
// and 576 KB of such bytes alone, with and without a rowid alias.
#include "bench/BenchClock.h"
#include "recovery/Sqlite3File.h"

#include <QFile>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <cstdio>
#include <random>

namespace {

using benchclock::peakMb;
using benchclock::Stopwatch;

const int kRows = 100000;

enum Table { Alias, NoAlias, Nullable };

// Alias: column 0 is the table's INTEGER PRIMARY KEY; NoAlias: a stand-in for the rowid;
// Nullable: the guid, the text and three integers of no constraint.
QList<_SqliteCol> layout(Table table = Alias)
{
    if (table == Nullable)
        return {_SqliteCol("ROWID", "INTEGER", false, false, true), _SqliteCol("guid", "TEXT", false, false, false),
                _SqliteCol("text", "TEXT", false, false, false),    _SqliteCol("handle_id", "INTEGER", false, false, false),
                _SqliteCol("date", "INTEGER", false, false, false), _SqliteCol("is_from_me", "INTEGER", false, false, false)};
    const bool alias = table == Alias;
    return {_SqliteCol("ROWID", "INTEGER", false, false, alias), _SqliteCol("guid", "TEXT", true, false, false),
            _SqliteCol("text", "TEXT", false, false, false),    _SqliteCol("handle_id", "INTEGER", false, true, false),
            _SqliteCol("service", "TEXT", false, false, false), _SqliteCol("date", "INTEGER", false, false, false),
            _SqliteCol("is_from_me", "INTEGER", false, true, false), _SqliteCol("is_read", "INTEGER", false, true, false)};
}

// The values row i is written with, as the carver decodes them.
QList<QVariant> rowValues(int i, Table table = Alias)
{
    if (table == Nullable) {
        static const char* const words[] = {"see", "you", "at", "the", "station", "tomorrow", "bring", "keys", "ok"};
        quint32 seed = quint32(i) * 2654435761u;
        QString text = QString::number(i);
        for (const int length = 40 + int(seed % 51); text.size() < length; seed = seed * 1103515245u + 12345u)
            text += QLatin1Char(' ') + QLatin1String(words[(seed >> 16) % 9]);
        return {QVariant(), QString("%1-4A2B-4C3D-8E4F-%2").arg(i, 8, 16, QChar('0')).arg(i * 7919, 12, 10, QChar('0')),
                text.left(40 + int(quint32(i) * 2654435761u % 51)), i % 400, 300000000 + i * 97, i % 2};
    }
    return {QVariant(), QString("%1-4A2B-4C3D-8E4F-%2").arg(i, 8, 16, QChar('0')).arg(i * 7919, 12, 10, QChar('0')),
            QString("message %1: see you at %2 o'clock, bring the %3").arg(i).arg(i % 12 + 1).arg(i % 3 ? "map" : "keys"),
            i % 500, QString(i % 4 ? "SMS" : "iMessage"), 400000000 + i * 37, i % 2, 1};
}

QString build(const QString& path, Table table)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    const QString columns = table == Nullable ? "ROWID INTEGER PRIMARY KEY, guid TEXT, text TEXT, handle_id INTEGER,"
                                                " date INTEGER, is_from_me INTEGER"
                                              : QString("%1guid TEXT NOT NULL, text TEXT, handle_id INTEGER DEFAULT 0,"
                                                        " service TEXT, date INTEGER, is_from_me INTEGER DEFAULT 0,"
                                                        " is_read INTEGER DEFAULT 0")
                                                    .arg(table == Alias ? "ROWID INTEGER PRIMARY KEY, " : "");
    sqlite3_exec(db, QString("PRAGMA page_size=4096; PRAGMA secure_delete=OFF; PRAGMA journal_mode=OFF;"
                             "CREATE TABLE message(%1); BEGIN;").arg(columns).toUtf8().constData(),
                 nullptr, nullptr, nullptr);
    const QList<_SqliteCol> cols = layout(table);
    QStringList names{"rowid"}, marks{"?"};
    for (int c = 1; c < cols.size(); ++c) {
        names << cols[c].name;
        marks << "?";
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, QString("INSERT INTO message(%1) VALUES(%2)").arg(names.join(','), marks.join(',')).toUtf8().constData(),
                       -1, &st, nullptr);
    for (int i = 1; i <= kRows; ++i) {
        const QList<QVariant> v = rowValues(i, table);
        sqlite3_bind_int(st, 1, i);
        for (int c = 1; c < v.size(); ++c) {
            if (v[c].type() == QVariant::String) {
                const QByteArray t = v[c].toString().toUtf8();
                sqlite3_bind_text(st, c + 1, t.constData(), t.size(), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_int(st, c + 1, v[c].toInt());
            }
        }
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT; DELETE FROM message WHERE ROWID % 10 IN (1, 4, 7);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

// Wall and processor seconds of one step.
struct Took {
    double wall;
    double cpu;
};

Took took(const Stopwatch& clock)
{
    return {clock.wall(), clock.cpu()};
}

Took integrityCheck(const QString& path)
{
    const Stopwatch clock;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(db, "PRAGMA integrity_check;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return took(clock);
}

// Carves the table's leaves and every free-list page.
QList<_SqliteFileRowData> carve(const QString& path, int root, Table table)
{
    Sqlite3File file(path);
    file.open();
    QList<int> pageNos;
    for (const _SqliteFreeTrunkPage& trunk : file.freeTrunkChain())
        pageNos << trunk.pageNo << trunk.leafPages;
    for (const _SqliteBtreePage& leaf : file.leafs(file.btreePage(root)))
        pageNos << leaf.pageNo;
    const QList<_SqliteCol> cols = layout(table);
    QList<_SqliteFileRowData> rows;
    for (int no : pageNos) {
        const _SqliteBtreePage page = file.btreePage(no);
        rows += page.isBtreePage() ? file.recoverFreeBlockRows(cols, 0, page, nullptr)
                                   : file.recoverFreeBlockRowsRaw(cols, 0, no, 0, nullptr);
    }
    return rows;
}

// The deleted rows among `rows` whose values are all exact, and the rows whose text is
// no row's text.
struct Found {
    int exact;
    int falseTexts;
};

Found exactRows(const QList<_SqliteFileRowData>& rows, Table table)
{
    std::vector<bool> exact(kRows + 1, false);
    int falseTexts = 0;
    for (const _SqliteFileRowData& row : rows) {
        const int i = row.values.value(1).toString().left(8).toInt(nullptr, 16);
        const QList<QVariant> expected = rowValues(i >= 1 && i <= kRows ? i : 1, table);
        falseTexts += row.values.value(2) != expected[2];
        if (i >= 1 && i <= kRows && i % 10 % 3 == 1 && row.values == expected)
            exact[size_t(i)] = true;
    }
    return {int(std::count(exact.begin(), exact.end(), true)), falseTexts};
}

// MB per wall and per processor second.
Took throughput(const QString& path, bool random)
{
    QByteArray bytes(64 << 20, '\0');
    if (random) {
        std::mt19937 gen(7);
        for (char& c : bytes)
            c = char(gen());
    }
    bytes[16] = 0x10;
    bytes[17] = 0;
    bytes[20] = 0;
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(bytes);
    out.close();
    Sqlite3File file(path);
    file.open();
    const QList<_SqliteCol> cols = layout();
    const Stopwatch clock;
    for (int no = 1; no <= file.pages(); ++no)
        file.recoverFreeBlockRowsRaw(cols, 0, no, 0, nullptr);
    const Took t = took(clock);
    return {64.0 / t.wall, 64.0 / t.cpu};
}

// A 2,000-column table of 280 rows whose values are all 1 but the first (the row's
// number), half of them deleted: about 600 KB.
QString buildWide(const QString& path, bool alias)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    QStringList columns, values;
    for (int c = 1; c < 2000; ++c) {
        columns << QString("c%1").arg(c);
        values << "1";
    }
    sqlite3_exec(db, QString("PRAGMA page_size=4096; PRAGMA secure_delete=OFF; CREATE TABLE message(%1%2 INTEGER); BEGIN;")
                         .arg(alias ? "ROWID INTEGER PRIMARY KEY, " : "", columns.join(" INTEGER, "))
                         .toUtf8()
                         .constData(),
                 nullptr, nullptr, nullptr);
    for (int i = 1; i <= 280; ++i) {
        values[0] = QString::number(i);
        sqlite3_exec(db, QString("INSERT INTO message(rowid, %1) VALUES(%2, %3)").arg(columns.join(',')).arg(i).arg(values.join(','))
                             .toUtf8()
                             .constData(),
                     nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "COMMIT; DELETE FROM message WHERE ROWID % 2 = 0;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

// Carves every page of `path` with a layout of 2,000 INTEGER columns: milliseconds
// (wall) and rows.
QPair<double, int> carveWide(const QString& path, bool alias)
{
    QList<_SqliteCol> cols{_SqliteCol("ROWID", "INTEGER", false, false, alias)};
    for (int c = 1; c < 2000; ++c)
        cols << _SqliteCol(QString("c%1").arg(c), "INTEGER", false, false, false);
    Sqlite3File file(path);
    file.open();
    const Stopwatch clock;
    int rows = 0;
    for (int no = 1; no <= file.pages(); ++no) {
        const _SqliteBtreePage page = file.btreePage(no);
        rows += (page.isBtreePage() ? file.recoverFreeBlockRows(cols, 0, page, nullptr)
                                    : file.recoverFreeBlockRowsRaw(cols, 0, no, 0, nullptr))
                    .size();
    }
    return {clock.wall() * 1000, rows};
}

}  // namespace

int main()
{
    QTemporaryDir tmp;
    std::printf("| table | run | carve wall (cpu) | integrity_check wall (cpu) | ratio wall (cpu) | recovered exactly |"
                " false texts | peak RSS growth |\n|---|---|---|---|---|---|---|---|\n");
    for (Table table : {Alias, NoAlias, Nullable}) {
        const char* const names[] = {"rowid alias", "no alias", "nullable"};
        const QString path = build(tmp.filePath(QString("%1.db").arg(int(table))), table);
        sqlite3* db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name='message'", -1, &st, nullptr);
        sqlite3_step(st);
        const int root = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
        for (int run = 1; run <= 3; ++run) {
            const Took check = integrityCheck(path);
            const double before = peakMb();
            const Stopwatch clock;
            const QList<_SqliteFileRowData> rows = carve(path, root, table);
            const Took carved = took(clock);
            const Found found = exactRows(rows, table);
            std::printf("| %s, %.1f MB | %d | %.0f ms (%.0f ms) | %.0f ms (%.0f ms) | %.2f (%.2f) | %d (%.2f %%) | %d | %.1f MB |\n",
                        names[table], QFile(path).size() / 1048576.0, run, carved.wall * 1000, carved.cpu * 1000,
                        check.wall * 1000, check.cpu * 1000, carved.wall / check.wall, carved.cpu / check.cpu,
                        found.exact, found.exact * 100.0 / (kRows * 3 / 10), found.falseTexts, peakMb() - before);
        }
    }
    const Took zeros = throughput(tmp.filePath("z"), false);
    const Took random = throughput(tmp.filePath("r"), true);
    std::printf("throughput per wall (cpu) second: zeros %.0f (%.0f) MB/s, random %.0f (%.0f) MB/s\n", zeros.wall,
                zeros.cpu, random.wall, random.cpu);
    std::printf("\n| 2,000 columns | rowid alias | carve wall | rows |\n|---|---|---|---|\n");
    QByteArray nines(576 << 10, '\x09');
    nines[16] = 0x10;
    nines[17] = 0;
    nines[20] = 0;
    QFile out(tmp.filePath("nines"));
    out.open(QIODevice::WriteOnly);
    out.write(nines);
    out.close();
    for (bool alias : {true, false}) {
        const QString table = buildWide(tmp.filePath(QString("wide%1.db").arg(alias)), alias);
        for (const QString& path : {table, out.fileName()}) {
            const QPair<double, int> carved = carveWide(path, alias);
            std::printf("| %s, %.0f KB | %s | %.0f ms | %d |\n", path == table ? "table" : "bytes 09", QFile(path).size() / 1024.0,
                        alias ? "yes" : "no", carved.first, carved.second);
        }
    }
    return 0;
}
