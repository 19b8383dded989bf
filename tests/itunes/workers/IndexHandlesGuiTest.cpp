// What a merge reads and writes of a backup's index is reached as what it is: a named pipe
// put in the index's place is refused at once, a sparse index costs what it holds on disk.
#include "BackupFixture.h"
#include "WorkerRun.h"

#include "tests/support/FifoWatchdog.h"

#include <QTemporaryDir>

#include <fstream>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using fixture::readAll;
using fixture::writeFile;

namespace {

const QString kSms = "Library/SMS/sms.db";

// The bytes this process has handed to write(2) and its kin so far.
qint64 bytesWritten()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    qint64 value = 0;
    while (io >> key >> value) {
        if (key == "wchar:")
            return value;
    }
    return -1;
}

// Merges `bytes` as the backup's sms.db; `locked` runs once the merge holds the folder and
// has read its index, or, `beforeRead`, before it reads it. The merge's result.
int mergeSms(BackupManifest& backup, const QTemporaryDir& temp, const QByteArray& bytes, const std::function<void()>& locked,
             bool beforeRead = false)
{
    int step = 0;
    if (beforeRead)
        detail::setMergeLockedStepForTest(locked);
    else
        detail::setMergeCommitStepForTest([&] {
            if (step++ == 0)
                locked();
        });
    const int merged = runMerge(backup, {MergeItem("HomeDomain", writeFile(temp.filePath("s"), bytes), kSms, true, true)});
    detail::setMergeCommitStepForTest({});
    detail::setMergeLockedStepForTest({});
    return merged;
}

// The file ids of the backup's index, in order.
QStringList indexedIds(BackupManifest& backup)
{
    QStringList ids = MBDBParser::parse(backup).items.keys();
    ids.sort();
    return ids;
}

}  // namespace

// The index swapped for a named pipe after the merge read it: the merge, and the copy of
// the index a transfer to the iPhone makes, end at once in words; the stored files stay.
TEST(IndexHandlesGuiTest, ANamedPipeAsTheIndexEndsAMergeInWords)
{
    MessageBoxRecorder boxes;
    QTemporaryDir temp;
    BackupManifest backup(fixture::copyOf("b-plain-db", temp));
    fixture::openUnlocked(backup, "b-plain-db");
    const QString index = backup.dir.absoluteFilePath("Manifest.db");
    const QString sms = MBDBParser::getBKFilePath(backup.dir, MBDBParser::getFileHashName("HomeDomain", kSms), false);
    const QByteArray smsBefore = readAll(sms);
    const auto toPipe = [&] {
        QFile::remove(index);
        ASSERT_EQ(::mkfifo(QFile::encodeName(index).constData(), 0600), 0);
    };
    {
        const FifoWatchdog watchdog(index);
        EXPECT_EQ(mergeSms(backup, temp, "new", toPipe), 0);
        EXPECT_FALSE(watchdog.unblocked());
    }
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.boxes[0].text.contains(index + ": it can not be read. it is a named pipe"))
        << boxes.boxes[0].text.toStdString();
    EXPECT_EQ(readAll(sms), smsBefore);

    const FifoWatchdog watchdog(index);
    try {
        backup.saveManifestDbAsThrow(true, {}, backup.dir.filePath("Manifest-sys.db"), nullptr);
        ADD_FAILURE() << "saved";
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(index + ": it can not be read. it is a named pipe")) << e.what();
    }
    EXPECT_FALSE(watchdog.unblocked());
}

// An index that claims 512 MiB it does not hold (a sparse file): a plain one is copied
// only as far as it holds bytes on disk, and the merge stands; an encrypted one, which
// never has holes, is refused in words before it is read whole.
TEST(IndexHandlesGuiTest, ASparseIndexCostsWhatItHoldsOnDisk)
{
    for (const QString name : {"b-plain-db", "d-ios10"}) {
        SCOPED_TRACE(name.toStdString());
        MessageBoxRecorder boxes;
        QTemporaryDir temp;
        BackupManifest backup(fixture::copyOf(name, temp));
        fixture::openUnlocked(backup, name);
        const QString index = backup.dir.absoluteFilePath("Manifest.db");
        ASSERT_EQ(::truncate(QFile::encodeName(index).constData(), qint64(512) << 20), 0);
        const qint64 before = bytesWritten();
        const int merged = mergeSms(backup, temp, "new", [] {});
        EXPECT_LT(bytesWritten() - before, qint64(64) << 20);
        if (name == "d-ios10") {
            EXPECT_EQ(merged, 0);
            ASSERT_EQ(boxes.boxes.size(), 1);
            EXPECT_TRUE(boxes.boxes[0].text.contains(index + ": it has holes")) << boxes.boxes[0].text.toStdString();
            continue;
        }
        EXPECT_EQ(merged, 1);
        EXPECT_TRUE(boxes.boxes.isEmpty());
        const QString sms = MBDBParser::getBKFilePath(backup.dir, MBDBParser::getFileHashName("HomeDomain", kSms), false);
        EXPECT_EQ(readAll(sms), "new");
    }
}

// The backup's folder renamed away once the merge has locked it, before or after it read
// the index, and a link to another backup (of either index format, its index with a row
// of its own) put under its name: the merge reads the index (and an encrypted one's stamp)
// of the folder that was locked, in its layout, and writes the new index there with its
// every row and the file it names; the other backup stays as it was.
TEST(IndexHandlesGuiTest, TheIndexIsWrittenInTheFolderThatWasLocked)
{
    // The other backup of either index format.
    const struct {
        QString name, other;
    } rows[] = {{"a-mbdb", "b-plain-db"}, {"b-plain-db", "a-mbdb"}, {"d-ios10", "d-ios10"}};
    for (const bool beforeRead : {false, true}) {
        for (const auto& row : rows) {
            const QString& name = row.name;
            SCOPED_TRACE(name.toStdString() + (beforeRead ? " before the read" : " after the read"));
            MessageBoxRecorder boxes;
            QTemporaryDir temp;
            const QString folder = fixture::copyOf(name, temp);
            const QString moved = temp.filePath("moved"), other = fixture::copyTree(fixture::dir(row.other), temp.filePath("other"));
            {
                BackupManifest otherBackup(other);
                fixture::openUnlocked(otherBackup, row.other);
                ASSERT_EQ(runMerge(otherBackup, {MergeItem("HomeDomain", writeFile(temp.filePath("o"), "other"), "Library/other",
                                                           true, true)}),
                          1);
            }
            const QMap<QString, QByteArray> otherBefore = fixture::folderState(other);
            BackupManifest backup(folder);
            fixture::openUnlocked(backup, name);
            const QStringList ids = indexedIds(backup);
            const QString sms = MBDBParser::getFileHashName("HomeDomain", kSms);
            ASSERT_TRUE(ids.contains(sms));
            EXPECT_EQ(mergeSms(backup, temp, "new sms.db", [&] {
                          ASSERT_TRUE(QFile::rename(folder, moved));
                          ASSERT_TRUE(QFile::link(other, folder));
                      }, beforeRead),
                      1);
            EXPECT_TRUE(boxes.boxes.isEmpty());
            EXPECT_EQ(fixture::folderState(other), otherBefore);

            ASSERT_TRUE(QFile::remove(folder));
            ASSERT_TRUE(QFile::rename(moved, folder));
            BackupManifest reopened(folder);
            fixture::openUnlocked(reopened, name);
            EXPECT_EQ(indexedIds(reopened), ids);
            EXPECT_EQ(MBDBParser::parse(reopened).items.value(sms).size, 10);
            if (name != "d-ios10") {
                EXPECT_EQ(readAll(MBDBParser::getBKFilePath(reopened.dir, sms, false)), "new sms.db");
            }
        }
    }
}

// A log larger than any the index could have, put beside it once the merge locked the
// folder, before or after it read the index: the merge is refused in words that name the
// log by its place in the backup.
TEST(IndexHandlesGuiTest, ALogPutBesideTheIndexDuringAMergeIsNamedInWords)
{
    for (const bool beforeRead : {false, true}) {
        SCOPED_TRACE(beforeRead);
        MessageBoxRecorder boxes;
        QTemporaryDir temp;
        BackupManifest backup(fixture::copyOf("b-plain-db", temp));
        fixture::openUnlocked(backup, "b-plain-db");
        const QString log = backup.dir.absoluteFilePath("Manifest.db-wal");
        EXPECT_EQ(mergeSms(backup, temp, "new", [&] {
                      writeFile(log, "");
                      ASSERT_EQ(::truncate(QFile::encodeName(log).constData(), qint64(1) << 30), 0);
                  }, beforeRead),
                  0);
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_TRUE(boxes.boxes[0].text.contains("can not read " + log + ": it is larger than"))
            << boxes.boxes[0].text.toStdString();
    }
}
