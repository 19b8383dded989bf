#include "core/files/RunFile.h"

#include "tests/support/HoldingChild.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <functional>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The run file's `lines` with line `index` (0: the process, 1: its program, 4: the boot)
// set to `value`.
QByteArray withLine(const QByteArray& lines, int index, const QByteArray& value)
{
    QList<QByteArray> parts = lines.split('\n');
    parts[index] = value;
    return parts.join('\n');
}

// Whether a start now finds the run that `lines` name running, the file kept as it is;
// else it was taken over, and went with the start.
bool runningBy(const QDir& folder, const QByteArray& lines)
{
    const QString name = folder.filePath(QLatin1String(g_runFileName));
    write(name, lines);
    const RunFile::State state = RunFile(folder).state();
    const bool kept = contentOf(name) == lines;
    QFile::remove(name);
    EXPECT_EQ(kept, state == RunFile::State::Running);
    return state == RunFile::State::Running;
}

}  // namespace

// A live run keeps the folder, also one of an earlier version (a Qt lock file); once it is
// killed, or when the file names no run at all, a start takes the file over, and its file
// goes when it ends.
TEST(RunFileTest, ALiveRunKeepsTheFolderAndAnEndedOneIsTakenOver)
{
    QTemporaryDir temp;
    const QDir folder(temp.path());
    const QString name = folder.filePath(QLatin1String(g_runFileName));
    for (const bool earlierVersion : {false, true}) {
        const pid_t child = g_holdingChild([&] {
            if (earlierVersion)
                return (new QLockFile(name))->tryLock(0);
            return (new RunFile(folder))->state() == RunFile::State::Taken;
        });
        ASSERT_GT(child, 0);
        const QByteArray held = contentOf(name);
        EXPECT_EQ(RunFile(folder).state(), RunFile::State::Running);
        EXPECT_EQ(contentOf(name), held);
        g_killChild(child);
        {
            const RunFile taken(folder);
            EXPECT_EQ(taken.state(), RunFile::State::Taken);
            EXPECT_TRUE(contentOf(name).startsWith(QByteArray::number(::getpid()) + '\n'));
        }
        EXPECT_FALSE(QFile::exists(name));
    }
    write(name, QByteArray());  // a run killed while making it
    EXPECT_EQ(RunFile(folder).state(), RunFile::State::Taken);
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// Another computer's file stays as it is, named; anything but a regular file under the
// name is told and neither opened nor followed.
TEST(RunFileTest, AnotherComputersFileAndWhatIsNoFileStay)
{
    QTemporaryDir temp;
    const QDir folder(temp.path());
    const QString name = folder.filePath(QLatin1String(g_runFileName));
    const QByteArray other("4242\nparvellix\nelsewhere.example\n0123456789abcdef\nfedcba9876543210\n");
    write(name, other);
    {
        const RunFile refused(folder);
        EXPECT_EQ(refused.state(), RunFile::State::OtherComputer);
        EXPECT_EQ(refused.computer(), QStringLiteral("elsewhere.example"));
    }
    EXPECT_EQ(contentOf(name), other);
    ASSERT_TRUE(QFile::remove(name));

    const QString target = folder.filePath(QStringLiteral("target"));
    write(target, "1\n");  // names no run: taken over if it were followed
    ASSERT_TRUE(QFile::link(target, name));
    EXPECT_TRUE(S_ISLNK(RunFile(folder).strangeEntry()));
    EXPECT_EQ(contentOf(target), QByteArray("1\n"));
    ASSERT_TRUE(QFile::remove(name));
    ASSERT_EQ(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);  // an open would wait
    const RunFile pipe(folder);
    EXPECT_EQ(pipe.state(), RunFile::State::Strange);
    EXPECT_TRUE(S_ISFIFO(pipe.strangeEntry()));
}

// The file of a live run of this program, but written before this computer last started,
// or naming another program than the one its process runs now: the process number is
// another's since, and the file is taken over.
TEST(RunFileTest, ARunOfAnEarlierBootOrOfAnotherProgramIsTakenOver)
{
    QTemporaryDir temp;
    const QDir held(temp.filePath(QStringLiteral("held"))), folder(temp.filePath(QStringLiteral("folder")));
    ASSERT_TRUE(held.mkpath(QStringLiteral(".")) && folder.mkpath(QStringLiteral(".")));
    const KilledChild run{g_holdingChild([&] { return (new RunFile(held))->state() == RunFile::State::Taken; })};
    ASSERT_GT(run.pid, 0);
    const QByteArray lines = contentOf(held.filePath(QLatin1String(g_runFileName)));
    EXPECT_TRUE(runningBy(folder, lines));
    EXPECT_FALSE(runningBy(folder, withLine(lines, 4, "00000000-0000-0000-0000-000000000000")));
    EXPECT_FALSE(runningBy(folder, withLine(lines, 1, "parvellix")));
}

// A program updated on disk while it runs (the new one renamed over it): its run still
// holds the folder until it ends.
TEST(RunFileTest, ARunWhoseProgramWasReplacedOnDiskKeepsTheFolder)
{
    QTemporaryDir temp;
    const QDir folder(temp.filePath(QStringLiteral("data")));
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    QByteArray here;  // this computer's lines
    {
        const RunFile own(folder);
        ASSERT_EQ(own.state(), RunFile::State::Taken);
        here = contentOf(folder.filePath(QLatin1String(g_runFileName)));
    }
    const QString program = temp.filePath(QStringLiteral("parvellix"));
    const QString helper = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    ASSERT_FALSE(helper.isEmpty());
    ASSERT_TRUE(QFile::copy(helper, program));
    char name[] = "parvellix", seconds[] = "600";
    char* arguments[] = {name, seconds, nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, QFile::encodeName(program).constData(), nullptr, nullptr, arguments, environ), 0);
    const QByteArray lines = withLine(withLine(here, 0, QByteArray::number(pid)), 1, "parvellix");
    {
        const KilledChild run{pid};
        ASSERT_TRUE(QFile::copy(helper, program + QStringLiteral(".new")));
        ASSERT_EQ(::rename(QFile::encodeName(program + QStringLiteral(".new")).constData(), QFile::encodeName(program).constData()), 0);
        EXPECT_TRUE(runningBy(folder, lines));
    }
    EXPECT_FALSE(runningBy(folder, lines));
}
