// A device backup of 200 MB in 20,000 files (a quarter of them data of a user app) from
// the simulated iPhone: backup2tool with the selective hook, against libimobiledevice's
// own idevicebackup2 backing up the same device in the same run. The lockdown sessions
// run TLS as a phone's do; with --service-ssl the mobilebackup2 stream runs TLS too.
#include "device/backup2/FakeBackup2ToolHook.h"
#include "device/backup2/backup2tool.h"
#include "device/link/iDevice.h"
#include "platform/iphone/SimContentBuilder.h"
#include "platform/iphone/SimulatedIphone.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <cstdio>
#include <stdexcept>

namespace {

const int kFiles = 20000;
const qint64 kBytes = 200LL * 1000 * 1000;
const int kRuns = 4;

SimContentSpec content()
{
    SimContentSpec spec = SimContentBuilder::typical();
    spec.files.clear();
    const int size = static_cast<int>(kBytes / kFiles);
    for (int i = 0; i < kFiles; ++i) {
        QByteArray bytes(size, '\0');
        for (int j = 0; j < size; j += 64)
            bytes[j] = static_cast<char>(i + j);
        const bool app = i % 4 == 0;
        spec.files.append({app ? "AppDomain-com.example.chat" : "HomeDomain",
                           QString("Library/Bench/%1/file%2.bin").arg(i % 100).arg(i), bytes});
    }
    return spec;
}

double seconds(const std::function<void()>& job)
{
    const auto start = std::chrono::steady_clock::now();
    job();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir contentDir;
    SimContentBuilder::write(contentDir.path(), content());
    SimulatedIphone sim;
    sim.exportAddress();
    const auto device = sim.attach(contentDir.path());
    const QString udid = device->udid();
    const bool serviceSsl = app.arguments().contains("--service-ssl");
    device->setServiceSsl("com.apple.mobilebackup2", serviceSsl);
    std::printf("mobilebackup2 stream %s\n", serviceSsl ? "over TLS" : "plain");
    // Pair before timing: idevicebackup2 would otherwise find the pair record that the
    // first run of ours made, and that run pay for making the keys.
    if (!iDevice(udid).open())
        throw std::runtime_error("the simulated iPhone cannot be opened");

    // Both backups go to a memory file system when there is one: on a busy disk the
    // creation of 20,000 files varies far more than the two programs differ.
    const QString base = QFileInfo("/dev/shm").isWritable() ? "/dev/shm/parvellix-bench-XXXXXX" : QString();
    std::printf("| run | backup2tool, selective | idevicebackup2 | ratio |\n|---|---|---|---|\n");
    for (int run = 1; run <= kRuns; ++run) {
        QTemporaryDir ours(base), theirs(base);
        const auto backUpOurs = [&] {
            auto hook = QSharedPointer<FakeBackup2ToolHook>::create();
            hook->includeAll = true;
            backup2tool(udid, QDir(ours.path()), hook).runThrow(_backup2tool_req(backup2tool_backup));
        };
        const auto backUpTheirs = [&] {
            QProcess tool;
            tool.start("idevicebackup2", {"-u", udid, "backup", theirs.path()});
            if (!tool.waitForFinished(-1) || tool.exitCode() != 0)
                throw std::runtime_error("idevicebackup2 failed: " + tool.readAll().toStdString());
        };
        // The order alternates, so that neither always runs on a warmer machine.
        double mine, reference;
        if (run % 2) {
            mine = seconds(backUpOurs);
            reference = seconds(backUpTheirs);
        } else {
            reference = seconds(backUpTheirs);
            mine = seconds(backUpOurs);
        }
        const double mb = kBytes / 1e6;
        std::printf("| %d | %.1f MB/s (%.2f s) | %.1f MB/s (%.2f s) | %.2f |\n", run, mb / mine, mine, mb / reference,
                    reference, reference / mine);
    }
    return 0;
}
