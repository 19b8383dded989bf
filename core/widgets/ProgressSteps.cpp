#include "core/widgets/ProgressSteps.h"

#include "core/widgets/ProgressForm.h"

#include <algorithm>

ProgressSteps::ProgressSteps(ProgressForm& form, QString label, int total)
    : m_form(form), m_label(std::move(label)), m_total(total)
{
}

void ProgressSteps::step(int n, const QString& text)
{
    m_item = n;
    m_text = text;
    tell(n - 1);
}

void ProgressSteps::bytes(qint64 done, qint64 size)
{
    if (size > 0 && m_item > 0)
        tell(m_item - 1 + std::min(1.0, double(done) / double(size)));
}

void ProgressSteps::finish()
{
    m_finished = true;
    m_text.clear();
    tell(m_total);
}

void ProgressSteps::tell(double done)
{
    int percent = m_total > 0 ? int(done * 100 / m_total) : 100;
    if (!m_finished)
        percent = std::min(percent, 99);
    const bool newText = !m_text.isEmpty() && m_text != m_lastText;
    if (percent == m_lastPercent && !newText)
        return;
    m_lastPercent = percent;
    m_lastText = m_text;
    QString text = m_text;
    if (text.isEmpty() && !m_label.isEmpty())
        text = QStringLiteral("%1: %2/%3").arg(m_label).arg(int(done)).arg(m_total);
    m_form.invokeUpdateProgress(QString(), percent, text);
}
