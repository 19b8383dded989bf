#include "localdb/MMSPrinter.h"

#include "core/html/MessageHtml.h"
#include "core/records/MsgMessage.h"
#include "core/records/MsgSort.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTextDocument>

MMSPrinter::MMSPrinter(QObject* parent) : QObject(parent) {}

QString MMSPrinter::printDocument(QList<_MsgMessage*> messages)
{
    msgSort(messages, compareMsgMessageAsc);
    return MessageHtml::page(messages, tr("Messages"));
}

void MMSPrinter::printMMS(const QList<_MsgMessage*>& messages)
{
    const QString html = printDocument(messages);
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    QPrintPreviewDialog preview(&printer, qobject_cast<QWidget*>(parent()));
    preview.setWindowTitle(tr("Print Messages"));
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [&html](QPrinter* target) {
        QTextDocument document;
        document.setBaseUrl(MessageHtml::resourceBaseUrl());
        document.setHtml(html);
        document.print(target);
    });
    preview.exec();
}
