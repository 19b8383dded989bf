#pragma once

#include "localdb/export/ExportMessagesThread.h"

#include <QList>
#include <QString>

class LeftOutFiles;
struct _MsgMessage;

// What an export reports to and polls. ExportMessagesThread implements it over its
// progress form; tests implement it to cancel at a chosen message.
class ExportMonitor {
public:
    virtual ~ExportMonitor() = default;
    // Once, before the first message, with the number of messages to write.
    virtual void begin(int total) = 0;
    // Polled before each message; true stops the export there.
    virtual bool cancelled() = 0;
    // After a message, whenever the whole percentage has changed.
    virtual void progress(int percent, int done, int total) = 0;

    // Counts message `done` of `total` (from 1), calling progress() when the whole
    // percentage changes.
    void advance(int done, int total)
    {
        const int now = int(qint64(done) * 100 / total);
        if (now != m_percent) {
            m_percent = now;
            progress(now, done, total);
        }
    }

private:
    int m_percent = 0;
};

// Thrown (as the program's workers unwind a cancel) when the monitor reported a cancel.
constexpr int kExportCancelled = 1;

// Writes `messages` in `format` to `path`: a file for text and CSV, a new folder of one
// file per conversation for PDF, HTML and printable HTML. Returns the number of messages
// written (a message given twice counts once) and, in `outputPath` when given, the file
// or folder written (a folder gets "(n)" when `path` is taken), and adds to `leftOut` the
// attachment files it could not copy and went on without, and in the formats that show
// pictures (HTML, printable HTML, PDF) each picture whose file is missing; a file that
// `leftOut` counts already is named by the message whose attachment it is. Throws
// std::runtime_error with the user's text on failure, or kExportCancelled on a cancel;
// in both cases nothing is left under a final name and a folder it made is removed.
int exportMessages(const QList<_MsgMessage*>& messages, const QString& path,
                   ExportMessagesThread::FormatType format, ExportMonitor& monitor, QString* outputPath = nullptr,
                   LeftOutFiles* leftOut = nullptr);
