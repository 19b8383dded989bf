// libFuzzer entry point for the raw SQLite reader: any bytes are written to a file,
// opened, and every page is parsed, walked, decoded cell by cell and carved.
// Seeds: tests/fuzz/seeds/sqlite3file (message-2000-columns: a table of 2,000 columns
// whose freed record headers once cost the carver work in the square of the header).
#include "recovery/Sqlite3File.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 18))  // larger inputs add time, not paths
        return 0;
    static QTemporaryDir dir;
    const QString path = dir.filePath("fuzz.db");
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    out.write(reinterpret_cast<const char*>(data), qint64(size));
    out.close();
    Sqlite3File file(path);
    try {
        file.open();
    } catch (const std::exception&) {
        return 0;
    }
    const QList<_SqliteCol> layout = {_SqliteCol("ROWID", "INTEGER", false, false, true),
                                      _SqliteCol("a", "TEXT", true, false, false), _SqliteCol("b", "INTEGER", false, false, false),
                                      _SqliteCol("c", "REAL", false, false, false), _SqliteCol("d", "BLOB", false, false, false)};
    // The same columns without a rowid alias: damaged cells are rebuilt as well.
    const QList<_SqliteCol> noAlias =
        QList<_SqliteCol>{_SqliteCol("rowid", "INTEGER", false, false, false)} + layout.mid(1);
    // A table of as many columns as SQLite allows, every one accepting NULL and integers:
    // a record header of such a table passes the column tests at each of its bytes.
    static const QList<_SqliteCol> wide = [] {
        QList<_SqliteCol> cols{_SqliteCol("ROWID", "INTEGER", false, false, true)};
        for (int c = 1; c < 2000; ++c)
            cols << _SqliteCol(QString("c%1").arg(c), "INTEGER", false, false, false);
        return cols;
    }();
    file.freeTrunkChain();
    for (int no = 1; no <= file.pages(); ++no) {
        const _SqliteBtreePage page = file.btreePage(no);
        file.leafs(page);
        for (const char* cell : page.cells)
            file.cellRowData(file.pageCellRow(page, cell));
        for (const QList<_SqliteCol>* cols : {&layout, &noAlias, &wide}) {
            file.recoverFreeBlockRows(*cols, 0, page, nullptr);
            file.recoverFreeBlockRowsRaw(*cols, 0, no, 0, nullptr);
        }
    }
    return 0;
}
