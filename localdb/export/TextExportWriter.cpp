#include "localdb/export/TextExportWriter.h"

#include "core/html/MessageHtml.h"
#include "core/records/MsgMessage.h"
#include "localdb/export/ExportConversation.h"
#include "localdb/export/ExportFields.h"

TextExportWriter::TextExportWriter(const QString& path)
    : m_file(path, ExportFile::Replace), m_out(m_file.text(true)) {}

void TextExportWriter::beginConversation(const ExportConversation& conversation)
{
    m_out << "Conversation: " << conversation.title << '\n';
}

void TextExportWriter::writeMessage(const _MsgMessage& message)
{
    m_out << MessageHtml::timeText(message.date) << ' ' << MessageHtml::senderName(message) << ": ";
    if (message.recycled)
        m_out << "[Recovered] ";
    m_out << MessageHtml::bodyText(message) << '\n';
    for (const QString& name : exportfield::attachmentNames(message))
        m_out << "    Attachment: " << name << '\n';
}

void TextExportWriter::endConversation()
{
    m_out << '\n';
    m_file.checkWritten();
}

void TextExportWriter::finish()
{
    m_file.commit();
}
