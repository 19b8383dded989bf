#include "ui/dialogs/PasscodeDlg.h"

#include "core/widgets/Tips.h"
#include "itunes/BackupManifest.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

void Ui_PasscodeDlg::setupUi(QDialog* dialog)
{
    dialog->setWindowTitle(QStringLiteral("Dialog"));
    verticalLayout = new QVBoxLayout(dialog);
    lbTitle2 = new QLabel(PasscodeDlg::tr("IDS_PLEASE_ENTER_PASSWORD_TO_LOAD_BACKUP"), dialog);
    lbTitle2->setObjectName(QStringLiteral("lbTitle2"));
    txtPasscode = new QLineEdit(dialog);
    txtPasscode->setObjectName(QStringLiteral("txtPasscode"));
    txtPasscode->setEchoMode(QLineEdit::Password);
    txtPasscode->setPlaceholderText(PasscodeDlg::tr("IDS_ENTER_PASSWORD"));
    const FramelessDlg::FootRow row = FramelessDlg::footRow(dialog, QStringLiteral("OK"), QStringLiteral("btnOK"));
    widget = row.widget;
    btnOK = row.ok;
    btnCancel = row.cancel;
    verticalLayout->addWidget(lbTitle2);
    verticalLayout->addWidget(txtPasscode);
    verticalLayout->addWidget(widget);
}

PasscodeDlg::PasscodeDlg(BackupManifest* backup, QWidget* parent)
    : FramelessDlg(parent), ui(new Ui_PasscodeDlg), backup(backup)
{
    ui->setupUi(this);
    connect(ui->btnOK, &QPushButton::pressed, this, &PasscodeDlg::btnOKPressed);
    connect(ui->btnCancel, &QPushButton::pressed, this, &PasscodeDlg::reject);
}

PasscodeDlg::~PasscodeDlg()
{
    delete ui;
}

void PasscodeDlg::btnOKPressed()
{
    const QString text = ui->txtPasscode->text();
    if (text.isEmpty()) {
        Tips::warning(tr("IDS_PWD_IS_NULL"));
        return;
    }
    if (!backup->setPasscode(text)) {
        Tips::warning(tr("IDS_INVALID_PASSWORD"));
        ui->txtPasscode->clear();
        return;
    }
    passcode = text;
    accept();
}
