#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QModelIndex>
#include <QString>

// A tree model over nodes that it owns. Nodes are added and removed only through the
// model (appendNode, clearChilds, removeNode), which tells its views of every change
// with the begin/end row signals, so a view never holds a row that is gone.
class AbsTreeItemModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // One node. It owns its children; a node does not add itself to its parent.
    struct _ItemNode {
        _ItemNode(int type, const QString& text, _ItemNode* parent);
        virtual ~_ItemNode();
        _ItemNode(const _ItemNode&) = delete;
        _ItemNode& operator=(const _ItemNode&) = delete;

        int type;
        QString text;
        // The index last handed out for this node. It is a hint only: a removal of an
        // earlier sibling moves the node up, so the model checks it before use.
        mutable QModelIndex index;
        _ItemNode* parent;
        QList<_ItemNode*> children;
    };

    explicit AbsTreeItemModel(QObject* parent = nullptr);
    ~AbsTreeItemModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The index of `node` at its current row, column 0; invalid for null.
    QModelIndex indexOfItemNode(const _ItemNode* node) const;
    // The node of an index; null for an invalid one.
    static _ItemNode* itemNode(const QModelIndex& index);
    // Removes and deletes every child of `node`.
    void clearChilds(const _ItemNode* node);
    // Removes `node` (with its children) from its parent or from the top level and
    // deletes it.
    void removeNode(const _ItemNode* node);

protected:
    // Takes `node` as the last child of `parent` (top level when null) and returns it.
    _ItemNode* appendNode(_ItemNode* parent, _ItemNode* node);
    // Takes `nodes` as the last children of `parent` in one insertion.
    void appendNodes(_ItemNode* parent, const QList<_ItemNode*>& nodes);

    QList<_ItemNode*> topNodes;

private:
    const QList<_ItemNode*>& siblings(const _ItemNode* node) const;
    int rowOf(const _ItemNode* node) const;
};
