#pragma once

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;

// The widgets of the progress dialog: a status line, a bar, a progress text and a
// cancel button. The pointers are borrowed: the widgets are children of the dialog.
class Ui_ProgressForm {
public:
    QProgressBar* progressBar = nullptr;
    QLabel* lbProgress = nullptr;
    QPushButton* btnCancel = nullptr;
    QLabel* lbStatus = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};
