// The menu bar, the tool bar and the two context menus of the main window, and the
// rule that enables their entries.
#include "ui/window/MainWindow.h"

#include "core/widgets/MyTreeView.h"
#include "ui/models/ItemModelMain.h"
#include "ui/window/MenuRules.h"
#include "ui/window/ProgramExit.h"
#include "ui/window/Ui_MainWindow.h"

#include <QAction>
#include <QCursor>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

namespace {

const CommandFamily kMainMenuFamilies[] = {CommandFamily::Backup, CommandFamily::I2I, CommandFamily::Db2I,
                                           CommandFamily::ExtractMedia, CommandFamily::Export,
                                           CommandFamily::Print, CommandFamily::Del};

}  // namespace

QAction* MainWindow::addCommandAction(QMenu* menu, CommandFamily family, CommandScope scope)
{
    QAction* action = menu->addAction(commandText(family, scope));
    action->setEnabled(bool(messageOperation(family)));
    connect(action, &QAction::triggered, this, [this, family, scope] { runCommand(family, scope); });
    return action;
}

void MainWindow::initMainMenu()
{
    QMenu* file = ui->menuBar->addMenu(tr("&File"));
    m_importItunes = file->addAction(tr("Import Messages from iTunes Backup to Local Database"), this,
                                     &MainWindow::miImportItunes);
    m_importMessaging = file->addAction(tr("Import Messages from iMessage(Mac) to Local Database"), this,
                                        &MainWindow::miImportMessaging);
    file->addSeparator();
    QAction* quit = file->addAction(tr("Quit"), this, &QWidget::close);
    quit->setMenuRole(QAction::QuitRole);
    quit->setShortcut(QKeySequence::Quit);
    ProgramExit::watchQuitKey();

    QMenu* messages = ui->menuBar->addMenu(tr("&Messages"));
    for (CommandFamily family : kMainMenuFamilies) {
        QAction* action = addCommandAction(messages, family, CommandScope::Auto);
        // The tool bar shows the text on two lines, so that every command fits the
        // window's default width.
        const QString text = action->text();
        const int middle = text.indexOf(QLatin1Char(' '), text.size() / 2);
        if (middle > 0)
            action->setIconText(text.left(middle) + QLatin1Char('\n') + text.mid(middle + 1));
        m_mainActions[int(family)] = action;
        ui->mainToolBar->addAction(action);
    }
    ui->mainToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_mainActions[int(CommandFamily::Print)]->setShortcut(QKeySequence::Print);

    // Find puts the cursor into the message search; Delete deletes the selected messages
    // of a local database (after its question).
    auto* find = new QAction(this);
    find->setShortcut(QKeySequence::Find);
    connect(find, &QAction::triggered, this, [this] {
        ui->txtSMSKeyword->setFocus(Qt::ShortcutFocusReason);
        ui->txtSMSKeyword->selectAll();
    });
    addAction(find);
    auto* del = new QAction(ui->treeViewSMS);
    del->setShortcut(QKeySequence::Delete);
    del->setShortcutContext(Qt::WidgetShortcut);
    connect(del, &QAction::triggered, this, [this] {
        const _AbsDBItemNode* source = currentSourceNode();
        if (source && source->type == ITEMNODE_LOCALDB && !selectedMessages().isEmpty())
            runCommand(CommandFamily::Del, CommandScope::Sel);
    });
    ui->treeViewSMS->addAction(del);
    updateMenuActionState();
}

void MainWindow::updateMenuActionState()
{
    const _AbsDBItemNode* source = currentSourceNode();
    const int sourceType = source ? source->type : 0;
    const int iphones = treeModel ? transferTargets().size() : 0;
    for (CommandFamily family : kMainMenuFamilies) {
        if (QAction* action = m_mainActions[int(family)])
            action->setEnabled(messageOperation(family) && mainMenuEnabled(family, sourceType, iphones));
    }
    if (m_importItunes)
        m_importItunes->setEnabled(bool(importOperation(ImportKind::ITunes)));
    if (m_importMessaging)
        m_importMessaging->setEnabled(bool(importOperation(ImportKind::Messaging)));
}

void MainWindow::onMainTreeContextMenu()
{
    const QPoint at = ui->treeViewDS->viewport()->mapFromGlobal(QCursor::pos());
    const QModelIndex index = ui->treeViewDS->indexAt(at);
    AbsTreeItemModel::_ItemNode* node = AbsTreeItemModel::itemNode(index);
    if (!node)
        return;
    if (ui->treeViewDS->currentIndex() != index)
        ui->treeViewDS->setCurrentIndex(index);
    const bool chat = node->type == ITEMNODE_CHAT;
    const int sourceType = chat ? (node->parent ? node->parent->type : 0) : node->type;
    const int iphones = transferTargets().size();

    QMenu menu(this);
    if (!chat && sourceType == ITEMNODE_LOCALDB) {
        menu.addAction(tr("Import Messages from iTunes Backup to this Local Database"), this,
                       &MainWindow::miImportToLocalDb)
            ->setEnabled(bool(importOperation(ImportKind::ITunes)));
        menu.addAction(tr("Import Messages from iMessage(Mac) to this Local Database"), this,
                       &MainWindow::miImportMessagingToLocalDb)
            ->setEnabled(bool(importOperation(ImportKind::Messaging)));
        menu.addSeparator();
    }
    for (CommandFamily family : contextFamilies(ContextMenuKind::Tree, sourceType, iphones))
        addCommandAction(&menu, family, chat ? CommandScope::Chat : CommandScope::All);
    if (!menu.isEmpty())
        menu.exec(QCursor::pos());
}

void MainWindow::onSMSContextMenu()
{
    const _AbsDBItemNode* source = currentSourceNode();
    if (!source)
        return;
    const int iphones = transferTargets().size();
    QMenu menu(this);
    for (CommandFamily family : contextFamilies(ContextMenuKind::List, source->type, iphones))
        addCommandAction(&menu, family, CommandScope::Sel);
    if (!menu.isEmpty())
        menu.exec(QCursor::pos());
}
