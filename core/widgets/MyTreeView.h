#pragma once

#include <QTreeView>

// A QTreeView that announces selection changes and context-menu requests by signal, so a
// window can handle them without subclassing the view.
class MyTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit MyTreeView(QWidget* parent = nullptr);

signals:
    // Emitted before the view's own selection handling runs; the selection model
    // already holds the new selection.
    void onSelectionChanged(QItemSelection selected, QItemSelection deselected);
    // Emitted once per context-menu event, before the event passes on to the parent.
    // It carries no position: a receiver takes the cursor position itself.
    void createContextMenu();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
};
