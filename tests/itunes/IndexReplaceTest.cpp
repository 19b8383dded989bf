// The new index never takes the place of one whose log still lies beside it: SQLite would
// play that log over the new index.
#include "BackupFixture.h"

#include "itunes/BackupManifest.h"
#include "itunes/MBDBParser.h"

#include <QTemporaryDir>

namespace {

// A killed writer's log beside the index (its rollback journal, or its write-ahead log)
// that nothing sets aside before the index is replaced: the write fails, and the folder,
// the index with its log, and what it reads stay as they were.
TEST(IndexReplaceTest, AnIndexWithALogBesideItIsNotReplaced)
{
    for (const bool wal : {false, true}) {
        SCOPED_TRACE(wal ? "wal" : "journal");
        QTemporaryDir temp;
        BackupManifest backup(fixture::copyOf("b-plain-db", temp));
        const QString index = backup.dir.absoluteFilePath("Manifest.db");
        fixture::leaveKilledWriterLog(index, wal);
        MBDBParser::MBDBItemMap map = MBDBParser::parse(backup);
        const int items = map.items.size();
        const QMap<QString, QByteArray> folder = fixture::folderState(backup.dir.absolutePath());
        const QString local = fixture::writeFile(temp.filePath("n.jpg"), "new");
        ASSERT_TRUE(MBDBParser::appendFile(map, false, local, "MediaDomain", "Library/SMS/Attachments/ef/01/n.jpg", 3,
                                           nullptr, nullptr, nullptr));
        EXPECT_THROW(MBDBParser::save2File(map.items.values(), backup), std::runtime_error);
        EXPECT_EQ(fixture::folderState(backup.dir.absolutePath()), folder);
        EXPECT_EQ(MBDBParser::parse(backup).items.size(), items);
    }
}

}  // namespace
