#include "BackupFixture.h"
#include "MergeInChild.h"
#include "WorkerRun.h"

#include "itunes/StoredFileSwap.h"
#include "platform/sqlite/Sqlite3DB.h"
#include "tests/support/TestEnv.h"

#include <QCryptographicHash>
#include <QtEndian>
#include <QDirIterator>
#include <QProgressBar>

#include <sqlite3.h>

#include <csignal>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

using fixture::readAll;
using fixture::writeFile;

namespace {

// Files of the merge's own: staged, kept, its list, a copy of the index (the folder's
// lock file stays).
bool hasStagedFiles(const QString& folder)
{
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        if ((path.contains(".parvellix-") && !path.endsWith("/.parvellix-lock")) || path.contains("/.Manifest-"))
            return true;
    }
    return false;
}

enum class Log { None, Journal, Wal };

// The value of `sql` over the index of `folder` as SQLite itself finds it, playing any
// log beside the index over it (in a copy), as iTunes or a phone would.
qint64 countAsSqliteFinds(const QString& folder, const char* sql, QTemporaryDir& temp)
{
    const QString copy = temp.filePath("as-found.db");
    for (const QString suffix : {"", "-journal", "-wal"}) {
        QFile::remove(copy + suffix);
        QFile::copy(folder + "/Manifest.db" + suffix, copy + suffix);
    }
    Sqlite3DB db;
    db.openThrow(copy, Sqlite3DB::ReadWrite);
    return db.scalarKeptThrow(Sqlite3Sql(sql));
}

}  // namespace

TEST(MergeThreadGuiTest, MergedFilesReadBackThroughTheIndex)
{
    MessageBoxRecorder boxes;
    for (const QString name : {"a-mbdb", "b-plain-db", "d-ios10", "e-ios10-variants", "real"}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir temp;
        const bool real = name == "real";
        BackupManifest backup(real ? fixture::copyTree(testenv::realData("mvt-ios14-backup"), temp.filePath("real"))
                                   : fixture::copyOf(name, temp));
        if (!real)
            fixture::openUnlocked(backup, name);
        const int before = MBDBParser::parse(backup).items.size();
        const QString oldJpg = "Library/SMS/Attachments/ab/12/IMG_0001.jpg";
        const bool hasJpg = !real && name != "e-ios10-variants";
        const QByteArray oldContent = hasJpg ? copiedOut(backup, "MediaDomain", oldJpg, temp.filePath("old")) : QByteArray();

        EXPECT_EQ(runMerge(backup, {MergeItem("HomeDomain", writeFile(temp.filePath("sms.db"), "new sms.db"), "Library/SMS/sms.db", true, true),
                                    MergeItem("MediaDomain", writeFile(temp.filePath("n.jpg"), QByteArray(9000, 'j')), "Library/SMS/Attachments/ef/01/n.jpg", false, false),
                                    MergeItem("MediaDomain", writeFile(temp.filePath("n2.jpg"), "twice"), "Library/SMS/Attachments/ef/01/n.jpg", true, false),
                                    MergeItem("MediaDomain", writeFile(temp.filePath("o.jpg"), "not stored"), oldJpg, false, false)}),
                  1);
        const MBDBParser::MBDBItemMap map = MBDBParser::parse(backup);
        EXPECT_GE(map.items.size(), before + 3);
        EXPECT_TRUE(map.items.value(MBDBParser::getFileHashName("MediaDomain", "Library/SMS/Attachments/ef")).isFolder());
        EXPECT_EQ(copiedOut(backup, "HomeDomain", "Library/SMS/sms.db", temp.filePath("o1")), QByteArray("new sms.db"));
        EXPECT_EQ(copiedOut(backup, "MediaDomain", "Library/SMS/Attachments/ef/01/n.jpg", temp.filePath("o2")), QByteArray(9000, 'j'));
        if (hasJpg) {  // already stored: left as it was, and still decrypts
            EXPECT_EQ(copiedOut(backup, "MediaDomain", oldJpg, temp.filePath("o3")), oldContent);
        }
        EXPECT_FALSE(hasStagedFiles(backup.dir.absolutePath()));
        // A new file's class follows its kind (the database 4, an attachment 3): in the
        // index, and in the class word that leads its wrapped key.
        const struct {
            const char* domain;
            const char* path;
            int protectionClass;
        } written[] = {{"HomeDomain", "Library/SMS/sms.db", 4}, {"MediaDomain", "Library/SMS/Attachments/ef/01/n.jpg", 3}};
        for (const auto& w : written) {
            if (!backup.info.IsEncrypted)
                break;
            const MBDBParser::_MBDBItem item = map.items.value(MBDBParser::getFileHashName(w.domain, w.path));
            EXPECT_EQ(item.protectionClass, w.protectionClass) << w.path;
            const QByteArray word = item.encryptionKey.data.left(4);
            EXPECT_EQ(word.size() == 4 ? qFromLittleEndian<quint32>(word.constData()) : 0u, quint32(w.protectionClass)) << w.path;
        }
        if (backup.info.IsEncrypted && !backup.manifestDbKey.isEmpty()) {
            // Every file has a key of its own, the index keeps its padding form, and an
            // independent reader decrypts what was written.
            const QJsonObject read = readIndependently(backup, fixture::expected(name).value("password").toString());
            QSet<QString> keys;
            for (const QJsonValue& file : read)
                keys.insert(file.toObject().value("key").toString());
            EXPECT_EQ(keys.size(), read.size());
            const auto sha1 = [](const QByteArray& b) { return QString(QCryptographicHash::hash(b, QCryptographicHash::Sha1).toHex()); };
            EXPECT_EQ(read.value("HomeDomain-Library/SMS/sms.db").toObject().value("sha1").toString(), sha1("new sms.db"));
            EXPECT_EQ(read.value("MediaDomain-Library/SMS/Attachments/ef/01/n.jpg").toObject().value("sha1").toString(), sha1(QByteArray(9000, 'j')));
            for (const auto& w : written)  // the class word, little-endian, as the other reader finds it
                EXPECT_EQ(read.value(QString("%1-%2").arg(w.domain, w.path)).toObject().value("key").toString().left(8),
                          QString("0%1").arg(w.protectionClass) + "000000") << w.path;
            EXPECT_EQ(QFileInfo(backup.dir.absoluteFilePath("Manifest.db")).size() % 512 == 0, name == "e-ios10-variants");
        }
    }
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

// Empty files merged into an encrypted backup (the empty journals of an export, an empty
// attachment) are indexed with size 0, and read back empty: through the program and
// through the other reader, which decrypts the stored file to nothing but its padding.
TEST(MergeThreadGuiTest, EmptyFilesStayEmptyInAnEncryptedBackup)
{
    MessageBoxRecorder boxes;
    for (const QString name : {"a-mbdb", "c-filedesc-legacy", "d-ios10", "e-ios10-variants"}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir temp;
        BackupManifest backup(fixture::copyOf(name, temp));
        fixture::openUnlocked(backup, name);
        const QString empty = writeFile(temp.filePath("empty"), QByteArray());
        const QStringList paths{"HomeDomain-Library/SMS/sms.db-wal", "HomeDomain-Library/SMS/sms.db-shm",
                                "MediaDomain-Library/SMS/Attachments/ef/01/empty.jpg"};
        QList<MergeItem> items;
        for (const QString& file : paths) {
            const bool journal = file.startsWith("Home");
            items << MergeItem(file.section('-', 0, 0), empty, file.section('-', 1, -1), journal, journal);
        }
        ASSERT_EQ(runMerge(backup, items), 1);
        const MBDBParser::MBDBItemMap map = MBDBParser::parse(backup);
        for (const QString& file : paths) {
            const QString domain = file.section('-', 0, 0), path = file.section('-', 1, -1);
            EXPECT_EQ(map.items.value(MBDBParser::getFileHashName(domain, path)).size, 0) << path.toStdString();
            EXPECT_EQ(copiedOut(backup, domain, path, temp.filePath("out")), QByteArray()) << path.toStdString();
        }
        if (backup.manifestDbKey.isEmpty())
            continue;
        const QJsonObject read = readIndependently(backup, fixture::expected(name).value("password").toString());
        for (const QString& file : paths) {
            const QJsonObject found = read.value(file).toObject();
            EXPECT_EQ(found.value("size").toInt(-1), 0) << file.toStdString();
            EXPECT_EQ(found.value("unpadded").toInt(-1), 0) << file.toStdString();
            EXPECT_EQ(found.value("sha1").toString(), QString(QCryptographicHash::hash({}, QCryptographicHash::Sha1).toHex()))
                << file.toStdString();
        }
    }
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

// A stored file that the index lacks (left by a stopped tool) is no one's: the merge
// replaces it as a new file, and the item reads back as what was merged.
TEST(MergeThreadGuiTest, AStoredFileTheIndexLacksIsReplaced)
{
    MessageBoxRecorder boxes;
    for (const QString name : {"a-mbdb", "b-plain-db", "d-ios10"}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir temp;
        BackupManifest backup(fixture::copyOf(name, temp));
        fixture::openUnlocked(backup, name);
        const QString path = "Library/SMS/Attachments/ef/01/stray.jpg";
        const QString id = MBDBParser::getFileHashName("MediaDomain", path);
        ASSERT_FALSE(MBDBParser::parse(backup).items.contains(id));
        writeFile(MBDBParser::getBKFilePath(backup.dir, id, true), "stray bytes of no item");
        ASSERT_EQ(runMerge(backup, {MergeItem("MediaDomain", writeFile(temp.filePath("n.jpg"), QByteArray(3000, 'n')), path, false, false)}), 1);
        EXPECT_EQ(MBDBParser::parse(backup).items.value(id).size, 3000);
        EXPECT_EQ(copiedOut(backup, "MediaDomain", path, temp.filePath("out")), QByteArray(3000, 'n'));
        if (!backup.manifestDbKey.isEmpty()) {
            EXPECT_EQ(readIndependently(backup, fixture::expected(name).value("password").toString())
                          .value("MediaDomain-" + path).toObject().value("sha1").toString(),
                      QString(QCryptographicHash::hash(QByteArray(3000, 'n'), QCryptographicHash::Sha1).toHex()));
        }
    }
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST(MergeThreadGuiTest, CancelOrFailureLeavesTheBackupAsItWas)
{
    MessageBoxRecorder boxes;
    for (const QString name : {"a-mbdb", "d-ios10"}) {
        QTemporaryDir temp;
        BackupManifest backup(fixture::copyOf(name, temp));
        fixture::openUnlocked(backup, name);
        const QString index = backup.dir.absoluteFilePath(name == "a-mbdb" ? "Manifest.mbdb" : "Manifest.db");
        const QString sms = MBDBParser::getBKFilePath(backup.dir, MBDBParser::getFileHashName("HomeDomain", "Library/SMS/sms.db"), false);
        const QByteArray indexBefore = readAll(index), smsBefore = readAll(sms);
        const MergeItem item("HomeDomain", writeFile(temp.filePath("sms.db"), "replacement"), "Library/SMS/sms.db", true, true);

        const QByteArray plainBefore = copiedOut(backup, "HomeDomain", "Library/SMS/sms.db", temp.filePath("o1"));

        // The second item fails; the index write fails; the index's replacement fails; cancelled at once.
        runMerge(backup, {item, MergeItem("MediaDomain", item.localFile, "Library/../../x", true, true)});
        detail::failIndexWriteAfterForTest(0);
        runMerge(backup, {item});
        detail::failIndexWriteAfterForTest(-1);
        int step = 0;  // all staged, sms.db's old file aside, the new index recorded
        detail::setMergeCommitStepForTest([&] {
            if (++step == 3)
                throw std::runtime_error("stopped");
        });
        runMerge(backup, {item});
        detail::setMergeCommitStepForTest({});
        runMerge(backup, {item}, {}, true);
        EXPECT_EQ(readAll(index), indexBefore);
        EXPECT_EQ(readAll(sms), smsBefore);
        EXPECT_EQ(copiedOut(backup, "HomeDomain", "Library/SMS/sms.db", temp.filePath("o2")), plainBefore);
        EXPECT_FALSE(hasStagedFiles(backup.dir.absolutePath()));
    }
    EXPECT_EQ(boxes.boxes.size(), 6);  // the three failures of each backup
}

// A merge killed at each step of putting its files in place: the next merge finds the
// backup whole, with all of the first merge's files or none, and nothing of its own left.
TEST(MergeThreadGuiTest, TheNextMergeSettlesOneThatWasKilled)
{
    MessageBoxRecorder boxes;
    const QString sms = "Library/SMS/sms.db", jpg = "Library/SMS/Attachments/ef/01/n.jpg";
    const struct {
        // list written; all staged; sms.db's old file aside; sms.db in place; index recorded;
        // logs set aside; index replaced
        int killAt;
        bool firstStands;
        bool dropList = false;  // as an earlier version left it
        bool otherWriter = false;  // another program writes sms.db and the index before the next merge
        bool walIndex = false;     // the index is in WAL mode: that program's change is in its -wal alone
        bool earlierName = false;  // its list named as earlier versions name every list
    } rows[] = {{0, false}, {1, false}, {2, false}, {3, false}, {4, false}, {5, false}, {6, true},
                {2, false, true}, {3, false, false, true}, {3, false, false, true, true},
                {3, false, false, false, false, true}};
    for (const QString name : {"a-mbdb", "b-plain-db", "d-ios10"}) {
        for (const auto& row : rows) {
            if (row.otherWriter && name != "b-plain-db")
                continue;
            SCOPED_TRACE(name.toStdString() + " killed at step " + std::to_string(row.killAt));
            QTemporaryDir temp;
            const QString folder = fixture::copyOf(name, temp);
            if (row.walIndex) {
                Sqlite3DB index;
                index.openThrow(folder + "/Manifest.db", Sqlite3DB::ReadWrite);
                index.executeThrow("PRAGMA journal_mode=WAL");
            }
            QByteArray smsBefore;
            {
                BackupManifest backup(folder);
                fixture::openUnlocked(backup, name);
                smsBefore = copiedOut(backup, "HomeDomain", sms, temp.filePath("before"));
            }
            const pid_t child = fork();
            if (child == 0) {
                int step = 0;
                detail::setMergeCommitStepForTest([&] {
                    if (step++ == row.killAt)
                        raise(SIGKILL);
                });
                BackupManifest backup(folder);
                fixture::openUnlocked(backup, name);
                runMerge(backup, {MergeItem("HomeDomain", writeFile(temp.filePath("s"), "first merge's sms.db"), sms, true, true),
                                  MergeItem("MediaDomain", writeFile(temp.filePath("n"), QByteArray(5000, 'n')), jpg, false, false)});
                _exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status));
            ASSERT_EQ(mergeListsIn(folder).size(), 1);
            QFile list(folder + "/" + mergeListsIn(folder).first());  // dropped, or with a line that is not its own
            if (row.earlierName) {
                ASSERT_TRUE(list.rename(folder + "/.parvellix-swap"));
            }
            if (row.dropList ? !list.remove() : !list.open(QIODevice::Append) || !list.write("- Manifest.plist\n"))
                ADD_FAILURE() << "list";
            if (row.dropList)  // nor did that version go through the folder once for them
                QFile::remove(StoredFileSwap::sweptMarkIn(BackupManifest(folder).cacheFolder()));
            list.close();
            // As long as the index, which that writer leaves, says.
            const QByteArray other = QByteArray("other writer's sms.db").leftJustified(smsBefore.size(), ' ');
            if (row.otherWriter) {
                BackupManifest written(folder);
                writeFile(MBDBParser::getBKFilePath(written.dir, MBDBParser::getFileHashName("HomeDomain", sms), false), other);
                Sqlite3DB index;
                index.openThrow(folder + "/Manifest.db", Sqlite3DB::ReadWrite);
                sqlite3_db_config(index.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
                index.executeThrow("PRAGMA user_version=7");
                index.close();
                EXPECT_EQ(QFileInfo::exists(folder + "/Manifest.db-wal"), row.walIndex);
            }

            BackupManifest backup(folder);
            fixture::openUnlocked(backup, name);
            const QString later = "Library/SMS/Attachments/ef/02/m.jpg";
            EXPECT_EQ(runMerge(backup, {MergeItem("MediaDomain", writeFile(temp.filePath("m"), "second"), later, false, false)}), 1);
            const bool firstStands = MBDBParser::parse(backup).items.contains(MBDBParser::getFileHashName("MediaDomain", jpg));
            EXPECT_EQ(firstStands, row.firstStands);
            EXPECT_EQ(copiedOut(backup, "HomeDomain", sms, temp.filePath("o1")),
                      row.otherWriter ? other : firstStands ? QByteArray("first merge's sms.db") : smsBefore);
            if (row.otherWriter) {  // its change to the index stands too
                EXPECT_EQ(countAsSqliteFinds(folder, "PRAGMA user_version", temp), 7);
            }
            const QString jpgStored = MBDBParser::getBKFilePath(backup.dir, MBDBParser::getFileHashName("MediaDomain", jpg), false);
            if (!row.otherWriter) {  // a file it added that the other index may name stays
                EXPECT_EQ(firstStands ? copiedOut(backup, "MediaDomain", jpg, temp.filePath("o2")) : readAll(jpgStored),
                          firstStands ? QByteArray(5000, 'n') : QByteArray());
            }
            EXPECT_EQ(copiedOut(backup, "MediaDomain", later, temp.filePath("o3")), QByteArray("second"));
            EXPECT_FALSE(hasStagedFiles(folder));
            EXPECT_TRUE(QFileInfo::exists(folder + "/Manifest.plist"));
        }
    }
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST(MergeThreadGuiTest, EncryptedBackupWithOnlyClassFourKeysMerges)
{
    QTemporaryDir temp;
    BackupManifest backup(fixture::copyOf("d-ios10", temp));
    fixture::openUnlocked(backup, "d-ios10");
    Sqlite3DB db;  // drop every class-3 item from the (decrypted) index
    db.openThrow(backup.decryptedDbPath, Sqlite3DB::ReadWrite);
    for (const auto& item : MBDBParser::parse(backup).items) {
        Sqlite3Sql sql("delete from Files where fileID=?");
        sql.addTextParam(item.protectionClass == 3 ? item.backupFileName() : QString());
        db.executeThrow(sql);
    }
    db.close();
    EXPECT_EQ(runMerge(backup, {MergeItem("HomeDomain", writeFile(temp.filePath("sms.db"), "four"), "Library/SMS/sms.db", true, true)}), 1);
    EXPECT_EQ(copiedOut(backup, "HomeDomain", "Library/SMS/sms.db", temp.filePath("o")), QByteArray("four"));
}

TEST(MergeThreadGuiTest, RemovalMatchesWholePathComponents)
{
    QTemporaryDir temp;
    BackupManifest backup(fixture::copyOf("b-plain-db", temp));
    runMerge(backup, {MergeItem("HomeDomain", writeFile(temp.filePath("x"), "x"), "Library/SMSx/keep.db", false, false)},
             {MergeItem("homedomain", QString(), "library/sms", false, false)});
    const MBDBParser::MBDBItemMap map = MBDBParser::parse(backup);
    EXPECT_FALSE(map.items.contains(MBDBParser::getFileHashName("HomeDomain", "Library/SMS/sms.db")));
    EXPECT_FALSE(map.items.contains(MBDBParser::getFileHashName("HomeDomain", "Library/SMS")));
    EXPECT_TRUE(map.items.contains(MBDBParser::getFileHashName("HomeDomain", "Library/SMSx/keep.db")));
    EXPECT_TRUE(map.items.contains(MBDBParser::getFileHashName("MediaDomain", "Library/SMS")));
}

// Two files and then the index, a third of the bar each: the large last file's bytes fill
// its third as they are copied in, and the bar shows less than 100 % until the job is done.
TEST(MergeThreadGuiTest, TheBarShowsTheWorkDone)
{
    for (const QString name : {"b-plain-db", "d-ios10"}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir temp;
        BackupManifest backup(fixture::copyOf(name, temp));
        fixture::openUnlocked(backup, name);
        ProgressForm form{QString()};
        std::vector<int> bars;
        QObject::connect(form.findChild<QProgressBar*>("progressBar"), &QProgressBar::valueChanged,
                         [&](int value) { bars.push_back(value); });
        IOSMergeWAFiles2iTunesBKThread thread(
            backup, {MergeItem("HomeDomain", writeFile(temp.filePath("sms.db"), "new"), "Library/SMS/sms.db", true, true),
                     MergeItem("MediaDomain", writeFile(temp.filePath("v.mov"), QByteArray(1 << 20, 'v')),
                               "Library/SMS/Attachments/ef/01/v.mov", true, false)},
            form);
        EXPECT_EQ(runWorker(thread, form), 1);
        EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end()));
        EXPECT_EQ(bars.empty() ? 0 : bars.back(), 66) << testing::PrintToString(bars);
        EXPECT_GE(std::count_if(bars.begin(), bars.end(), [](int bar) { return bar > 33 && bar < 66; }), 20);
    }
}


// A merge killed at every step that changes the backup, with or without another
// program's log beside the index: the next opening of the backup reads it as before the
// merge or as after it, so does SQLite itself, and nothing of the merge's own is left.
TEST(MergeThreadGuiTest, EveryKillEndsAsTheOldOrTheNewBackupOnceOpened)
{
    MessageBoxRecorder boxes;
    const QString sms = "Library/SMS/sms.db", jpg = "Library/SMS/Attachments/ef/01/n.jpg";
    const struct {
        const char* name;
        Log log;
    } cases[] = {{"a-mbdb", Log::None}, {"b-plain-db", Log::None}, {"b-plain-db", Log::Journal},
                 {"b-plain-db", Log::Wal}, {"d-ios10", Log::None}};
    for (const auto& c : cases) {
        bool finished = false;
        for (int killAt = 0; !finished && killAt < 20; ++killAt) {
            SCOPED_TRACE(std::string(c.name) + " log " + std::to_string(int(c.log)) + " killed at " + std::to_string(killAt));
            QTemporaryDir temp;
            const QString folder = fixture::copyOf(c.name, temp);
            if (c.log != Log::None)
                fixture::leaveKilledWriterLog(folder + "/Manifest.db", c.log == Log::Wal);
            QByteArray smsBefore;
            {
                BackupManifest backup(folder);
                fixture::openUnlocked(backup, c.name);
                smsBefore = copiedOut(backup, "HomeDomain", sms, temp.filePath("before"));
            }
            const int status = waitFor(startMergeInChild(c.name, folder, temp, [&](int step) {
                if (step == killAt)
                    raise(SIGKILL);
            }));
            finished = WIFEXITED(status);
            ASSERT_TRUE(finished ? WEXITSTATUS(status) == 0 : WTERMSIG(status) == SIGKILL);

            BackupManifest backup(folder);
            fixture::openUnlocked(backup, c.name);
            backup.parseInfo();
            const MBDBParser::MBDBItemMap map = MBDBParser::parse(backup);
            const bool firstStands = map.items.contains(MBDBParser::getFileHashName("MediaDomain", jpg));
            EXPECT_EQ(firstStands, finished || killAt == 6);
            EXPECT_EQ(copiedOut(backup, "HomeDomain", sms, temp.filePath("o1")), firstStands ? QByteArray("first merge's sms.db") : smsBefore);
            EXPECT_EQ(QFileInfo::exists(MBDBParser::getBKFilePath(backup.dir, MBDBParser::getFileHashName("MediaDomain", jpg), false)), firstStands);
            EXPECT_FALSE(hasStagedFiles(folder));
            EXPECT_EQ(mergeListsIn(folder), QStringList());
            if (c.log == Log::Wal) {  // the other program's committed row, before and after
                EXPECT_TRUE(map.items.contains(MBDBParser::getFileHashName("HomeDomain", "w")));
            }
            if (c.name == QString("b-plain-db")) {
                EXPECT_EQ(countAsSqliteFinds(folder, "select count(*) from Files where relativePath='Library/SMS/sms.db'", temp), 1);
                EXPECT_EQ(countAsSqliteFinds(folder, "select count(*) from Files where relativePath like '%n.jpg'", temp), firstStands ? 1 : 0);
            }
        }
        EXPECT_TRUE(finished);
    }
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

// A second merge, and an opening of the backup, while a merge in another process is held
// at its commit: the second is refused in words, the opening leaves the first's files,
// and the first completes with all of its files.
TEST(MergeThreadGuiTest, ASecondMergeWhileOneRunsIsRefusedAndTakesNothingOfIt)
{
    MessageBoxRecorder boxes;
    for (const int holdAt : {1, 4}) {  // all staged; the new index recorded
        SCOPED_TRACE(holdAt);
        QTemporaryDir temp;
        const QString folder = fixture::copyOf("b-plain-db", temp);
        EXPECT_TRUE(whileMergeHeld("b-plain-db", folder, temp, holdAt, [&] {
            const auto state = fixture::folderState(folder);
            {
                BackupManifest opened(folder);
                opened.parseInfo();
            }
            EXPECT_EQ(fixture::folderState(folder), state);
            BackupManifest second(folder);
            EXPECT_EQ(runMerge(second, {MergeItem("MediaDomain", writeFile(temp.filePath("m"), "second"), "Library/SMS/Attachments/ef/02/m.jpg", false, false)}), 0);
            ASSERT_FALSE(boxes.boxes.isEmpty());
            EXPECT_TRUE(boxes.boxes.last().text.contains("being changed by another window or copy of this program"));
            EXPECT_EQ(fixture::folderState(folder), state);
        }));

        BackupManifest backup(folder);
        backup.parseInfo();
        EXPECT_EQ(copiedOut(backup, "HomeDomain", "Library/SMS/sms.db", temp.filePath("o1")), QByteArray("first merge's sms.db"));
        EXPECT_EQ(copiedOut(backup, "MediaDomain", "Library/SMS/Attachments/ef/01/n.jpg", temp.filePath("o2")), QByteArray(5000, 'n'));
        EXPECT_FALSE(hasStagedFiles(folder));
    }
    EXPECT_EQ(boxes.boxes.size(), 2);
}

// What runs stopped midway left, an earlier version's among it, without a list: the
// program's own temporaries beside the index go once the backup is opened (an index
// written aside in either layout, a list cut off while written), a staged file goes, an
// old copy goes back only where no stored file is; beside a stored file it stays, and
// a merge that would replace that stored file is refused in words.
TEST(MergeThreadGuiTest, LeftoversGoOnOpeningButNoOldCopyGoesOverAStoredFile)
{
    MessageBoxRecorder boxes;
    for (const QString name : {"a-mbdb", "b-plain-db"}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir temp;
        const QString folder = fixture::copyOf(name, temp);
        BackupManifest backup(folder);
        const auto stored = [&](const char* path) {
            return MBDBParser::getBKFilePath(backup.dir, MBDBParser::getFileHashName("HomeDomain", path), true);
        };
        const QString sms = stored("Library/SMS/sms.db"), gone = stored("Library/gone.db"), staged = stored("Library/staged.db");
        const QByteArray smsBefore = readAll(sms);
        const QStringList temporaries{".Manifest-Ab12Cd.mbdb", ".Manifest-Ab12Cd.db", ".Manifest-Xy34Ef.db-journal",
                                      ".parvellix-swap.Qw56Rt", ".Manifest-Ab12Cd.db.QwErTy"};
        for (const QString& left : temporaries)
            writeFile(folder + "/" + left, "left");
        writeFile(StoredFileSwap::keptName(sms), "an older sms.db");
        writeFile(StoredFileSwap::keptName(gone), "kept alone");
        writeFile(StoredFileSwap::stagedName(staged), "staged");
        writeFile(StoredFileSwap::stagedName(staged) + ".QwErTy", "half staged by an earlier version");

        backup.readManifestInfo();
        backup.parseInfo();
        for (const QString& left : temporaries)
            EXPECT_FALSE(QFileInfo::exists(folder + "/" + left)) << left.toStdString();
        EXPECT_EQ(readAll(sms), smsBefore);
        EXPECT_EQ(readAll(StoredFileSwap::keptName(sms)), "an older sms.db");
        EXPECT_EQ(readAll(gone), "kept alone");
        EXPECT_FALSE(QFileInfo::exists(StoredFileSwap::stagedName(staged)));
        EXPECT_FALSE(QFileInfo::exists(StoredFileSwap::stagedName(staged) + ".QwErTy"));

        EXPECT_EQ(runMerge(backup, {MergeItem("HomeDomain", writeFile(temp.filePath("s"), "new sms.db"), "Library/SMS/sms.db", true, true)}), 0);
        ASSERT_FALSE(boxes.boxes.isEmpty());
        EXPECT_TRUE(boxes.boxes.last().text.contains("an older copy of it")) << boxes.boxes.last().text.toStdString();
        EXPECT_EQ(readAll(sms), smsBefore);
        EXPECT_EQ(readAll(StoredFileSwap::keptName(sms)), "an older sms.db");
    }
    EXPECT_EQ(boxes.boxes.size(), 2);
}

// The new index cannot be renamed over the old one: the merge fails in words, the old
// index stands, and so do the stored files it names.
TEST(MergeThreadGuiTest, AFailedRenameOfTheNewIndexFailsTheMergeAndKeepsTheOldIndex)
{
    MessageBoxRecorder boxes;
    for (const QString name : {"a-mbdb", "b-plain-db", "d-ios10"}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir temp;
        BackupManifest backup(fixture::copyOf(name, temp));
        fixture::openUnlocked(backup, name);
        const QString index = backup.dir.absoluteFilePath(name == "a-mbdb" ? "Manifest.mbdb" : "Manifest.db");
        const QByteArray indexBefore = readAll(index);
        const QByteArray smsBefore = copiedOut(backup, "HomeDomain", "Library/SMS/sms.db", temp.filePath("before"));
        int step = 0;
        detail::setMergeCommitStepForTest([&] {
            if (step++ != 4)  // one file: the logs set aside, the new copy goes before its rename
                return;
            for (const QString& copy : backup.dir.entryList({".Manifest-*"}, QDir::Files | QDir::Hidden))
                QFile::remove(backup.dir.absoluteFilePath(copy));
        });
        EXPECT_EQ(runMerge(backup, {MergeItem("HomeDomain", writeFile(temp.filePath("s"), "new sms.db"), "Library/SMS/sms.db", true, true)}), 0);
        detail::setMergeCommitStepForTest({});
        ASSERT_FALSE(boxes.boxes.isEmpty());
        EXPECT_TRUE(boxes.boxes.last().text.contains("can not write " + index)) << boxes.boxes.last().text.toStdString();
        EXPECT_TRUE(boxes.boxes.last().text.contains(". The backup was left as it was before this change."));
        EXPECT_EQ(readAll(index), indexBefore);
        EXPECT_EQ(copiedOut(backup, "HomeDomain", "Library/SMS/sms.db", temp.filePath("after")), smsBefore);
        EXPECT_FALSE(hasStagedFiles(backup.dir.absolutePath()));
    }
    EXPECT_EQ(boxes.boxes.size(), 3);
}

// A received backup whose subfolder "3d" is a link into the user's own backup: a merge
// that would replace or index the sms.db stored there is refused in words, and the own
// backup stays as it was to the byte.
TEST(MergeThreadGuiTest, AMergeIntoABackupWithALinkedSubfolderIsRefusedAndChangesNothingOutsideIt)
{
    MessageBoxRecorder boxes;
    QTemporaryDir temp;
    QString own;
    const QString received = fixture::receivedBesideOwn("b-plain-db", temp, own);
    const auto ownBefore = fixture::folderState(own);
    BackupManifest backup(received);
    backup.readManifestInfo();
    backup.parseInfo();
    for (const bool overwrite : {true, false}) {
        SCOPED_TRACE(overwrite);
        EXPECT_EQ(runMerge(backup, {MergeItem("HomeDomain", writeFile(temp.filePath("s"), "new sms.db"), "Library/SMS/sms.db", overwrite, true)}), 0);
        ASSERT_FALSE(boxes.boxes.isEmpty());
        EXPECT_TRUE(boxes.boxes.last().text.contains(received + "/3d is a link or not a folder")) << boxes.boxes.last().text.toStdString();
        EXPECT_EQ(fixture::folderState(own), ownBefore);
        EXPECT_FALSE(hasStagedFiles(received));
        EXPECT_EQ(mergeListsIn(received), QStringList());
    }
}

// The backup folder itself, or the folder of backups above it, reached through a link (a
// folder moved to another disk): it opens and takes a merge as any other.
TEST(MergeThreadGuiTest, ABackupReachedThroughALinkOpensAndTakesAMerge)
{
    MessageBoxRecorder boxes;
    for (const QString name : {"b-plain-db", "d-ios10"}) {
        for (const bool linkedAbove : {false, true}) {
            SCOPED_TRACE(name.toStdString() + (linkedAbove ? " in a linked folder" : " linked"));
            QTemporaryDir temp;
            fixture::copyTree(fixture::dir(name), temp.filePath("disk/" + name));
            const QString path = linkedAbove ? temp.filePath("backups/" + name) : temp.filePath("linked");
            ASSERT_TRUE(QFile::link(linkedAbove ? temp.filePath("disk") : temp.filePath("disk/" + name),
                                    linkedAbove ? temp.filePath("backups") : path));
            BackupManifest backup(path);
            fixture::openUnlocked(backup, name);
            backup.parseInfo();
            EXPECT_EQ(runMerge(backup, {MergeItem("HomeDomain", writeFile(temp.filePath("s"), "new sms.db"), "Library/SMS/sms.db", true, true)}), 1);
            EXPECT_EQ(copiedOut(backup, "HomeDomain", "Library/SMS/sms.db", temp.filePath("o")), QByteArray("new sms.db"));
            EXPECT_FALSE(hasStagedFiles(temp.filePath("disk/" + name)));
        }
    }
    EXPECT_TRUE(boxes.boxes.isEmpty());
}
