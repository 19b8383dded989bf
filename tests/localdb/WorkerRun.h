#pragma once

// Runs a worker of this folder under its ProgressForm in a test.

#include "core/widgets/ProgressForm.h"

#include <QFile>
#include <QThread>

// Starts `worker`, runs the form's loop and waits for the worker; the form's result.
inline int runUnderForm(ProgressForm& form, QThread& worker)
{
    worker.start();
    const int result = form.exec();
    form.waitForThread(worker, true);
    return result;
}

// The bytes of a file, or "<missing>".
inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
