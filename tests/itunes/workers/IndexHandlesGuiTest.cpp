// What a merge reads and writes of a backup's index is reached as what it is: a named pipe
// put in the index's place is refused at once, a sparse index costs what it holds on disk,
// and the index's own triggers run on none of the rows the merge writes.
#include "BackupFixture.h"
#include "WorkerRun.h"

#include "platform/sqlite/Sqlite3DB.h"
#include "tests/support/ProcessIo.h"
#include "tests/support/FifoWatchdog.h"
#include "tests/support/SmsDbFixture.h"

#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using fixture::readAll;
using fixture::writeFile;

namespace {

const QString kSms = "Library/SMS/sms.db";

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

// Every row of the index database `db`, as SQLite reads a copy of it, by file id.
QMap<QString, QString> indexRows(const QString& db, const QTemporaryDir& temp)
{
    const QString copy = temp.filePath("rows.db");
    QFile::remove(copy);
    EXPECT_TRUE(QFile::copy(db, copy));
    Sqlite3DB index;
    index.openThrow(copy, Sqlite3DB::ReadOnly);
    Sqlite3Cursor row = index.queryThrow("select fileID, domain || '|' || relativePath || '|' || flags || '|' || hex(file) from Files");
    QMap<QString, QString> rows;
    while (row.moveNext())
        rows.insert(row.getText(0), row.getText(1));
    return rows;
}

// Runs `sql` on the index of the opened backup `name`: on Manifest.db itself, or on the
// decrypted copy of an encrypted one, which is then encrypted into its place. The rows.
QMap<QString, QString> changeIndex(BackupManifest& backup, const QTemporaryDir& temp, const QString& sql)
{
    const QString index = backup.dir.absoluteFilePath("Manifest.db");
    const bool keyed = !backup.manifestDbKey.isEmpty();
    const QString plain = keyed ? temp.filePath("plain.db") : index;
    if (keyed) {
        EXPECT_TRUE(QFile::copy(backup.decryptedDbPath, plain));
    }
    testfixture::SmsDbFixture::runScript(plain, sql);
    if (keyed)
        BackupManifest::encryptFileThrow(plain, index, backup.manifestDbKey, backup.manifestDbPadded);
    return indexRows(plain, temp);
}

}  // namespace

// A received index whose own code would change other rows on the merge's writes: a
// trigger on inserts or on updates that deletes every other row, a uniqueness that makes
// a new row, or a changed one, match another (which SQLite's REPLACE deletes). After the
// merge, a new attachment or sms.db, every earlier row is there as it was, read back by
// SQLite alone (an encrypted index decrypted by a new opening of the backup).
TEST(IndexHandlesGuiTest, TheIndexOwnCodeChangesNoOtherRowOnAMerge)
{
    const QString attachment = "Library/SMS/Attachments/zz/00/new.jpg";
    const QString victim = MBDBParser::getFileHashName("HomeDomain", kSms);
    const struct {
        const char* name;
        QString sql, merged;
        int result;  // a trigger does not run; a uniqueness refuses the new row in words
    } cases[] = {
        {"insert trigger",
         "create trigger t after insert on Files begin delete from Files where fileID <> new.fileID; end", attachment, 1},
        {"update trigger", "create trigger t after update on Files begin delete from Files where fileID <> new.fileID; end",
         kSms, 1},
        {"new row matching another",
         "create unique index u on Files(case fileID when '" + MBDBParser::getFileHashName("MediaDomain", attachment)
             + "' then '" + victim + "' else fileID end)",
         attachment, 0},
        {"changed row matching another",  // sms.db's row, once its file is no longer <file>, matches <other>
         "create unique index u on Files(case when fileID = '" + victim
             + "' and hex(file) <> '<file>' then '<other>' else fileID end)",
         kSms, 0},
    };
    for (const QString name : {"b-plain-db", "d-ios10"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(name.toStdString() + ", " + c.name);
            MessageBoxRecorder boxes;
            QTemporaryDir temp;
            BackupManifest backup(fixture::copyOf(name, temp));
            fixture::openUnlocked(backup, name);
            const QMap<QString, QString> was = indexRows(
                backup.manifestDbKey.isEmpty() ? backup.dir.absoluteFilePath("Manifest.db") : backup.decryptedDbPath, temp);
            const QString other = was.firstKey() != victim ? was.firstKey() : was.lastKey();
            const QMap<QString, QString> before = changeIndex(
                backup, temp, QString(c.sql).replace("<file>", was.value(victim).section('|', -1)).replace("<other>", other));
            ASSERT_GT(before.size(), 10);
            const QString domain = c.merged == kSms ? "HomeDomain" : "MediaDomain";
            const int merged =
                runMerge(backup, {MergeItem(domain, writeFile(temp.filePath("f"), "new"), c.merged, true, true)});
            EXPECT_EQ(merged, c.result);
            ASSERT_EQ(boxes.boxes.size(), merged == 1 ? 0 : 1);
            if (merged == 0) {
                EXPECT_TRUE(boxes.boxes[0].text.contains("can not write " + backup.dir.absoluteFilePath("Manifest.db")
                                                         + ": it does not take the row of " + c.merged))
                    << boxes.boxes[0].text.toStdString();
            }

            BackupManifest reopened(backup.dir.absolutePath());
            fixture::openUnlocked(reopened, name);
            const QMap<QString, QString> after = indexRows(
                reopened.manifestDbKey.isEmpty() ? reopened.dir.absoluteFilePath("Manifest.db") : reopened.decryptedDbPath, temp);
            const QString changed = MBDBParser::getFileHashName(domain, c.merged);
            QStringList lost;
            for (auto row = before.begin(); row != before.end(); ++row) {
                if (!after.contains(row.key()) || (row.key() != changed && after.value(row.key()) != row.value()))
                    lost << row.key();
            }
            EXPECT_EQ(lost, QStringList());
            EXPECT_EQ(after.contains(changed), merged == 1 || before.contains(changed));
        }
    }
}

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
