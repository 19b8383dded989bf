#include "localdb/export/ExportMessagesThread.h"

#include "core/widgets/ProgressForm.h"
#include "tests/localdb/ExportRecords.h"
#include "tests/support/MessageBoxRecorder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>

namespace {

struct ExportRun {
    int result;
    QList<ShownBox> boxes;
    QString progressText;
};

ExportRun runExport(const QList<_MsgMessage*>& messages, const QString& path, ExportMessagesThread::FormatType format)
{
    MessageBoxRecorder boxes;
    ProgressForm form(QString(), nullptr);
    ExportMessagesThread worker(messages, path, format, form, nullptr);
    worker.start(QThread::InheritPriority);
    const int result = form.exec();
    form.waitForThread(worker, true);
    return {result, boxes.boxes, form.findChild<QLabel*>("lbProgress")->text()};
}

TEST(ExportMessagesThread, ReportsThroughItsFormAndEndsWithSuccessOrTheError)
{
    QTemporaryDir dir;
    ExportRecords records;
    _MsgChat* chat = records.chat("Chat", "+1");
    const QList<_MsgMessage*> messages = {records.message(chat, 1, "one"), records.message(chat, 2, "two")};

    const ExportRun done = runExport(messages, dir.filePath("out.txt"), ExportMessagesThread::Text);
    EXPECT_EQ(done.result, 1);
    ASSERT_EQ(done.boxes.size(), 1);
    EXPECT_EQ(done.boxes[0].text, "Successfully exported 2 Messages.");
    EXPECT_EQ(done.progressText, "Messages: 2/2");

    const ExportRun refused = runExport(messages, dir.filePath("db"), ExportMessagesThread::LocalDb);
    EXPECT_EQ(refused.result, 0);
    ASSERT_EQ(refused.boxes.size(), 1);
    EXPECT_EQ(refused.boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(refused.boxes[0].text.contains("local database"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList({"out.txt"}));
}

}  // namespace
