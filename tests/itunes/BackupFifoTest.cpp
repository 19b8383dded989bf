// A named pipe in place of a backup's file, or beside its index, makes opening the
// backup end at once in words, never wait on it.
#include "BackupFixture.h"

#include "itunes/BackupManifest.h"
#include "itunes/MBDBParser.h"
#include "tests/support/FifoWatchdog.h"

#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

TEST(BackupFifoTest, ANamedPipeInTheBackupEndsTheOpeningInWords)
{
    const struct {
        const char* fixture;
        const char* pipe;
    } cases[] = {
        {"b-plain-db", "Manifest.db-wal"}, {"b-plain-db", "Manifest.db-journal"}, {"b-plain-db", "Manifest.db"},
        {"b-plain-db", "Manifest.plist"},  {"a-mbdb", "Manifest.mbdb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pipe);
        QTemporaryDir temp;
        BackupManifest backup(fixture::copyOf(c.fixture, temp));
        const QString pipe = backup.dir.absoluteFilePath(c.pipe);
        QFile::remove(pipe);
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        const FifoWatchdog watchdog(pipe);
        try {
            backup.readManifestInfo();
            MBDBParser::parse(backup);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("%1: it is a named pipe").arg(pipe)))
                << e.what();
        }
        EXPECT_FALSE(watchdog.unblocked());
    }
}

}  // namespace
