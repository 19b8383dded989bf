// Reading a source leaves it and every file beside it as it was, and the files that broke
// the readers (../shared/hostile-inputs) end in a clean error or a bounded result.
#include "core/country/CountryLibDb.h"
#include "core/records/MsgData.h"
#include "stores/AbsIOSMessageDb.h"
#include "stores/IOS5MessageDb.h"
#include "stores/IOS6MessageDb.h"
#include "stores/IOSContactsMemDb.h"
#include "stores/MacMessagingDb.h"

#include "tests/support/ChatDbFixture.h"
#include "tests/support/CraftedJournal.h"
#include "tests/support/Ios5SmsDbFixture.h"
#include "tests/support/SmsDbFixture.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testfixture;

namespace {

_CountryInfo us() { return CountryLibDb(QString()).infoByCode(QStringLiteral("US"), nullptr); }

// Every file of a folder with its size, time and digest.
QStringList folderState(const QString& folder)
{
    QStringList state;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        state << QStringLiteral("%1 %2 %3 %4")
                     .arg(info.fileName())
                     .arg(info.size())
                     .arg(info.lastModified().toMSecsSinceEpoch())
                     .arg(QString::fromLatin1(SmsDbFixture::fileHash(info.filePath()).toHex()));
    return state;
}

enum class Reader { CheckDbType, Ios5, Ios6, Mac, Contacts };

// Reads everything the reader offers from the source under `dir`.
void readAll(Reader reader, const QDir& dir, MsgData& data)
{
    switch (reader) {
    case Reader::CheckDbType:
        AbsIOSMessageDb::checkDbType(SmsDbFixture::smsDbPath(dir));
        break;
    case Reader::Ios5:
        IOS5MessageDb(dir, us()).messages(data, 0);
        break;
    case Reader::Ios6:
        IOS6MessageDb(dir, us(), false).messages(data, 0);
        break;
    case Reader::Mac:
        MacMessagingDb(dir).messages(data, 0);
        break;
    case Reader::Contacts: {
        IOSContactsMemDb contacts(dir, us());
        contacts.openCheck();
        break;
    }
    }
}

QString sourcePath(Reader reader, const QDir& dir)
{
    if (reader == Reader::Mac)
        return ChatDbFixture::chatDbPath(dir);
    if (reader == Reader::Contacts)
        return dir.absoluteFilePath(IOSContactsMemDb::addressBookFile);
    return SmsDbFixture::smsDbPath(dir);
}

// Valid sources of one message, "hi", over which a script may be applied.
void ios5Source(const QString& path)
{
    Ios5SmsDbFixture f(path);
    f.addSms(f.addGroup(1), "+19198027080", "hi", 1357000000, 2);
}
template <typename Fixture, typename Layout>
void source(const QString& path, const Layout& layout)
{
    Fixture f(path, layout);
    const long long handle = f.addHandle("+19198027080");
    f.addMessage(f.addChat("+19198027080", {handle}), handle, "hi", 600000000);
}
void ios6Source(const QString& path) { source<SmsDbFixture>(path, SmsDbLayout::device()); }
void macSource(const QString& path) { source<ChatDbFixture>(path, ChatDbFixture::Layout()); }
void contactsSource(const QString& path)
{
    SmsDbFixture::runScript(path, "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT, Middle TEXT);"
                                  "CREATE TABLE ABMultiValue (record_id INTEGER, property INTEGER, value TEXT);"
                                  "INSERT INTO ABPerson VALUES (1, 'Ann', NULL, NULL);");
}

// Each reader with a valid source of its own.
const struct {
    Reader reader;
    void (*build)(const QString&);
} kSources[] = {{Reader::CheckDbType, ios6Source}, {Reader::Ios5, ios5Source}, {Reader::Ios6, ios6Source},
                {Reader::Mac, macSource}, {Reader::Contacts, contactsSource}};

// With or without a later write still in its log (a copy of a running program's files):
// a read-write connection would make a -wal and -shm beside it, or fold the log into it.
TEST(UntouchedSourceTest, WalModeSourceKeepsItsFolderAsItWas)
{
    const std::function<void(const QString&)> builders[] = {
        [](const QString& path) { SmsDbFixture(path, SmsDbLayout::device()).exec("PRAGMA journal_mode=WAL"); },
        [](const QString& path) {
            ios5Source(path);
            SmsDbFixture::runScript(path, "PRAGMA journal_mode=WAL");
        },
        [](const QString& path) { ChatDbFixture(path, {true, true, true}).addHandle("a@b.example"); },
        [](const QString& path) {
            SmsDbFixture f(path, SmsDbLayout::local());
            f.exec("CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT, Middle TEXT);"
                   "CREATE TABLE ABMultiValue (record_id INTEGER, property INTEGER, value TEXT);"
                   "PRAGMA journal_mode=WAL");
        },
    };
    const Reader readers[] = {Reader::CheckDbType, Reader::Ios5, Reader::Mac, Reader::Contacts};
    for (int i = 0; i < 8; ++i) {
        const bool withLog = i >= 4;
        QTemporaryDir tmp;
        const QDir dir(tmp.path());
        const QString path = sourcePath(readers[i % 4], dir), staging = tmp.filePath("staging.db");
        builders[i % 4](staging);
        Sqlite3DB writer;
        if (withLog) {
            writer.openThrow(staging, Sqlite3DB::ReadWrite);
            writer.executeThrow("PRAGMA wal_autocheckpoint=0");
            writer.executeThrow("CREATE TABLE later (x)");
        }
        QDir().mkpath(QFileInfo(path).path());
        for (const char* suffix : {"", "-wal"})
            QFile::copy(staging + suffix, path + suffix);
        writer.close();
        ASSERT_EQ(QFileInfo::exists(path + "-wal"), withLog) << i;
        const QStringList before = folderState(QFileInfo(path).path());
        MsgData data;
        readAll(readers[i % 4], dir, data);
        EXPECT_EQ(folderState(QFileInfo(path).path()), before) << i;
    }
}

// A file of noise, with a log beside it or without: named as damaged, without SQL.
TEST(UntouchedSourceTest, NoiseIsNamedAsADamagedFile)
{
    for (const char* log : {"", "-wal"}) {
        SCOPED_TRACE(log);
        QTemporaryDir tmp;
        const QString path = sourcePath(Reader::Mac, QDir(tmp.path()));
        QDir().mkpath(QFileInfo(path).path());
        for (const QString& file : {path, path + log}) {
            QFile noise(file);
            ASSERT_TRUE(noise.open(QIODevice::WriteOnly));
            noise.write(QByteArray(8192, 'x'));
        }
        MsgData data;
        try {
            readAll(Reader::Mac, QDir(tmp.path()), data);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_TRUE(QString(e.what()) == QStringLiteral("The database %1 is damaged and cannot be read.").arg(path))
                << e.what();
        }
    }
}

struct Hostile {
    const char* file;
    Reader reader;
    const char* error;  // a text of the error; null: the reading ends with a result
    std::function<void(const MsgData&)> check;
    void (*base)(const QString&) = nullptr;  // the valid source the script is applied over
};

TEST(UntouchedSourceTest, HostileFilesEndCleanlyAndLeaveTheSourceAsItWas)
{
    const QDir inputs(testenv::sharedDir() + "/hostile-inputs");
    const auto oneHi = [](const MsgData& d) {
        ASSERT_EQ(d.messages().size(), 1);
        EXPECT_EQ(d.messages()[0]->text, "hi");
    };
    const Hostile cases[] = {
        {"ios5-endless-view-msg_group.sql", Reader::Ios5, "\"msg_group\" is a view", nullptr},
        {"ios6-endless-view-attachment.sql", Reader::Ios6, "\"attachment\" is a view", nullptr},
        {"mac-endless-view-chat.sql", Reader::Mac, "\"chat\" is a view", nullptr},
        {"ios6-sync-trigger-endless.sql", Reader::Ios6, "a trigger of the file's own may never end", nullptr},
        {"ios6-sync-trigger-fills-disk.sql", Reader::Ios6, "full", nullptr},
        {"ios5-participants-quadratic.sql", Reader::Ios5, nullptr,
         [](const MsgData& d) { EXPECT_EQ(d.p()->handles.size(), 60000); }},
        {"ios5-clone-ids-quadratic.sql", Reader::Ios5, nullptr,
         [](const MsgData& d) { EXPECT_EQ(d.p()->messages.size(), 1 + 20200 + 19999); }},
        {"mac-wal-leaves-files.sql", Reader::Mac, nullptr,
         [](const MsgData& d) { EXPECT_EQ(d.p()->chats.size(), 1); }},
        {"short-db-deletes-wal.db", Reader::CheckDbType, nullptr, nullptr},
        {"short-db-deletes-wal.db", Reader::Mac, "", nullptr},
        {"schema-150-entries.sql", Reader::Ios5, nullptr, oneHi, ios5Source},
        {"schema-150-entries.sql", Reader::Ios6, nullptr, oneHi, ios6Source},
        {"schema-150-entries.sql", Reader::Mac, nullptr, oneHi, macSource},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ", reader " + std::to_string(int(c.reader)));
        QTemporaryDir tmp;
        const QDir dir(tmp.path());
        const QString path = sourcePath(c.reader, dir);
        QDir().mkpath(QFileInfo(path).path());
        const QString input = inputs.filePath(c.file);
        if (c.base)
            c.base(path);
        if (input.endsWith(".sql")) {
            QFile script(input);
            ASSERT_TRUE(script.open(QIODevice::ReadOnly));
            Sqlite3DB db;
            db.openThrow(path, Sqlite3DB::ReadWriteCreate);
            QString error;
            ASSERT_EQ(db.exec(QString::fromUtf8(script.readAll()), error), 0) << error.toStdString();
        } else {
            for (const char* suffix : {"", "-wal"})
                ASSERT_TRUE(QFile::copy(input + suffix, path + suffix));
        }
        const QStringList before = folderState(QFileInfo(path).path());
        MsgData data;
        try {
            readAll(c.reader, dir, data);
            EXPECT_FALSE(c.error) << "no error";
            if (c.check)
                c.check(data);
        } catch (const std::exception& e) {
            EXPECT_TRUE(c.error && QString::fromUtf8(e.what()).contains(QLatin1String(c.error))) << e.what();
        }
        if (c.reader == Reader::Ios6)  // a device copy is written: it may not grow
            EXPECT_LT(QFileInfo(path).size(), 1 << 20);
        else
            EXPECT_EQ(folderState(QFileInfo(path).path()), before);
    }
}

// A journal beside a source that names another file, by its full path or by a name
// taken from the working folder, in each form (only a byte, no page size, a whole
// header): every reader refuses the source in words that name it, and the file named
// and the source's folder stay as they were.
TEST(UntouchedSourceTest, AJournalNamingAnotherFileIsRefusedAndTheFileStays)
{
    for (const auto& source : kSources) {
        for (const testjournal::Form form : testjournal::kForms) {
            for (const bool relative : {false, true}) {
                SCOPED_TRACE(std::string(testjournal::formName(form)) + (relative ? ", relative" : ", absolute")
                             + ", reader " + std::to_string(int(source.reader)));
                QTemporaryDir tmp, elsewhere;
                const testjournal::WorkingFolder working(elsewhere.path());
                const QString path = sourcePath(source.reader, QDir(tmp.path()));
                QDir().mkpath(QFileInfo(path).path());
                source.build(path);
                const QString victim = elsewhere.filePath("victim.txt");
                ASSERT_TRUE(testjournal::writeBytes(victim, "mine"));
                const QByteArray named = relative ? QByteArray("victim.txt") : QFile::encodeName(victim);
                ASSERT_TRUE(testjournal::writeBytes(
                    path + "-journal", testjournal::namingJournal(form, named, quint32(QFileInfo(path).size() / 4096))));
                const QStringList before = folderState(QFileInfo(path).path());
                MsgData data;
                try {
                    readAll(source.reader, QDir(tmp.path()), data);
                    ADD_FAILURE() << "no error";
                } catch (const std::exception& e) {
                    EXPECT_EQ(QString::fromUtf8(e.what()), testjournal::refusal("The database " + path));
                }
                EXPECT_TRUE(QFile::exists(victim));
                EXPECT_EQ(folderState(QFileInfo(path).path()), before);
            }
        }
    }
}

// A writer killed in a change so large that it wrote into the file leaves a hot journal:
// every reader reads the source as last committed. The untouched readers leave the
// source and its journal as they were; the store of a cache's copy undoes the change in
// that copy.
TEST(UntouchedSourceTest, AHotJournalOfAKilledWriterIsStillUndone)
{
    for (const auto& source : kSources) {
        SCOPED_TRACE(int(source.reader));
        QTemporaryDir tmp;
        const QString path = sourcePath(source.reader, QDir(tmp.path()));
        QDir().mkpath(QFileInfo(path).path());
        source.build(path);
        if (fork() == 0) {
            sqlite3* db = nullptr;
            sqlite3_open(QFile::encodeName(path).constData(), &db);
            sqlite3_exec(db, "PRAGMA cache_size=2; BEGIN; create table junk (x); insert into junk with recursive "
                             "c(i) as (select 1 union all select i + 1 from c where i < 500) select randomblob(3000) from c",
                         nullptr, nullptr, nullptr);
            raise(SIGKILL);
        }
        wait(nullptr);
        ASSERT_GT(QFileInfo(path + "-journal").size(), 512);
        const QByteArray bytes = SmsDbFixture::fileHash(path), journal = SmsDbFixture::fileHash(path + "-journal");
        MsgData data;
        readAll(source.reader, QDir(tmp.path()), data);
        if (source.reader == Reader::Ios5 || source.reader == Reader::Ios6 || source.reader == Reader::Mac) {
            ASSERT_EQ(data.messages().size(), 1);
            EXPECT_EQ(data.messages()[0]->text, "hi");
        }
        if (source.reader == Reader::Ios6) {
            EXPECT_FALSE(QFile::exists(path + "-journal"));
        } else {
            EXPECT_EQ(SmsDbFixture::fileHash(path), bytes);
            EXPECT_EQ(SmsDbFixture::fileHash(path + "-journal"), journal);
        }
    }
}

}  // namespace
