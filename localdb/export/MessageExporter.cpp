#include "localdb/export/MessageExporter.h"

#include "core/html/MessageHtml.h"
#include "core/records/MsgAttachment.h"
#include "core/records/MsgMessage.h"
#include "localdb/export/CsvExportWriter.h"
#include "localdb/export/ExportConversation.h"
#include "localdb/export/HtmlExportWriter.h"
#include "localdb/export/PdfExportWriter.h"
#include "localdb/export/TextExportWriter.h"

#include <QFileInfo>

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

// Adds to `leftOut` each attachment of `message` whose file is missing when `pictures`
// are shown and it is one; names each other one that `leftOut` counts already (the
// source left it out) by the message.
void tellMissing(const _MsgMessage& message, bool pictures, LeftOutFiles& leftOut)
{
    for (const _MsgAttachment* atta : message.attachments()) {
        if (!atta || atta->localPath.isEmpty() || QFileInfo(atta->localPath).isFile())
            continue;
        if (pictures && MessageHtml::isPicture(*atta))
            leftOut.addAttachment(message, *atta, LeftOutFiles::missingText());
        else
            leftOut.nameAttachment(message, *atta);
    }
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
    LeftOutFiles told = leftOut ? *leftOut : LeftOutFiles();
    int done = 0;
    for (const ExportConversation& conversation : conversations) {
        writer->beginConversation(conversation);
        for (const _MsgMessage* message : conversation.messages) {
            if (monitor.cancelled())
                throw kExportCancelled;
            writer->writeMessage(*message);
            tellMissing(*message, writer->showsPictures(), told);
            monitor.advance(++done, total);
        }
        writer->endConversation();
    }
    if (monitor.cancelled())
        throw kExportCancelled;
    writer->finish();
    if (outputPath)
        *outputPath = writer->outputPath();
    if (leftOut) {
        told.add(writer->leftOut());
        *leftOut = told;
    }
    return done;
}
