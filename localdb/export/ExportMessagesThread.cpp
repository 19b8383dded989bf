#include "localdb/export/ExportMessagesThread.h"

#include "core/files/LeftOutFiles.h"
#include "core/html/MessageHtml.h"
#include "core/widgets/ProgressForm.h"
#include "localdb/export/FormMonitor.h"
#include "localdb/export/MessageExporter.h"

#include <QDebug>
#include <QDir>

#include <exception>

ExportMessagesThread::ExportMessagesThread(const QList<_MsgMessage*>& messages, QString path, FormatType format,
                                           ProgressForm& form, QObject* parent)
    : QThread(parent), m_messages(messages), m_path(std::move(path)), m_format(format), m_form(form)
{
}

void ExportMessagesThread::run()
{
    FormMonitor monitor(m_form, tr("Exporting Messages..."));
    try {
        QString output;
        LeftOutFiles told = leftOut;
        const int written = exportMessages(m_messages, m_path, m_format, monitor, &output, &told);
        const bool folder = m_format == Pdf || m_format == Html || m_format == PrintHtml;
        const QString where = MessageHtml::escape(QDir::toNativeSeparators(output));
        m_form.invokeSucceed(tr("Successfully exported %1 Messages.").arg(written) + told.sentence() + QStringLiteral("<br/>")
                             + (folder ? tr("Saved in the folder %1, one file per conversation.").arg(where)
                                       : tr("Saved as %1.").arg(where)));
    } catch (const std::exception& e) {
        qWarning() << "export to" << m_path << "failed:" << e.what();
        m_form.invokeErrorOccurred(QString::fromUtf8(e.what()));
    } catch (int) {
        qDebug() << "export to" << m_path << "cancelled";
    }
}
