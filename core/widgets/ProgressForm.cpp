#include "core/widgets/ProgressForm.h"

#include "core/widgets/StyleSheet.h"
#include "core/widgets/Tips.h"
#include "core/widgets/Ui_ProgressForm.h"

#include <QDebug>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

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
}

ProgressForm::~ProgressForm()
{
    delete ui;
}

void ProgressForm::setCancelable(bool cancelable)
{
    ui->btnCancel->setEnabled(cancelable);
}

bool ProgressForm::waitForThread(QThread& thread, bool force)
{
    bool reported = false;
    while (!thread.wait(kWaitStepMs)) {
        if (rejected && force && !reported) {
            qWarning() << "ProgressForm: waiting for the worker of" << windowTitle()
                       << "to stop after a cancel or an error";
            reported = true;
        }
    }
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
    ui->lbProgress->setText(progressText);
}

void ProgressForm::errorOccurred(QString err)
{
    Tips::error(err);
    done(0);
}

void ProgressForm::succeed(QString tipsStr)
{
    if (!tipsStr.isEmpty())
        Tips::info(tipsStr);
    done(1);
}

void ProgressForm::onFinish(int result)
{
    rejected = result == 0;
}

void ProgressForm::tipsWait(QString info)
{
    Tips::info(info);
    waiting = false;
}

void ProgressForm::cancel()
{
    if (!Tips::question(tr("Are You Sure You Want To Cancel?")))
        return;
    emit userCancel();
    done(0);
}

void ProgressForm::setCancelBtnText(const QString& text)
{
    ui->btnCancel->setText(text);
}
