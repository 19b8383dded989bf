#include "ui/window/MainWindow.h"

#include "core/country/CountryInfo.h"
#include "core/files/DataFolder.h"
#include "core/files/Product.h"
#include "core/widgets/MyTreeView.h"
#include "core/widgets/StyleSheet.h"
#include "core/widgets/Tips.h"
#include "device/IOSDevice.h"
#include "stores/IOS6MessageDb.h"
#include "ui/models/ItemModelMain.h"
#include "ui/models/ItemModelSms.h"
#include "ui/window/Ui_MainWindow.h"

#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QUrl>
#include <QSplitter>
#include <QStatusBar>

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), ui(new Ui_MainWindow), treeModel(nullptr), smsModel(nullptr), bubbleViewMgr(this),
      statusLabel(nullptr), curChat(nullptr)
{
    ui->setupUi(this);
    setStyleSheet(getStyleSheet());
    connect(ui->treeViewDS, &MyTreeView::onSelectionChanged, this, &MainWindow::onMainTreeSelected);
    connect(ui->treeViewDS, &MyTreeView::createContextMenu, this, &MainWindow::onMainTreeContextMenu);
    connect(ui->treeViewSMS, &MyTreeView::onSelectionChanged, this, &MainWindow::onSMSItemSelected);
    connect(ui->treeViewSMS, &MyTreeView::createContextMenu, this, &MainWindow::onSMSContextMenu);
    connect(ui->btnSearchHandle, &QToolButton::pressed, this, &MainWindow::searchCotnact);
    connect(ui->txtHandleKeyword, &QLineEdit::returnPressed, this, &MainWindow::searchCotnact);
    connect(ui->btnSearchSMS, &QToolButton::pressed, this, &MainWindow::searchMessages);
    connect(ui->txtSMSKeyword, &QLineEdit::returnPressed, this, &MainWindow::searchMessages);
    ui->splitter->setSizes({200, 450, 350});

    treeModel = new ItemModelMain(this);
    ui->treeViewDS->setModel(treeModel);
    connect(treeModel, &QAbstractItemModel::rowsAboutToBeRemoved, this, &MainWindow::onTreeRowsAboutToBeRemoved);
    // A device plugged in or unplugged changes what the menus offer.
    connect(treeModel, &QAbstractItemModel::rowsInserted, this, &MainWindow::updateMenuActionState);
    connect(treeModel, &QAbstractItemModel::rowsRemoved, this, &MainWindow::updateMenuActionState);
    ui->treeViewDS->expandAll();

    smsModel = new ItemModelSms(this);
    ui->treeViewSMS->setModel(smsModel);
    ui->treeViewSMS->setSortingEnabled(true);
    QHeaderView* header = ui->treeViewSMS->header();
    header->setSectionsMovable(false);
    header->setSortIndicator(0, Qt::AscendingOrder);
    connect(header, &QHeaderView::sortIndicatorChanged, this, &MainWindow::onSMSSortIndicatorChanged);
    ui->treeViewSMS->setUniformRowHeights(true);  // no row is measured ahead of painting
    header->resizeSection(ItemModelSms::ColDate, 160);
    header->resizeSection(ItemModelSms::ColFlag, 50);
    header->resizeSection(ItemModelSms::ColContact, 120);

    bubbleViewMgr.setWebview(ui->webViewSMS);
    initMainMenu();
    setWindowTitle(g_productTitle());

    statusLabel = new QLabel(ui->statusBar);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    // The advertisement comes from the network: only a web address is opened, never a
    // local file or another scheme.
    connect(statusLabel, &QLabel::linkActivated, this, [](const QString& link) {
        const QUrl url(link, QUrl::StrictMode);
        if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
            && !url.host().isEmpty())
            g_openLink(link);
    });
    ui->statusBar->setStyleSheet(QStringLiteral("QStatusBar::item{border: 0px}"));
    ui->statusBar->addWidget(statusLabel, 0);
    QFile adv(g_dataSaveDir().filePath(QStringLiteral("last-adv")));
    if (adv.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = adv.readAll();
        statusLabel->setText(QString::fromUtf8(bytes.left(bytes.indexOf('\0') < 0 ? bytes.size() : bytes.indexOf('\0'))));
    }

    startDeviceWatch();
    openLocalDatabases();
    ui->treeViewDS->expand(treeModel->indexOfItemNode(treeModel->rootLocalDb()));
    startUpdateCheck();
    addDeviceSnapshots();
    updateMenuActionState();
}

MainWindow::~MainWindow()
{
    // The views outlive this part of the window (the base deletes them): nothing they or
    // the tree model signal from here on may reach its slots.
    ui->treeViewDS->disconnect(this);
    ui->treeViewSMS->disconnect(this);
    ui->treeViewSMS->header()->disconnect(this);
    treeModel->disconnect(this);
    delete ui;
    treeModel->deleteLater();
    smsModel->deleteLater();
}

void MainWindow::openLocalDatabases()
{
    const QDir root = g_localDbDir();
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        QSharedPointer<AbsMessageDb> db(new IOS6MessageDb(QDir(root.filePath(name)), _CountryInfo(), true));
        treeModel->addLocalDb(db, name);
    }
}

void MainWindow::addDeviceSnapshots()
{
    const QDir root(g_dataSaveDir().filePath(QStringLiteral("virtual_ios")));
    if (!root.exists())
        return;
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        QSharedPointer<IOSDevice> device(new IOSDevice);
        device->DeviceName = name;
        device->UDID = root.absoluteFilePath(name);
        QSharedPointer<AbsMessageDb> db(new IOS6MessageDb(QDir(device->UDID), _CountryInfo(), true));
        _IOSDeviceItemNode* node = treeModel->addIOSDevice(db, device, true);
        try {
            db->chats(node->msgData);
            treeModel->listChats(node);
        } catch (const std::exception& e) {
            Tips::error(QString::fromUtf8(e.what()));
        }
    }
}

AbsTreeItemModel::_ItemNode* MainWindow::currentTreeNode() const
{
    return AbsTreeItemModel::itemNode(ui->treeViewDS->currentIndex());
}

_AbsDBItemNode* MainWindow::currentSourceNode() const
{
    AbsTreeItemModel::_ItemNode* node = currentTreeNode();
    if (node && node->type == ITEMNODE_CHAT)
        node = node->parent;
    if (!node || (node->type != ITEMNODE_IPHONE && node->type != ITEMNODE_LOCALDB))
        return nullptr;
    return static_cast<_AbsDBItemNode*>(node);
}

QList<_IOSDeviceItemNode*> MainWindow::transferTargets() const
{
    const _AbsDBItemNode* source = currentSourceNode();
    const auto* sourceDevice =
        source && source->type == ITEMNODE_IPHONE ? static_cast<const _IOSDeviceItemNode*>(source) : nullptr;
    QList<_IOSDeviceItemNode*> targets;
    for (AbsTreeItemModel::_ItemNode* child : treeModel->rootDevice()->children) {
        auto* node = child->type == ITEMNODE_IPHONE ? static_cast<_IOSDeviceItemNode*>(child) : nullptr;
        if (node && !node->snapshot && node->device
            && !(sourceDevice && sourceDevice->device && sourceDevice->device->UDID == node->device->UDID))
            targets << node;
    }
    return targets;
}

QList<_MsgMessage*> MainWindow::selectedMessages() const
{
    QList<_MsgMessage*> list;
    const QItemSelectionModel* selection = ui->treeViewSMS->selectionModel();
    if (!selection)
        return list;
    for (const QModelIndex& row : selection->selectedRows(0)) {
        if (_MsgMessage* msg = smsModel->messageAt(row))
            list << msg;
    }
    return list;
}

QList<_MsgMessage*> MainWindow::curAllMessages()
{
    _AbsDBItemNode* source = currentSourceNode();
    if (!source || !source->db)
        return {};
    source->db->messages(source->msgData, 0);
    return source->msgData.messages();
}
