#include "device/backup2/FakeBackup2ToolHook.h"
#include "device/backup2/backup2tool.h"

#include "platform/iphone/SimContent.h"
#include "platform/iphone/SimPlist.h"
#include "tests/device/link/SimPhone.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>


namespace {

// Every file under `folder` by relative path, with its SHA-1.
std::map<std::string, std::string> tree(const QString& folder)
{
    std::map<std::string, std::string> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        file.open(QIODevice::ReadOnly);
        files[QDir(folder).relativeFilePath(file.fileName()).toStdString()] =
            QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex().toStdString();
    }
    return files;
}

bool isAppData(const SimManifestRow& row)
{
    return row.domain.startsWith("AppDomain");
}

// Counts the hashed files a device uploads.
struct CountingHook : FakeBackup2ToolHook {
    int hashed = 0;
    void recvFileBegin(const DeviceFolder& folder, QString path, QString deviceName) override
    {
        hashed += path.section('/', -1).size() == 40;
        FakeBackup2ToolHook::recvFileBegin(folder, path, deviceName);
    }
};

int backUp(SimPhone& phone, const QDir& root, bool refuseApps = false)
{
    phone.device->refuseService("com.apple.mobile.installation_proxy", refuseApps);
    auto hook = QSharedPointer<CountingHook>::create();
    hook->includeAll = true;
    backup2tool(phone.udid(), root, hook).runThrow(_backup2tool_req(backup2tool_backup));
    return hook->hashed;
}

}  // namespace

TEST(Backup2ToolE2e, PlainBackupEqualsIdevicebackup2AndARestoreReachesTheDevice)
{
    SimPhone phone(SimContentBuilder::typical(), true);
    QTemporaryDir ours, theirs;
    backup2tool(phone.udid(), QDir(ours.path()), {}).runThrow(_backup2tool_req(backup2tool_backup));
    QProcess tool;
    tool.start("idevicebackup2", {"-u", phone.udid(), "backup", theirs.path()});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAll().toStdString();
    std::map<std::string, std::string> mine = tree(ours.path()), reference = tree(theirs.path());
    // idevicebackup2 writes Info.plist itself from the device's values; the lock file is
    // this program's own.
    mine.erase((phone.udid() + "/Info.plist").toStdString());
    mine.erase((phone.udid() + "/.parvellix-lock").toStdString());
    reference.erase((phone.udid() + "/Info.plist").toStdString());
    EXPECT_EQ(mine, reference);

    // Change the backed-up sms.db and restore it.
    const QString smsId = QCryptographicHash::hash("HomeDomain-Library/SMS/sms.db", QCryptographicHash::Sha1).toHex();
    const QString sms = QDir(ours.path()).filePath(phone.udid() + "/" + smsId.left(2) + "/" + smsId);
    {
        Sqlite3DB db;
        db.openThrow(sms, Sqlite3DB::ReadWrite);
        db.executeThrow("create table restored(x)");
        db.executeThrow("insert into restored values(42)");
    }
    backup2tool(phone.udid(), QDir(ours.path()), {}).runThrow(_backup2tool_req(backup2tool_restore));
    QTemporaryDir out;
    QFile copy(out.filePath("sms.db"));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(SimContent(phone.dir.path(), QString()).extract("HomeDomain", "Library/SMS/sms.db"));
    copy.close();
    Sqlite3DB restoredDb;
    restoredDb.openThrow(copy.fileName(), Sqlite3DB::ReadOnly);
    const long long restored = restoredDb.scalarKeptThrow("select x from restored");
    EXPECT_EQ(restored, 42);
}

TEST(Backup2ToolE2e, SelectiveBackupKeepsAllButTheUsersAppData)
{
    SimPhone phone(SimContentBuilder::typical(), true);
    QTemporaryDir dir;
    const QDir root(dir.path()), device(root.filePath(phone.udid()));
    EXPECT_GT(backUp(phone, root), 0);

    int appFiles = 0;
    {
        FakeDNameDb index;
        ASSERT_TRUE(index.open(root.filePath(phone.udid() + ".dname.sqlite"), nullptr));
        for (const SimManifestRow& row : SimContent(phone.dir.path(), QString()).rows()) {
            if (row.flags != 1)
                continue;
            appFiles += isAppData(row);
            EXPECT_FALSE(index.getDName(row.fileId).isEmpty()) << row.relativePath.toStdString();
            EXPECT_NE(device.exists(row.fileId.left(2) + "/" + row.fileId), isAppData(row)) << row.relativePath.toStdString();
        }
    }
    EXPECT_EQ(appFiles, 3);
    EXPECT_EQ(backUp(phone, root), 0);

    QTemporaryDir all;
    backUp(phone, QDir(all.path()), true);
    for (const SimManifestRow& row : SimContent(phone.dir.path(), QString()).rows())
        EXPECT_TRUE(row.flags != 1 || QDir(all.filePath(phone.udid())).exists(row.fileId.left(2) + "/" + row.fileId));
}

// An iOS 9 phone names its moves and removals the older way, an incremental backup copies
// the computer's last database, and a backup that breaks off leaves a Status.plist that
// says "uploading", which the next backup writes over.
TEST(Backup2ToolE2e, OlderPhoneIncrementalAndBrokenBackupsMeetEveryMessage)
{
    SimContentSpec spec = SimContentBuilder::typical();
    spec.productVersion = "9.3";
    SimPhone phone(spec, true);
    QTemporaryDir dir;
    const QDir root(dir.path());
    QFile status(root.filePath(phone.udid() + "/Status.plist"));
    for (const SimEnding::Kind ending : {SimEnding::Finish, SimEnding::Finish, SimEnding::DropConnection, SimEnding::Finish}) {
        phone.device->setEnding(SimEnding{ending, 0, {}});
        const bool failed = ending != SimEnding::Finish;
        if (failed)
            EXPECT_ANY_THROW(backUp(phone, root));
        else
            EXPECT_NO_THROW(backUp(phone, root));
        status.open(QIODevice::ReadOnly);
        EXPECT_EQ(simplist::stringAt(simplist::parse(status.readAll()).get(), "SnapshotState"),
                  failed ? "uploading" : "finished");
        status.close();
        EXPECT_TRUE(failed || !root.exists(phone.udid() + "/Snapshot"));
    }
}
