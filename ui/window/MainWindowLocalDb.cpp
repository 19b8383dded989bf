// Backing messages up into a local database, and deleting messages, conversations and
// whole local databases.
#include "ui/window/MainWindow.h"

#include "core/country/CountryInfo.h"
#include "core/files/DataFolder.h"
#include "core/html/MessageHtml.h"
#include "core/records/MsgData.h"
#include "core/widgets/MyTreeView.h"
#include "core/widgets/ProgressForm.h"
#include "core/widgets/Tips.h"
#include "localdb/BackupSMSThread.h"
#include "localdb/DeleteMMSThread.h"
#include "localdb/LocalDbSelForm.h"
#include "stores/IOS6MessageDb.h"
#include "ui/models/ItemModelMain.h"
#include "ui/models/TreeNodes.h"
#include "ui/window/RunWorker.h"
#include "ui/window/Ui_MainWindow.h"

#include <QFileInfo>
#include <QPersistentModelIndex>
#include <QTimer>

namespace {

// The folder of a local database node's store; empty for any other store.
QDir localDbFolder(const _AbsDBItemNode* node)
{
    const auto* store = dynamic_cast<const IOS6MessageDb*>(node ? node->db.data() : nullptr);
    return store ? store->dir : QDir();
}

}  // namespace

void MainWindow::backupMessages(const QList<_MsgMessage*>& messages)
{
    if (const _AbsDBItemNode* source = currentSourceNode()) {
        const LeftOutFiles leftOut = source->leftOut;  // the node may go while the name is asked
        backupMessages(source->text + QStringLiteral("_Backup"), messages, &leftOut);
    }
}

void MainWindow::backupMessages(QString dbName, const QList<_MsgMessage*>& messages, const LeftOutFiles* leftOut)
{
    QStringList names;
    for (const AbsTreeItemModel::_ItemNode* node : treeModel->rootLocalDb()->children)
        names << node->text;
    QString name;
    {
        LocalDbSelForm form(names, dbName, this);
        name = form.execGetDbName();
    }
    if (name.isEmpty())
        return;

    _AbsDBItemNode* target = nullptr;
    for (AbsTreeItemModel::_ItemNode* node : treeModel->rootLocalDb()->children) {
        if (node->type == ITEMNODE_LOCALDB && QString::compare(node->text, name, Qt::CaseInsensitive) == 0) {
            target = static_cast<_AbsDBItemNode*>(node);
            break;
        }
    }
    if (!target) {
        QSharedPointer<AbsMessageDb> db(
            new IOS6MessageDb(QDir(g_localDbDir().absoluteFilePath(name)), _CountryInfo(), true));
        target = treeModel->addLocalDb(db, name);
    }
    target->db->close();  // the worker is the only writer of the file

    ProgressForm form(QString(), this);
    BackupSMSThread worker(messages, localDbFolder(target), _CountryInfo(), form, this);
    if (leftOut)
        worker.leftOut = *leftOut;
    // A backup that finished before a cancel took effect is shown like any other.
    if (!runLastStep(form, worker))
        return;
    treeModel->clearChilds(target);
    target->db->messages(target->msgData, 0);
    treeModel->listChats(target);
    iniShowDSNode(target);
}

void MainWindow::deleteMessages(const QList<_MsgMessage*>& messages, CommandScope scope)
{
    _AbsDBItemNode* source = currentSourceNode();
    if (!source || source->type != ITEMNODE_LOCALDB)
        return;  // messages are deleted only from a local database
    switch (scope) {
    case CommandScope::Sel: deleteSelected(source, messages); break;
    case CommandScope::Chat: deleteConversation(source, messages); break;
    case CommandScope::All: deleteLocalDb(source); break;
    case CommandScope::None:
    case CommandScope::Auto: break;
    }
}

bool MainWindow::runDeleteWorker(_AbsDBItemNode* source, const QList<_MsgMessage*>& messages)
{
    ProgressForm form(QString(), this);
    source->db->close();
    const QDir folder = localDbFolder(source);
    DeleteMMSThread worker(folder, messages, form, this);
    // A deletion that finished before a cancel took effect leaves the views too.
    return runLastStep(form, worker);
}

// Takes the deleted messages out of their chats and the source's store and frees them.
// No view may hold them any more.
void MainWindow::dropRecords(_AbsDBItemNode* source, const QList<_MsgMessage*>& messages)
{
    __MsgData* store = source->msgData.p();
    for (_MsgMessage* msg : messages) {
        if (!msg || store->messages.value(msg->rowid) != msg)
            continue;
        if (msg->chat)
            msg->chat->messages.remove(msg->rowid);
        store->messages.remove(msg->rowid);
        delete msg;
    }
}

void MainWindow::deleteSelected(_AbsDBItemNode* source, const QList<_MsgMessage*>& messages)
{
    if (!Tips::question(tr("IDS_CONFIRM_DEL_SEL_MMS")))
        return;
    const QList<_MsgMessage*> list = messages;
    if (!runDeleteWorker(source, list))
        return;
    const QPersistentModelIndex current(ui->treeViewDS->currentIndex());
    resetMessagesShow();
    ui->treeViewDS->setCurrentIndex(QModelIndex());
    dropRecords(source, list);
    QTimer::singleShot(0, this, [this, current] {
        if (current.isValid())
            ui->treeViewDS->setCurrentIndex(current);
    });
}

void MainWindow::deleteConversation(_AbsDBItemNode* source, const QList<_MsgMessage*>& messages)
{
    const AbsTreeItemModel::_ItemNode* node = currentTreeNode();
    if (!node || node->type != ITEMNODE_CHAT || !Tips::question(tr("IDS_CONFIRM_DEL_CHAT_MMS")))
        return;
    const QList<_MsgMessage*> list = messages;
    if (!runDeleteWorker(source, list))
        return;
    const QList<_MsgChat*> chats = static_cast<const _ChatSessionItemNode*>(node)->chatMerge.chats;
    resetMessagesShow();
    ui->treeViewDS->setCurrentIndex(QModelIndex());  // no neighbour becomes current and shown
    treeModel->removeNode(node);
    dropRecords(source, list);
    // A chat goes with its last message; one that still holds messages stays.
    __MsgData* store = source->msgData.p();
    for (_MsgChat* chat : chats) {
        if (chat && chat->messages.isEmpty() && store->chats.value(chat->rowid) == chat) {
            store->chats.remove(chat->rowid);
            delete chat;
        }
    }
}

void MainWindow::deleteLocalDb(_AbsDBItemNode* source)
{
    if (currentTreeNode() != source || !Tips::question(tr("IDS_CONFIRM_DEL_THIS_LOCALDB")))
        return;
    const QString name = source->text;
    // Only a folder directly in "local_databases" goes; a link there goes as a link.
    const QFileInfo folder(g_localDbDir().absoluteFilePath(name));
    const bool direct = !name.contains(QLatin1Char('/')) && name.count(QLatin1Char('.')) != name.size() &&
                        QFileInfo(folder.absolutePath()).canonicalFilePath() == g_localDbDir().canonicalPath();
    source->db->close();
    if (direct)
        g_delDirCascade(folder.absoluteFilePath());
    if (!direct || QFileInfo::exists(folder.absoluteFilePath()) || QFileInfo(folder.absoluteFilePath()).isSymLink()) {
        Tips::error(tr("The Database folder %1 could not be deleted.")
                        .arg(MessageHtml::escape(QDir::toNativeSeparators(folder.absoluteFilePath()))));
        return;
    }
    treeModel->removeNode(source);
    Tips::info(tr("IDS_DEL_LOCALDB_SUC").replace(QStringLiteral("%0"), MessageHtml::escape(name)));
}
