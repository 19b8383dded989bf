// Export, extraction and printing from the main window, with the file dialogs and the
// clock answered by the test.
#include "core/records/MsgData.h"
#include "stores/IOS6MessageDb.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/ui/MainWindowFixture.h"

#include <gtest/gtest.h>

namespace {

class Window : public TestWindow {
public:
    QString path, filter;                    // the dialog's answer
    QStringList asked;                       // caption and start of each dialog
    QString askPath(PathDialog, const QString& caption, const QString& start, const QString&,
                    QString* selectedFilter) override
    {
        asked << caption << start;
        if (selectedFilter)
            *selectedFilter = filter;
        return path;
    }
    QDateTime currentTime() const override { return QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)); }
};

QByteArray bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(MainWindowExportTest, ExportNamesItsFileWithoutReplacingAndExtractionStampsItsFolder)
{
    Home home;
    const QDir db(home.data("local_databases").filePath("Work"));
    home.fill(db, {"anna"}, 2);
    {
        SmsDbFixture f(SmsDbFixture::smsDbPath(db));
        f.addAttachment(1, "~/Library/SMS/Attachments/a/IMG_0001.JPG");
    }
    QDir().mkpath(db.filePath("file-relay/var/mobile/Library/SMS/Attachments/a"));
    QFile picture(db.filePath("file-relay/var/mobile/Library/SMS/Attachments/a/IMG_0001.JPG"));
    ASSERT_TRUE(picture.open(QIODevice::WriteOnly) && picture.write("jpeg"));
    picture.close();
    MsgData data;
    IOS6MessageDb(db, _CountryInfo(), false).messages(data, 0);
    const QList<_MsgMessage*> messages = data.messages();

    MessageBoxRecorder boxes;
    Window w;
    const QDir out(home.dir.filePath("out"));
    out.mkpath(".");
    w.path = out.filePath("list.csv");  // the typed ending chooses the format
    w.filter = "Text Files(*.txt)";
    w.exportMessages(messages);
    EXPECT_EQ(w.asked, QStringList({"IDS_SEL_EXPORT_MESSAGES_PATH", QDir::home().filePath("messages(20240305-070809)")}));
    EXPECT_TRUE(bytes(out.filePath("list.csv")).startsWith("\xEF\xBB\xBF" "Date,Conversation"));

    QFile old(out.filePath("chat.txt"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("old"));
    old.close();
    w.path = out.filePath("chat");
    w.filter = "Text Files(*.txt)";
    w.exportMessages(messages);
    EXPECT_EQ(bytes(out.filePath("chat.txt")), "old");
    EXPECT_TRUE(bytes(out.filePath("chat(1).txt")).contains("anna"));
    EXPECT_TRUE(boxes.boxes.value(1).text.endsWith("Saved as " + out.filePath("chat(1).txt") + "."));

    w.path = out.path();
    w.extractMediaFiles(messages);
    EXPECT_EQ(bytes(out.filePath("attachments(20240305-070809)/IMG_0001.JPG")), "jpeg");
    EXPECT_EQ(w.asked.mid(4), QStringList({"IDS_TITLE_SEL_OUTPUT_FOLDER_EXTRACT_MEDIA_FILES", QDir::homePath()}));
}
