#include "ui/models/ItemModelLoadBk.h"

#include <QBrush>
#include <QColor>
#include <QLocale>
#include <QPixmap>
#include <QSize>

ItemModelLoadBk::_BKItemNode::_BKItemNode(QSharedPointer<BackupManifest> manifest)
    : _ItemNode(0, manifest->displayName, nullptr), manifest(std::move(manifest))
{
}

ItemModelLoadBk::_BKItemNode::~_BKItemNode() = default;

ItemModelLoadBk::ItemModelLoadBk(QObject* parent)
    : AbsTreeItemModel(parent)
{
}

ItemModelLoadBk::~ItemModelLoadBk() = default;

int ItemModelLoadBk::columnCount(const QModelIndex&) const
{
    return 3;
}

QVariant ItemModelLoadBk::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0: return QStringLiteral("Name");
    case 1: return QStringLiteral("Backup Date");
    case 2: return QStringLiteral("Path");
    default: return {};
    }
}

QVariant ItemModelLoadBk::data(const QModelIndex& index, int role) const
{
    const auto* node = static_cast<const _BKItemNode*>(itemNode(index));
    if (!node || role > Qt::SizeHintRole)
        return {};
    const BackupManifest& backup = *node->manifest;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (index.column()) {
        case 0: return backup.displayName;
        case 1: return QLocale::system().toString(backup.info.Date, QLocale::ShortFormat);
        case 2: return backup.dir.absolutePath();
        default: return {};
        }
    case Qt::DecorationRole:
        if (index.column() != 0)
            return {};
        return QPixmap(QStringLiteral(":res/iphone.png")).scaledToWidth(18, Qt::FastTransformation);
    case Qt::BackgroundRole:
        return QBrush(index.row() % 2 == 0 ? QColor(250, 250, 250) : QColor(255, 255, 255));
    case Qt::SizeHintRole: return QSize(0, 25);
    default: return {};
    }
}

ItemModelLoadBk::_BKItemNode* ItemModelLoadBk::addBackup(QSharedPointer<BackupManifest> backup)
{
    const QDateTime& date = backup->info.Date;
    int row = 0;
    for (; row < topNodes.size(); ++row) {
        const QDateTime& listed = static_cast<const _BKItemNode*>(topNodes.at(row))->manifest->info.Date;
        // A null date is earlier than every valid one.
        const bool earlier = !listed.isValid() ? date.isValid() : date.isValid() && listed < date;
        if (earlier)
            break;
    }
    beginInsertRows(QModelIndex(), row, row);
    auto* node = new _BKItemNode(std::move(backup));
    topNodes.insert(row, node);
    endInsertRows();
    return node;
}

QList<QSharedPointer<BackupManifest>> ItemModelLoadBk::backups() const
{
    QList<QSharedPointer<BackupManifest>> list;
    for (const _ItemNode* node : topNodes)
        list << static_cast<const _BKItemNode*>(node)->manifest;
    return list;
}
