#include "core/files/DataFolder.h"
#include "core/files/Fd.h"
#include "device/backup2/FakeBackup2ToolHook.h"
#include "device/backup2/backup2tool.h"
#include "platform/iphone/SimPlist.h"
#include "tests/support/TestEnv.h"

#include "tests/device/link/SimPhone.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/syscall.h>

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
    // The device's name of `f` in the index that the last run left beside the folder.
    QString indexedName(const QString& udid, const QString& f) const
    {
        FakeDNameDb saved;
        return saved.open(root.filePath(udid + ".dname.sqlite"), nullptr) ? saved.getDName(f) : QString();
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

// How many bytes the host sends for a list of files it holds, each of `size` bytes, up to
// and with the list's end: each name, the content in frames of 32768 bytes at most, the
// file's end.
int sentForList(const QStringList& paths, int size)
{
    int bytes = 4;
    for (const QString& path : paths)
        bytes += 4 + path.toUtf8().size() + (size + 32767) / 32768 * 5 + size + 5;
    return bytes;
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
    const QByteArray missing = Frames::codedFrame(0x06, QByteArray());
    const QByteArray end = Frames::codedFrame(0x00, QByteArray());
    const QByteArray expected =
        Frames::frame(paths[0].toUtf8()) + Frames::codedFrame(0x0C, big.left(32768)) + Frames::codedFrame(0x0C, big.left(32768))
        + Frames::codedFrame(0x0C, "b") + end + Frames::frame(paths[1].toUtf8()) + missing + Frames::frame(paths[2].toUtf8())
        + end + Frames::frame(paths[3].toUtf8()) + Frames::codedFrame(0x0C, "sys") + end + Frames::frame(paths[4].toUtf8())
        + missing + Frames::frame(paths[5].toUtf8()) + missing + Frames::frame(paths[6].toUtf8()) + missing
        + QByteArray(4, '\0');
    EXPECT_EQ(run(phone, r.root, backup2tool_restore,
                  SimScript().message({"DLMessageDownloadFiles", QVariantList(paths.begin(), paths.end()), QVariantMap(), 12.5})
                      .readRaw(expected.size()).readMessage().message(processMessage(0, "")), &tool), "");
    ASSERT_EQ(phone.device->scriptReplies().size(), 2);  // the files, the list's status
    ASSERT_EQ(phone.device->scriptReplies()[0].toHex(), expected.toHex());

    const PlistCFType status = PlistCFType::createCFPropertyList(phone.device->scriptReplies()[1]);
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
    for (const char* interrupted : {"/f3", "/f6"})
        writeFile(r.root.filePath(u + interrupted), "old");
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
    // A write that fails, or a file that cannot be put in place (another process made a
    // folder with content at its name once it opened), fails the run.
    struct Meddling : Backup2ToolHook {
        bool full = false;
        int recvFileOpenWrite(const DeviceFolder& d, QString path, DeviceFolder::Upload& f, QString& e) override
        {
            if (full) {
                f.setFileName("/dev/full");
                return !f.open(QIODevice::WriteOnly);
            }
            const int opened = Backup2ToolHook::recvFileOpenWrite(d, path, f, e);
            d.makeFolder(path + "/in");
            return opened;
        }
    };
    for (const char* name : {"/f7", "/f8"}) {
        auto hook = QSharedPointer<Meddling>::create();
        hook->full = name == QLatin1String("/f7");
        backup2tool meddled(u, r.root, hook);
        EXPECT_NE(run(phone, r.root, backup2tool_backup, SimScript().message({"DLMessageUploadFiles", QVariantMap(), 0.0, 4})
                      .raw(file("d", u + name, data + Frames::codedFrame(0x00, "")) + done).readMessage().message(processMessage(0, "")), &meddled)
                      .find(("Write " + r.root.filePath(u + name) + " failed").toStdString()), std::string::npos) << name;
    }
    EXPECT_TRUE(QFileInfo(r.root.filePath(u + "/f8/in")).isDir());
    const auto contentOf = [&](const char* name) {
        QFile kept(r.root.filePath(u + name));
        return kept.open(QIODevice::ReadOnly) ? kept.readAll() : QByteArray("none");
    };
    EXPECT_EQ(contentOf("/f1"), "data");
    // An upload that failed midway leaves the file it was to replace as it was, and
    // nothing of its own but the folder's lock file.
    EXPECT_EQ(contentOf("/f3"), "old");
    EXPECT_EQ(contentOf("/f6"), "old");
    EXPECT_EQ(QDir(r.root.filePath(u)).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot).filter(QRegExp("^\\.")),
              QStringList{".parvellix-lock"});
    EXPECT_FALSE(QFileInfo::exists(r.outside("x")));
    EXPECT_FALSE(QFileInfo::exists(r.outside("y")));
}

// A large file received, and one sent under its hashed name: the bar goes from the
// device's own progress with the bytes, half the rest at most while the device's step is
// not known; the bytes a restore sends are the computer's own and take the bar to its end
// with the last of them. The text tells them.
TEST(Backup2Tool, TheBarAndTheTextFollowTheBytesOfATransfer)
{
    SimPhone phone;
    Root r;
    const QString u = phone.udid();
    r.finished(u);
    const QByteArray chunk = Frames::codedFrame(0x0C, QByteArray(512 * 1024, 'z'));
    const int size = 5 * 512 * 1024;
    const QString hashed = u + "/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28";
    writeFile(r.root.filePath(hashed), QByteArray(size, 's'));
    const struct {
        backup2tool_op op;
        SimScript script;
        QStringList told;  // the bar's value and the text of each report of the transfer
    } cases[] = {
        {backup2tool_backup,
         SimScript().message({"DLMessageUploadFiles", QVariantMap(), 50.0, size})
             .raw(Frames::frame("d") + Frames::frame((u + "/big").toUtf8()) + chunk.repeated(5)
                  + Frames::codedFrame(0x00, "") + Frames::frame(QByteArray()))
             .readMessage(),
         {"50 Receiving files (size: 2.6 MB)...", "60 Receiving files (1.0 MB of 2.6 MB)...",
          "70 Receiving files (2.1 MB of 2.6 MB)..."}},
        // A device that understates the size: once more has passed, no total is named.
        {backup2tool_backup,
         SimScript().message({"DLMessageUploadFiles", QVariantMap(), 50.0, size / 2})
             .raw(Frames::frame("d") + Frames::frame((u + "/big").toUtf8()) + chunk.repeated(5)
                  + Frames::codedFrame(0x00, "") + Frames::frame(QByteArray()))
             .readMessage(),
         {"50 Receiving files (size: 1.3 MB)...", "70 Receiving files (1.0 MB of 1.3 MB)...", "75 Receiving files (2.1 MB)..."}},
        {backup2tool_restore,
         SimScript().message({"DLMessageDownloadFiles", QVariantList{hashed}, QVariantMap(), 12.5})
             .readRaw(sentForList({hashed}, size)).readMessage(),
         {"12.5 Sending file 1 of 1 to device (0 Bytes of 2.6 MB)...", "47.5 Sending file 1 of 1 to device (1.0 MB of 2.6 MB)...",
          "82.5 Sending file 1 of 1 to device (2.1 MB of 2.6 MB)...", "99 Sending file 1 of 1 to device (2.6 MB of 2.6 MB)..."}},
    };
    for (const auto& c : cases) {
        if (c.op == backup2tool_restore)  // the folder holds what the device asks for
            QFile::remove(r.root.filePath(u + "/big"));
        backup2tool tool(u, r.root, {});
        QStringList told;
        QObject::connect(&tool, &backup2tool::update, [&](double bar, QString, QString text) {
            if (!text.startsWith("This may take a few minutes"))  // the wait for each message
                told << QString("%1 %2").arg(bar, 0, 'g', 3).arg(text);
        });
        SimScript script = c.script;
        EXPECT_EQ(run(phone, r.root, c.op, script.message(processMessage(0, "")), &tool), "");
        EXPECT_EQ(told.join(QChar(10)).toStdString(), c.told.join(QChar(10)).toStdString());
    }
}

namespace {

// "1.5 MB" in bytes, as near as the text tells.
double bytesOf(const QString& size)
{
    const QStringList parts = size.split(' ');
    const QStringList units{"Bytes", "KB", "MB", "GB", "TB"};
    return parts.value(0).toDouble() * std::pow(1000.0, units.indexOf(parts.value(1)));
}

}  // namespace

// A phone moves its files in several lists, each with its own figure: the bar, sampled in
// order, never falls, and at the end of each list it stands where the device's next
// figure (or the bytes of the whole run) puts it, or where the rest of the run fills the
// rest of a bar that ran ahead of the device; a list that moved no byte teaches it no
// rate. The text counts the files and bytes of the run: no count goes back, and a total
// it names is never below what has passed.
TEST(Backup2Tool, TheBarNeverFallsAcrossTheDevicesLists)
{
    SimPhone phone;
    Root r;
    const QString u = phone.udid();
    r.finished(u);
    const int size = 2 << 20;  // each file; the bar moves at every MB
    const auto upload = [&](SimScript& script, double figure, qint64 total, const QByteArray& content) {
        const QByteArray frames = content.size() == size ? Frames::codedFrame(0x0C, content.left(size / 2)).repeated(2)
                                                         : Frames::codedFrame(0x0C, content);
        script.message({"DLMessageUploadFiles", QVariantMap(), figure, total})
            .raw(Frames::frame("d") + Frames::frame((u + "/f").toUtf8()) + frames + Frames::codedFrame(0x00, "")
                 + Frames::frame(QByteArray()))
            .readMessage();
    };
    const QByteArray big(size, 'b'), small(100, 's');
    const double whole = 100 + 4.0 * size;  // a run of a small file and four large ones
    SimScript ownSizes, runSize, unknownFirst, emptyFirst, lists;
    upload(ownSizes, 0, 100, small);
    upload(emptyFirst, 0, 0, QByteArray());
    for (int i = 0; i < 4; ++i) {
        upload(ownSizes, 100 * (100 + i * double(size)) / whole, size, big);
        upload(runSize, 0, 4 * size, big);
        upload(unknownFirst, 25 * i, size, big);
        if (i > 0)
            upload(emptyFirst, 25 * i, size, big);
    }
    QStringList names;
    for (const char* name : {"a", "b", "c", "d"}) {
        writeFile(r.root.filePath(u + "/" + name), big);
        names << u + "/" + name;
    }
    for (int half = 0; half < 2; ++half)
        lists.message({"DLMessageDownloadFiles", QVariantList{names[2 * half], names[2 * half + 1]}, QVariantMap(), 50.0 * half})
            .readRaw(sentForList(names.mid(2 * half, 2), size))
            .readMessage();
    const struct {
        backup2tool_op op;
        SimScript script;
        std::vector<double> ends;  // the bar at the end of each list
    } cases[] = {
        {backup2tool_backup, ownSizes, {0, 25, 50, 75, TransferBar::bytesLimit}},
        {backup2tool_backup, runSize, {12.5, 50, 75, TransferBar::bytesLimit}},
        // The first list took half the bar; the device's next figures fill the rest.
        {backup2tool_backup, unknownFirst, {50, 66.7, 83.3, TransferBar::bytesLimit}},
        // Half the rest while the step is not known, then the step of 25 at the rate of its bytes.
        {backup2tool_backup, emptyFirst, {0, 62.5, 81.25, TransferBar::bytesLimit}},
        // The computer's folder holds what the device asks for: its bytes take the bar to the end.
        {backup2tool_restore, lists, {50, TransferBar::bytesLimit}},
    };
    for (const auto& c : cases) {
        if (c.op == backup2tool_restore)
            QFile::remove(r.root.filePath(u + "/f"));  // received by the backups above
        backup2tool tool(u, r.root, {});
        std::vector<double> bars, ends, counts;
        QStringList texts;
        const QRegularExpression counting("(?:file (\\d+) of (\\d+) .*)?\\(([^)]*?)(?: of ([^)]*))?\\)\\.\\.\\.$");
        QObject::connect(&tool, &backup2tool::update, [&](double bar, QString, QString text) {
            if (text.startsWith("This may take a few minutes") && !bars.empty())  // before each message
                ends.push_back(bars.back());
            bars.push_back(bar);
            const QRegularExpressionMatch m = counting.match(text);
            if (!m.hasMatch() || text.contains("(size: "))
                return;
            texts << text;
            counts.push_back(m.captured(1).toInt());
            counts.push_back(bytesOf(m.captured(3)));
            if (!m.captured(4).isEmpty()) {
                EXPECT_GE(bytesOf(m.captured(4)), bytesOf(m.captured(3))) << text.toStdString();
            }
            if (!m.captured(2).isEmpty()) {
                EXPECT_GE(m.captured(2).toInt(), m.captured(1).toInt()) << text.toStdString();
            }
        });
        SimScript script = c.script;
        EXPECT_EQ(run(phone, r.root, c.op, script.message(processMessage(0, "")), &tool), "");
        EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end())) << testing::PrintToString(bars);
        ASSERT_EQ(ends.size(), c.ends.size()) << testing::PrintToString(ends);
        for (std::size_t i = 0; i < ends.size(); ++i)
            EXPECT_NEAR(ends[i], c.ends[i], 0.5) << "list " << i << ": " << testing::PrintToString(bars);
        // Each text's file and bytes, in turn, never below the text before.
        EXPECT_GT(texts.size(), 2);
        for (std::size_t i = 2; i < counts.size(); ++i)
            EXPECT_GE(counts[i], counts[i - 2]) << texts.join(QChar(10)).toStdString();
    }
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

// The protocol versions go out as the Hello a phone expects; a link that breaks off
// before that Hello can go out (a phone unplugged right after the DeviceLink exchange), or
// before its answer, ends the run as a lost connection, with every message of the
// exchange freed once.
TEST(Backup2Tool, TheVersionExchangeSurvivesALinkBrokenBeforeHello)
{
    SimPhone phone;
    Root r;
    run(phone, r.root, backup2tool_backup, SimScript().message(processMessage(0, "all good")));
    QVariant hello;
    for (const SimRequest& request : phone.device->requests("mobilebackup2"))
        hello = request.name == "Hello" ? request.body : hello;
    const QVariantList versions = hello.toList().value(1).toMap().value("SupportedProtocolVersions").toList();
    EXPECT_EQ(hello.toList().value(0), "DLMessageProcessMessage");
    ASSERT_EQ(versions.size(), 2) << hello.toString().toStdString();
    EXPECT_EQ(versions[0].userType(), QMetaType::Double);
    EXPECT_EQ(versions[0].toDouble(), 2.0);
    EXPECT_EQ(versions[1].toDouble(), 2.1);

    phone.device->clearRequests();
    phone.device->setEnding(SimEnding{SimEnding::DropBeforeHello, 0, {}});
    backup2tool tool(phone.udid(), r.root, {});
    EXPECT_EQ(run(phone, r.root, backup2tool_backup, SimScript(), &tool), DeviceConnections::lostText().toStdString());
    EXPECT_FALSE(tool.finished());
    QStringList said;
    for (const SimRequest& request : phone.device->requests("mobilebackup2"))
        said << request.name;
    EXPECT_EQ(said, QStringList({"DLMessageVersionExchange", "Dropped"}));

    // The phone reads the Hello and closes the link without an answer: a lost connection too.
    phone.device->clearRequests();
    phone.device->setEnding(SimEnding{SimEnding::DropAfterHello, 0, {}});
    backup2tool after(phone.udid(), r.root, {});
    EXPECT_EQ(run(phone, r.root, backup2tool_backup, SimScript(), &after), DeviceConnections::lostText().toStdString());
    said.clear();
    for (const SimRequest& request : phone.device->requests("mobilebackup2"))
        said << request.name;
    EXPECT_EQ(said, QStringList({"DLMessageVersionExchange", "Hello", "Dropped"}));
}

// Once the host has ended a list of files, the device may be applying them: a cancel
// then lets the device's word in for a moment, so that a restore that ended is known as
// ended; a device that says nothing, or begins its word and never finishes it, is still
// left at once after that moment, and the run says that the device may have applied
// the restore.
TEST(Backup2Tool, ACancelAfterAListOfFilesWaitsBrieflyForTheDevicesWord)
{
    SimPhone phone;
    Root r;
    const auto listEnded = [] {  // an empty list of files asked for, ended, and its status read
        return SimScript().message({"DLMessageDownloadFiles", QVariantList(), QVariantMap(), 0.0}).readRaw(4).readMessage();
    };
    const QByteArray length = Frames::frame(QByteArray(100, 'x')).left(4);  // a message begun
    SimScript dripped = listEnded().raw(length);
    for (int i = 0; i < 50; ++i)  // a byte every 400 ms: no single read waits long
        dripped.raw("x").readUntilQuiet(400);
    const struct {
        const char* name;
        SimScript script;
        bool answers;
    } cases[] = {
        {"answers", listEnded().waitWhileHeld().message(processMessage(0, "")), true},  // once cancelled
        {"silent", listEnded().readUntilQuiet(60000), false},
        {"begun", listEnded().raw(length).readUntilQuiet(60000), false},
        {"dripped", dripped, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        phone.device->setScript(c.script);
        phone.device->holdRestores(true);
        backup2tool tool(phone.udid(), r.root, {});
        QSignalSpy unknown(&tool, &backup2tool::outcomeUnknown);
        auto ended = std::async(std::launch::async, [&] { tool.runThrow(_backup2tool_req(backup2tool_restore)); });
        while (phone.device->scriptReplies().size() < 2)  // the list's end and its status
            QThread::msleep(10);
        tool.cancel();
        phone.device->holdRestores(false);
        if (ended.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            phone.device->dropConnections();  // the run ends, so that the test ends to tell it
            ended.wait();
            FAIL() << "the cancel still waits for the device";
        }
        EXPECT_NO_THROW(ended.get());
        EXPECT_EQ(tool.finished(), c.answers);
        EXPECT_EQ(unknown.count(), c.answers ? 0 : 1);  // the device's word, or none
    }
}

// Every TLS session of a run, lockdownd's and that of a backup stream the device runs
// over TLS, is TLS 1.2 or later.
TEST(Backup2Tool, EverySessionOfARunIsTls12OrLater)
{
    SimPhone phone;
    Root r;
    phone.device->setServiceSsl("com.apple.mobilebackup2");
    phone.device->clearRequests();
    EXPECT_EQ(run(phone, r.root, backup2tool_restore, SimScript().message(processMessage(0, ""))), "");
    QMap<QString, QString> versions;  // service to the versions of its sessions
    for (const SimRequest& request : phone.device->requests())
        if (request.name.startsWith("TLS"))
            versions[request.service] += request.detail.section(' ', 0, 0) + ' ';
    EXPECT_EQ(versions.keys(), QStringList({"lockdownd", "mobilebackup2"}));
    for (const QString& seen : versions)
        EXPECT_TRUE(QRegularExpression("^(TLSv1\\.[23] )+$").match(seen).hasMatch()) << seen.toStdString();
}

// The cancel question may open as the last file of a list goes: the list's end, on which
// the phone applies the restore, waits for the answer, and Yes leaves the phone as it was.
TEST(Backup2Tool, TheQuestionHoldsTheEndOfAList)
{
    SimContentSpec spec = SimContentBuilder::typical();
    SimPhone phone(spec, true);
    const QByteArray before = phone.smsDb();
    Root r;
    phone.writeChangedBackup(spec, r.root.path());
    int files = 0;  // the phone asks for them in one list after the manifests' list of two
    for (QDirIterator it(r.root.filePath(phone.udid()), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files += it.next().section('/', -2, -2).size() == 2;
    ASSERT_GT(files, 2);
    const QString last = QString("Sending file %1 of %1 ").arg(files + 2);  // counted over the run

    backup2tool tool(phone.udid(), r.root, {});
    QSignalSpy unknown(&tool, &backup2tool::outcomeUnknown);
    std::atomic<bool> asked{false};
    QObject::connect(&tool, &backup2tool::update, [&](double, QString, QString detail) {
        if (detail.startsWith(last)) {
            tool.hold();
            asked = true;
        }
    });
    auto ended = std::async(std::launch::async, [&] { tool.runThrow(_backup2tool_req(backup2tool_restore)); });
    for (int waited = 0; !asked && waited < 30000; waited += 10)
        QThread::msleep(10);
    ASSERT_TRUE(asked);
    QThread::msleep(1000);  // far longer than the phone takes to apply a list that ended
    tool.cancel();
    EXPECT_NO_THROW(ended.get());
    EXPECT_TRUE(phone.smsDb() == before);
    EXPECT_TRUE(!tool.finished() && unknown.isEmpty());
    for (const SimRequest& request : phone.device->requests("mobilebackup2"))
        EXPECT_NE(request.name.toStdString(), "Restored");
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

    // Against a device that has gone silent, a cancel from another thread ends the run long
    // before the library's own receive time-out (30 s) would: silent in the protocol, or in
    // lockdownd's handshake before any service started.
    const auto cancelOnceSilent = [&](const std::function<bool()>& silent) {
        backup2tool tool(u, r.root, {});
        auto ended = std::async(std::launch::async, [&] { tool.runThrow(_backup2tool_req(backup2tool_backup)); });
        while (!silent())
            QThread::msleep(10);
        tool.cancel();
        EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_NO_THROW(ended.get());
    };
    phone.device->setScript(SimScript().message({"DLMessageGetFreeDiskSpace"}).readMessage());
    cancelOnceSilent([&] { return !phone.device->scriptReplies().isEmpty(); });
    phone.device->clearRequests();
    phone.device->stallService("lockdownd");
    cancelOnceSilent([&] { return !phone.device->requests("lockdownd").isEmpty(); });
    phone.device->stallService("lockdownd", false);
    phone.device->dropConnections();  // the handshake left behind ends and frees its handles
    EXPECT_TRUE(DeviceConnections::waitForSteps(std::chrono::seconds(30)));
}

// Every path under `dir` but the device's folder and the selective hook's index beside
// it, with its size.
QMap<QString, qint64> outsideOf(const QString& dir, const QString& deviceDir)
{
    QMap<QString, qint64> seen;
    for (QDirIterator it(dir, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext();)
        if (!it.next().startsWith(deviceDir + '/') && !it.filePath().startsWith(deviceDir + ".dname.sqlite"))
            seen[it.filePath()] = it.fileInfo().size();
    return seen;
}

// The hostile device: what one run's messages ask, and what each must be answered. An
// upload is {"upload", path}. Answers, one letter per message: d done (not refused),
// r refused (status -1 with a text), m answered as missing, f the run fails as outside.
struct Hostile {
    QString name;
    QList<QVariantList> messages;
    QString plain;           // with the plain-folder hook (backup and restore)
    QString selective = {};  // with the selective hook where it differs: it copies and makes no folders
    int swapBefore = -1;     // before this message the test turns zF into a link leading out
};

// A hook with an outside process beside it, which acts between two messages of a run.
template <class Hook>
struct Outsider : Hook {
    std::function<void()> act;
    int before = -1;
    int seen = 0;
    bool onHandleMsgContinue(const DeviceFolder& folder, PlistCFType message, int& code, QString& error) override
    {
        if (seen++ == before)
            act();
        return Hook::onHandleMsgContinue(folder, message, code, error);
    }
};

// The hostile inputs of ../shared/hostile-inputs/backup2-*.xml, for the device `u`, with
// the answers their messages must get.
QList<Hostile> hostileFiles(const QString& u)
{
    const QMap<QString, QString> answers{{"backup2-copy-through-link.xml", "rdd"},
                                         {"backup2-mkdir-outside.xml", "dr"},
                                         {"backup2-move-onto-device-folder.xml", "rd"},
                                         {"backup2-toctou-overwrite.xml", "rd"},
                                         {"backup2-walk-deep-create.xml", "r"}};
    QList<Hostile> cases;
    const QDir inputs(testenv::sharedDir() + "/hostile-inputs");
    for (const QString& name : inputs.entryList({"backup2-*.xml"}, QDir::Files, QDir::Name)) {
        QFile file(inputs.filePath(name));
        file.open(QIODevice::ReadOnly);
        const QByteArray text = file.readAll().replace("0123456789abcdef0123456789abcdef01234567", u.toUtf8());
        QVariant list = simplist::toVariant(simplist::parse(text).get());
        if (list.type() == QVariant::Map)
            list = list.toMap().value("messages");
        Hostile c{name, {}, answers.value(name, "no answers known")};
        for (const QVariant& message : list.toList())
            c.messages.append(message.toList());
        cases.append(c);
    }
    EXPECT_EQ(cases.size(), answers.size());
    return cases;
}

TEST(Backup2Tool, NoDeviceMessageActsOutsideTheDeviceFolder)
{
    SimPhone phone;
    const QString u = phone.udid(), x = u + "x";  // x: a sibling folder whose name begins with the device's
    const auto at = [&](const QString& path) { return u + '/' + path; };
    const auto upload = [&](const QString& path) { return QVariantList{"upload", path}; };
    QList<Hostile> cases{
        {"paths", {
             // The two reproducers: the raw paths reach out through "sd/.." and the link, the cleaned ones stay inside.
             {"DLMessageCreateDirectory", "sd/../" + u + "/" + u + "/"},
             {"DLMessageCreateDirectory", "../made-by-device/../root/" + u + "/x"},
             {"DLMessageCopyItem", u, at("lnk_deep/../")},
             {"DLMessageRemoveItems", QVariantList{at("lnk_deep/../sd/keep")}},
             {"DLMessageCreateDirectory", "/tmp/made"},
             {"DLMessageCreateDirectory", at("lnk_deep/made")},
             {"DLContentsOfDirectory", x},
             {"DLMessageCopyItem", at("sub/f"), at("lnk_deep/f")},
             {"DLMessageRemoveItems", QVariantList{at("lnk_deep/keep"), at("../../sentinel/sd/keep"), x + "/g"}},
             {"DLMessageMoveItems", QVariantMap{{at("lnk_deep/keep"), at("kept")}}},
             {"DLMessageMoveItems", QVariantMap{{at("a3"), at("a3/dirx/in")}}},
             {"DLMessageCopyItem", at("a3"), at("a3/in")},
             {"DLMessageMoveItems", QVariantMap{{at("sub/f"), at("lnk_deep/../moved")}}}},
         "drrdrrrrrrrrd", "drrdrdrdrrrdd"},  // the selective hook copies and makes no folders
        // One message moves a link inside onto a folder that an earlier pair of it used.
        {"stale folder, write", {{"DLMessageMoveItems", QVariantMap{{at("a1/f"), at("zF/x")}, {at("a2/b/l"), at("zF")}, {at("a3/g"), at("zF/victim")}}}}, "r"},
        {"stale folder, read", {{"DLMessageMoveItems", QVariantMap{{at("a1/f"), at("zF/x")}, {at("a2/b/l"), at("zF")}, {at("zF/stolen"), at("a4/stolen")}}}}, "r"},
        {"stale folder, replace", {{"DLMessageMoveItems", QVariantMap{{at("a1/f"), at("zF/x")}, {at("a2/b/l"), at("zF")}, {at("a3/dirx"), at("zF/dir")}}}}, "r"},
        {"stale folder, three messages", {{"DLMessageMoveItems", QVariantMap{{at("a1/f"), at("zF/x")}}},
                                          {"DLMessageMoveItems", QVariantMap{{at("a2/b/l"), at("zF")}}},
                                          {"DLMessageMoveItems", QVariantMap{{at("a3/g"), at("zF/victim")}}}}, "ddr"},
        // Another process turns a folder that the first message used into a link that leads out.
        {"swapped folder", {
             {"DLContentsOfDirectory", at("zF/q")},
             {"DLMessageCreateDirectory", at("zF/made")},
             {"DLMessageRemoveItems", QVariantList{at("zF/victim")}},
             {"DLMessageCopyItem", at("a1/f"), at("zF/c")},
             {"DLContentsOfDirectory", at("zF/Snapshot")},
             {"DLMessageDownloadFiles", QVariantList{at("zF/stolen")}, QVariantMap(), 1.0},
             {"DLMessageMoveItems", QVariantMap{{at("a1/f"), at("zF/victim")}}},
             upload(at("zF/victim"))},
         "drrrrmrf", "ddrdrmrf", 1},
        // Another process has linked a file outside under a name of the folder.
        {"hard link", {upload(at("hard"))}, "d"},
    };
    // The device's folder itself, however spelled, is never changed.
    for (const QString& folder : {u, u + "/", u + "/.", u + "/sub/.."})
        cases.append({"the folder as " + folder,
                      {{"DLMessageMoveItems", QVariantMap{{at("Status.plist"), folder}}},
                       {"DLMessageMoveItems", QVariantMap{{folder, at("moved")}}},
                       {"DLMessageCopyItem", at("sub"), folder},
                       {"DLMessageCopyItem", folder, at("copy")},
                       {"DLMessageRemoveItems", QVariantList{folder}},
                       {"DLMessageCreateDirectory", folder},
                       upload(folder)},
                      "rrrrrrf"});
    cases += hostileFiles(u);

    const QByteArray outsideBytes = "OUTSIDE-CONTENT", outsideName = "outside-entry";
    for (const bool walk : {false, true})
        for (const int combination : {0, 1, 2}) {
            if (walk && combination != 2)
                continue;  // a kernel without openat2: the restore is enough
            const bool selective = combination == 1;
            const backup2tool_op op = combination == 2 ? backup2tool_restore : backup2tool_backup;
            DeviceFolder::setWalkOnly(walk);
            for (const Hostile& c : cases) {
                if (walk && c.name.startsWith("the folder as"))
                    continue;  // refused by the text of the path, before anything is resolved
                SCOPED_TRACE(QString("%1, %2, %3").arg(c.name, selective ? "selective" : "plain", walk ? "walk" : "openat2").toStdString());
                Root r;
                const QDir device(r.root.filePath(u));
                r.finished(u);
                for (const char* path : {"sub/f", "a1/f", "a3/g", "a3/dirx/y", "zF/q/z", "outside/o"})
                    writeFile(device.filePath(path), path);
                QDir().mkpath(device.filePath("a2/b"));
                QDir().mkpath(device.filePath("a/b/c"));
                ASSERT_TRUE(QFile::link("../../outside", device.filePath("a2/b/l")));
                ASSERT_TRUE(QFile::link("../../sentinel/sd", device.filePath("lnk_deep")));
                ASSERT_TRUE(QFile::link("../../..", device.filePath("a/b/c/L")));
                writeFile(r.root.filePath(x + "/g"), "g");
                for (const char* path : {"sentinel/sd/keep", "sentinel/s1", "outside/victim", "outside/dir/keep", "rootfile"})
                    writeFile(r.outside(path), path);
                ASSERT_EQ(::link(QFile::encodeName(r.outside("outside/victim")).constData(),
                                 QFile::encodeName(device.filePath("hard")).constData()), 0);
                writeFile(r.outside("outside/stolen"), outsideBytes);
                writeFile(r.outside("outside/Snapshot/" + outsideName), outsideBytes);
                const QMap<QString, qint64> before = outsideOf(r.dir.path(), device.path());

                SimScript script;
                QList<int> replyOf;  // the reply that holds each message's status
                int reads = 0;
                for (const QVariantList& message : c.messages) {
                    if (message.value(0) == "upload")
                        script.message({"DLMessageUploadFiles", QVariantMap(), 0.0, 8})
                            .raw(Frames::frame("d") + Frames::frame(message.value(1).toString().toUtf8())
                                 + Frames::codedFrame(0x0C, "UPLOADED") + Frames::codedFrame(0x00, "") + Frames::frame(""));
                    else
                        script.message(message);
                    // A file answered as missing: its name, the local error and the list's end.
                    if (message.value(0) == "DLMessageDownloadFiles") {
                        script.readRaw(4 + message.value(1).toList().value(0).toString().toUtf8().size() + 5 + 4);
                        ++reads;
                    }
                    script.readMessage();
                    replyOf.append(reads++);
                }
                QSharedPointer<Backup2ToolHook> hook;
                const auto outside = [&] {
                    QDir(device.filePath("zF")).removeRecursively();
                    QFile::link("../../outside", device.filePath("zF"));
                };
                if (selective) {
                    auto fake = QSharedPointer<Outsider<FakeBackup2ToolHook>>::create();
                    fake->includeAll = true;
                    fake->before = c.swapBefore;
                    fake->act = outside;
                    hook = fake;
                } else {
                    auto plain = QSharedPointer<Outsider<Backup2ToolHook>>::create();
                    plain->before = c.swapBefore;
                    plain->act = outside;
                    hook = plain;
                }
                backup2tool tool(u, r.root, hook);
                const QString failure = QString::fromStdString(run(phone, r.root, op, script.close(), &tool));

                const QList<QByteArray> replies = phone.device->scriptReplies();
                const QString expected = selective && !c.selective.isEmpty() ? c.selective : c.plain;
                for (int i = 0; i < expected.size(); ++i) {
                    const QByteArray reply = replies.value(replyOf.value(i));
                    const bool refused = reply.contains("Refused to") && reply.contains("<integer>-1</integer>");
                    switch (expected[i].toLatin1()) {
                    case 'd': EXPECT_FALSE(refused) << i << ": " << reply.toStdString(); break;
                    case 'r': EXPECT_TRUE(refused) << i << ": " << reply.toStdString(); break;
                    case 'm': EXPECT_TRUE(reply.contains("Multi status")) << i << ": " << reply.toStdString(); break;
                    case 'f': EXPECT_TRUE(failure.contains("outside its backup folder")) << failure.toStdString(); break;
                    }
                }
                for (const QByteArray& reply : replies)
                    EXPECT_FALSE(reply.contains(outsideBytes) || reply.contains(outsideName)) << reply.toStdString();
                EXPECT_EQ(outsideOf(r.dir.path(), device.path()), before);
                EXPECT_FALSE(QFileInfo(device.path()).isSymLink());
                for (const char* manifest : {"Manifest.plist", "Manifest.db", "Status.plist"})
                    EXPECT_TRUE(QFileInfo(device.filePath(manifest)).isFile()) << manifest;
            }
        }
    DeviceFolder::setWalkOnly(false);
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
        DeviceFolder::Upload file;
        ASSERT_EQ(folder.openToWrite("trap", file, error), 0);
        file.write("overwritten");
        EXPECT_EQ(file.finish(error), 0);
        EXPECT_EQ(folder.openToRead("tree/out/secret", file, error), DeviceFolder::Refused);
        EXPECT_EQ(folder.openToRead("in/out/secret", file, error), DeviceFolder::Refused);
        EXPECT_FALSE(file.isOpen());

        EXPECT_EQ(folder.remove("", error), DeviceFolder::Refused);
        EXPECT_EQ(folder.remove("tree", error), 0);
        EXPECT_FALSE(QFileInfo::exists(root.filePath("U/tree")));
        QFile secret(r.outside("secret"));
        ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
        EXPECT_EQ(secret.readAll(), "secret");
    }
    DeviceFolder::setWalkOnly(false);
}

// On a kernel without openat2 (here a thread whose seccomp filter answers it with ENOSYS)
// the walk takes over, and still follows no link out. It makes the folders of a path up
// to PATH_MAX long, and refuses a longer one as openat2 does.
TEST(DeviceFolder, WithoutOpenat2TheWalkTakesOver)
{
    Root r;
    writeFile(r.root.filePath("U/sub/f"), "f");
    writeFile(r.outside("secret"), "secret");
    ASSERT_TRUE(QFile::link(r.outside(""), r.root.filePath("U/out")));
    DeviceFolder folder;
    folder.openThrow(r.root, "U", false);
    QList<DeviceFolder::Entry> entries;
    int outward = 0;
    const QString longest = QString("b/").repeated(PATH_MAX / 2 - 1) + "b";
    const QString tooLong = QString("a/").repeated(31999) + "a";  // 32,000 folders, 64 KB
    ASSERT_EQ(folder.makeFolder("b/b/b"), 0);  // the walk goes on from the deepest that exists
    std::thread([&] {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_fprog program{sizeof filter / sizeof filter[0], filter};
        ASSERT_EQ(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
        ASSERT_EQ(prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program), 0);
        folder.list("sub", entries);
        QFile file;
        QString error;
        // Look-ups below a missing folder make none.
        DeviceFolder::Entry none;
        QList<DeviceFolder::Entry> nothing;
        folder.info("sub/i/c", none);
        folder.list("sub/l/c", nothing);
        folder.openToRead("sub/r/c", file, error);
        folder.remove("sub/x/c", error);
        outward = folder.openToRead("out/secret", file, error);
        folder.makeFolder(longest);
        folder.makeFolder(tooLong);
    }).join();
    DeviceFolder::setWalkOnly(false);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].name, "f");
    EXPECT_EQ(QDir(r.root.filePath("U/sub")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"f"});
    EXPECT_EQ(outward, DeviceFolder::Refused);
    DeviceFolder::Entry made;
    EXPECT_TRUE(folder.info(longest, made) && made.type == 2);
    const QString below = QString("b/").repeated(100) + "c/d";  // with openat2 again
    EXPECT_EQ(folder.makeFolder(below), 0);
    EXPECT_TRUE(folder.info(below, made) && made.type == 2);
    EXPECT_FALSE(QFileInfo::exists(r.root.filePath("U/a")));
    QString error;
    EXPECT_EQ(folder.remove("b", error), 0);
}

// What the device's moves, copies and folders rely on, as the plain folder answers it.
TEST(DeviceFolder, OperationsKeepThePlainFolderRules)
{
    Root r;
    const QDir d(r.root.filePath("U"));
    for (const char* path : {"a/f", "dir/x", "file"})
        writeFile(d.filePath(path), path);
    DeviceFolder folder;
    folder.openThrow(r.root, "U", false);
    QString error;
    DeviceFolder::Upload written;
    const struct {
        const char* name;
        std::function<int()> op;
        int result;
        QString error;
    } cases[] = {
        {"file onto a folder", [&] { return folder.copy("file", "dir", error); }, QFile::CopyError, "Destination is a folder."},
        {"folder onto a file", [&] { return folder.copy("dir", "file", error); }, QFile::CopyError, "Destination is a file."},
        {"missing copy", [&] { return folder.copy("none", "made", error); }, 0, ""},
        {"missing move", [&] { return folder.move("none", "file", error); }, 0, ""},
        {"move onto a folder", [&] { return folder.move("a", "dir", error); }, 0, ""},
        {"folder where a file is", [&] { return folder.makeFolder("file"); }, 0, ""},
        {"missing removal", [&] { return folder.remove("none/x", error); }, 0, ""},
        {"file below missing folders", [&] { return folder.openToWrite("Snapshot/ab/abcdef", written, error); }, 0, ""},
    };
    for (const auto& c : cases) {
        error.clear();
        EXPECT_EQ(c.op(), c.result) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    QFile file(d.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "file");
    EXPECT_EQ(d.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), QStringList({"Snapshot", "dir", "file"}));
    EXPECT_EQ(QDir(d.filePath("dir")).entryList(QDir::Files), QStringList({"f"}));
    EXPECT_EQ(written.finish(error), 0);
    EXPECT_TRUE(QFileInfo(d.filePath("Snapshot/ab/abcdef")).isFile());
}

// Under the usual umask 022 a device's backup, which holds its messages, is open to no other
// user: the area and a new device folder are made private, and an older run's open folder
// is closed when it is opened again.
TEST(DeviceFolder, TheBackupIsThisUsersOnly)
{
    QTemporaryDir dir;
    const QDir root(dir.filePath("area/sys"));
    const mode_t umaskBefore = ::umask(022);
    const auto mode = [](const QString& path) { return QFileInfo(path).permissions() & 0x0077; };
    DeviceFolder made;
    made.openThrow(root, "new", true);
    ASSERT_TRUE(QDir().mkpath(root.filePath("old")));
    DeviceFolder reopened;
    reopened.openThrow(root, "old", false);
    ::umask(umaskBefore);
    EXPECT_EQ(mode(dir.filePath("area")), 0);
    EXPECT_EQ(mode(root.filePath("new")), 0);
    EXPECT_EQ(mode(root.filePath("old")), 0);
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

// The selective hook's index is the program's own file beside the device's folder: what
// a device or another process leaves at its name, here or at the name inside the folder
// where it once lay, is never run, followed or written through, and the next backup takes
// its files as ever.
TEST(Backup2Tool, NothingAtTheIndexsNameIsTrusted)
{
    SimPhone phone;
    const QString u = phone.udid();
    enum Plant { Trigger, Dangling, LinkToDb, HardLinkToDb };
    const struct {
        const char* name;
        bool inFolder;    // planted at "dname.sqlite" inside the device's folder, else beside it
        Plant plant;
        bool indexFirst;  // a backup made the index before
    } cases[] = {
        {"endless trigger in the folder", true, Trigger, false},
        {"endless trigger in the folder, beside an index", true, Trigger, true},
        {"dangling link in the folder", true, Dangling, false},
        {"link in the folder to a database outside", true, LinkToDb, false},
        {"dangling link beside", false, Dangling, false},
        {"link beside to a database outside", false, LinkToDb, false},
        {"hard link beside to a database outside", false, HardLinkToDb, false},
    };
    const QByteArray upload = Frames::frame("HomeDomain-x") + Frames::frame((u + "/ab/abcdef").toUtf8())
                              + Frames::codedFrame(0x0C, "data") + Frames::codedFrame(0x00, "") + Frames::frame("");
    const SimScript script = SimScript().message({"DLMessageUploadFiles", QVariantMap(), 0.0, 4}).raw(upload)
                                 .readMessage().message(processMessage(0, ""));
    const auto contentOf = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("none");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Root r;
        r.finished(u);
        const QDir device(r.root.filePath(u));
        const QString index = r.root.filePath(u + ".dname.sqlite");
        const QString place = c.inFolder ? device.filePath("dname.sqlite") : index;
        const QString database = r.outside("other.sqlite"), missing = r.outside("made.sqlite");
        {
            Sqlite3DB other;
            other.openThrow(database, Sqlite3DB::ReadWriteCreate);
            other.executeThrow("create table dname(f VARCHAR PRIMARY KEY, p VARCHAR, d VARCHAR, size INTEGER, lastm INTEGER, incl INTEGER)");
        }
        if (c.indexFirst) {
            FakeDNameDb made;
            ASSERT_TRUE(made.open(index, nullptr));
        }
        if (c.plant == Trigger) {
            QFile sql(testenv::sharedDir() + "/hostile-inputs/dname-endless-trigger.sql");
            ASSERT_TRUE(sql.open(QIODevice::ReadOnly));
            Sqlite3DB planted;
            planted.openThrow(place, Sqlite3DB::ReadWriteCreate);
            QString error;
            ASSERT_EQ(planted.exec(QString::fromUtf8(sql.readAll()), error), 0) << error.toStdString();
        } else if (c.plant == HardLinkToDb) {
            ASSERT_EQ(::link(QFile::encodeName(database).constData(), QFile::encodeName(place).constData()), 0);
        } else {
            ASSERT_TRUE(QFile::link(c.plant == Dangling ? missing : database, place));
        }
        const QByteArray databaseBefore = contentOf(database);

        auto hook = QSharedPointer<FakeBackup2ToolHook>::create();
        hook->includeAll = true;
        {
            backup2tool tool(u, r.root, hook);
            auto ended = std::async(std::launch::async, [&] { return run(phone, r.root, backup2tool_backup, script, &tool); });
            // A trigger that runs for ever is stopped, so that the test ends to tell it.
            for (int waited = 0; ended.wait_for(std::chrono::seconds(10)) != std::future_status::ready; ++waited) {
                EXPECT_EQ(waited, -1) << "the run hangs";
                sqlite3_interrupt(hook->index.handle());
            }
            EXPECT_EQ(ended.get(), "");
        }
        hook.reset();
        EXPECT_EQ(contentOf(device.filePath("ab/abcdef")), "data");
        EXPECT_EQ(contentOf(database), databaseBefore);
        EXPECT_FALSE(QFileInfo::exists(missing));
        struct stat st;
        EXPECT_TRUE(::lstat(QFile::encodeName(index).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1
                    && (st.st_mode & 077) == 0);
        EXPECT_EQ(r.indexedName(u, "abcdef"), "HomeDomain-x");
    }
}

namespace {

// A chain of `levels` folders named "d" at `top`, with a file at its bottom, made one
// level at a time: its paths are far longer than PATH_MAX.
void makeDeep(const QString& top, int levels)
{
    QDir().mkpath(top);
    Fd dir(::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY));
    for (int i = 0; i < levels && dir.ok(); ++i) {
        ::mkdirat(dir.get(), "d", 0700);
        dir = Fd(::openat(dir.get(), "d", O_RDONLY | O_DIRECTORY));
    }
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(Fd(::openat(dir.get(), "f", O_WRONLY | O_CREAT, 0600)).ok());
}

// A desktop's limit of 1,024 open descriptors, for a while; with `spare`, every one
// below it is taken but that many.
class FdLimit {
public:
    explicit FdLimit(int spare)
    {
        ::getrlimit(RLIMIT_NOFILE, &before);
        rlimit now = before;
        now.rlim_cur = std::min<rlim_t>(before.rlim_cur, 1024);
        ::setrlimit(RLIMIT_NOFILE, &now);
        for (int fd = spare < 0 ? -1 : ::dup(0); fd >= 0; fd = ::dup(0))
            taken.emplace_back(fd);
        taken.resize(taken.size() - std::min<size_t>(taken.size(), std::max(spare, 0)));
    }
    ~FdLimit()
    {
        taken.clear();
        ::setrlimit(RLIMIT_NOFILE, &before);
    }

private:
    rlimit before;
    std::vector<Fd> taken;
};

}  // namespace

// A tree deeper than a process has descriptors is removed, by the device's message and by
// the clean-up of a backup; a removal that cannot be done is answered as failed, and the
// selective hook's index keeps what stays.
TEST(DeviceFolder, RemovalSaysWhatHappened)
{
    SimPhone phone;
    const QString u = phone.udid();
    const struct {
        const char* name;
        int spare;  // descriptors left to open under the limit; -1 all
    } cases[] = {{"4,000 levels under 1,024 descriptors", -1}, {"two descriptors left", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool possible = c.spare < 0;
        Root r;
        r.finished(u);
        const QString deep = r.root.filePath(u + "/deep");
        makeDeep(deep, 4000);
        {
            FakeDNameDb index;
            ASSERT_TRUE(index.open(r.root.filePath(u + ".dname.sqlite"), nullptr));
            index.insert("deep", "HomeDomain-deep", true, QDateTime::currentDateTime());
        }
        auto hook = QSharedPointer<Outsider<FakeBackup2ToolHook>>::create();
        std::unique_ptr<FdLimit> limit;
        hook->before = 0;
        hook->act = [&] { limit.reset(new FdLimit(c.spare)); };
        backup2tool tool(u, r.root, hook);
        EXPECT_EQ(run(phone, r.root, backup2tool_restore,
                      SimScript().message({"DLMessageRemoveItems", QVariantList{u + "/deep"}}).readMessage()
                          .message(processMessage(0, "")), &tool), "");
        limit.reset();
        const PlistCFType status = PlistCFType::createCFPropertyList(phone.device->scriptReplies().value(0));
        EXPECT_EQ(status.at(1).CFNumberInt(0) == 0, possible);
        EXPECT_EQ(QFileInfo::exists(deep), !possible) << status.at(2).CFStringQString().toStdString();
        EXPECT_EQ(r.indexedName(u, "deep").isEmpty(), possible);

        // The clean-up after a failed or cancelled backup.
        makeDeep(deep, 4000);
        QString error;
        limit.reset(new FdLimit(c.spare));
        const bool removed = g_delDirCascade(r.root.filePath(u), &error);
        limit.reset();
        EXPECT_EQ(removed, possible);
        EXPECT_EQ(error.isEmpty(), possible);
        EXPECT_EQ(QFileInfo::exists(deep), !possible);
        g_delDirCascade(r.root.filePath(u));
    }
}

// A device nests a tree deeper than a process has descriptors and copies it: the copy
// holds a few at a time, so it ends whole with most of them left to the program.
TEST(DeviceFolder, ADeepCopyHoldsAFewDescriptors)
{
    SimPhone phone;
    const QString u = phone.udid();
    Root r;
    const int levels = 3000;
    makeDeep(r.root.filePath(u + "/deep"), levels);
    auto hook = QSharedPointer<Outsider<Backup2ToolHook>>::create();
    std::unique_ptr<FdLimit> limit;
    hook->before = 0;
    hook->act = [&] { limit.reset(new FdLimit(16)); };
    backup2tool tool(u, r.root, hook);
    EXPECT_EQ(run(phone, r.root, backup2tool_restore,
                  SimScript().message({"DLMessageCopyItem", u + "/deep", u + "/copy"}).readMessage()
                      .message(processMessage(0, "")), &tool), "");
    limit.reset();
    const PlistCFType status = PlistCFType::createCFPropertyList(phone.device->scriptReplies().value(0));
    EXPECT_EQ(status.at(1).CFNumberInt(-1), 0) << status.at(2).CFStringQString().toStdString();
    Fd dir(::open(QFile::encodeName(r.root.filePath(u + "/copy")).constData(), O_RDONLY | O_DIRECTORY));
    for (int i = 0; i < levels && dir.ok(); ++i)
        dir = Fd(::openat(dir.get(), "d", O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(::faccessat(dir.get(), "f", F_OK, 0), 0);
    g_delDirCascade(r.root.filePath(u));
}

// Uploads cut off by a kill (a child process that ends without unwinding) leave their
// temporaries: a removal of a folder takes one along and says the folder is gone, and
// the next run removes one where no message reaches. Another program's hidden file
// keeps its folder, and the removal says so.
TEST(DeviceFolder, UploadsCutOffByAKillLeaveNothingBehind)
{
    Root r;
    const QDir d(r.root.filePath("U"));
    const pid_t child = ::fork();
    if (child == 0) {
        DeviceFolder folder;
        folder.openThrow(r.root, "U", true);
        DeviceFolder::Upload uploads[2];
        QString error;
        for (int i = 0; i < 2; ++i)
            if (folder.openToWrite(i == 0 ? "a/f" : "b/c/g", uploads[i], error) != 0 || uploads[i].write("cut") != 3
                || !uploads[i].flush())
                ::_exit(1);
        ::_exit(0);
    }
    int ended = -1;
    ASSERT_EQ(::waitpid(child, &ended, 0), child);
    ASSERT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0);
    const auto hidden = [&](const QString& folder) { return QDir(d.filePath(folder)).entryList(QDir::Hidden | QDir::Files).size(); };
    ASSERT_EQ(hidden("a") + hidden("b/c"), 2);
    writeFile(d.filePath("a/keep"), "keep");
    writeFile(d.filePath("e/file"), "file");
    writeFile(d.filePath("e/.keep"), "another program's");

    DeviceFolder folder;
    folder.openThrow(r.root, "U", false);
    const struct {
        const char* path;
        int result;
    } removals[] = {{"a", 0}, {"e", QFile::RemoveError}};
    for (const auto& c : removals) {
        QString error;
        EXPECT_EQ(folder.remove(c.path, error), c.result) << c.path;
        EXPECT_EQ(error.isEmpty(), c.result == 0) << c.path;
        EXPECT_EQ(d.exists(c.path), c.result != 0) << c.path;
    }
    folder.close();

    SimPhone phone;
    ASSERT_TRUE(r.root.rename("U", phone.udid()));
    EXPECT_EQ(run(phone, r.root, backup2tool_restore, SimScript().message(processMessage(0, ""))), "");
    const QDir after(r.root.filePath(phone.udid()));
    EXPECT_TRUE(after.exists("b/c"));
    EXPECT_EQ(QDir(after.filePath("b/c")).entryList(QDir::Hidden | QDir::Files), QStringList());
    EXPECT_TRUE(after.exists("e/.keep"));
}

// While the run holds the device's folder, another hand removes its lock file and another
// copy, finding none, takes a new one: the run's next writes are refused in words and
// change nothing; a lock file that is only removed is taken anew and the run goes on.
TEST(Backup2Tool, AFolderWhoseLockAnotherCopyTookIsNotWritten)
{
    detail::failFolderFlockForTest(EOPNOTSUPP);  // the lock file alone holds the folder
    Root r;
    writeFile(r.root.filePath("U/f"), "f");
    const QString lockFile = r.root.filePath("U/.parvellix-lock");
    DeviceFolder folder;
    folder.openThrow(r.root, "U", false);
    QString error;
    ASSERT_TRUE(QFile::remove(lockFile));
    DeviceFolder::Upload upload;
    EXPECT_EQ(folder.openToWrite("g", upload, error), 0) << error.toStdString();
    upload.finish(error);

    ASSERT_TRUE(QFile::remove(lockFile));
    const BackupFolderLock other(QDir(r.root.filePath("U")));
    ASSERT_TRUE(other.held());
    DeviceFolder::Upload refused;
    EXPECT_EQ(folder.openToWrite("h", refused, error), QFile::OpenError);
    EXPECT_EQ(folder.remove("f", error), QFile::RemoveError);
    EXPECT_TRUE(error.contains("lock file was removed and made anew")) << error.toStdString();
    EXPECT_TRUE(QFile::exists(r.root.filePath("U/f")));
    EXPECT_FALSE(QFile::exists(r.root.filePath("U/h")));
    detail::failFolderFlockForTest(0);
}
