// A 200 MB content backed up from the simulated iPhone by libimobiledevice's
// idevicebackup2, against the same files sent over a plain loopback TCP socket into
// files, in the same run. Prints both throughputs and their ratio. The lockdown sessions
// run TLS as a phone's do; with --service-ssl the mobilebackup2 stream runs TLS too.
#include "bench/BenchClock.h"
#include "platform/iphone/SimContentBuilder.h"
#include "platform/iphone/SimManifestDb.h"
#include "platform/iphone/SimulatedIphone.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using benchclock::Stopwatch;

constexpr int kFiles = 2000;
constexpr int kFileSize = 100 * 1024;  // 2,000 files of 100 KiB: 200 MiB with the manifests

bool sendAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

bool recvAll(int fd, char* p, size_t n)
{
    while (n > 0) {
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

// The baseline: every hashed file of the content over one loopback connection (name
// length, name, size, bytes in 64 KiB pieces), written into files on the other side.
double plainCopy(const QString& content, const QString& target)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

    const Stopwatch clock;
    std::thread sender([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::vector<char> buffer(65536);
        for (QDirIterator it(content, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            QFile f(it.next());
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray name = QDir(content).relativeFilePath(f.fileName()).toUtf8();
            const quint32 n = quint32(name.size());
            const quint64 size = quint64(f.size());
            sendAll(fd, reinterpret_cast<const char*>(&n), 4);
            sendAll(fd, name.constData(), name.size());
            sendAll(fd, reinterpret_cast<const char*>(&size), 8);
            qint64 k;
            while ((k = f.read(buffer.data(), qint64(buffer.size()))) > 0)
                sendAll(fd, buffer.data(), size_t(k));
        }
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    std::vector<char> buffer(65536);
    quint32 n;
    while (recvAll(fd, reinterpret_cast<char*>(&n), 4)) {
        QByteArray name(int(n), '\0');
        quint64 size = 0;
        recvAll(fd, name.data(), n);
        recvAll(fd, reinterpret_cast<char*>(&size), 8);
        const QString path = target + "/" + QString::fromUtf8(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        while (size > 0) {
            const size_t piece = std::min<quint64>(size, buffer.size());
            if (!recvAll(fd, buffer.data(), piece))
                break;
            out.write(buffer.data(), qint64(piece));
            size -= piece;
        }
    }
    sender.join();
    ::close(fd);
    ::close(listener);
    return clock.wall();
}

// The whole idevicebackup2 run, and the part of it from the Backup request to the last
// content file (what the device's log says).
double backup(const SimulatedIphone& sim, SimDevice& device, const QString& target, double& transfer)
{
    device.clearRequests();
    QDir().mkpath(target);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("USBMUXD_SOCKET_ADDRESS", sim.address());
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    const Stopwatch clock;
    p.start("idevicebackup2", {"backup", "--full", target});
    p.waitForFinished(-1);
    const double t = clock.wall();
    if (!p.readAll().contains("Backup Successful"))
        std::printf("idevicebackup2 did not succeed\n");
    qint64 from = 0, to = 0;
    for (const SimRequest& r : device.requests("mobilebackup2")) {
        if (r.name == "Backup")
            from = r.at;
        if (r.name == "FilesSent")
            to = r.at;
    }
    transfer = double(to - from) / 1000.0;
    return t;
}

qint64 folderBytes(const QString& folder)
{
    qint64 total = 0;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        it.next();
        if (simmanifest::isFileId(it.fileName()) || it.fileName() == "Manifest.db")
            total += it.fileInfo().size();
    }
    return total;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // In memory when the machine has /dev/shm, so that the disk's write-back does not
    // swamp the difference between the two ways of moving the bytes.
    QTemporaryDir dir(QDir("/dev/shm").exists() ? "/dev/shm/simbench-XXXXXX" : QDir::tempPath() + "/simbench-XXXXXX");
    SimContentSpec spec;
    for (int i = 0; i < kFiles; ++i) {
        QByteArray bytes(kFileSize, '\0');
        for (int j = 0; j < kFileSize; j += 4)
            *reinterpret_cast<quint32*>(bytes.data() + j) = quint32(i) * 2654435761u + quint32(j) * 40503u;
        spec.files.append({"HomeDomain", QString("Library/Bench/file%1.bin").arg(i), bytes});
    }
    const QString content = dir.filePath("content");
    SimContentBuilder::write(content, spec);
    const double mb = double(folderBytes(content)) / 1e6;
    SimulatedIphone sim;
    auto device = sim.attach(content);
    const bool serviceSsl = app.arguments().contains("--service-ssl");
    device->setServiceSsl("com.apple.mobilebackup2", serviceSsl);
    std::printf("content: %d files, %.1f MB; mobilebackup2 stream %s\n", kFiles, mb, serviceSsl ? "over TLS" : "plain");
    // Pairing (the host makes its keys once) is not part of a backup's time.
    QProcess pair;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("USBMUXD_SOCKET_ADDRESS", sim.address());
    pair.setProcessEnvironment(env);
    pair.start("idevicepair", {"pair"});
    pair.waitForFinished(-1);
    double bestSim = 1e9, bestTransfer = 1e9, bestPlain = 1e9;
    std::printf("| run | idevicebackup2 run | its file transfer | plain loopback TCP | ratio run | ratio transfer |\n"
                "|---|---|---|---|---|---|\n");
    for (int run = 1; run <= 5; ++run) {
        const QString a = dir.filePath(QString("backup%1").arg(run)), b = dir.filePath(QString("plain%1").arg(run));
        double transfer = 0;
        const double sim_s = backup(sim, *device, a, transfer);
        const double plain_s = plainCopy(content, b);
        std::printf("| %d | %.0f MB/s (%.2f s) | %.0f MB/s (%.2f s) | %.0f MB/s (%.2f s) | %.2f | %.2f |\n", run,
                    mb / sim_s, sim_s, mb / transfer, transfer, mb / plain_s, plain_s, plain_s / sim_s,
                    plain_s / transfer);
        bestSim = std::min(bestSim, sim_s);
        bestTransfer = std::min(bestTransfer, transfer);
        bestPlain = std::min(bestPlain, plain_s);
        QDir(a).removeRecursively();
        QDir(b).removeRecursively();
    }
    std::printf("| best | %.0f MB/s | %.0f MB/s | %.0f MB/s | %.2f | %.2f |\n", mb / bestSim, mb / bestTransfer,
                mb / bestPlain, bestPlain / bestSim, bestPlain / bestTransfer);
    return 0;
}
