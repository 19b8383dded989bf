#include "core/widgets/WinMovable.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <memory>

namespace {

// A window that counts the mouse events it handles itself, to show that the filter
// passes every event on.
class Window : public QWidget {
public:
    int handled = 0;

protected:
    void mousePressEvent(QMouseEvent* e) override { ++handled, e->ignore(); }
    void mouseMoveEvent(QMouseEvent* e) override { ++handled, e->ignore(); }
    void mouseReleaseEvent(QMouseEvent* e) override { ++handled, e->ignore(); }
};

void send(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(pos), type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST(WinMovable, LeftDragMovesTheWindowByTheDelta)
{
    Window window;
    window.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    window.move(300, 200);
    window.show();
    const QPoint start = window.pos();
    auto movable = std::make_unique<WinMovable>(&window);
    send(&window, QEvent::MouseButtonPress, {10, 10});
    send(&window, QEvent::MouseMove, {40, 30});
    EXPECT_EQ(window.pos(), start + QPoint(30, 20));
    // The window now sits under the cursor again; the next delta is from the grip.
    send(&window, QEvent::MouseMove, {5, 12});
    send(&window, QEvent::MouseButtonRelease, {5, 12});
    send(&window, QEvent::MouseMove, {90, 90});
    EXPECT_EQ(window.pos(), start + QPoint(25, 22));
    EXPECT_EQ(window.handled, 5);

    // Other buttons, a grip at the origin, and a removed filter do not drag.
    send(&window, QEvent::MouseButtonPress, {10, 10}, Qt::RightButton);
    send(&window, QEvent::MouseMove, {40, 30}, Qt::RightButton);
    send(&window, QEvent::MouseButtonPress, {0, 0});
    send(&window, QEvent::MouseMove, {40, 30});
    send(&window, QEvent::MouseButtonPress, {10, 10});
    movable.reset();
    send(&window, QEvent::MouseMove, {40, 30});
    EXPECT_EQ(window.pos(), start + QPoint(25, 22));
}

}  // namespace
