#include "core/files/LogSaver.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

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

TEST(LogSaver, WritesOneLinePerMessageInTheFourForms)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("qlogs");
    QDir().mkpath(folder + "/sub");  // folders take no part
    for (int day = 1; day <= 12; ++day)
        QFile(QString("%1/log-202601%2.txt").arg(folder).arg(day, 2, 10, QChar('0'))).open(QIODevice::WriteOnly);
    logsaver_install_msghandler(folder, 10);
    const QStringList left = QDir(folder).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(left.size(), 10);
    EXPECT_EQ(left.first(), "log-20260103.txt");
    EXPECT_TRUE(QDir(folder + "/sub").exists());

    qDebug("hello %s", "debug");
    qWarning("careful");
    qCritical("%s", QString::fromUtf8("bad ünïcode").toUtf8().constData());
    qDebug("two\nlines");
    EXPECT_EQ(todaysLines(folder).replaceInStrings(QRegularExpression(" \\d\\d:\\d\\d:\\d\\d\\)"), ")"),
              (QStringList{"(D) hello debug", "(W) careful", QString::fromUtf8("(C) bad ünïcode"), "(D) two", "lines"}));
    // The folder removed while running is made again by the next message.
    QDir(folder).removeRecursively();
    qWarning("again");
    EXPECT_EQ(todaysLines(folder).size(), 1);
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
    EXPECT_EQ(todaysLines(dir.path()).replaceInStrings(QRegularExpression(" \\d\\d:\\d\\d:\\d\\d\\)"), ")"),
              QStringList{"(F) the end"});
}

}  // namespace
