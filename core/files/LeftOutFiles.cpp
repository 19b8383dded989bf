#include "core/files/LeftOutFiles.h"

#include <QCoreApplication>

void LeftOutFiles::add(const QString& why)
{
    if (m_count++ == 0)
        m_firstWhy = why;
}

void LeftOutFiles::add(const LeftOutFiles& more)
{
    if (m_count == 0)
        m_firstWhy = more.m_firstWhy;
    m_count += more.m_count;
}

QString LeftOutFiles::sentence() const
{
    if (m_count == 0)
        return QString();
    QString why = m_firstWhy.trimmed();
    while (why.endsWith(QLatin1Char('.')))
        why.chop(1);
    const char* text = m_count == 1 ? "%1 file could not be read and was left out: %2."
                                    : "%1 files could not be read and were left out; the first: %2.";
    return QLatin1Char(' ') + QCoreApplication::translate("LeftOutFiles", text).arg(m_count).arg(why.toHtmlEscaped());
}
