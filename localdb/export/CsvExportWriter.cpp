#include "localdb/export/CsvExportWriter.h"

#include "core/html/MessageHtml.h"
#include "core/records/MsgMessage.h"
#include "localdb/export/ExportConversation.h"
#include "localdb/export/ExportFields.h"

#include <QRegularExpression>

CsvExportWriter::CsvExportWriter(const QString& path)
    : m_file(path, ExportFile::Replace), m_out(m_file.text(true))
{
    m_out << "Date,Conversation,Address,Direction,Text,Attachments\r\n";
}

QString CsvExportWriter::cell(const QString& value)
{
    static const QRegularExpression phoneNumber(QStringLiteral("^\\+?[0-9]+$"));
    QString text = value;
    if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.at(0)) && !phoneNumber.match(text).hasMatch())
        text.prepend(QLatin1Char('\''));
    for (const QChar c : text) {
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            text.replace(QLatin1String("\""), QLatin1String("\"\""));
            return QLatin1Char('"') + text + QLatin1Char('"');
        }
    }
    return text;
}

void CsvExportWriter::beginConversation(const ExportConversation& conversation)
{
    m_conversation = cell(conversation.title);
}

void CsvExportWriter::writeMessage(const _MsgMessage& message)
{
    QString text = MessageHtml::bodyText(message);
    if (message.recycled)
        text.prepend(QStringLiteral("[Recovered] "));
    m_out << MessageHtml::timeText(message.date) << ',' << m_conversation << ','
          << cell(exportfield::address(message)) << ',' << exportfield::direction(message) << ',' << cell(text)
          << ',' << cell(exportfield::attachmentNames(message).join(QStringLiteral("; ")))
          << "\r\n";
}

void CsvExportWriter::endConversation()
{
    m_file.checkWritten();
}

void CsvExportWriter::finish()
{
    m_file.commit();
}
