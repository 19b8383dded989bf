#include "platform/iphone/SimContent.h"
#include "platform/iphone/SimContentBuilder.h"
#include "platform/iphone/SimManifestDb.h"
#include "platform/iphone/SimulatedIphone.h"
#include "tests/platform/iphone/SimTools.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

const QString kSmsId = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";

// The file's modification time, to the nanosecond.
timespec modified(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mtim;
}

// Sets the file's modification time, as cp -p and touch -r do.
bool setModified(const QString& path, const timespec& time)
{
    const timespec times[2] = {{0, UTIME_OMIT}, time};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

class BackupE2eTest : public ::testing::Test {
protected:
    std::shared_ptr<SimDevice> start(const SimContentSpec& spec)
    {
        SimContentBuilder::write(content(), spec);
        return sim.attach(content());
    }
    ToolRun backup2(const QStringList& args)
    {
        return runTool(sim.address(), "idevicebackup2", args + QStringList{"--udid", udid, root()});
    }
    // What a backup's log says of the content files it sent (an incremental one unless
    // `args` say otherwise).
    QStringList filesSent(SimDevice& device, const QStringList& args = {"backup"})
    {
        device.clearRequests();
        const ToolRun run = backup2(args);
        EXPECT_TRUE(run.output.contains("Backup Successful")) << run.output.toStdString();
        QStringList sent;
        for (const SimRequest& r : device.requests("mobilebackup2"))
            if (r.name == "FilesSent")
                sent.append(r.detail);
        return sent;
    }
    QString content() const { return dir.filePath("content"); }
    QString root() const { return dir.filePath("backups"); }
    QString backedUp(const QString& name) const { return root() + "/" + udid + "/" + name; }
    QString stored(const QString& id) const { return content() + "/" + id.left(2) + "/" + id; }

    QTemporaryDir dir;
    SimulatedIphone sim;
    QString udid = SimContentSpec().udid;
};

TEST_F(BackupE2eTest, PlainContentBacksUpWholeAndTakesBackAChangedSmsDb)
{
    auto device = start(SimContentBuilder::typical());
    QDir().mkpath(root());
    const ToolRun run = backup2({"backup", "--full"});
    ASSERT_TRUE(run.output.contains("Backup Successful")) << run.output.toStdString();
    // (ToolsE2eTest compares every content file of the samples after a backup.)
    EXPECT_EQ(fileBytes(backedUp("Manifest.db")), fileBytes(content() + "/Manifest.db"));
    EXPECT_FALSE(QFileInfo::exists(backedUp("Snapshot")));

    // A second backup finds every file as it sent it and sends none again.
    EXPECT_EQ(filesSent(*device), QStringList{"0"});

    // A full one sends every file again: a copy damaged on the computer at its length
    // and time is made whole.
    int contentFiles = 0;
    for (const SimManifestRow& row : SimContent(content(), QString()).rows())
        contentFiles += row.flags == 1;
    const QString attachment = "7e95d1e69776c50fe5bfc19d202d14ff24e743b1";
    const QString copy = backedUp("7e/" + attachment);
    const QByteArray whole = fileBytes(copy);
    const timespec time = modified(copy);
    QFile damaged(copy);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly) && damaged.write(QByteArray(whole.size(), 'x')) == whole.size());
    damaged.close();
    ASSERT_TRUE(setModified(copy, time));
    EXPECT_EQ(filesSent(*device), QStringList{"0"});
    EXPECT_EQ(filesSent(*device, {"backup", "--full"}), QStringList{QString::number(contentFiles)});
    EXPECT_TRUE(fileBytes(copy) == whole) << "the damaged copy stayed";

    // A file the computer lacks is left as the device has it; the rest is restored.
    sqlite(backedUp("3d/" + kSmsId), "update message set text = 'changed on the computer' where ROWID = 1");
    const QByteArray kept = fileBytes(stored(attachment));
    QFile::remove(backedUp("7e/" + attachment));
    const ToolRun restore = backup2({"restore", "--system"});
    ASSERT_TRUE(restore.output.contains("Restore Successful")) << restore.output.toStdString();
    EXPECT_EQ(sqlite(stored(kSmsId), "select text from message where ROWID = 1"), "changed on the computer");
    EXPECT_EQ(fileBytes(stored(attachment)), kept);
    EXPECT_TRUE(QFileInfo::exists(device->afcFolder() + "/iTunesRestore/RestoreApplications.plist"));
}

// The phone's sms.db rewritten at its length (a message database keeps its length as rows
// come and go), with a newer time, an older one, and then its own time set back (as cp -p
// or touch -r leave it), is sent again and only it; a computer's folder replaced by an
// older copy of itself gets what it lacks.
TEST_F(BackupE2eTest, SendsEveryFileChangedSinceTheComputersCopyWhateverItsLengthAndTime)
{
    auto device = start(SimContentBuilder::typical());
    QDir().mkpath(root());
    ASSERT_TRUE(backup2({"backup", "--full"}).output.contains("Backup Successful"));
    const QString folder = root() + "/" + udid, older = dir.filePath("older");
    ASSERT_EQ(QProcess::execute("cp", {"-a", folder, older}), 0);

    const QString phone = stored(kSmsId), copy = dir.filePath("sms.db");
    for (const QString& text : {QString("newer"), QString("older"), QString("its time set back")}) {
        SCOPED_TRACE(text.toStdString());
        const timespec time = modified(phone);
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(phone, copy));
        sqlite(copy, "update message set text = '" + text + "' where ROWID = 1");
        const QByteArray bytes = fileBytes(copy);
        ASSERT_EQ(bytes.size(), QFileInfo(phone).size());
        QFile in(phone);  // written in place: the same file, the same length
        ASSERT_TRUE(in.open(QIODevice::WriteOnly | QIODevice::Truncate) && in.write(bytes) == bytes.size());
        in.close();
        if (text == "older") {
            ASSERT_EQ(QProcess::execute("touch", {"-d", "2001-02-03 04:05:06", phone}), 0);
        } else if (text == "its time set back") {
            ASSERT_TRUE(setModified(phone, time));
        }
        EXPECT_EQ(filesSent(*device), QStringList{"1"});
        EXPECT_EQ(sqlite(backedUp("3d/" + kSmsId), "select text from message where ROWID = 1"), text);
    }
    EXPECT_EQ(filesSent(*device), QStringList{"0"});

    // An older copy carries the older time of its Manifest.plist.
    ASSERT_EQ(QProcess::execute("touch", {"-d", "1 hour ago", older + "/Manifest.plist"}), 0);
    ASSERT_TRUE(QDir(folder).removeRecursively() && QDir().rename(older, folder));
    EXPECT_NE(filesSent(*device), QStringList{"0"});
    EXPECT_EQ(sqlite(backedUp("3d/" + kSmsId), "select text from message where ROWID = 1"), "its time set back");
}

TEST_F(BackupE2eTest, EncryptedContentRestoresOnlyWithItsPassword)
{
    const SimContentSpec spec = SimContentBuilder::typical("pässword");
    start(spec);
    QDir().mkpath(root());
    ASSERT_TRUE(backup2({"backup", "--full"}).output.contains("Backup Successful"));
    const QByteArray db = fileBytes(content() + "/Manifest.db"), sms = fileBytes(stored(kSmsId));

    const ToolRun wrong = backup2({"restore", "--system", "--skip-apps", "--password", "wrong"});
    EXPECT_FALSE(wrong.output.contains("Restore Successful")) << wrong.output.toStdString();
    EXPECT_EQ(fileBytes(content() + "/Manifest.db"), db);
    EXPECT_EQ(fileBytes(stored(kSmsId)), sms);

    const ToolRun right = backup2({"restore", "--system", "--skip-apps", "--password", "pässword"});
    ASSERT_TRUE(right.output.contains("Restore Successful")) << right.output.toStdString();
    const QString out = dir.filePath("sms.db");
    QProcess extract;
    extract.start(SIM_PROGRAM, {"extract", content(), "HomeDomain", "Library/SMS/sms.db", out});
    ASSERT_TRUE(extract.waitForFinished(30000));
    EXPECT_EQ(extract.exitCode(), 0) << extract.readAllStandardError().toStdString();
    EXPECT_EQ(fileBytes(out), spec.files[0].bytes);
}

TEST_F(BackupE2eTest, RealIos14ManifestBacksUpWhole)
{
    const QString mvt = testenv::realData("mvt-ios14-backup");
    QDir().mkpath(content());
    QFile::copy(mvt + "/Manifest.db", content() + "/Manifest.db");
    QStringList hashed;
    for (QDirIterator it(mvt, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        if (simmanifest::isFileId(QFileInfo(path).fileName())) {
            QDir().mkpath(content() + "/" + path.section('/', -2, -2));
            QFile::copy(path, content() + "/" + path.section('/', -2));
            hashed.append(path.section('/', -2));
        }
    }
    SimContentSpec spec;
    spec.udid = udid = "1cb128eafa77c5be74283e9a3a2130af36a3c059";
    SimContentBuilder::writeProfile(content(), spec);
    sim.attach(content());
    QDir().mkpath(root());
    const ToolRun run = backup2({"backup", "--full"});
    ASSERT_TRUE(run.output.contains("Backup Successful")) << run.output.toStdString();
    EXPECT_EQ(fileBytes(backedUp("Manifest.db")), fileBytes(mvt + "/Manifest.db"));
    int listed = 0;
    for (const QString& name : hashed) {
        // The one stub file that Manifest.db does not list stays on the device.
        if (name.endsWith("e794f6ffcc3c222535f47684a63d5178da3c4500")) {
            EXPECT_FALSE(QFileInfo::exists(backedUp(name)));
            continue;
        }
        EXPECT_EQ(fileBytes(backedUp(name)), fileBytes(mvt + "/" + name)) << name.toStdString();
        ++listed;
    }
    EXPECT_EQ(listed, 10);
    EXPECT_TRUE(sqlite(backedUp("Manifest.db"), "select count(*) from Files") == "3721");
}

}  // namespace
