// Source selection, the sorted message list and the two searches of the main window.
#include "ui/window/MainWindow.h"

#include "core/html/MessageHtml.h"
#include "core/records/MsgData.h"
#include "core/widgets/MyTreeView.h"
#include "core/widgets/Tips.h"
#include "stores/AbsMessageDb.h"
#include "ui/models/ItemModelMain.h"
#include "ui/models/ItemModelSms.h"
#include "ui/window/Ui_MainWindow.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QTimer>

namespace {

const int kTitleLength = 25;

QString shownTitle(const _MsgChat* chat)
{
    if (!chat)
        return QStringLiteral("All");
    const QString title = chat->displayName(false);
    return title.size() > kTitleLength ? title.left(kTitleLength) + QStringLiteral("...") : title;
}

}  // namespace

void MainWindow::showMessages(QList<_MsgMessage*> messages, _MsgChat* chat)
{
    curChat = chat;
    if (ui->treeViewSMS->header()->sortIndicatorOrder() == Qt::AscendingOrder)
        msgSort(messages, compareMsgMessageAsc);
    else
        msgSort(messages, compareMsgMessageDesc);
    smsModel->loadSMS(messages);
    bubbleViewMgr.showBubble(messages);
    ui->lbSMSCount->setText(tr("Messages: %1").arg(messages.size()));
    ui->lbChatName->setText(shownTitle(chat));
}

void MainWindow::resetMessagesShow()
{
    curChat = nullptr;
    m_shownNode = nullptr;
    smsModel->loadSMS({});
    bubbleViewMgr.showBubble({});
    ui->lbSMSCount->setText(tr("Messages: 0"));
    ui->lbChatName->setText(QString());
}

void MainWindow::iniShowDSNode(const AbsTreeItemModel::_ItemNode* node)
{
    const QPersistentModelIndex index(treeModel->indexOfItemNode(node));
    ui->treeViewDS->expand(index);
    QTimer::singleShot(0, this, [this, index] {
        if (index.isValid())
            ui->treeViewDS->setCurrentIndex(index);
    });
}

void MainWindow::onMainTreeSelected(const QItemSelection& selected, const QItemSelection&)
{
    if (!smsModel)
        return;  // a view announcing its first model during construction
    updateMenuActionState();
    if (selected.isEmpty() || selected.first().indexes().isEmpty()) {
        resetMessagesShow();
        return;
    }
    AbsTreeItemModel::_ItemNode* node = AbsTreeItemModel::itemNode(selected.first().indexes().first());
    if (!node) {
        resetMessagesShow();
        return;
    }
    try {
        switch (node->type) {
        case ITEMNODE_IPHONE: {
            auto* source = static_cast<_AbsDBItemNode*>(node);
            if (source->db)
                source->db->messages(source->msgData, 0);
            showMessages(source->msgData.messages(), nullptr);
            m_shownNode = node;
            break;
        }
        case ITEMNODE_LOCALDB: {
            auto* source = static_cast<_AbsDBItemNode*>(node);
            if (source->children.isEmpty() && source->db) {
                source->db->chats(source->msgData);
                treeModel->listChats(source);
                const QPersistentModelIndex index(treeModel->indexOfItemNode(source));
                QTimer::singleShot(0, this, [this, index] {
                    if (index.isValid())
                        ui->treeViewDS->expand(index);
                });
                if (source->children.isEmpty()) {
                    resetMessagesShow();
                    break;
                }
                source->db->messages(source->msgData, 0);
            }
            showMessages(source->msgData.messages(), nullptr);
            m_shownNode = node;
            break;
        }
        case ITEMNODE_CHAT: {
            const _MsgChatMerge& merge = static_cast<_ChatSessionItemNode*>(node)->chatMerge;
            if (merge.chats.isEmpty()) {
                resetMessagesShow();
                break;
            }
            showMessages(merge.messages(), merge.chats.first());
            m_shownNode = node;
            break;
        }
        default: resetMessagesShow();
        }
    } catch (const std::exception& e) {
        Tips::error(QString::fromUtf8(e.what()));
    }
}

void MainWindow::onSMSItemSelected(const QItemSelection& selected, const QItemSelection&)
{
    const QModelIndexList indexes = selected.indexes();
    if (!indexes.isEmpty() && smsModel->messageAt(indexes.first()))
        bubbleViewMgr.scrollToPos(indexes.first().row());
}

void MainWindow::onSMSSortIndicatorChanged(int column, Qt::SortOrder)
{
    if (column != 0) {
        ui->treeViewSMS->header()->setSortIndicator(0, Qt::AscendingOrder);  // signals again with column 0
        return;
    }
    showMessages(smsModel->messageList(), curChat);
}

void MainWindow::searchMessages()
{
    const QString keyword = ui->txtSMSKeyword->text().trimmed();
    if (keyword.isEmpty())
        return;
    const QList<_MsgMessage*>& list = smsModel->messageList();
    if (list.isEmpty()) {
        Tips::info(tr("IDS_CAN_NOT_FOUND_AND_MESSAGES"));
        return;
    }
    const QModelIndex current = ui->treeViewSMS->currentIndex();
    const int start = current.isValid() ? current.row() + 1 : 0;
    for (int i = 0; i < list.size(); ++i) {
        const int row = (start + i) % list.size();
        if (list.at(row) && list.at(row)->summary().contains(keyword, Qt::CaseInsensitive)) {
            ui->treeViewSMS->setCurrentIndex(smsModel->indexOfPos(row));
            return;
        }
    }
    Tips::info(tr("IDS_CAN_NOT_FOUNDSMS_KEYWORD_%0").arg(MessageHtml::escape(keyword)));
}

void MainWindow::searchCotnact()
{
    const AbsTreeItemModel::_ItemNode* node = currentTreeNode();
    if (!node)
        return;
    const AbsTreeItemModel::_ItemNode* source = node;
    int start = 0;
    if (node->type == ITEMNODE_CHAT && node->parent) {
        source = node->parent;
        start = source->children.indexOf(const_cast<AbsTreeItemModel::_ItemNode*>(node)) + 1;
    } else if (node->type != ITEMNODE_IPHONE && node->type != ITEMNODE_LOCALDB) {
        return;
    }
    const QString keyword = ui->txtHandleKeyword->text().trimmed();
    if (keyword.isEmpty())
        return;
    const QList<AbsTreeItemModel::_ItemNode*>& chats = source->children;
    for (int i = 0; i < chats.size(); ++i) {
        const AbsTreeItemModel::_ItemNode* chat = chats.at((start + i) % chats.size());
        if (chat->text.contains(keyword, Qt::CaseInsensitive)) {
            ui->treeViewDS->setCurrentIndex(treeModel->indexOfItemNode(chat));
            return;
        }
    }
    Tips::info(tr("IDS_CAN_NOT_FOUNDCONTACT_KEYWORD_%0").arg(MessageHtml::escape(keyword)));
}

void MainWindow::onTreeRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last)
{
    const AbsTreeItemModel::_ItemNode* parentNode = AbsTreeItemModel::itemNode(parent);
    for (const AbsTreeItemModel::_ItemNode* node = m_shownNode; node; node = node->parent) {
        if (node->parent != parentNode)
            continue;
        const int row = treeModel->indexOfItemNode(node).row();
        if (row >= first && row <= last) {
            resetMessagesShow();
            return;
        }
    }
}
