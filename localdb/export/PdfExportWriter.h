#pragma once

#include "core/html/MessageHtml.h"
#include "localdb/export/ExportFileNamer.h"
#include "localdb/export/ExportFolder.h"
#include "localdb/export/ExportWriter.h"

#include <QPainter>

#include <memory>

class ExportFile;
class QPdfWriter;

// PDF: a new folder with one A4 document per conversation, drawn on the worker thread
// with QPdfWriter. Each message is laid out alone as a small rich-text document from
// its MessageHtml bubble, in the print style, and drawn below the one before; a message
// that does not fit on the rest of the page starts a new one, and one taller than a page
// is broken between its lines. Pages go to the file as they are finished.
class PdfExportWriter : public ExportWriter {
public:
    explicit PdfExportWriter(const QString& path);
    ~PdfExportWriter() override;
    void beginConversation(const ExportConversation& conversation) override;
    void writeMessage(const _MsgMessage& message) override;
    void endConversation() override;
    void finish() override;

private:
    void drawHtml(const QString& html);
    void newPage();
    [[noreturn]] void failWrite() const;

    ExportFolder m_folder;
    ExportFileNamer m_names;
    MessageHtml::Options m_options;
    QString m_styleSheet;
    std::unique_ptr<ExportFile> m_file;
    std::unique_ptr<QPdfWriter> m_pdf;
    QPainter m_painter;
    qreal m_y = 0;  // where the next message goes on the current page
};
