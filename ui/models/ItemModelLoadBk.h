#pragma once

#include "itunes/BackupManifest.h"
#include "ui/models/AbsTreeItemModel.h"

#include <QSharedPointer>

// The flat list of the backup chooser: one row per opened backup (name, date, folder),
// newest first. Rows are only added.
class ItemModelLoadBk : public AbsTreeItemModel {
    Q_OBJECT
public:
    struct _BKItemNode : public _ItemNode {
        explicit _BKItemNode(QSharedPointer<BackupManifest> manifest);
        ~_BKItemNode() override;

        QSharedPointer<BackupManifest> manifest;
    };

    explicit ItemModelLoadBk(QObject* parent = nullptr);
    ~ItemModelLoadBk() override;

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Inserts a row for `backup` (its Manifest.plist already read) before the first row
    // with an earlier date, so equal dates keep their order and null dates go last.
    _BKItemNode* addBackup(QSharedPointer<BackupManifest> backup);
    // The listed backups, in row order.
    QList<QSharedPointer<BackupManifest>> backups() const;
};
