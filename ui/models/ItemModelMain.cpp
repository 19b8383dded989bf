#include "ui/models/ItemModelMain.h"

#include "core/records/MsgSort.h"
#include "device/IOSDevice.h"

#include <QBrush>

ItemModelMain::ItemModelMain(QObject* parent)
    : AbsTreeItemModel(parent),
      m_rootDevice(new _RootDeviceItemNode(tr("IDS_ROOT_DEVICE"))),
      m_rootLocalDb(new _ItemNode(ITEMNODE_ROOT_LOCALDB, tr("IDS_ROOT_LOCALDB"), nullptr))
{
    topNodes << m_rootDevice << m_rootLocalDb;
}

QVariant ItemModelMain::data(const QModelIndex& index, int role) const
{
    const _ItemNode* node = itemNode(index);
    if (node && role == Qt::ForegroundRole && node->type == ITEMNODE_CHAT
        && static_cast<const _ChatSessionItemNode*>(node)->recovered())
        return QBrush(Qt::red);
    return AbsTreeItemModel::data(index, role);
}

_AbsDBItemNode* ItemModelMain::addLocalDb(QSharedPointer<AbsMessageDb> db, const QString& name)
{
    auto* node = new _AbsDBItemNode(ITEMNODE_LOCALDB, name, m_rootLocalDb, std::move(db));
    appendNode(m_rootLocalDb, node);
    return node;
}

_IOSDeviceItemNode* ItemModelMain::addIOSDevice(QSharedPointer<AbsMessageDb> db, QSharedPointer<IOSDevice> device,
                                                bool snapshot)
{
    const QString name = device ? device->DeviceName : QString();
    auto* node = new _IOSDeviceItemNode(name, m_rootDevice, std::move(db), std::move(device), snapshot);
    appendNode(m_rootDevice, node);
    return node;
}

void ItemModelMain::listChats(_AbsDBItemNode* node)
{
    if (!node)
        return;
    clearChilds(node);
    QList<_MsgChatMerge> merges = node->msgData.chatMergeList();
    msgSort(merges, compareMsgChatMergeLastDesc);
    QList<_ItemNode*> chats;
    chats.reserve(merges.size());
    for (const _MsgChatMerge& merge : merges) {
        if (!merge.chats.isEmpty())
            chats << new _ChatSessionItemNode(merge, node);
    }
    appendNodes(node, chats);
}
