#include "itunes/BkCacheDb.h"
#include "itunes/MBDBParser.h"

#include "platform/sqlite/Sqlite3DB.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <QSet>
#include <QTemporaryDir>
#include <sqlite3.h>

namespace {

// The index as versions before the index on ids without case wrote it: the table of the
// first version alone, or with the size and digest columns of a later one.
struct OlderIndex {
    const char* name;
    bool stateColumns;
};
const OlderIndex kOlderIndexes[] = {{"dates only", false}, {"dates, sizes and digests", true}};

void writeOlderIndex(const QString& path, const OlderIndex& older, const QList<QPair<QString, int>>& rows)
{
    Sqlite3DB db;
    db.openThrow(path, Sqlite3DB::ReadWriteCreate);
    QString error;
    ASSERT_EQ(db.exec("CREATE TABLE IF NOT EXISTS manifest(file_name VARCHAR PRIMARY KEY, last_date INTEGER NOT NULL);",
                      error),
              0)
        << error.toStdString();
    if (older.stateColumns) {
        db.executeThrow("alter table manifest add column file_size INTEGER");
        db.executeThrow("alter table manifest add column digest BLOB");
    }
    for (const auto& row : rows) {
        Sqlite3Sql insert(older.stateColumns ? "insert into manifest(file_name,last_date,file_size,digest) values(?,?,?,?)"
                                             : "insert into manifest(file_name,last_date) values(?,?)");
        insert.addTextParam(row.first);
        insert.addIntParam(row.second);
        if (older.stateColumns) {
            insert.addInt64Param(row.second * 10);
            insert.addBlobParam(row.first.toLatin1().left(20));
        }
        db.executeThrow(insert);
    }
}

// What the lookup of earlier versions finds for the id: found, date.
QPair<bool, int> likeLookup(const QString& path, const QString& id)
{
    Sqlite3DB db;
    db.openThrow(path, Sqlite3DB::ReadOnly);
    Sqlite3Sql sql("select last_date from manifest where file_name like ?");
    sql.addTextParam(id);
    Sqlite3Cursor row = db.queryThrow(sql);
    return row.moveNext() ? qMakePair(true, row.getInt(0)) : qMakePair(false, 0);
}

// The texts of the statements run by every connection opened while it lives.
class StatementLog {
public:
    StatementLog() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&StatementLog::onOpen)); }
    ~StatementLog() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&StatementLog::onOpen)); }
    static QSet<QString>& texts()
    {
        static QSet<QString> seen;
        return seen;
    }

private:
    static int onOpen(sqlite3* db, char**, const void*)
    {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &StatementLog::onStatement, nullptr);
        return SQLITE_OK;
    }
    static int onStatement(unsigned, void*, void* stmt, void*)
    {
        texts().insert(QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))));
        return 0;
    }
};

}  // namespace

TEST(BkCacheDbTest, EveryLookupOfAnIdSearchesAnIndex)
{
    const QString id = MBDBParser::getFileHashName("MediaDomain", "Library/SMS/Attachments/00/IMG_1.JPG");
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "an index of an older version" : "a new index");
        QTemporaryDir temp;
        const QString path = temp.filePath("manifest.db");
        if (older)
            writeOlderIndex(path, kOlderIndexes[0], {{id, 5}});
        StatementLog::texts().clear();
        {
            StatementLog log;
            BkCacheDb cache(path);
            const QString other("0123456789abcdef0123456789abcdef01234567");
            EXPECT_FALSE(cache.fileState(other).found);
            cache.setFileState(other, 1, 2, "d");
            cache.setFileState(other, 3, 4, "e");
            cache.setFileDate(id, 6);
            cache.setFileDate(id, 9);
            EXPECT_EQ(cache.fileDateSecs(id.toUpper()), 9);
        }
        Sqlite3DB db;
        db.openThrow(path, Sqlite3DB::ReadOnly);
        int lookups = 0;
        for (const QString& text : StatementLog::texts()) {
            if (!text.contains("file_name") || !text.contains("where"))
                continue;
            ++lookups;
            Sqlite3Sql explain("explain query plan " + text);
            for (int i = text.count('?'); i > 0; --i)
                explain.addTextParam(id);
            Sqlite3Cursor plan = db.queryThrow(explain);
            while (plan.moveNext()) {
                const QString detail = plan.getText("detail");
                EXPECT_TRUE(detail.startsWith("SEARCH manifest USING") && detail.contains("INDEX"))
                    << text.toStdString() << ": " << detail.toStdString();
            }
        }
        EXPECT_GE(lookups, 4);  // the state, the count before a write, the two updates
    }
}

TEST(BkCacheDbTest, AnIndexOfAnOlderVersionAnswersAsItDid)
{
    const QString attachment = MBDBParser::getFileHashName("MediaDomain", "Library/SMS/Attachments/0a/IMG_2.JPG");
    const QString smsDb = MBDBParser::getFileHashName("HomeDomain", "Library/SMS/sms.db");
    const QString otherCase = MBDBParser::getFileHashName("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");
    const QString missing = MBDBParser::getFileHashName("HomeDomain", "Library/SMS/none");
    QString mixed = smsDb;
    for (int i = 0; i < mixed.size(); i += 2)
        mixed[i] = mixed[i].toUpper();
    const QStringList probes{attachment, smsDb, otherCase, missing, attachment.toUpper(), mixed, otherCase.toLower()};
    for (const OlderIndex& older : kOlderIndexes) {
        SCOPED_TRACE(older.name);
        QTemporaryDir temp;
        const QString path = temp.filePath("manifest.db");
        // A row stored in upper case by another writer is found as "like" found it.
        writeOlderIndex(path, older, {{attachment, 11}, {smsDb, 22}, {otherCase.toUpper(), 33}});
        QList<QPair<bool, int>> before;
        for (const QString& probe : probes)
            before.append(likeLookup(path, probe));
        {
            BkCacheDb cache(path);
            for (int i = 0; i < probes.size(); ++i) {
                SCOPED_TRACE(probes[i].toStdString());
                const BkCacheDb::FileState state = cache.fileState(probes[i]);
                EXPECT_EQ(state.found, before[i].first);
                EXPECT_EQ(state.date, before[i].second);
                EXPECT_EQ(state.size, state.found && older.stateColumns ? state.date * 10 : -1);
            }
            // A write through an id in another case goes to the stored row.
            cache.setFileState(smsDb.toUpper(), 44, 4, "x");
            cache.setFileDate(otherCase, 55);
        }
        EXPECT_EQ(likeLookup(path, smsDb), qMakePair(true, 44));
        EXPECT_EQ(likeLookup(path, otherCase), qMakePair(true, 55));
        Sqlite3DB db;
        db.openThrow(path, Sqlite3DB::ReadOnly);
        EXPECT_EQ(db.scalarKeptThrow("select count(*) from manifest"), 3);
    }
}
