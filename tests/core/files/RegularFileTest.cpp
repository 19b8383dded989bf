#include "core/files/RegularFile.h"
#include "tests/support/FifoWatchdog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QString readError(const QString& path, qint64 limit)
{
    try {
        RegularFile(path).readAllThrow(limit, path);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

}  // namespace

// Only a regular file is read: a named pipe with no writer is refused at once rather
// than waited on, a link is not followed, a folder is no file; each says what it is.
TEST(RegularFile, RefusesAnythingButARegularFileInWords)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("target");
    writeFile(target, "secret");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(target, dir.filePath("link")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    const FifoWatchdog watchdog(dir.filePath("pipe"));

    EXPECT_TRUE(readError(dir.filePath("pipe"), 100).contains("named pipe")) << readError(dir.filePath("pipe"), 100).toStdString();
    EXPECT_TRUE(readError(dir.filePath("link"), 100).contains("link"));
    EXPECT_TRUE(readError(dir.filePath("folder"), 100).contains("folder"));
    EXPECT_TRUE(RegularFile(dir.filePath("none")).missing());
    EXPECT_FALSE(RegularFile(dir.filePath("pipe")).missing());
    EXPECT_FALSE(watchdog.unblocked());
    EXPECT_EQ(RegularFile(target).readAllThrow(100, target), QByteArray("secret"));

    // Relative to a folder's descriptor, as the folder helpers reach their entries.
    const Fd folder(::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY));
    EXPECT_EQ(RegularFile(folder.get(), "target").readAllThrow(6, target), QByteArray("secret"));
    EXPECT_FALSE(RegularFile(folder.get(), "link").ok());
}

// A file larger than the bound is refused in words, a sparse one of many GiB included,
// and a copy stops there too. A file of exactly the bound, with holes in its middle and
// at its end, reads and copies whole, each hole as zeros.
TEST(RegularFile, ReadsAndCopiesOnlyUpToTheBound)
{
    QTemporaryDir dir;
    const QString sparse = dir.filePath("sparse"), copy = dir.filePath("copy");
    {
        QFile file(sparse);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(8) << 30));
    }
    EXPECT_TRUE(readError(sparse, 1 << 20).contains("larger than the 1048576 bytes"));
    const Fd out(::open(QFile::encodeName(copy).constData(), O_WRONLY | O_CREAT, 0600));
    EXPECT_THROW(RegularFile(sparse).copyToThrow(out.get(), 1 << 20, sparse), std::runtime_error);
    EXPECT_EQ(QFileInfo(copy).size(), 0);

    const QString holes = dir.filePath("holes");
    {
        QFile file(holes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.seek(100000));
        file.write("x");
        ASSERT_TRUE(file.resize(200000));
    }
    const QByteArray bytes = QByteArray(100000, '\0') + 'x' + QByteArray(99999, '\0');
    EXPECT_EQ(RegularFile(holes).readAllThrow(200000, holes), bytes);
    EXPECT_TRUE(readError(holes, 199999).contains("larger"));
    RegularFile(holes).copyToThrow(out.get(), 200000, holes);
    QFile copied(copy);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), bytes);
}

// A named pipe put in a regular file's place after the check of what the entry is, just
// before its opening: the open does not wait for a writer, and the pipe is refused in words.
// An open that waits is cut off by a signal that restarts no call, and so ends in other
// words however loaded the machine is; the watchdog only bounds a wait that outlives it.
TEST(RegularFile, APipeSwappedInBeforeTheOpenIsRefusedWithoutWaiting)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("entry");
    writeFile(path, "checked");
    const FifoWatchdog watchdog(path);
    detail::setRegularFileOpenStepForTest([&path] {
        QFile::remove(path);
        ::mkfifo(QFile::encodeName(path).constData(), 0600);
    });
    struct sigaction interrupt = {}, before = {};
    interrupt.sa_handler = [](int) {};
    ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &before), 0);
    std::atomic<bool> done{false};
    std::thread interrupter([&done, opener = ::pthread_self()] {
        while (!done) {
            ::pthread_kill(opener, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const RegularFile opened(path);
    done = true;
    interrupter.join();
    ::signal(SIGUSR1, SIG_IGN);  // drops one still pending
    ::sigaction(SIGUSR1, &before, nullptr);
    detail::setRegularFileOpenStepForTest({});

    EXPECT_FALSE(opened.ok());
    EXPECT_EQ(opened.errorText(), QStringLiteral("it is a named pipe, not a regular file"));
    EXPECT_FALSE(watchdog.unblocked());
}
