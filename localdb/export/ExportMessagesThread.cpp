#include "localdb/export/ExportMessagesThread.h"

#include "core/widgets/ProgressForm.h"
#include "localdb/export/MessageExporter.h"

#include <QDebug>

#include <exception>

namespace {

class FormMonitor : public ExportMonitor {
public:
    explicit FormMonitor(ProgressForm& form) : m_form(form) {}

    void begin(int total) override
    {
        m_form.invokeUpdateProgress(ExportMessagesThread::tr("Exporting Messages..."), 0, text(0, total));
    }
    bool cancelled() override { return m_form.rejected; }
    void progress(int percent, int done, int total) override
    {
        m_form.invokeUpdateProgress(QString(), percent, text(done, total));
    }

private:
    static QString text(int done, int total)
    {
        return ExportMessagesThread::tr("Messages: %1/%2").arg(done).arg(total);
    }

    ProgressForm& m_form;
};

}  // namespace

ExportMessagesThread::ExportMessagesThread(const QList<_MsgMessage*>& messages, QString path, FormatType format,
                                           ProgressForm& form, QObject* parent)
    : QThread(parent), m_messages(messages), m_path(std::move(path)), m_format(format), m_form(form)
{
}

void ExportMessagesThread::run()
{
    FormMonitor monitor(m_form);
    try {
        const int written = exportMessages(m_messages, m_path, m_format, monitor);
        m_form.invokeSucceed(tr("Successfully exported %1 Messages.").arg(written));
    } catch (const std::exception& e) {
        qWarning() << "export to" << m_path << "failed:" << e.what();
        m_form.invokeErrorOccurred(QString::fromUtf8(e.what()));
    } catch (int) {
        qDebug() << "export to" << m_path << "cancelled";
    }
}
