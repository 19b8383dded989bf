#include "BackupFixture.h"

#include "core/files/BackupFolderLock.h"
#include "itunes/BackupManifest.h"
#include "itunes/MBDBFile.h"
#include "itunes/MBDBParser.h"
#include "itunes/StoredFileSwap.h"

#include "platform/sqlite/Sqlite3DB.h"
#include "tests/support/TestEnv.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QRandomGenerator>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

using fixture::readAll;
using fixture::writeFile;

TEST(MBDBParserTest, FileIdsAndLayouts)
{
    EXPECT_EQ(MBDBParser::getFileHashName("HomeDomain", ""), "70765829101933f25994c71bbee6dfd685535bff");
    EXPECT_EQ(MBDBParser::getFileHashName("HomeDomain", "Library/SMS/sms.db"), "3d0d7e5fb2ce288813306e4d4636395e047a3d28");

    struct Case { bool mbdb, db, newLayout; };
    for (const Case c : {Case{false, false, false}, Case{true, false, false}, Case{false, true, true}, Case{true, true, false}}) {
        QTemporaryDir temp;
        if (c.mbdb)
            writeFile(temp.filePath("Manifest.mbdb"), "");
        if (c.db)
            writeFile(temp.filePath("Manifest.db"), "");
        const QDir dir(temp.path());
        EXPECT_EQ(MBDBParser::isIos10Mbdb(dir), c.newLayout);
        const QString id = "70765829101933f25994c71bbee6dfd685535bff";
        const QString stored = MBDBParser::getBKFilePath(dir, id, true);
        EXPECT_EQ(stored, c.newLayout ? temp.filePath("70/" + id) : temp.filePath(id));
        EXPECT_TRUE(QFileInfo(QFileInfo(stored).absolutePath()).isDir());
    }
}

TEST(MBDBParserTest, MbdbReadsToItsValuesAndWritesBackByteIdentical)
{
    QTemporaryDir temp;
    BackupManifest backup(fixture::copyOf("a-mbdb", temp));
    const QString index = backup.dir.absoluteFilePath("Manifest.mbdb");
    const QByteArray original = readAll(index);

    const MBDBParser::MBDBItemMap map = MBDBParser::parse(backup);
    fixture::expectMap(map, fixture::expected("a-mbdb"), true);
    MBDBParser::save2File(map.items.values(), backup);
    EXPECT_EQ(readAll(index), original);

    // A record without a domain is read whole and dropped; the records after it stay.
    QByteArray nullDomain = original.left(6);
    nullDomain += QByteArray("\xff\xff\x00\x01p\xff\xff\xff\xff\xff\xff", 11) + QByteArray(40, '\0');
    nullDomain += original.mid(6);
    writeFile(index, nullDomain);
    EXPECT_EQ(MBDBParser::parse(backup).items.size(), map.items.size());

    for (int cut : {7, 8, 40, 300, int(original.size()) - 1}) {
        writeFile(index, original.left(cut));
        try {
            MBDBParser::parse(backup);
            ADD_FAILURE() << "cut at " << cut;
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString(e.what()).contains("corrupt index")) << e.what();
            EXPECT_TRUE(QString(e.what()).contains(index));
        }
    }
    writeFile(index, "mbd");
    EXPECT_TRUE(MBDBParser::parse(backup).items.isEmpty());

    QRandomGenerator random(23);
    for (int round = 0; round < 200; ++round) {
        QByteArray bytes = original;
        for (int flips = 0; flips < 8; ++flips)
            bytes[int(random.bounded(6u, uint(bytes.size())))] = char(random.generate());
        writeFile(index, bytes);
        try {
            MBDBParser::parse(backup);
        } catch (const std::runtime_error&) {
        }
    }
}

// Read as it is, then with 150 more tables in its schema (hostile-inputs/schema-150-entries.sql).
TEST(MBDBParserTest, RealManifestDb)
{
    for (const bool largeSchema : {false, true}) {
        SCOPED_TRACE(largeSchema);
        QTemporaryDir temp;
        const QString folder = temp.filePath("real");
        const QString copy = testenv::copyInto(testenv::realData("mvt-ios14-backup/Manifest.db"), folder);
        if (largeSchema) {
            Sqlite3DB db;
            db.openThrow(copy, Sqlite3DB::ReadWrite);
            QString error;
            ASSERT_EQ(db.exec(readAll(testenv::sharedDir() + "/hostile-inputs/schema-150-entries.sql"), error), 0);
        }
        const QByteArray before = readAll(folder + "/Manifest.db");
        BackupManifest backup(folder);
        const MBDBParser::MBDBItemMap map = MBDBParser::parse(backup);
        EXPECT_EQ(readAll(folder + "/Manifest.db"), before);  // read-only

        EXPECT_EQ(map.items.size(), 3721);
        EXPECT_EQ(map.inodeCounter, 681381);
        int folders = 0, links = 0, matched = 0;
        for (const auto& item : map.items) {
            folders += item.isFolder();
            links += item.linkTarget.isValid();
        }
        EXPECT_EQ(folders, 2618);
        EXPECT_EQ(links, 14);
        Sqlite3DB db;
        db.openThrow(folder + "/Manifest.db", Sqlite3DB::ReadOnly);
        for (Sqlite3Cursor rows = db.queryThrow("select fileID from Files"); rows.moveNext();)
            matched += map.items.contains(rows.getText("fileID"));
        EXPECT_EQ(matched, 3721);

        const auto sms = map.items.value("3d0d7e5fb2ce288813306e4d4636395e047a3d28");
        EXPECT_EQ(sms.size, 278528);
        EXPECT_EQ(sms.protectionClass, 4);
        EXPECT_EQ(sms.mode, 33188);
        EXPECT_EQ(sms.encryptionKey.data.size(), 44);
    }
}

TEST(MBDBParserTest, AppendedFilesSurviveWriteAndRead)
{
    for (const QString name : {"a-mbdb", "b-plain-db", "c-filedesc-legacy"}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir temp;
        BackupManifest backup(fixture::copyOf(name, temp));
        backup.passcode = fixture::expected(name).value("password").toString();
        MBDBParser::MBDBItemMap map = MBDBParser::parse(backup);
        const int inodes = map.inodeCounter;
        const QString local = writeFile(temp.filePath("x.jpg"), QByteArray(5000, 'x'));
        MBDBParser::ProtectionClsKeyInfo k4;
        k4.protectionClass = 4;
        k4.encryptionKey.setVal(QByteArray(44, 'k'));

        // A new file below existing "Library/SMS" of MediaDomain: three folders, then it.
        const QString path = "Library/SMS/Attachments/cd/34/new/x.jpg";
        ASSERT_TRUE(MBDBParser::appendFile(map, true, local, "MediaDomain", path, std::nullopt, nullptr, &k4, nullptr));
        ASSERT_TRUE(MBDBParser::appendFile(map, true, local, "MediaDomain", path, std::nullopt, nullptr, &k4, nullptr));
        const auto deepest = map.items.value(MBDBParser::getFileHashName("MediaDomain", "Library/SMS/Attachments/cd/34/new"));
        const auto shallowest = map.items.value(MBDBParser::getFileHashName("MediaDomain", "Library/SMS/Attachments/cd"));
        EXPECT_TRUE(deepest.isFolder() && shallowest.isFolder() && shallowest.added);
        EXPECT_EQ(int(shallowest.inode), int(deepest.inode) + 2);
        const auto added = map.items.value(MBDBParser::getFileHashName("MediaDomain", path));
        EXPECT_TRUE(added.added && added.modified);
        EXPECT_EQ(added.size, 5000);
        EXPECT_EQ(added.protectionClass, 4);
        EXPECT_EQ(added.encryptionKey.data, k4.encryptionKey.data);

        QString error;
        EXPECT_FALSE(MBDBParser::appendFile(map, false, local, "HomeDomain", "Library/SMS/sms.db/x", std::nullopt, nullptr, nullptr, &error));
        EXPECT_TRUE(error.contains("is not a folder"));
        for (const QString& bad : QStringList{"../x", "Library/./x", "/etc/x", "Library//x", "", QString("a/").repeated(2048) + "x"})
            EXPECT_FALSE(MBDBParser::appendFile(map, false, local, "HomeDomain", bad, std::nullopt, nullptr, nullptr, &error)) << bad.left(20).toStdString();
        EXPECT_TRUE(MBDBParser::isSafeRelativePath(QString("a/").repeated(2047) + "x"));  // 4,095 bytes

        // A write that fails half-way leaves the index as it was.
        const QString index = backup.dir.absoluteFilePath(name == "a-mbdb" ? "Manifest.mbdb" : "Manifest.db");
        const QByteArray before = readAll(index);
        detail::failIndexWriteAfterForTest(1);
        EXPECT_THROW(MBDBParser::save2File(map.items.values(), backup), std::runtime_error);
        detail::failIndexWriteAfterForTest(-1);
        EXPECT_EQ(readAll(index), before);

        MBDBParser::save2File(map.items.values(), backup);
        const MBDBParser::MBDBItemMap again = MBDBParser::parse(backup);
        EXPECT_EQ(again.items.size(), map.items.size());
        const auto reread = again.items.value(MBDBParser::getFileHashName("MediaDomain", path));
        EXPECT_EQ(reread.size, 5000);
        EXPECT_EQ(reread.digest.data, QCryptographicHash::hash(QByteArray(5000, 'x'), QCryptographicHash::Sha1));
        EXPECT_EQ(reread.encryptionKey.data, k4.encryptionKey.data);
        EXPECT_EQ(again.inodeCounter, inodes + 4);
        if (name == "c-filedesc-legacy") {  // rows that do not decrypt are an error, not empty items
            backup.passcode = "wrong";
            EXPECT_THROW(MBDBParser::parse(backup), std::runtime_error);
        }
    }
}

TEST(MBDBParserTest, WhatMbdbCannotHoldIsRefused)
{
    QBuffer out;
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    MBDBParser::_MBDBItem item;
    item.domain.setVal("HomeDomain");
    item.path.setVal(QByteArray(65535, 'p'));
    EXPECT_THROW(writeMbdbRecords(out, {item}), std::runtime_error);
    item.path.setVal("p");
    item.properties = QList<MBDBParser::_MBDBProperty>() << MBDBParser::_MBDBProperty();
    for (int i = 0; i < 8; ++i)
        item.properties += item.properties;  // 256
    EXPECT_THROW(writeMbdbRecords(out, {item}), std::runtime_error);
}

// A writer killed in its work on the index: in WAL mode after it committed one row (the
// -shm dropped, as a copy of the backup would), else in a transaction so large that it
// wrote into the file (a hot journal). The index reads whole, as last committed, and
// its folder keeps every byte; the next write goes through and leaves no log beside it.
TEST(MBDBParserTest, AnIndexLeftMidChangeReadsWholeAndStaysAsItWas)
{
    for (const bool wal : {false, true}) {
        QTemporaryDir temp;
        BackupManifest backup(fixture::copyOf("b-plain-db", temp));
        const QString index = backup.dir.absoluteFilePath("Manifest.db");
        const int committed = MBDBParser::parse(backup).items.size() + (wal ? 1 : 0);
        fixture::leaveKilledWriterLog(index, wal);
        ASSERT_TRUE(QFileInfo::exists(index + (wal ? "-wal" : "-journal")));
        const QMap<QString, QByteArray> folder = fixture::folderState(backup.dir.absolutePath());
        MBDBParser::MBDBItemMap map = MBDBParser::parse(backup);
        EXPECT_EQ(map.items.size(), committed);
        EXPECT_EQ(fixture::folderState(backup.dir.absolutePath()), folder);
        writeFile(temp.filePath("Manifest-Ab12Cd.tmp"), "left by a stopped copy");
        backup.saveManifestDbAsThrow(true, {}, temp.filePath("pruned.db"), nullptr);  // a restore's copy
        EXPECT_FALSE(QFileInfo::exists(temp.filePath("Manifest-Ab12Cd.tmp")));
        Sqlite3DB pruned;  // the fixture's 8 folders, and the one committed to the log
        pruned.openThrow(temp.filePath("pruned.db"), Sqlite3DB::ReadOnly);
        EXPECT_EQ(pruned.scalarKeptThrow(Sqlite3Sql("select count(*) from Files where flags=2")), wal ? 9 : 8);

        ASSERT_TRUE(MBDBParser::appendFile(map, false, index, "HomeDomain", "Library/x.jpg", std::nullopt, nullptr, nullptr, nullptr));
        writeFile(backup.dir.absoluteFilePath(".Manifest-Ab12Cd.db-journal"), "left by a stopped write");
        const BackupFolderLock lock(backup.dir);
        StoredFileSwap::settleThrow(lock, backup.dir);
        StoredFileSwap swap(lock, backup.dir);
        swap.beginThrow({});
        MBDBParser::save2File(map.items.values(), backup, [&](const QString& copy, const QString& index) {
            swap.recordIndexThrow(copy, index);
            swap.setLogsAsideThrow();
        });
        swap.finishThrow();
        EXPECT_EQ(MBDBParser::parse(backup).items.size(), committed + 1);
        EXPECT_EQ(backup.dir.entryList({"*Manifest*"}, QDir::Files | QDir::Hidden), QStringList({"Manifest.db", "Manifest.plist"}));
    }
}
