#pragma once

#include "itunes/BackupManifest.h"
#include "ui/dialogs/FramelessDlg.h"
#include "ui/models/ItemModelLoadBk.h"

#include <QSharedPointer>

class QLabel;
class QPushButton;
class QTreeView;
class QVBoxLayout;

// The widgets of the backup chooser.
struct Ui_LoadItunesBackupDlg {
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* lbTitle = nullptr;
    QTreeView* listBackups = nullptr;
    QLabel* lbAddOther = nullptr;
    QWidget* widget = nullptr;
    QPushButton* btnLoad = nullptr;
    QPushButton* btnCancel = nullptr;

    void setupUi(QDialog* dialog);
};

// The modal, frameless chooser of an iTunes backup: lists the backups of the default
// backup folders, lets the user add another folder, and keeps the chosen backup, its
// Manifest.plist read, in `selectedBackup`.
class LoadItunesBackupDlg : public FramelessDlg {
    Q_OBJECT
public:
    explicit LoadItunesBackupDlg(QWidget* parent = nullptr);
    ~LoadItunesBackupDlg() override;

    Ui_LoadItunesBackupDlg* ui;

public slots:
    void btnAddOtherClicked(const QString& link);
    void btnLoadClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The platform's folder chooser, starting in the home folder; empty when cancelled.
    // Tests answer it themselves.
    virtual QString askFolder();

private:
    // Lists the backups of the default backup folders.
    void fillList();

    ItemModelLoadBk model;

public:
    // The backup chosen with Load; null until then.
    QSharedPointer<BackupManifest> selectedBackup;
};
