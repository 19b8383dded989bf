#include "core/files/RegularFile.h"
#include "tests/support/FifoWatchdog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace {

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
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("secret");
    }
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
// and a copy stops there too; a file of exactly the bound is read whole.
TEST(RegularFile, ReadsAndCopiesOnlyUpToTheBound)
{
    QTemporaryDir dir;
    const QString sparse = dir.filePath("sparse");
    {
        QFile file(sparse);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(8) << 30));
    }
    EXPECT_TRUE(readError(sparse, 1 << 20).contains("larger than the 1048576 bytes"));
    const Fd out(::open(QFile::encodeName(dir.filePath("copy")).constData(), O_WRONLY | O_CREAT, 0600));
    EXPECT_THROW(RegularFile(sparse).copyToThrow(out.get(), 1 << 20, sparse), std::runtime_error);
    EXPECT_EQ(QFileInfo(dir.filePath("copy")).size(), 0);

    const QString small = dir.filePath("small");
    {
        QFile file(small);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(70000, 'x'));
    }
    EXPECT_EQ(RegularFile(small).readAllThrow(70000, small).size(), 70000);
    EXPECT_TRUE(readError(small, 69999).contains("larger"));
    RegularFile(small).copyToThrow(out.get(), 70000, small);
    EXPECT_EQ(QFileInfo(dir.filePath("copy")).size(), 70000);
}

// A copy reads and writes only what the file holds: a sparse file of a GiB with a few
// bytes in the middle and at its end makes a copy of the same bytes, holes and all,
// that takes no more room on disk than they do; a read fills the holes with zeros.
TEST(RegularFile, ACopyKeepsHolesAsHoles)
{
    QTemporaryDir dir;
    const QString sparse = dir.filePath("sparse"), copy = dir.filePath("copy");
    const qint64 size = qint64(1) << 30;
    {
        QFile file(sparse);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.seek(size / 2));
        file.write("middle");
        ASSERT_TRUE(file.seek(size - 3));
        file.write("end");
    }
    {
        const Fd out(::open(QFile::encodeName(copy).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        RegularFile(sparse).copyToThrow(out.get(), size, sparse);
    }
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    EXPECT_LT(st.st_blocks * 512, 1 << 20);
    QFile read(copy);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    ASSERT_TRUE(read.seek(size / 2 - 2));
    EXPECT_EQ(read.read(8), QByteArray("\0\0middle", 8));
    ASSERT_TRUE(read.seek(size - 3));
    EXPECT_EQ(read.read(3), QByteArray("end"));

    const QString small = dir.filePath("small");
    {
        QFile file(small);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.seek(100000));
        file.write("x");
        ASSERT_TRUE(file.resize(200000));
    }
    const QByteArray bytes = RegularFile(small).readAllThrow(200000, small);
    EXPECT_EQ(bytes, QByteArray(100000, '\0') + 'x' + QByteArray(99999, '\0'));
}
