// Exporting a whole message database: the generated local database of 100,000 messages
// (or PARVELLIX_BENCH_MESSAGES) in 2,000 chats is read with IOS6MessageDb (chats() + messages(data, 0)), then the
// records are exported to plain text and to HTML, each export timed against that read,
// with the growth of the resident memory while it runs. A last row writes files of the
// sizes of the HTML export's pages with one plain write each: the file system's share.
#include "bench/ExportMeasure.h"
#include "bench/GeneratedLocalDb.h"
#include "core/country/CountryLibDb.h"
#include "core/records/MsgData.h"
#include "localdb/export/MessageExporter.h"
#include "stores/IOS6MessageDb.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using namespace exportmeasure;

using namespace benchdb;

const int kRuns = 3;

struct Figure {
    double ms = 1e300;
    long growthKb = 0;
    long heapGrowthKb = 0;
};

// The bytes that the heap holds (glibc: in its own pages and in blocks mapped apart).
long heapKb()
{
    const struct mallinfo2 info = mallinfo2();
    return long((info.uordblks + info.hblkhd) / 1024);
}

// The largest heapKb() while it lives, sampled every millisecond on a thread of its
// own: freed memory that the export reuses does not hide its allocations, as it can
// hide them from the resident size.
class HeapPeak {
public:
    HeapPeak() : m_peak(heapKb()), m_thread([this] {
        while (!m_stop) {
            m_peak = std::max(m_peak.load(), heapKb());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    })
    {
    }
    long stop()
    {
        m_stop = true;
        m_thread.join();
        return std::max(m_peak.load(), heapKb());
    }

private:
    std::atomic<long> m_peak;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Runs one export; keeps the best time and the largest growth of the peak resident size.
// With `sampleHeap` the heap's peak is sampled as well, which slows the run down (every
// sample walks the allocator's lists under its lock): only for a run that is not timed.
void measure(Figure& figure, const std::function<void()>& work, bool sampleHeap)
{
    // Starts with the file system's pending work (the last run's files) written out.
    ::sync();
    const long before = statusKb("VmRSS"), heapBefore = heapKb();
    resetPeak();
    std::unique_ptr<HeapPeak> heap(sampleHeap ? new HeapPeak : nullptr);
    figure.ms = std::min(figure.ms, millis(work));
    if (heap)
        figure.heapGrowthKb = std::max(figure.heapGrowthKb, heap->stop() - heapBefore);
    figure.growthKb = std::max(figure.growthKb, statusKb("VmHWM") - before);
}

// Writes files of the sizes of those in `folder` (its subfolders left out) into a new
// folder `target` with one plain write each: what the file system alone costs.
void writeSameFiles(const QString& folder, const QString& target)
{
    QDir().mkpath(target);
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files)) {
        QFile file(QDir(target).filePath(info.fileName()));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(int(info.size()), 'x'));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);

    QTemporaryDir work;
    _CountryInfo country = CountryLibDb(QString()).infoByCode(QStringLiteral("US"), nullptr);
    // PARVELLIX_BENCH_MESSAGES: the number of messages, 100,000 unless given.
    const int count = qEnvironmentVariableIsSet("PARVELLIX_BENCH_MESSAGES")
                          ? qEnvironmentVariableIntValue("PARVELLIX_BENCH_MESSAGES")
                          : 100000;
    const QDir folder = createLocalDb(work.path(), country, count);

    double read = 1e300;
    Figure text, html, files;
    qint64 textBytes = 0;
    int written = 0;
    NoMonitor monitor;
    for (int run = 0; run <= kRuns; ++run) {  // run 0 warms the file cache and is not counted
        MsgData data;
        const double r = millis([&] {
            IOS6MessageDb db(folder, country, false);
            db.chats(data);
            db.messages(data, 0);
        });
        const QList<_MsgMessage*> messages = data.messages();
        const QString textPath = QDir(work.path()).filePath(QStringLiteral("out.txt"));
        const QString htmlPath = QDir(work.path()).filePath(QStringLiteral("out-html"));
        const QString filesPath = QDir(work.path()).filePath(QStringLiteral("plain"));
        Figure t, h, f;
        const bool sample = run == 0;
        measure(t, [&] { written = exportMessages(messages, textPath, ExportMessagesThread::Text, monitor); }, sample);
        measure(h, [&] { exportMessages(messages, htmlPath, ExportMessagesThread::Html, monitor); }, sample);
        measure(f, [&] { writeSameFiles(htmlPath, filesPath); }, sample);
        textBytes = QFileInfo(textPath).size();
        QFile::remove(textPath);
        QDir(htmlPath).removeRecursively();
        QDir(filesPath).removeRecursively();
        // Memory counts from the first run on, before freed memory is there to reuse.
        text.growthKb = std::max(text.growthKb, t.growthKb);
        html.growthKb = std::max(html.growthKb, h.growthKb);
        text.heapGrowthKb = std::max(text.heapGrowthKb, t.heapGrowthKb);
        html.heapGrowthKb = std::max(html.heapGrowthKb, h.heapGrowthKb);
        if (run > 0) {
            read = std::min(read, r);
            text.ms = std::min(text.ms, t.ms);
            html.ms = std::min(html.ms, h.ms);
            files.ms = std::min(files.ms, f.ms);
        }
    }
    std::printf("exported %d messages; text file %lld bytes\n", written, static_cast<long long>(textBytes));
    std::printf("best of %d runs               ms   (read + export) / read   RSS growth MB      heap peak growth MB\n", kRuns);
    std::printf("read (chats + messages)  %8.1f\n", read);
    for (const auto& row : {std::make_pair("export TXT", text), std::make_pair("export HTML", html),
                            std::make_pair("(the HTML files, plain)", files)})
        std::printf("%-24s %8.1f   %8.2f (goal <= 2.00)       %6.1f (goal < 50)   %6.1f\n", row.first, row.second.ms,
                    (read + row.second.ms) / read, row.second.growthKb / 1024.0, row.second.heapGrowthKb / 1024.0);
    return 0;
}
