#include "BackupFixture.h"
#include "WorkerRun.h"

#include "platform/sqlite/Sqlite3DB.h"
#include "tests/support/TestEnv.h"

#include <QCryptographicHash>
#include <QtEndian>
#include <QDirIterator>
#include <QProcess>
#include <QProgressBar>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

using fixture::readAll;
using fixture::writeFile;

namespace {

// The plaintext that copyFile gives for the item of (domain, path).
QByteArray copiedOut(BackupManifest& backup, const QString& domain, const QString& path, const QString& to)
{
    BackupManifest::_FileNode node;
    node.item = MBDBParser::parse(backup).items.value(MBDBParser::getFileHashName(domain, path));
    backup.copyFile(&node, to, nullptr, nullptr);
    return readAll(to);
}

// What the fixture generator's own reader (Python, not this program's code) finds in an
// encrypted backup: by "domain-path", the plaintext's SHA-1 and the stored key.
QJsonObject readIndependently(const BackupManifest& backup, const QString& password)
{
    QProcess python;
    python.start("python3", {PARVELLIX_FIXTURES_DIR "/../../tools/itunes_backup.py", "--read", backup.dir.absolutePath(), password});
    python.waitForFinished(60000);
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// Files of the merge's own: staged, kept, its list, a copy of the index.
bool hasStagedFiles(const QString& folder)
{
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        if (path.contains(".parvellix-") || path.contains("/.Manifest-"))
            return true;
    }
    return false;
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
        int killAt;  // all staged; sms.db's old file aside; sms.db in place; index recorded; index replaced
        bool firstStands;
        bool dropList = false;  // as an earlier version left it
        bool otherWriter = false;  // another program writes sms.db and the index before the next merge
    } rows[] = {{0, false}, {1, false}, {2, false}, {3, false}, {4, true}, {1, false, true}, {2, false, false, true}};
    for (const QString name : {"a-mbdb", "b-plain-db", "d-ios10"}) {
        for (const auto& row : rows) {
            if (row.otherWriter && name != "b-plain-db")
                continue;
            SCOPED_TRACE(name.toStdString() + " killed at step " + std::to_string(row.killAt));
            QTemporaryDir temp;
            const QString folder = fixture::copyOf(name, temp);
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
            QFile list(folder + "/.parvellix-swap");  // dropped, or with a line that is not its own
            if (row.dropList ? !list.remove() : !list.open(QIODevice::Append) || !list.write("- Manifest.plist\n"))
                ADD_FAILURE() << "list";
            list.close();
            const QByteArray other = "other writer's sms.db";
            if (row.otherWriter) {
                BackupManifest written(folder);
                writeFile(MBDBParser::getBKFilePath(written.dir, MBDBParser::getFileHashName("HomeDomain", sms), false), other);
                Sqlite3DB index;
                index.openThrow(folder + "/Manifest.db", Sqlite3DB::ReadWrite);
                index.executeThrow("PRAGMA user_version=7");
            }

            BackupManifest backup(folder);
            fixture::openUnlocked(backup, name);
            const QString later = "Library/SMS/Attachments/ef/02/m.jpg";
            EXPECT_EQ(runMerge(backup, {MergeItem("MediaDomain", writeFile(temp.filePath("m"), "second"), later, false, false)}), 1);
            const bool firstStands = MBDBParser::parse(backup).items.contains(MBDBParser::getFileHashName("MediaDomain", jpg));
            EXPECT_EQ(firstStands, row.firstStands);
            EXPECT_EQ(copiedOut(backup, "HomeDomain", sms, temp.filePath("o1")),
                      row.otherWriter ? other : firstStands ? QByteArray("first merge's sms.db") : smsBefore);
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
