#pragma once

#include "ui/dialogs/FramelessDlg.h"

#include <QList>
#include <QString>

class QLabel;
class QListWidget;

// The modal chooser of a device (or any source): a label above a list of entries, each
// with an icon and a text, and OK / Cancel.
class DataSourceSelForm : public FramelessDlg {
    Q_OBJECT
public:
    struct _SelItem {
        _SelItem(const QString& icon, const QString& text, void* data);
        QString icon;  // resource path of the entry's icon
        QString text;
        void* data;    // handed back by execSel when this entry is chosen
    };

    explicit DataSourceSelForm(QWidget* parent = nullptr);

    // Shows `label` and `items` and runs the dialog: the chosen entry's data, or null
    // when cancelled. A single entry is chosen beforehand; OK with nothing chosen warns
    // and keeps the dialog open.
    void* execSel(const QString& label, const QList<_SelItem>& items);

    void accept() override;

private:
    QLabel* lbTitle;
    QLabel* lbLabel;
    QListWidget* listItems;
    QList<_SelItem> m_items;
};
