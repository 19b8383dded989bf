#include "localdb/export/PdfExportWriter.h"

#include "localdb/export/ExportConversation.h"
#include "localdb/export/ExportFile.h"

#include <QAbstractTextDocumentLayout>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextDocument>

#include <stdexcept>

namespace {

// Layout in the units of a screen, so that point sizes come out as on screen.
const int kResolution = 96;

}  // namespace

PdfExportWriter::PdfExportWriter(const QString& path)
    : m_folder(path), m_styleSheet(MessageHtml::resourceText(QStringLiteral("print.css")))
{
    m_options.photos = false;
}

PdfExportWriter::~PdfExportWriter()
{
    if (m_painter.isActive())
        m_painter.end();
}

void PdfExportWriter::beginConversation(const ExportConversation& conversation)
{
    m_file = std::make_unique<ExportFile>(m_folder.dir().filePath(m_names.name(conversation.fileTitle, ".pdf")),
                                          ExportFile::New);
    m_pdf = std::make_unique<QPdfWriter>(&m_file->device());
    m_pdf->setResolution(kResolution);
    m_pdf->setPageSize(QPageSize(QPageSize::A4));
    m_pdf->setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    m_pdf->setTitle(conversation.title);
    if (!m_painter.begin(m_pdf.get()))
        failWrite();
    m_y = 0;
    drawHtml(QStringLiteral("<h2>%1</h2>").arg(MessageHtml::escape(conversation.title)));
}

void PdfExportWriter::writeMessage(const _MsgMessage& message)
{
    drawHtml(MessageHtml::bubble(message, m_options));
}

void PdfExportWriter::endConversation()
{
    m_painter.end();
    m_pdf.reset();
    m_file->commit();
    m_file.reset();
}

void PdfExportWriter::finish()
{
    m_folder.keep();
}

void PdfExportWriter::newPage()
{
    if (!m_pdf->newPage())
        failWrite();
    m_y = 0;
}

void PdfExportWriter::failWrite() const
{
    throw std::runtime_error(
        QStringLiteral("Cannot write the file %1.").arg(QDir::toNativeSeparators(m_file->path())).toStdString());
}

void PdfExportWriter::drawHtml(const QString& html)
{
    const QSizeF page(m_pdf->width(), m_pdf->height());
    QTextDocument doc;
    doc.documentLayout()->setPaintDevice(m_pdf.get());
    doc.setDefaultStyleSheet(m_styleSheet);
    doc.setBaseUrl(MessageHtml::resourceBaseUrl());
    doc.setHtml(html);
    doc.setTextWidth(page.width());
    const qreal height = doc.size().height();
    if (m_y > 0 && m_y + height > page.height())
        newPage();
    if (height <= page.height()) {
        m_painter.save();
        m_painter.translate(0, m_y);
        doc.drawContents(&m_painter);
        m_painter.restore();
        m_y += height;
        return;
    }
    // Taller than a page: the document breaks its lines into pages of this size.
    doc.setPageSize(page);
    const int pages = doc.pageCount();
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            newPage();
        m_painter.save();
        m_painter.translate(0, -i * page.height());
        doc.drawContents(&m_painter, QRectF(0, i * page.height(), page.width(), page.height()));
        m_painter.restore();
    }
    const QRectF last = doc.documentLayout()->blockBoundingRect(doc.lastBlock());
    m_y = last.bottom() - (pages - 1) * page.height();
}
