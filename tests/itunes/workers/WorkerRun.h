#pragma once

// Runs a worker thread under a ProgressForm without showing it: waits for the thread,
// then delivers its queued reports, so the form's result and its boxes can be checked.

#include "itunes/workers/IOSMergeWAFiles2iTunesBKThread.h"
#include "itunes/workers/ITunesCacheSMSThread.h"

#include "core/widgets/ProgressForm.h"
#include "tests/support/MessageBoxRecorder.h"

#include <QCoreApplication>

// The form's result: 1 after success, else 0.
inline int runWorker(QThread& thread, ProgressForm& form)
{
    thread.start();
    thread.wait();
    QCoreApplication::processEvents();
    return form.result();
}

inline int runCache(BackupManifest& backup, const QDir& cache, bool cancelled = false)
{
    ProgressForm form{QString()};
    form.rejected = cancelled;
    ITunesCacheSMSThread thread(backup, cache, form);
    return runWorker(thread, form);
}

using MergeItem = IOSMergeWAFiles2iTunesBKThread::_Item;

inline int runMerge(BackupManifest& backup, const QList<MergeItem>& items, const QList<MergeItem>& remove = {},
                    bool cancelled = false)
{
    ProgressForm form{QString()};
    form.rejected = cancelled;
    IOSMergeWAFiles2iTunesBKThread thread(backup, items, form);
    thread.setRemoveItems(remove);
    return runWorker(thread, form);
}
