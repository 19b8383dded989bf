#pragma once

#include "core/widgets/WinMovable.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>

class QThread;
class Ui_ProgressForm;

// The modal, frameless progress dialog under which every long operation runs.
//
// The GUI thread builds the form, starts the worker thread, runs exec() and then
// waitForThread(). The worker never touches a widget: it calls only the invoke
// operations (safe from any thread; a call from another thread is queued to the GUI
// thread), asks cancelRequested() before each unit of work, and ends with exactly one
// invokeSucceed or invokeErrorOccurred. The cancel button asks "Are You Sure You Want
// To Cancel?"; on Yes it emits userCancel() and ends the dialog with result 0.
//
// The question holds the job: while it is open, cancelRequested() waits for the answer,
// so nothing more is sent, written or committed meanwhile (a job that cannot poll, such
// as a device conversation, follows cancelAsked() / cancelDeclined() / userCancel()).
// A job that still ends while the question is open, or reports success after the
// confirmed cancel, is told as it is: its report is shown, never dropped; but the
// success of a step of a longer job (setStep) that came too late for a confirmed cancel
// is only logged: the job as a whole was cancelled, and its caller stops there. A job
// that a cancel stopped after the point from which the device may be changed, without
// the device's word on how it ended, says so (outcomeUnknown()), and the user is told.
//
// A worker is never killed: after a cancel or an error the form waits for it to see the
// cancel and unwind, so a transaction in progress is rolled back, not cut off.
class ProgressForm : public QDialog {
    Q_OBJECT
public:
    // True once the dialog has ended with result 0 (cancel or error), or a cancel was
    // confirmed. Written by the GUI thread; workers ask cancelRequested() instead, which
    // also holds them while the cancel question is open.
    std::atomic<bool> rejected{false};
    // True from invokeTipsWait until the user has closed the tip box it shows.
    std::atomic<bool> waiting{false};

    // The least time between two detail texts shown (see updateProgress).
    static constexpr int textIntervalMs = 40;

    explicit ProgressForm(QString title, QWidget* parent = nullptr);
    ~ProgressForm() override;

    void setCancelable(bool cancelable);
    bool isCancelable() const;
    // The worker is one step of a longer job (the backup that a transfer starts with):
    // its success after the cancel question opened and was answered Yes is logged, not
    // told as finished. By default it is the last or only step, whose late success is
    // what happened and is told so.
    void setStep(bool step);
    // Whether the worker reported success, also too late for a confirmed cancel. Read
    // once waitForThread has returned.
    bool succeeded() const;
    // Worker side, at a point where stopping is safe: waits while the cancel question is
    // open, then true when the job is to stop. From the GUI thread it never waits.
    bool cancelRequested();
    // Asks the cancel question, holding the job until it is answered; on Yes cancels
    // (cancelNow) and returns true. A report that arrived meanwhile is shown.
    bool askCancel();
    // A confirmed cancel without a question: userCancel(), then the dialog ends with 0.
    void cancelNow();
    // Connects a job that cannot poll: held while the question is open, let go on No,
    // cancelled on Yes (slots hold(), release(), cancel()); its signal outcomeUnknown()
    // tells the user that the device may have been changed.
    template <class Job>
    void holdWith(Job* job)
    {
        connect(this, &ProgressForm::cancelAsked, job, &Job::hold);
        connect(this, &ProgressForm::cancelDeclined, job, &Job::release);
        connect(this, &ProgressForm::userCancel, job, &Job::cancel);
        connect(job, &Job::outcomeUnknown, this, &ProgressForm::tellOutcomeUnknown);
    }
    // The text shown when a job reports success after its cancel was confirmed.
    static QString finishedBeforeCancelText();
    // The text shown when a cancelled job may have changed the device.
    static QString outcomeUnknownText();
    // Waits until `thread` has finished and returns true. `force` is kept for the
    // callers' sake: a worker still running after a cancel or an error is logged and
    // waited for, never terminated.
    bool waitForThread(QThread& thread, bool force);

    // Worker side: each returns true when the call was delivered or queued.
    bool invokeUpdateProgress(QString status, int curProgress, QString progressText);
    bool invokeErrorOccurred(QString err);
    bool invokeSucceed(QString tipsStr);
    bool invokeTipsWait(QString info);
    bool invokeSetCancelBtnText(const QString& text);

    // Neither Escape nor a close request ends the dialog; only the slots below do.
    void accept() override;
    void reject() override;

signals:
    void userCancel();
    // The cancel question has opened; on No cancelDeclined() follows, on Yes userCancel().
    void cancelAsked();
    void cancelDeclined();

public slots:
    // An empty status keeps the previous one; a negative progress keeps the bar's value;
    // an empty text becomes "Progress:N%". While the form is shown, the text is shown at
    // most every textIntervalMs (each is shortened to the label's width, which costs more
    // than a worker's report is worth): the latest one always shows, at the latest that
    // long after it came, or when the form ends.
    void updateProgress(QString status, int curProgress, QString progressText);
    // Shows the error box (which also sends the error report), then ends with 0.
    void errorOccurred(QString err);
    // Shows `tipsStr` when not empty, then ends with 1.
    void succeed(QString tipsStr);
    void onFinish(int result);
    // Shows `info`; `waiting` turns false once the box is closed. The dialog stays open.
    // While the cancel question is open the tip waits for its answer: it is shown after
    // No, dropped after Yes.
    void tipsWait(QString info);
    // Shows outcomeUnknownText().
    void tellOutcomeUnknown();
    void cancel();
    void setCancelBtnText(const QString& text);

private:
    enum class Report { None, Success, Error };
    // Keeps a report that comes while the question is open, and tells one that comes
    // after a confirmed cancel; false for the ordinary case.
    bool heldBack(Report kind, const QString& text);
    // Tells a report that came while the question was open, or after a confirmed cancel.
    void showLateReport(Report kind, const QString& text);
    void setAsking(bool on);
    // For the log: the form's title, or else the step it shows.
    QString jobName() const;
    // Shows the latest detail text.
    void showText();

    std::mutex holdMutex;
    std::condition_variable answered;
    bool asking = false;  // the cancel question is open; guarded by holdMutex
    // GUI thread only: the user confirmed a cancel; a report kept while asking.
    bool cancelConfirmed = false;
    bool step = false;
    bool reportedSuccess = false;
    Report pending = Report::None;
    QString pendingText;
    QStringList pendingTips;  // tips that came while asking

    // The latest detail text, when it was last shown, and the wait to show one that came
    // sooner.
    QString latestText;
    QElapsedTimer textShown;
    QTimer textTimer;

    WinMovable movable;
    Ui_ProgressForm* ui;
};
