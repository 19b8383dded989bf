#include "recovery/RecoveryProgress.h"

RecoveryProgress::RecoveryProgress(QObject* form) : m_form(form)
{
    if (form)
        connect(form, SIGNAL(finished(int)), this, SLOT(onFinished(int)), Qt::DirectConnection);
}

void RecoveryProgress::onFinished(int result)
{
    if (result == 0)
        m_cancelled = true;
}

void RecoveryProgress::page(int done, int total)
{
    if (!m_form || total <= 0)
        return;
    const int percent = int(double(done) / double(total) * 100.0);
    QMetaObject::invokeMethod(m_form, "updateProgress", Qt::AutoConnection, Q_ARG(QString, QString()),
                              Q_ARG(int, percent), Q_ARG(QString, QString()));
}
