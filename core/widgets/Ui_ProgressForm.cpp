#include "core/widgets/Ui_ProgressForm.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>

void Ui_ProgressForm::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("ProgressForm"));
    dialog->resize(350, 122);

    progressBar = new QProgressBar(dialog);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setGeometry(20, 40, 321, 23);
    progressBar->setValue(0);
    progressBar->setTextVisible(true);
    progressBar->setOrientation(Qt::Horizontal);
    progressBar->setTextDirection(QProgressBar::TopToBottom);

    lbProgress = new QLabel(dialog);
    lbProgress->setObjectName(QStringLiteral("lbProgress"));
    // The whole width of the form: a long text is shortened to it, never cut at its ends.
    lbProgress->setGeometry(10, 70, 330, 20);
    lbProgress->setAlignment(Qt::AlignCenter);

    btnCancel = new QPushButton(dialog);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(130, 90, 75, 23);

    lbStatus = new QLabel(dialog);
    lbStatus->setObjectName(QStringLiteral("lbStatus"));
    lbStatus->setGeometry(20, 20, 311, 16);

    retranslateUi(dialog);
    QMetaObject::connectSlotsByName(dialog);
}

void Ui_ProgressForm::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("ProgressForm", "Dialog"));
    lbProgress->setText(QString());
    btnCancel->setText(QCoreApplication::translate("ProgressForm", "Cancel"));
    lbStatus->setText(QString());
}
