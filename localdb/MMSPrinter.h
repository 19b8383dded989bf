#pragma once

#include <QList>
#include <QObject>
#include <QPicture>

class ExportMonitor;
class QPrinter;
struct _MsgMessage;

// Prints messages through a modal print preview ("Print Messages") on an A4 portrait
// printer. The pages are drawn first, by a worker under a progress form with its cancel,
// so the window keeps answering however many messages there are; the preview opens once
// they are ready and only replays them. GUI thread only, but for printPages.
class MMSPrinter : public QObject {
    Q_OBJECT
public:
    explicit MMSPrinter(QObject* parent);

    // Draws the pages, then runs the preview; returns when it closes, or at once after a
    // cancel or an error (shown by the progress form).
    void printMMS(const QList<_MsgMessage*>& messages);

    // The pages of `messages`, oldest first, as the PDF export draws them (print style,
    // no contact photos), recorded for A4 with 15 mm margins. Any thread. Polls
    // `monitor` before each message; throws kExportCancelled on a cancel.
    static QList<QPicture> printPages(QList<_MsgMessage*> messages, ExportMonitor& monitor);
    // Replays `pages` on `printer`, one a page, scaled to its resolution.
    static void paintPages(const QList<QPicture>& pages, QPrinter* printer);
};
