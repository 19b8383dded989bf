#pragma once

#include "core/widgets/WinMovable.h"

#include <QDialog>
#include <QString>

class QPushButton;

// The base of the program's own dialogs: no window frame, the program's style sheet, and
// dragged by any point of its surface.
class FramelessDlg : public QDialog {
    Q_OBJECT
public:
    explicit FramelessDlg(QWidget* parent);

    // The foot row of such a dialog: `widget`, a new child of `dialog`, holds a spacer and
    // then `ok` (text `okText`, object name `okName`) and `cancel` ("Cancel", "btnCancel")
    // at its right.
    struct FootRow {
        QWidget* widget;
        QPushButton* ok;
        QPushButton* cancel;
    };
    static FootRow footRow(QWidget* dialog, const QString& okText, const QString& okName);

private:
    WinMovable movable;
};
