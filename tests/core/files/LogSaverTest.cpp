#include "core/files/LogSaver.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <vector>

namespace {

QStringList todaysLines(const QString& folder)
{
    QFile f(QDir(folder).filePath("log-" + QDate::currentDate().toString("yyyyMMdd") + ".txt"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    lines.removeLast();  // after the last line end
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
    const QStringList lines = todaysLines(folder);
    const QRegularExpression time(" \\d\\d:\\d\\d:\\d\\d\\)");
    EXPECT_EQ(QStringList(lines).replaceInStrings(time, ")"),
              (QStringList{"(D) hello debug", "(W) careful", QString::fromUtf8("(C) bad ünïcode"), "(D) two", "lines"}));
    // The folder removed while running is made again by the next message.
    QDir(folder).removeRecursively();
    qWarning("again");
    EXPECT_EQ(todaysLines(folder).size(), 1);
}

TEST(LogSaver, LinesFromManyThreadsStayWhole)
{
    QTemporaryDir dir;
    logsaver_install_msghandler(dir.path(), 10);
    const int threads = 8, perThread = 200;
    const QByteArray payload(300, 'x');
    std::vector<QThread*> workers;
    for (int t = 0; t < threads; ++t) {
        workers.push_back(QThread::create([t, payload] {
            for (int i = 0; i < perThread; ++i)
                qWarning("%d:%d:%s", t, i, payload.constData());
        }));
        workers.back()->start();
    }
    for (QThread* w : workers) {
        w->wait();
        delete w;
    }
    const QStringList lines = todaysLines(dir.path());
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
    const QStringList lines = todaysLines(dir.path());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(QRegularExpression("^\\(F \\d\\d:\\d\\d:\\d\\d\\) the end$").match(lines[0]).hasMatch()) << lines[0].toStdString();
}

}  // namespace
