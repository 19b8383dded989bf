#pragma once

#include "ui/dialogs/FramelessDlg.h"

#include <QString>

class BackupManifest;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The widgets of the backup password dialog.
struct Ui_PasscodeDlg {
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* lbTitle2 = nullptr;
    QLineEdit* txtPasscode = nullptr;
    QWidget* widget = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    void setupUi(QDialog* dialog);
};

// Asks for the password of an encrypted backup and checks it at once; it is accepted
// only with a password that unlocked the backup.
class PasscodeDlg : public FramelessDlg {
    Q_OBJECT
public:
    PasscodeDlg(BackupManifest* backup, QWidget* parent = nullptr);
    ~PasscodeDlg() override;

    Ui_PasscodeDlg* ui;
    // The password that worked; set when the dialog is accepted.
    QString passcode;

public slots:
    void btnOKPressed();

private:
    BackupManifest* backup;
};
