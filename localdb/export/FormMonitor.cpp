#include "localdb/export/FormMonitor.h"

#include "core/widgets/ProgressForm.h"

namespace {

QString countText(int done, int total)
{
    return ExportMessagesThread::tr("Messages: %1/%2").arg(done).arg(total);
}

}  // namespace

FormMonitor::FormMonitor(ProgressForm& form, QString status) : m_form(form), m_status(std::move(status)) {}

void FormMonitor::begin(int total)
{
    m_form.invokeUpdateProgress(m_status, 0, countText(0, total));
}

bool FormMonitor::cancelled()
{
    return m_form.cancelRequested();
}

void FormMonitor::progress(int percent, int done, int total)
{
    m_form.invokeUpdateProgress(QString(), percent, countText(done, total));
}
