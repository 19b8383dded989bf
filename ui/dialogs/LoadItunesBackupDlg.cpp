#include "ui/dialogs/LoadItunesBackupDlg.h"

#include "core/files/Product.h"
#include "core/widgets/Tips.h"
#include "itunes/MBDBParser.h"

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtDebug>

#include <exception>

namespace {

// A backup whose summary cannot be read is told by its folder and file, with what to do;
// the reason goes to the log.
void tellUnreadable(const QString& folder, const std::exception& e)
{
    qWarning() << e.what();
    Tips::error(LoadItunesBackupDlg::tr("The backup in %1 cannot be opened: its summary Manifest.plist is damaged "
                                        "or cannot be read. %2")
                    .arg(QDir::toNativeSeparators(folder).toHtmlEscaped(), MBDBParser::unreadableBackupRemedy()));
}

}  // namespace

void Ui_LoadItunesBackupDlg::setupUi(QDialog* dialog)
{
    dialog->resize(600, 400);
    dialog->setWindowTitle(QStringLiteral("Dialog"));
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setSpacing(10);
    verticalLayout->setContentsMargins(-1, 15, -1, 15);
    lbTitle = new QLabel(LoadItunesBackupDlg::tr("IDS_SELECT_AN_ITUNES_BACKUP_TO_LOAD"), dialog);
    lbTitle->setObjectName(QStringLiteral("lbTitle"));
    listBackups = new QTreeView(dialog);
    listBackups->setObjectName(QStringLiteral("listBackups"));
    listBackups->setIndentation(0);
    lbAddOther = new QLabel(LoadItunesBackupDlg::tr("IDS_NO_BACKUP_LISTED_THERE_CLICK_<a href=\"#\">Here</a>_ADD"), dialog);
    lbAddOther->setObjectName(QStringLiteral("lbAddOther"));
    lbAddOther->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const FramelessDlg::FootRow row = FramelessDlg::footRow(dialog, QStringLiteral("Load"), QStringLiteral("btnLoad"));
    widget = row.widget;
    btnLoad = row.ok;
    btnLoad->setStyleSheet(QStringLiteral("margin-right:15px;"));
    btnCancel = row.cancel;
    verticalLayout->addWidget(lbTitle);
    verticalLayout->addWidget(listBackups);
    verticalLayout->addWidget(lbAddOther);
    verticalLayout->addWidget(widget);
}

LoadItunesBackupDlg::LoadItunesBackupDlg(QWidget* parent)
    : FramelessDlg(parent), ui(new Ui_LoadItunesBackupDlg), model(this)
{
    ui->setupUi(this);
    connect(ui->btnLoad, &QPushButton::pressed, this, &LoadItunesBackupDlg::btnLoadClicked);
    connect(ui->listBackups, &QTreeView::doubleClicked, this, &LoadItunesBackupDlg::btnLoadClicked);
    connect(ui->lbAddOther, &QLabel::linkActivated, this, &LoadItunesBackupDlg::btnAddOtherClicked);
    connect(ui->btnCancel, &QPushButton::pressed, this, &LoadItunesBackupDlg::reject);
    ui->listBackups->setModel(&model);
    fillList();
}

LoadItunesBackupDlg::~LoadItunesBackupDlg()
{
    delete ui;
}

void LoadItunesBackupDlg::fillList()
{
    for (const QString& root : BackupManifest::iTunesBackupDirs()) {
        const QFileInfoList folders =
            QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time | QDir::Reversed);
        for (const QFileInfo& folder : folders) {
            const QDir dir(folder.absoluteFilePath());
            if (!dir.exists(QStringLiteral("Manifest.plist"))
                || !(dir.exists(QStringLiteral("Manifest.mbdb")) || dir.exists(QStringLiteral("Manifest.db"))))
                continue;
            QSharedPointer<BackupManifest> backup(new BackupManifest(folder.absoluteFilePath()));
            try {
                backup->readManifestInfo();
                model.addBackup(backup);
            } catch (const std::exception& e) {
                tellUnreadable(folder.absoluteFilePath(), e);
            }
        }
    }
    ui->listBackups->setCurrentIndex(QModelIndex());
    if (model.rowCount() > 0)
        return;
    Tips::warning(QStringLiteral("Can't find any backups. If you are using MacOS 10.14 or above,  please click ")
                  + g_serverLink(QStringLiteral("/tutorial/access-iphone-backups-on-mac-os-mojave.html"),
                                 QStringLiteral("HERE"))
                  + QStringLiteral("."));
}

void LoadItunesBackupDlg::btnLoadClicked()
{
    const auto* node = static_cast<const ItemModelLoadBk::_BKItemNode*>(
        AbsTreeItemModel::itemNode(ui->listBackups->currentIndex()));
    if (!node) {
        Tips::warning(tr("IDS_PLEASE_SELECT_ONE_ITUNES_BACKUP"));
        return;
    }
    selectedBackup = node->manifest;
    accept();
}

QString LoadItunesBackupDlg::askFolder()
{
    return QFileDialog::getExistingDirectory(nullptr, QString(), QDir::homePath(), QFileDialog::ShowDirsOnly);
}

void LoadItunesBackupDlg::btnAddOtherClicked(const QString&)
{
    const QString path = askFolder();
    if (path.isEmpty())
        return;
    QSharedPointer<BackupManifest> backup(new BackupManifest(path));
    for (const QSharedPointer<BackupManifest>& listed : model.backups()) {
        if (listed->dirPathMd5() == backup->dirPathMd5()) {
            Tips::warning(tr("IDS_LOAD_BK_EXISTS"));
            return;
        }
    }
    // A folder without the backup's summary is told in words, with the folder to choose.
    if (!backup->dir.exists(QStringLiteral("Manifest.plist"))) {
        Tips::warning(tr("The folder %1 is not an iTunes backup: it holds no Manifest.plist. Please choose the folder "
                         "of one backup instead, the one named after your iPhone's identifier in %2.")
                          .arg(QDir::toNativeSeparators(backup->dir.absolutePath()).toHtmlEscaped(),
                               QDir::toNativeSeparators(BackupManifest::iTunesBackupDirs().first()).toHtmlEscaped()));
        return;
    }
    try {
        backup->readManifestInfo();
        const ItemModelLoadBk::_BKItemNode* node = model.addBackup(backup);
        ui->listBackups->setCurrentIndex(model.indexOfItemNode(node));
    } catch (const std::exception& e) {
        tellUnreadable(backup->dir.absolutePath(), e);
    }
}

void LoadItunesBackupDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    const int w = event->size().width() - 80;
    ui->listBackups->setColumnWidth(0, int(0.4 * w));
    ui->listBackups->setColumnWidth(1, int(0.25 * w));
    ui->listBackups->setColumnWidth(2, int(0.35 * w));
}
