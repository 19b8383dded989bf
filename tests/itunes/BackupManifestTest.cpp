#include "BackupFixture.h"

#include "itunes/BackupManifest.h"
#include "itunes/BkCacheDb.h"
#include "itunes/StoredFileSwap.h"

#include "core/files/TemporaryName.h"

#include "platform/sqlite/Sqlite3DB.h"
#include "tests/support/TestEnv.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <gmock/gmock.h>
#include <QRandomGenerator>

#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

TEST(BackupManifestTest, EncryptedBackupsUnlockAndTheirFilesCopyOut)
{
    // e-ios10-variants: an unpadded Manifest.db, a key by reference, a key without its
    // class, 0-byte stored files and one shorter than its size.
    for (const QString name : {"d-ios10", "c-filedesc-legacy", "b-plain-db", "e-ios10-variants"}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir temp;
        const QJsonObject json = fixture::expected(name);
        const QString folder = fixture::copyOf(name, temp);
        const QStringList before = QDir(folder).entryList();
        BackupManifest backup(folder);
        backup.readManifestInfo();
        EXPECT_EQ(backup.displayName, json.value("deviceName").toString());
        EXPECT_EQ(backup.info.Date, QFileInfo(folder + "/Status.plist").lastModified());
        const bool encrypted = !json.value("encryption").isNull();
        EXPECT_EQ(backup.info.IsEncrypted, encrypted);
        if (encrypted) {
            EXPECT_FALSE(backup.setPasscodeNoUIThrow("wrong"));
            EXPECT_TRUE(backup.setPasscodeNoUIThrow(json.value("password").toString()));
        }
        EXPECT_EQ(backup.manifestDbKey, fixture::hex(json.value("manifestDbKey")));
        const MBDBParser::MBDBItemMap map = MBDBParser::parse(backup);
        fixture::expectMap(map, json, false);
        EXPECT_EQ(QDir(folder).entryList(), before);  // nothing written into the backup

        for (const QJsonValue& value : json.value("items").toArray()) {
            const QJsonObject e = value.toObject();
            if (!e.value("stored").toBool() || e.value("rawFile").toBool())
                continue;
            BackupManifest::_FileNode node;
            node.item = map.items.value(e.value("id").toString());
            const QString out = temp.filePath("out/" + e.value("id").toString());
            if (e.value("copyError").toBool()) {
                EXPECT_THROW(backup.copyFile(&node, out, nullptr, nullptr), std::runtime_error);
                continue;
            }
            backup.copyFile(&node, out, nullptr, nullptr);
            EXPECT_EQ(MBDBParser::readFileHash(out).toHex(), e.value("sha1").toString().toLatin1()) << e.value("path").toString().toStdString();
            EXPECT_EQ(QFileInfo(out).lastModified().toSecsSinceEpoch(), e.value("lastModified").toInt());
        }
    }
}

TEST(BackupManifestTest, EncryptedFilesRoundTripAndBadKeysAreRefused)
{
    QTemporaryDir temp;
    const QJsonObject json = fixture::expected("d-ios10");
    BackupManifest backup(fixture::copyOf("d-ios10", temp));
    fixture::openUnlocked(backup, "d-ios10");
    MBDBParser::ProtectionClsKeyInfo k3, k4;
    backup.firstEncryptedItem(k3, k4);
    EXPECT_EQ(k3.protectionClass, 3);
    EXPECT_EQ(k4.key.size(), 32);

    QRandomGenerator random(25);
    for (int size : {0, 1, 8191, 8192, 8193}) {
        QByteArray content(size, '\0');
        for (char& c : content)
            c = char(random.generate());
        const QString local = fixture::writeFile(temp.filePath(QString("plain-%1").arg(size)), content);
        BackupManifest::_FileNode node;
        node.item.domain.setVal("MediaDomain");
        node.item.path.setVal(QString("Library/SMS/r%1").arg(size).toUtf8());
        node.item.protectionClass = 4;
        node.item.size = size;
        node.item.encryptionKey = k4.encryptionKey;
        BackupManifest::encryptFileThrow(local, MBDBParser::getBKFilePath(backup.dir, node.item.backupFileName(), true), k4.key);
        const QString out = temp.filePath(QString("copy-%1").arg(size));
        backup.copyFile(&node, out, nullptr, nullptr);
        EXPECT_EQ(MBDBParser::readFileHash(out), MBDBParser::readFileHash(local)) << size;

        // A key that does not unwrap, or none, is an error naming the item, not a ciphertext copy.
        for (const QByteArray& bad : {QByteArray(44, 'x'), QByteArray()}) {
            node.item.encryptionKey.setVal(bad);
            node.item.size = size + 1;
            EXPECT_THAT([&] { backup.copyFile(&node, out, nullptr, nullptr); },
                        testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr(node.item.path.toString().toStdString())));
        }
    }

    // A destination that cannot be created is reported.
    BackupManifest::_FileNode node;
    node.item = MBDBParser::parse(backup).items.value(MBDBParser::getFileHashName("HomeDomain", "Library/SMS/sms.db"));
    EXPECT_THROW(backup.copyFile(&node, temp.filePath("plain-1/blocked"), nullptr, nullptr), std::runtime_error);

    // A right password whose keybag does not open the index key is a clear error.
    backup.info.ManifestKey[10] = char(backup.info.ManifestKey[10] ^ 1);
    EXPECT_THROW(backup.setPasscodeNoUIThrow(json.value("password").toString()), std::runtime_error);
}

TEST(BackupManifestTest, SavedManifestKeepsFoldersAndPresentFiles)
{
    QTemporaryDir temp;
    const QJsonObject json = fixture::expected("d-ios10");
    BackupManifest backup(fixture::copyOf("d-ios10", temp));
    fixture::openUnlocked(backup, "d-ios10");
    const QString saved = backup.dir.absoluteFilePath("Manifest-sys.db");
    backup.saveManifestDbAsThrow(true, {}, saved, nullptr);

    // It is encrypted with the index key: read it as the index of a copy of the backup.
    BackupManifest copy(fixture::copyTree(backup.dir.absolutePath(), temp.filePath("copy")));
    ASSERT_TRUE(QFile::remove(copy.dir.absoluteFilePath("Manifest.db")) && QFile::rename(saved, copy.dir.absoluteFilePath("Manifest.db")));
    copy.readManifestInfo();
    ASSERT_TRUE(copy.setPasscodeNoUIThrow(json.value("password").toString()));
    int folders = 0;
    for (const auto& item : MBDBParser::parse(copy).items) {
        folders += item.isFolder();
        EXPECT_FALSE(item.domain.toString().startsWith("AppDomain"));
        EXPECT_NE(item.path.toString(), "Library/Notes/notes.sqlite");  // its stored file is missing
    }
    int expectedFolders = 0;
    for (const QJsonValue& v : json.value("items").toArray())
        expectedFolders += (v.toObject().value("mode").toInt() & 0x4000) != 0;
    EXPECT_EQ(folders, expectedFolders);
    EXPECT_TRUE(MBDBParser::parse(copy).items.contains(MBDBParser::getFileHashName("HomeDomain", "Library/SMS/sms.db")));
}

namespace {

QString g_savingIn;
QStringList g_workingCopies;

// While the transfer's copy is written: what beside it is a working copy, and a sweep of
// the folder as an opening of the backup runs it.
void whileSaving(Sqlite3DB*)
{
    for (const QString& name : QDir(g_savingIn).entryList(QDir::Files | QDir::Hidden))
        if (name.contains("Manifest-") && name.endsWith(".tmp"))
            g_workingCopies << name;
    StoredFileSwap::settleOnOpenThrow(QDir(g_savingIn));
}

}  // namespace

// The transfer's working copy of a plain index is one of the program's temporaries: a
// sweep of the folder leaves it while it is written, and takes what a stopped run left.
TEST(BackupManifestTest, TheTransfersWorkingCopyIsSweptAsATemporary)
{
    QTemporaryDir temp;
    BackupManifest backup(fixture::copyOf("b-plain-db", temp));
    g_savingIn = backup.dir.absolutePath();
    backup.saveManifestDbAsThrow(true, {}, backup.dir.absoluteFilePath("Manifest-sys.db"), &whileSaving);
    ASSERT_EQ(g_workingCopies.size(), 1);
    EXPECT_TRUE(g_isTemporaryName(g_workingCopies[0].toLatin1())) << g_workingCopies[0].toStdString();

    const QStringList before = QDir(g_savingIn).entryList(QDir::Files | QDir::Hidden);
    for (const QString& left : {g_workingCopies[0], g_workingCopies[0] + "-journal"})
        fixture::writeFile(backup.dir.absoluteFilePath(left), "left by a stopped run");
    StoredFileSwap::settleOnOpenThrow(backup.dir);
    EXPECT_EQ(QDir(g_savingIn).entryList(QDir::Files | QDir::Hidden), before);
}

// Another copy of the backup put in its place after its tree was read, with an index of
// the same bytes, size and times (its change time too): the index is another file, and
// the backup is told as changed.
TEST(BackupManifestTest, AnIndexOfTheSameSizeAndTimesPutInPlaceIsToldAsChanged)
{
    QTemporaryDir temp;
    const QString folder = fixture::copyOf("b-plain-db", temp);
    const QString twin = fixture::copyTree(folder, temp.filePath("twin"));
    const QStringList indexes{folder + "/Manifest.db", twin + "/Manifest.db"};
    const auto stamp = [](const QString& path) {
        struct stat st = {};
        ::stat(QFile::encodeName(path).constData(), &st);
        return std::make_tuple(st.st_dev, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    };
    const auto sameButInode = [&] { return stamp(indexes[0]) == stamp(indexes[1]); };
    // Both written anew within one tick of the clock; again where it ticked between.
    const QByteArray bytes = fixture::readAll(indexes[0]);
    for (int attempt = 0; attempt < 100 && !sameButInode(); ++attempt) {
        const struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
        for (const QString& index : indexes)
            QFile::remove(index);
        for (const QString& index : indexes)
            fixture::writeFile(index, bytes);
        for (const QString& index : indexes)
            ::utimensat(AT_FDCWD, QFile::encodeName(index).constData(), times, 0);
    }
    ASSERT_TRUE(sameButInode());
    BackupManifest backup(folder);
    backup.readManifestInfo();
    backup.parseInfo();
    EXPECT_EQ(backup.changeSinceTreeText(), QString());
    ASSERT_TRUE(sameButInode());  // reading changed neither
    ASSERT_TRUE(QDir().rename(folder, folder + ".old") && QDir().rename(twin, folder));
    EXPECT_TRUE(backup.changeSinceTreeText().contains("changed since it was opened")) << backup.changeSinceTreeText().toStdString();
}

TEST(BackupManifestTest, IndexWhoseFilesIsAnEndlessViewEndsWithAnError)
{
    QTemporaryDir temp;
    BackupManifest backup(fixture::copyOf("b-plain-db", temp));
    QFile::remove(backup.dir.absoluteFilePath("Manifest.db"));
    Sqlite3DB db;
    db.openThrow(backup.dir.absoluteFilePath("Manifest.db"), Sqlite3DB::ReadWriteCreate);
    QString error;
    ASSERT_EQ(db.exec(fixture::readAll(testenv::sharedDir() + "/hostile-inputs/manifest-endless-view-files.sql"), error), 0);
    db.close();
    EXPECT_THAT([&] { backup.parseInfo(); }, testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr("\"Files\" is a view")));
    EXPECT_THROW(backup.saveManifestDbAsThrow(true, {}, temp.filePath("saved.db"), nullptr), std::runtime_error);
}

TEST(BackupManifestTest, RealBackupTreeMergesHomeDomains)
{
    QTemporaryDir temp;
    const QString folder = fixture::copyTree(testenv::realData("mvt-ios14-backup"), temp.filePath("real"));
    BackupManifest backup(folder);
    try {
        backup.readManifestInfo();
        ADD_FAILURE() << "no Manifest.plist";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString(e.what()).startsWith("Cannot find " + folder));
    }
    backup.parseInfo();
    const auto* library = fixture::nodeAt(backup.root, "Library");
    ASSERT_TRUE(library && fixture::nodeAt(backup.root, "Library/AddressBook"));
    const auto* db = fixture::nodeAt(backup.root, "Library/SMS/sms.db");
    ASSERT_TRUE(db);
    EXPECT_EQ(db->item.domain.toString(), "HomeDomain");
    int smsNodes = 0;  // HomeDomain's folder and MediaDomain's are one node
    for (const auto* c : library->children)
        smsNodes += c->name == "SMS";
    EXPECT_EQ(smsNodes, 1);
}

TEST(BackupManifestTest, CacheIndexMatchesLikeAndLastsAfterDestruction)
{
    QTemporaryDir temp;
    const QString path = temp.filePath("manifest.db");
    {
        BkCacheDb cache(path);
        EXPECT_EQ(cache.fileDateSecs("abc"), 0);
        cache.setFileDate("abc", 5);
        cache.setFileDate("ABC", 7);  // the same row under "like"
        for (int i = 0; i < 600; ++i)
            cache.setFileDate(QString("id%1").arg(i), i);
        EXPECT_EQ(cache.fileDateSecs("aBc"), 7);
    }
    BkCacheDb again(path);
    EXPECT_EQ(again.fileDateSecs("abc"), 7);
    EXPECT_EQ(again.fileDateSecs("id599"), 599);
}

// The fixture tool writes a backup only into a folder that is not there yet: a backup's
// own folder, or the folder of backups holding it and a file of the user's, is refused
// in words and stays as it was. It writes a backup whole or not at all: a write that
// fails midway (a file-size limit) ends in words and leaves nothing, not even its work
// beside the folder, so that the next run writes it, copying its files chunk by chunk; a
// kill midway leaves nothing at the folder's path, and the next run writes it too.
TEST(BackupManifestTest, TheFixtureToolWritesOnlyIntoANewFolder)
{
    QTemporaryDir temp;
    const QString backups = temp.filePath("Backup"), own = backups + "/00008030-0000000000000001";
    const QJsonArray files{QJsonObject{{"domain", "HomeDomain"}, {"path", "Library/SMS/sms.db"},
                                       {"file", fixture::writeFile(backups + "/mine.txt", "mine")}}};
    ASSERT_EQ(fixture::writeWithTool(own, temp.filePath("files.json"), files), 0);
    const QMap<QString, QByteArray> before = fixture::folderState(backups);
    QString error;
    for (const QString& taken : {own, backups})
        EXPECT_EQ(fixture::writeWithTool(taken, temp.filePath("files.json"), files, &error), 1);
    EXPECT_TRUE(fixture::folderState(backups) == before && error.contains("holds files already")) << error.toStdString();
    BackupManifest backup(own);
    backup.readManifestInfo();
    backup.parseInfo();
    EXPECT_TRUE(backup.info.DeviceName == "Test iPhone" && fixture::nodeAt(backup.root, "Library/SMS/sms.db"));

    const qint64 large = qint64(64) << 20;  // written after sms.db, so past the limit midway
    QFile wal(temp.filePath("sms.db-wal"));
    ASSERT_TRUE(wal.open(QIODevice::WriteOnly) && wal.resize(large));
    const QString next = backups + "/00008030-0000000000000002", list = temp.filePath("two.json");
    const QJsonObject walEntry{{"domain", "HomeDomain"}, {"path", "Library/SMS/sms.db-wal"}, {"file", wal.fileName()}};
    fixture::writeFile(list, QJsonDocument(QJsonArray{files[0], walEntry}).toJson());
    const auto beside = [&] { return QDir(backups).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };
    const QStringList entries = beside();
    EXPECT_EQ(fixture::writeWithToolFrom(next, list, &error, 60000, {"--fsize=1048576"}), 1);
    EXPECT_EQ(error, "itunes_backup.py: " + next + " cannot be written (File too large). Nothing was written.\n");
    EXPECT_EQ(beside(), entries);
    ASSERT_TRUE(QDir().mkdir(next));  // an empty folder is taken as a place for the backup
    // 64 MiB copied by a child that may map no more than 96 MiB in all, Python included.
    ASSERT_EQ(fixture::writeWithToolFrom(next, list, &error, 60000, {"--as=100663296"}), 0) << error.toStdString();
    BackupManifest written(next);
    written.readManifestInfo();
    written.parseInfo();
    const auto* node = fixture::nodeAt(written.root, "Library/SMS/sms.db-wal");
    ASSERT_TRUE(node && fixture::nodeAt(written.root, "Library/SMS/sms.db"));
    EXPECT_EQ(qint64(node->item.size), large);

    // Killed while it writes: nothing at the folder's path, and the next run writes it.
    const QString killed = backups + "/00008030-0000000000000003", huge = temp.filePath("huge.db");
    QFile hugeFile(huge);
    ASSERT_TRUE(hugeFile.open(QIODevice::WriteOnly) && hugeFile.resize(qint64(1) << 30));
    hugeFile.close();
    fixture::writeFile(list, QJsonDocument(QJsonArray{QJsonObject{
                                               {"domain", "HomeDomain"}, {"path", "Library/SMS/sms.db"}, {"file", huge}}})
                                 .toJson());
    QProcess python;
    python.start("python3", {PARVELLIX_FIXTURES_DIR "/../../tools/itunes_backup.py", "--write", killed, list});
    QElapsedTimer waited;
    waited.start();
    while (beside().filter(".partial").size() == entries.filter(".partial").size() && !QFileInfo::exists(killed)
           && waited.elapsed() < 30000)
        QThread::msleep(1);
    python.kill();
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitStatus(), QProcess::CrashExit) << "it ended before it was killed";
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_EQ(fixture::writeWithTool(killed, temp.filePath("files.json"), files, &error), 0) << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(killed + "/Manifest.db"));
}

// The fixture tool ends in words, with nothing written, when its list of files or a file
// it lists is missing, when a part of the folder's path is a file, which it names, and
// when the hidden folder it writes into cannot be made beside an empty folder (its path
// too long, a case that holds for root too), which it names and leaves as it is.
TEST(BackupManifestTest, TheFixtureToolRefusesInWordsWhatItCannotWrite)
{
    QTemporaryDir temp;
    const QString file = fixture::writeFile(temp.filePath("pfile"), "mine");
    const QString list = temp.filePath("files.json");
    const QJsonObject listed{{"domain", "HomeDomain"}, {"path", "Library/SMS/sms.db"}, {"file", file}};
    const QMap<QString, QByteArray> before = fixture::folderState(temp.path());
    QString error;
    EXPECT_EQ(fixture::writeWithToolFrom(temp.filePath("new"), temp.filePath("none.json"), &error), 1);
    EXPECT_EQ(error, "itunes_backup.py: the list of files " + temp.filePath("none.json")
                         + " cannot be read (No such file or directory). Nothing was written.\n");
    QJsonObject gone = listed;
    gone["file"] = temp.filePath("gone");
    EXPECT_EQ(fixture::writeWithTool(temp.filePath("new"), list, {listed, gone}, &error), 1);
    EXPECT_EQ(error, "itunes_backup.py: " + temp.filePath("gone") + ", listed in " + list
                         + ", cannot be read (No such file or directory). Nothing was written.\n");
    for (const QString& sub : {QString("/sub"), QString("/sub/deeper")}) {
        EXPECT_EQ(fixture::writeWithTool(file + sub, list, {listed}, &error), 1);
        EXPECT_EQ(error, "itunes_backup.py: " + file + " is a file, not a folder, so " + file + sub
                             + " cannot be made. Nothing was written.\n");
    }
    QFile::remove(list);
    EXPECT_EQ(fixture::folderState(temp.path()), before);

    QString parent = temp.path();  // 4,059 or 4,060 characters: room for "/x", not for the hidden folder
    while (parent.size() + 201 <= 4060)
        parent += "/" + QString(200, 'd');
    if (parent.size() < 4059)
        parent += "/" + QString(4059 - parent.size(), 'e');
    ASSERT_TRUE(QDir().mkpath(parent + "/x"));
    EXPECT_EQ(fixture::writeWithTool(parent + "/x", list, {listed}, &error), 1);
    EXPECT_TRUE(error.startsWith("itunes_backup.py: the hidden folder " + parent + "/.itunes_backup-")
                && error.endsWith(".partial, which the backup is written into before it is renamed to " + parent
                                  + "/x, cannot be made (File name too long). Nothing was written.\n"))
        << error.toStdString();
    EXPECT_EQ(QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"x"});
    EXPECT_TRUE(QDir(parent + "/x").isEmpty());
}

// The fixture tool reads the list and the files it names only when they are regular files
// (a link to one is followed): a named pipe is never waited on, a device never read. A
// list it cannot use (not JSON, not a list, larger than its bound, an entry without its
// file, with a field it does not take, at the place of another's folder or path or under
// another's file ID) ends in words that name what is wrong, with nothing written.
TEST(BackupManifestTest, TheFixtureToolRefusesInWordsAListItCannotUse)
{
    QTemporaryDir temp, lists;
    const QString file = fixture::writeFile(temp.filePath("sms.db"), "mine"), fifo = temp.filePath("pipe");
    const QString folder = temp.filePath("new"), list = lists.filePath("files.json");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto entry = [](const QString& path, const QString& from, const QString& domain = "HomeDomain") {
        return QJsonObject{{"domain", domain}, {"path", path}, {"file", from}};
    };
    const auto json = [](const QJsonArray& entries) { return QJsonDocument(entries).toJson(); };
    const QJsonObject sms = entry("Library/SMS/sms.db", file);
    QJsonObject more = sms;
    more["size"] = "4";
    const std::vector<std::pair<QByteArray, QString>> cases{
        {json({entry("Library/SMS/sms.db", fifo)}), fifo + ", listed in " + list + ", is a named pipe, not a regular file."},
        {json({entry("Library/SMS/sms.db", "/dev/zero")}), "/dev/zero, listed in " + list + ", is a character device, not a regular file."},
        {"[{\"domain\": \"HomeDomain\",", "the list of files " + list + " is not JSON ("},
        {QJsonDocument(sms).toJson(), "the list of files " + list + " holds an object, not a list of entries"},
        {R"([{"domain": "HomeDomain", "path": "Library/SMS/sms.db"}])", "entry 1 of " + list + " has no \"file\""},
        {json({entry("Library/SMS", file), sms}),
         "entry 1 of " + list + " is Library/SMS in HomeDomain, a folder that entry 2's Library/SMS/sms.db is in"},
        {json({sms, sms}), "entries 1 and 2 of " + list + " are both Library/SMS/sms.db in HomeDomain"},
        {json({entry("Library-x.db", file), entry("x.db", file, "HomeDomain-Library")}),
         "entry 1 (Library-x.db in HomeDomain) and entry 2 (x.db in HomeDomain-Library) of " + list + " are stored under one file ID"},
        {json({entry("Library-x/a.db", file), entry("x", file, "HomeDomain-Library")}),
         "the folder \"Library-x\" in HomeDomain of entry 1 and entry 2 (x in HomeDomain-Library) of " + list + " are stored under one"},
        {json({more}), "entry 1 of " + list + " has \"size\", which is not taken"},
        // Read at its turn, after sms.db was written: it holds more than its size of 0 says.
        {json({sms, entry("Library/SMS/sms.db-wal", "/proc/version")}), "/proc/version, listed in " + list + ", changed while it was read"},
        {json({entry("Library/../../x", file)}), "entry 1 of " + list + " has the path \"Library/../../x\", which climbs out"},
    };
    const QMap<QString, QByteArray> before = fixture::folderState(temp.path());
    QString error;
    EXPECT_EQ(fixture::writeWithToolFrom(folder, fifo, &error, 30000), 1);
    EXPECT_EQ(error, "itunes_backup.py: the list of files " + fifo + " is a named pipe, not a regular file. Nothing was written.\n");
    for (const auto& [content, words] : cases) {
        SCOPED_TRACE(content.toStdString());
        fixture::writeFile(list, content);
        EXPECT_EQ(fixture::writeWithToolFrom(folder, list, &error, 30000), 1);
        EXPECT_TRUE(error.startsWith("itunes_backup.py: " + words) && error.endsWith(" Nothing was written.\n")) << error.toStdString();
    }
    ASSERT_TRUE(QFile::resize(list, (qint64(64) << 20) + 1));  // zeros past the bound, never read
    EXPECT_EQ(fixture::writeWithToolFrom(folder, list, &error, 30000), 1);
    EXPECT_EQ(error, "itunes_backup.py: the list of files " + list + " is larger than 64 MiB. Nothing was written.\n");
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(fixture::folderState(temp.path()), before);
    ASSERT_TRUE(QFile::link(file, temp.filePath("link.db")));  // followed: naming it is the user's choice
    EXPECT_EQ(fixture::writeWithTool(folder, list, {entry("Library/SMS/sms.db", temp.filePath("link.db"))}, &error), 0) << error.toStdString();
}
