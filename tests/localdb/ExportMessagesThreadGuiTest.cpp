#include "localdb/export/ExportMessagesThread.h"
#include "stores/FileRelayPaths.h"

#include "tests/localdb/ExportRecords.h"
#include "tests/localdb/WorkerRun.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/support/WithoutFileOverride.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct ExportRun {
    int result;
    QList<ShownBox> boxes;
    QString progressText;
};

ExportRun runExport(const QList<_MsgMessage*>& messages, const QString& path, ExportMessagesThread::FormatType format,
                    const LeftOutFiles& sourceLeftOut = {})
{
    MessageBoxRecorder boxes;
    ProgressForm form(QString(), nullptr);
    ExportMessagesThread worker(messages, path, format, form, nullptr);
    worker.leftOut = sourceLeftOut;
    const int result = runUnderForm(form, worker);
    return {result, boxes.boxes, form.findChild<QLabel*>("lbProgress")->text()};
}

// "dir:text" of each message text element of an HTML page (a script element: "script:"),
// as Python's HTML parser, one that no one here wrote, reads the page.
QStringList pythonTexts(const QString& path)
{
    QProcess python;
    python.start("python3", {"-c", R"(import html.parser, sys
class P(html.parser.HTMLParser):
    out, depth = [], 0
    def handle_starttag(self, tag, attrs):
        self.depth += self.depth > 0 or tag == "script" or ("class", "text") in attrs
        if self.depth == 1: self.out.append(dict(attrs).get("dir", tag) + ":")
    def handle_endtag(self, tag): self.depth = max(self.depth - 1, 0)
    def handle_data(self, data):
        if self.depth: self.out[-1] += data
P().feed(open(sys.argv[1], encoding="utf-8").read()); print("\n".join(P.out)))", path});
    python.waitForFinished(30000);
    return QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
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
    EXPECT_EQ(done.boxes[0].text, "Successfully exported 2 Messages.<br/>Saved as " + dir.filePath("out.txt") + ".");
    EXPECT_EQ(done.progressText, "Messages: 2/2");

    const ExportRun refused = runExport(messages, dir.filePath("db"), ExportMessagesThread::LocalDb);
    EXPECT_EQ(refused.result, 0);
    ASSERT_EQ(refused.boxes.size(), 1);
    EXPECT_EQ(refused.boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(refused.boxes[0].text.contains("local database"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList({"out.txt"}));
}

// An image attachment that cannot be read, or whose file is missing, is left out of an
// HTML or PDF export, whose success names the first file by its message and says why,
// counted with what the messages' source left out: a file the source counted is counted
// once, named by its message, with the source's reason. A text export shows no picture
// and leaves none out.
TEST(ExportMessagesThread, TellsOfTheAttachmentsItLeftOut)
{
    QTemporaryDir dir;
    ExportRecords records;
    _MsgChat* chat = records.chat("Chat", "+1");
    const QList<_MsgMessage*> messages = {records.message(chat, 1, "one"), records.message(chat, 2, "two")};
    ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(dir.filePath("photo.png")));
    records.attachment(messages[0], "photo.png", dir.filePath("photo.png"));
    ASSERT_TRUE(QFile::setPermissions(dir.filePath("photo.png"), QFile::WriteOwner));
    records.attachment(messages[1], "gone.jpg", dir.filePath("gone.jpg"));
    int runs = 0;
    const auto told = [&](const QList<_MsgMessage*>& which, ExportMessagesThread::FormatType format,
                          const LeftOutFiles& source = {}) {
        ExportRun run;
        const QString out = dir.filePath(QString("out%1").arg(runs++));
        EXPECT_TRUE(withoutFileOverride([&] { run = runExport(which, out, format, source); }));
        const QString text = run.boxes.value(0).text;
        const int from = text.indexOf(" Messages.") + 10;
        return text.mid(from, text.indexOf("<br/>") - from);
    };
    const QString one = " 1 file could not be read and was left out: ";
    EXPECT_EQ(told({messages[0]}, ExportMessagesThread::Html),
              one + "&quot;photo.png&quot; of the conversation with Chat; Permission denied.");
    EXPECT_TRUE(QDir(dir.filePath("out0/bubble/attachments")).isEmpty());
    // A missing picture alone, of each writer that shows pictures.
    for (const auto format : {ExportMessagesThread::Pdf, ExportMessagesThread::Html})
        EXPECT_EQ(told({messages[1]}, format), one + "&quot;gone.jpg&quot; of the conversation with Chat; it is missing.")
            << format;

    LeftOutFiles source;
    source.add(dir.filePath("./gone.jpg"), "the backup's file Library/SMS/gone.jpg", "it holds 1 bytes, the backup's index says 2.");
    EXPECT_EQ(told(messages, ExportMessagesThread::Html, source),
              " 2 files could not be read and were left out: &quot;gone.jpg&quot; of the conversation with Chat; it "
              "holds 1 bytes, the backup's index says 2. So was 1 other file.");
    EXPECT_EQ(told(messages, ExportMessagesThread::Text, source),
              one + "&quot;gone.jpg&quot; of the conversation with Chat; it holds 1 bytes, the backup's index says 2.");
    EXPECT_EQ(told(messages, ExportMessagesThread::Text), "");
}

// Conversation titles are data: each gives one file with a safe name inside the folder,
// and message text is markup only once escaped.
TEST(ExportMessagesThread, FolderFormatsWriteOneSafeFilePerConversation)
{
    QTemporaryDir dir;
    QImage(8, 8, QImage::Format_RGB32).save(dir.filePath("photo.png"));
    ExportRecords records;
    const QStringList titles = {"../x", "a/b", "..", "", QString(300, QChar(0x00E9)), "Same", "Same"};
    QList<_MsgMessage*> messages;
    for (int i = 0; i < titles.size(); ++i) {
        _MsgChat* chat = records.chat(titles[i], titles[i].isEmpty() ? "" : QString("+%1").arg(i));
        messages << records.message(chat, i, "<script>alert(1)</script>");
    }
    records.attachment(messages[0], "../../evil.png", dir.filePath("photo.png"));
    // Without a transfer name: named after the device's name, not its copy's shorter one.
    const QString longName = QString(150, QChar(0x00E9)) + ".png";
    records.attachment(messages[1], "", _FileRelayPaths(QDir(dir.path())).localPath(longName));
    messages[1]->attachments().first()->filename = longName;
    ASSERT_TRUE(QFile::copy(dir.filePath("photo.png"), messages[1]->attachments().first()->localPath));

    const struct {
        ExportMessagesThread::FormatType format;
        QString suffix, styleSheet;
    } cases[] = {{ExportMessagesThread::Html, ".html", "bubble/style.css"},
                 {ExportMessagesThread::PrintHtml, ".html", "bubble/print.css"},
                 {ExportMessagesThread::Pdf, ".pdf", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const QString path = dir.filePath(QString("out%1").arg(c.format));
        const ExportRun run = runExport(messages, path, c.format);
        ASSERT_EQ(run.result, 1);
        EXPECT_TRUE(run.boxes.value(0).text.endsWith("Saved in the folder " + path + ", one file per conversation."));
        const QDir folder(path);
        const QStringList files = folder.entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(files.size(), titles.size());
        EXPECT_TRUE(files.contains("Unknown" + c.suffix) && files.contains("Unknown(1)" + c.suffix));
        EXPECT_TRUE(files.contains("Same" + c.suffix) && files.contains("Same(1)" + c.suffix));
        EXPECT_TRUE(files.contains("x" + c.suffix) && files.contains("ab" + c.suffix));
        for (const QString& name : files) {
            EXPECT_TRUE(name.endsWith(c.suffix) && !name.startsWith('.')) << qPrintable(name);
            EXPECT_LE(name.toUtf8().size(), 200) << qPrintable(name);
            QFile file(folder.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            if (c.format == ExportMessagesThread::Pdf) {
                EXPECT_TRUE(bytes.startsWith("%PDF-")) << qPrintable(name);
                continue;
            }
            EXPECT_EQ(pythonTexts(folder.filePath(name)), QStringList{"auto:<script>alert(1)</script>"})
                << qPrintable(name);
            EXPECT_TRUE(bytes.contains(c.styleSheet.toUtf8()));
            EXPECT_TRUE(QFileInfo::exists(folder.filePath(c.styleSheet)));
        }
        if (c.format != ExportMessagesThread::Pdf) {
            EXPECT_EQ(QDir(folder.filePath("bubble/attachments")).entryList(QDir::Files),
                      QStringList({"evil.png", QString(98, QChar(0x00E9)) + ".png"}));
            EXPECT_FALSE(QFileInfo::exists(dir.filePath("evil.png")));
        }
    }
}

}  // namespace
