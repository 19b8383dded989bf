// A backup that stores a journal of its message file, which the cache copies out beside
// the file: a journal of a killed writer is undone in the cache, and one that names
// another file is refused in words and never reaches that file.
#include "BackupFixture.h"
#include "WorkerRun.h"

#include "core/records/MsgData.h"
#include "stores/IOS6MessageDb.h"
#include "tests/support/CraftedJournal.h"
#include "tests/support/SmsDbFixture.h"

#include <QJsonArray>

#include <csignal>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testjournal;

namespace {

TEST(StoredJournalGuiTest, AStoredJournalIsUndoneInTheCacheOrRefusedWhenItNamesAnotherFile)
{
    QTemporaryDir temp, elsewhere;
    const WorkingFolder working(elsewhere.path());
    const QString sms = temp.filePath("sms.db");
    {
        testfixture::SmsDbFixture db(sms, testfixture::SmsDbLayout::device());
        const long long h = db.addHandle("+15550001");
        db.addMessage(db.addChat("+15550001", {h}), h, "hi", 600000000);
    }
    if (fork() == 0) {  // a change so large that it wrote into the file
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(sms).constData(), &db);
        sqlite3_exec(db, "PRAGMA cache_size=2; BEGIN; update message set text = 'gone'; create table junk (x); insert into junk "
                         "with recursive c(i) as (select 1 union all select i + 1 from c where i < 500) "
                         "select randomblob(3000) from c",
                     nullptr, nullptr, nullptr);
        raise(SIGKILL);
    }
    wait(nullptr);
    const QByteArray hot = fixture::readAll(sms + "-journal");
    ASSERT_GT(hot.size(), 512);
    QJsonArray files;
    for (const char* suffix : {"", "-journal"})
        files.append(QJsonObject{{"domain", "HomeDomain"},
                                 {"path", QStringLiteral("Library/SMS/sms.db") + suffix},
                                 {"file", sms + suffix}});
    const QString folder = temp.filePath("backup");
    QString error;
    ASSERT_EQ(fixture::writeWithTool(folder, temp.filePath("files.json"), files, &error), 0) << error.toStdString();
    BackupManifest backup(folder);
    backup.readManifestInfo();
    backup.parseInfo();
    const QString stored = MBDBParser::getBKFilePath(
        QDir(folder), MBDBParser::getFileHashName("HomeDomain", "Library/SMS/sms.db-journal"), false);
    const QString victim = elsewhere.filePath("victim.txt");
    fixture::writeFile(victim, "mine");
    const quint32 pages = quint32(QFileInfo(sms).size() / 4096);

    struct Case {
        std::string name;
        QByteArray journal;
    };
    std::vector<Case> cases{{"killed writer", hot}};
    for (const Form form : kForms) {
        cases.push_back({std::string(formName(form)) + ", absolute", namingJournal(form, QFile::encodeName(victim), pages)});
        cases.push_back({std::string(formName(form)) + ", relative", namingJournal(form, "victim.txt", pages)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::writeFile(stored, c.journal);
        fixture::nodeAt(backup.root, "Library/SMS/sms.db-journal")->item.size = c.journal.size();  // as the index would say
        QTemporaryDir cacheFolder;
        const QDir cache(cacheFolder.path());
        ASSERT_EQ(runCache(backup, cache), 1);
        const QString copy = IOS6MessageDb::smsDbPathIn(cache);
        ASSERT_TRUE(QFileInfo::exists(copy + "-journal"));
        MsgData data;
        try {
            IOS6MessageDb(cache, _CountryInfo(), false).messages(data, 0);
            ASSERT_EQ(c.journal, hot) << "no error";
            ASSERT_EQ(data.messages().size(), 1);
            EXPECT_EQ(data.messages()[0]->text, "hi");
        } catch (const std::exception& e) {
            EXPECT_NE(c.journal, hot) << e.what();
            EXPECT_EQ(QString::fromUtf8(e.what()), refusal("The database " + copy));
        }
        EXPECT_TRUE(QFile::exists(victim));
    }
}

}  // namespace
