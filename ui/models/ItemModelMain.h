#pragma once

#include "ui/models/AbsTreeItemModel.h"
#include "ui/models/TreeNodes.h"

#include <QSharedPointer>

// The source tree: "Devices" with the iPhones and saved snapshots, "Local Databases"
// with the local databases, and under each source its conversations.
class ItemModelMain : public AbsTreeItemModel {
    Q_OBJECT
public:
    explicit ItemModelMain(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Appends a local database named `name`; reads nothing.
    _AbsDBItemNode* addLocalDb(QSharedPointer<AbsMessageDb> db, const QString& name);
    // Appends a device (named by its DeviceName); reads nothing.
    _IOSDeviceItemNode* addIOSDevice(QSharedPointer<AbsMessageDb> db, QSharedPointer<IOSDevice> device,
                                     bool snapshot);
    // Replaces the node's conversations by one per conversation of its records, newest
    // first.
    void listChats(_AbsDBItemNode* node);

    _RootDeviceItemNode* rootDevice() const { return m_rootDevice; }
    _ItemNode* rootLocalDb() const { return m_rootLocalDb; }

private:
    _RootDeviceItemNode* m_rootDevice;
    _ItemNode* m_rootLocalDb;
};
