#pragma once

// Answers the modal dialogs of the iTunes backup roads as they open: the chooser loads
// its first row, the password dialog gets `password` (cancelled when empty), the local
// database chooser keeps the name it proposed and takes it, the device chooser keeps what
// it offered and takes the last entry.

#include "localdb/LocalDbSelForm.h"
#include "ui/dialogs/DataSourceSelForm.h"
#include "ui/dialogs/LoadItunesBackupDlg.h"
#include "ui/dialogs/PasscodeDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QTreeView>

struct ITunesBackupDriver {
    QString password;
    QString proposedName;  // what the local database chooser proposed
    int passwordAsked = 0;
    QStringList offered;
    QTimer poll;

    ITunesBackupDriver()
    {
        QObject::connect(&poll, &QTimer::timeout, [this] { answer(QApplication::activeModalWidget()); });
        poll.start(5);
    }

    void answer(QWidget* modal)
    {
        if (auto* chooser = qobject_cast<LoadItunesBackupDlg*>(modal)) {
            auto* list = chooser->findChild<QTreeView*>("listBackups");
            list->setCurrentIndex(list->model()->index(0, 0));
            chooser->btnLoadClicked();
        } else if (auto* dlg = qobject_cast<PasscodeDlg*>(modal)) {
            if (dlg->property("answered").toBool())
                return;  // its check is running
            dlg->setProperty("answered", true);
            ++passwordAsked;
            if (password.isEmpty())
                return dlg->reject();
            dlg->findChild<QLineEdit*>("txtPasscode")->setText(password);
            dlg->btnOKPressed();
        } else if (auto* form = qobject_cast<LocalDbSelForm*>(modal)) {
            proposedName = form->findChild<QComboBox*>()->currentText();
            form->accept();
        } else if (auto* chooser = qobject_cast<DataSourceSelForm*>(modal)) {
            auto* list = chooser->findChild<QListWidget*>("listItems");
            for (int row = 0; row < list->count(); ++row)
                offered << list->item(row)->text();
            list->setCurrentRow(list->count() - 1);
            list->count() ? chooser->accept() : chooser->reject();
        }
    }
};
