// A journal beside a file from outside that SQLite would play back unchecked is refused
// in words that name the file; an ordinary one still plays back.
#include "platform/sqlite/Sqlite3DB.h"
#include "tests/support/CraftedJournal.h"
#include "tests/support/FifoWatchdog.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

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

// A journal of an older SQLite says 0 for its page size, which SQLite reads as the
// database's own: the bytes it states are bounded with that size. One that states no
// more than the file and the journal hold plays back; one that states a TiB is refused
// and the file stays as large as it was.
TEST(Sqlite3JournalTest, AJournalWithPageSizeZeroIsBoundedWithTheDatabasesPageSize)
{
    for (const quint32 statedPages : {2u, 1u << 28}) {
        SCOPED_TRACE(statedPages);
        QTemporaryDir dir;
        const QString path = makeDb(dir);
        const qint64 bytes = QFileInfo(path).size();
        const quint32 pages = quint32(bytes / 4096);
        const quint32 stated = statedPages == 2 ? pages + 2 : statedPages;
        ASSERT_TRUE(writeBytes(path + "-journal", journalHeader(stated, 0).leftJustified(512 + 2 * 4096, '\0')));
        const QString error = guardError(path);
        if (statedPages == 2) {
            EXPECT_EQ(error, QString());
        } else {
            EXPECT_TRUE(error.contains("says that it held 1099511627776 bytes")) << error.toStdString();
            EXPECT_EQ(QFileInfo(path).size(), bytes);
        }
    }
}

// A log that is no regular file is refused in words, at once: a named pipe that no one
// writes as either log, and a link to another file as the journal.
TEST(Sqlite3JournalTest, ALogThatIsNoRegularFileIsRefusedWithoutWaiting)
{
    for (const char* suffix : {"-journal", "-wal"}) {
        SCOPED_TRACE(suffix);
        QTemporaryDir dir;
        const QString path = makeDb(dir);
        ASSERT_EQ(::mkfifo(QFile::encodeName(path + suffix).constData(), 0600), 0);
        const FifoWatchdog watchdog(path + suffix);
        EXPECT_EQ(guardError(path), QStringLiteral("The phone's file sms.db cannot be read: a.db%1 beside it is not a "
                                                   "regular file.").arg(suffix));
        EXPECT_FALSE(watchdog.unblocked());
    }
    QTemporaryDir dir;
    const QString path = makeDb(dir), other = dir.filePath("other");
    ASSERT_TRUE(writeBytes(other, journalHeader(1, 4096)));
    ASSERT_TRUE(QFile::link(other, path + "-journal"));
    EXPECT_TRUE(guardError(path).contains("a.db-journal beside it is not a regular file")) << guardError(path).toStdString();
    EXPECT_TRUE(QFile::exists(other));
}

}  // namespace
