// A journal beside a file from outside that SQLite would play back unchecked is refused
// in words that name the file; an ordinary one still plays back.
#include "platform/sqlite/Sqlite3DB.h"
#include "tests/support/CraftedJournal.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace testjournal;

namespace {

// A file of 40 rows over several pages of 4,096 bytes.
QString makeDb(const QTemporaryDir& dir)
{
    const QString path = dir.filePath("a.db");
    Sqlite3DB db;
    db.openThrow(path, Sqlite3DB::ReadWriteCreate);
    db.executeThrow("create table t (x)");
    db.executeThrow("insert into t with recursive c(i) as (select 1 union all select i + 1 from c where i < 40) "
                    "select zeroblob(300) from c");
    return path;
}

// The text the guard throws on opening `path`; empty when it reads.
QString guardError(const QString& path)
{
    Sqlite3DB db;
    db.describeFile({QStringLiteral("The phone's file sms.db"), QString()});
    try {
        db.openThrow(path, Sqlite3DB::ReadWrite);
        db.guardOutsideFile();
        db.scalarKeptThrow(Sqlite3Sql("select count(*) from t"));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// Whatever its header, a journal whose end names another file is refused in words;
// one whose first byte is 0 is never played back, and reads.
TEST(Sqlite3JournalTest, AJournalNamingAnotherFileIsRefusedWhateverItsHeader)
{
    for (const Form form : kForms) {
        SCOPED_TRACE(formName(form));
        QTemporaryDir dir;
        const QString path = makeDb(dir), victim = dir.filePath("victim.txt");
        ASSERT_TRUE(writeBytes(victim, "mine"));
        QByteArray journal = namingJournal(form, QFile::encodeName(victim), quint32(QFileInfo(path).size() / 4096));
        ASSERT_TRUE(writeBytes(path + "-journal", journal));
        EXPECT_EQ(guardError(path), refusal("The phone's file sms.db"));
        journal[0] = '\0';
        ASSERT_TRUE(writeBytes(path + "-journal", journal));
        EXPECT_EQ(guardError(path), QString());
        EXPECT_TRUE(QFile::exists(victim));
    }
}

// A change that shrank the file leaves a journal that states more bytes than the file
// holds, no more than the file and the journal together: it reads. One that states more
// than both is refused.
TEST(Sqlite3JournalTest, AJournalStatingMoreBytesThanTheFileAndItHoldIsRefused)
{
    // A header and two pages' worth of room, no records.
    for (const quint32 more : {2, 3}) {
        SCOPED_TRACE(more);
        QTemporaryDir dir;
        const QString path = makeDb(dir);
        const quint32 pages = quint32(QFileInfo(path).size() / 4096), stated = pages + more;
        ASSERT_TRUE(writeBytes(path + "-journal", journalHeader(stated, 4096).leftJustified(512 + 2 * 4096, '\0')));
        const QString error = guardError(path);
        if (more == 2)
            EXPECT_EQ(error, QString());
        else
            EXPECT_TRUE(error.startsWith("The phone's file sms.db is damaged and cannot be read: the journal of an "
                                         "unfinished change beside it says that it held"))
                << error.toStdString();
    }
}

}  // namespace
