#include "device/backup2/FakeBackup2ToolHook.h"
#include "device/backup2/backup2tool.h"

#include "tests/device/link/SimPhone.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <future>

namespace {

using Frames = SimScript;

// A backup root inside a temporary folder, so that "<UDID>/../../x" stays in the test.
struct Root {
    QTemporaryDir dir;
    QDir root{dir.filePath("a/root")};
    Root() { QDir().mkpath(root.path()); }
    QString outside(const QString& name) const { return dir.filePath("a/" + name); }
    void finished(const QString& udid) const  // a whole backup, which a backup that ends well requires
    {
        for (const char* name : {"Manifest.plist", "Manifest.db", "Status.plist"})
            writeFile(root.filePath(udid + '/' + name), "<plist><dict><key>SnapshotState</key><string>finished</string></dict></plist>");
    }
};

// Runs one request against the device playing `script`: "" when the run ended well,
// else the failure's text.
std::string run(SimPhone& phone, const QDir& root, backup2tool_op op, const SimScript& script,
            backup2tool* given = nullptr)
{
    phone.device->setScript(script);
    backup2tool own(phone.udid(), root, {});
    backup2tool& tool = given ? *given : own;
    try {
        tool.runThrow(_backup2tool_req(op));
        return std::string();
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

TEST(Backup2Tool, DownloadsSendFilesByteForByteAndAnswerMissingOnes)
{
    SimPhone phone;
    Root r;
    const QString u = phone.udid();
    const QByteArray big(65537, 'b');
    writeFile(r.root.filePath(u + "/big"), big);
    writeFile(r.root.filePath(u + "/empty"), QByteArray());
    writeFile(r.root.filePath(u + "/Manifest-sys.db"), "sys");
    writeFile(r.outside("secret"), "secret");
    QFile::link(r.outside("secret"), r.root.filePath(u + "/outlink"));

    backup2tool tool(u, r.root, {});
    tool.manifestDbSubstitute = "Manifest-sys.db";
    const QStringList paths{u + "/big", u + "/missing1", u + "/empty", u + "/Snapshot/MANIFEST.DB",
                            u + "/missing2", u + "/../../secret", u + "/outlink"};
    EXPECT_EQ(run(phone, r.root, backup2tool_restore,
                  SimScript().message({"DLMessageDownloadFiles", QVariantList(paths.begin(), paths.end()), QVariantMap(), 12.5})
                      .readUntilQuiet(500).message(processMessage(0, "")), &tool), "");

    const QByteArray missing = Frames::codedFrame(0x06, QByteArray());
    const QByteArray end = Frames::codedFrame(0x00, QByteArray());
    const QByteArray expected =
        Frames::frame(paths[0].toUtf8()) + Frames::codedFrame(0x0C, big.left(32768)) + Frames::codedFrame(0x0C, big.left(32768))
        + Frames::codedFrame(0x0C, "b") + end + Frames::frame(paths[1].toUtf8()) + missing + Frames::frame(paths[2].toUtf8())
        + end + Frames::frame(paths[3].toUtf8()) + Frames::codedFrame(0x0C, "sys") + end + Frames::frame(paths[4].toUtf8())
        + missing + Frames::frame(paths[5].toUtf8()) + missing + Frames::frame(paths[6].toUtf8()) + missing
        + QByteArray(4, '\0');
    ASSERT_EQ(phone.device->scriptReplies().size(), 1);
    const QByteArray sent = phone.device->scriptReplies()[0];
    ASSERT_EQ(sent.left(expected.size()).toHex(), expected.toHex());

    const PlistCFType status = PlistCFType::createCFPropertyList(sent.mid(expected.size() + 4));
    EXPECT_EQ(status.at(1).CFNumberInt(0), -13);
    EXPECT_EQ(status.at(2).CFStringQString(), "Multi status");
    EXPECT_EQ(status.at(3).dict_size(), 4);
    EXPECT_EQ(status.at(3).get(paths[1]).get("DLFileErrorCode").CFNumberInt(0), -6);
    EXPECT_EQ(tool.lastFileError, "outlink not exists.");
}

TEST(Backup2Tool, UploadsAreBoundedAndConfined)
{
    SimPhone phone;
    Root r;
    const QString u = phone.udid();
    r.finished(u);
    const auto file = [&](const QByteArray& deviceName, const QString& backupName, const QByteArray& frames) {
        return Frames::frame(deviceName) + Frames::frame(backupName.toUtf8()) + frames;
    };
    const QByteArray data = Frames::codedFrame(0x0C, "data");
    const QByteArray done = Frames::frame(QByteArray());
    const struct {
        const char* name;
        QByteArray stream;
        QString failure;
    } cases[] = {
        {"name of 4096 bytes", file(QByteArray(4096, 'n'), u + "/f1", data + Frames::codedFrame(0x0B, "late")) + done, ""},
        {"name of 4097 bytes", file(QByteArray(4097, 'n'), u + "/f2", data) + done,
         "backup2tool::recvFileNamesThrow: too large filename length (4097)!"},
        {"remote error first", file("d", u + "/f3", Frames::codedFrame(0x0B, "<oops>")),
         "Please restart your iPhone to try again. backup2tool::recvFileThrow: remote error. &lt;oops&gt;"},
        {"code 7", file("d", u + "/f4", Frames::codedFrame(0x07, "x")), "backup2tool::recvFileThrow: invalid code 7."},
        {"code 0xFF", file("d", u + "/f5", Frames::codedFrame(char(0xFF), "x")),
         "backup2tool::recvFileThrow: invalid code -1."},
        {"huge length, then the end of the link", file("d", u + "/f6", QByteArray::fromHex("fffffff00c") + "abc"),
         "error code:-10. Connection to device lost. Please Keep your iPhone connected and active."},
        {"climbing out", file("d", u + "/../../x", data), "outside its backup folder: " + u + "/../../x"},
        {"absolute", file("d", r.outside("y"), data), "outside its backup folder: " + r.outside("y")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimScript script = SimScript().message({"DLMessageUploadFiles", QVariantMap(), 0.0, 4}).raw(c.stream);
        if (c.failure.isEmpty())
            script.readMessage().message(processMessage(0, ""));
        else
            script.close();
        const QString failure = QString::fromStdString(run(phone, r.root, backup2tool_backup, script));
        EXPECT_TRUE(c.failure.isEmpty() ? failure.isEmpty() : failure.endsWith(c.failure)) << failure.toStdString();
    }
    struct FullDisk : Backup2ToolHook {  // a write that fails fails the run
        int recvFileOpenWrite(const DeviceFolder&, QString, QFile& f, QString&) override { f.setFileName("/dev/full"); return !f.open(QIODevice::WriteOnly); }
    };
    backup2tool full(u, r.root, QSharedPointer<FullDisk>::create());
    EXPECT_NE(run(phone, r.root, backup2tool_backup, SimScript().message({"DLMessageUploadFiles", QVariantMap(), 0.0, 4})
                  .raw(file("d", u + "/f7", data + Frames::codedFrame(0x00, "")) + done).readMessage().message(processMessage(0, "")), &full)
                  .find(("Write " + r.root.filePath(u + "/f7") + " failed").toStdString()), std::string::npos);
    // One large file tells how much of the upload has arrived as it comes in.
    backup2tool observed(u, r.root, {});
    QStringList told;
    QObject::connect(&observed, &backup2tool::update, [&](double, QString, QString text) { told << text; });
    const QByteArray chunk = Frames::codedFrame(0x0C, QByteArray(512 * 1024, 'z'));
    const int size = 5 * 512 * 1024;
    EXPECT_EQ(run(phone, r.root, backup2tool_backup, SimScript().message({"DLMessageUploadFiles", QVariantMap(), 0.0, size})
                  .raw(file("d", u + "/big", chunk.repeated(5) + Frames::codedFrame(0x00, "")) + done).readMessage()
                  .message(processMessage(0, "")), &observed), "");
    EXPECT_EQ(told.filter("Receiving files").mid(1),
              QStringList({"Receiving files (1.0 MB of 2.6 MB)...", "Receiving files (2.1 MB of 2.6 MB)..."}));
    QFile kept(r.root.filePath(u + "/f1"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "data");
    EXPECT_FALSE(QFileInfo::exists(r.outside("x")));
    EXPECT_FALSE(QFileInfo::exists(r.outside("y")));
}

TEST(Backup2Tool, EndingsBecomeTheUsersMessage)
{
    SimPhone phone;
    Root r;
    const QString restart = "Please restart your iPhone to try again.";
    const QString computer = "Insufficient free disk space on drive to back up. Not enough free disk space on your computer.";
    const QString device = "Insufficient free disk space on device to back up. Not enough free disk space on your Device.";
    const QString purge = "<br/><br/>Error: DLMessagePurgeDiskSpace(Insufficient free disk space).";
    const QString unfinished = "error code:-1. <br/><br/>The iPhone ended the backup without a finished Status.plist "
                               "and its manifests. " + restart;
    const struct {
        backup2tool_op op;
        QVariantList message;
        QString failure;
        bool cancelledAtEnd = false;  // a cancel arrives as the device's last message is handled
    } cases[] = {
        {backup2tool_restore, processMessage(0, "all good"), ""},
        {backup2tool_backup, processMessage(0, "all good"), unfinished},
        {backup2tool_backup, processMessage(0, "all good"), unfinished, true},  // ended by the device: judged all the same
        {backup2tool_restore, {"DLMessageDisconnect"}, "error code:-10. Error attaching to device. Please Keep your iPhone "
                                                       "connected and active.<br/><br/>The iPhone ended the restore before it was complete."},
        {backup2tool_backup, processMessage(100, ""), "error code:100. " + restart},
        {backup2tool_backup, processMessage(5, "Insufficient free space"), "error code:-36. " + computer + "<br/><br/>Insufficient free space"},
        {backup2tool_backup, {"DLMessagePurgeDiskSpace"}, "error code:-36. " + computer + purge},
        {backup2tool_restore, {"DLMessagePurgeDiskSpace"}, "error code:-36. " + device + purge},
        {backup2tool_backup, {"DLMessageDisconnecT"}, "Message can not handle: DLMessageDisconnecT"},
        {backup2tool_backup, processMessage(3, "<b>x</b>"), "error code:3. <br/><br/>&lt;b&gt;x&lt;/b&gt;"},
    };
    struct CancelAtEnd : Backup2ToolHook {
        backup2tool* tool = nullptr;
        bool onHandleMsgContinue(const DeviceFolder& folder, PlistCFType message, int& code, QString& error) override
        {
            if (message.at(0).CFStringQString() == "DLMessageProcessMessage")
                tool->cancel();
            return Backup2ToolHook::onHandleMsgContinue(folder, message, code, error);
        }
    };
    for (const auto& c : cases) {
        auto hook = QSharedPointer<CancelAtEnd>::create();
        backup2tool tool(phone.udid(), r.root, c.cancelledAtEnd ? hook : nullptr);
        hook->tool = &tool;
        EXPECT_EQ(run(phone, r.root, c.op, SimScript().message(c.message), &tool), c.failure.toStdString());
        EXPECT_EQ(tool.finished(), c.message == processMessage(0, "all good"));
    }

    // A phone that is not (or no longer) attached is told without the tool's name.
    backup2tool absent("00008030-0000000000000EEE", r.root, {});
    EXPECT_EQ(run(phone, r.root, backup2tool_backup, SimScript(), &absent),
              "No device found. Please restart your iPhone to try again.");

    // The free space the computer admits to is always 2^40 bytes.
    run(phone, r.root, backup2tool_backup, SimScript().message({"DLMessageGetFreeDiskSpace"}).readMessage().close());
    EXPECT_TRUE(phone.device->scriptReplies().value(0).contains("<integer>1099511627776</integer>"));
}

TEST(Backup2Tool, RequestOptions)
{
    SimPhone phone;
    Root r;
    r.finished(phone.udid());
    const auto options = [&](backup2tool_op op, bool onlyNonDefault, const QString& password) {
        phone.device->setScript(SimScript().message(processMessage(0, "")));
        phone.device->clearRequests();
        _backup2tool_req req(op);
        req.onlyNonDefaultOptions = onlyNonDefault;
        req.Password = password;
        backup2tool(phone.udid(), r.root, {}).runThrow(req);
        for (const SimRequest& request : phone.device->requests("mobilebackup2"))
            if (request.name == "Backup" || request.name == "Restore")
                return request.body.toMap().value("Options").toMap();
        return QVariantMap{{"no request", true}};
    };
    EXPECT_EQ(options(backup2tool_backup, false, "pw"), QVariantMap());
    EXPECT_EQ(options(backup2tool_restore, false, ""),
              (QVariantMap{{"RestoreSystemFiles", true}, {"RestorePreserveSettings", true}, {"RestoreShouldReboot", true},
                           {"RestoreDontCopyBackup", true}, {"RemoveItemsNotRestored", false}}));
    EXPECT_EQ(options(backup2tool_restore, true, "pw"),
              (QVariantMap{{"RestoreSystemFiles", true}, {"RestorePreserveSettings", true},
                           {"RestoreDontCopyBackup", true}, {"Password", "pw"}}));
}

TEST(Backup2Tool, Cancelling)
{
    SimPhone phone;
    Root r;
    backup2tool early(phone.udid(), r.root, {});
    early.cancel();
    EXPECT_EQ(run(phone, r.root, backup2tool_backup, SimScript(), &early), "");
    EXPECT_TRUE(phone.device->requests("lockdownd").isEmpty());

    backup2tool during(phone.udid(), r.root, {});
    QObject::connect(&during, &backup2tool::update, [&](double, QString, QString detail) {
        if (detail.startsWith("Receiving files"))
            during.cancel();
    });
    const QString u = phone.udid();
    const QByteArray stream = Frames::frame("d") + Frames::frame((u + "/f").toUtf8()) + Frames::codedFrame(0x0C, "x")
                              + Frames::codedFrame(0x00, "") + Frames::frame("");
    EXPECT_EQ(run(phone, r.root, backup2tool_backup,
                  SimScript().message({"DLMessageUploadFiles", QVariantMap(), 0.0, 1}).raw(stream).readUntilQuiet(300),
                  &during), "");
    EXPECT_FALSE(QFileInfo::exists(r.root.filePath(u + "/f")));

    // Against a device that has gone silent, a cancel from another thread ends the run at
    // once: silent in the protocol, or in lockdownd's handshake before any service started.
    const auto cancelOnceSilent = [&](const std::function<bool()>& silent) {
        backup2tool tool(u, r.root, {});
        auto ended = std::async(std::launch::async, [&] { tool.runThrow(_backup2tool_req(backup2tool_backup)); });
        while (!silent())
            QThread::msleep(10);
        tool.cancel();
        EXPECT_EQ(ended.wait_for(std::chrono::seconds(2)), std::future_status::ready);
        EXPECT_NO_THROW(ended.get());
    };
    phone.device->setScript(SimScript().message({"DLMessageGetFreeDiskSpace"}).readMessage());
    cancelOnceSilent([&] { return !phone.device->scriptReplies().isEmpty(); });
    phone.device->clearRequests();
    phone.device->stallService("lockdownd");
    cancelOnceSilent([&] { return !phone.device->requests("lockdownd").isEmpty(); });
    phone.device->stallService("lockdownd", false);
    phone.device->dropConnections();  // the handshake left behind ends and frees its handles
}

// Every path under `dir` but the device's folder, with its size.
QMap<QString, qint64> outsideOf(const QString& dir, const QString& deviceDir)
{
    QMap<QString, qint64> seen;
    for (QDirIterator it(dir, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext();)
        if (!it.next().startsWith(deviceDir + '/'))
            seen[it.filePath()] = it.fileInfo().size();
    return seen;
}

TEST(Backup2Tool, NoDeviceMessageActsOutsideTheDeviceFolder)
{
    SimPhone phone;
    Root r;
    const QString u = phone.udid(), x = u + "x";  // x: a sibling folder whose name begins with the device's
    writeFile(r.outside("sentinel/sd/keep"), "keep");
    writeFile(r.root.filePath(x + "/g"), "g");
    QDir().mkpath(r.root.filePath(u));
    ASSERT_TRUE(QFile::link("../../sentinel/sd", r.root.filePath(u + "/lnk_deep")));
    const struct { QVariantList message; bool refused; } cases[] = {
        // The two reproducers: the raw paths reach out through "sd/.." and the link, the cleaned ones stay inside.
        {{"DLMessageCreateDirectory", "sd/../" + u + "/" + u + "/"}, false},
        {{"DLMessageCreateDirectory", "../made-by-device/../root/" + u + "/x"}, true},
        {{"DLMessageCopyItem", u, u + "/lnk_deep/../"}, true},
        {{"DLMessageRemoveItems", QVariantList{u + "/lnk_deep/../sd/keep"}}, false},
        {{"DLMessageMoveItems", QVariantMap{{u + "/sub/f", u + "/lnk_deep/../moved"}}}, false},
        {{"DLMessageCreateDirectory", r.outside("made")}, true},
        {{"DLMessageCreateDirectory", u + "/lnk_deep/made"}, true},
        {{"DLContentsOfDirectory", x}, true},
        {{"DLMessageCopyItem", u + "/sub/f", u + "/lnk_deep/f"}, true},
        {{"DLMessageRemoveItems", QVariantList{u + "/lnk_deep/keep", u + "/../../sentinel/sd/keep", x + "/g"}}, true},
        {{"DLMessageMoveItems", QVariantMap{{u + "/lnk_deep/keep", u + "/kept"}}}, true},
    };
    const QMap<QString, qint64> before = outsideOf(r.dir.path(), r.root.filePath(u));
    for (const backup2tool_op op : {backup2tool_backup, backup2tool_restore})
        for (const auto& c : cases) {
            writeFile(r.root.filePath(u + "/sub/f"), "f");
            run(phone, r.root, op, SimScript().message(c.message).readMessage().close());
            const QByteArray reply = phone.device->scriptReplies().value(0);
            EXPECT_EQ(reply.contains("Refused to") && reply.contains("<integer>-1</integer>"), c.refused) << reply.toStdString();
            EXPECT_EQ(outsideOf(r.dir.path(), r.root.filePath(u)), before);
        }
}

// The folder's own operations, with openat2 and with the walk of a kernel without it.
TEST(DeviceFolder, LinksAreNeverFollowed)
{
    for (const bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "walk" : "openat2");
        DeviceFolder::setWalkOnly(walk);
        Root r;
        const QDir& root = r.root;
        writeFile(r.outside("secret"), "secret");
        writeFile(root.filePath("U/tree/f"), "f");
        ASSERT_TRUE(QFile::link(r.outside(""), root.filePath("U/tree/out")));
        ASSERT_TRUE(QFile::link("tree", root.filePath("U/in")));
        DeviceFolder folder;
        folder.openThrow(root, "U", false);
        QString error;

        EXPECT_EQ(folder.copy("tree", "copy", error), 0);
        EXPECT_TRUE(QFileInfo::exists(root.filePath("U/copy/f")));
        EXPECT_FALSE(QFileInfo(root.filePath("U/copy/out")).isSymLink());
        // A copy into itself through a link inside copies what was there, once; without
        // openat2 no link is followed at all.
        EXPECT_EQ(folder.copy("tree", "in/again", error), walk ? DeviceFolder::Refused : 0);
        EXPECT_EQ(QFileInfo::exists(root.filePath("U/tree/again/f")), !walk);
        EXPECT_FALSE(QFileInfo::exists(root.filePath("U/tree/again/again")));

        // A link where a received file goes is replaced, not written through; nothing is
        // read through one.
        ASSERT_TRUE(QFile::link(r.outside("secret"), root.filePath("U/trap")));
        QFile file;
        ASSERT_EQ(folder.openToWrite("trap", file, error), 0);
        file.write("overwritten");
        file.close();
        EXPECT_EQ(folder.openToRead("tree/out/secret", file, error), DeviceFolder::Refused);
        EXPECT_EQ(folder.openToRead("in/out/secret", file, error), DeviceFolder::Refused);
        EXPECT_FALSE(file.isOpen());

        EXPECT_EQ(folder.remove(""), DeviceFolder::Refused);
        EXPECT_EQ(folder.remove("tree"), 0);
        EXPECT_FALSE(QFileInfo::exists(root.filePath("U/tree")));
        QFile secret(r.outside("secret"));
        ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
        EXPECT_EQ(secret.readAll(), "secret");
    }
    DeviceFolder::setWalkOnly(false);
}

// A device's folder that is itself a link (to another device's backup here) is refused
// before anything is read or written through it.
TEST(Backup2Tool, ALinkedDeviceFolderIsRefused)
{
    SimPhone phone;
    Root r;
    const QString u = phone.udid();
    r.finished("other");
    writeFile(r.root.filePath("other/keep"), "keep");
    ASSERT_TRUE(QFile::link("other", r.root.filePath(u)));
    const QMap<QString, qint64> before = outsideOf(r.dir.path(), "none");
    const QByteArray upload = Frames::frame("d") + Frames::frame((u + "/keep").toUtf8()) + Frames::codedFrame(0x0C, "new")
                              + Frames::codedFrame(0x00, "") + Frames::frame("");
    for (const backup2tool_op op : {backup2tool_backup, backup2tool_restore}) {
        backup2tool tool(u, r.root, QSharedPointer<FakeBackup2ToolHook>::create());
        const SimScript script = SimScript().message({"DLMessageDownloadFiles", QVariantList{u + "/keep"}, QVariantMap(), 1.0})
                                     .readUntilQuiet(300).message({"DLMessageUploadFiles", QVariantMap(), 0.0, 3})
                                     .raw(upload).readMessage().message(processMessage(0, ""));
        EXPECT_NE(run(phone, r.root, op, script, &tool).find("is a symbolic link"), std::string::npos);
        EXPECT_TRUE(phone.device->scriptReplies().isEmpty());
        EXPECT_EQ(outsideOf(r.dir.path(), "none"), before);
    }
    EXPECT_FALSE(backup2tool::isFinishedBackup(QDir(r.root.filePath(u))));
    EXPECT_TRUE(backup2tool::isFinishedBackup(QDir(r.root.filePath("other"))));
}
