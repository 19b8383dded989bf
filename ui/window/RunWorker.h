#pragma once

#include "core/widgets/ProgressForm.h"

#include <QThread>

// Runs `worker` under `form`: start, the modal form, then the wait for the thread. True
// only when the form ended accepted and was not rejected.
inline bool runWorker(ProgressForm& form, QThread& worker)
{
    worker.start(QThread::InheritPriority);
    const bool ok = form.exec() == QDialog::Accepted && !form.rejected;
    form.waitForThread(worker, true);
    return ok;
}
