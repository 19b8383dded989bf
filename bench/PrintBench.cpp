// Printing a large source: the generated local database of 50,000 messages is read, then
// its messages are drawn into the print pages (MMSPrinter::printPages, what the print
// worker runs before the preview opens) and, as the baseline, exported to HTML (one page
// per conversation), each timed with the growth of the resident memory while it runs.
#include "bench/ExportMeasure.h"
#include "bench/GeneratedLocalDb.h"
#include "core/country/CountryLibDb.h"
#include "core/records/MsgData.h"
#include "localdb/MMSPrinter.h"
#include "localdb/export/MessageExporter.h"
#include "stores/IOS6MessageDb.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

using namespace exportmeasure;

using benchdb::millis;

const int kMessages =
    qEnvironmentVariableIsSet("PRINTBENCH_MESSAGES") ? qEnvironmentVariableIntValue("PRINTBENCH_MESSAGES") : 50000;
const int kRuns = 2;

struct Figure {
    double ms = 1e300;
    long growthKb = 0;
};

// Runs `work` once; keeps the best time and the largest growth of the peak resident size.
void measure(Figure& figure, const std::function<void()>& work)
{
    const long before = statusKb("VmRSS");
    resetPeak();
    figure.ms = std::min(figure.ms, millis(work));
    figure.growthKb = std::max(figure.growthKb, statusKb("VmHWM") - before);
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QTemporaryDir work;
    _CountryInfo country = CountryLibDb(QString()).infoByCode(QStringLiteral("US"), nullptr);
    const QDir folder = benchdb::createLocalDb(work.path(), country, kMessages);
    MsgData data;
    IOS6MessageDb db(folder, country, false);
    db.chats(data);
    db.messages(data, 0);
    const QList<_MsgMessage*> messages = data.messages();

    NoMonitor monitor;
    Figure print, html;
    int pages = 0;
    for (int run = 0; run < kRuns; ++run) {
        measure(print, [&] { pages = MMSPrinter::printPages(messages, monitor).size(); });
        const QString htmlPath = QDir(work.path()).filePath(QStringLiteral("out-html"));
        measure(html, [&] { exportMessages(messages, htmlPath, ExportMessagesThread::Html, monitor); });
        QDir(htmlPath).removeRecursively();
    }
    std::printf("%d messages; %d print pages\n", int(messages.size()), pages);
    std::printf("best of %d runs              ms    / HTML export   RSS growth MB\n", kRuns);
    std::printf("HTML export (baseline) %9.1f\n", html.ms);
    std::printf("print pages            %9.1f    %6.2f (goal <= 2.00)   %7.1f (HTML export: %.1f)\n", print.ms,
                print.ms / html.ms, print.growthKb / 1024.0, html.growthKb / 1024.0);
    return 0;
}
