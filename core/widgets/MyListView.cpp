#include "core/widgets/MyListView.h"

#include <QAbstractScrollArea>

MyListView::MyListView(QWidget* parent)
    : QListView(parent)
{
}

void MyListView::contextMenuEvent(QContextMenuEvent* event)
{
    emit createContextMenu();
    // Leaves the event ignored, so the parent widget still receives it.
    QAbstractScrollArea::contextMenuEvent(event);
}

void MyListView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    emit onSelectionChanged(selected, deselected);
    QListView::selectionChanged(selected, deselected);
}
