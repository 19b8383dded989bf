// Starts of the program with one data folder: the second is told and ends, untouched
// folder; a start after the first was killed runs. And a data folder on a disk without
// file locks, told in words instead of SQL.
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
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        const auto owner = ProgramStart::claimDataFolder();
        if (owner && write(ready[1], "1", 1) == 1)
            pause();
        _exit(1);
    }
    close(ready[1]);
    char byte = 0;
    const bool holds = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return holds ? child : (waitpid(child, nullptr, 0), -1);
}

// The child, killed (SIGKILL) and reaped when it goes.
struct Killed {
    const pid_t pid;
    ~Killed()
    {
        if (pid > 0 && kill(pid, SIGKILL) == 0)
            waitpid(pid, nullptr, 0);
    }
};

// A start now is told in a box and gets no data folder.
void expectRefused()
{
    MessageBoxRecorder boxes;
    EXPECT_EQ(ProgramStart::claimDataFolder(), nullptr);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.boxes[0].text.contains(kRunning));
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
        const Killed first{holdingChild()};
        ASSERT_GT(first.pid, 0);
        expectRefused();
        const QMap<QString, QString> before = listing(data);
        QProcess second;
        QByteArray told;
        startProgram(second, [&] { return (told += second.readAllStandardError()).contains(kRunning); });
        EXPECT_TRUE(told.contains(kRunning)) << told.toStdString();
        second.kill();
        second.waitForFinished();
        EXPECT_EQ(listing(data), before);
    }  // the first run is killed (SIGKILL)
    QProcess third;
    const QDir logs(data + QStringLiteral("/qlogs"));
    startProgram(third, [&] { return !logs.entryList(QDir::Files).isEmpty(); });
    EXPECT_FALSE(logs.entryList(QDir::Files).isEmpty()) << third.readAllStandardError().toStdString();
    third.kill();
    third.waitForFinished();
}

// Where the folder takes none of the system's locks, a lock file serves until its run ends.
TEST(ProgramStartTest, WithoutSystemLocksALockFileServes)
{
    Home home;
    detail::failFolderFlockForTest(ENOLCK);
    detail::failFolderFileLockForTest(ENOLCK);
    {
        const Killed first{holdingChild()};
        EXPECT_GT(first.pid, 0);
        expectRefused();
    }
    EXPECT_NE(ProgramStart::claimDataFolder(), nullptr);
    detail::failFolderFlockForTest(0);
    detail::failFolderFileLockForTest(0);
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
