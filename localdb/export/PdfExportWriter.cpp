#include "localdb/export/PdfExportWriter.h"

#include "localdb/export/ExportConversation.h"
#include "localdb/export/ExportFile.h"

#include <QPdfWriter>

#include <stdexcept>

namespace {

// Layout in the units of a screen, so that point sizes come out as on screen.
const int kResolution = 96;

}  // namespace

PdfExportWriter::PdfExportWriter(const QString& path) : m_folder(path), m_flow(m_painter, [this] { newPage(); })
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
    m_pdf->setPageLayout(HtmlPageFlow::pageLayout());
    m_pdf->setTitle(conversation.title);
    if (!m_painter.begin(m_pdf.get()))
        failWrite();
    m_flow.begin(m_pdf.get(), QSizeF(m_pdf->width(), m_pdf->height()));
    m_flow.add(QStringLiteral("<h2>%1</h2>").arg(MessageHtml::escape(conversation.title)));
}

void PdfExportWriter::writeMessage(const _MsgMessage& message)
{
    m_flow.add(MessageHtml::bubble(message, m_options));
}

void PdfExportWriter::endConversation()
{
    m_flow.flush();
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
}

void PdfExportWriter::failWrite() const
{
    throw std::runtime_error(
        QStringLiteral("Cannot write the file %1.").arg(QDir::toNativeSeparators(m_file->path())).toStdString());
}
