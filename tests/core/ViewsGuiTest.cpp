#include "core/MyListView.h"
#include "core/MyTreeView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QWidget>

namespace {

// A parent that records, in `log`, the context-menu events that reach it.
class Parent : public QWidget {
public:
    QStringList* log = nullptr;

protected:
    void contextMenuEvent(QContextMenuEvent*) override { *log << "parent"; }
};

template <typename View>
class SignallingView : public ::testing::Test {
protected:
    void SetUp() override
    {
        qRegisterMetaType<QItemSelection>();
        for (const char* text : {"Anna", "Ben", "Cleo"})
            model.appendRow(new QStandardItem(text));
        view = new View(&parent);
        view->setModel(&model);
        parent.log = &log;
        parent.resize(300, 200);
        view->resize(300, 200);
        parent.show();
    }
    QModelIndex row(int r) { return model.index(r, 0); }

    QStandardItemModel model;
    Parent parent;
    View* view = nullptr;
    QStringList log;
};

using Views = ::testing::Types<MyTreeView, MyListView>;
TYPED_TEST_SUITE(SignallingView, Views);

TYPED_TEST(SignallingView, SelectionChangeIsSignalledWithTheNewSelectionInPlace)
{
    TypeParam* view = this->view;
    QSignalSpy spy(view, &TypeParam::onSelectionChanged);
    bool heldNewSelection = false;
    QObject::connect(view, &TypeParam::onSelectionChanged, view,
                     [&](const QItemSelection& selected, const QItemSelection&) {
                         heldNewSelection = view->selectionModel()->isSelected(selected.indexes().value(0));
                     });

    view->selectionModel()->select(this->row(1), QItemSelectionModel::ClearAndSelect);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(heldNewSelection);
    auto selected = spy.at(0).at(0).template value<QItemSelection>();
    auto deselected = spy.at(0).at(1).template value<QItemSelection>();
    EXPECT_EQ(selected.indexes(), QModelIndexList{this->row(1)});
    EXPECT_TRUE(deselected.isEmpty());

    view->selectionModel()->select(this->row(2), QItemSelectionModel::ClearAndSelect);
    ASSERT_EQ(spy.count(), 2);
    selected = spy.at(1).at(0).template value<QItemSelection>();
    deselected = spy.at(1).at(1).template value<QItemSelection>();
    EXPECT_EQ(selected.indexes(), QModelIndexList{this->row(2)});
    EXPECT_EQ(deselected.indexes(), QModelIndexList{this->row(1)});
}

TYPED_TEST(SignallingView, ContextMenuIsSignalledOnceThenPassedToTheParent)
{
    TypeParam* view = this->view;
    QObject::connect(view, &TypeParam::createContextMenu, view, [this] { this->log << "signal"; });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10));
    QApplication::sendEvent(view->viewport(), &event);
    EXPECT_EQ(this->log, (QStringList{"signal", "parent"}));

    // The menu key goes to the view itself (the focus widget), not to its viewport.
    QContextMenuEvent keyboard(QContextMenuEvent::Keyboard, QPoint(5, 5));
    QApplication::sendEvent(view, &keyboard);
    EXPECT_EQ(this->log.count("signal"), 2);
    EXPECT_EQ(this->log.count("parent"), 2);
}

}  // namespace
