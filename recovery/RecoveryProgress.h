#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>

// The progress of a recovery run, reported to the progress dialog that the caller shows
// (or to none) without linking the widgets: the dialog's slot
// updateProgress(QString, int, QString) is invoked by name, queued when the dialog lives
// on another thread, and the dialog ending with result 0 (its finished(int) signal: the
// user cancelled, or an error ended it) asks the run to stop.
class RecoveryProgress : public QObject {
    Q_OBJECT
public:
    explicit RecoveryProgress(QObject* form);

    bool cancelled() const { return m_cancelled.load(); }
    // Page `done` of `total` begins: reports the truncated percentage.
    void page(int done, int total);

private slots:
    void onFinished(int result);

private:
    QPointer<QObject> m_form;
    std::atomic<bool> m_cancelled{false};
};
