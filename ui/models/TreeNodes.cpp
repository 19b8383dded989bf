#include "ui/models/TreeNodes.h"

#include "core/records/MsgChat.h"
#include "device/IOSDevice.h"
#include "stores/AbsMessageDb.h"

namespace {

// Conversations made for recovered messages get rowids from here down.
const qint64 kRecoveredChatRowid = -1947483647;

}  // namespace

_AbsDBItemNode::_AbsDBItemNode(int type, const QString& text, AbsTreeItemModel::_ItemNode* parent,
                               QSharedPointer<AbsMessageDb> db)
    : _ItemNode(type, text, parent), db(std::move(db))
{
}

// The conversation children point into msgData, so they go first.
_AbsDBItemNode::~_AbsDBItemNode()
{
    qDeleteAll(children);
    children.clear();
}

_IOSDeviceItemNode::_IOSDeviceItemNode(const QString& text, AbsTreeItemModel::_ItemNode* parent,
                                       QSharedPointer<AbsMessageDb> db, QSharedPointer<IOSDevice> device,
                                       bool snapshot)
    : _AbsDBItemNode(ITEMNODE_IPHONE, text, parent, std::move(db)), device(std::move(device)), snapshot(snapshot)
{
}

_IOSDeviceItemNode::~_IOSDeviceItemNode() = default;

_ChatSessionItemNode::_ChatSessionItemNode(const _MsgChatMerge& merge, AbsTreeItemModel::_ItemNode* parent)
    : _ItemNode(ITEMNODE_CHAT, merge.chats.isEmpty() ? QString() : merge.chats.first()->displayName(true), parent),
      chatMerge(merge)
{
}

bool _ChatSessionItemNode::recovered() const
{
    return !chatMerge.chats.isEmpty() && chatMerge.chats.first()->rowid <= kRecoveredChatRowid;
}

_RootDeviceItemNode::_RootDeviceItemNode(const QString& text) : _ItemNode(ITEMNODE_ROOT_DEVICE, text, nullptr) {}

int _RootDeviceItemNode::deviceCount(ITEMNODE_TYPE type) const
{
    int count = 0;
    for (const _ItemNode* child : children)
        count += child->type == type ? 1 : 0;
    return count;
}
