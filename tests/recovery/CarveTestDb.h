#pragma once

// Small helpers of the recovery tests: building SQLite files with the sqlite3 library,
// and carving every page of one table and of the free list.
#include "recovery/Sqlite3File.h"

#include <sqlite3.h>

#include <QHash>
#include <QList>
#include <QVariant>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace carvetest {

inline void exec(sqlite3* db, const QString& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

inline sqlite3* openNew(const QString& path, int pageSize, int reserved = 0, const QString& encoding = "UTF-8")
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

inline long long scalar(sqlite3* db, const QString& sql)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
    const long long v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return v;
}

// A value as "<type>:<value>", so that an int and a long long of one number compare equal.
inline QString render(const QVariant& v)
{
    const int t = int(v.type());
    return t == QVariant::Invalid ? "null"
           : t == QVariant::Int || t == QVariant::LongLong ? "i:" + QString::number(v.toLongLong())
           : t == QVariant::Double ? "r:" + QString::number(v.toDouble(), 'g', 17)
           : t == QVariant::ByteArray ? "b:" + v.toByteArray().toHex() : "t:" + v.toString();
}

inline QString render(sqlite3_stmt* st, int col)
{
    const int t = sqlite3_column_type(st, col);
    if (t == SQLITE_BLOB)
        return "b:" + QByteArray(static_cast<const char*>(sqlite3_column_blob(st, col)), sqlite3_column_bytes(st, col)).toHex();
    return t == SQLITE_NULL ? "null"
           : t == SQLITE_INTEGER ? "i:" + QString::number(sqlite3_column_int64(st, col))
           : t == SQLITE_FLOAT ? "r:" + QString::number(sqlite3_column_double(st, col), 'g', 17)
                               : "t:" + QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, col)));
}

inline QHash<qint64, QStringList> selectAll(sqlite3* db, const QString& sql)
{
    QHash<qint64, QStringList> rows;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        for (int c = 1; c < sqlite3_column_count(st); ++c)
            rows[sqlite3_column_int64(st, 0)] << (c == 1 ? "null" : render(st, c));  // column 1: the rowid alias
    sqlite3_finalize(st);
    return rows;
}

// Every deleted row the carver finds for `layout`: whole cells of free-list leaf pages,
// then the free space of the table's leaves and of every free-list page.
inline QList<_SqliteFileRowData> carveTable(const Sqlite3File& file, int rootPage, const QList<_SqliteCol>& layout,
                                            SqliteRowFilter filter = nullptr)
{
    QList<_SqliteFileRowData> rows;
    QList<int> pageNos;
    for (const _SqliteFreeTrunkPage& trunk : file.freeTrunkChain()) {
        pageNos << trunk.pageNo << trunk.leafPages;
        for (int no : trunk.leafPages)
            for (const _SqliteBtreePage& leaf : file.leafs(file.btreePage(no)))
                if (leaf.type == 13)
                    for (const char* cell : leaf.cells)
                        rows << file.cellRowData(file.pageCellRow(leaf, cell));
    }
    for (const _SqliteBtreePage& leaf : file.leafs(file.btreePage(rootPage)))
        pageNos << leaf.pageNo;
    for (int no : pageNos) {
        const _SqliteBtreePage page = file.btreePage(no);
        rows += page.isBtreePage() ? file.recoverFreeBlockRows(layout, 0, page, filter)
                                   : file.recoverFreeBlockRowsRaw(layout, 0, no, 0, filter);
    }
    return rows;
}

}  // namespace carvetest
