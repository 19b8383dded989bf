// The command targets: every message command gathers the messages of its scope here
// and hands them to its family's operation.
#include "ui/window/MainWindow.h"

#include "core/records/MsgData.h"
#include "core/widgets/MyTreeView.h"
#include "core/widgets/Tips.h"
#include "ui/models/ItemModelSms.h"
#include "ui/models/TreeNodes.h"
#include "ui/window/Ui_MainWindow.h"

#include <QItemSelectionModel>

#include <optional>

// The operations. The work that builds an operation sets its entry here, for example
//   case CommandFamily::Backup:
//       return [](MainWindow& w, const QList<_MsgMessage*>& list, CommandScope) { w.backupMessages(list); };
// Until then the entry stays empty and its menu entries disabled.
namespace {

MainWindow::MessageOperation initialOperation(CommandFamily family)
{
    switch (family) {
    case CommandFamily::Backup:  // backup to a local database
        return [](MainWindow& w, const QList<_MsgMessage*>& list, CommandScope) { w.backupMessages(list); };
    case CommandFamily::Del:  // delete selected messages, a conversation or a database
        return [](MainWindow& w, const QList<_MsgMessage*>& list, CommandScope scope) { w.deleteMessages(list, scope); };
    case CommandFamily::Export:  // export to files
        return [](MainWindow& w, const QList<_MsgMessage*>& list, CommandScope) { w.exportMessages(list); };
    case CommandFamily::ExtractMedia:  // extract attachments
        return [](MainWindow& w, const QList<_MsgMessage*>& list, CommandScope) { w.extractMediaFiles(list); };
    case CommandFamily::Print:  // print
        return [](MainWindow& w, const QList<_MsgMessage*>& list, CommandScope) { w.printMMS(list); };
    case CommandFamily::Export2ITunesBK:  // export into an iTunes backup
        return [](MainWindow& w, const QList<_MsgMessage*>& list, CommandScope) { w.export2ITunesBK(list); };
    case CommandFamily::I2I:   // transfer to another iPhone
    case CommandFamily::Db2I:  // transfer from a local database to an iPhone
        return [](MainWindow& w, const QList<_MsgMessage*>& list, CommandScope) { w.restore2ios(list); };
    }
    return nullptr;
}

MainWindow::ImportOperation initialImport(MainWindow::ImportKind kind)
{
    switch (kind) {
    case MainWindow::ImportKind::ITunes:  // import from an iTunes backup
        return [](MainWindow& w, const QString& name) { w.importFromiTunes(name); };
    case MainWindow::ImportKind::Messaging:  // import from the Mac's Messages
        return [](MainWindow& w, const QString& name) { w.importFromMessaging(name); };
    }
    return nullptr;
}

}  // namespace

MainWindow::MessageOperation& MainWindow::messageOperation(CommandFamily family)
{
    static MessageOperation table[kCommandFamilyCount] = {
        initialOperation(CommandFamily(0)), initialOperation(CommandFamily(1)), initialOperation(CommandFamily(2)),
        initialOperation(CommandFamily(3)), initialOperation(CommandFamily(4)), initialOperation(CommandFamily(5)),
        initialOperation(CommandFamily(6)), initialOperation(CommandFamily(7))};
    return table[int(family)];
}

MainWindow::ImportOperation& MainWindow::importOperation(ImportKind kind)
{
    static ImportOperation table[2] = {initialImport(ImportKind::ITunes), initialImport(ImportKind::Messaging)};
    return table[int(kind)];
}

void MainWindow::runCommand(CommandFamily family, CommandScope scope)
{
    const MessageOperation operation = messageOperation(family);
    if (!operation)
        return;
    const WorkHold hold(*this);
    try {
        if (scope == CommandScope::Auto) {
            const QItemSelectionModel* selection = ui->treeViewSMS->selectionModel();
            const AbsTreeItemModel::_ItemNode* node = currentTreeNode();
            scope = pickScope(selection && selection->hasSelection(), node ? node->type : 0);
        }
        // The hold keeps an unplugged device's node until the command ends; a copy of the
        // source's records keeps them alive whatever removes the node meanwhile.
        std::optional<MsgData> hold;
        if (const _AbsDBItemNode* source = currentSourceNode())
            hold = source->msgData;

        QList<_MsgMessage*> messages;
        switch (scope) {
        case CommandScope::Sel: messages = selectedMessages(); break;
        case CommandScope::Chat: messages = smsModel->messageList(); break;
        case CommandScope::All:
            // Deleting a whole database reads nothing of it, and an empty one goes too.
            if (family == CommandFamily::Del)
                break;
            messages = curAllMessages();
            if (messages.isEmpty())
                return;
            break;
        case CommandScope::None:
        case CommandScope::Auto: return;
        }
        operation(*this, messages, scope);
    } catch (const std::exception& e) {
        Tips::error(QString::fromUtf8(e.what()));
    }
}

void MainWindow::runImport(ImportKind kind, bool toCurrentLocalDb)
{
    const ImportOperation operation = importOperation(kind);
    if (!operation)
        return;
    QString name;
    if (toCurrentLocalDb) {
        const AbsTreeItemModel::_ItemNode* node = currentTreeNode();
        if (!node || node->type != ITEMNODE_LOCALDB)
            return;
        name = node->text;
    }
    const WorkHold hold(*this);
    try {
        operation(*this, name);
    } catch (const std::exception& e) {
        Tips::error(QString::fromUtf8(e.what()));
    }
}

void MainWindow::miImportItunes()
{
    runImport(ImportKind::ITunes, false);
}

void MainWindow::miImportToLocalDb()
{
    runImport(ImportKind::ITunes, true);
}

void MainWindow::miImportMessaging()
{
    runImport(ImportKind::Messaging, false);
}

void MainWindow::miImportMessagingToLocalDb()
{
    runImport(ImportKind::Messaging, true);
}
