// Starts of the program with one data folder: the second is told and ends, untouched
// folder; a start after the first was killed runs, with or without file locks; what
// stands under the names of the lock file or the run file never lets a second run in.
// And a data folder on a disk without file locks, told in words instead of SQL.
#include "tests/support/HoldingChild.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/ui/MainWindowFixture.h"

#include "stores/IOS6MessageDb.h"
#include "ui/window/ProgramStart.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QProcess>
#include <sqlite3.h>

#include <cstdarg>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

const char kRunning[] = "is already running with the data folder";
const char kNoLocks[] = "does not support file locks";

// Every entry of the tree, each file with its size and times.
QMap<QString, QString> listing(const QString& folder)
{
    QMap<QString, QString> entries;
    for (QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QFileInfo info(it.next());
        entries.insert(info.filePath(), info.isDir() ? QStringLiteral("folder")
                                                     : QStringLiteral("%1 %2 %3").arg(info.size())
                                                           .arg(info.lastModified().toMSecsSinceEpoch())
                                                           .arg(info.metadataChangeTime().toMSecsSinceEpoch()));
    }
    return entries;
}

// The program itself, started headless with the test's home; `until` is waited for.
void startProgram(QProcess& program, const std::function<bool()>& until)
{
    program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    program.start(QStringLiteral(PARVELLIX_PROGRAM), QStringList());
    ASSERT_TRUE(program.waitForStarted());
    for (QDeadlineTimer limit(60000); !until() && program.state() == QProcess::Running && !limit.hasExpired();)
        program.waitForReadyRead(100);
}

// A child process that has taken the data folder, as the program's first run does; -1
// when it could not.
pid_t holdingChild()
{
    return g_holdingChild([] { return ProgramStart::claimDataFolder().release() != nullptr; });
}

// Every lock call on the data folder fails as on a share without its lock service.
struct WithoutSystemLocks {
    WithoutSystemLocks()
    {
        detail::failFolderFlockForTest(ENOLCK);
        detail::failFolderFileLockForTest(ENOLCK);
    }
    ~WithoutSystemLocks()
    {
        detail::failFolderFlockForTest(0);
        detail::failFolderFileLockForTest(0);
    }
};

// A start now is told in a box whose words hold each of `words`, and gets no data folder.
void expectRefused(const QStringList& words = {kRunning})
{
    MessageBoxRecorder boxes;
    EXPECT_EQ(ProgramStart::claimDataFolder(), nullptr);
    ASSERT_EQ(boxes.boxes.size(), 1);
    for (const QString& word : words)
        EXPECT_TRUE(boxes.boxes[0].text.contains(word)) << boxes.boxes[0].text.toStdString();
}

// The folder's own mode, change time and modification time.
QString modeAndChange(const QString& folder)
{
    struct stat st {};
    ::stat(QFile::encodeName(folder).constData(), &st);
    return QStringLiteral("%1 %2.%3 %4").arg(st.st_mode, 0, 8).arg(st.st_ctim.tv_sec).arg(st.st_ctim.tv_nsec)
        .arg(st.st_mtim.tv_sec);
}

sqlite3_syscall_ptr g_fcntl = nullptr;

// fcntl as on a network share without its lock service: every lock call fails.
int fcntlWithoutLocks(int fd, int command, ...)
{
    va_list args;
    va_start(args, command);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (command == F_SETLK || command == F_SETLKW || command == F_GETLK) {
        errno = ENOLCK;
        return -1;
    }
    return reinterpret_cast<int (*)(int, int, ...)>(g_fcntl)(fd, command, argument);
}

}  // namespace

TEST(ProgramStartTest, OneRunPerDataFolderAndNoneLeftAfterAKill)
{
    Home home;
    const QString data = g_dataSaveDir().absolutePath();
    {
        const KilledChild first{holdingChild()};
        ASSERT_GT(first.pid, 0);
        // Someone widened the folder: only the run that takes it makes it private again.
        ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0755), 0);
        const QString folderBefore = modeAndChange(data);
        expectRefused();
        const QMap<QString, QString> before = listing(data);
        QProcess second;
        QByteArray told;
        startProgram(second, [&] { return (told += second.readAllStandardError()).contains(kRunning); });
        EXPECT_TRUE(told.contains(kRunning)) << told.toStdString();
        second.kill();
        second.waitForFinished();
        EXPECT_EQ(listing(data), before);
        EXPECT_EQ(modeAndChange(data), folderBefore);
    }  // the first run is killed (SIGKILL)
    QProcess third;
    const QDir logs(data + QStringLiteral("/qlogs"));
    startProgram(third, [&] { return !logs.entryList(QDir::Files).isEmpty(); });
    EXPECT_FALSE(logs.entryList(QDir::Files).isEmpty()) << third.readAllStandardError().toStdString();
    EXPECT_EQ(QFileInfo(data).permissions() & 0x0077, 0);
    third.kill();
    third.waitForFinished();
}

// Where the folder takes none of the system's locks, a run file serves: a run that was
// killed keeps no later start out; another computer's run is named, with when its file
// may be removed; anything but a regular file under the name is told, never opened.
TEST(ProgramStartTest, WithoutSystemLocksARunFileServesUntilItsRunEnds)
{
    Home home;
    const WithoutSystemLocks without;
    const QDir data = g_dataSaveDir();
    const QString runFile = data.absoluteFilePath(QStringLiteral(".parvellix-run"));
    {
        const KilledChild first{holdingChild()};
        EXPECT_GT(first.pid, 0);
        // Dated back, so that any change to the folder shows.
        const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(data.absolutePath()).constData(), past, 0), 0);
        const QString folderBefore = modeAndChange(data.absolutePath());
        expectRefused();
        EXPECT_EQ(modeAndChange(data.absolutePath()), folderBefore);
    }
    EXPECT_NE(ProgramStart::claimDataFolder(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(runFile));  // a run's file goes with it

    QFile made(runFile);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.write("1\nparvellix\nelsewhere.example\n0123456789abcdef\nfedcba9876543210\n");
    made.close();
    QMap<QString, QString> before = listing(data.absolutePath());
    expectRefused({QStringLiteral("elsewhere.example"), runFile, QStringLiteral("once the program has ended")});
    EXPECT_EQ(listing(data.absolutePath()), before);
    ASSERT_TRUE(QFile::remove(runFile));

    ASSERT_EQ(mkfifo(QFile::encodeName(runFile).constData(), 0600), 0);
    before = listing(data.absolutePath());
    expectRefused({runFile, QStringLiteral("a named pipe")});
    EXPECT_EQ(listing(data.absolutePath()), before);
    ASSERT_TRUE(QFile::remove(runFile));
    EXPECT_NE(ProgramStart::claimDataFolder(), nullptr);
}

// A named pipe or a folder under the lock file's name: the start is told and ends; once
// it is removed, one run takes the folder and the next is kept out.
TEST(ProgramStartTest, WhatStandsUnderTheLockFilesNameLetsNoSecondRunIn)
{
    Home home;
    const QDir data = g_dataSaveDir();
    const QString lockFile = data.absoluteFilePath(QStringLiteral(".parvellix-lock"));
    for (const bool pipe : {true, false}) {
        QFile::remove(lockFile);  // the file of the run before, which has ended
        ASSERT_TRUE(pipe ? mkfifo(QFile::encodeName(lockFile).constData(), 0600) == 0 : QDir().mkdir(lockFile));
        const QMap<QString, QString> before = listing(data.absolutePath());
        expectRefused({lockFile, QLatin1String(pipe ? "a named pipe" : "a folder")});
        EXPECT_EQ(listing(data.absolutePath()), before);
        ASSERT_TRUE(pipe ? QFile::remove(lockFile) : QDir().rmdir(lockFile));
        const KilledChild first{holdingChild()};
        EXPECT_GT(first.pid, 0);
        expectRefused();
    }
}

// Told once at the start, and a local database there fails in the same words; the probe
// leaves nothing behind and the database is unchanged.
TEST(ProgramStartTest, ADataFolderWithoutFileLocksIsToldInWords)
{
    Home home;
    const QDir local = home.data(QStringLiteral("local_databases/one"));
    home.fill(local, {QStringLiteral("+15550001")});
    const QDir made = home.data(QStringLiteral("local_databases/two"));  // its database is made
    QDir().mkpath(QFileInfo(AbsIOSMessageDb::smsDbPathIn(made)).path());
    const auto owner = ProgramStart::claimDataFolder();
    EXPECT_FALSE(ProgramStart::warnIfDataFolderTakesNoLocks());

    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    g_fcntl = vfs->xGetSystemCall(vfs, "fcntl");
    vfs->xSetSystemCall(vfs, "fcntl", reinterpret_cast<sqlite3_syscall_ptr>(&fcntlWithoutLocks));
    const QMap<QString, QString> stored = listing(g_dataSaveDir().absolutePath());
    MessageBoxRecorder boxes;
    EXPECT_TRUE(ProgramStart::warnIfDataFolderTakesNoLocks());
    QStringList failures;
    for (const QDir& folder : {local, made}) {
        try {
            MsgData messages;
            IOS6MessageDb(folder, _CountryInfo(), true).messages(messages, 0);
        } catch (const std::exception& e) {
            failures << QString::fromUtf8(e.what());
        }
    }
    vfs->xSetSystemCall(vfs, "fcntl", g_fcntl);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.boxes[0].text.contains(kNoLocks));
    ASSERT_EQ(failures.size(), 2);
    for (const QString& failure : failures) {
        EXPECT_TRUE(failure.contains(kNoLocks)) << failure.toStdString();
        EXPECT_FALSE(failure.contains(QLatin1String("sql "), Qt::CaseInsensitive)) << failure.toStdString();
    }
    EXPECT_EQ(listing(g_dataSaveDir().absolutePath()), stored);
}
