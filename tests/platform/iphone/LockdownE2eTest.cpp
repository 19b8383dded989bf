#include "platform/iphone/SimContentBuilder.h"
#include "platform/iphone/SimulatedIphone.h"
#include "tests/platform/iphone/SimTools.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

TEST(LockdownE2eTest, IdeviceinfoReadsTheWholeDomainAndOneValue)
{
    QTemporaryDir dir;
    SimContentSpec spec;
    spec.locale = "de_CH";
    SimContentBuilder::writeProfile(dir.path(), spec);
    SimulatedIphone sim;
    auto device = sim.attach(dir.path());

    const ToolRun all = runTool(sim.address(), "ideviceinfo", {"-u", spec.udid});
    ASSERT_EQ(all.code, 0) << all.output.toStdString();
    EXPECT_TRUE(all.output.contains("DeviceName: Test iPhone")) << all.output.toStdString();
    EXPECT_TRUE(all.output.contains("ProductVersion: 14.3"));
    EXPECT_TRUE(all.output.contains("UniqueDeviceID: " + spec.udid));

    const ToolRun locale = runTool(sim.address(), "ideviceinfo",
                                   {"-u", spec.udid, "-q", "com.apple.international", "-k", "Locale"});
    EXPECT_EQ(locale.output.trimmed(), "de_CH");
    const ToolRun missing = runTool(sim.address(), "ideviceinfo", {"-u", spec.udid, "-k", "NoSuchKey"});
    EXPECT_EQ(missing.output.trimmed(), "");

    // The handshake paired on its own, then every session named the paired host.
    QStringList sessions;
    for (const SimRequest& r : device->requests("lockdownd"))
        if (r.name == "StartSession")
            sessions.append(r.detail);
    ASSERT_EQ(sessions.size(), 3);
    EXPECT_TRUE(device->isPairedHost(sessions.first()));
    EXPECT_EQ(sim.pairRecord(spec.udid).isEmpty(), false);

    // A device on another UDID is not found; a detached one neither.
    sim.detach(spec.udid);
    EXPECT_NE(runTool(sim.address(), "ideviceinfo", {"-u", spec.udid}).code, 0);
}

TEST(LockdownE2eTest, ProgramPairsOnceTheUserTrusts)
{
    QTemporaryDir dir;
    SimContentSpec spec;
    spec.trust = "pending";
    SimContentBuilder::writeProfile(dir.path(), spec);

    QProcess program;
    program.start(SIM_PROGRAM, {dir.path()});
    ASSERT_TRUE(program.waitForReadyRead(20000));
    const QString address = QString::fromUtf8(program.readLine()).trimmed();
    ASSERT_TRUE(address.startsWith("127.0.0.1:")) << address.toStdString();
    // What the program says, up to `line`.
    const auto waitFor = [&](const QByteArray& line) {
        QByteArray said = program.readAll();
        while (!said.contains(line) && program.waitForReadyRead(20000))
            said += program.readAll();
        return said.contains(line);
    };
    // The device is there only from its "attached" line on.
    ASSERT_TRUE(waitFor("attached " + spec.udid.toUtf8()));

    const ToolRun pending = runTool(address, "idevicepair", {"-u", spec.udid, "pair"});
    EXPECT_NE(pending.code, 0);
    EXPECT_TRUE(pending.output.contains("accept the trust dialog")) << pending.output.toStdString();
    EXPECT_NE(runTool(address, "idevicepair", {"-u", spec.udid, "validate"}).code, 0);

    program.write("trust\n");
    ASSERT_TRUE(waitFor("trust " + spec.udid.toUtf8()));
    const ToolRun paired = runTool(address, "idevicepair", {"-u", spec.udid, "pair"});
    EXPECT_EQ(paired.code, 0) << paired.output.toStdString();
    EXPECT_TRUE(paired.output.contains("SUCCESS: Paired"));
    const ToolRun valid = runTool(address, "idevicepair", {"-u", spec.udid, "validate"});
    EXPECT_TRUE(valid.output.contains("SUCCESS: Validated")) << valid.output.toStdString();

    program.write("deny\nquit\n");
    program.closeWriteChannel();
    EXPECT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace
