#pragma once

#include "core/widgets/ProgressForm.h"

#include <QThread>

namespace detail {

// Runs `worker` under `form`: start, the modal form, then the wait for the thread; the
// form's result.
inline int runUnderForm(ProgressForm& form, QThread& worker)
{
    worker.start(QThread::InheritPriority);
    const int result = form.exec();
    form.waitForThread(worker, true);
    return result;
}

}  // namespace detail

// Runs `worker` as one step of a longer job: true only when it succeeded and no cancel
// was confirmed. A success that came too late for a confirmed cancel is logged, not told:
// the job was cancelled, and the caller stops there.
inline bool runStep(ProgressForm& form, QThread& worker)
{
    form.setStep(true);
    return detail::runUnderForm(form, worker) == QDialog::Accepted && !form.rejected;
}

// Runs `worker` as the last or only step of a job: true when it succeeded, also when its
// success came too late for a confirmed cancel (the form tells that it had finished), so
// that the caller does what follows a success.
inline bool runLastStep(ProgressForm& form, QThread& worker)
{
    form.setStep(false);
    detail::runUnderForm(form, worker);
    return form.succeeded();
}
