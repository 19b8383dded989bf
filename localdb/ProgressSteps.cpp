#include "localdb/ProgressSteps.h"

#include "core/widgets/ProgressForm.h"

ProgressSteps::ProgressSteps(ProgressForm& form, QString label, int total)
    : m_form(form), m_label(std::move(label)), m_total(total)
{
}

void ProgressSteps::step(int done)
{
    const int percent = m_total > 0 ? int(qint64(done) * 100 / m_total) : 100;
    if (percent == m_lastPercent)
        return;
    m_lastPercent = percent;
    m_form.invokeUpdateProgress(QString(), percent, QStringLiteral("%1: %2/%3").arg(m_label).arg(done).arg(m_total));
}
