#pragma once

#include "core/files/LeftOutFiles.h"
#include "core/records/MsgChatMerge.h"
#include "core/records/MsgData.h"
#include "ui/models/AbsTreeItemModel.h"

#include <QSharedPointer>

class AbsMessageDb;
class IOSDevice;

// Kinds of node of the source tree.
enum ITEMNODE_TYPE {
    ITEMNODE_ROOT_DEVICE = 1,   // the "Devices" root
    ITEMNODE_ROOT_LOCALDB = 2,  // the "Local Databases" root
    ITEMNODE_IPHONE = 3,        // a connected iPhone or a saved snapshot
    ITEMNODE_ANDROID = 4,       // reserved; nothing creates one
    ITEMNODE_LOCALDB = 5,       // a local database
    ITEMNODE_CHAT = 6,          // a conversation of its parent source
};

// A source of messages: an iPhone or a local database. It holds the store and every
// record read from it; removing the node releases both.
struct _AbsDBItemNode : AbsTreeItemModel::_ItemNode {
    _AbsDBItemNode(int type, const QString& text, AbsTreeItemModel::_ItemNode* parent,
                   QSharedPointer<AbsMessageDb> db);
    ~_AbsDBItemNode() override;

    QSharedPointer<AbsMessageDb> db;
    MsgData msgData;
    // The files that reading the source left out (attachments of a device's backup that
    // its cache could not read), told beside the success of a backup or export of its
    // messages.
    LeftOutFiles leftOut;
};

// A connected iPhone (snapshot false) or a saved device snapshot (snapshot true).
struct _IOSDeviceItemNode : _AbsDBItemNode {
    _IOSDeviceItemNode(const QString& text, AbsTreeItemModel::_ItemNode* parent, QSharedPointer<AbsMessageDb> db,
                       QSharedPointer<IOSDevice> device, bool snapshot);
    ~_IOSDeviceItemNode() override;

    QSharedPointer<IOSDevice> device;
    bool snapshot;
};

// A conversation: the chats of its source that share one chat identifier. Its text is
// the first chat's title with numbers.
struct _ChatSessionItemNode : AbsTreeItemModel::_ItemNode {
    _ChatSessionItemNode(const _MsgChatMerge& merge, AbsTreeItemModel::_ItemNode* parent);

    _MsgChatMerge chatMerge;

    // True for a conversation that was made for recovered messages (drawn in red).
    bool recovered() const;
};

// The "Devices" root.
struct _RootDeviceItemNode : AbsTreeItemModel::_ItemNode {
    explicit _RootDeviceItemNode(const QString& text);

    // The number of children of that type.
    int deviceCount(ITEMNODE_TYPE type) const;
};
