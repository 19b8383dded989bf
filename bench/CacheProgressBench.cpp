// The cache of a backup's message files (ITunesCacheSMSThread) under a shown ProgressForm
// (offscreen), as the program runs it: the worker reports, the GUI thread shows. Two
// backups: 10,000 attachment files of 4 KB with a large file after the first 6,000, and
// five files of which the third is the large one, each cached into a new cache and then
// again into the same one. For each run it measures the GUI thread's processor time (what
// showing the reports costs it) per 10,000 files, the longest time the bar stands still
// and at which value, and how long it stands at its last value before the form closes.
// PARVELLIX_BENCH_FILES sets the number of attachment files (a multiple of 100),
// PARVELLIX_BENCH_LARGE_MB the large file's size and PARVELLIX_BENCH_RUNS the runs.
#include "bench/BenchClock.h"
#include "core/widgets/ProgressForm.h"
#include "core/widgets/Tips.h"
#include "itunes/BackupManifest.h"
#include "itunes/workers/ITunesCacheSMSThread.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace {

int envOr(const char* name, int fallback)
{
    return qEnvironmentVariableIntValue(name) > 0 ? qEnvironmentVariableIntValue(name) : fallback;
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

BackupManifest::_FileNode* addNode(BackupManifest::_FileNode* parent, const QString& name, bool folder)
{
    auto* node = new BackupManifest::_FileNode;
    node->name = name;
    node->parent = parent;
    node->item.mode = folder ? 0x41ED : 0x81A4;
    node->item.lastModified = 600000000;
    node->item.domain.setVal(name == "sms.db" ? "HomeDomain" : "MediaDomain");
    QString path = name;
    for (const BackupManifest::_FileNode* up = parent; up && up->parent; up = up->parent)
        path = up->name + '/' + path;
    node->item.path.setVal(path.toUtf8());
    if (parent)
        parent->children.append(node);
    return node;
}

// A file of `size` bytes stored in the backup's plain layout.
void addFile(BackupManifest& backup, BackupManifest::_FileNode* parent, const QString& name, qint64 size)
{
    BackupManifest::_FileNode* node = addNode(parent, name, false);
    node->item.size = size;
    QFile stored(backup.dir.absoluteFilePath(node->item.backupFileName()));
    const QByteArray block(1 << 20, 'c');
    if (!stored.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the stored files");
    for (qint64 left = size; left > 0; left -= block.size())
        stored.write(block.constData(), std::min<qint64>(left, block.size()));
}

struct Result {
    double wallMs = 0;
    double guiCpuMs = 0;
    double stillMs = 0;  // the longest time the bar stood still
    int stillAt = 0;     // and its value then
    double lastMs = 0;   // the bar at its last value until the form closed
    int last = 0;
};

Result runCache(BackupManifest& backup, const QString& cacheFolder)
{
    ProgressForm form(QString(), nullptr);
    ITunesCacheSMSThread thread(backup, QDir(cacheFolder), form);
    QElapsedTimer clock;
    Result result;
    double changed = 0;
    int value = 0;
    const auto still = [&](double now) {
        if (now - changed > result.stillMs) {
            result.stillMs = now - changed;
            result.stillAt = value;
        }
    };
    QObject::connect(form.findChild<QProgressBar*>("progressBar"), &QProgressBar::valueChanged, [&](int v) {
        const double now = clock.nsecsElapsed() / 1e6;
        still(now);
        changed = now;
        value = v;
    });
    clock.start();
    const double cpu = threadCpuMs();
    thread.start();
    if (form.exec() != 1)
        throw std::runtime_error("the cache run failed");
    result.guiCpuMs = threadCpuMs() - cpu;
    result.wallMs = clock.nsecsElapsed() / 1e6;
    still(result.wallMs);
    result.lastMs = result.wallMs - changed;
    result.last = value;
    form.waitForThread(thread, true);
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    g_setMessageBoxHook([](QMessageBox&) { return int(QMessageBox::Ok); });
    const qint64 large = envOr("PARVELLIX_BENCH_LARGE_MB", 512) * qint64(1 << 20);
    const int folders = envOr("PARVELLIX_BENCH_FILES", 10000) / 100;
    const int runs = envOr("PARVELLIX_BENCH_RUNS", 3);

    QTemporaryDir work;
    for (const bool many : {true, false}) {
        const QString folder = work.filePath(many ? "many" : "few");
        QDir().mkpath(folder);
        BackupManifest backup(folder);
        backup.root = addNode(nullptr, QString(), true);
        BackupManifest::_FileNode* sms = addNode(addNode(backup.root, "Library", true), "SMS", true);
        addFile(backup, sms, "sms.db", 1 << 20);
        int files = 1;
        if (many) {
            BackupManifest::_FileNode* attachments = addNode(sms, "Attachments", true);
            for (int f = 0; f < folders; ++f) {
                BackupManifest::_FileNode* sub = addNode(attachments, QString::asprintf("%02x", f), true);
                for (int n = 0; n < 100; ++n, ++files)
                    addFile(backup, sub, QStringLiteral("IMG_%1.JPG").arg(f * 100 + n), 4096);
                if (f == folders * 6 / 10 - 1)
                    addFile(backup, sub, "large.MOV", large), ++files;
            }
        } else {
            for (const char* name : {"a.JPG", "large.MOV", "b.JPG", "c.JPG"}) {
                addFile(backup, sms, name, name == QLatin1String("large.MOV") ? large : 4096);
                ++files;
            }
        }
        std::printf("%s: %d files, the large one %lld MB\n", many ? "many files" : "five files", files,
                    static_cast<long long>(large >> 20));
        std::printf("| run | wall | GUI thread CPU | per 10,000 files | longest still (at) | last value until closed |\n");
        std::printf("|---|---|---|---|---|---|\n");
        // Each run fills a new cache, then opens the backup again: every file is found
        // unchanged (read for its digest only).
        for (int run = 1; run <= runs; ++run) {
            const QString cache = work.filePath(QStringLiteral("cache-%1-%2").arg(many).arg(run));
            for (const char* kind : {"new", "again"}) {
                const Result r = runCache(backup, cache);
                const QString per = many ? QString::asprintf("%.1f ms", r.guiCpuMs * 10000 / files) : QString("-");
                std::printf("| %d %s | %.0f ms | %.1f ms | %s | %.0f ms (%d %%) | %.0f ms (%d %%) |\n", run, kind,
                            r.wallMs, r.guiCpuMs, qPrintable(per), r.stillMs, r.stillAt, r.lastMs, r.last);
            }
            QDir(cache).removeRecursively();
        }
    }
    return 0;
}
