#include "core/widgets/MyListView.h"
#include "core/widgets/MyTreeView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QStandardItemModel>

namespace {

// A parent that records, in `log`, the context-menu events that reach it.
class Parent : public QWidget {
public:
    QStringList log;

protected:
    void contextMenuEvent(QContextMenuEvent*) override { log << "parent"; }
};

template <typename View>
class SignallingView : public ::testing::Test {};
using Views = ::testing::Types<MyTreeView, MyListView>;
TYPED_TEST_SUITE(SignallingView, Views);

TYPED_TEST(SignallingView, SignalsSelectionWithTheNewSelectionInPlaceAndContextMenusBeforeTheParent)
{
    QStandardItemModel model(3, 1);
    Parent parent;
    auto* view = new TypeParam(&parent);
    view->setModel(&model);
    parent.show();
    QList<QModelIndexList> seen;  // selected, deselected, selected, ...
    QObject::connect(view, &TypeParam::onSelectionChanged, view, [&](const QItemSelection& in, const QItemSelection& out) {
        EXPECT_TRUE(view->selectionModel()->isSelected(in.indexes().value(0)));
        seen << in.indexes() << out.indexes();
    });
    view->selectionModel()->select(model.index(1, 0), QItemSelectionModel::ClearAndSelect);
    view->selectionModel()->select(model.index(2, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(seen, (QList<QModelIndexList>{{model.index(1, 0)}, {}, {model.index(2, 0)}, {model.index(1, 0)}}));

    // Signalled once, then passed on; the menu key goes to the view itself (the focus
    // widget), not to its viewport.
    QObject::connect(view, &TypeParam::createContextMenu, view, [&] { parent.log << "signal"; });
    QContextMenuEvent mouse(QContextMenuEvent::Mouse, QPoint(10, 10));
    QApplication::sendEvent(view->viewport(), &mouse);
    QContextMenuEvent keyboard(QContextMenuEvent::Keyboard, QPoint(5, 5));
    QApplication::sendEvent(view, &keyboard);
    EXPECT_EQ(parent.log, (QStringList{"signal", "parent", "signal", "parent"}));
}

}  // namespace
