#include "core/widgets/ProgressForm.h"

#include "core/widgets/ElideText.h"
#include "core/widgets/StyleSheet.h"
#include "core/widgets/Tips.h"
#include "core/widgets/Ui_ProgressForm.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

#include <utility>

namespace {

constexpr int kWaitStepMs = 1000;

}  // namespace

ProgressForm::ProgressForm(QString title, QWidget* parent)
    : QDialog(parent), movable(this), ui(new Ui_ProgressForm)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(getStyleSheet());
    connect(this, &QDialog::finished, this, &ProgressForm::onFinish);
    connect(ui->btnCancel, &QPushButton::pressed, this, &ProgressForm::cancel);
    setWindowTitle(title);
    ui->lbStatus->setText(title);
    ui->btnCancel->setFocusPolicy(Qt::NoFocus);
    textTimer.setSingleShot(true);
    connect(&textTimer, &QTimer::timeout, this, &ProgressForm::showText);
}

ProgressForm::~ProgressForm()
{
    delete ui;
}

void ProgressForm::setCancelable(bool cancelable)
{
    ui->btnCancel->setEnabled(cancelable);
}

bool ProgressForm::isCancelable() const
{
    return ui->btnCancel->isEnabled();
}

void ProgressForm::setStep(bool step)
{
    this->step = step;
}

bool ProgressForm::succeeded() const
{
    return reportedSuccess;
}

bool ProgressForm::cancelRequested()
{
    if (QThread::currentThread() != thread()) {
        std::unique_lock<std::mutex> lock(holdMutex);
        answered.wait(lock, [this] { return !asking; });
    }
    return rejected;
}

void ProgressForm::setAsking(bool on)
{
    {
        std::lock_guard<std::mutex> lock(holdMutex);
        asking = on;
    }
    answered.notify_all();
}

QString ProgressForm::finishedBeforeCancelText()
{
    return tr("The operation had already finished before it could be cancelled.");
}

QString ProgressForm::outcomeUnknownText()
{
    return tr("The operation was cancelled after the iPhone had begun to apply it, and the iPhone did not say "
              "whether it finished. Your iPhone may already have been changed: please check it before you try "
              "again.");
}

bool ProgressForm::askCancel()
{
    setAsking(true);
    emit cancelAsked();
    const bool yes = Tips::question(tr("Are You Sure You Want To Cancel?"));
    // A report already queued came while the question was open.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    const Report kind = std::exchange(pending, Report::None);
    const QString text = std::exchange(pendingText, QString());
    const QStringList tips = std::exchange(pendingTips, QStringList());
    if (!yes) {
        setAsking(false);
        emit cancelDeclined();
        for (const QString& tip : tips)
            tipsWait(tip);
        if (kind == Report::Success)
            succeed(text);
        else if (kind == Report::Error)
            errorOccurred(text);
        return false;
    }
    if (!tips.isEmpty())
        waiting = false;  // a tip for a job that stops is no longer needed
    cancelNow();
    // The job ended before the answer: that, not the cancel, is what happened.
    if (kind == Report::Error)
        Tips::error(text);
    else if (kind == Report::Success)
        showLateReport(kind, text);
    return true;
}

void ProgressForm::cancelNow()
{
    qWarning().noquote() << QStringLiteral("ProgressForm: \"%1\" cancelled at %2% (%3)")
                                .arg(jobName())
                                .arg(ui->progressBar->value())
                                .arg(latestText);
    cancelConfirmed = true;
    rejected = true;
    setAsking(false);
    emit userCancel();
    done(0);
}

bool ProgressForm::heldBack(Report kind, const QString& text)
{
    if (asking) {
        pending = kind;
        pendingText = text;
        return true;
    }
    if (cancelConfirmed)
        showLateReport(kind, text);
    return cancelConfirmed;
}

void ProgressForm::showLateReport(Report kind, const QString& text)
{
    if (kind == Report::Error)  // the failure of a job that was told to stop is the stop itself
        qWarning() << "ProgressForm: after the cancel of" << jobName() << "the worker reported:" << text;
    else if (step)  // the job that this step belongs to was cancelled all the same
        qWarning() << "ProgressForm: the step" << jobName() << "finished before the cancel of its job:" << text;
    else
        Tips::info(text.isEmpty() ? finishedBeforeCancelText() : finishedBeforeCancelText() + "<br/><br/>" + text);
}

bool ProgressForm::waitForThread(QThread& thread, bool force)
{
    bool reported = false;
    while (!thread.wait(kWaitStepMs)) {
        if (rejected && force && !reported) {
            qWarning() << "ProgressForm: waiting for the worker of" << jobName()
                       << "to stop after a cancel or an error";
            reported = true;
        }
    }
    // A report the worker queued after the cancel: a success is told, not dropped.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return true;
}

bool ProgressForm::invokeUpdateProgress(QString status, int curProgress, QString progressText)
{
    return QMetaObject::invokeMethod(this, "updateProgress", Qt::AutoConnection, Q_ARG(QString, status),
                                     Q_ARG(int, curProgress), Q_ARG(QString, progressText));
}

bool ProgressForm::invokeErrorOccurred(QString err)
{
    return QMetaObject::invokeMethod(this, "errorOccurred", Qt::AutoConnection, Q_ARG(QString, err));
}

bool ProgressForm::invokeSucceed(QString tipsStr)
{
    return QMetaObject::invokeMethod(this, "succeed", Qt::AutoConnection, Q_ARG(QString, tipsStr));
}

bool ProgressForm::invokeTipsWait(QString info)
{
    waiting = true;
    return QMetaObject::invokeMethod(this, "tipsWait", Qt::AutoConnection, Q_ARG(QString, info));
}

bool ProgressForm::invokeSetCancelBtnText(const QString& text)
{
    return QMetaObject::invokeMethod(this, "setCancelBtnText", Qt::AutoConnection, Q_ARG(QString, text));
}

QString ProgressForm::jobName() const
{
    return windowTitle().isEmpty() ? ui->lbStatus->text() : windowTitle();
}

void ProgressForm::accept() {}

void ProgressForm::reject() {}

void ProgressForm::updateProgress(QString status, int curProgress, QString progressText)
{
    if (!status.isEmpty())
        ui->lbStatus->setText(status);
    if (curProgress < 0)
        curProgress = ui->progressBar->value();
    ui->progressBar->setValue(curProgress);
    if (progressText.isEmpty())
        progressText = QStringLiteral("Progress:%1%").arg(curProgress);
    latestText = progressText;
    if (textTimer.isActive())
        return;
    const qint64 since = textShown.isValid() ? textShown.elapsed() : textIntervalMs;
    if (!isVisible() || since >= textIntervalMs)
        showText();
    else
        textTimer.start(int(textIntervalMs - since));
}

void ProgressForm::showText()
{
    textTimer.stop();
    textShown.start();
    if (latestText == ui->lbProgress->toolTip())
        return;
    ui->lbProgress->ensurePolished();
    ui->lbProgress->setText(
        g_elideKeepingCounts(latestText, ui->lbProgress->fontMetrics(), ui->lbProgress->contentsRect().width()));
    ui->lbProgress->setToolTip(latestText);
}

void ProgressForm::errorOccurred(QString err)
{
    if (heldBack(Report::Error, err))
        return;
    Tips::error(err);
    done(0);
}

void ProgressForm::succeed(QString tipsStr)
{
    reportedSuccess = true;
    if (heldBack(Report::Success, tipsStr))
        return;
    if (!tipsStr.isEmpty())
        Tips::info(tipsStr);
    done(1);
}

void ProgressForm::onFinish(int result)
{
    rejected = result == 0;
    if (textTimer.isActive())
        showText();
}

void ProgressForm::tipsWait(QString info)
{
    if (asking) {
        pendingTips << info;
        return;
    }
    Tips::info(info);
    waiting = false;
}

void ProgressForm::tellOutcomeUnknown()
{
    Tips::warning(outcomeUnknownText());
}

void ProgressForm::cancel()
{
    askCancel();
}

void ProgressForm::setCancelBtnText(const QString& text)
{
    ui->btnCancel->setText(text);
}
