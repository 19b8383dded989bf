// The fixture tool stopped (Ctrl-C's SIGINT, a kill's SIGTERM, a closed terminal's SIGHUP)
// at moments that the test sees from outside through inotify and holds with SIGSTOP:
// while it copies a listed file, while it removes what it wrote, once the backup is in
// place. What it says then is true, and a second stop does not interrupt the removal. A
// folder that appears at the backup's place while it writes is left as it is.
#include "BackupFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <initializer_list>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kRemoved = "itunes_backup.py: stopped before the end; the backup it was writing was removed.\n";

// tools/itunes_backup.py --write run as a child of the test's own, with the stops at their
// defaults and its output in files of `temp`: the test stops it where it is, signals it
// and lets it go on.
class ToolRun {
public:
    ToolRun(const QString& folder, const QString& list, const QTemporaryDir& temp)
        : out(temp.filePath("out.txt")), err(temp.filePath("err.txt"))
    {
        QByteArray tool = PARVELLIX_FIXTURES_DIR "/../../tools/itunes_backup.py", write = "--write", python = "python3";
        QByteArray to = QFile::encodeName(folder), from = QFile::encodeName(list);
        char* arguments[] = {python.data(), tool.data(), write.data(), to.data(), from.data(), nullptr};
        const QByteArray outFile = QFile::encodeName(out), errFile = QFile::encodeName(err);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, outFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&files, 2, errFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, stops;
        sigemptyset(&none);
        sigemptyset(&stops);
        for (const int stop : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&stops, stop);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &stops);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (posix_spawnp(&pid, "python3", &files, &attributes, arguments, environ) != 0)
            throw std::runtime_error("python3 did not start");
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        ended = int(::syscall(SYS_pidfd_open, pid, 0));
    }
    ~ToolRun()
    {
        if (status < 0)
            ::kill(pid, SIGKILL);
        finish();
        ::close(ended);
    }

    // Stops it where it is: false when it had ended already.
    bool pause() { return status < 0 && ::kill(pid, SIGSTOP) == 0 && wait(WUNTRACED); }

    // Sends it `stops`, which reach it together as it goes on, and lets it go on.
    void go(std::initializer_list<int> stops = {})
    {
        for (const int stop : stops)
            if (stop)
                ::kill(pid, stop);
        ::kill(pid, SIGCONT);
    }

    // Its exit status once it ends, or 128 + the signal that ended it.
    int finish()
    {
        wait(0);
        return status;
    }

    // Whether it has the file `path` open.
    bool holds(const QString& path) const
    {
        const QDir open(QString("/proc/%1/fd").arg(pid));
        for (const QString& fd : open.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            if (QFile::symLinkTarget(open.filePath(fd)) == QFileInfo(path).canonicalFilePath())
                return true;
        return false;
    }

    QString error() const { return QString::fromUtf8(fixture::readAll(err)); }

    const QString out, err;
    int ended = -1;  // a pidfd: readable once it has ended

private:
    // Waits for it to stop (WUNTRACED) or end: true when it stopped.
    bool wait(int options)
    {
        int how = 0;
        if (status >= 0 || ::waitpid(pid, &how, options) != pid)
            return false;
        if (WIFSTOPPED(how))
            return true;
        status = WIFEXITED(how) ? WEXITSTATUS(how) : 128 + WTERMSIG(how);
        return false;
    }

    pid_t pid = -1;
    int status = -1;
};

// inotify, waited on while the tool runs.
class Events {
public:
    ~Events() { ::close(fd); }

    int watch(const QString& path, uint32_t mask) { return inotify_add_watch(fd, QFile::encodeName(path).constData(), mask); }

    // Waits for an event of `mask` on the watch `wd`: false when `tool` ends first.
    bool waitFor(int wd, uint32_t mask, const ToolRun& tool)
    {
        for (pollfd both[] = {{fd, POLLIN, 0}, {tool.ended, POLLIN, 0}}; ::poll(both, 2, -1) > 0 && both[0].revents;) {
            alignas(inotify_event) char buffer[64 * 1024];
            const ssize_t size = ::read(fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->wd == wd && (event->mask & mask))
                    return true;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return false;
    }

private:
    const int fd = inotify_init1(IN_CLOEXEC);
};

// Writes the list of `count` small files (Library/Files/<n> of HomeDomain, one file listed
// again and again) and, written after them, `large` as Library/SMS/sms.db, when given.
QString writeList(const QTemporaryDir& temp, int count, const QString& large = {})
{
    const QString small = fixture::writeFile(temp.filePath("small.txt"), "small");
    QJsonArray files;
    for (int n = 0; n < count; ++n)
        files.append(QJsonObject{{"domain", "HomeDomain"}, {"path", QString("Library/Files/%1").arg(n)}, {"file", small}});
    if (!large.isEmpty())
        files.append(QJsonObject{{"domain", "HomeDomain"}, {"path", "Library/SMS/sms.db"}, {"file", large}});
    return fixture::writeFile(temp.filePath("files.json"), QJsonDocument(files).toJson());
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace

class BackupToolStopTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkdir(backups)); }

    QTemporaryDir temp;
    const QString backups = temp.filePath("Backup"), folder = backups + "/00008030-0000000000000001";
    Events events;
};

// Stopped while it copies a listed file (1 GiB, after 1,000 small ones), by one stop or by
// two that reach it together, and again while it removes what it wrote: it removes it all,
// says so, and ends with status 1. So does a stop while it removes what it wrote because
// that file shrank as it was read (first stop 0).
TEST_F(BackupToolStopTest, AStopWhileItWritesRemovesAllItWrote)
{
    struct Stops {
        int first, together, second;
    };
    const std::vector<Stops> stops{{SIGTERM, 0, 0},      {SIGINT, 0, 0},       {SIGHUP, 0, 0},
                                   {SIGHUP, SIGTERM, 0}, {SIGINT, SIGINT, 0},  {SIGINT, 0, SIGINT},
                                   {SIGTERM, 0, SIGTERM}, {SIGHUP, 0, SIGINT}, {0, 0, SIGTERM}};
    const QString large = temp.filePath("large.db");
    const int opened = events.watch(fixture::writeFile(large, {}), IN_OPEN);
    for (const auto& [first, together, second] : stops) {
        SCOPED_TRACE(std::to_string(first) + " with " + std::to_string(together) + " then " + std::to_string(second));
        ASSERT_TRUE(QFile::resize(large, qint64(1) << 30));
        ToolRun tool(folder, writeList(temp, 1000, large), temp);
        ASSERT_TRUE(events.waitFor(opened, IN_OPEN, tool) && tool.pause()) << tool.error().toStdString();
        ASSERT_TRUE(tool.holds(large)) << "it copied 1 GiB before it was stopped";
        ASSERT_EQ(entries(backups).size(), 1);
        const QString work = backups + "/" + entries(backups)[0];
        const int removed = events.watch(work, IN_DELETE);
        ASSERT_TRUE(first || QFile::resize(large, 0));
        tool.go({first, together});
        if (second) {
            ASSERT_TRUE(events.waitFor(removed, IN_DELETE, tool) && tool.pause()) << tool.error().toStdString();
            if (!QFileInfo::exists(work))
                GTEST_SKIP() << "it removed all it wrote before it could be stopped again";
            tool.go({second});
        }
        EXPECT_EQ(tool.finish(), 1);
        EXPECT_EQ(tool.error(), kRemoved);
        EXPECT_EQ(entries(backups), QStringList());
    }
}

// Stopped once the backup is in place: it ends as if not stopped, or says that the backup
// is whole there; and it is.
TEST_F(BackupToolStopTest, AStopOnceTheBackupIsInPlaceLeavesItWhole)
{
    const int placed = events.watch(backups, IN_MOVED_TO);
    ToolRun tool(folder, writeList(temp, 20), temp);
    ASSERT_TRUE(events.waitFor(placed, IN_MOVED_TO, tool)) << tool.error().toStdString();
    if (tool.pause())
        tool.go({SIGINT});
    const int status = tool.finish();
    if (status == 0)
        EXPECT_EQ(QJsonDocument::fromJson(fixture::readAll(tool.out)).object().value("items").toArray().size(), 23);
    else
        EXPECT_EQ(tool.error(), "itunes_backup.py: stopped after the backup was written whole at " + folder + ", where it stays.\n");
    EXPECT_TRUE(status == 0 || status == 1) << status;
    EXPECT_EQ(entries(backups), QStringList{QFileInfo(folder).fileName()});
    BackupManifest backup(folder);
    backup.readManifestInfo();
    backup.parseInfo();
    for (int n = 0; n < 20; ++n) {
        const QString path = QString("Library/Files/%1").arg(n);
        const QString id = QCryptographicHash::hash(("HomeDomain-" + path).toUtf8(), QCryptographicHash::Sha1).toHex();
        EXPECT_TRUE(fixture::nodeAt(backup.root, path)) << path.toStdString();
        EXPECT_EQ(fixture::readAll(folder + "/" + id.left(2) + "/" + id), "small") << path.toStdString();
    }
}

// A folder that holds a file, put at the backup's place while the tool writes, is left as
// it is: the tool refuses it in words, with nothing placed and nothing left beside it.
TEST_F(BackupToolStopTest, AFolderThatAppearsAtItsPlaceIsLeftAsItIs)
{
    const int made = events.watch(backups, IN_CREATE);
    ToolRun tool(folder, writeList(temp, 1000), temp);
    ASSERT_TRUE(events.waitFor(made, IN_CREATE, tool) && tool.pause()) << tool.error().toStdString();
    ASSERT_TRUE(entries(backups).size() == 1 && entries(backups)[0].endsWith(".partial")) << "it placed the backup before it was stopped";
    fixture::writeFile(folder + "/mine.txt", "mine");
    tool.go();
    EXPECT_EQ(tool.finish(), 1);
    EXPECT_TRUE(tool.error().startsWith("itunes_backup.py: " + folder + " is a folder that holds files already")
                && tool.error().endsWith(" It was left as it is.\n"))
        << tool.error().toStdString();
    EXPECT_EQ(entries(backups), QStringList{QFileInfo(folder).fileName()});
    EXPECT_EQ(entries(folder), QStringList{"mine.txt"});
    EXPECT_EQ(fixture::readAll(folder + "/mine.txt"), "mine");
}
