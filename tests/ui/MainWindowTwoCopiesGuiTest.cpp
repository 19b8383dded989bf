// Two copies of the program exporting chosen messages into one iTunes backup, the first
// held between its cache run and its merge while the second exports whole.
#include "tests/itunes/BackupFixture.h"
#include "tests/itunes/workers/WorkerRun.h"
#include "tests/ui/ITunesBackupDriver.h"
#include "tests/ui/MainWindowFixture.h"

#include "stores/IOS6MessageDb.h"

#include <gtest/gtest.h>

namespace {

class ExportWindow : public TestWindow {
public:
    using MainWindow::BackupMerge;
    using MainWindow::cacheITunesBackup;
    using MainWindow::chooseITunesBackup;
    using MainWindow::mergeIntoBackup;
};

// Messages of one conversation named `number` in a local database of `home`.
QList<_MsgMessage*> chosenMessages(const Home& home, const QString& number, int count, MsgData& data)
{
    const QDir local = home.data(number);
    home.fill(local, {number}, count);
    IOS6MessageDb(local, _CountryInfo(), true).messages(data, 0);
    QList<_MsgMessage*> chosen = data.messages();
    for (_MsgMessage* m : chosen)
        m->guid.prepend(number);  // the fixture numbers guids alike in every file
    return chosen;
}

}  // namespace

// The second copy's export stands; the first, built from the backup as it was before,
// is refused in words and writes nothing.
TEST(MainWindowTwoCopiesTest, AnExportBuiltFromAnOlderBackupIsRefused)
{
    Home home;
    QTemporaryDir temp;
    const QString path = fixture::copyTree(fixture::dir("b-plain-db"), BackupManifest::iTunesBackupDirs().first() + "/b");
    {
        SmsDbFixture device(temp.filePath("sms.db"), SmsDbLayout::device());
        const long long h = device.addHandle("+15550001");
        device.addMessage(device.addChat("+15550001", {h}), h, "on the phone", 1000);
    }
    BackupManifest writer(path);
    writer.readManifestInfo();
    ASSERT_EQ(runMerge(writer, {MergeItem("HomeDomain", temp.filePath("sms.db"), "Library/SMS/sms.db", true, true)}), 1);
    MsgData firstData, secondData;
    const QList<_MsgMessage*> first = chosenMessages(home, "+15550002", 3, firstData);
    const QList<_MsgMessage*> second = chosenMessages(home, "+15550003", 5, secondData);

    MessageBoxRecorder boxes;
    ITunesBackupDriver driver;
    ExportWindow w;
    const QSharedPointer<BackupManifest> backup = w.chooseITunesBackup();
    ASSERT_TRUE(backup && w.cacheITunesBackup(*backup));

    const pid_t child = fork();
    if (child == 0) {
        ExportWindow other;
        other.export2ITunesBK(second);
        _exit(boxes.boxes.size() == 1 && boxes.boxes[0].icon == QMessageBox::Information ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(status, 0);
    const QMap<QString, QByteArray> afterSecond = fixture::folderState(path);

    ExportWindow::BackupMerge counts;
    EXPECT_FALSE(w.mergeIntoBackup(*backup, _CountryInfo(), first, counts));
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.boxes[0].text.contains("changed since it was opened")) << boxes.boxes[0].text.toStdString();
    EXPECT_EQ(fixture::folderState(path), afterSecond);

    BackupManifest again(path);
    again.readManifestInfo();
    again.parseInfo();
    ASSERT_EQ(runCache(again, QDir(temp.filePath("again"))), 1);
    SmsDbFixture stored(SmsDbFixture::smsDbPath(QDir(temp.filePath("again"))));
    EXPECT_EQ(stored.scalar("select count(*) from message"), 6);
    EXPECT_EQ(stored.scalar("select count(*) from message where text like '+15550003 _'"), 5);
}
