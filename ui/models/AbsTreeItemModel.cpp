#include "ui/models/AbsTreeItemModel.h"

AbsTreeItemModel::_ItemNode::_ItemNode(int type, const QString& text, _ItemNode* parent)
    : type(type), text(text), parent(parent)
{
}

AbsTreeItemModel::_ItemNode::~_ItemNode()
{
    qDeleteAll(children);
}

AbsTreeItemModel::AbsTreeItemModel(QObject* parent) : QAbstractItemModel(parent) {}

AbsTreeItemModel::~AbsTreeItemModel()
{
    qDeleteAll(topNodes);
}

AbsTreeItemModel::_ItemNode* AbsTreeItemModel::itemNode(const QModelIndex& index)
{
    return index.isValid() ? static_cast<_ItemNode*>(index.internalPointer()) : nullptr;
}

const QList<AbsTreeItemModel::_ItemNode*>& AbsTreeItemModel::siblings(const _ItemNode* node) const
{
    return node->parent ? node->parent->children : topNodes;
}

int AbsTreeItemModel::rowOf(const _ItemNode* node) const
{
    const QList<_ItemNode*>& list = siblings(node);
    const int cached = node->index.isValid() ? node->index.row() : -1;
    if (cached >= 0 && cached < list.size() && list.at(cached) == node)
        return cached;
    return list.indexOf(const_cast<_ItemNode*>(node));
}

int AbsTreeItemModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    const _ItemNode* node = itemNode(parent);
    return node ? node->children.size() : topNodes.size();
}

int AbsTreeItemModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QModelIndex AbsTreeItemModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column < 0 || column >= columnCount(parent) || row < 0 || parent.column() > 0)
        return QModelIndex();
    const _ItemNode* parentNode = itemNode(parent);
    const QList<_ItemNode*>& list = parentNode ? parentNode->children : topNodes;
    if (row >= list.size())
        return QModelIndex();
    _ItemNode* node = list.at(row);
    if (column > 0)
        return createIndex(row, column, node);
    node->index = createIndex(row, 0, node);
    return node->index;
}

QModelIndex AbsTreeItemModel::parent(const QModelIndex& child) const
{
    const _ItemNode* node = itemNode(child);
    if (!node || !node->parent)
        return QModelIndex();
    return indexOfItemNode(node->parent);
}

QVariant AbsTreeItemModel::data(const QModelIndex& index, int role) const
{
    const _ItemNode* node = itemNode(index);
    if (node && role == Qt::DisplayRole)
        return node->text;
    return QVariant();
}

QModelIndex AbsTreeItemModel::indexOfItemNode(const _ItemNode* node) const
{
    if (!node)
        return QModelIndex();
    const int row = rowOf(node);
    if (row < 0)
        return QModelIndex();
    node->index = createIndex(row, 0, const_cast<_ItemNode*>(node));
    return node->index;
}

AbsTreeItemModel::_ItemNode* AbsTreeItemModel::appendNode(_ItemNode* parent, _ItemNode* node)
{
    appendNodes(parent, {node});
    return node;
}

void AbsTreeItemModel::appendNodes(_ItemNode* parent, const QList<_ItemNode*>& nodes)
{
    if (nodes.isEmpty())
        return;
    QList<_ItemNode*>& list = parent ? parent->children : topNodes;
    beginInsertRows(indexOfItemNode(parent), list.size(), list.size() + nodes.size() - 1);
    for (_ItemNode* node : nodes) {
        node->parent = parent;
        list.append(node);
    }
    endInsertRows();
}

void AbsTreeItemModel::clearChilds(const _ItemNode* node)
{
    if (!node || node->children.isEmpty())
        return;
    auto* owner = const_cast<_ItemNode*>(node);
    beginRemoveRows(indexOfItemNode(owner), 0, owner->children.size() - 1);
    const QList<_ItemNode*> gone = owner->children;
    owner->children.clear();
    endRemoveRows();
    qDeleteAll(gone);
}

void AbsTreeItemModel::removeNode(const _ItemNode* node)
{
    if (!node)
        return;
    const int row = rowOf(node);
    if (row < 0)
        return;
    clearChilds(node);
    QList<_ItemNode*>& list = node->parent ? node->parent->children : topNodes;
    beginRemoveRows(indexOfItemNode(node->parent), row, row);
    _ItemNode* gone = list.takeAt(row);
    endRemoveRows();
    delete gone;
}
