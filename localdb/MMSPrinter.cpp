#include "localdb/MMSPrinter.h"

#include "core/html/MessageHtml.h"
#include "core/records/MsgMessage.h"
#include "core/records/MsgSort.h"
#include "core/widgets/ProgressForm.h"
#include "localdb/export/FormMonitor.h"
#include "localdb/export/HtmlPageFlow.h"

#include <QPageLayout>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QThread>

#include <memory>

MMSPrinter::MMSPrinter(QObject* parent) : QObject(parent) {}

QList<QPicture> MMSPrinter::printPages(QList<_MsgMessage*> messages, ExportMonitor& monitor)
{
    msgSort(messages, compareMsgMessageAsc);
    QList<QPicture> pages;
    pages.append(QPicture());
    QPainter painter(&pages.last());
    const QSizeF page = HtmlPageFlow::pageLayout().paintRectPixels(pages.last().logicalDpiX()).size();
    HtmlPageFlow flow(painter, [&] {
        painter.end();
        pages.append(QPicture());
        painter.begin(&pages.last());
    });
    flow.begin(&pages.last(), page);
    MessageHtml::Options options;
    options.photos = false;
    monitor.begin(messages.size());
    for (int i = 0; i < messages.size(); ++i) {
        if (monitor.cancelled())
            throw kExportCancelled;
        if (messages.at(i))
            flow.add(MessageHtml::bubble(*messages.at(i), options));
        monitor.advance(i + 1, messages.size());
    }
    flow.flush();
    painter.end();
    return pages;
}

void MMSPrinter::paintPages(const QList<QPicture>& pages, QPrinter* printer)
{
    QPainter painter(printer);
    for (int i = 0; i < pages.size(); ++i) {
        if (i > 0)
            printer->newPage();
        painter.save();
        const qreal scale = qreal(printer->logicalDpiX()) / pages.at(i).logicalDpiX();
        painter.scale(scale, scale);
        painter.drawPicture(0, 0, pages.at(i));
        painter.restore();
    }
}

void MMSPrinter::printMMS(const QList<_MsgMessage*>& messages)
{
    QWidget* window = qobject_cast<QWidget*>(parent());
    QList<QPicture> pages;
    {
        ProgressForm form(tr("Print Messages"), window);
        form.setStep(true);  // pages ready too late for a confirmed cancel show no preview
        FormMonitor monitor(form, tr("Preparing the pages..."));
        std::unique_ptr<QThread> worker(QThread::create([&] {
            try {
                pages = printPages(messages, monitor);
                form.invokeSucceed(QString());
            } catch (const std::exception& e) {
                form.invokeErrorOccurred(QString::fromUtf8(e.what()));
            } catch (int) {
                pages.clear();
            }
        }));
        worker->start(QThread::InheritPriority);
        const bool ready = form.exec() == QDialog::Accepted && !form.rejected;
        form.waitForThread(*worker, true);
        if (!ready)
            return;
    }
    // At the resolution of the recorded pages, so that their fonts replay at their size.
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setPageLayout(HtmlPageFlow::pageLayout());
    QPrintPreviewDialog preview(&printer, window);
    preview.setWindowTitle(tr("Print Messages"));
    connect(&preview, &QPrintPreviewDialog::paintRequested, this,
            [&pages](QPrinter* target) { paintPages(pages, target); });
    preview.exec();
}
