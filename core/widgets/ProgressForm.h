#pragma once

#include "core/widgets/WinMovable.h"

#include <QDialog>
#include <QString>

#include <atomic>

class QThread;
class Ui_ProgressForm;

// The modal, frameless progress dialog under which every long operation runs.
//
// The GUI thread builds the form, starts the worker thread, runs exec() and then
// waitForThread(). The worker never touches a widget: it calls only the invoke
// operations (safe from any thread; a call from another thread is queued to the GUI
// thread), tests `rejected` before each unit of work, and ends with exactly one
// invokeSucceed or invokeErrorOccurred. The cancel button asks "Are You Sure You Want
// To Cancel?"; on Yes it emits userCancel() and ends the dialog with result 0.
//
// A worker is never killed: after a cancel or an error the form waits for it to see
// `rejected` and unwind, so a transaction in progress is rolled back, not cut off.
class ProgressForm : public QDialog {
    Q_OBJECT
public:
    // True once the dialog has ended with result 0 (cancel or error). Written by the
    // GUI thread, polled by the worker.
    std::atomic<bool> rejected{false};
    // True from invokeTipsWait until the user has closed the tip box it shows.
    std::atomic<bool> waiting{false};

    explicit ProgressForm(QString title, QWidget* parent = nullptr);
    ~ProgressForm() override;

    void setCancelable(bool cancelable);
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

public slots:
    // An empty status keeps the previous one; a negative progress keeps the bar's value;
    // an empty text becomes "Progress:N%".
    void updateProgress(QString status, int curProgress, QString progressText);
    // Shows the error box (which also sends the error report), then ends with 0.
    void errorOccurred(QString err);
    // Shows `tipsStr` when not empty, then ends with 1.
    void succeed(QString tipsStr);
    void onFinish(int result);
    // Shows `info`; `waiting` turns false once the box is closed. The dialog stays open.
    void tipsWait(QString info);
    void cancel();
    void setCancelBtnText(const QString& text);

private:
    WinMovable movable;
    Ui_ProgressForm* ui;
};
