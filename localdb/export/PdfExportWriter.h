#pragma once

#include "core/html/MessageHtml.h"
#include "localdb/export/ExportFileNamer.h"
#include "localdb/export/ExportFolder.h"
#include "localdb/export/ExportWriter.h"
#include "localdb/export/HtmlPageFlow.h"

#include <QPainter>

#include <memory>

class ExportFile;
class QPdfWriter;

// PDF: a new folder with one A4 document per conversation, drawn on the worker thread
// with QPdfWriter, the MessageHtml bubbles laid out by HtmlPageFlow. Pages go to the file
// as they are finished.
class PdfExportWriter : public ExportWriter {
public:
    explicit PdfExportWriter(const QString& path);
    ~PdfExportWriter() override;
    void beginConversation(const ExportConversation& conversation) override;
    void writeMessage(const _MsgMessage& message) override;
    void endConversation() override;
    void finish() override;
    QString outputPath() const override { return m_folder.dir().absolutePath(); }
    bool showsPictures() const override { return true; }

private:
    void newPage();
    [[noreturn]] void failWrite() const;

    ExportFolder m_folder;
    ExportFileNamer m_names;
    MessageHtml::Options m_options;
    std::unique_ptr<ExportFile> m_file;
    std::unique_ptr<QPdfWriter> m_pdf;
    QPainter m_painter;
    HtmlPageFlow m_flow;
};
