// The decrypted copy of an encrypted index: read as the index is now, one per backup
// object, spared by the start sweep of any run while its object lives.
#include "BackupFixture.h"

#include "core/files/RenameOver.h"
#include "itunes/BackupManifest.h"
#include "itunes/MBDBParser.h"
#include "platform/sqlite/Sqlite3DB.h"

#include <QProcess>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using fixture::writeFile;

namespace {

// Sets the data value `key` of the backup's Manifest.plist (with Python's plistlib).
void setPlistData(const QString& folder, const QString& key, const QByteArray& value)
{
    QProcess python;
    python.start("python3", {"-c", "import plistlib, sys; f = sys.argv[1]; p = plistlib.load(open(f, 'rb')); "
                                   "p[sys.argv[2]] = bytes.fromhex(sys.argv[3]); plistlib.dump(p, open(f, 'wb'), fmt=plistlib.FMT_BINARY)",
                             folder + "/Manifest.plist", key, QString::fromLatin1(value.toHex())});
    ASSERT_TRUE(python.waitForFinished(30000) && python.exitCode() == 0) << python.readAllStandardError().toStdString();
}

}  // namespace

// Another writer replaces the encrypted index after the backup was unlocked: the next
// reading of the index finds what it added, under the new key that Manifest.plist names,
// and so does the pruned copy a restore sends; a pipe beside it, or a keybag other than
// the one unlocked, is refused in words.
TEST(DecryptedIndexTest, AnIndexReplacedAfterUnlockingIsReadAsItIsNow)
{
    QTemporaryDir temp;
    const QString folder = fixture::copyOf("d-ios10", temp);
    BackupManifest backup(folder);
    fixture::openUnlocked(backup, "d-ios10");
    const int before = MBDBParser::parse(backup).items.size();

    MBDBParser::_MBDBItem added;
    added.domain.setVal("HomeDomain");
    added.path.setVal("Library/SMS/added.db");
    added.mode = 0x81A4;
    const QString plain = temp.filePath("plain.db");
    ASSERT_TRUE(QFile::copy(backup.decryptedDbPath, plain));
    {
        Sqlite3DB db;
        db.openThrow(plain, Sqlite3DB::ReadWrite);
        Sqlite3Sql sql("insert into Files(fileID, domain, relativePath, flags, file) values(?, 'HomeDomain', ?, 1, ?)");
        sql.addTextParam(added.backupFileName());
        sql.addTextParam(added.path.toString());
        sql.addValueParam(MBDBParser::mbFilePlist(added));
        db.executeThrow(sql);
    }
    // As a new backup of the iPhone writes it: under a new index key.
    const MBDBParser::ProtectionClsKeyInfo key = backup.newFileKeyThrow(4);
    BackupManifest::encryptFileThrow(plain, folder + "/Manifest.db.new", key.key, backup.manifestDbPadded);
    ASSERT_TRUE(g_renameOver(folder + "/Manifest.db.new", folder + "/Manifest.db"));
    setPlistData(folder, "ManifestKey", key.encryptionKey.data);
    writeFile(MBDBParser::getBKFilePath(backup.dir, added.backupFileName(), true), "stored");

    const MBDBParser::MBDBItemMap map = MBDBParser::parse(backup);
    EXPECT_EQ(map.items.size(), before + 1);
    EXPECT_TRUE(map.items.contains(added.backupFileName()));

    // A pipe where a log would be is refused in words, without waiting on it.
    ASSERT_EQ(mkfifo(QFile::encodeName(folder + "/Manifest.db-wal").constData(), 0600), 0);
    try {
        MBDBParser::parse(backup);
        ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "can not read " + folder + "/Manifest.db-wal: it is a named pipe, not a regular file");
    }
    QFile::remove(folder + "/Manifest.db-wal");

    const QString pruned = temp.filePath("pruned.db");
    backup.saveManifestDbAsThrow(true, {}, pruned, nullptr);
    ASSERT_TRUE(QFile::copy(folder + "/Manifest.plist", temp.filePath("Manifest.plist")));
    ASSERT_TRUE(QFile::rename(pruned, temp.filePath("Manifest.db")));
    BackupManifest restored(temp.path());
    fixture::openUnlocked(restored, "d-ios10");
    EXPECT_TRUE(MBDBParser::parse(restored).items.contains(added.backupFileName()));

    // A keybag other than the one unlocked here: refused in words, before any file gets a
    // key that it does not open.
    setPlistData(folder, "BackupKeyBag", fixture::readAll(folder + "/Manifest.plist").left(64));
    fixture::writeFile(folder + "/Manifest.db", fixture::readAll(temp.filePath("Manifest.db")));
    try {
        MBDBParser::parse(backup);
        ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("was changed by another program since it was opened")) << e.what();
    }
}

// Two objects on one encrypted backup (two windows) each have a copy of their own; one
// going takes only its own, and the start sweep of another run takes what no live object
// holds (the name that all objects once shared among it) but never a live one's copy or
// the log beside it.
TEST(DecryptedIndexTest, EachObjectHasACopyOfItsOwnThatNoSweepTakesWhileItLives)
{
    QTemporaryDir temp;
    const QString folder = fixture::copyOf("d-ios10", temp);
    BackupManifest first(folder);
    fixture::openUnlocked(first, "d-ios10");
    const QString mine = first.decryptedDbPath;
    QString theirs;
    {
        BackupManifest second(folder);
        fixture::openUnlocked(second, "d-ios10");
        theirs = second.decryptedDbPath;
        EXPECT_NE(theirs, mine);
        EXPECT_EQ(QFileInfo(theirs).absolutePath(), first.cacheFolder());
    }
    EXPECT_FALSE(QFileInfo::exists(theirs));
    ASSERT_TRUE(QFileInfo::exists(mine));

    const QDir cache(first.cacheFolder());
    const QStringList left{"Manifest-decrypted.db", "Manifest-decrypted.db.Ab12Cd", "Manifest-decrypted-Xy34Ef.db",
                           "Manifest-decrypted-Xy34Ef.db-journal", "Manifest-decrypted-Gone00.db-wal"};
    for (const QString& name : left)
        writeFile(cache.filePath(name), "left by a crash");
    writeFile(mine + "-journal", "a live copy's log");
    const pid_t child = fork();  // another copy of the program starting
    if (child == 0) {
        BackupManifest::removeLeftDecryptedIndexes();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    for (const QString& name : left)
        EXPECT_FALSE(QFileInfo::exists(cache.filePath(name))) << name.toStdString();
    EXPECT_TRUE(QFileInfo::exists(mine));
    EXPECT_TRUE(QFileInfo::exists(mine + "-journal"));
    QFile::remove(mine + "-journal");
    EXPECT_FALSE(MBDBParser::parse(first).items.isEmpty());
}

// A copy that fails says which file failed and why, once: the program's words, then the
// system's reason.
TEST(DecryptedIndexTest, AFailedCopyGivesTheReasonOfTheFileThatFailed)
{
    QTemporaryDir temp;
    const QString missing = temp.filePath("missing.db");
    const QString noSuchFile = QString::fromLocal8Bit(std::strerror(ENOENT));
    QTemporaryFile work(temp.filePath("work-XXXXXX"));
    try {
        MBDBParser::copyIndexThrow(missing, work);
        ADD_FAILURE() << "copied";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "can not copy " + missing + ": it can not be read. " + noSuchFile);
    }
    const QString source = writeFile(temp.filePath("source.db"), "index");
    QTemporaryFile nowhere(temp.filePath("gone/work-XXXXXX"));
    try {
        MBDBParser::copyIndexThrow(source, nowhere);
        ADD_FAILURE() << "copied";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "can not copy " + source + " to " + nowhere.fileTemplate() + ". " + noSuchFile);
    }
}
