#include "BackupFixture.h"

#include "itunes/BackupManifest.h"
#include "itunes/BkCacheDb.h"
#include "itunes/QOpenSSLEVPAES.h"

#include "platform/sqlite/Sqlite3DB.h"
#include "tests/support/TestEnv.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>

namespace {

QByteArray sha1Of(const QString& path)
{
    return MBDBParser::readFileHash(path).toHex();
}

QStringList listing(const QString& folder)
{
    QStringList names;
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
        names << entry.fileName();
    return names;
}

BackupManifest::_FileNode* child(const BackupManifest::_FileNode* node, const QString& name)
{
    for (BackupManifest::_FileNode* c : node->children) {
        if (c->name == name)
            return c;
    }
    return nullptr;
}

}  // namespace

TEST(BackupManifestTest, EncryptedBackupsUnlockAndTheirFilesCopyOut)
{
    for (const QString name : {"d-ios10", "c-filedesc-legacy", "b-plain-db"}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir temp;
        const QJsonObject json = fixture::expected(name);
        const QString folder = fixture::copyOf(name, temp);
        const QStringList before = listing(folder);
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
        EXPECT_EQ(listing(folder), before);  // nothing written into the backup

        for (const QJsonValue& value : json.value("items").toArray()) {
            const QJsonObject e = value.toObject();
            if (!e.value("stored").toBool() || e.value("rawFile").toBool())
                continue;
            BackupManifest::_FileNode node;
            node.item = map.items.value(e.value("id").toString());
            const QString out = temp.filePath("out/" + e.value("id").toString());
            backup.copyFile(&node, out, nullptr, nullptr);
            EXPECT_EQ(sha1Of(out), e.value("sha1").toString().toLatin1()) << e.value("path").toString().toStdString();
            EXPECT_EQ(QFileInfo(out).lastModified().toSecsSinceEpoch(), e.value("lastModified").toInt());
        }
    }
}

TEST(BackupManifestTest, EncryptedFilesRoundTripAndBadKeysAreRefused)
{
    QTemporaryDir temp;
    const QJsonObject json = fixture::expected("d-ios10");
    BackupManifest backup(fixture::copyOf("d-ios10", temp));
    backup.readManifestInfo();
    ASSERT_TRUE(backup.setPasscodeNoUIThrow(json.value("password").toString()));
    MBDBParser::ProtectionClsKeyInfo k3, k4;
    backup.firstEncryptedItem(k3, k4);
    EXPECT_EQ(k3.protectionClass, 3);
    EXPECT_EQ(k4.key.size(), 32);

    QRandomGenerator random(25);
    for (int size : {0, 1, 8191, 8192, 8193}) {
        QByteArray content(size, '\0');
        for (char& c : content)
            c = char(random.generate());
        const QString local = temp.filePath(QString("plain-%1").arg(size));
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        BackupManifest::_FileNode node;
        node.item.domain.setVal("MediaDomain");
        node.item.path.setVal(QString("Library/SMS/r%1").arg(size).toUtf8());
        node.item.protectionClass = 4;
        node.item.encryptionKey = k4.encryptionKey;
        BackupManifest::encryptFileThrow(local, MBDBParser::getBKFilePath(backup.dir, node.item.backupFileName(), true), k4.key);
        const QString out = temp.filePath(QString("copy-%1").arg(size));
        backup.copyFile(&node, out, nullptr, nullptr);
        EXPECT_EQ(sha1Of(out), sha1Of(local)) << size;

        // A key that does not unwrap is an error naming the item, not a ciphertext copy.
        node.item.encryptionKey.setVal(QByteArray(44, 'x'));
        EXPECT_THROW(backup.copyFile(&node, out, nullptr, nullptr), std::runtime_error);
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
    backup.readManifestInfo();
    ASSERT_TRUE(backup.setPasscodeNoUIThrow(json.value("password").toString()));
    const QString saved = backup.dir.absoluteFilePath("Manifest-sys.db");
    backup.saveManifestDbAsThrow(true, {}, saved, nullptr);

    // It is encrypted with the index key: decrypt it to read it.
    QFile in(saved);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QFile out(temp.filePath("saved-plain.db"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    QOpenSSLEVPAES aes;
    ASSERT_TRUE(aes.cbcAll(backup.manifestDbKey, QByteArray(16, '\0'), false, &in, &out, 8192));
    out.close();

    Sqlite3DB db;
    db.openThrow(out.fileName(), Sqlite3DB::ReadOnly);
    int folders = 0;
    int expectedFolders = 0;
    for (const QJsonValue& v : json.value("items").toArray())
        expectedFolders += (v.toObject().value("mode").toInt() & 0x4000) != 0;
    Sqlite3Cursor rows = db.queryThrow("select domain, relativePath, flags from Files");
    QStringList files;
    while (rows.moveNext()) {
        if (rows.getInt("flags") == 2) {
            ++folders;
            continue;
        }
        EXPECT_FALSE(rows.getText("domain").startsWith("AppDomain"));
        files << rows.getText("relativePath");
    }
    EXPECT_EQ(folders, expectedFolders);
    EXPECT_TRUE(files.contains("Library/SMS/sms.db"));
    EXPECT_FALSE(files.contains("Library/Notes/notes.sqlite"));  // its stored file is missing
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
    const auto* library = child(backup.root, "Library");
    ASSERT_TRUE(library);
    const auto* sms = child(library, "SMS");
    ASSERT_TRUE(sms && child(library, "AddressBook"));
    const auto* db = child(sms, "sms.db");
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
