#pragma once

// What the export and print benchmarks share: a monitor that never cancels and the
// resident memory of the process. Header-only, included by one benchmark program each.
#include "localdb/export/MessageExporter.h"

#include <QFile>

namespace exportmeasure {

struct NoMonitor : ExportMonitor {
    void begin(int) override {}
    bool cancelled() override { return false; }
    void progress(int, int, int) override {}
};

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
inline long statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field)) + 1).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
inline void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

}  // namespace exportmeasure
