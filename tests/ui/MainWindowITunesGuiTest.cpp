// The iTunes backup roads of the main window: imports from a backup and from the Mac's
// Messages into local databases, and the export of chosen messages into a backup.
#include "tests/itunes/BackupFixture.h"
#include "tests/itunes/workers/WorkerRun.h"
#include "tests/support/Ios5SmsDbFixture.h"
#include "tests/support/TestEnv.h"
#include "tests/ui/ITunesBackupDriver.h"
#include "tests/ui/MainWindowFixture.h"

#include "stores/IOS6MessageDb.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QTranslator>

#include <unistd.h>

namespace {

// A copy of fixture `name` in the default backup folder of the current home.
QString installBackup(const QString& name, const QString& as = {})
{
    return fixture::copyTree(fixture::dir(name), BackupManifest::iTunesBackupDirs().first() + "/" + (as.isEmpty() ? name : as));
}

// Puts `smsDb` into the backup at `path` as its sms.db, through the backup writer.
void putSmsDb(const QString& path, const QString& smsDb, const QString& password = {})
{
    BackupManifest backup(path);
    backup.readManifestInfo();
    if (!password.isEmpty()) {
        ASSERT_TRUE(backup.setPasscodeNoUIThrow(password));
    }
    ASSERT_EQ(runMerge(backup, {MergeItem("HomeDomain", smsDb, "Library/SMS/sms.db", true, true)}), 1);
}

// A device-like sms.db with three messages of one conversation.
QString deviceSmsDb(const QString& path)
{
    SmsDbFixture db(path, SmsDbLayout::device());
    const long long h = db.addHandle("+15550001");
    const long long chat = db.addChat("+15550001", {h});
    for (int i = 1; i <= 3; ++i)
        db.addMessage(chat, h, QString("message %1").arg(i), 1000 + i);
    return path;
}

long long localCount(const QString& name)
{
    return SmsDbFixture(SmsDbFixture::smsDbPath(QDir(g_localDbDir().filePath(name)))).scalar("select count(*) from message");
}

}  // namespace

// Into the plain backup: an iOS 5 file refused, then a failed index write; neither changes
// a byte. Then into both backups for real, read back as a later caching reads them.
TEST(MainWindowITunesTest, ExportMergesChosenMessagesOrLeavesTheBackupAsItWas)
{
    for (const QString name : {"b-plain-db", "d-ios10"}) {
        SCOPED_TRACE(name.toStdString());
        Home home;
        QTemporaryDir temp;
        const QString password = fixture::expected(name).value("password").toString();
        const QString path = installBackup(name);
        const QDir local = home.data("chosen");
        home.fill(local, {"+15550002"}, 3);
        MsgData data;
        IOS6MessageDb(local, _CountryInfo(), true).messages(data, 0);
        const QList<_MsgMessage*> chosen = data.messages();
        for (_MsgMessage* m : chosen)
            m->guid.prepend("local-");  // the fixture numbers guids as the device file does
        QTranslator english;
        ASSERT_TRUE(english.load(":/en.qm"));
        QCoreApplication::installTranslator(&english);
        MessageBoxRecorder boxes;
        ITunesBackupDriver driver;
        driver.password = password;
        TestWindow w;

        if (password.isEmpty()) {
            testfixture::Ios5SmsDbFixture(temp.filePath("ios5.db")).close();
            putSmsDb(path, temp.filePath("ios5.db"));
            QMap<QString, QByteArray> before = fixture::folderState(path);
            w.export2ITunesBK(chosen);
            EXPECT_EQ(boxes.boxes.value(0).text, "Failed to recover. Only iOS 6 or above is supported.");
            EXPECT_EQ(fixture::folderState(path), before);

            // The index write fails after the files were moved into place: all go back.
            // (The cache goes first: it tells files apart by their date, to the second.)
            putSmsDb(path, deviceSmsDb(temp.filePath("sms.db")));
            ASSERT_TRUE(QDir(BackupManifest(path).cacheFolder()).removeRecursively());
            before = fixture::folderState(path);
            detail::failIndexWriteAfterForTest(0);
            w.export2ITunesBK(chosen);
            detail::failIndexWriteAfterForTest(-1);
            EXPECT_EQ(boxes.boxes.value(1).icon, QMessageBox::Critical);
            EXPECT_EQ(fixture::folderState(path), before);
        } else {
            putSmsDb(path, deviceSmsDb(temp.filePath("sms.db")), password);
        }
        w.export2ITunesBK(chosen);
        EXPECT_EQ(boxes.boxes.value(boxes.boxes.size() - 1).text, "Successfully recovered 3 messages to iPhone.");

        BackupManifest backup(path);
        fixture::openUnlocked(backup, name);
        backup.parseInfo();
        ASSERT_EQ(runCache(backup, QDir(temp.filePath("again"))), 1);
        SmsDbFixture again(SmsDbFixture::smsDbPath(QDir(temp.filePath("again"))));
        EXPECT_EQ(again.scalar("select count(*) from message"), 6);
        EXPECT_EQ(again.scalar("select count(*) from message where text like '+15550002 _'"), 3);
    }
}

TEST(MainWindowITunesTest, ImportProposesTheDeviceNameAndReadsEitherLayout)
{
    Home home;
    QTemporaryDir temp;
    const QString plain = installBackup("b-plain-db");
    QFile plist(plain + "/Manifest.plist");
    ASSERT_TRUE(plist.open(QIODevice::WriteOnly | QIODevice::Truncate));
    plist.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Lockdown</key><dict>"
                "<key>DeviceName</key><string>My iPhone</string></dict><key>IsEncrypted</key><false/></dict></plist>");
    plist.close();
    putSmsDb(plain, deviceSmsDb(temp.filePath("sms.db")));
    MessageBoxRecorder boxes;
    ITunesBackupDriver driver;
    TestWindow w;

    w.importFromiTunes(QString());
    EXPECT_EQ(driver.proposedName, "My iPhone_Backup");
    EXPECT_EQ(localCount("My iPhone_Backup"), 3);

    // Another backup, with an iOS 5 file, into a named database.
    ASSERT_TRUE(QDir(plain).removeRecursively());
    const QString older = installBackup("b-plain-db", "older");
    {
        testfixture::Ios5SmsDbFixture ios5(temp.filePath("ios5.db"));
        const long long group = ios5.addGroup(1);
        ios5.addMember(group, "+15550002", "us");
        ios5.addSms(group, "+15550002", "old one", 1300000000, 2);
        ios5.addSms(group, "+15550002", "old two", 1300000100, 3);
    }
    putSmsDb(older, temp.filePath("ios5.db"));
    w.importFromiTunes("Older");
    EXPECT_EQ(driver.proposedName, "Older");
    EXPECT_EQ(localCount("Older"), 2);
    for (const ShownBox& box : boxes.boxes)
        EXPECT_NE(box.icon, QMessageBox::Critical) << box.text.toStdString();
}

TEST(MainWindowITunesTest, CancelledPasswordOrMissingChatDbWritesNothing)
{
    Home home;
    const QString encrypted = installBackup("d-ios10");
    MessageBoxRecorder boxes;
    ITunesBackupDriver driver;  // no password: cancelled
    TestWindow w;

    w.importFromiTunes(QString());
    EXPECT_EQ(driver.passwordAsked, 1);
    EXPECT_FALSE(QFileInfo::exists(BackupManifest(encrypted).cacheFolder()));

    w.importFromMessaging(QString());
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(driver.proposedName.isEmpty());
    EXPECT_TRUE(g_localDbDir().entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(childTexts(w.treeModel->rootLocalDb()).isEmpty());
}

// A backup whose index is noise, and one whose sms.db is cut short: one box each that
// names the file as the backup's and says what to do, without SQL; nothing is imported.
TEST(MainWindowITunesTest, DamagedFilesOfABackupAreNamed)
{
    Home home;
    QTemporaryDir temp;
    MessageBoxRecorder boxes;
    ITunesBackupDriver driver;
    TestWindow w;
    const QString backup = installBackup("b-plain-db");
    QFile noise(backup + "/Manifest.db");
    ASSERT_TRUE(noise.open(QIODevice::ReadWrite));
    const QByteArray index = noise.readAll();
    noise.seek(0);
    noise.write(QByteArray(index.size(), 'x'));
    noise.close();
    w.importFromiTunes(QString());

    noise.open(QIODevice::WriteOnly);
    noise.write(index);
    noise.close();
    const QString smsDb = deviceSmsDb(temp.filePath("sms.db"));
    SmsDbFixture(smsDb).exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 2000)"
                             " INSERT INTO message (guid, handle_id, date, text) SELECT 'more' || i, 1, i, 'text' FROM k");
    QFile cut(smsDb);
    ASSERT_TRUE(cut.resize(cut.size() / 2));
    putSmsDb(backup, smsDb);
    w.importFromiTunes(QString());
    // A whole sms.db with a journal beside it that says it held 8.8 TB: no file grows.
    BackupManifest journaled(backup);
    journaled.readManifestInfo();
    ASSERT_EQ(runMerge(journaled, {MergeItem("HomeDomain", deviceSmsDb(temp.filePath("whole.db")), "Library/SMS/sms.db", true, true),
                                   MergeItem("HomeDomain", testenv::sharedDir() + "/hostile-inputs/journal-inflates-file.db-journal",
                                             "Library/SMS/sms.db-journal", true, true)}), 1);
    w.importFromiTunes(QString());
    EXPECT_LT(QFileInfo(SmsDbFixture::smsDbPath(QDir(journaled.cacheFolder()))).size(), 1 << 20);

    ASSERT_EQ(boxes.boxes.size(), 3);
    const char* named[] = {"The backup's index Manifest.db is damaged", "The message database sms.db of this backup is damaged",
                           "The message database sms.db of this backup is damaged and cannot be read: the journal"};
    for (int i = 0; i < 3; ++i) {
        const QString text = boxes.boxes[i].text;
        EXPECT_TRUE(text.contains(named[i]) && text.contains("Make a new backup") && !text.contains("sql", Qt::CaseInsensitive))
            << text.toStdString();
    }
    EXPECT_TRUE(g_localDbDir().entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

// An attachment whose stored file the cache refuses (a sparse file: 300 MiB over what it
// holds in a plain backup, any hole in an encrypted one; a plain one cut short or grown) is left
// out of the import, whose success names it by its message and says why; nothing of it is
// stored. An untouched backup tells its success alone.
TEST(MainWindowITunesTest, ImportTellsOfTheAttachmentsItLeftOut)
{
    struct Case {
        const char* sample;
        qint64 length;
        const char* why;
    };
    const Case cases[] = {{"plain", 0, ""},
                          {"plain", 1024, "it holds 1024 bytes, the backup's index says 2048."},
                          {"plain", 4096, "it holds 4096 bytes, the backup's index says 2048."},
                          {"plain", qint64(300) << 20, "it is 314572800 bytes long but only "},
                          {"encrypted", 1 << 20, "it has holes (a sparse file)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Home home;
        const QString backup = fixture::copyTree(PARVELLIX_FIXTURES_DIR "/../../platform/iphone/samples/" + QString(c.sample),
                                                 BackupManifest::iTunesBackupDirs().first() + "/sample");
        ASSERT_TRUE(!c.length || ::truncate(QFile::encodeName(backup + "/7e/7e95d1e69776c50fe5bfc19d202d14ff24e743b1"), c.length) == 0);
        MessageBoxRecorder boxes;
        ITunesBackupDriver driver;
        driver.password = QString(c.sample) == "encrypted" ? "sample-password" : "";
        TestWindow w;
        w.importFromiTunes("Sample");
        const QString text = boxes.boxes.value(0).text, success = "Successfully Backup 2 Messages to local Database.";
        const QString told = " 1 file could not be read and was left out: &quot;IMG_0001.jpeg&quot; of the conversation "
                             "with +15551230001; ";
        EXPECT_TRUE(c.length ? text.startsWith(success + told + c.why) : text == success) << text.toStdString();
        const QString copy = "/file-relay/var/mobile/Library/SMS/Attachments/ab/01/IMG_0001.jpeg";
        EXPECT_EQ(QFileInfo::exists(g_localDbDir().filePath("Sample") + copy), !c.length);
        EXPECT_EQ(QFileInfo::exists(BackupManifest(backup).cacheFolder() + copy), !c.length);
    }
}
