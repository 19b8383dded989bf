#include "core/LogSaver.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <vector>

namespace {

QString todayFile(const QString& folder)
{
    return QDir(folder).filePath("log-" + QDate::currentDate().toString("yyyyMMdd") + ".txt");
}

QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

TEST(LogSaver, PrunesToTheLastFilesInNameOrder)
{
    QTemporaryDir dir;
    for (int day = 1; day <= 12; ++day)
        touch(dir.filePath(QString("log-202601%1.txt").arg(day, 2, 10, QChar('0'))));
    QDir().mkpath(dir.filePath("sub"));  // folders take no part
    logsaver_install_msghandler(dir.path(), 10);
    const QStringList left = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(left.size(), 10);
    EXPECT_EQ(left.first(), "log-20260103.txt");
    EXPECT_TRUE(QDir(dir.filePath("sub")).exists());

    QTemporaryDir few;
    for (int i = 0; i < 10; ++i)
        touch(few.filePath(QString("x%1").arg(i)));
    logsaver_install_msghandler(few.path(), 10);
    EXPECT_EQ(QDir(few.path()).entryList(QDir::Files).size(), 10);
}

TEST(LogSaver, WritesOneLinePerMessageInTheFourForms)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("qlogs");
    logsaver_install_msghandler(folder, 10);
    qDebug("hello %s", "debug");
    qWarning("careful");
    qCritical("%s", QString::fromUtf8("bad ünïcode").toUtf8().constData());
    qDebug("two\nlines");

    const QStringList lines = readLines(todayFile(folder));
    ASSERT_EQ(lines.size(), 5);
    const QRegularExpression form("^\\(([DWC]) \\d\\d:\\d\\d:\\d\\d\\) (.*)$");
    auto match = form.match(lines[0]);
    ASSERT_TRUE(match.hasMatch());
    EXPECT_EQ(match.captured(1), "D");
    EXPECT_EQ(match.captured(2), "hello debug");
    EXPECT_EQ(form.match(lines[1]).captured(1), "W");
    EXPECT_EQ(form.match(lines[2]).captured(2), QString::fromUtf8("bad ünïcode"));
    EXPECT_EQ(form.match(lines[3]).captured(2), "two");
    EXPECT_EQ(lines[4], "lines");

    // The folder removed while running is made again by the next message.
    QDir(folder).removeRecursively();
    qWarning("again");
    EXPECT_EQ(readLines(todayFile(folder)).size(), 1);
}

TEST(LogSaver, LinesFromManyThreadsStayWhole)
{
    QTemporaryDir dir;
    logsaver_install_msghandler(dir.path(), 10);
    const int threads = 8, perThread = 200;
    const QString payload = QString(300, QChar('x'));
    std::vector<QThread*> workers;
    for (int t = 0; t < threads; ++t) {
        workers.push_back(QThread::create([t, payload] {
            for (int i = 0; i < perThread; ++i)
                qWarning("%d:%d:%s", t, i, payload.toLatin1().constData());
        }));
    }
    for (QThread* w : workers)
        w->start();
    for (QThread* w : workers) {
        w->wait();
        delete w;
    }
    const QStringList lines = readLines(todayFile(dir.path()));
    ASSERT_EQ(lines.size(), threads * perThread);
    const QRegularExpression whole("^\\(W \\d\\d:\\d\\d:\\d\\d\\) \\d+:\\d+:x{300}$");
    for (const QString& line : lines)
        ASSERT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
}

TEST(LogSaverDeathTest, FatalLineIsOnDiskBeforeTheAbort)
{
    // The default ("fast") style forks, so the child writes into this test's folder.
    QTemporaryDir dir;
    EXPECT_DEATH(
        {
            logsaver_install_msghandler(dir.path(), 10);
            qFatal("the end");
        },
        "");
    const QStringList lines = readLines(todayFile(dir.path()));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("(F "));
    EXPECT_TRUE(lines[0].endsWith(") the end"));
}

}  // namespace
