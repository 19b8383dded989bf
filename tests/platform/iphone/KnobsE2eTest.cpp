#include "platform/iphone/SimContentBuilder.h"
#include "platform/iphone/SimTls.h"
#include "platform/iphone/SimulatedIphone.h"
#include "tests/platform/iphone/SimTools.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <future>

#include <sys/socket.h>
#include <unistd.h>

namespace {

class KnobsE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SimContentBuilder::write(dir.filePath("content"), SimContentBuilder::typical());
        device = sim.attach(dir.filePath("content"));
        QDir().mkpath(dir.filePath("backups"));
    }
    ToolRun backup()
    {
        return runTool(sim.address(), "idevicebackup2", {"backup", "--full", dir.filePath("backups")});
    }
    QTemporaryDir dir;
    SimulatedIphone sim;
    std::shared_ptr<SimDevice> device;
};

TEST_F(KnobsE2eTest, EveryRunEndingReachesTheHost)
{
    struct Case {
        SimEnding ending;
        const char* said;
    } cases[] = {
        {{SimEnding::ProcessMessage, 100, "Find My iPhone must be disabled"}, "ErrorCode 100: Find My iPhone must be disabled"},
        {{SimEnding::PurgeDiskSpace, 0, {}}, "ErrorCode 105: Insufficient free disk space"},
        {{SimEnding::UnknownMessage, 0, "DLMessageFooBar"}, "ErrorCode 1: Unexpected message"},
        {{SimEnding::Disconnect, 0, {}}, "Backup Failed"},
        {{SimEnding::DropConnection, 0, {}}, "Could not receive from mobilebackup2"},
        {{SimEnding::RefuseVersion, 0, {}}, "Could not perform backup protocol version exchange"},
    };
    for (const Case& c : cases) {
        device->setEnding(c.ending);
        const ToolRun run = backup();
        EXPECT_TRUE(run.output.contains(c.said)) << c.said << "\n" << run.output.toStdString();
        EXPECT_FALSE(run.output.contains("Backup Successful")) << c.said;
    }
    device->setEnding(SimEnding());
    device->refuseService("com.apple.mobilebackup2");
    EXPECT_FALSE(backup().output.contains("Backup Successful"));
    device->refuseService("com.apple.mobilebackup2", false);
    EXPECT_TRUE(backup().output.contains("Backup Successful"));

    // Services that ask for SSL run TLS from their first byte, with the session's pairing.
    const QStringList services = {"com.apple.afc", "com.apple.mobile.notification_proxy", "com.apple.mobilebackup2"};
    for (const QString& s : services)
        device->setServiceSsl(s);
    // The last run's notification_proxy says Shutdown as idevicebackup2 exits, which the
    // device may log only after the tool has ended: the log is cleared once it has.
    QElapsedTimer waited;
    waited.start();
    while (device->requests("notification_proxy").value(0).name.isEmpty()
           || device->requests("notification_proxy").last().name != "Shutdown") {
        ASSERT_LT(waited.elapsed(), 30000) << "the last run's notification_proxy never ended";
        QThread::msleep(5);
    }
    device->clearRequests();
    EXPECT_TRUE(backup().output.contains("Backup Successful"));
    for (const QString& s : services)
        EXPECT_EQ(device->requests(s.section('.', -1)).value(0).name, "TLS") << s.toStdString();
}

TEST_F(KnobsE2eTest, ScriptedDeviceSendsRawFramesAndKeepsTheHostsAnswers)
{
    // An upload whose only file begins with a remote-error frame, then the end.
    device->setScript(SimScript()
                          .message({"DLMessageGetFreeDiskSpace"})
                          .readMessage()
                          .message({"DLMessageUploadFiles", QVariantMap(), 0.0, 10})
                          .raw(SimScript::frame("/var/mobile/x") + SimScript::frame(device->udid().toUtf8() + "/xx")
                               + SimScript::codedFrame(0x0B, "broken on the device") + SimScript::frame({}))
                          .readMessage()
                          .message({"DLMessageProcessMessage", QVariantMap{{"ErrorCode", 0}}}));
    const ToolRun run = backup();
    EXPECT_TRUE(run.output.contains("Received an error message from device: broken on the device"))
        << run.output.toStdString();
    const QList<QByteArray> replies = device->scriptReplies();
    ASSERT_EQ(replies.size(), 2);
    EXPECT_TRUE(replies[0].contains("<string>DLMessageStatusResponse</string>"));
    EXPECT_TRUE(replies[1].contains("<string>DLMessageStatusResponse</string>"));

    // An unfinished Status.plist, then a phone's failure.
    device->setScript(SimScript().statusUpload(device->udid(), "uploading").failure(205, "Error reading backup properties"));
    const ToolRun failed = backup();
    EXPECT_TRUE(failed.output.contains("ErrorCode 205: Error reading backup properties (MBErrorDomain/205)"))
        << failed.output.toStdString();
    EXPECT_EQ(device->scriptReplies().size(), 1);
    EXPECT_TRUE(fileBytes(dir.filePath("backups/" + device->udid() + "/Status.plist")).contains("uploading"));
}

}  // namespace

// A host that sends its TLS handshake a byte now and then cannot hold the device: the
// handshake is bounded as a whole, not each read.
TEST_F(KnobsE2eTest, ATlsHandshakeIsBoundAsAWhole)
{
    const QString udid = SimContentBuilder::typical().udid;
    ASSERT_EQ(runTool(sim.address(), "idevicepair", {"-u", udid, "pair"}).code, 0);
    QString hostId;
    for (const SimRequest& request : device->requests("lockdownd"))
        if (request.name == "Pair")
            hostId = request.detail;
    const SimPairing pairing = device->pairing(hostId);
    ASSERT_FALSE(pairing.deviceCertificate.isEmpty());

    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    auto accepted = std::async(std::launch::async, [&] {
        QString error;
        return SimTls::accept(ends[0], pairing, 500, error) != nullptr;
    });
    // A ClientHello record of 512 bytes, one byte every 20 ms: about 10 s in all.
    QByteArray hello("\x16\x03\x01\x02\x00", 5);
    hello.append(QByteArray(512, '\x01'));
    QElapsedTimer sending;
    sending.start();
    for (int i = 0; i < hello.size() && sending.elapsed() < 4000
                    && accepted.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready;
         ++i)
        (void)::send(ends[1], hello.constData() + i, 1, MSG_NOSIGNAL);
    EXPECT_EQ(accepted.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    ::shutdown(ends[1], SHUT_RDWR);
    EXPECT_FALSE(accepted.get());
    ::close(ends[0]);
    ::close(ends[1]);
}
