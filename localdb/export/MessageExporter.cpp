#include "localdb/export/MessageExporter.h"

#include "localdb/export/CsvExportWriter.h"
#include "localdb/export/ExportConversation.h"
#include "localdb/export/HtmlExportWriter.h"
#include "localdb/export/PdfExportWriter.h"
#include "localdb/export/TextExportWriter.h"

#include <memory>
#include <stdexcept>

namespace {

std::unique_ptr<ExportWriter> makeWriter(ExportMessagesThread::FormatType format, const QString& path)
{
    switch (format) {
    case ExportMessagesThread::Text:
        return std::make_unique<TextExportWriter>(path);
    case ExportMessagesThread::Csv:
        return std::make_unique<CsvExportWriter>(path);
    case ExportMessagesThread::Pdf:
        return std::make_unique<PdfExportWriter>(path);
    case ExportMessagesThread::Html:
    case ExportMessagesThread::PrintHtml:
        return std::make_unique<HtmlExportWriter>(path, format == ExportMessagesThread::PrintHtml);
    case ExportMessagesThread::LocalDb:
        throw std::runtime_error("Messages are saved into a local database by the backup command, not by export.");
    default:
        break;
    }
    throw std::runtime_error("unknown export format.");
}

}  // namespace

int exportMessages(const QList<_MsgMessage*>& messages, const QString& path,
                   ExportMessagesThread::FormatType format, ExportMonitor& monitor, QString* outputPath,
                   LeftOutFiles* leftOut)
{
    const QList<ExportConversation> conversations = exportConversations(messages);
    int total = 0;
    for (const ExportConversation& conversation : conversations)
        total += conversation.messages.size();
    monitor.begin(total);

    std::unique_ptr<ExportWriter> writer = makeWriter(format, path);
    int done = 0;
    for (const ExportConversation& conversation : conversations) {
        writer->beginConversation(conversation);
        for (const _MsgMessage* message : conversation.messages) {
            if (monitor.cancelled())
                throw kExportCancelled;
            writer->writeMessage(*message);
            monitor.advance(++done, total);
        }
        writer->endConversation();
    }
    if (monitor.cancelled())
        throw kExportCancelled;
    writer->finish();
    if (outputPath)
        *outputPath = writer->outputPath();
    if (leftOut)
        leftOut->add(writer->leftOut());
    return done;
}
