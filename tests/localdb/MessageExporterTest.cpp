#include "localdb/export/MessageExporter.h"

#include "localdb/export/ExportFileNamer.h"

#include "tests/localdb/ExportRecords.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

// Cancels before message number `cancelAt` (counted from 1); 0 never cancels.
struct TestMonitor : ExportMonitor {
    explicit TestMonitor(int cancelAt = 0) : cancelAt(cancelAt) {}
    void begin(int total) override { this->total = total; }
    bool cancelled() override { return cancelAt > 0 && ++polls >= cancelAt; }
    void progress(int percent, int, int) override { percents.append(percent); }
    int cancelAt, polls = 0, total = -1;
    QList<int> percents;
};

QString readUtf8(const QString& path, bool* bom = nullptr)
{
    QFile file(path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (bom)
        *bom = bytes.startsWith("\xEF\xBB\xBF");
    return QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
}

// The records of a CSV file as Python's csv module reads them (a reader that no one
// here wrote; a bare line feed outside quotes ends its record there).
QList<QStringList> readCsv(const QString& path)
{
    QProcess python;
    python.start("python3", {"-c", "import csv, json, sys; print(json.dumps(list(csv.reader("
                                   "open(sys.argv[1], newline='', encoding='utf-8-sig')))))",
                             path});
    python.waitForFinished(30000);
    QList<QStringList> records;
    for (const QJsonValue& row : QJsonDocument::fromJson(python.readAllStandardOutput()).array())
        records << row.toVariant().toStringList();
    return records;
}

class MessageExporterTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ExportRecords records;
    QList<_MsgMessage*> tenMessages()
    {
        _MsgChat* chat = records.chat("Chat", "+1");
        QList<_MsgMessage*> messages;
        for (int i = 0; i < 10; ++i)
            messages << records.message(chat, i, QString("message %1").arg(i));
        return messages;
    }
};

// Each value stands in every cell that comes from the data: conversation title, address,
// text and attachment name, one conversation per value.
TEST_F(MessageExporterTest, CsvCellsReadBackAsWrittenAndFormulasAreDisarmed)
{
    const struct {
        QString value, cell;
    } cases[] = {  // value, cell ("" for the value itself)
        {"a,b", ""}, {"say \"hi\"", ""}, {"line1\r\nline2\nline3", ""}, {"iPhone\nbreak", ""},
        {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"}, {"=hyperlink(\"x\")", "'=hyperlink(\"x\")"},
        {"+1 call", "'+1 call"}, {"+17542276288", ""}, {"17542276288", ""}, {"-5", "'-5"}, {"@SUM(A1)", "'@SUM(A1)"},
        {"\tcmd", "'\tcmd"}, {QString::fromUtf8("Zoë 😀 日本"), ""},
    };
    const int count = int(std::size(cases));
    QList<_MsgMessage*> messages;
    for (int i = 0; i < count; ++i) {
        messages << records.message(records.chat(cases[i].value, cases[i].value), 1000 + i, cases[i].value, i % 2);
        records.attachment(messages.last(), cases[i].value, "/nonexistent");
    }

    const QString path = dir.filePath("out.csv");
    TestMonitor monitor;
    EXPECT_EQ(exportMessages(messages, path, ExportMessagesThread::Csv, monitor), count);
    bool bom = false;
    readUtf8(path, &bom);
    EXPECT_TRUE(bom);
    const QList<QStringList> rows = readCsv(path);
    ASSERT_EQ(rows.size(), count + 1);
    EXPECT_EQ(rows[0], QStringList({"Date", "Conversation", "Address", "Direction", "Text", "Attachments"}));
    for (int i = 0; i < count; ++i) {
        const QStringList& row = rows[count - i];  // newest conversation first
        ASSERT_EQ(row.size(), 6) << i;
        const QString cell = cases[i].cell.isEmpty() ? cases[i].value : cases[i].cell;
        EXPECT_EQ(QStringList({row[1], row[2], row[4], row[5]}), QVector<QString>(4, cell).toList()) << i;
        EXPECT_EQ(row[3], i % 2 ? "Sent" : "Received");
    }
    EXPECT_EQ(monitor.percents.last(), 100);
}

TEST_F(MessageExporterTest, TextHoldsEveryMessageOnceOldestFirstByConversation)
{
    _MsgChat* alice = records.chat("Alice", "+1111");
    _MsgChat* bob = records.chat("", "+2222", "Bob");
    _MsgMessage* a2 = records.message(alice, 300, "alice two");
    _MsgMessage* b1 = records.message(bob, 150, "bob one", true);
    _MsgMessage* a1 = records.message(alice, 100, "alice one");
    _MsgMessage* b2 = records.message(bob, 400, "bob two");
    _MsgMessage* lone = records.message(nullptr, 50, "no chat");
    b2->recycled = 1;

    const QString path = dir.filePath("out.txt");
    TestMonitor monitor;
    EXPECT_EQ(exportMessages({a2, b1, a1, b2, a2, lone, b1}, path, ExportMessagesThread::Text, monitor), 5);
    EXPECT_EQ(monitor.total, 5);
    const QString text = readUtf8(path);
    for (const char* body : {"alice one", "alice two", "bob one", "bob two", "no chat"})
        EXPECT_EQ(text.count(body), 1) << body;
    // Newest conversation first; each conversation's messages oldest first, under its title.
    int at = -1;
    for (const char* part : {"Conversation: Bob (+2222)", "bob one", "[Recovered] bob two", "Conversation: Alice",
                             "alice one", "alice two", "Conversation: Unknown", "no chat"}) {
        EXPECT_GT(text.indexOf(part, at + 1), at) << part;
        at = text.indexOf(part, at + 1);
    }
    EXPECT_TRUE(text.contains(" Me: bob one\n"));
}

TEST_F(MessageExporterTest, EmptyListGivesAnEmptyExportAndAFailureLeavesNothing)
{
    TestMonitor monitor;
    EXPECT_EQ(exportMessages({}, dir.filePath("empty.csv"), ExportMessagesThread::Csv, monitor), 0);
    EXPECT_EQ(readUtf8(dir.filePath("empty.csv")), "Date,Conversation,Address,Direction,Text,Attachments\r\n");
    EXPECT_THROW(exportMessages({}, dir.filePath("missing/out.txt"), ExportMessagesThread::Text, monitor),
                 std::runtime_error);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList({"empty.csv"}));
}

TEST_F(MessageExporterTest, CancelHalfWayLeavesTheOldFileAndNoTemporaryFile)
{
    const QList<_MsgMessage*> messages = tenMessages();
    for (auto format : {ExportMessagesThread::Text, ExportMessagesThread::Csv}) {
        const QString path = dir.filePath("old.txt");
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write("previous export");
        old.close();
        TestMonitor monitor(5);
        EXPECT_THROW(exportMessages(messages, path, format, monitor), int);
        EXPECT_EQ(readUtf8(path), "previous export");
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList({"old.txt"}));
    }
}

TEST_F(MessageExporterTest, FolderExportNeverReusesAFolderAndACancelRemovesItsOwn)
{
    const QList<_MsgMessage*> messages = tenMessages();
    const QString path = dir.filePath("out-html");
    TestMonitor monitor;
    ASSERT_EQ(exportMessages(messages.mid(0, 5), path, ExportMessagesThread::Html, monitor), 5);
    const QString first = readUtf8(dir.filePath("out-html/Chat.html"));
    EXPECT_EQ(exportMessages(messages, path, ExportMessagesThread::Html, monitor), 10);
    EXPECT_TRUE(readUtf8(dir.filePath("out-html(1)/Chat.html")).contains("message 9"));
    TestMonitor cancel(5);
    EXPECT_THROW(exportMessages(messages, path, ExportMessagesThread::PrintHtml, cancel), int);
    EXPECT_EQ(readUtf8(dir.filePath("out-html/Chat.html")), first);
    EXPECT_FALSE(first.contains("message 9"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList({"out-html", "out-html(1)"}));
}

// Names from data lose what would hide their real ending; letters of any script stay.
TEST(ExportFileNamerTest, NamesLoseControlsAndDirectionMarks)
{
    const char* const cases[][2] = {{"etc\u202Egnp.exe", "etcgnp.exe"}, {"a\u200Eb\u200Fc\u061C", "abc"},
                                    {"\u2066x\u2069 \u202A\u202B\u202C\u202D", "x"}, {"t\ta\x01\x7f/..", "ta.."},
                                    {"\u202E", "Unknown"}, {"\u05D0 Zo\u00EB \U0001F468\u200D\U0001F469", nullptr}};
    for (const auto& c : cases)
        EXPECT_EQ(ExportFileNamer().name(c[0], ".html"), QString(c[1] ? c[1] : c[0]) + ".html") << c[0];
}

}  // namespace
