#include "core/files/RunFile.h"

#include "tests/support/HoldingChild.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>

#include <csignal>
#include <functional>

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
