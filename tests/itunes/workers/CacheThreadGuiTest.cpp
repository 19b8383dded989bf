#include "BackupFixture.h"
#include "WorkerRun.h"

#include "tests/support/ProcessIo.h"
#include "tests/support/SmsDbFixture.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WithoutFileOverride.h"

#include "core/country/CountryLibDb.h"
#include "core/files/DataFolder.h"
#include "core/files/FileHold.h"
#include "core/files/TemporaryName.h"
#include "core/files/Utf8Mac.h"
#include "core/records/MsgData.h"
#include "stores/FileRelayPaths.h"
#include "stores/IOS6MessageDb.h"

#include <QDirIterator>
#include <QProgressBar>
#include <QTranslator>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kMirror = "file-relay/var/mobile/Library/";

// Runs the cache as a user without root's override of file permissions, so that a folder
// without write permission refuses its owner.
int runCacheWithoutOverride(BackupManifest& backup, const QDir& cache)
{
    int result = -1;
    withoutFileOverride([&] { result = runCache(backup, cache); });
    return result;
}

}  // namespace

// A phone counts a name in characters, so an attachment's name can take more bytes than
// a local file name holds, and it may begin or end with a blank; the backup's index may
// hold a name decomposed (as a Mac writes it) that sms.db holds composed, or the reverse.
// Such a backup opens and every message reads; each copy, named as the readers look it
// up, holds its file's bytes, keeps its extension and meets no other; a file that cannot
// be copied is only missing.
TEST(CacheThreadGuiTest, LongAndBlankEdgedNamesReadAndAFileThatCannotBeCopiedIsOnlyMissing)
{
    const QString u(QChar(0xFC));                   // two bytes of UTF-8
    const QString nfd = QString("u") + QChar(0x308);  // the same letter decomposed, three bytes
    const QString longName = u.repeated(147) + "xy.txt";
    // Greek, whose acute accent the Mac writes as another mark than its decomposition does.
    const QString greek = QString::fromUtf8("Φωτογραφία");
    const QString greekNfd = greek.normalized(QString::NormalizationForm_D);
    const struct {
        QString inIndex, inSmsDb;
        bool kept;  // the copy has the name that sms.db gives
    } names[] = {
        // 250 and 255 bytes (the most a name keeps), twice 300 bytes with one start and one
        // extension, a leading and a trailing blank, and a file whose stored file will be a folder.
        {u.repeated(123) + ".txt", u.repeated(123) + ".txt", true},
        {u.repeated(125) + "a.txt", u.repeated(125) + "a.txt", true},
        {longName, longName, false},
        {u.repeated(147) + "xz.txt", u.repeated(147) + "xz.txt", false},
        {" lead.jpg", " lead.jpg", true},
        {"trail.jpg ", "trail.jpg ", true},
        {"blocked.jpg", "blocked.jpg", true},
        // One name in two normalisations, short and 300 bytes, either way round.
        {"Gr" + nfd + "sse.png", "Gr" + u + "sse.png", true},
        {"K" + u + "ln.png", "K" + nfd + "ln.png", false},
        {nfd.repeated(148) + "c.txt", u.repeated(148) + "c.txt", false},
        {u.repeated(148) + "d.txt", nfd.repeated(148) + "d.txt", false},
        {greekNfd + ".jpg", greek + ".jpg", false},
        {greek + "2.jpg", greekNfd + "2.jpg", false},
        {greekNfd.repeated(14) + ".jpg", greek.repeated(14) + ".jpg", false},
        {utf8mac_to(greek.repeated(14) + "2.jpg"), greekNfd.repeated(14) + "2.jpg", false},
        // A long name's local name as a name of its own; names apart by a left-out character.
        {_FileRelayPaths::localName(longName), _FileRelayPaths::localName(longName), false},
        {"a:b.jpg", "a:b.jpg", false},
        {"a::b.jpg", "a::b.jpg", false},
        {"ab.jpg", "ab.jpg", true},
    };
    QTemporaryDir temp;
    QJsonArray files{
        QJsonObject{{"domain", "HomeDomain"}, {"path", "Library/SMS/sms.db"}, {"file", temp.filePath("sms.db")}}};
    {
        testfixture::SmsDbFixture db(temp.filePath("sms.db"), testfixture::SmsDbLayout::device());
        const long long h = db.addHandle("+15550001"), chat = db.addChat("+15550001", {h});
        for (const auto& name : names) {
            const QString folder = "Library/SMS/Attachments/ab/12/";
            db.addAttachment(db.addMessage(chat, h, "text of " + name.inSmsDb, 600000000 + files.size()),
                             "~/" + folder + name.inSmsDb);
            const QString content = fixture::writeFile(temp.filePath(QString::number(files.size())), name.inIndex.toUtf8());
            files.append(QJsonObject{{"domain", "MediaDomain"}, {"path", folder + name.inIndex}, {"file", content}});
        }
    }
    // Written by the fixture generator, not by this program's writer.
    const QString folder = temp.filePath("backup");
    QString error;
    ASSERT_EQ(fixture::writeWithTool(folder, temp.filePath("files.json"), files, &error), 0) << error.toStdString();
    const QString blocked = MBDBParser::getBKFilePath(
        QDir(folder), MBDBParser::getFileHashName("MediaDomain", "Library/SMS/Attachments/ab/12/blocked.jpg"), false);
    ASSERT_TRUE(QFile::remove(blocked) && QDir().mkdir(blocked));

    MessageBoxRecorder boxes;
    BackupManifest backup(folder);
    backup.readManifestInfo();
    backup.parseInfo();
    const QDir cache(temp.filePath("cache"));
    ASSERT_EQ(runCache(backup, cache), 1);
    MsgData data;
    IOS6MessageDb(cache, _CountryInfo(), false).messages(data, 0);
    QSet<QString> copies;
    for (const auto& name : names) {
        SCOPED_TRACE(name.inSmsDb.toStdString());
        const _MsgMessage* m = nullptr;
        for (const _MsgMessage* candidate : data.messages())
            m = candidate->text() == "text of " + name.inSmsDb ? candidate : m;
        ASSERT_TRUE(m);
        const QFileInfo copy(m->attachments().value(0)->localPath);
        EXPECT_EQ(fixture::readAll(copy.filePath()), name.inSmsDb == "blocked.jpg" ? QByteArray() : name.inIndex.toUtf8());
        EXPECT_EQ(copy.suffix(), QFileInfo(name.inSmsDb).suffix());
        EXPECT_EQ(copy.fileName() == name.inSmsDb, name.kept);
        copies.insert(copy.filePath());
    }
    EXPECT_EQ(copies.size(), int(std::size(names)));
}

TEST(CacheThreadGuiTest, CachesDecryptedFilesAndCopiesOnlyWhatChanged)
{
    MessageBoxRecorder boxes;
    for (const QString name : {"b-plain-db", "d-ios10"}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir temp;
        const QJsonObject json = fixture::expected(name);
        BackupManifest backup(fixture::copyOf(name, temp));
        fixture::openUnlocked(backup, name);
        backup.parseInfo();
        const QDir cache(temp.filePath("cache"));
        EXPECT_EQ(runCache(backup, cache), 1);
        for (const QJsonValue& value : json.value("items").toArray()) {
            const QString path = value.toObject().value("path").toString();
            if (value.toObject().value("stored").toBool() && (path.startsWith("Library/SMS/") || path.startsWith("Library/AddressBook/"))) {
                EXPECT_EQ(MBDBParser::readFileHash(cache.filePath(kMirror + path.mid(8))).toHex(),
                          value.toObject().value("sha1").toString().toLatin1()) << path.toStdString();
            }
        }

        // A second run keeps the cached copy; a new date or a missing copy copies again.
        const QString sms = cache.filePath(kMirror + "SMS/sms.db");
        const QString jpg = cache.filePath(kMirror + "SMS/Attachments/ab/12/IMG_0001.jpg");
        fixture::writeFile(sms, "mark");
        QFile::remove(jpg);
        runCache(backup, cache);
        EXPECT_EQ(fixture::readAll(sms), QByteArray("mark"));
        EXPECT_TRUE(QFileInfo::exists(jpg));
        fixture::nodeAt(backup.root, "Library/SMS/sms.db")->item.lastModified += 10;
        runCache(backup, cache);
        EXPECT_NE(fixture::readAll(sms), QByteArray("mark"));
        // A stored file rewritten within the same second, at the same size.
        fixture::writeFile(sms, "mark");
        const QString stored = MBDBParser::getBKFilePath(backup.dir, MBDBParser::getFileHashName("HomeDomain", "Library/SMS/sms.db"), false);
        QByteArray bytes = fixture::readAll(stored);
        bytes[0] = char(~bytes[0]);
        fixture::writeFile(stored, bytes);
        runCache(backup, cache);
        EXPECT_NE(fixture::readAll(sms), QByteArray("mark"));
    }
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

// A changed attachment whose stored file cannot be read (here it fails at the first read)
// is missing, its earlier copy gone with it; a cache that cannot be written fails the run and says why.
TEST(CacheThreadGuiTest, AnUnreadableFileIsMissingAndAnUnwritableCacheFailsTheRun)
{
    for (const QString name : {"b-plain-db", "d-ios10"}) {
        SCOPED_TRACE(name.toStdString());
        MessageBoxRecorder boxes;
        QTemporaryDir temp;
        BackupManifest backup(fixture::copyOf(name, temp));
        fixture::openUnlocked(backup, name);
        backup.parseInfo();
        const QDir cache(temp.filePath("cache"));
        const QString jpg = cache.filePath(kMirror + "SMS/Attachments/ab/12/IMG_0001.jpg");
        ASSERT_TRUE(runCache(backup, cache) == 1 && QFileInfo::exists(jpg));
        BackupManifest::_FileNode* node = fixture::nodeAt(backup.root, "Library/SMS/Attachments/ab/12/IMG_0001.jpg");
        const QString stored = MBDBParser::getBKFilePath(backup.dir, node->item.backupFileName(), false);
        ASSERT_TRUE(QFile::remove(stored) && QFile::link("/proc/self/mem", stored));
        node->item.lastModified += 10;
        EXPECT_EQ(runCache(backup, cache), 1);
        EXPECT_FALSE(QFileInfo::exists(jpg));

        // A write past a bound on file sizes fails (EFBIG, its signal ignored) as one onto a full disk does.
        ASSERT_TRUE(QFile::remove(stored));
        fixture::writeFile(stored, QByteArray(1 << 20, 'j'));
        node->item.lastModified += 10;
        node->item.size = 1 << 20;  // as long as the stored file, which is then copied
        rlimit before, bound;
        ::getrlimit(RLIMIT_FSIZE, &before);
        bound = {512 << 10, before.rlim_max};
        std::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &bound);
        EXPECT_EQ(runCache(backup, cache), 0);
        ::setrlimit(RLIMIT_FSIZE, &before);
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_TRUE(boxes.boxes[0].text.contains("cannot be cached: a file is larger than the disk of the data folder or this system allows."))
            << boxes.boxes[0].text.toStdString();

        // So does a copy that cannot even be created: its folder takes no new file.
        ASSERT_EQ(runCache(backup, cache), 1);
        const QString folder = QFileInfo(jpg).absolutePath();
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        node->item.lastModified += 10;
        EXPECT_EQ(runCacheWithoutOverride(backup, cache), 0);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_EQ(boxes.boxes.size(), 2);
        EXPECT_TRUE(boxes.boxes[1].text.contains("cannot be cached: " + QString::fromLocal8Bit(std::strerror(EACCES))))
            << boxes.boxes[1].text.toStdString();
    }
}

// A stored file is copied at the cost of what it holds on disk: an attachment with a hole
// of 4 MiB comes out whole with the hole kept; an sms.db of 2 GiB over its few KiB (a
// sparse file), or an encrypted one with any hole, ends the run in words having written
// almost nothing.
TEST(CacheThreadGuiTest, AStoredFileCostsWhatItHoldsOnDisk)
{
    for (const QString name : {"b-plain-db", "d-ios10"}) {
        SCOPED_TRACE(name.toStdString());
        MessageBoxRecorder boxes;
        QTemporaryDir temp;
        BackupManifest backup(fixture::copyOf(name, temp));
        fixture::openUnlocked(backup, name);
        backup.parseInfo();
        const QDir cache(temp.filePath("cache"));
        const auto storedOf = [&](const QString& path) {
            return MBDBParser::getBKFilePath(backup.dir, fixture::nodeAt(backup.root, path)->item.backupFileName(), false);
        };
        if (name == "b-plain-db") {
            const QString jpg = storedOf("Library/SMS/Attachments/ab/12/IMG_0001.jpg");
            QFile holed(jpg);
            ASSERT_TRUE(holed.open(QIODevice::ReadWrite));
            const QByteArray bytes = holed.readAll() + QByteArray(4 << 20, '\0') + "end";
            ASSERT_TRUE(holed.seek(bytes.size() - 3) && holed.write("end") == 3);
            holed.close();
            fixture::nodeAt(backup.root, "Library/SMS/Attachments/ab/12/IMG_0001.jpg")->item.size = bytes.size();
            ASSERT_EQ(runCache(backup, cache), 1);
            const QString copy = cache.filePath(kMirror + "SMS/Attachments/ab/12/IMG_0001.jpg");
            EXPECT_EQ(fixture::readAll(copy), bytes);
            struct stat st = {};
            ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
            EXPECT_LT(qint64(st.st_blocks) * 512, qint64(1) << 20);
        }
        const QString sms = storedOf("Library/SMS/sms.db");
        ASSERT_EQ(::truncate(QFile::encodeName(sms).constData(), qint64(2) << 30), 0);
        const qint64 before = bytesWritten();
        EXPECT_EQ(runCache(backup, cache), 0);
        EXPECT_LT(bytesWritten() - before, qint64(4) << 20);
        const QString box = boxes.boxes.value(0).text;
        EXPECT_TRUE(boxes.boxes.size() == 1 && box.contains("can not read " + sms + ": ")
                    && box.contains(name == "d-ios10" ? "it has holes (a sparse file)" : "it is 2147483648 bytes long but only "))
            << box.toStdString();
    }
}

// The paths below `folder` (and itself) that others than this user may read or enter.
QStringList openToOthers(const QString& folder)
{
    QStringList open;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    for (QString path = folder; !path.isEmpty(); path = it.hasNext() ? it.next() : QString()) {
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || (st.st_mode & 077) != 0)
            open << path;
    }
    return open;
}

// Under the usual umask 022, what an encrypted backup puts into the data folder (its
// decrypted index, the cache with its index and the decrypted message files) and a new
// local database are this user's only; the decrypted index goes with its backup object,
// and one that a crash left goes at the next start.
TEST(CacheThreadGuiTest, DecryptedDataStaysPrivateAndTheIndexGoesWithItsBackup)
{
    MessageBoxRecorder boxes;
    const mode_t umaskBefore = ::umask(022);
    QTemporaryDir temp;
    // A data folder that someone widened is made private again.
    ASSERT_EQ(::chmod(QFile::encodeName(g_dataSaveDir().absolutePath()).constData(), 0755), 0);
    detail::resetDataSaveDirForTest();
    QString index;
    {
        BackupManifest backup(fixture::copyOf("d-ios10", temp));
        fixture::openUnlocked(backup, "d-ios10");
        backup.parseInfo();
        index = backup.decryptedDbPath;
        EXPECT_TRUE(QFileInfo(index).absolutePath().startsWith(g_dataSaveDir().absolutePath()));
        EXPECT_EQ(runCache(backup, QDir(backup.cacheFolder())), 1);
        EXPECT_TRUE(QFileInfo::exists(QDir(backup.cacheFolder()).filePath(kMirror + "SMS/sms.db")));
        IOS6MessageDb local(QDir(g_localDbDir().filePath("Mine")), _CountryInfo(), true);
        local.openCheck();
        local.beginEdit();  // a write in progress: a journal or log beside the file
        QString error;
        ASSERT_EQ(local.exec("CREATE TABLE written(x)", error), 0) << error.toStdString();
        const QString db = IOS6MessageDb::smsDbPathIn(QDir(g_localDbDir().filePath("Mine")));
        EXPECT_TRUE(QFileInfo::exists(db + "-journal") || QFileInfo::exists(db + "-wal"));
        EXPECT_EQ(openToOthers(g_dataSaveDir().absolutePath()), QStringList());
        local.endEdit(false);
    }
    EXPECT_FALSE(QFileInfo::exists(index));
    fixture::writeFile(index, "left by a crash");
    fixture::writeFile(index + ".Ab12Cd", "a working copy left by a crash");
    BackupManifest::removeLeftDecryptedIndexes();
    EXPECT_FALSE(QFileInfo::exists(index));
    EXPECT_FALSE(QFileInfo::exists(index + ".Ab12Cd"));
    ::umask(umaskBefore);
}

// The stored files of the real backup are stubs, shorter than its index says: its sms.db
// is refused in words, and once the tree takes the stub's length it is cached. Once the
// tree says less than the stub holds, it is refused again, though cached before.
TEST(CacheThreadGuiTest, RealBackupCachesItsMessageStub)
{
    QTemporaryDir temp;
    const QString folder = fixture::copyTree(testenv::realData("mvt-ios14-backup"), temp.filePath("real"));
    BackupManifest backup(folder);
    backup.parseInfo();
    const QDir cache(temp.filePath("cache"));
    const auto refused = [&](const char* why) {
        MessageBoxRecorder boxes;
        EXPECT_EQ(runCache(backup, cache), 0);
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_TRUE(boxes.boxes[0].text.contains("Library/SMS/sms.db (") && boxes.boxes[0].text.contains(why))
            << boxes.boxes[0].text.toStdString();
    };
    refused("it holds 28672 bytes, the backup's index says 278528.");
    qint64& size = fixture::nodeAt(backup.root, "Library/SMS/sms.db")->item.size;
    size = 28672;
    EXPECT_EQ(runCache(backup, cache), 1);
    EXPECT_EQ(fixture::readAll(cache.filePath(kMirror + "SMS/sms.db")),
              fixture::readAll(folder + "/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28"));
    EXPECT_FALSE(QFileInfo::exists(cache.filePath(kMirror + "AddressBook/AddressBook.sqlitedb")));  // no stored file
    size = 28671;
    refused("it holds 28672 bytes, the backup's index says 28671.");
}

TEST(CacheThreadGuiTest, CancelAndOddNamesStayInsideTheMirror)
{
    MessageBoxRecorder boxes;
    QTemporaryDir temp;
    BackupManifest backup(fixture::copyOf("b-plain-db", temp));
    backup.parseInfo();
    const QDir cache(temp.filePath("device-cache"));
    for (const char* keep : {"recycle.db", "ct-phone.db"})
        fixture::writeFile(cache.filePath(keep), "keep");

    // Names of dots and characters that local names leave out, below Library/SMS: each
    // gets a visible name of its own there.
    BackupManifest::_FileNode* smsFolder = fixture::nodeAt(backup.root, "Library/SMS");
    for (const char* odd : {"..:", ".?", ":"}) {
        auto* node = new BackupManifest::_FileNode;
        node->name = odd;
        node->item = fixture::nodeAt(backup.root, "Library/SMS/sms.db")->item;
        node->parent = smsFolder;
        smsFolder->children.append(node);
    }
    EXPECT_EQ(runCache(backup, cache), 1);
    const auto entries = [](const QString& folder) { return QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries); };
    const QStringList sms = entries(cache.filePath(kMirror + "SMS"));
    EXPECT_TRUE(sms.size() == 5 && sms.contains("Attachments") && sms.contains("sms.db")) << sms.join('|').toStdString();
    EXPECT_EQ(entries(cache.filePath(kMirror)), (QStringList{"AddressBook", "SMS"}));
    EXPECT_EQ(entries(cache.path()), (QStringList{"ct-phone.db", "file-relay", "manifest.db", "recycle.db"}));
    EXPECT_EQ(entries(temp.path()), (QStringList{"b-plain-db", "device-cache"}));

    runCache(backup, cache, true);
    EXPECT_EQ(entries(cache.path()), (QStringList{"ct-phone.db", "recycle.db"}));
    EXPECT_TRUE(boxes.boxes.isEmpty());

    // A backup without Library/SMS says so and leaves the cache alone.
    QTranslator translator;
    ASSERT_TRUE(translator.load(":/en.qm") && QCoreApplication::installTranslator(&translator));
    BackupManifest empty(temp.path());
    empty.root = new BackupManifest::_FileNode;
    runCache(empty, cache);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.boxes[0].text.contains("Found no message database file in this iTunes backup."));
}

// A copy into the cache cut off by a kill (a child process that ends without unwinding)
// leaves its temporary beside its file; the next run of the cache removes it.
TEST(CacheThreadGuiTest, ACopyCutOffByAKillGoesWithTheNextRun)
{
    MessageBoxRecorder boxes;
    QTemporaryDir temp;
    BackupManifest backup(fixture::copyOf("b-plain-db", temp));
    backup.parseInfo();
    const QDir cache(temp.filePath("cache"));
    const QString folder = cache.filePath(kMirror + "SMS");
    const pid_t child = ::fork();
    if (child == 0) {
        backup.copyFile(fixture::nodeAt(backup.root, "Library/SMS/sms.db"), folder + "/sms.db", nullptr,
                        [](long long, long long, void*) { ::_exit(0); });
        ::_exit(1);
    }
    int ended = -1;
    ASSERT_EQ(::waitpid(child, &ended, 0), child);
    ASSERT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0);
    const auto hidden = [&] { return QDir(folder).entryList({".*"}, QDir::Hidden | QDir::Files); };
    ASSERT_EQ(hidden().size(), 1);
    EXPECT_EQ(runCache(backup, cache), 1);
    EXPECT_EQ(hidden(), QStringList());
}

// A large file found unchanged is read once more for its digest, which takes as long as
// its copy: the bar moves with those bytes within the file's step, never past its end.
TEST(CacheThreadGuiTest, TheBarMovesWhileAnUnchangedFileIsReadForItsDigest)
{
    MessageBoxRecorder boxes;
    QTemporaryDir temp;
    BackupManifest backup(fixture::copyOf("b-plain-db", temp));
    backup.parseInfo();
    BackupManifest::_FileNode* node = fixture::nodeAt(backup.root, "Library/SMS/Attachments/ab/12/IMG_0001.jpg");
    fixture::writeFile(MBDBParser::getBKFilePath(backup.dir, node->item.backupFileName(), false), QByteArray(4 << 20, 'j'));
    node->item.size = 4 << 20;
    const QDir cache(temp.filePath("cache"));
    ASSERT_EQ(runCache(backup, cache), 1);

    ProgressForm form{QString()};
    ITunesCacheSMSThread thread(backup, cache, form);
    std::vector<int> bars;
    QObject::connect(form.findChild<QProgressBar*>("progressBar"), &QProgressBar::valueChanged,
                     [&](int value) { bars.push_back(value); });
    ASSERT_EQ(runWorker(thread, form), 1);
    EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end()) && !bars.empty() && bars.back() <= 99)
        << testing::PrintToString(bars);
    // Each step is at most a fifth of the bar (the backup's few files): the digest's bytes
    // move the bar inside a step, one value after another.
    int inside = 0;
    for (std::size_t i = 1; i < bars.size(); ++i)
        inside += bars[i] == bars[i - 1] + 1;
    EXPECT_GE(inside, 5) << testing::PrintToString(bars);
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

// A later run keeps in the mirror and in the cache index only what the backup's index
// holds with a stored file: a log beside a database that the index no longer holds is
// emptied (SQLite would play it over the newer file), any other such copy and its row
// go, while a live run's working copy and a shared-memory index stay.
TEST(CacheThreadGuiTest, WhatTheIndexNoLongerHoldsLeavesTheMirrorAndTheCacheIndex)
{
    MessageBoxRecorder boxes;
    QTemporaryDir temp;
    BackupManifest backup(fixture::copyOf("b-plain-db", temp));
    backup.parseInfo();
    const QDir cache(temp.filePath("cache"));
    ASSERT_EQ(runCache(backup, cache), 1);

    const QString bookLog = fixture::writeFile(cache.filePath(kMirror + "AddressBook/AddressBook.sqlitedb-journal"), "a log");
    const QString dropped = fixture::writeFile(cache.filePath(kMirror + "SMS/Attachments/zz/old.jpg"), "dropped");
    const QString working = fixture::writeFile(cache.filePath(kMirror + "SMS/" + QFile::decodeName(g_newTemporaryName())), "w");
    const FileHold held(working);  // a live run's working copy
    const QString shm = fixture::writeFile(cache.filePath(kMirror + "SMS/sms.db-shm"), "index");
    const QString jpg = cache.filePath(kMirror + "SMS/Attachments/ab/12/IMG_0001.jpg");
    const QString jpgId = MBDBParser::getFileHashName("MediaDomain", "Library/SMS/Attachments/ab/12/IMG_0001.jpg");
    {
        BkCacheDb index(BkCacheDb::pathIn(cache));
        index.setFileState("00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff", 1, 5, "stale");
    }
    ASSERT_TRUE(QFile::remove(MBDBParser::getBKFilePath(backup.dir, jpgId, false)));

    ASSERT_EQ(runCache(backup, cache), 1);
    EXPECT_TRUE(QFileInfo(bookLog).isFile());
    EXPECT_EQ(QFileInfo(bookLog).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(dropped));
    EXPECT_FALSE(QFileInfo::exists(jpg));
    EXPECT_TRUE(QFileInfo::exists(working));
    EXPECT_TRUE(QFileInfo::exists(shm));
    EXPECT_TRUE(QFileInfo::exists(cache.filePath(kMirror + "SMS/Attachments/ab/12/empty.txt")));
    EXPECT_FALSE(BkCacheDb::recordedIn(BkCacheDb::pathIn(cache), "00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff").found);
    EXPECT_FALSE(BkCacheDb::recordedIn(BkCacheDb::pathIn(cache), jpgId).found);
    EXPECT_TRUE(BkCacheDb::recordedIn(BkCacheDb::pathIn(cache), MBDBParser::getFileHashName("HomeDomain", "Library/SMS/sms.db")).found);
    EXPECT_TRUE(boxes.boxes.isEmpty());
}
