#include "core/files/FileSha256.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

// The digest that coreutils' sha256sum gives for the file, in hex.
QByteArray sha256sumOf(const QString& path)
{
    QProcess tool;
    tool.start(QStringLiteral("sha256sum"), {path});
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
        return QByteArray();
    return tool.readAllStandardOutput().left(64);
}

}  // namespace

// Files on either side of the read block, and a read that starts midway, hash as the
// system's own tool hashes the same bytes.
TEST(FileSha256, MatchesTheSystemToolAcrossBlockEdges)
{
    const qint64 block = 1 << 20;
    const struct {
        const char* name;
        qint64 size;
        qint64 skip;
    } cases[] = {
        {"empty", 0, 0},
        {"one byte", 1, 0},
        {"one block", block, 0},
        {"one block and a byte", block + 1, 0},
        {"three blocks less a byte", 3 * block - 1, 0},
        {"the rest after a skip", 2 * block + 77, block - 5},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes(static_cast<int>(c.size), Qt::Uninitialized);
        QRandomGenerator generator(static_cast<quint32>(c.size));
        for (char& byte : bytes)
            byte = static_cast<char>(generator.bounded(256));
        const QString whole = dir.filePath(QStringLiteral("whole"));
        const QString rest = dir.filePath(QStringLiteral("rest"));
        for (const auto& [path, content] : {std::pair{whole, bytes}, std::pair{rest, bytes.mid(int(c.skip))}}) {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(out.write(content), content.size());
        }
        QFile in(whole);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        ASSERT_TRUE(in.seek(c.skip));
        const QByteArray digest = g_fileSha256(in);
        EXPECT_EQ(digest.size(), 32);
        EXPECT_EQ(digest.toHex(), sha256sumOf(rest));
    }
}

// A device that cannot be read gives no digest rather than the digest of nothing.
TEST(FileSha256, AnUnreadableFileGivesNoDigest)
{
    QTemporaryDir dir;
    QFile notOpen(dir.filePath(QStringLiteral("absent")));
    EXPECT_TRUE(g_fileSha256(notOpen).isEmpty());
    QFile writeOnly(dir.filePath(QStringLiteral("written")));
    ASSERT_TRUE(writeOnly.open(QIODevice::WriteOnly));
    EXPECT_TRUE(g_fileSha256(writeOnly).isEmpty());
}
